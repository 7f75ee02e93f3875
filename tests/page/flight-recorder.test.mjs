// Performance references panel: captures of this machine's benchmarks, the
// metric thresholds, the blockers of a comparison, the store and its Markdown.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { memoryStorage } from './support/fake-page.mjs';
import { modelPage } from './support/model-page.mjs';

const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

function recorderPage({ storage = memoryStorage() } = {}) {
  const loaded = modelPage({ storage });
  for (const file of ['app/panels/arena/arena.js', 'app/panels/autopilot/autopilot.js', 'app/panels/flight-recorder/flight-recorder.js']) loaded.page.load(file);
  loaded.page.context.__scan = {
    machine_key: 'm-1',
    name: 'Poste test',
    ram_gb: 32,
    vram_gb: 12,
    runtimes: { ollama: { installed: true, version: '0.12.3', source: 'ollama' }, ollama_wsl: { installed: false } },
    installed_models: [{ model_name: 'qwen3', model_tag: '8b', size_gb: 5.2, runtime: 'ollama' }],
  };
  loaded.page.run('state.scan = __scan; els.benchmarkModelInput.value = "qwen3:8b";');
  const call = (code, values = {}) => {
    Object.assign(loaded.page.context, values);
    return plain(loaded.page.run(code));
  };
  return { ...loaded, call, storage };
}

function benchmark(overrides = {}) {
  return {
    model: 'qwen3:8b',
    machine_key: 'm-1',
    success: true,
    created_at_ms: 1765843200000,
    elapsed_ms: 1500,
    estimated_tokens_per_second: 40,
    prompt_tokens_per_second: 300,
    load_duration_ms: 800,
    measurement_source: 'ollama_api',
    runtime_evidence_source: 'ollama_api_ps',
    runtime_gpu_offload_percent: 100,
    ...overrides,
  };
}

describe('metric thresholds', () => {
  const { call } = recorderPage();
  const cases = [
    ['generation −15 %', { estimated_tokens_per_second: 34 }, 'generation_tokens_per_second', 'watch'],
    ['generation −20 %', { estimated_tokens_per_second: 32 }, 'generation_tokens_per_second', 'regression'],
    ['generation −9,5 %', { estimated_tokens_per_second: 36.2 }, 'generation_tokens_per_second', 'stable'],
    ['generation +10 %', { estimated_tokens_per_second: 44 }, 'generation_tokens_per_second', 'improved'],
    ['prompt −25 %', { prompt_tokens_per_second: 225 }, 'prompt_tokens_per_second', 'regression'],
    ['load +25 %', { load_duration_ms: 1000 }, 'load_duration_ms', 'watch'],
    ['load +50 %', { load_duration_ms: 1200 }, 'load_duration_ms', 'regression'],
    ['load −25 %', { load_duration_ms: 600 }, 'load_duration_ms', 'improved'],
    ['offload 100 -> 70', { runtime_gpu_offload_percent: 70 }, 'gpu_offload_percent', 'regression'],
    ['offload 100 -> 90', { runtime_gpu_offload_percent: 90 }, 'gpu_offload_percent', 'watch'],
  ];
  for (const [name, change, key, want] of cases) {
    test(name, () => {
      const comparison = call(
        'compareFlightRecorderCaptures(flightRecorderCaptureFromBenchmark(__a), flightRecorderCaptureFromBenchmark(__b))',
        { __a: benchmark(), __b: benchmark({ created_at_ms: 1765846800000, ...change }) },
      );
      const metric = comparison.metrics.find((m) => m.key === key);
      assert.equal(metric.raw_status, want);
    });
  }
  test('an offload of 0 against 0 is stable', () => {
    const comparison = call('compareFlightRecorderCaptures(flightRecorderCaptureFromBenchmark(__a), flightRecorderCaptureFromBenchmark(__a))', {
      __a: benchmark({ runtime_gpu_offload_percent: 0 }),
    });
    assert.equal(comparison.metrics.find((m) => m.key === 'gpu_offload_percent').raw_status, 'stable');
  });
});

