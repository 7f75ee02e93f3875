// The capability passport's rules: the capability and privacy flags over
// scan and report fixtures, the source revision moving with each source, the
// currency test, the summary and the Markdown.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import vm from 'node:vm';

import { uiDir } from './support/fake-page.mjs';
import {
  PASSPORT_LIMITATIONS,
  passportCapabilities,
  passportDocument,
  passportIsCurrent,
  passportMarkdown,
  passportPrivacy,
  passportSourceRevision,
  passportSummary,
} from '../../ui/app/panels/passport/rules.js';
import { localCapabilityBridgePayloadOf, localCapabilityBridgePolicy } from '../../ui/app/panels/passport/contract.js';

const context = vm.createContext({ window: {} });
vm.runInContext(readFileSync(path.join(uiDir, 'benchmark-proof-engine.js'), 'utf8'), context);
const { canonicalJson } = context.window.__KORVANTA_BENCHMARK_PROOF_ENGINE__;

const SCAN = {
  machine_key: 'mk-1',
  name: 'PC <b>test</b>',
  os_name: 'Linux',
  os_version: '6.1',
  cpu_name: 'Zen 4',
  cpu_cores: 16,
  ram_gb: 64,
  vram_gb: '',
  gpu_name: '',
  runtimes: { ollama: { installed: true }, wsl: { installed: false, ollama_ready: true } },
  installed_models: [{ name: 'qwen3', tag: '0.6b', size_gb: 0.5 }, { model: 'llama3', source: 'wsl' }],
  raw_scan: { memory_probe: { source: 'dmi' }, gpu_probe: { source: 'drm' } },
};

describe('capabilities', () => {
  const cases = [
    ['bare scan', { scan: {} }, { scan_hardware: true, detect_windows_ollama: false, detect_wsl_ollama: false, run_local_benchmark: false, local_arena: false }],
    ['runtimes', { scan: SCAN, hasUsableOllama: true }, { detect_windows_ollama: true, detect_wsl: false, detect_wsl_ollama: true, manage_ollama_models: true }],
    ['gpu proven', { scan: {}, runtimeEvidence: { status: 'hybrid-proven' } }, { gpu_allocation_proven: true }],
    ['cpu evidence', { scan: {}, runtimeEvidence: { status: 'cpu-only' } }, { gpu_allocation_proven: false }],
    ['doctor', { scan: {}, doctor: { schema: 'korvanta.hardware_doctor.v2', runtime: { driver_intelligence: { schema: 'korvanta.runtime_driver_intelligence.v1' } } } },
      { hardware_doctor_v2: true, runtime_driver_intelligence_v1: true }],
    ['report members', {
      scan: {},
      report: {
        recommendation_engine: { winner: { model: 'qwen3:8b' } },
        model_autopilot: { recommended: { key: 'fast' } },
        flight_recorder: { reference: { id: 'r' } },
        upgrade_digital_twin: { decision: {} },
        image_readiness: { schema_version: 'korvanta.image_readiness.v1' },
        image_runtime_probe: { schema_version: 'korvanta.comfyui_runtime_probe.v1' },
        image_benchmark: { schema_version: 'korvanta.comfyui_image_benchmark_run.v1' },
        image_model_library: { schema_version: 'korvanta.comfyui_model_library_report.v1', workflow_pack_ids: ['sdxl'] },
        benchmark: { benchmark_protocol_v2: {} },
        bottleneck_explainer: { schema: 'korvanta.bottleneck_explainer.v1' },
        measured_decision: { schema: 'korvanta.measured_decision.v1' },
        proof_card: {},
        arena: { results: [] },
      },
    }, Object.fromEntries(['recommendation_engine_v2', 'model_autopilot_v1', 'flight_recorder_v1', 'upgrade_digital_twin_v1', 'image_readiness_v1',
      'comfyui_runtime_probe_v1', 'comfyui_image_benchmark_v1', 'comfyui_model_library_v1', 'comfyui_workflow_packs_v1', 'benchmark_protocol_v2',
      'bottleneck_explainer_v1', 'measured_decision_v1', 'proof_card_v1', 'local_arena'].map((name) => [name, true]))],
    ['wrong schemas', { scan: {}, report: { image_readiness: { schema_version: 'v0' }, image_model_library: { workflow_pack_ids: [] }, bottleneck_explainer: { schema: 'x' } } },
      { image_readiness_v1: false, comfyui_workflow_packs_v1: false, bottleneck_explainer_v1: false }],
  ];
  for (const [name, sources, expected] of cases) {
    test(name, () => {
      const flags = passportCapabilities(sources);
      assert.equal(Object.keys(flags).length, 29);
      for (const [flag, value] of Object.entries(expected)) assert.equal(flags[flag], value, flag);
    });
  }
});

