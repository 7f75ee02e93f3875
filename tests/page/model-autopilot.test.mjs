// Runtime tuning panel: the three candidate tunings from the scan, their
// scores per usage profile, and the stored tunings with their rollback.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { memoryStorage } from './support/fake-page.mjs';
import { modelPage } from './support/model-page.mjs';

const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

function autopilotPage({ scan = null, storage = memoryStorage() } = {}) {
  const loaded = modelPage({ storage });
  for (const file of ['app/panels/arena/arena.js', 'app/panels/autopilot/autopilot.js']) loaded.page.load(file);
  loaded.page.context.__scan = scan;
  loaded.page.run('state.scan = __scan;');
  const call = (code, values = {}) => {
    Object.assign(loaded.page.context, values);
    return plain(loaded.page.run(code));
  };
  return { ...loaded, call, storage };
}

function machine(overrides = {}) {
  return {
    machine_key: 'm-1',
    name: 'Poste test',
    cpu_cores: 16,
    ram_gb: 32,
    vram_gb: 12,
    runtimes: { ollama: { installed: true, version: '0.12.3', source: 'ollama' }, ollama_wsl: { installed: false } },
    installed_models: [{ model_name: 'qwen3', model_tag: '0.6b', size_gb: 0.5, runtime: 'ollama' }],
    ...overrides,
  };
}

describe('candidate tunings', () => {
  const cases = [
    ['6 cores', { cpu_cores: 6 }, [[2048, 128, 6], [4096, 256, 6], [8192, 128, 6]]],
    ['32 cores', { cpu_cores: 32 }, [[2048, 128, 8], [4096, 256, 12], [8192, 128, 16]]],
    ['no core count', { cpu_cores: undefined }, [[2048, 128, 4], [4096, 256, 4], [8192, 128, 4]]],
    ['8 GB RAM', { ram_gb: 8, vram_gb: 0 }, [[2048, 128, 8], [3072, 128, 12], [4096, 128, 16]]],
    ['32 GB RAM', { ram_gb: 32, vram_gb: 0 }, [[2048, 128, 8], [4096, 128, 12], [8192, 128, 16]]],
    ['16 GB RAM, 8 GB VRAM', { ram_gb: 16, vram_gb: 8 }, [[2048, 128, 8], [4096, 256, 12], [6144, 128, 16]]],
    ['16 GB RAM, unified', { ram_gb: 16, vram_gb: 0, unified_memory: true }, [[2048, 128, 8], [4096, 256, 12], [6144, 128, 16]]],
  ];
  for (const [name, overrides, want] of cases) {
    test(name, () => {
      const { call } = autopilotPage({ scan: machine(overrides) });
      const profiles = call('modelAutopilotProfiles("qwen3:0.6b")');
      assert.deepEqual(profiles.map((p) => p.key), ['fast', 'balanced', 'quality']);
      assert.deepEqual(profiles.map((p) => [p.tuning.num_ctx, p.tuning.num_batch, p.tuning.num_thread]), want);
    });
  }
  test('a model of at least 0.65 of the RAM constrains the quality context', () => {
    const { call } = autopilotPage({ scan: machine({ ram_gb: 24, vram_gb: 24 }) });
    assert.equal(call('modelAutopilotProfiles("qwen3:32b")[2].tuning.num_ctx'), 4096);
    assert.equal(call('modelAutopilotProfiles("qwen3:0.6b")[2].tuning.num_ctx'), 8192);
  });
});

