// The whole model road through the page host against a real inference
// engine (tests/engine: llama.cpp on the CPU behind the Ollama API, with
// made models of random weights) on 127.0.0.1:11434 inside a private
// network namespace, natively from the page: scan, install with its
// progress, measured benchmark, chat, measurement record, unload, removal.
// The decision-quality games are in engine-road-games.test.mjs and the same
// commands through the WSL stand-in in engine-road-wsl.test.mjs, each with
// an engine of its own, so the three run side by side. The engine's speeds
// are noise on a shared machine: no test reads them as more than present.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { analyseMachine, coreAnswers, installedShown, repoRoot, statusAfter } from './support/page-host.mjs';
import { SMALL, TINY, assertMeasured, assertMeasuredCard, describeName, invokeAll, withEngineHost } from './support/engine-road.mjs';

const verifier = path.join(repoRoot, 'scripts', 'verifier_releve.py');
const text = (page, selector) => page.textContent(selector);
const nativeName = 'the page against the engine on 11434: scan, install, benchmark, chat, record, unload, removal';

describe(describeName, () => {
  test(nativeName, { timeout: 600_000 }, async () => {
    await withEngineHost(async (page, engine, work, models) => {
      const tiny = models.find((m) => m.size === 'tiny');
      // A removal asks for the model's exact name; every other dialog is confirmed.
      page.on('dialog', (dialog) => (dialog.type() === 'prompt' ? dialog.accept(SMALL) : dialog.accept()));
      // What the core answers the page: the measures its cards do not show.
      const core = coreAnswers(page);

      // The scan lists the installed made model.
      await analyseMachine(page);
      assert.match(await text(page, '#installedList'), /moteur-essai:tiny/);
      assert.ok((await installedShown(page)).includes(TINY), 'a card of its own');

      // Install: a real pull from the library, its progress on the console.
      assert.equal(await page.evaluate((ref) => window.__KORVANTA_PAGE__.installRecommendedModel(ref), SMALL), true);
      const pullConsole = await text(page, '#operationConsole');
      assert.match(pullConsole, /Serveur Ollama local connecté · téléchargement via API/);
      assert.match(pullConsole, /pulling [0-9a-f]{12} · \d+\u00a0%/);
      assert.match(pullConsole, /verifying sha256 digest/);
      assert.match(await text(page, '#installedList'), /moteur-essai:small/);

      // The measured benchmark from its panel.
      await page.evaluate((ref) => window.__KORVANTA_PAGE__.prepareBenchmarkForConsent(ref), TINY);
      const [benchStatus, benchTone] = await statusAfter(page, () => page.click('#benchmarkBtn'), /^Confirme le benchmark /);
      assert.equal(benchTone, 'ok', benchStatus);
      const benchmark = await core.answer('benchmark_ollama');
      assertMeasured(benchmark.ok, 'native benchmark');
      await assertMeasuredCard(page, benchmark.ok, 'native benchmark card');

      // Chat: the engine's (meaningless) answer is shown.
      await page.evaluate(() => window.__KORVANTA_PAGE__.revealWorkspacePanel('assistant', document.querySelector('.chat-panel')));
      await page.fill('#chatModelInput', TINY);
      await page.fill('#chatPromptInput', 'Bonjour, que sais-tu faire ?');
      const [chatStatus] = await statusAfter(page, () => page.click('#chatSendBtn'), /^Dialogue local /);
      const chat = (await core.answer('chat_ollama')).ok;
      assert.equal(chat.success, true, chat.error);
      assert.ok(chat.eval_count > 0);
      // An answer the engine stopped at its length is told as incomplete, on the status line and its card.
      const cut = chat.done_reason === 'length';
      assert.equal(chatStatus, cut ? 'Réponse locale incomplète : longueur maximale de réponse atteinte' : 'Réponse locale reçue');
      assert.equal(await page.getAttribute('#chatResult .chat-answer-card', 'class'), `chat-answer-card ${cut ? 'is-warn' : 'is-ok'}`);
      const chatCard = await text(page, '#chatResult .chat-answer-card');
      assert.ok(chatCard.startsWith(`${cut ? 'Réponse locale incomplète' : 'Réponse locale'} - ${TINY}`), chatCard);
      assert.ok(chatCard.includes(chat.output_preview.slice(0, 40).trim()), chatCard);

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
      const markdownFile = path.join(work, saved[1].suggestedFilename());
      await saved[1].saveAs(markdownFile);
      for (const file of [recordFile, markdownFile]) {
        const verified = spawnSync('python3', [verifier, file], { encoding: 'utf8' });
        assert.equal(verified.status, 0, `${file}: ${verified.stdout}${verified.stderr}`);
      }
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
    });
  });
});
