// The proof engine's documents: bottleneck cases, the regression
// investigation, the measured decision, the proof card and its privacy audit,
// and the private comparison of two machines' cards.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import vm from 'node:vm';

import { uiDir } from './support/fake-page.mjs';

const context = vm.createContext({ window: {} });
vm.runInContext(readFileSync(path.join(uiDir, 'benchmark-proof-engine.js'), 'utf8'), context);
const engine = context.window.__KORVANTA_BENCHMARK_PROOF_ENGINE__;
const plain = (value) => JSON.parse(JSON.stringify(value));
const AT = '2026-11-08T10:15:30.000Z';

function run(overrides = {}) {
  return {
    model: 'qwen3:8b',
    prompt: engine.STANDARD_PROMPT,
    success: true,
    measurement_source: 'ollama_api',
    estimated_tokens_per_second: 40,
    prompt_tokens_per_second: 300,
    elapsed_ms: 1500,
    load_duration_ms: 800,
    runtime_processor: 'gpu',
    runtime_evidence_source: 'ollama_api_ps',
    runtime_gpu_offload_percent: 100,
    created_at_ms: Date.parse(AT),
    ...overrides,
  };
}

function protocolOf(benchmark, input = {}) {
  return plain(engine.buildBenchmarkProtocol({
    benchmark, prompt_sha256: 'c'.repeat(64), runtime: 'native', ollama_version: '0.12.3',
    release: { app_version: '0.1.2', build_id: 'b-1', source_commit: 'c0ffee' }, ...input,
  }));
}

const explain = (input) => plain(engine.explainBottleneck({ generated_at: AT, ...input }));

describe('bottleneck explainer', () => {
  const cases = [
    ['hybrid at 69.9', { benchmark: run({ runtime_processor: 'hybrid', runtime_gpu_offload_percent: 69.9 }) }, 'vram_capacity', 'conditional_vram'],
    ['hybrid at 70', { benchmark: run({ runtime_processor: 'hybrid', runtime_gpu_offload_percent: 70 }) }, 'vram_headroom', 'measure_first'],
    ['hybrid at 94.9', { benchmark: run({ runtime_processor: 'hybrid', runtime_gpu_offload_percent: 94.9 }) }, 'vram_headroom', 'measure_first'],
    ['hybrid at 95', { benchmark: run({ runtime_processor: 'hybrid', runtime_gpu_offload_percent: 95 }) }, 'no_observed_hardware_bottleneck', 'no_buy'],
    ['gpu at 0 with VRAM', { benchmark: run({ runtime_gpu_offload_percent: 0 }), scan: { vram_gb: 8 } }, 'runtime_backend', 'measure_first'],
    ['gpu at 0 without VRAM', { benchmark: run({ runtime_gpu_offload_percent: 0 }), scan: { vram_gb: 0 } }, 'cpu_execution', 'measure_first'],
    ['no /api/ps', { benchmark: run({ runtime_evidence_source: 'ollama_api' }) }, 'allocation_unknown', 'measure_first'],
    ['failed on CUDA', { benchmark: run({ success: false, error: 'Erreur CuDa out of memory' }) }, 'runtime_backend', 'measure_first'],
    ['failed on a time-out', { benchmark: run({ success: false, error: 'timeout after 120 s' }) }, 'unknown', 'measure_first'],
    ['estimated', { benchmark: run({ measurement_source: 'ollama_api_estimate' }) }, 'unknown', 'measure_first'],
    ['blocked preflight', { benchmark: run(), preflight: { verdict: 'blocked', blockers: ['  Espace   libre insuffisant '] } }, 'storage_capacity', 'conditional_storage'],
    ['blocked preflight without blockers', { benchmark: run(), preflight: { verdict: 'blocked', blockers: [] } }, 'no_observed_hardware_bottleneck', 'no_buy'],
    ['thermal signal on a full GPU run', { benchmark: run(), scan: { raw_scan: { gpu_probe: { throttle_reason: 'HW Thermal slowdown' } } } }, 'thermal_throttling', 'cooling_before_compute'],
    ['thermal signal on a VRAM-limited run', { benchmark: run({ runtime_processor: 'hybrid', runtime_gpu_offload_percent: 50 }), scan: { raw_scan: { gpu_probe: { throttling: true } } } }, 'vram_capacity', 'conditional_vram'],
    ['no run', {}, 'unknown', 'measure_first'],
  ];
  for (const [name, input, primary, purchase] of cases) {
    test(name, () => {
      const doc = explain(input);
      assert.equal(doc.schema, 'korvanta.bottleneck_explainer.v1');
      assert.deepEqual([doc.primary.key, doc.purchase.key], [primary, purchase]);
      assert.ok(doc.next_tests.length <= 4);
    });
  }

  test('texts of the cases', () => {
    assert.equal(explain(cases[0][1]).primary.statement, "Seulement 69,9\u00a0% du modèle est placé sur le GPU ; l'offload RAM est important.");
    assert.equal(explain(cases[4][1]).primary.label, 'GPU détecté mais non utilisé');
    assert.equal(explain(cases[7][1]).primary.label, 'Chaîne runtime/pilote à vérifier');
    assert.deepEqual(explain(cases[8][1]).next_tests, ["Relancer le même benchmark jusqu'à obtenir les métriques exactes Ollama API."]);
    assert.equal(explain({ benchmark: run({ success: false }) }).facts[0], 'Le benchmark a échoué.');
    assert.equal(explain(cases[9][1]).facts[0], "La méthode ollama_api_estimate n'est pas une mesure Ollama API exacte.");
    const storage = explain(cases[10][1]);
    assert.equal(storage.primary.statement, 'Espace libre insuffisant');
    assert.deepEqual(storage.facts, ['Préflight bloqué : Espace libre insuffisant']);
    assert.deepEqual(explain({ benchmark: run() }).facts, [
      'Débit Ollama API mesuré : 40 tok/s.', 'Préremplissage mesuré : 300 tok/s.', 'Chargement mesuré : 800 ms.',
      'Placement Ollama mesuré : gpu · 100\u00a0% GPU.',
    ]);
    const warm = explain({ benchmark: run(), doctor: { gpu: { temperature_c: 85 } }, scan: { raw_scan: { memory_probe: { module_count: 2 } } } });
    assert.equal(warm.primary.key, 'no_observed_hardware_bottleneck');
    assert.deepEqual(warm.unknowns, [
      'Une température instantanée seule ne prouve pas un throttling.',
      'Plusieurs modules RAM ne prouvent pas le dual channel ni un goulot de bande passante.',
    ]);
  });
});