describe('privacy', () => {
  const cases = [
    ['no image records: every flag true', {}, {}],
    ['image readiness read raw files', { image_readiness: { evidence: { raw_files_scanned: true } } }, { image_readiness_excludes_raw_files: false }],
    ['probe kept argv, read history', { image_runtime_probe: { evidence: { argv_discarded: false, history_read: true } } },
      { image_runtime_probe_excludes_argv: false, image_runtime_probe_excludes_models_and_history: false }],
    ['benchmark sent credentials', { image_benchmark: { evidence: { credentials_sent: true } } }, { image_benchmark_excludes_cloud_and_credentials: false }],
    ['library with custom names and a path', { image_model_library: { inventory: { custom_filenames_included: true }, active_or_last_download: { absolute_path_included: true } } },
      { image_model_library_excludes_custom_filenames: false, image_model_library_excludes_paths_and_credentials: false }],
  ];
  for (const [name, report, falses] of cases) {
    test(name, () => {
      const flags = passportPrivacy(report);
      assert.equal(Object.keys(flags).length, 21);
      for (const [flag, value] of Object.entries(flags)) assert.equal(value, !(flag in falses), flag);
    });
  }
});

describe('source revision', () => {
  const base = {
    scan: SCAN,
    release: { app_version: '0.1.1', build_id: 'b1' },
    history: [{ created_at_ms: 5, model: 'qwen3:0.6b', success: true }],
    recommendationRun: { created_at_ms: 7 },
    arenaRun: { id: 'arena-1' },
  };
  const revision = (sources) => passportSourceRevision(sources, canonicalJson);
  const changes = [
    ['machine key', { scan: { ...SCAN, machine_key: 'mk-2' } }],
    ['build', { release: { app_version: '0.1.1', build_id: 'b2' } }],
    ['new benchmark', { history: [{ created_at_ms: 9, model: 'qwen3:0.6b' }, ...base.history] }],
    ['autopilot', { autopilot: { active: { key: 'fast' } } }],
    ['flight recorder', { flightRecorder: { reference: 1 } }],
    ['digital twin', { digitalTwin: { decision: { key: 'go' } } }],
    ['private workloads', { privateWorkload: { runs: 1 } }],
    ['preflight', { preflight: { verdict: 'ok' } }],
    ['image readiness', { imageReadiness: { status: 'ready' } }],
    ['image probe', { imageRuntime: { status: 'seen' } }],
    ['image benchmark', { imageBenchmark: { status: 'done' } }],
    ['image library', { imageLibrary: { inventory: {} } }],
    ['recommendation run', { recommendationRun: { created_at_ms: 8 } }],
    ['arena run', { arenaRun: { id: 'arena-2' } }],
    ['models', { scan: { ...SCAN, installed_models: [{ name: 'mistral' }] } }],
    ['probes', { scan: { ...SCAN, raw_scan: { gpu_probe: { source: 'nvidia-smi' } } } }],
    ['runtimes', { scan: { ...SCAN, runtimes: {} } }],
  ];
  const before = revision(base);
  for (const [name, change] of changes) {
    test(name, () => assert.notEqual(revision({ ...base, ...change }), before));
  }
  test('the same sources give the same revision, members in any order', () => {
    assert.equal(revision({ ...base, autopilot: { b: 1, a: 2 } }), revision({ ...base, autopilot: { a: 2, b: 1 } }));
    assert.match(revision({}), /^unscanned\|\|\|0\|\|/);
  });
});

function passportFor(sources = {}) {
  return passportDocument({
    scan: SCAN,
    report: {},
    release: {},
    gpuLabel: 'GPU non déterminé',
    vantrel: { schema: 'korvanta.vantrel_readiness.v1', status: 'ready', separation_rules: { korvanta: 'x' } },
    bridgePolicy: localCapabilityBridgePolicy(),
    issuerUrl: 'https://korvanta.example/local-helmora/telecharger',
    now: '2026-12-18T06:00:00.000Z',
    revision: 'rev-1',
    ...sources,
  });
}