describe('scores per usage profile', () => {
  const { call } = autopilotPage({ scan: machine() });
  const result = (key, ctx, tps, prompt = 0, proof = true, success = true) => ({
    autopilot_profile: key, autopilot_label: key, success, tuning: { num_ctx: ctx, num_batch: 128, num_thread: 8 },
    estimated_tokens_per_second: tps, prompt_tokens_per_second: prompt, autopilot_proof_ok: proof,
  });
  const close = [result('fast', 2048, 40), result('balanced', 4096, 39), result('quality', 8192, 38)];
  const cases = [
    ['memory: the largest context wins when speeds are close', close, 'memory', 'quality', [63, 74, 98]],
    ['portable: the shortest context wins', close, 'portable', 'fast', [100, 83, 81]],
    ['others: the balanced context wins', close, 'polyvalent', 'balanced', [85, 99, 67]],
    ['the balanced profile failed: the largest context is the target', [close[0], { ...close[1], success: false }, close[2]], 'chat', 'quality', [77, 0, 97]],
    ['a missing proof weighs 0.4', [result('fast', 2048, 40, 0, false), result('balanced', 4096, 40, 0, false)], 'polyvalent', 'balanced', [79, 94]],
    ['no success recommends nothing', [{ ...close[0], success: false }], 'memory', null, [0]],
  ];
  for (const [name, results, usage, winner, scores] of cases) {
    test(name, () => {
      const [chosen, got] = call('(() => { const r = __r.map((x) => ({ ...x })); const w = scoreModelAutopilotResults(r, __u); return [w ? w.autopilot_profile : null, r.map((x) => x.autopilot_score)]; })()', { __r: results, __u: usage });
      assert.equal(chosen, winner);
      assert.deepEqual(got, scores);
    });
  }
});

describe('stored tunings', () => {
  function ready() {
    const loaded = autopilotPage({ scan: machine() });
    loaded.call('els.benchmarkModelInput.value = "qwen3:0.6b"');
    const recommend = (key, ctx) =>
      loaded.call('state.modelAutopilotRun = { model: "qwen3:0.6b", runtime: "native", running: false, results: [], recommended: __r }; applyModelAutopilotRecommendation()', {
        __r: { success: true, autopilot_profile: key, autopilot_label: key, tuning: { num_ctx: ctx, num_batch: 128, num_thread: 8 }, estimated_tokens_per_second: 30 },
      });
    return { ...loaded, recommend };
  }

  test('applying twice keeps only the last former tuning; each rollback steps back once', () => {
    const { call, recommend } = ready();
    assert.equal(call('modelAutopilotTuningPayload("qwen3:0.6b")').tuning, undefined);
    assert.equal(recommend('fast', 2048), true);
    assert.equal(recommend('quality', 8192), true);
    assert.deepEqual(call('modelAutopilotTuningPayload("qwen3:0.6b")'), { tuning: { num_ctx: 8192, num_batch: 128, num_thread: 8 } });
    assert.equal(call('activeModelAutopilotTuning().profile'), 'quality');
    assert.equal(call('state.benchmark.autopilot_applied'), true);
    assert.equal(call('rollbackModelAutopilotProfile()'), true);
    assert.equal(call('document.getElementById("statusText").textContent'), 'Profil fast restauré');
    assert.equal(call('activeModelAutopilotProfile().key'), 'fast');
    assert.equal(call('rollbackModelAutopilotProfile()'), false);
    assert.equal(call('document.getElementById("statusText").textContent'), 'Aucun profil précédent à restaurer');
  });

  test('a rollback after a first application returns to the default tunings', () => {
    const { call, recommend } = ready();
    recommend('balanced', 4096);
    assert.equal(call('rollbackModelAutopilotProfile()'), true);
    assert.equal(call('document.getElementById("statusText").textContent'), 'Réglages Ollama par défaut restaurés');
    assert.equal(call('activeModelAutopilotTuning()'), null);
  });

  test('a corrupt or foreign store reads as empty', () => {
    for (const text of ['{oops', JSON.stringify({ schema: 'other', profiles: { a: 1 } })]) {
      const { call } = autopilotPage({ scan: machine(), storage: memoryStorage({ 'korvanta.localHelmora.modelAutopilotProfiles.v1': text }) });
      assert.deepEqual(call('readModelAutopilotStore().profiles'), {});
    }
  });
});

describe('the model field', () => {
  test('typing redraws the tuning panel once the typing pauses; a change at once', () => {
    const { page } = autopilotPage({ scan: machine() });
    const box = page.document.getElementById('modelAutopilotBox');
    const input = page.document.getElementById('benchmarkModelInput');
    let redraws = 0;
    const replace = box.replaceChildren.bind(box);
    box.replaceChildren = (...children) => {
      redraws += 1;
      return replace(...children);
    };
    for (const text of ['q', 'qw', 'qwe']) {
      input.value = text;
      input.dispatch('input');
      page.advance(100);
      page.flushFrames();
    }
    assert.equal(redraws, 0);
    page.advance(300);
    assert.equal(redraws, 1);
    input.dispatch('change');
    assert.equal(redraws, 2);
  });
});
