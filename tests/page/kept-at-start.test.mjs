// The whole page as the build assembles it, reloaded while two marked calls
// of the page before it still ran: it takes the core's kept answers once
// every panel is installed, and again every 2 s while the core says some
// still run; each panel says the answer of its own tag.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeDocument, FakeElement, HELPER_SCRIPTS, buildShellPage, createPageContext, elementMapIds, stagedFrontend } from './support/fake-page.mjs';
import { settle } from './support/trialworks-page.mjs';

const TAKE = 'plugin:kept|take';
const POLL_MS = 2000;
const LANE = 'Action locale reprise après la relance de la page : ';
const ARENA = 'Résultat repris après la relance de la page · Vodavarur Arena : Codex CLI a expiré.';

// The assembled page on a core whose take answers with TAKES in turn (the
// last one again); every other command is unknown to it. said: each text the
// status line showed.
async function reloadedPage(takes) {
  const document = new FakeDocument();
  buildShellPage(document, { ids: elementMapIds() });
  const said = [];
  const text = Object.getOwnPropertyDescriptor(FakeElement.prototype, 'textContent');
  Object.defineProperty(document.getElementById('statusText'), 'textContent', {
    get() {
      return text.get.call(this);
    },
    set(value) {
      said.push(String(value));
      text.set.call(this, value);
    },
  });
  let taken = 0;
  const shell = {
    core: {
      invoke: (name) => {
        if (name !== TAKE) return Promise.reject(`Command ${name} not found`);
        taken += 1;
        return Promise.resolve(structuredClone(takes[Math.min(taken, takes.length) - 1]));
      },
    },
    event: { listen: () => Promise.resolve(() => {}) },
  };
  const page = createPageContext({ document, shell });
  for (const helper of HELPER_SCRIPTS) page.load(helper);
  page.run(stagedFrontend().app);
  await settle();
  return { page, said, taken: () => taken };
}

const kept = (tag, command, err) => ({ tag, command, args: { request: {} }, err, elapsed_ms: 1200 });

test('a reloaded page takes the kept answers at start-up, then every 2 s while some still run', async () => {
  const { page, said, taken } = await reloadedPage([
    { answers: [kept('lane-execution', 'request_native_local_action_execution', 'Demande expirée.')], pending: 1 },
    { answers: [kept('workstack-arena-pilot', 'run_workstack_arena_codex_pilot', 'Codex CLI a expiré.')], pending: 0 },
  ]);
  assert.equal(taken(), 1, 'taken once the page is installed');
  assert.ok(said.some((line) => line.startsWith(LANE) && line.endsWith('Demande expirée.')), said.join('\n'));
  assert.ok(!said.includes(ARENA), 'the run still under way is not said yet');

  page.advance(POLL_MS);
  await settle();
  assert.equal(taken(), 2, 'taken again while one still ran');
  assert.ok(said.includes(ARENA), said.join('\n'));

  // none runs any more: no take follows
  page.advance(5 * POLL_MS);
  await settle();
  assert.equal(taken(), 2);
});

test('a page with nothing kept takes once and stops', async () => {
  const { page, taken } = await reloadedPage([{ answers: [], pending: 0 }]);
  assert.equal(taken(), 1);
  page.advance(5 * POLL_MS);
  await settle();
  assert.equal(taken(), 1);
});
