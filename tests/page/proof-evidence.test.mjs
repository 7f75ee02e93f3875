// The proofs attached to a finished benchmark run on the page: the prompt
// digest, the protocol, the frozen environment, the bottleneck, the decision
// and the card; the card's reuse, its exported form, its Markdown and file.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { repoRoot } from './support/fake-page.mjs';
import { modelPage } from './support/model-page.mjs';

const plain = (value) => (value === undefined || value === null ? value : JSON.parse(JSON.stringify(value)));
const sha256 = (text) => createHash('sha256').update(text, 'utf8').digest('hex');
const STANDARD_PROMPT = 'Pourquoi la VRAM est importante pour un LLM local ?\nRéponse finale uniquement, une phrase courte en français.';
const RUN_AT = Date.parse('2026-11-08T10:15:30.000Z');
const MINUTE = 60000;

function evidencePage(scanOverrides = {}) {
  const loaded = modelPage();
  const { context } = loaded.page;
  context.crypto = globalThis.crypto;
  context.TextEncoder = TextEncoder;
  context.__scan = {
    machine_key: 'mk-atelier',
    name: 'PC-Camille',
    cpu_name: 'AMD Ryzen 7 7700',
    gpu_name: 'NVIDIA GeForce RTX 4070',
    ram_gb: 32,
    vram_gb: 12,
    os_name: 'Microsoft Windows 11 Pro',
    observed_at_ms: RUN_AT - 20 * MINUTE,
    runtimes: { ollama: { installed: true, version: '0.12.3' }, ollama_wsl: { installed: true, version: '0.11.0' } },
    raw_scan: { gpu_probe: { driver_version: '560.94', pcie_link_width_current: 8 } },
    ...scanOverrides,
  };
  loaded.page.run('state.scan = __scan;');
  const call = async (code, values = {}) => {
    Object.assign(context, values);
    return plain(await loaded.page.run(code));
  };
  const failure = async (code, values = {}) => {
    Object.assign(context, values);
    try {
      await loaded.page.run(code);
    } catch (error) {
      return String(error.message);
    }
    return '';
  };
  return { ...loaded, call, failure };
}

// A finished run as the core answers it.
function coreResult(overrides = {}) {
  return {
    model: 'qwen3:8b',
    prompt: STANDARD_PROMPT,
    machine_key: 'mk-atelier',
    success: true,
    measurement_source: 'ollama_api',
    estimated_tokens_per_second: 41.2,
    prompt_tokens_per_second: 310,
    elapsed_ms: 1800,
    load_duration_ms: 900,
    eval_duration_ms: 1200,
    runtime_processor: 'gpu',
    runtime_evidence_source: 'ollama_api_ps',
    runtime_gpu_offload_percent: 100,
    output_preview: 'La VRAM garde les poids près du GPU.',
    execution_mode: 'auto',
    created_at_ms: RUN_AT,
    ...overrides,
  };
}

const attach = (page, result, options = { runtime: 'native' }) => page.call('attachBenchmarkEvidence(__r, __o)', { __r: result, __o: options });