// One comparable run after the baseline.
function regressed({ frozen = true, bounded = true, facts = [], metrics = [], overall = 'regression' } = {}) {
  return { comparison: { comparable: true, overall, changed_facts: facts, metrics }, environment_frozen: frozen, environment_time_bounded: bounded };
}
const driver = { key: 'gpu_driver', label: 'Pilote GPU', before: '550.1', after: '560.2' };
const investigate = (input) => plain(engine.buildRegressionInvestigation({
  episode: { confirmed: true, consecutive_regression_runs: 2, confirmation_threshold: 2 },
  comparison: { comparable: true, overall: 'regression' },
  baseline_environment_frozen: true,
  baseline_environment_time_bounded: true,
  ...input,
}));

describe('regression investigation', () => {
  test('a driver change on every confirmed regression', () => {
    const doc = investigate({ comparisons: [regressed({ facts: [driver] }), regressed({ facts: [driver] })] });
    assert.equal(doc.status, 'control_test_ready');
    assert.equal(doc.trend_confirmed, true);
    assert.deepEqual(doc.observed_changes, [{ ...driver, observed_runs: 2, required_runs: 2, persistence: 'persistent', cause_proven: false }]);
    assert.deepEqual(doc.hypotheses.map((h) => [h.key, h.evidence]), [['driver_runtime_change', ['Pilote GPU 550.1 -> 560.2']]]);
    assert.equal(doc.control_test.key, 'single_variable_control_run');
  });

  test('ordering: persistent first, then runs seen, then change priority', () => {
    const ollama = { key: 'ollama_version', label: 'Ollama', before: '0.5', after: '0.6' };
    const build = { key: 'app_build', label: 'Build', before: 'a', after: 'b' };
    const partial = { key: 'rebar_status', label: 'ReBAR', before: 'on', after: 'off' };
    const doc = investigate({ comparisons: [regressed({ facts: [build, ollama, driver, partial] }), regressed({ facts: [build, driver, ollama] })] });
    assert.deepEqual(doc.observed_changes.map((c) => [c.key, c.persistence]), [
      ['gpu_driver', 'persistent'], ['ollama_version', 'persistent'], ['app_build', 'persistent'], ['rebar_status', 'partial'],
    ]);
  });

  test('signals, latest delta and their hypotheses', () => {
    const metric = (key, delta_percent) => ({ key, label: key, unit: '%', status: 'regression', delta_percent });
    const doc = investigate({ comparisons: [
      regressed({ metrics: [metric('gpu_offload_percent', -12.34), metric('temperature_c', 5)] }),
      regressed({ metrics: [metric('gpu_offload_percent', -15.06)] }),
    ] });
    assert.deepEqual(doc.recurring_signals.map((s) => [s.key, s.persistence, s.latest_delta]), [
      ['gpu_offload_percent', 'persistent', -15.1], ['temperature_c', 'partial', 5],
    ]);
    assert.deepEqual(doc.hypotheses.map((h) => [h.key, h.evidence]), [['gpu_allocation_shift', ['gpu_offload_percent 2/2']]]);
  });

  const cases = [
    ['no persistent change', { comparisons: [regressed({ facts: [driver] }), regressed()] }, 'control_test_ready', ['unobserved_runtime_condition']],
    ['baseline not time-bounded', { baseline_environment_time_bounded: false, comparisons: [regressed({ facts: [driver] }), regressed({ facts: [driver] })] }, 'fresh_environment_required', ['environment_evidence_incomplete']],
    ['threshold above the regressed runs', { episode: { confirmed: true, consecutive_regression_runs: 3, confirmation_threshold: 3 }, comparisons: [regressed(), regressed()] }, 'repeat_required', []],
    ['no consecutive regression', { episode: { confirmed: true, consecutive_regression_runs: 0 }, comparisons: [regressed(), regressed()] }, 'repeat_required', []],
    ['current comparison not comparable', { comparison: { comparable: false }, comparisons: [regressed(), regressed()] }, 'comparison_suspended', ['unobserved_runtime_condition']],
    ['a watch comparison', { episode: {}, comparison: { comparable: true, overall: 'watch' }, comparisons: [] }, 'not_applicable', []],
    ['a stable comparison', { episode: {}, comparison: { comparable: true, overall: 'stable' }, comparisons: [] }, 'episode_reset', []],
  ];
  for (const [name, input, status, hypotheses] of cases) {
    test(name, () => {
      const doc = investigate(input);
      assert.equal(doc.status, status);
      assert.deepEqual(doc.hypotheses.map((h) => h.key), hypotheses);
    });
  }

  test('evidence of an incomplete environment', () => {
    const doc = investigate(cases[1][1]);
    assert.deepEqual(doc.observed_changes, []);
    assert.deepEqual(doc.hypotheses[0].evidence, ['baseline figée : oui', 'baseline temporelle : non', 'runs bornés : 2/2']);
  });
});

