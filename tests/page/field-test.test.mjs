// Field test panel: the machine class, the profile inference and coherence,
// the seven proofs, the file name and the checklist.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { memoryStorage } from './support/fake-page.mjs';
import { modelPage } from './support/model-page.mjs';

const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

function fieldPage({ scan = null, storage = memoryStorage() } = {}) {
  const loaded = modelPage({ storage, overrides: ['doctorRuntimeEvidence', 'buildReadinessReport', 'primaryActionState'] });
  for (const file of ['app/panels/arena/arena.js', 'app/panels/autopilot/autopilot.js', 'app/panels/flight-recorder/flight-recorder.js', 'app/panels/field-test/field-test.js']) loaded.page.load(file);
  loaded.page.context.__scan = scan;
  loaded.page.run('state.scan = __scan;');
  const call = (code, values = {}) => {
    Object.assign(loaded.page.context, values);
    return plain(loaded.page.run(code));
  };
  return { ...loaded, call, storage };
}

const machine = (overrides = {}) => ({
  machine_key: 'm-1',
  name: 'Poste test',
  cpu_name: 'Intel Core i7-8700K',
  ram_gb: 32,
  vram_gb: 12,
  gpu_name: 'NVIDIA GeForce RTX 3060',
  os_name: 'Windows',
  runtimes: { ollama: { installed: true, version: '0.12.3', source: 'ollama' }, ollama_wsl: { installed: false } },
  installed_models: [],
  ...overrides,
});

describe('machine class and profile inference', () => {
  const cases = [
    [{ unified_memory: true, ram_gb: 64, vram_gb: 0, gpu_name: 'Apple M3' }, 'Mémoire unifiée IA locale', 'cpu_only'],
    [{ gpu_name: 'NVIDIA GeForce GTX 1080 Ti', vram_gb: 11 }, 'Vieux GPU intéressant', 'core_i7_gtx_1080_ti'],
    [{ gpu_name: 'NVIDIA GeForce RTX 4090', vram_gb: 24 }, 'Grosse VRAM', 'rtx_4080_4090'],
    [{ gpu_name: 'NVIDIA GeForce RTX 4080', vram_gb: 16 }, 'Très bon PC IA locale', 'rtx_4080_4090'],
    [{}, 'Bon PC IA locale', 'rtx_3060_12gb'],
    [{ gpu_name: 'NVIDIA GeForce RTX 3060', vram_gb: 8 }, 'GPU limité mais utile', 'unmatched'],
    [{ gpu_name: 'Radeon 680M laptop', vram_gb: 4, ram_gb: 16 }, 'GPU limité mais utile', 'old_laptop'],
    [{ gpu_name: '', vram_gb: 0, ram_gb: 32 }, 'CPU/RAM à tester', 'cpu_only'],
    [{ gpu_name: 'Intel UHD laptop', vram_gb: undefined, ram_gb: 8 }, 'Machine débutant', 'unmatched'],
  ];
  for (const [overrides, klass, profile] of cases) {
    test(`${klass} · ${profile}`, () => {
      const { call } = fieldPage({ scan: machine(overrides) });
      assert.equal(call('fieldTestMachineClass()[0]'), klass);
      assert.equal(call('inferFieldTestProfile()'), profile);
    });
  }
  test('without a scan', () => {
    const { call } = fieldPage();
    assert.deepEqual(call('fieldTestMachineClass()'), ['Machine à scanner', 'Scanne la machine pour obtenir un plan d\'essai.']);
  });
  test('a stored unknown or unmatched profile reads as auto', () => {
    for (const value of ['unmatched', 'other']) {
      const { call } = fieldPage({ scan: machine(), storage: memoryStorage({ 'korvanta.localHelmora.fieldTestProfile.v1': value }) });
      assert.equal(call('fieldTestEffectiveProfile().selected'), 'auto');
    }
  });
});

