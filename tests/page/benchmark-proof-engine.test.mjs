// The benchmark proof engine's protocol: prompt kinds, settings bounds, the
// exactness and allocation rules, the blockers, the comparison of two
// protocols and the canonical JSON text.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import vm from 'node:vm';

import { uiDir } from './support/fake-page.mjs';

function loadEngine() {
  const context = vm.createContext({ window: {} });
  vm.runInContext(readFileSync(path.join(uiDir, 'benchmark-proof-engine.js'), 'utf8'), context);
  return context.window.__KORVANTA_BENCHMARK_PROOF_ENGINE__;
}

const engine = loadEngine();
const plain = (value) => JSON.parse(JSON.stringify(value));
const DIGEST = 'a'.repeat(64);

function run(overrides = {}) {
  return {
    model: 'qwen3:8b',
    prompt: engine.STANDARD_PROMPT,
    success: true,
    measurement_source: 'ollama_api',
    estimated_tokens_per_second: 40,
    elapsed_ms: 1500,
    runtime_processor: 'GPU',
    runtime_evidence_source: 'ollama_api_ps',
    runtime_gpu_offload_percent: 100,
    created_at_ms: 1765843200000,
    ...overrides,
  };
}

function protocol(runOverrides = {}, input = {}) {
  return plain(
    engine.buildBenchmarkProtocol({
      benchmark: run(runOverrides),
      prompt_sha256: DIGEST,
      runtime: 'native',
      ollama_version: '0.12.3',
      release: { app_version: '0.1.2', build_id: 'b-1', source_commit: 'c0ffee' },
      ...input,
    }),
  );
}

describe('protocol document', () => {
  test('an exact standard run is comparable, with members in their order', () => {
    const p = protocol();
    assert.deepEqual(Object.keys(p), [
      'schema', 'protocol_version', 'captured_at', 'binding', 'producer', 'measurement', 'eligibility', 'semantics',
    ]);
    assert.equal(p.schema, 'korvanta.benchmark_protocol.v2');
    assert.equal(p.captured_at, '2025-12-16T00:00:00.000Z');
    assert.deepEqual(p.binding, {
      model: 'qwen3:8b',
      prompt_kind: 'korvanta_vram_standard_v1',
      prompt_sha256: DIGEST,
      runtime: 'native',
      ollama_version: '0.12.3',
      execution_mode: 'auto',
      settings: { num_ctx: 2048, num_predict: 96, seed: 42, temperature: 0, stream: false, think: false, keep_alive: '2m' },
    });
    assert.deepEqual(p.producer, { app_version: '0.1.2', build_id: 'b-1', source_commit: 'c0ffee' });
    assert.equal(p.measurement.exact, true);
    assert.equal(p.measurement.runtime_processor, 'gpu');
    assert.equal(p.measurement.total_duration_ms, 1500);
    assert.deepEqual(p.eligibility, { local_measured_proof: true, standard_comparison: true, public_aggregate: true, blockers: [] });
  });

  test('prompt kinds', () => {
    const kind = (prompt) => protocol({ prompt }).binding.prompt_kind;
    assert.equal(kind('  ' + engine.STANDARD_PROMPT.replace('\n', '\r\n') + ' \n'), 'korvanta_vram_standard_v1');
    assert.equal(kind(engine.STANDARD_QUESTION), 'korvanta_vram_question_only_v1');
    assert.equal(kind(engine.STANDARD_QUESTION + '\nRéponds en anglais.'), 'custom');
  });

  test('settings bounds', () => {
    const cases = [
      [{ num_ctx: 100000 }, { num_ctx: 32768 }],
      [{ num_ctx: 300 }, { num_ctx: 512 }],
      [{ num_ctx: 'beaucoup' }, { num_ctx: 2048 }],
      [{ num_ctx: 2048, num_batch: 4096 }, { num_ctx: 2048, num_batch: 1024 }],
      [{ num_ctx: 1024, num_batch: 2000 }, { num_ctx: 1024, num_batch: 1024 }],
      [{ num_batch: 8 }, { num_batch: 32 }],
      [{ num_thread: 0 }, { num_thread: 1 }],
      [{ num_batch: null, num_thread: null }, { num_batch: undefined, num_thread: undefined }],
    ];
    for (const [tuning, want] of cases) {
      const settings = protocol({ tuning }).binding.settings;
      for (const [key, value] of Object.entries(want)) assert.equal(settings[key], value, JSON.stringify(tuning) + ' ' + key);
    }
    assert.equal(protocol({ num_predict: 9000 }).binding.settings.num_predict, 4096);
  });

  test('a CPU run, or one built with force_cpu, has num_gpu 0; others have none', () => {
    assert.equal(protocol({ execution_mode: 'cpu' }).binding.settings.num_gpu, 0);
    assert.equal(protocol({}, { force_cpu: true }).binding.settings.num_gpu, 0);
    assert.equal('num_gpu' in protocol().binding.settings, false);
  });

  test('exactness, allocation and binding blockers', () => {
    const zero = protocol({ estimated_tokens_per_second: 0 });
    assert.equal(zero.measurement.exact, false);
    assert.equal(zero.eligibility.blockers[0], 'mesure Ollama API exacte requise');
    const unknown = protocol({ runtime_processor: 'unknown' });
    assert.equal(unknown.measurement.allocation_measured, false);
    assert.equal(unknown.measurement.gpu_offload_percent, null);
    assert.deepEqual(unknown.eligibility.blockers, ['allocation CPU/GPU Ollama /api/ps requise']);
    const upper = protocol({}, { prompt_sha256: 'A'.repeat(64) });
    assert.equal(upper.binding.prompt_sha256, DIGEST);
    assert.equal(upper.eligibility.standard_comparison, true);
    assert.deepEqual(protocol({}, { prompt_sha256: 'a'.repeat(63) }).eligibility.blockers, [
      'liaison modèle/prompt/runtime/version Ollama incomplète',
    ]);
    assert.deepEqual(plain(engine.buildBenchmarkProtocol({})).eligibility.blockers, [
      'mesure Ollama API exacte requise',
      'prompt standard complet requis',
      'allocation CPU/GPU Ollama /api/ps requise',
      'liaison modèle/prompt/runtime/version Ollama incomplète',
    ]);
  });
});

