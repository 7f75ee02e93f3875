// The account's benchmark sync: what it refuses to start, the button it holds
// during the call, and the synced marker the Parlavel panel reads back.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeDocument, FakeElement } from './support/fake-page.mjs';

globalThis.document = new FakeDocument();
globalThis.Element = FakeElement;
globalThis.requestAnimationFrame = (callback) => callback();
Object.defineProperty(globalThis, 'navigator', { value: {}, configurable: true });
const { createSync, updateEntryBlock, updatedCatalogVerdict } = await import('../../ui/app/panels/account/sync.js');
const { parlavelBenchmarkFingerprint, parlavelBenchmarkSynced } = await import('../../ui/app/panels/contributions/rules.js');

const scan = { name: 'PC', machine_key: 'mk-atelier' };
const benchmark = {
  success: true, model: 'qwen3:0.6b', machine_key: 'mk-atelier', created_at_ms: 1781600000000,
  estimated_tokens_per_second: 35.5, eval_count: 42, eval_duration_ms: 1200, elapsed_ms: 2400, runtime: 'native',
  benchmark_protocol_v2: { schema: 'korvanta.benchmark_protocol.v2', binding: { prompt_sha256: 'ab'.repeat(32), ollama_version: '0.6.5' } },
};

// ANSWER is the benchmark command's answer, or an Error whose message it throws.
function panel(answer, { pageScan = scan } = {}) {
  const els = { syncBenchmarkBtn: globalThis.document.createElement('button'), shareReportBtn: globalThis.document.createElement('button') };
  const statuses = [];
  const redrawn = [];
  const sent = [];
  const heldDuringCall = [];
  let authReads = 0;
  const store = { lastSyncedMachineId: 3, lastSyncedBenchmarkFingerprint: '', lastShareReportUrl: '', readinessProof: { savedAccount: false } };
  const offered = {
    proofBenchmarkFingerprint: () => 'proof-fingerprint',
    parlavelBenchmarkFingerprint: (value) => parlavelBenchmarkFingerprint(pageScan, value),
  };
  const tools = {
    els, store,
    call: async (name, args) => {
      sent.push([name, args]);
      heldDuringCall.push(els.syncBenchmarkBtn.disabled);
      if (answer instanceof Error) throw answer.message;
      return answer;
    },
    page: () => ({ scan: pageScan }),
    status: (text, tone = '') => statuses.push([text, tone]),
    redraw: (name) => redrawn.push(name),
    lookup: (name) => offered[name],
    setDisabled() {},
  };
  const connection = { refreshAuthState: async () => { authReads += 1; } };
  return { els, statuses, redrawn, sent, heldDuringCall, store, authReads: () => authReads, sync: createSync(tools, connection) };
}

test('nothing is sent without a scan or a benchmark', async () => {
  for (const [name, pageScan, value] of [['no scan', null, benchmark], ['no benchmark', scan, null]]) {
    const run = panel({ benchmark: { id: 1 } }, { pageScan });
    assert.equal(await run.sync.syncBenchmarkValue(value), undefined, name);
    assert.deepEqual(run.statuses, [['Scan et benchmark requis avant synchronisation', 'bad']], name);
    assert.equal(run.sent.length, 0, name);
    assert.equal(run.authReads(), 0, name);
  }
});

test('a synced benchmark leaves the marker the Parlavel panel reads as synced', async () => {
  const run = panel({ ok: true, benchmark: { id: 7 }, machine: { id: 12 } });
  assert.equal(await run.sync.syncBenchmarkValue(benchmark), true);
  assert.deepEqual(run.sent[0], ['sync_benchmark_with_token', { scan, benchmark, proof: null }]);
  assert.deepEqual(run.heldDuringCall, [true]);
  assert.equal(run.els.syncBenchmarkBtn.disabled, false);
  assert.deepEqual(run.statuses, [['Synchronisation benchmark...', ''], ['Benchmark synchronisé #7', 'ok']]);
  assert.equal(run.store.lastSyncedMachineId, 12);
  assert.equal(run.store.readinessProof.savedAccount, true);
  assert.equal(parlavelBenchmarkSynced(scan, benchmark, run.store.lastSyncedBenchmarkFingerprint), true);
  assert.deepEqual(run.redrawn, ['refreshParlavelStatus']);
  assert.equal(run.authReads(), 1);

  // An answer without ids keeps the former machine and says nothing after "#".
  const bare = panel({ ok: true });
  assert.equal(await bare.sync.syncBenchmarkValue(benchmark), true);
  assert.equal(bare.store.lastSyncedMachineId, 3);
  assert.deepEqual(bare.statuses.at(-1), ['Benchmark synchronisé #', 'ok']);
});