function decide({ benchmark = run(), bottleneck, trend, protocol } = {}) {
  return plain(engine.buildMeasuredDecision({ benchmark, protocol: protocol ?? protocolOf(benchmark), bottleneck, trend }));
}
const comparisonOf = (overall, comparable = true) => ({
  comparable, overall, metrics: [{ key: 'generation_tokens_per_second', delta_percent: -12 }], changed_facts: [], blockers: ['modèle différent'],
});
const trendOf = (overall, episode = {}, comparable = true) => ({ reference_available: true, comparison: comparisonOf(overall, comparable), episode });
const CONFIRMED = { confirmed: true, consecutive_regression_runs: 2, confirmation_threshold: 2 };

describe('measured decision', () => {
  const vram = { primary: { key: 'vram_capacity' }, purchase: {} };
  const backend = explain({ benchmark: run({ runtime_gpu_offload_percent: 0 }), scan: { vram_gb: 8 } });
  const cases = [
    ['first exact run', {}, 'no_change', 'baseline_missing', 'keep_current_machine', 'no_buy'],
    ['one comparable regression', { trend: trendOf('regression', { consecutive_regression_runs: 1 }) }, 'regression_to_confirm', 'regression_signal', 'confirm_regression', 'no_buy_single_regression'],
    ['two regressions confirmed', { trend: trendOf('regression', CONFIRMED) }, 'regression_confirmed', 'regression_confirmed', 'inspect_changed_facts_then_control_run', 'no_buy_confirmed_regression_without_cause'],
    ['two regressions not marked confirmed', { trend: trendOf('regression', { ...CONFIRMED, confirmed: false }) }, 'regression_to_confirm', 'regression_signal', 'confirm_regression', 'no_buy_single_regression'],
    ['a watch trend', { trend: trendOf('watch') }, 'watch', 'watch', 'watch_then_repeat', 'no_buy'],
    ['conditions differ', { trend: trendOf('regression', CONFIRMED, false) }, 'comparison_suspended', 'not_comparable', 'restore_comparable_conditions', 'no_buy'],
    ['an unknown overall', { trend: trendOf('bizarre') }, 'no_change', 'stable', 'keep_current_machine', 'no_buy'],
    ['VRAM capacity under watch', { bottleneck: vram, trend: trendOf('watch') }, 'watch', 'watch', 'compare_smaller_model', 'conditional_vram'],
    ['VRAM capacity under one regression', { bottleneck: vram, trend: trendOf('regression') }, 'regression_to_confirm', 'regression_signal', 'compare_smaller_model', 'no_buy_single_regression'],
    ['GPU not used', { benchmark: run({ runtime_gpu_offload_percent: 0 }), bottleneck: backend }, 'action_recommended', 'baseline_missing', 'verify_runtime_then_retest', 'measure_first'],
    ['an estimated run', { benchmark: run({ measurement_source: 'ollama_api_estimate' }), trend: trendOf('regression', CONFIRMED) }, 'measurement_required', 'regression_confirmed', 'inspect_changed_facts_then_control_run', 'no_buy_confirmed_regression_without_cause'],
  ];
  for (const [name, input, status, trend, action, purchase] of cases) {
    test(name, () => {
      const doc = decide(input);
      assert.deepEqual([doc.status, doc.trend.key, doc.action.key, doc.purchase.key], [status, trend, action, purchase]);
      assert.equal(doc.headline, doc.purchase.headline);
    });
  }

  test('texts of the decision', () => {
    const signal = decide(cases[1][1]);
    assert.equal(signal.limitations[2], 'La tendance doit être confirmée par un nouveau run comparable.');
    const investigation = engine.buildRegressionInvestigation({
      episode: CONFIRMED, comparison: comparisonOf('regression'), comparisons: [regressed(), regressed()],
      baseline_environment_frozen: true, baseline_environment_time_bounded: true,
    });
    const confirmed = decide({ trend: trendOf('regression', { ...CONFIRMED, investigation }) });
    assert.equal(confirmed.trend.label, 'Baisse confirmée par 2 mesures');
    assert.equal(confirmed.action.label, 'Examiner les changements datés puis tester une seule variable');
    assert.equal(confirmed.action.control_test.key, 'single_variable_control_run');
    assert.equal(confirmed.trend.delta_percent, -12);
    assert.equal(decide(cases[9][1]).headline, 'Ne rien acheter avant la mesure');
    const estimated = decide(cases[10][1]);
    assert.deepEqual([estimated.fact.label, estimated.evidence.tokens_per_second], ['Mesure requise', null]);
    assert.equal(decide(cases[5][1]).trend.episode.confirmed, false);
    assert.equal(decide({}).fact.statement, 'Débit Ollama API mesuré : 40 tok/s.');
  });
});

