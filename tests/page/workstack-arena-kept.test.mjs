// The workstack arena's Codex pilot whose page restarted before its answer:
// started on a page whose core never answers it, then taken back on a new
// page that holds none of the documents it was asked with (the plan, the
// routing, the experiment, the pilot): the receipt is checked against the
// run's own args, shown, said to be taken back and forgotten as a receipt of
// the page is; a refusal is shown as the run's own.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { settle } from './support/trialworks-page.mjs';
import * as docs from './support/workstack-documents.mjs';

const modules = createPageContext();
const plain = (value) => JSON.parse(JSON.stringify(value));
const { IDS } = modules.module('app/panels/workstack-arena/ids.js');
const TAGS = {
  workstackArenaCandidate: 'select', workstackArenaDuration: 'select', workstackReviewDecision: 'select', workstackReviewReason: 'select',
  workstackArenaQuotaConsent: 'input', workstackArenaExecutionConsent: 'input', workstackReviewReceiptAck: 'input', workstackReviewLimitsAck: 'input',
  workstackReviewPanel: 'details',
};
const COMMAND = 'run_workstack_arena_codex_pilot';
const PREFIX = 'Résultat repris après la relance de la page · ';
const NOTE = 'Tu avais lancé ce pilote avant la relance de la page : son résultat a été repris ici.';

// The arena on a new page of STORE's core; HELD: the documents the other
// panels hold on it (none after a restart).
async function loadArena(store, held) {
  const document = new FakeDocument();
  for (const id of IDS) document.body.appendChild(el(document, `${TAGS[id] ?? (id.endsWith('Btn') ? 'button' : 'div')}#${id}`));
  const statuses = [];
  const ledger = [];
  const page = createPageContext({
    document,
    shell: { core: { invoke: async (name, args, options) => {
      store.calls.push([name, plain(args ?? {}), options?.keep]);
      if (name === 'plugin:kept|take') return { answers: store.kept.splice(0), pending: 0 };
      if (name === COMMAND) return new Promise(() => {});
      throw new Error('unexpected ' + name);
    } } },
    globals: { confirm: () => true },
  });
  page.module('app/panels/workstack-arena/workstack-arena.js');
  const ask = (key) => () => held[key] ?? null;
  page.context.__facts = {
    setStatus: (text, tone = '') => void statuses.push([text, tone]),
    setEvidenceLedgerSource: (source) => void ledger.push(source),
    workstackComposerPlan: ask('plan'),
    capabilityRouterResult: ask('routing'),
    trialWorksCompileResult: ask('trialWorks'),
    trialWorksReferencePilotResult: ask('pilot'),
    trialWorksIsolationResult: ask('isolation'),
    trialWorksRuntimeResult: ask('runtime'),
    trialWorksSandboxMatchesExperiment: () => Boolean(held.trialWorks),
  };
  page.run(`provide(__facts); installWorkstackArena(panelContext(${JSON.stringify(IDS)}));`);
  await settle();
  const els = Object.fromEntries(IDS.map((id) => [id, document.getElementById(id)]));
  const lookup = (name) => page.run(`lookup(${JSON.stringify(name)})`);
  const take = async () => {
    page.run('takeKeptAnswers()');
    await settle();
  };
  return { page, els, statuses, ledger, lookup, take };
}

const everything = () => ({
  plan: docs.compileResult().plan, routing: docs.routerResult(), trialWorks: docs.trialWorks(), pilot: docs.pilot,
  isolation: docs.isolation, runtime: docs.runtime,
});

// Starts the pilot on a first page, gone before its answer: the store and
// the call it sent with its keep tag.
async function startedThenGone() {
  const store = { calls: [], kept: [] };
  const first = await loadArena(store, everything());
  for (const id of ['workstackArenaQuotaConsent', 'workstackArenaExecutionConsent']) {
    first.els[id].checked = true;
    first.els[id].dispatch('change');
  }
  first.els.runWorkstackArenaBtn.click();
  await settle();
  const sent = store.calls.filter(([name]) => name === COMMAND);
  assert.equal(sent.length, 1);
  assert.match(String(sent[0][2]), /^[A-Za-z0-9_-]{1,64}$/);
  return { store, sent: sent[0] };
}

describe('workstack arena pilot taken back after a page restart', () => {
  test('the receipt checked against its own request, shown with its note and said; forgotten by a clear', async () => {
    const { store, sent: [command, args, tag] } = await startedThenGone();
    store.kept = [{ tag, command, args, ok: docs.arenaResult() }];
    const next = await loadArena(store, {});
    await next.take();
    assert.equal(next.lookup('workstackArenaResult')().run_id, 'wsa-run-1');
    assert.ok(next.els.workstackArenaBox.textContent.includes(NOTE), next.els.workstackArenaBox.textContent);
    assert.deepEqual(next.statuses.at(-1), [PREFIX + 'Pilote Codex vérifié dans Vodavarur Arena', 'ok']);
    assert.deepEqual(next.ledger, ['workstack_arena_codex_pilot_verified']);
    next.lookup('clearWorkstackArena')(true);
    assert.equal(next.lookup('workstackArenaResult')(), null);
    assert.ok(!next.els.workstackArenaBox.textContent.includes(NOTE));
  });

  test('a refusal, or a receipt of other documents than those it was asked with, is shown as refused and held nowhere', async () => {
    const cases = [
      ['refused by the core', { err: 'Codex CLI a expiré.' }, 'Codex CLI a expiré.'],
      ['a receipt of another plan', { ok: { ...docs.arenaResult(), workstack_ref: { ...docs.arenaResult().workstack_ref, workstack_id: 'ws-other' } } }, null],
    ];
    for (const [what, answer, text] of cases) {
      const { store, sent: [command, args, tag] } = await startedThenGone();
      store.kept = [{ tag, command, args, ...answer }];
      const next = await loadArena(store, {});
      await next.take();
      assert.equal(next.lookup('workstackArenaResult')(), null, what);
      const [said, tone] = next.statuses.at(-1);
      assert.equal(tone, 'bad', what);
      assert.ok(said.startsWith(PREFIX + 'Vodavarur Arena : ') && (text === null || said.endsWith(text)), `${what}: ${said}`);
      assert.deepEqual(next.ledger, [], what);
    }
  });
});