describe('profile coherence', () => {
  const { call } = fieldPage({ scan: machine() });
  const cpuOnly = { profile: 'cpu_only', profile_source: 'manual', benchmark_runtime_processor: 'cpu', benchmark_runtime_evidence_source: 'ollama_api_ps', benchmark_gpu_offload_percent: 0, gpu: 'Intel UHD 630', vram_gb: null };
  const cases = [
    ['3060 with 12 GB', { profile: 'rtx_3060_12gb', gpu: 'RTX 3060', vram_gb: 12 }, true],
    ['3060 with 8 GB', { profile: 'rtx_3060_12gb', gpu: 'RTX 3060', vram_gb: 8 }, false],
    ['1080 Ti on a Core i7', { profile: 'core_i7_gtx_1080_ti', gpu: 'GTX 1080 Ti', vram_gb: 11, cpu: 'Intel Core i7' }, true],
    ['4090 with 24 GB', { profile: 'rtx_4080_4090', gpu: 'RTX 4090', vram_gb: 24 }, true],
    ['old laptop with 16 GB RAM', { profile: 'old_laptop', gpu: 'GTX 1650', vram_gb: 4, ram_gb: 16 }, true],
    ['old laptop with 12 GB VRAM', { profile: 'old_laptop', gpu: 'RTX 3060', vram_gb: 12, ram_gb: 16 }, false],
    ['cpu only chosen by hand, proven by the process list', cpuOnly, true],
    ['cpu only chosen automatically', { ...cpuOnly, profile_source: 'auto' }, false],
    ['cpu only with a GeForce named', { ...cpuOnly, gpu: 'NVIDIA GeForce GT 710' }, false],
    ['cpu only with an Arc A770 named', { ...cpuOnly, gpu: 'Intel Arc A770' }, false],
    ['cpu only without the process list', { ...cpuOnly, benchmark_runtime_evidence_source: '' }, false],
    ['unmatched', { profile: 'unmatched' }, false],
  ];
  for (const [name, entry, want] of cases) test(name, () => assert.equal(call('fieldTestProfileCoherent(__e)', { __e: entry }), want));
});

describe('proofs, file name and checklist', () => {
  test('the seven proofs in order, a 150 ms benchmark and a foreign share link missing', () => {
    const { call } = fieldPage({ scan: machine() });
    const entry = { scan_ok: true, profile: 'rtx_3060_12gb', gpu: 'RTX 3060', vram_gb: 12, benchmark_tokens_per_second: 30, benchmark_elapsed_ms: 150, linecrafter_ok: true, dialogue_ok: true, arena_ok: true, report_ok: true, share_url: 'https://elsewhere.example/r/x' };
    const status = call('fieldTestProofStatus(__e)', { __e: entry });
    assert.deepEqual(status.proofs.map((p) => [p.key, p.done]), [
      ['scan', true], ['profile', true], ['benchmark', false], ['linecrafter', true], ['dialogue', true], ['arena', true], ['report', false],
    ]);
    assert.equal(status.next.label, 'Benchmark mesuré');
    const done = call('fieldTestProofStatus(__e)', { __e: { ...entry, benchmark_elapsed_ms: 200, share_url: 'https://korvanta.example/r/abc' } });
    assert.equal(done.complete, true);
  });
  test('file names keep letters, digits, "_" and "-"', () => {
    const { call } = fieldPage();
    assert.equal(call('fieldTestFileName("rtx_3060_12gb")'), 'korvanta-field-test-rtx_3060_12gb.json');
    assert.equal(call('fieldTestFileName("Mon PC/2")'), 'korvanta-field-test-mon-pc-2.json');
    assert.equal(call('fieldTestFileName("")'), 'korvanta-field-test-machine.json');
  });
  test('the export stays blocked until the sheet is complete', () => {
    const { call } = fieldPage({ scan: machine() });
    assert.equal(call('downloadFieldTestJson()'), false);
    // This scan has no benchmark yet: the first missing proof is the measure.
    assert.equal(call('document.getElementById("statusText").textContent'), 'Fiche terrain incomplète : Benchmark mesuré');
    assert.equal(call('fieldTestEntryPayload(fieldTestMachineEntry()).schema'), 'korvanta.local_helmora_field_tests.v1');
  });
  test('the checklist', () => {
    const { call } = fieldPage({ scan: machine() });
    const lines = call('fieldTestMarkdown(state.scan, new Date(0))').split('\n');
    assert.deepEqual(lines.slice(0, 7), [
      '# Checklist test terrain Korvanta Vovaz Helmora',
      '- Date : 1970-01-01T00:00:00.000Z',
      '- Machine : Poste test',
      '- Profil terrain exporté : rtx_3060_12gb (auto)',
      '- Profil inféré : rtx_3060_12gb',
      '- Classe : Bon PC IA locale',
      '- Verdict : Bon ticket d\'entrée : 12 Go VRAM ouvrent des modèles utiles sans acheter tout de suite.',
    ]);
    assert.ok(lines.includes('## Zovadidi Vorade'));
    assert.ok(lines.includes('- Benchmark : non lancé'));
    assert.equal(lines.at(-1), '- Les usages quant/backtests restent dans Vantrel.');
  });
});