test('a refused sync shows the message, keeps the marker and frees the button', async () => {
  const run = panel(new Error('Impossible de synchroniser le benchmark: connexion refusée'));
  assert.equal(await run.sync.syncBenchmarkValue(benchmark), false);
  assert.deepEqual(run.statuses.at(-1), ['Impossible de synchroniser le benchmark: connexion refusée', 'bad']);
  assert.equal(run.store.lastSyncedBenchmarkFingerprint, '');
  assert.equal(run.els.syncBenchmarkBtn.disabled, false);
  assert.deepEqual(run.redrawn, []);
  assert.equal(run.authReads(), 1);
});

test('a benchmark feedback holds the first-test report the model panel offers, else the bare heading', () => {
  for (const [name, report, expected] of [
    ['offered', 'Machine : PC\nMesure : 35,5 tok/s', 'Résultat benchmark à vérifier :\n\nMachine : PC\nMesure : 35,5 tok/s'],
    ['absent', undefined, 'Résultat benchmark à vérifier :\n\n'],
  ]) {
    const doc = new FakeDocument();
    globalThis.document = doc;
    const els = { feedbackCategory: doc.createElement('select'), feedbackMessage: doc.createElement('textarea') };
    const statuses = [];
    const tools = {
      els, store: {}, call: async () => null, page: () => ({}), status: (text, tone) => statuses.push([text, tone]),
      redraw: (fn) => (fn === 'firstTestReportText' ? report : undefined), lookup: () => undefined, setDisabled() {},
    };
    createSync(tools, { refreshAuthState: async () => {} }).install();
    const button = doc.createElement('button');
    button.setAttribute('data-focus-feedback', '');
    doc.body.appendChild(button);
    button.click();
    assert.equal(els.feedbackCategory.value, 'benchmark', name);
    assert.equal(els.feedbackMessage.value, expected, name);
    assert.equal(doc.activeElement, els.feedbackMessage, name);
    assert.deepEqual(statuses, [['Feedback benchmark prêt', 'ok']], name);
  }
  globalThis.document = new FakeDocument();
});

test('a machine\'s recommended model gets the model panel\'s benchmark button, which prepares that benchmark', () => {
  const doc = new FakeDocument();
  globalThis.document = doc;
  const entry = { machine_id: 4, name: 'Atelier', recommended_commands: [{ ollama: 'qwen3:8b' }, { command: 'ollama list' }] };
  const prepared = [];
  for (const [name, offered, buttons] of [
    ['offered', { benchmarkButtonLabel: (ref) => 'Préparer le test ' + ref, prepareBenchmarkForConsent: (ref) => prepared.push(ref) }, [['qwen3:8b', 'Préparer le test qwen3:8b']]],
    ['absent', {}, []],
    ['no preparation', { benchmarkButtonLabel: () => 'Préparer le test' }, []],
  ]) {
    const list = doc.createElement('div');
    const tools = {
      els: { updatesList: list }, store: {}, call: async () => null, page: () => ({}), status() {}, setDisabled() {},
      lookup: (fn) => offered[fn], redraw: (fn, ...args) => offered[fn]?.(...args),
    };
    const sync = createSync(tools, { refreshAuthState: async () => {} });
    sync.install();
    list.append(updateEntryBlock(tools, entry));
    const shown = list.querySelectorAll('[data-benchmark-model]').map((button) => [button.getAttribute('data-benchmark-model'), button.textContent]);
    assert.deepEqual(shown, buttons, name);
    for (const button of list.querySelectorAll('[data-benchmark-model]')) button.click();
  }
  assert.deepEqual(prepared, ['qwen3:8b']);
  globalThis.document = new FakeDocument();
});