describe('evidence of a finished run', () => {
  test('a standard run gets its digest, protocol, environment, bottleneck, decision and card', async () => {
    const page = evidencePage();
    const run = await attach(page, coreResult());
    assert.equal(run.prompt_sha256, sha256(STANDARD_PROMPT));
    assert.equal(run.benchmark_protocol, 'korvanta.benchmark_protocol.v2');
    assert.deepEqual(run.benchmark_protocol_v2.binding.ollama_version, '0.12.3');
    assert.equal(run.benchmark_protocol_v2.eligibility.standard_comparison, true);
    const environment = run.performance_environment_v1;
    assert.equal(environment.schema, 'korvanta.benchmark_environment.v1');
    assert.deepEqual(environment.scan_observation, {
      observed_at: new Date(RUN_AT - 20 * MINUTE).toISOString(), age_ms: 20 * MINUTE, maximum_age_ms: 1800000, time_bounded: true,
    });
    assert.deepEqual([environment.gpu.driver_version, environment.gpu.pcie_link, environment.allocation.gpu_offload_percent], ['560.94', 'x8/x?', 100]);
    assert.equal(run.bottleneck_explainer.primary.key, 'no_observed_hardware_bottleneck');
    assert.equal(run.measured_decision_v1.status, 'no_change');
    assert.equal(run.proof_card_v1.badge.key, 'standard_measured');
    assert.equal(run.proof_card_v1.model.ollama_version, '0.12.3');
  });

  test('scan age: 31 minutes and an unknown reception time are not time-bounded', async () => {
    for (const [observed, age] of [[RUN_AT - 31 * MINUTE, 31 * MINUTE], [undefined, null]]) {
      const page = evidencePage({ observed_at_ms: observed });
      const { scan_observation } = (await attach(page, coreResult())).performance_environment_v1;
      assert.deepEqual([scan_observation.age_ms, scan_observation.time_bounded], [age, false]);
    }
  });

  test('a failed run: the prepared prompt, the WSL version, proofs but no card', async () => {
    const page = evidencePage();
    const failed = { model: 'qwen3:8b', machine_key: 'mk-atelier', success: false, error: 'CUDA error: out of memory', measurement_source: 'unavailable' };
    const run = await attach(page, failed, { runtime: 'wsl', prompt: '  Explique la VRAM. ' });
    assert.equal(run.prompt, 'Explique la VRAM.\nRéponse finale uniquement, une phrase courte en français.');
    assert.equal(run.prompt_sha256, sha256(run.prompt));
    assert.deepEqual([run.runtime, run.benchmark_protocol_v2.binding.ollama_version], ['wsl', '0.11.0']);
    assert.equal(run.bottleneck_explainer.primary.label, 'Chaîne runtime/pilote à vérifier');
    assert.equal(run.measured_decision_v1.status, 'measurement_required');
    assert.equal(run.proof_card_v1, null);
  });

  test('prepared prompts', async () => {
    const page = evidencePage();
    const cases = [
      ['', STANDARD_PROMPT],
      ['   ', STANDARD_PROMPT],
      [STANDARD_PROMPT, STANDARD_PROMPT],
      ['x'.repeat(600), 'x'.repeat(500) + '\nRéponse finale uniquement, une phrase courte en français.'],
    ];
    for (const [text, want] of cases) assert.equal(await page.call('benchmarkPreparedPrompt(__t)', { __t: text }), want);
  });
});