describe('document', () => {
  test('without a scan nothing is built', () => {
    assert.throws(() => passportFor({ scan: null }), /^Error: Scan requis avant création de l'instantané$/);
  });
  test('binding, machine and provenance from the scan, defaults where absent', () => {
    const passport = passportFor();
    assert.deepEqual(passport.binding, { machine_key: 'mk-1', app_version: '0.1.1', build_id: 'unknown-build', source_commit: '', os: 'Linux 6.1' });
    assert.equal(passport.machine.vram_gb, null);
    assert.deepEqual(passport.machine_provenance, { ram_gb: 'dmi', vram_gb: 'not_detected', storage_free_gb: 'not_detected' });
    assert.deepEqual(passport.installed_models, [
      { ref: 'qwen3:0.6b', size_gb: 0.5, runtime: 'ollama' },
      { ref: 'llama3', size_gb: null, runtime: 'wsl' },
    ]);
    assert.equal(passport.limitations.length, 20);
    assert.deepEqual(passport.limitations, PASSPORT_LIMITATIONS);
    assert.equal(passport.vantrel_handoff.boundary.korvanta, 'x');
    assert.equal('integrity' in passport, false);
  });
  test('benchmark proofs: the first twelve successes, with their defaults', () => {
    const history = Array.from({ length: 15 }, (_, index) => ({ model: 'm' + index, success: index !== 1, created_at_ms: 100 - index }));
    const proofs = passportFor({ history }).benchmark_proofs;
    assert.equal(proofs.length, 12);
    assert.deepEqual(proofs.map((proof) => proof.model).slice(0, 3), ['m0', 'm2', 'm3']);
    assert.deepEqual(proofs[0], {
      model: 'm0', measured_at_ms: 100, execution_mode: 'auto', measurement_source: 'legacy_history', tokens_per_second: 0, elapsed_ms: 0,
      runtime_processor: 'unknown', gpu_offload_percent: 0, runtime_evidence_source: '', autopilot_profile: '',
      tuning: null, protocol: null, bottleneck: null, decision: null, proof_card: null,
    });
  });
  test('the payload wraps it in the read-only contract', () => {
    const passport = { ...passportFor(), integrity: { digest: 'd' } };
    const payload = localCapabilityBridgePayloadOf(passport, { recommendation_engine: { winner: { model: 'qwen3:8b' }, confidence: 'haute' } }, {}, 'now');
    assert.equal(payload.passport, passport);
    assert.deepEqual(payload.recommendation, { usage_profile: '', recommended_model: 'qwen3:8b', confidence: 'haute', source: 'recommendation_engine_v2' });
    assert.equal(payload.vantrel.import_label, 'Modèles locaux disponibles via Korvanta');
    assert.equal(payload.mcp.tools.length, 8);
    assert.ok(Object.entries(payload.permissions).every(([name, value]) => value === (name === 'read_capabilities')));
  });
});

describe('currency, summary and Markdown', () => {
  const passport = { ...passportFor(), integrity: { algorithm: 'SHA-256', digest: 'ab'.repeat(32) } };
  const cases = [
    ['same revision and machine', passport, 'rev-1', SCAN, true],
    ['another revision (a new benchmark)', passport, 'rev-2', SCAN, false],
    ['another machine key', passport, 'rev-1', { ...SCAN, machine_key: 'mk-2' }, false],
    ['another schema', { ...passport, schema: 'x' }, 'rev-1', SCAN, false],
    ['none', null, 'rev-1', SCAN, false],
  ];
  for (const [name, given, revision, scan, current] of cases) {
    test(name, () => assert.equal(passportIsCurrent(given, revision, scan), current));
  }
  test('summary', () => {
    const summary = passportSummary(passport);
    assert.equal(summary.runtime_status, 'untested');
    assert.equal(summary.install_safety_preflight_verdict, 'not_run');
    assert.equal(summary.digest, 'ab'.repeat(32));
    assert.equal(summary.coherence_verified, true);
    assert.equal(summary.provenance_verified, false);
  });
  test('Markdown of a current and of a missing passport', () => {
    assert.equal(passportMarkdown(passport, false), '## Instantané de capacités IA\n\n- Non généré ou à régénérer après les dernières mesures.');
    const lines = passportMarkdown(passport, true).split('\n');
    assert.equal(lines[2], '- Schéma : korvanta.ai_capability_passport.v1');
    assert.equal(lines[4], '- Doctor : ?/100');
    assert.equal(lines[6], '- IA Image : diagnostic non lancé');
    assert.equal(lines[8], '- SHA-256 : ' + 'ab'.repeat(32));
    assert.match(lines.at(-1), /^- Provenance : non vérifiée ; /);
  });
});