describe('comparability', () => {
  const { call } = recorderPage();
  test('different tunings are not comparable and their metrics are informational', () => {
    const comparison = call('compareFlightRecorderCaptures(flightRecorderCaptureFromBenchmark(__a), flightRecorderCaptureFromBenchmark(__b))', {
      __a: benchmark({ tuning: { num_ctx: 2048 } }),
      __b: benchmark({ tuning: { num_ctx: 8192 } }),
    });
    assert.equal(comparison.comparable, false);
    assert.equal(comparison.overall, 'not_comparable');
    assert.equal(comparison.headline, 'Mesures affichées, conclusion suspendue');
    assert.equal(comparison.confidence, 'low');
    assert.ok(comparison.blockers.includes('réglage Autopilot différent'));
    assert.ok(comparison.metrics.every((m) => m.status === 'informational'));
    assert.match(comparison.statement, /^Pas de verdict de régression : .*réglage Autopilot différent/);
  });
  test('a benchmark from another machine never becomes a capture', () => {
    assert.equal(call('flightRecorderCaptureFromBenchmark(__a)', { __a: benchmark({ machine_key: 'm-2' }) }), null);
    assert.equal(call('flightRecorderCaptureFromBenchmark(__a)', { __a: benchmark({ machine_key: '' }) }), null);
    assert.equal(call('flightRecorderCaptureFromBenchmark(__a).binding.machine_key', { __a: benchmark({ machine_key: undefined, machine: { machine_key: ' m-1 ' } }) }), 'm-1');
  });
  test('trust follows the measurement and the allocation evidence', () => {
    const trust = (b) => call('flightRecorderCaptureFromBenchmark(__a).trust.level', { __a: b });
    assert.equal(trust(benchmark()), 'high');
    assert.equal(trust(benchmark({ runtime_evidence_source: '' })), 'mixed');
    assert.equal(trust(benchmark({ measurement_source: 'ollama_cli_estimate' })), 'low');
  });
});

describe('references', () => {
  test('saving needs a trusted capture; the forty-first reference drops the oldest', () => {
    const { call, storage } = recorderPage();
    assert.equal(call('saveFlightRecorderReference()'), false);
    assert.equal(call('document.getElementById("statusText").textContent'), 'Benchmark Ollama API réussi requis avant de définir la référence');
    call('state.benchmark = __b', { __b: benchmark() });
    for (let i = 0; i < 41; i += 1) assert.equal(call('saveFlightRecorderReference()'), true);
    const store = JSON.parse(storage.getItem('korvanta.localHelmora.flightRecorder.v1'));
    assert.equal(store.references.length, 40);
    assert.equal(store.active_by_binding['m-1|qwen3:8b'], store.references[0].id);
    assert.equal(call('document.getElementById("saveFlightReferenceBtn").textContent'), 'Nouvelle référence');
    assert.equal(call('restorePreviousFlightRecorderReference()'), true);
    assert.equal(call('document.getElementById("statusText").textContent'), 'Référence Flight Recorder réactivée');
    assert.equal(call('activateFlightRecorderReference("flight-absent")'), false);
  });

  test('a corrupt store reads as empty and the Markdown says so', () => {
    const { call } = recorderPage({ storage: memoryStorage({ 'korvanta.localHelmora.flightRecorder.v1': '{oops' }) });
    assert.deepEqual(call('readFlightRecorderStore().references'), []);
    assert.equal(call('flightRecorderMarkdown()'), '## Flight Recorder\n- Aucune référence locale définie.');
    assert.equal(call('flightRecorderSummary()'), null);
  });

  test('the Markdown of a reference and the current measure', () => {
    const { call } = recorderPage();
    call('state.benchmark = __b; saveFlightRecorderReference(); state.benchmark = __c;', {
      __b: benchmark(),
      __c: benchmark({ created_at_ms: 1765846800000, estimated_tokens_per_second: 32 }),
    });
    const lines = call('flightRecorderMarkdown()').split('\n');
    assert.deepEqual(lines.slice(0, 7), [
      '## Flight Recorder',
      '- Référence : 2025-12-16T00:00:00.000Z · qwen3:8b',
      '- Mesure actuelle : 2025-12-16T01:00:00.000Z',
      '- Verdict : Mesures affichées, conclusion suspendue',
      '- Comparable : non',
      '- Confiance : low',
      '- Portée : référence locale uniquement, aucune preuve terrain physique.',
    ]);
    assert.ok(lines.includes('- Génération : 40 -> 32 tok/s (−20\u00a0%, informational)'));
    assert.match(lines.at(-1), /^- Limite : Pas de verdict de régression : /);
  });
});