describe('protocol comparison', () => {
  const cases = [
    ['two identical exact runs', () => [protocol(), protocol()], []],
    ['settings in another key order', () => {
      const b = protocol();
      b.binding.settings = Object.fromEntries(Object.entries(b.binding.settings).reverse());
      return [protocol(), b];
    }, []],
    ['another seed', () => {
      const b = protocol();
      b.binding.settings.seed = 43;
      return [protocol(), b];
    }, ["réglages d'exécution différents"]],
    ['another model and runtime', () => [protocol(), protocol({ model: 'llama3:8b' }, { runtime: 'wsl' })], [
      'modèle différent', 'runtime différent',
    ]],
    ['another Ollama version, prompt and mode', () => [
      protocol(),
      protocol({ execution_mode: 'cpu' }, { ollama_version: '0.13.0', prompt_sha256: 'b'.repeat(64) }),
    ], ['prompt différent', 'version Ollama différente', 'mode CPU/GPU différent', "réglages d'exécution différents"]],
    ['an estimated run', () => [protocol(), protocol({ measurement_source: 'ollama_cli_estimate' })], ['mesure exacte absente']],
    ['a missing protocol', () => [protocol(), undefined], [
      'protocole v2 absent', 'modèle différent', 'prompt différent', 'runtime différent', 'version Ollama différente',
      'mode CPU/GPU différent', "réglages d'exécution différents", 'mesure exacte absente',
    ]],
    ['two missing protocols', () => [null, {}], ['protocole v2 absent', 'mesure exacte absente']],
  ];
  for (const [name, make, blockers] of cases) {
    test(name, () => {
      const [reference, current] = make();
      const comparison = plain(engine.compareBenchmarkProtocols(reference, current));
      assert.equal(comparison.schema, 'korvanta.benchmark_protocol_comparison.v1');
      assert.deepEqual(comparison.blockers, blockers);
      assert.equal(comparison.comparable, blockers.length === 0);
    });
  }
  test('the schema of a missing side reads legacy', () => {
    const comparison = engine.compareBenchmarkProtocols(protocol(), null);
    assert.deepEqual([comparison.reference_schema, comparison.current_schema], ['korvanta.benchmark_protocol.v2', 'legacy']);
  });
});

describe('canonical JSON', () => {
  test('keys sorted at every depth, compact numbers, absent members left out', () => {
    assert.equal(
      engine.canonicalJson({ b: [3, { z: 1, a: 0.5 }], a: 'é"', c: undefined, d: Infinity, e: 1e21, f: 2048.0 }),
      '{"a":"é\\"","b":[3,{"a":0.5,"z":1}],"d":null,"e":1e+21,"f":2048}',
    );
    assert.equal(engine.canonicalJson({ B: 1, a: 2, '10': 3, '9': 4 }), '{"10":3,"9":4,"B":1,"a":2}');
  });
});
