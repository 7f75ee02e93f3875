// The proof envelope of a benchmark sync, built from the proof engine's four
// documents: when it is sent, what goes into it and into the engine, and when
// nothing is sent (a missing document, another machine, the privacy audit, an
// engine that fails). The engine here is a recording stand-in with the real
// engine's schema ids; its audit refuses a document holding a marker text.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeDocument } from './support/fake-page.mjs';

globalThis.document = new FakeDocument();
Object.defineProperty(globalThis, 'navigator', { value: {}, configurable: true });
const { benchmarkProofSyncEnvelope, benchmarkOfScannedMachine } = await import('../../ui/app/panels/account/proof-envelope.js');
const { createSync } = await import('../../ui/app/panels/account/sync.js');

const SCHEMAS = {
  BENCHMARK_PROTOCOL_SCHEMA: 'korvanta.benchmark_protocol.v2',
  BOTTLENECK_SCHEMA: 'korvanta.bottleneck_explainer.v1',
  MEASURED_DECISION_SCHEMA: 'korvanta.measured_decision.v1',
  PROOF_CARD_SCHEMA: 'korvanta.proof_card.v1',
};
const scan = { name: 'Atelier-Camille', machine_key: 'mk-atelier', gpu_name: 'RTX 4070' };
const protocol = { schema: SCHEMAS.BENCHMARK_PROTOCOL_SCHEMA, binding: { model: 'qwen3:8b' } };
const storedBottleneck = { schema: SCHEMAS.BOTTLENECK_SCHEMA, primary: { key: 'vram' } };
const benchmark = {
  success: true, model: 'qwen3:8b', machine_key: 'mk-atelier', prompt: 'Explique la VRAM.', output_text: 'La VRAM garde le modèle.',
  output_preview: '', estimated_tokens_per_second: 41.2, benchmark_protocol_v2: protocol, bottleneck_explainer: storedBottleneck,
};
const trend = { reference_available: false, source: 'none' };

// OVERRIDES replace engine members; the engine keeps what it was given.
function engine(overrides = {}) {
  const given = { explain: [], decision: [], card: [], audit: [] };
  const made = {
    ...SCHEMAS,
    explainBottleneck: (input) => (given.explain.push(input), { schema: SCHEMAS.BOTTLENECK_SCHEMA, computed: true }),
    buildMeasuredDecision: (input) => (given.decision.push(input), { schema: SCHEMAS.MEASURED_DECISION_SCHEMA, status: 'measured' }),
    buildProofCard: (input) => (given.card.push(input), { schema: SCHEMAS.PROOF_CARD_SCHEMA, machine: { gpu: 'RTX 4070' } }),
    proofCardPrivacyAudit: (document, markers) => {
      given.audit.push(markers);
      const json = JSON.stringify(document);
      const found = markers.filter((marker) => json.includes(marker));
      return { ok: found.length === 0, violations: found };
    },
    ...overrides,
  };
  return { engine: made, given };
}

const offered = (names) => (name) => names[name];

test('a measurement of this machine is sent with its four documents, in the envelope\'s order', () => {
  const { engine: e, given } = engine();
  const envelope = benchmarkProofSyncEnvelope(benchmark, { scan, engine: e, lookup: offered({ performanceTrendForBenchmark: () => trend }) });
  assert.deepEqual(Object.keys(envelope), ['schema', 'protocol', 'bottleneck', 'decision', 'proof_card']);
  assert.equal(envelope.schema, 'korvanta.benchmark_proof_envelope.v1');
  assert.equal(envelope.protocol, protocol);
  assert.equal(envelope.bottleneck, storedBottleneck);
  assert.equal(given.explain.length, 0, 'a stored explanation is not made again');
  assert.deepEqual(given.decision, [{ benchmark, protocol, bottleneck: storedBottleneck, trend }]);
  assert.deepEqual(given.card, [{ protocol, benchmark, scan, bottleneck: storedBottleneck, decision: envelope.decision, trend, share_url: '' }]);
  // The empty preview is no marker.
  assert.deepEqual(given.audit, [['mk-atelier', 'Atelier-Camille', 'Explique la VRAM.', 'La VRAM garde le modèle.']]);

  // Without the flight recorder the trend is null.
  const bare = engine();
  assert.ok(benchmarkProofSyncEnvelope(benchmark, { scan, engine: bare.engine }));
  assert.equal(bare.given.decision[0].trend, null);
});