describe('entry', () => {
  test('the entry carries its defaults without a benchmark, a tuning or a reference', () => {
    const { call } = fieldPage({ scan: machine({ vram_gb: undefined, gpu_name: '' }) });
    const entry = call('fieldTestMachineEntry(state.scan, new Date(0))');
    assert.equal(entry.gpu, 'GPU non déterminé');
    assert.deepEqual(entry.hardware_provenance.vram_gb, 'not_detected');
    assert.equal(entry.flight_recorder_overall, 'not_measured');
    assert.equal(entry.upgrade_digital_twin_decision, 'not_simulated');
    assert.equal(entry.benchmark_measurement_source, 'legacy_history');
    assert.equal(entry.arena_protocol, 'legacy_estimate');
    assert.equal(entry.upgrade_recommendation, 'Aucun achat prioritaire avant benchmark terrain complet');
    assert.match(entry.first_30s.summary, /\| benchmark à lancer \| /);
    assert.match(entry.notes, /^.+ Profil terrain: Hors des cinq profils de campagne \(auto\)\. .+ Parcours encore incomplet : /);
    assert.deepEqual(Object.keys(entry).slice(-4), ['activation_funnel', 'first_30s', 'share_url', 'notes']);
  });
});

describe('fields read from the readiness report and panel lines', () => {
  const { call } = fieldPage({ scan: machine() });
  const report = {
    bottleneck_explainer: { primary: { key: 'vram', label: 'VRAM', confidence: 'high' }, purchase: { decision: 'buy_gpu' } },
    proof_card: { schema: 'korvanta.proof_card.v1', badge: { key: 'gpu_verified', label: 'GPU vérifié' } },
    recommendation_engine: {
      protocol: 'korvanta.recommendation.v2',
      profile: 'code',
      confidence: 'haute',
      winner: { model: 'qwen3:8b', score: 81, checks: '5/6' },
    },
  };
  const cases = [
    ['report proofs', 'fieldTestReportProofs(__r)', report, {
      bottleneck_key: 'vram', bottleneck_label: 'VRAM', bottleneck_confidence: 'high', bottleneck_purchase_decision: 'buy_gpu',
      proof_card_schema: 'korvanta.proof_card.v1', proof_card_badge: 'gpu_verified', proof_card_identity_verified: false,
    }],
    ['report proofs without a report', 'fieldTestReportProofs(__r)', null, {
      bottleneck_key: 'unknown', bottleneck_label: 'Non mesuré', bottleneck_confidence: 'none', bottleneck_purchase_decision: 'measure_first',
      proof_card_schema: '', proof_card_badge: '', proof_card_identity_verified: false,
    }],
    ['engine', 'fieldTestReportEngine(__r)', report, {
      recommendation_engine_ok: true, recommendation_engine_protocol: 'korvanta.recommendation.v2', recommendation_engine_profile: 'code',
      recommendation_engine_winner: 'qwen3:8b', recommendation_engine_score: 81, recommendation_engine_confidence: 'haute',
      recommendation_engine_checks: '5/6',
    }],
    ['engine without a winner', 'fieldTestReportEngine(__r)', { recommendation_engine: { protocol: 'p', winner: null } }, {
      recommendation_engine_ok: false, recommendation_engine_protocol: 'p', recommendation_engine_profile: '',
      recommendation_engine_winner: '', recommendation_engine_score: 0, recommendation_engine_confidence: '',
      recommendation_engine_checks: '',
    }],
  ];
  for (const [name, code, value, expected] of cases) test(name, () => assert.deepEqual(call(code, { __r: value }), expected));
  const choices = [
    [{ recommended_model: { ref: 'hermes3:8b' }, models: [{ title: 'Qwen3 8B' }], upgrades: [{ title: 'RAM 64 Go' }] }, ['hermes3:8b', 'RAM 64 Go']],
    [{ recommended_model: null, models: [{ title: 'Qwen3 8B' }], upgrades: [] }, ['Qwen3 8B', 'Aucun achat prioritaire avant benchmark terrain complet']],
    [{ test_model: 'qwen3:0.6b', models: [] }, ['qwen3:0.6b', 'Aucun achat prioritaire avant benchmark terrain complet']],
    [null, ['mistral:7b', 'Aucun achat prioritaire avant benchmark terrain complet']],
  ];
  for (const [given, [model, upgrade]] of choices) {
    test('recommended model and upgrade: ' + model, () =>
      assert.deepEqual(call('fieldTestReportChoices(__r, "mistral:7b")', { __r: given }), { recommended_model: model, upgrade_recommendation: upgrade }));
  }


  const readiness = [
    ['the report\'s score and readiness, its evidence first',
      { score: 72, test_model: 'qwen3:0.6b', runtime_readiness: { key: 'ready', label: 'Accélération GPU observée', evidence: { processor: 'gpu', source: 'ollama_api_ps' } } },
      { score: 72, key: 'ready', label: 'Accélération GPU observée', evidence: { processor: 'gpu', source: 'ollama_api_ps' } }],
    ['no report', null, { score: null, key: 'untested', label: 'À mesurer' }],
    ['a report without score or readiness', { score: null, runtime_readiness: null }, { score: null, key: 'untested', label: 'À mesurer' }],
  ];
  for (const [name, given, expected] of readiness) {
    test('readiness: ' + name, () => {
      const read = call('fieldTestReportReadiness(__r, {})', { __r: given });
      assert.deepEqual({ score: read.score, key: read.key, label: read.label, ...(expected.evidence ? { evidence: read.evidence } : {}) }, expected);
    });
  }

  test('without the report\'s evidence the doctor\'s for the benchmark model, then the test model, fills the runtime fields', () => {
    call('globalThis.__asked = []; override("doctorRuntimeEvidence", (scan, model) => { __asked.push(model); ' +
      'return { processor: "cpu", gpu_offload_percent: 0, source: "ollama_api_ps", model_size_bytes: 5, vram_bytes: 0 }; }); null');
    assert.equal(call('fieldTestReportReadiness({ test_model: "qwen3:0.6b" }, { model: "llama3:8b" }).evidence.processor'), 'cpu');
    call('fieldTestReportReadiness({ test_model: "qwen3:0.6b" }, {}); fieldTestReportReadiness(null, {})');
    assert.deepEqual(call('__asked'), ['llama3:8b', 'qwen3:0.6b', 'qwen3:0.6b']);
    call('override("buildReadinessReport", () => ({ score: 64, runtime_readiness: { key: "cpu-only", label: "CPU validé" } })); null');
    const entry = call('fieldTestMachineEntry(state.scan, new Date(0))');
    assert.deepEqual(
      [entry.score, entry.runtime_readiness, entry.runtime_readiness_label, entry.benchmark_runtime_processor,
        entry.benchmark_runtime_evidence_source, entry.benchmark_runtime_model_size_bytes, entry.first_30s.score_visible],
      [64, 'cpu-only', 'CPU validé', 'cpu', 'ollama_api_ps', 5, true]);
    assert.match(entry.first_30s.summary, /\| score 64\/100 \|/);
  });

  const reached = (done) => ({ reached: done, first_at: done ? '2026-01-01T00:00:00.000Z' : '' });
  const activation = [
    [null, 'Activation : étapes non suivies sur cette machine. Aucune télémétrie.'],
    [
      { milestones: { scan_success: reached(true), recommended_model_ready: reached(false), first_benchmark_success: reached(true) } },
      'Activation : scan fait · modèle conseillé à faire · premier benchmark fait. Aucune télémétrie.',
    ],
  ];
  for (const [funnel, line] of activation) {
    test('activation line: ' + line, () => assert.equal(call('fieldTestActivationLine(__f)', { __f: funnel }), line));
  }

  test('the first action is the primary action label, else the first next action', () => {
    const label = call('primaryActionState().label');
    assert.ok(label);
    assert.equal(call('fieldTestMachineEntry(state.scan, new Date(0)).first_action'), label);
    call('override("primaryActionState", () => null); null');
    assert.equal(call('fieldTestFirstAction(["Scanner ce PC."])'), 'Scanner ce PC.');
  });

  test('without Ollama the first step names the runtime of this system, and WSL only where the scan found it', () => {
    const none = { ollama: { installed: false }, ollama_wsl: { installed: false } };
    const cases = [
      ['Windows', 'Windows 11 Pro', none, 'Installer Ollama Windows ou préparer Ollama dans WSL, puis relancer le scan.'],
      ['Linux without WSL', 'Debian GNU/Linux 12 (bookworm)', { ...none, wsl: { installed: false } }, 'Installer Ollama sur ce PC, puis relancer le scan.'],
      ['Linux with WSL found', 'Ubuntu 24.04 LTS', { ...none, wsl: { installed: true } }, 'Installer Ollama sur ce PC ou préparer Ollama dans WSL, puis relancer le scan.'],
    ];
    for (const [name, os, runtimes, step] of cases) {
      const { call, id } = fieldPage({ scan: machine({ os_name: os, runtimes }) });
      call('renderFieldTest()');
      const steps = id('fieldTestBox').querySelector('.field-test-steps');
      assert.equal(steps.children[0].textContent, 'Étape 1 : ' + step, name);
      if (name !== 'Windows') assert.doesNotMatch(id('fieldTestBox').textContent, /Windows/, name);
    }
  });

  test('the runtime line names the runtime and its readiness', () => {
    assert.match(call('fieldTestRuntimeLine({ runtime_readiness_label: "À mesurer" })'), /^Runtime : .+ · À mesurer$/);
  });
});