describe('the exported card', () => {
  test('its digest is the SHA-256 of the canonical card without integrity; it is stable', async () => {
    const page = evidencePage();
    const run = await attach(page, coreResult());
    const card = await page.call('finalizedProofCard(__run)', { __run: run });
    const { integrity, ...draft } = card;
    assert.deepEqual(Object.keys(card).at(-1), 'integrity');
    assert.equal(integrity.digest, sha256(page.run('BENCHMARK_PROOF_ENGINE.canonicalJson(__d)', (page.page.context.__d = draft))));
    assert.equal((await page.call('finalizedProofCard(__run)', { __run: run })).integrity.digest, integrity.digest);
  });

  test('refusals: another machine, and the machine name inside the card', async () => {
    const other = evidencePage();
    const foreign = await attach(other, coreResult({ machine_key: 'mk-autre' }));
    assert.equal(await other.failure('finalizedProofCard(__run)', { __run: foreign }), 'Une mesure Ollama API avec protocole v2 est requise');
    const named = evidencePage({ name: 'Ryzen 7', cpu_name: 'AMD Ryzen 7 7700' });
    const run = await attach(named, coreResult());
    assert.equal(await named.failure('finalizedProofCard(__run)', { __run: run }), 'Carte refusée par le contrôle de confidentialité : content:Ryzen 7');
    assert.equal(await named.call('proofCardFor(__run)', { __run: run }), null);
  });

  test('a machine named by the core after its hardware still gets its card', async () => {
    // The core names a machine "GPU / CPU", or either alone: texts the card states.
    for (const scan of [
      { name: 'AMD EPYC', cpu_name: 'AMD EPYC', gpu_name: undefined },
      { name: 'NVIDIA GeForce RTX 4070', cpu_name: undefined, gpu_name: 'NVIDIA GeForce RTX 4070' },
      { name: 'NVIDIA GeForce RTX 4070 / AMD Ryzen 7 7700' },
    ]) {
      const page = evidencePage(scan);
      const run = await attach(page, coreResult());
      const card = await page.call('finalizedProofCard(__run)', { __run: run });
      assert.equal(card.schema, 'korvanta.proof_card.v1', scan.name);
      assert.notEqual(await page.call('proofCardFor(__run)', { __run: run }), null, scan.name);
    }
  });

  test('a stored card is reused with the current share link; a stale one is rebuilt', async () => {
    const page = evidencePage();
    const run = await attach(page, coreResult());
    page.run('store.lastShareReportUrl = "https://korvanta.example/r/abc_1"');
    const reused = await page.call('proofCardDraft(__run)', { __run: run });
    assert.deepEqual([reused.links.shared_report, reused.assurance.revocable_public_link], ['https://korvanta.example/r/abc_1', true]);
    assert.equal(reused.generated_at, run.proof_card_v1.generated_at);
    const stale = { ...run, proof_card_v1: { ...run.proof_card_v1, generated_at: 'stored', measurement: { ...run.proof_card_v1.measurement, measured_at: '2020-01-01T00:00:00.000Z' } } };
    const fresh = await page.call('proofCardDraft(__run)', { __run: stale });
    assert.equal(fresh.measurement.measured_at, run.benchmark_protocol_v2.captured_at);
    assert.notEqual(fresh.generated_at, 'stored');
  });

  test('Markdown lines and file name', async () => {
    const page = evidencePage();
    const run = await attach(page, coreResult({ model: 'Org/Modele:Q4', runtime_evidence_source: 'ollama_api' }));
    const card = await page.call('finalizedProofCard(__run)', { __run: run });
    const lines = (await page.call('proofCardMarkdown(__c)', { __c: card })).split('\n');
    assert.deepEqual(lines.slice(0, 6), [
      '# Mesure locale Korvanta',
      '**Org/Modele:Q4 · 41,2 tok/s**',
      '- Machine : AMD Ryzen 7 7700 · NVIDIA GeForce RTX 4070 · 32 Go RAM · 12 Go VRAM',
      '- Mesure : 41,2 tok/s · préremplissage 310 tok/s · allocation CPU/GPU non prouvée',
      '- Mesurée le : 2026-11-08T10:15:30.000Z',
      '- Runtime : native · Ollama 0.12.3',
    ]);
    // the version as the scan reads it already names the runtime
    const scanned = { ...card, model: { ...card.model, ollama_version: 'Ollama 0.5.7 (API 11434)' } };
    assert.equal((await page.call('proofCardMarkdown(__c)', { __c: scanned })).split('\n')[5], '- Runtime : native · Ollama 0.5.7 (API 11434)');
    // a machine part the card does not hold is said unknown, not left blank
    const bare = { ...card, machine: { cpu: 'AMD EPYC', gpu: '', ram_gb: 24, vram_gb: null } };
    assert.equal((await page.call('proofCardMarkdown(__c)', { __c: bare })).split('\n')[2], '- Machine : AMD EPYC · GPU non détecté · 24 Go RAM · VRAM non confirmée');
    assert.ok(lines.includes('- SHA-256 de cohérence : ' + card.integrity.digest));
    assert.equal(lines.filter((line) => line.startsWith('- Limite : ')).length, 4);
    assert.ok(lines.at(-1).startsWith('Produit par Korvanta Vovaz Helmora · https://'));
    assert.equal(lines.includes(''), false);
    assert.equal(await page.call('proofCardFileName(__c)', { __c: card }), 'korvanta-proof-card-org-modele-q4.json');
    assert.equal(await page.call('proofCardFileName({ model: { ref: "" } })'), 'korvanta-proof-card-modele.json');
  });
});

describe('the page-built card the core checks', () => {
  test('tests/fixtures/core/page-proof-card.json still checks with the page digest', async () => {
    const card = JSON.parse(readFileSync(path.join(repoRoot, 'tests/fixtures/core/page-proof-card.json'), 'utf8'));
    const page = evidencePage();
    const body = { ...card };
    delete body.integrity;
    assert.equal(await page.call('sha256Hex(__b)', { __b: body }), card.integrity.digest);
    assert.equal(sha256(page.run('BENCHMARK_PROOF_ENGINE.canonicalJson(__b)')), card.integrity.digest);
  });
});