test('without a stored explanation the engine explains the run, with the preflight of the same model only', () => {
  const run = { ...benchmark, bottleneck_explainer: { schema: 'autre' } };
  const doctor = { schema: 'doctor' };
  for (const [name, preflight, expected] of [
    ['same model', { model: ' qwen3:8b ', verdict: 'ok' }, true],
    ['another model', { model: 'mistral:7b', verdict: 'ok' }, false],
    ['no preflight', null, false],
  ]) {
    const { engine: e, given } = engine();
    const envelope = benchmarkProofSyncEnvelope(run, {
      scan, engine: e, lookup: offered({ hardwareDoctorSnapshot: (s) => (s === scan ? doctor : null), installSafetyPreflightSummary: () => preflight }),
    });
    assert.deepEqual(envelope.bottleneck, { schema: SCHEMAS.BOTTLENECK_SCHEMA, computed: true }, name);
    assert.deepEqual(given.explain, [expected ? { benchmark: run, scan, doctor, preflight } : { benchmark: run, scan, doctor }], name);
  }
});

test('nothing is sent when a document is missing, the run is of another machine, or the audit refuses', () => {
  const cases = [
    ['no protocol', { ...benchmark, benchmark_protocol_v2: undefined }, {}],
    ['a protocol of another schema', { ...benchmark, benchmark_protocol_v2: { schema: 'korvanta.benchmark_protocol.v1' } }, {}],
    ['another machine', { ...benchmark, machine_key: 'mk-portable' }, {}],
    ['no machine key', { ...benchmark, machine_key: '' }, {}],
    ['no decision', benchmark, { buildMeasuredDecision: () => null }],
    ['no card', benchmark, { buildProofCard: () => null }],
    ['the machine name inside the card', benchmark, { buildProofCard: () => ({ schema: SCHEMAS.PROOF_CARD_SCHEMA, label: 'PC Atelier-Camille' }) }],
    ['the prompt inside the decision', benchmark, { buildMeasuredDecision: () => ({ schema: SCHEMAS.MEASURED_DECISION_SCHEMA, note: 'Explique la VRAM.' }) }],
    ['an engine that fails', benchmark, { buildProofCard: () => { throw new Error('panne'); } }],
  ];
  const logged = console.error;
  console.error = () => {};
  try {
    for (const [name, run, overrides] of cases) {
      assert.equal(benchmarkProofSyncEnvelope(run, { scan, engine: engine(overrides).engine }), null, name);
    }
  } finally {
    console.error = logged;
  }
  assert.equal(benchmarkProofSyncEnvelope(benchmark, { scan, engine: null }), null, 'no engine');
  assert.equal(benchmarkProofSyncEnvelope(null, { scan, engine: engine().engine }), null, 'no benchmark');
});

test('the machine match reads the run\'s own key, else its machine\'s, both trimmed', () => {
  for (const [run, machine, expected] of [
    [{ machine_key: ' mk-a ' }, { machine_key: 'mk-a' }, true],
    [{ machine: { machine_key: 'mk-a' } }, { machine_key: 'mk-a ' }, true],
    [{ machine_key: 'mk-a' }, { machine_key: 'mk-b' }, false],
    [{ machine_key: '' }, { machine_key: '' }, false],
    [{ machine_key: 'mk-a' }, null, false],
  ]) {
    assert.equal(benchmarkOfScannedMachine(run, machine), expected, JSON.stringify([run, machine]));
  }
});

test('the benchmark sync sends the envelope it built', async () => {
  const sent = [];
  const { engine: e } = engine();
  const tools = {
    engine: e,
    els: {},
    store: { lastSyncedMachineId: null, lastSyncedBenchmarkFingerprint: '', readinessProof: {} },
    call: async (name, args) => (sent.push([name, args]), { ok: true, benchmark: { id: 2 }, machine: { id: 5 } }),
    page: () => ({ scan }),
    status() {},
    redraw() {},
    lookup: () => undefined,
    setDisabled() {},
  };
  const sync = createSync(tools, { refreshAuthState: async () => {} });
  assert.equal(await sync.syncBenchmarkValue(benchmark), true);
  assert.equal(sent[0][0], 'sync_benchmark_with_token');
  assert.equal(sent[0][1].proof.schema, 'korvanta.benchmark_proof_envelope.v1');
  assert.equal(sent[0][1].proof.proof_card.schema, 'korvanta.proof_card.v1');

  // Of another machine: the measurement goes, without a proof.
  sent.length = 0;
  assert.equal(await sync.syncBenchmarkValue({ ...benchmark, machine_key: 'mk-portable' }), true);
  assert.equal(sent[0][1].proof, null);
});
