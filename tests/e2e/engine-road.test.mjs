// The whole model road through the page host against a real inference
// engine (tests/engine: llama.cpp on the CPU behind the Ollama API, with
// made models of random weights) on 127.0.0.1:11434 inside a private
// network namespace: natively from the page (scan, install with its
// progress, measured benchmark, chat, measurement record, unload, removal,
// decision-quality games), then the same commands through the WSL stand-in.
// The engine's speeds are noise on a shared machine: no test reads them as
// more than present.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';

import {
  analyseMachine,
  inNetworkNamespace,
  makeTempDir,
  plainPath,
  repoRoot,
  runInNetworkNamespace,
  statusAfter,
  withAppPage,
} from './support/page-host.mjs';
import { engineBin, engineLibrary, startEngine } from './support/engine.mjs';

const thisFile = fileURLToPath(import.meta.url);
const verifier = path.join(repoRoot, 'scripts', 'verifier_releve.py');
const TINY = 'moteur-essai:tiny';
const SMALL = 'moteur-essai:small';
const text = (page, selector) => page.textContent(selector);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : Math.round(((sorted[mid - 1] + sorted[mid]) / 2) * 10) / 10;
};

// A work folder with the made tiny and small models as the pull library,
// the engine on 11434 with the tiny one installed, and the page host on
// the engine's `ollama` command line. BODY(page, engine, work, models).
async function withEngineHost(body) {
  const work = makeTempDir('kvh-engine-');
  const models = await engineLibrary(work, ['tiny', 'small']);
  const engine = await startEngine({ work, install: [TINY] });
  try {
    const hostOptions = { dataDir: path.join(work, 'data'), dialogs: 'accept', env: { PATH: `${engineBin}:${plainPath()}` } };
    await withAppPage(hostOptions, (page) => body(page, engine, work, models));
  } finally {
    await engine.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// Checks a measured benchmark record against what the engine was asked.
function assertMeasured(result, label) {
  assert.equal(result.success, true, `${label}: ${result.error}`);
  assert.equal(result.model, TINY);
  assert.equal(result.measurement_source, 'ollama_api', label);
  // Three measured passes (the made model is far above 12 tokens/s), and
  // the rate kept is their median.
  assert.equal(result.measured_runs.length, 3, `${label}: ${JSON.stringify(result.measured_runs)}`);
  assert.equal(result.estimated_tokens_per_second, median(result.measured_runs), label);
  // Each measured pass asks for 192 tokens and the made model never stops first.
  assert.equal(result.eval_count, 192, label);
  assert.equal(result.done_reason, 'length', label);
  assert.ok(result.eval_duration_ms >= 0 && result.total_duration_ms >= result.eval_duration_ms, label);
  // The benchmark prompt is long enough for a prompt rate.
  assert.ok(result.prompt_eval_count >= 32, `${label}: prompt_eval_count ${result.prompt_eval_count}`);
  assert.ok(result.prompt_tokens_per_second > 0, `${label}: no prompt rate`);
  assert.ok(result.output_text.length > 0, label);
  assert.equal(result.runtime_processor, 'cpu', label);
}

// Calls commands in the page, each with the install progress it caused up
// to its closing event when it sends one.
async function invokeAll(page, calls) {
  return page.evaluate(async (calls) => {
    const shell = window.__KORVANTA_SHELL__;
    let events = [];
    await shell.event.listen('ollama-install-progress', (event) => events.push(event.payload));
    const out = [];
    for (const [cmd, args, closes] of calls) {
      events = [];
      let answer;
      try {
        answer = { ok: await shell.core.invoke(cmd, args) };
      } catch (error) {
        answer = { error: String(error) };
      }
      const deadline = Date.now() + 120_000;
      while (closes && !events.some((e) => e.done) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      out.push({ ...answer, events: events.map((e) => [e.stream, e.message, e.done, e.success]) });
    }
    return out;
  }, calls);
}

const nativeName = 'the page against the engine on 11434: scan, install, benchmark, chat, record, unload, removal, decision quality';
const wslName = 'the model commands against the engine through the WSL stand-in';

describe('the real engine behind the Ollama API', () => {
  test(nativeName, { timeout: 600_000 }, async (t) => {
    if (!inNetworkNamespace()) {
      await runInNetworkNamespace(thisFile, nativeName, t);
      return;
    }
    await withEngineHost(async (page, engine, work, models) => {
      const tiny = models.find((m) => m.size === 'tiny');
      // A removal asks for the model's exact name; every other dialog is confirmed.
      page.on('dialog', (dialog) => (dialog.type() === 'prompt' ? dialog.accept(SMALL) : dialog.accept()));

      // The scan lists the installed made model.
      await analyseMachine(page);
      assert.match(await text(page, '#installedList'), /moteur-essai:tiny/);
      assert.equal(await page.evaluate((ref) => window.__KORVANTA_PAGE__.isOllamaModelInstalledInScan(ref), TINY), true);

      // Install: a real pull from the library, its progress on the console.
      assert.equal(await page.evaluate((ref) => window.__KORVANTA_PAGE__.installRecommendedModel(ref), SMALL), true);
      const pullConsole = await text(page, '#operationConsole');
      assert.match(pullConsole, /Serveur Ollama local connecté · téléchargement via API/);
      assert.match(pullConsole, /pulling [0-9a-f]{12} · \d+%/);
      assert.match(pullConsole, /verifying sha256 digest/);
      assert.match(await text(page, '#installedList'), /moteur-essai:small/);

      // The measured benchmark from its panel.
      await page.evaluate((ref) => window.__KORVANTA_PAGE__.prepareBenchmarkForConsent(ref), TINY);
      const [benchStatus, benchTone] = await statusAfter(page, () => page.click('#benchmarkBtn'), /^Confirme le benchmark /);
      assert.equal(benchTone, 'ok', benchStatus);
      const benchmark = await page.evaluate(() => window.__KORVANTA_PAGE__.state.benchmark);
      assertMeasured(benchmark, 'native benchmark');
      assert.match(await text(page, '#benchmarkResult'), /moteur-essai:tiny/);

      // Chat: the engine's (meaningless) answer is shown.
      await page.evaluate(() => window.__KORVANTA_PAGE__.revealWorkspacePanel('assistant', window.__KORVANTA_PAGE__.els.chatPanel));
      await page.fill('#chatModelInput', TINY);
      await page.fill('#chatPromptInput', 'Bonjour, que sais-tu faire ?');
      const [chatStatus] = await statusAfter(page, () => page.click('#chatSendBtn'), /^Dialogue local /);
      assert.equal(chatStatus, 'Réponse locale reçue');
      const chat = await page.evaluate(() => window.__KORVANTA_PAGE__.state.chatResult);
      assert.equal(chat.success, true, chat.error);
      assert.ok(chat.eval_count > 0);
      assert.ok((await text(page, '#chatResult')).includes(chat.output_preview.slice(0, 40).trim()));

      // The measurement record of the session, verified by the independent script.
      await page.evaluate(() => window.__KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-history-panel'), 'start'));
      assert.equal(await text(page, '#measurementSessionState'), 'Séance en cours : 1 test');
      const saved = [];
      page.on('download', (download) => saved.push(download));
      const [recordStatus, recordTone] = await statusAfter(page, () => page.click('#exportMeasurementBtn'), /^Préparation du relevé de mesure\.\.\.$/);
      assert.equal(recordTone, 'ok', recordStatus);
      while (saved.length < 2) await page.waitForEvent('download');
      const recordFile = path.join(work, saved[0].suggestedFilename());
      await saved[0].saveAs(recordFile);
      const verified = spawnSync('python3', [verifier, recordFile], { encoding: 'utf8' });
      assert.equal(verified.status, 0, verified.stdout + verified.stderr);
      const record = fs.readFileSync(recordFile, 'utf8');
      assert.ok(record.includes(tiny.sha256), 'the record names the made model by its digest');

      // Unload: the model leaves the engine's memory.
      assert.ok((await engine.api('/api/ps')).models.some((m) => m.name === TINY));
      const [unload] = await invokeAll(page, [['unload_ollama_model', { model: TINY }, false]]);
      assert.deepEqual(unload.ok, { model: TINY, unloaded: true }, unload.error);
      assert.deepEqual((await engine.api('/api/ps')).models, []);

      // Removal from the page, by its exact name.
      assert.equal(await page.evaluate((ref) => window.__KORVANTA_PAGE__.deleteInstalledModel(ref), SMALL), true);
      assert.match(await text(page, '#operationConsole'), /Modèle supprimé\./);
      assert.deepEqual((await engine.api('/api/tags')).models.map((m) => m.name), [TINY]);

      // Two short decision-quality games: real replies, JSON by grammar.
      const run = await page.evaluate(async (model) => {
        const request = { model, runtime: 'native', games: 2, max_decisions: 20, move_timeout_seconds: 60 };
        try {
          return { answer: await window.__KORVANTA_SHELL__.core.invoke('run_decision_quality_bench', { request }) };
        } catch (error) {
          return { error: String(error) };
        }
      }, TINY);
      assert.equal(run.error, undefined, run.error);
      const report = JSON.parse(run.answer);
      assert.equal(report.status, 'completed');
      assert.equal(report.warmup.status, 'ok');
      assert.equal(report.games.length, 2);
      assert.equal(report.model.digest_prefix, tiny.sha256.slice(0, 12));
      // The replies are JSON objects (the grammar of format "json"), meaningless as moves.
      const invalid = report.summary.invalid_by_reason;
      assert.equal(invalid.empty ?? 0, 0, JSON.stringify(invalid));
      assert.equal(invalid.no_json ?? 0, 0, JSON.stringify(invalid));
      for (const game of report.games) {
        assert.ok(game.decisions > 0 && game.llm_calls >= game.decisions, JSON.stringify(game));
        assert.equal(game.timeout_retries, 0, JSON.stringify(game));
        assert.ok(game.invalid_responses <= game.llm_calls, JSON.stringify(game));
      }
    });
  });

  test(wslName, { timeout: 600_000 }, async (t) => {
    if (!inNetworkNamespace()) {
      await runInNetworkNamespace(thisFile, wslName, t);
      return;
    }
    await withEngineHost(async (page, engine) => {
      const [benchmark, chat, install, unload, removal] = await invokeAll(page, [
        ['benchmark_ollama', { request: { model: TINY, timeout_seconds: 60, runtime: 'wsl' } }, false],
        ['chat_ollama', { request: { model: TINY, prompt: 'Bonjour ?', runtime: 'wsl' } }, false],
        ['install_ollama_model', { request: { model: SMALL, timeout_seconds: 600, runtime: 'wsl' } }, true],
        ['unload_ollama_model', { model: TINY, runtime: 'wsl' }, false],
        ['delete_ollama_model', { request: { model: SMALL, timeout_seconds: 120, runtime: 'wsl' } }, true],
      ]);
      assert.equal(benchmark.error, undefined, benchmark.error);
      assertMeasured(benchmark.ok, 'WSL benchmark');
      assert.equal(chat.error, undefined, chat.error);
      assert.equal(chat.ok.success, true, JSON.stringify(chat.ok));
      assert.ok(chat.ok.eval_count > 0);

      // The pull goes through `wsl.exe ollama pull`: the engine's command line.
      assert.equal(install.ok?.success, true, JSON.stringify(install));
      assert.deepEqual(install.events[0], ['cmd', `ollama-wsl pull ${SMALL}`, false, false]);
      assert.ok(install.events.some(([stream, message]) => stream === 'ollama' && /^success$|verifying sha256 digest/.test(message)),
        JSON.stringify(install.events));
      assert.deepEqual(install.events.at(-1), ['ok', 'Installation terminée.', true, true]);

      assert.deepEqual(unload.ok, { model: TINY, unloaded: true }, unload.error);
      assert.deepEqual((await engine.api('/api/ps')).models, []);
      assert.equal(removal.ok?.success, true, JSON.stringify(removal));
      assert.deepEqual(removal.events[0], ['cmd', `ollama-wsl rm ${SMALL}`, false, false]);
      assert.deepEqual((await engine.api('/api/tags')).models.map((m) => m.name), [TINY]);
    });
  });
});