function card(overrides = {}, input = {}) {
  const benchmark = run(overrides);
  return plain(engine.buildProofCard({
    protocol: protocolOf(benchmark),
    benchmark,
    scan: { cpu_name: 'Ryzen 7 7700', gpu_name: 'RTX 4070', ram_gb: 32, vram_gb: 12, os_name: 'Microsoft Windows 11 Pro', machine_key: 'mk-atelier' },
    generated_at: AT,
    ...input,
  }));
}

describe('proof card', () => {
  test('qualification', () => {
    const cases = [
      ['an exact run', {}, {}, true],
      ['a failed run', { success: false }, {}, false],
      ['an estimate', { measurement_source: 'ollama_api_estimate' }, {}, false],
      ['another model than its protocol', {}, { protocol: protocolOf(run({ model: 'llama3:8b' })) }, false],
      ['0.02 tok/s off its protocol', {}, { protocol: protocolOf(run({ estimated_tokens_per_second: 41.22 })), benchmark: run({ estimated_tokens_per_second: 41.2 }) }, false],
      ['0.01 tok/s off its protocol', {}, { protocol: protocolOf(run({ estimated_tokens_per_second: 41.21 })), benchmark: run({ estimated_tokens_per_second: 41.2 }) }, true],
    ];
    for (const [name, overrides, input, qualifies] of cases) assert.equal(card(overrides, input) !== null, qualifies, name);
  });

  test('a standard card and a custom one', () => {
    const standard = card();
    assert.deepEqual([standard.badge.label, standard.limitations[3]], ['Protocole standard mesuré', 'La comparaison publique reste soumise aux contrôles serveur et au seuil de cohorte.']);
    assert.deepEqual(standard.machine, { cpu: 'Ryzen 7 7700', ram_gb: 32, vram_gb: 12, gpu: 'RTX 4070', unified_memory: false, os: 'Windows' });
    assert.equal(standard.headline, 'qwen3:8b · 40 tok/s');
    assert.equal(standard.decision.schema, 'korvanta.measured_decision.v1');
    const custom = card({ prompt: 'Explique la VRAM.' });
    assert.deepEqual([custom.badge.label, custom.limitations[3]], ['Mesure locale Korvanta', "Un prompt personnalisé n'est pas éligible aux comparaisons publiques standard."]);
    assert.equal(card({ runtime_evidence_source: 'ollama_api', runtime_gpu_offload_percent: 80 }).measurement.gpu_offload_percent, null);
  });

  test('broad OS labels', () => {
    const os = (os_name) => card({}, { scan: { os_name } }).machine.os;
    assert.deepEqual(['WINDOWS 10', 'Ubuntu 24.04', '', 'Haiku R1' + 'x'.repeat(100)].map(os), ['Windows', 'Linux', 'OS non précisé', ('Haiku R1' + 'x'.repeat(100)).slice(0, 80)]);
  });

  test('only an exact shared-report link is kept', () => {
    const links = [
      ['https://korvanta.example/r/AbC_9-z', true],
      ['https://korvanta.example/r/abc?x=1', false],
      ['https://autre.example/r/abc', false],
      ['http://korvanta.example/r/abc', false],
      ['https://korvanta.example/r/', false],
    ];
    for (const [share_url, kept] of links) {
      const built = card({}, { share_url });
      assert.deepEqual([built.links.shared_report, built.assurance.revocable_public_link], [kept ? share_url : '', kept], share_url);
    }
  });

  test('privacy audit paths and markers', () => {
    const audit = (doc, markers) => plain(engine.proofCardPrivacyAudit(doc, markers));
    assert.deepEqual(audit(card(), ['mk-atelier', '']), { ok: true, violations: [] });
    assert.deepEqual(audit({ benchmark: { prompt: 'x', prompt_sha256: 'y', raw_prompt_included: false } }).violations, ['benchmark.prompt']);
    assert.deepEqual(audit({ items: [{ client_ip: '1.2.3.4' }], user_token: 1, source_path: 'a', Email: 'e' }).violations, ['items.0.client_ip', 'user_token', 'source_path', 'Email']);
    assert.deepEqual(audit(card({}, {}), ['Ryzen']).violations, ['content:Ryzen']);
    assert.deepEqual(audit(null, ['x']).violations, []);
  });

  test('the digest of a card ignores order and layout, not values', () => {
    const built = card();
    const digest = (doc) => createHash('sha256').update(engine.canonicalJson(doc)).digest('hex');
    const reordered = Object.fromEntries(Object.entries(JSON.parse(JSON.stringify(built, null, 2))).reverse());
    assert.equal(digest(reordered), digest(built));
    const edited = plain(built);
    edited.limitations[0] += '!';
    assert.notEqual(digest(edited), digest(built));
  });
});