describe('trend of a benchmark', () => {
  test('a benchmark without an earlier one has no reference; an active reference is the baseline', () => {
    const { call } = recorderPage();
    const first = benchmark();
    assert.equal(call('performanceTrendForBenchmark(__b).source', { __b: first }), 'none');
    call('state.benchmark = __b; saveBenchmarkHistoryEntry(__b);', { __b: first });
    assert.equal(call('performanceTrendForBenchmark(__b).source', { __b: first }), 'none');
    call('saveFlightRecorderReference()');
    const later = benchmark({ created_at_ms: 1765846800000, estimated_tokens_per_second: 30 });
    const trend = call('performanceTrendForBenchmark(__b)', { __b: later });
    assert.equal(trend.source, 'selected_local_reference');
    assert.equal(trend.reference_captured_at, '2025-12-16T00:00:00.000Z');
    assert.equal(trend.episode.confirmation_threshold, 2);
    // The protocol blocks cannot be compared here: no comparable run, nothing confirmed.
    assert.deepEqual([trend.episode.comparable_runs_after_baseline, trend.episode.confirmed], [0, false]);
  });
  test('another machine\'s benchmark has no trend', () => {
    const { call } = recorderPage();
    assert.equal(call('performanceTrendForBenchmark(__b).source', { __b: benchmark({ machine_key: 'm-9' }) }), 'none');
  });
});

describe('runs carrying their protocol', () => {
  const withProtocol = (call, overrides) => {
    const run = benchmark({ prompt: call('BENCHMARK_PROOF_ENGINE.STANDARD_PROMPT'), runtime_processor: 'gpu', ...overrides });
    run.benchmark_protocol_v2 = call('BENCHMARK_PROOF_ENGINE.buildBenchmarkProtocol(__p)', {
      __p: { benchmark: run, prompt_sha256: 'c'.repeat(64), runtime: 'native', ollama_version: '0.12.3' },
    });
    return run;
  };
  test('two runs under the same protocol conclude; a changed protocol suspends the verdict', () => {
    const { call } = recorderPage();
    const compare = (a, b) => call('compareFlightRecorderCaptures(flightRecorderCaptureFromBenchmark(__a), flightRecorderCaptureFromBenchmark(__b))', { __a: a, __b: b });
    const reference = withProtocol(call, {});
    const slower = compare(reference, withProtocol(call, { created_at_ms: 1765846800000, estimated_tokens_per_second: 30 }));
    assert.deepEqual([slower.comparable, slower.overall, slower.headline], [true, 'regression', 'Régression locale détectée']);
    const otherMode = compare(reference, withProtocol(call, { created_at_ms: 1765846800000, execution_mode: 'cpu' }));
    assert.equal(otherMode.overall, 'not_comparable');
    assert.deepEqual(otherMode.blockers, ["mode CPU/GPU différent, réglages d'exécution différents"]);
    const legacy = compare(benchmark(), reference);
    assert.match(legacy.statement, /^Pas de verdict de régression : protocole v2 absent/);
  });
});
