// The Vantrel readiness profile: the ladder, the GPU readiness, the roles
// and capabilities of the document, and its Markdown.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { gpuReadiness, vantrelMarkdown, vantrelProfile, vantrelStep } from '../../ui/app/panels/strategy-bridge/rules.js';

const SCAN = { machine_key: 'mk', name: 'PC', cpu_name: 'Zen', ram_gb: 32, vram_gb: 8, gpu_name: 'RTX', installed_models: [{ name: 'qwen3', tag: '0.6b' }] };
const QWEN = { model: 'qwen3:0.6b', success: true, elapsed_ms: 900, estimated_tokens_per_second: 42, created_at_ms: 7 };

describe('ladder', () => {
  const cases = [
    ['no scan', {}, 'scan_required', 'scan requis'],
    ['scan without Ollama, even with models and a benchmark', { scan: SCAN, benchmark: QWEN }, 'ollama_required', 'Ollama requis'],
    ['no model', { scan: { ...SCAN, installed_models: [] }, hasUsableOllama: true, benchmark: QWEN }, 'model_required', 'modèle requis'],
    ['no qwen3:0.6b benchmark (another model measured)', { scan: SCAN, hasUsableOllama: true, benchmark: null }, 'benchmark_recommended', 'prêt à tester'],
    ['a failed benchmark', { scan: SCAN, hasUsableOllama: true, benchmark: { ...QWEN, success: false } }, 'benchmark_recommended', 'prêt à tester'],
    ['everything', { scan: SCAN, hasUsableOllama: true, benchmark: QWEN }, 'ready', 'profil prêt'],
  ];
  for (const [name, sources, status, label] of cases) {
    test(name, () => {
      const step = vantrelStep(sources);
      assert.deepEqual([step.status, step.label], [status, label]);
      const profile = vantrelProfile(sources);
      assert.equal(profile.status, status);
      assert.equal(profile.vantrel_import.can_generate_strategy_draft, status === 'ready');
      assert.equal(profile.vantrel_import.suggested_next_step, step.next_action);
    });
  }
});

describe('GPU readiness', () => {
  for (const [scan, expected] of [
    [{ gpu_name: 'RTX', vram_gb: 0 }, 'gpu_detected'],
    [{ vram_gb: null }, 'gpu_unknown'],
    [{ vram_gb: '' }, 'gpu_unknown'],
    [{ vram_gb: 0, gpu_category: 'cpu-only' }, 'cpu_only_reported'],
    [{ vram_gb: 6 }, 'gpu_detected_without_name'],
  ]) {
    test(expected + ' ' + JSON.stringify(scan), () => assert.equal(gpuReadiness(scan), expected));
  }
});

describe('document', () => {
  const winners = {
    fastest: { model: 'qwen3:0.6b', estimated_tokens_per_second: 80, elapsed_ms: 500 },
    profiles: { assistant: { model: 'qwen3:8b', score: 71 }, compromise: { model: 'gemma3:4b', profile_score: 64, estimated_tokens_per_second: 30 } },
  };
  const profile = vantrelProfile({ scan: SCAN, hasUsableOllama: true, benchmark: QWEN, runtime: 'wsl', commandPrefix: 'wsl.exe ollama', winners, now: 'T' });
  test('roles, best models and the recommended model from the arena winners', () => {
    assert.deepEqual(profile.recommended_roles, {
      fastest: 'qwen3:0.6b', assistant: 'qwen3:8b', code: '', memory: '', french: '', quality: '', compromise: 'gemma3:4b',
    });
    assert.equal(profile.recommended_model, 'gemma3:4b');
    assert.deepEqual(profile.best_models.compromise, { model: 'gemma3:4b', score: 64, tokens_per_second: 30 });
    assert.deepEqual(profile.best_models.fastest, { model: 'qwen3:0.6b', tokens_per_second: 80, elapsed_ms: 500 });
  });
  test('runtime and manifest', () => {
    assert.equal(profile.runtime_recommended, 'wsl');
    assert.equal(profile.vantrel_import.command_prefix, 'wsl.exe ollama');
    assert.equal(profile.handoff_manifest.capabilities.expose_benchmark_proof, true);
    assert.equal(profile.handoff_manifest.capabilities.run_backtests_inside_korvanta, false);
    assert.deepEqual(profile.benchmark, QWEN);
    assert.equal(profile.capability_passport, null);
  });
  test('Markdown', () => {
    const lines = vantrelMarkdown(profile).split('\n');
    assert.deepEqual(lines.slice(0, 4), ['# Profil local pour Vantrel', '', '- Date : T', '- Statut : profil prêt']);
    assert.ok(lines.includes('- Instantané de capacités IA : non généré'));
    assert.ok(lines.includes('- Passerelle locale : désactivée par défaut'));
    const models = lines.indexOf('## Modèles installés');
    assert.deepEqual(lines.slice(models - 1, models + 3), ['', '## Modèles installés', '', '- qwen3:0.6b']);
    assert.ok(lines.includes('- Compromis : gemma3:4b'));
    assert.ok(lines.includes('- Code : à tester'));
    assert.ok(lines.includes('- qwen3:0.6b : 42 tok/s, 900 ms'));
    assert.ok(lines.includes('- Backtests dans Korvanta : non'));
    assert.equal(lines.at(-1), '- ' + profile.next_action);
  });
});