// An exported card: the draft with its integrity member.
function exported(overrides = {}, scan = {}) {
  const draft = card(overrides, scan);
  const digest = createHash('sha256').update(engine.canonicalJson(draft)).digest('hex');
  return {
    ...draft,
    integrity: {
      algorithm: 'SHA-256', canonicalization: 'recursive-key-sort-json-v1', scope: 'canonical_document_without_integrity',
      digest, identity_signature: false, verification_semantics: 'coherence_not_provenance',
    },
  };
}
const compare = (card_a, card_b, extra = {}) => plain(engine.comparePrivateMachineProofCards({
  card_a, card_b, integrity_a_verified: true, integrity_b_verified: true, owner_confirmed: true, generated_at: AT, ...extra,
}));

describe('private machine comparison', () => {
  test('the 3 % band on generation, relative to machine A', () => {
    const cases = [
      [40, 41, 'measured_close', null, 'Écart de génération inférieur à 3\u00a0% sur ce test exact.'],
      [100, 102.9, 'measured_close', null, 'Écart de génération inférieur à 3\u00a0% sur ce test exact.'],
      [100, 103, 'b_measured_faster', 'b', 'Le débit de génération mesuré par la machine B est le plus élevé sur ce test exact.'],
      [42, 40, 'a_measured_faster', 'a', 'Le débit de génération mesuré par la machine A est le plus élevé sur ce test exact.'],
    ];
    for (const [a, b, interpretation, slot, statement] of cases) {
      const result = compare(exported({ estimated_tokens_per_second: a }), exported({ estimated_tokens_per_second: b }));
      assert.equal(result.status, 'measured_difference', `${a}/${b}`);
      assert.deepEqual([result.metrics[0].interpretation, result.metrics[0].observed_faster_slot, result.summary.statement], [interpretation, slot, statement]);
    }
    const faster = compare(exported({ estimated_tokens_per_second: 40 }), exported({ estimated_tokens_per_second: 42 })).metrics[0];
    assert.deepEqual([faster.delta, faster.delta_percent, faster.relative_gap_percent], [2, 5, 4.8]);
  });

  test('lower-is-better times, placement and unavailable metrics', () => {
    const result = compare(
      exported({ load_duration_ms: 2000, runtime_gpu_offload_percent: 0, prompt_tokens_per_second: 0 }),
      exported({ load_duration_ms: 1000, runtime_gpu_offload_percent: 100, estimated_tokens_per_second: 41 }),
    );
    const byKey = Object.fromEntries(result.metrics.map((m) => [m.key, m]));
    assert.deepEqual([byKey.load_duration_ms.interpretation, byKey.load_duration_ms.delta, byKey.load_duration_ms.delta_percent], ['b_measured_faster', -1000, -50]);
    assert.deepEqual([byKey.gpu_offload_percent.interpretation, byKey.gpu_offload_percent.delta, byKey.gpu_offload_percent.delta_percent, byKey.gpu_offload_percent.relative_gap_percent], ['measured_difference', 100, null, 100]);
    assert.equal(byKey.prompt_tokens_per_second.interpretation, 'unavailable');
    assert.equal(byKey.generation_tokens_per_second.interpretation, 'measured_close');
  });

  const suspended = [
    ['the same card twice', () => [exported(), exported()], {}, ['Les deux cartes sont identiques']],
    ['no declaration', () => [exported(), exported({ estimated_tokens_per_second: 41 })], { owner_confirmed: false }, ['Confirmez que vous contrôlez les deux machines et leurs exports']],
    ['another num_ctx', () => [exported(), exported({ tuning: { num_ctx: 4096 } })], {}, ["réglages d'exécution différents"]],
    ['another model', () => [exported(), exported({ model: 'llama3:8b' })], {}, ['modèle différent']],
    ['a card without integrity, not verified', () => {
      const bare = exported();
      delete bare.integrity;
      return [bare, exported({ estimated_tokens_per_second: 41 })];
    }, { integrity_a_verified: false }, ['Carte A : SHA-256 non vérifié', 'Carte A : empreinte SHA-256 absente']],
    ['inner execution modes that differ', () => {
      const b = exported({ estimated_tokens_per_second: 41 });
      b.model.execution_mode = 'gpu';
      b.protocol.execution_mode = 'cpu';
      return [exported(), b];
    }, {}, ["Carte B : mode d'exécution interne incohérent", 'mode CPU/GPU différent']],
  ];
  for (const [name, make, extra, blockers] of suspended) {
    test(name, () => {
      const [a, b] = make();
      const result = compare(a, b, extra);
      assert.deepEqual(result.blockers, blockers);
      assert.deepEqual([result.status, result.protocol, result.metrics], ['comparison_suspended', null, []]);
      assert.equal(result.machines.b.gpu, 'RTX 4070');
    });
  }

  test('settings in another key order still compare', () => {
    const b = exported({ estimated_tokens_per_second: 41 });
    b.protocol.settings = Object.fromEntries(Object.entries(b.protocol.settings).reverse());
    assert.equal(compare(exported(), b).comparable, true);
  });
});