test('an updates answer with a catalogue version redraws the catalogue panel from the verdict it amends', async () => {
  const verdict = { compatible: [{ name: 'Qwen 3' }], catalog_version: 'v-old', upgrade_catalog_version: 'u-old', catalog_count: 12, new: ['x'] };
  const updates = [
    { machine_id: 1, new_models: [1, 2, 3, 4, 5].map((n) => ({ name: 'A' + n })) },
    { machine_id: 2, new_models: [6, 7, 8, 9].map((n) => ({ name: 'A' + n })) },
    { machine_id: 3 },
  ];
  const cases = [
    ['both versions', verdict, { ok: true, catalog_version: 'v2', upgrade_catalog_version: 'u2', catalog_count: 31, updates },
      { catalog_version: 'v2', upgrade_catalog_version: 'u2', catalog_count: 31, names: ['A1', 'A2', 'A3', 'A4', 'A5', 'A6', 'A7', 'A8'] }],
    ['upgrades only, no count: the verdict\'s count', { compatibility: verdict }, { ok: true, upgrade_catalog_version: 'u3', updates: [] },
      { catalog_version: undefined, upgrade_catalog_version: 'u3', catalog_count: 12, names: [] }],
    ['no scan yet', null, { ok: true, catalog_version: 'v4' }, { catalog_version: 'v4', upgrade_catalog_version: undefined, catalog_count: undefined, names: [] }],
  ];
  for (const [name, compatibility, answer, want] of cases) {
    const got = updatedCatalogVerdict(compatibility, answer);
    assert.deepEqual(
      { catalog_version: got.catalog_version, upgrade_catalog_version: got.upgrade_catalog_version, catalog_count: got.catalog_count, names: got.new.map((m) => m.name) },
      want, name);
    if (compatibility) assert.deepEqual(got.compatible, verdict.compatible, name);
  }
  assert.equal(updatedCatalogVerdict(verdict, { ok: true, updates }), null);
  assert.equal(updatedCatalogVerdict(verdict, null), null);

  // Through the panel: the refresh hands the amended verdict to the catalogue panel.
  const run = panel({ ok: true, catalog_version: 'v2', updates: [] });
  run.els.updatesList = globalThis.document.createElement('div');
  run.els.refreshUpdatesBtn = globalThis.document.createElement('button');
  await run.sync.refreshDesktopUpdates();
  assert.ok(run.redrawn.includes('renderCatalogStatus'), String(run.redrawn));
});

test('a share report says its address was copied only when it was, copied before the page opens', async () => {
  const url = 'https://korvanta.example/r/abc';
  const refused = Object.assign(new Error('The request is not allowed'), { name: 'NotAllowedError' });
  const cases = [
    ['copied', true, ['Rapport partageable créé et URL copiée', 'ok']],
    ['refused', false, ['Rapport partageable créé ; URL non copiée : le presse-papiers a refusé la copie. Le lien reste affiché ci-dessus.', 'warn']],
  ];
  try {
    for (const [name, accepted, said] of cases) {
      const run = panel({ absolute_url: url });
      run.els.syncResult = globalThis.document.createElement('div');
      // the clipboard's writes land in the same log as the core calls
      globalThis.navigator.clipboard = {
        writeText: async (text) => {
          if (!accepted) throw refused;
          run.sent.push(['clipboard', text]);
        },
      };
      await run.sync.createShareReport(null);
      const steps = run.sent.map(([command, args]) => (command === 'clipboard' ? 'clipboard ' + args : command === 'open_external_url' ? 'open ' + args.url : command));
      assert.deepEqual(steps, ['create_share_report_with_token', ...(accepted ? ['clipboard ' + url] : []), 'open ' + url], name);
      assert.deepEqual(run.statuses.at(-1), said, name);
      assert.equal(run.store.lastShareReportUrl, url, name);
    }
  } finally {
    delete globalThis.navigator.clipboard;
  }
});
