// The whole page as the build assembles it, reloaded while two marked calls
// of the page before it still ran: it takes the core's kept answers once
// every panel is installed, and again each second while the core says some
// still run (at once while it left answers out); each panel says the answer
// of its own tag, and draws its own call that still runs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeDocument, FakeElement, HELPER_SCRIPTS, buildShellPage, createPageContext, elementMapIds, stagedFrontend } from './support/fake-page.mjs';
import { settle } from './support/trialworks-page.mjs';

const TAKE = 'plugin:kept|take';
const RELEASE = 'plugin:kept|release';
const POLL_MS = 1000;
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
  // each release, with what the status line had said by then
  const released = [];
  const shell = {
    core: {
      invoke: (name, args) => {
        if (name === RELEASE) {
          released.push({ ticket: args.ticket, said: said.length });
          return Promise.resolve(null);
        }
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
  return { page, said, released, taken: () => taken };
}

const kept = (tag, command, err, ticket) => ({ ticket, tag, command, args: { request: {} }, err, elapsed_ms: 1200 });

test('a reloaded page takes the kept answers at start-up, then each second while some still run, and releases each once recorded', async () => {
  const { page, said, released, taken } = await reloadedPage([
    { answers: [kept('lane-execution', 'request_native_local_action_execution', 'Demande expirée.', 4)], pending: 1 },
    { answers: [kept('workstack-arena-pilot', 'run_workstack_arena_codex_pilot', 'Codex CLI a expiré.', 9)], pending: 0 },
  ]);
  assert.equal(taken(), 1, 'taken once the page is installed');
  const lane = said.findIndex((line) => line.startsWith(LANE) && line.endsWith('Demande expirée.'));
  assert.ok(lane >= 0, said.join('\n'));
  assert.ok(!said.includes(ARENA), 'the run still under way is not said yet');
  assert.deepEqual(released.map(({ ticket }) => ticket), [4]);
  assert.ok(released[0].said > lane, 'released after its panel recorded it');

  page.advance(POLL_MS);
  await settle();
  assert.equal(taken(), 2, 'taken again while one still ran');
  assert.ok(said.includes(ARENA), said.join('\n'));
  assert.deepEqual(released.map(({ ticket }) => ticket), [4, 9]);
  assert.ok(released[1].said > said.indexOf(ARENA));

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

const QUESTION = 'Quel modèle garder pour coder ?';
const chatCall = { tag: 'chat-send', command: 'chat_ollama', args: { request: { model: 'llama3:8b', prompt: QUESTION, timeout_seconds: 90 } } };

test('a kept question still under way is drawn waiting with its model and question, and its answer lands in place', async () => {
  const { page, said, taken } = await reloadedPage([
    { answers: [], running: [{ ...chatCall, elapsed_ms: 5000, finished: false }], pending: 1, more: false },
    { answers: [{ ...chatCall, elapsed_ms: 9000, err: 'Ollama ne répond pas.' }], running: [], pending: 0, more: true },
    { answers: [], running: [], pending: 0, more: false },
  ]);
  const byId = (id) => page.document.getElementById(id);
  assert.equal(taken(), 1);
  assert.equal(byId('chatModelInput').value, 'llama3:8b');
  assert.equal(byId('chatPromptInput').value, QUESTION);
  assert.equal(byId('chatSendBtn').disabled, true);
  assert.match(byId('chatResult').textContent, /^Dialogue local en cours/);

  page.advance(POLL_MS);
  await settle();
  // the answer taken, then the rest at once (more), then no more takes
  assert.equal(taken(), 2);
  page.advance(0);
  await settle();
  assert.equal(taken(), 3);
  assert.ok(said.includes('Question posée avant la relance de la page : Ollama ne répond pas.'), said.join('\n'));
  assert.equal(byId('chatSendBtn').disabled, false);
  page.advance(5 * POLL_MS);
  await settle();
  assert.equal(taken(), 3);
});

test('an answer too large to keep goes to its panel, which says so with its question', async () => {
  const { said } = await reloadedPage([{ answers: [{ ...chatCall, elapsed_ms: 9000, too_large: true }], running: [], pending: 0, more: false }]);
  assert.ok(said.includes("Question posée avant la relance de la page : La réponse était trop volumineuse pour être gardée jusqu'à la relance de la page : pose la question à nouveau."), said.join('\n'));
});
