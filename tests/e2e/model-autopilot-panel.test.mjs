// The runtime tuning panel and the performance references: a campaign, its
// application, a reference of the applied measure and the rollback in demo
// mode, then through the page host against a fake Ollama on the fixed port
// 11434 (inside a private network namespace); screenshots at 1360x880 and
// 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  acceptDialogs,
  copiedBy,
  doublesBin,
  machineShown,
  makeTempDir,
  screenshotsDir,
  startFakeOllama,
  statusAfter,
  textOf,
  waitStatus,
  withAppPage,
  withDemoPage,
} from './support/page-host.mjs';

const appTestName = 'tuning campaign through the page host against a fake Ollama';

async function prepare(page, model) {
  await page.evaluate(() => __KORVANTA_PAGE__.scanMachine());
  await machineShown(page);
  await page.evaluate((ref) => {
    __KORVANTA_PAGE__.prepareBenchmarkForConsent(ref);
    __KORVANTA_PAGE__.renderModelAutopilot();
    __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.model-autopilot-panel'));
  }, model);
}

describe('tuning panel in demo mode', () => {
  test('three tunings measured, the recommended one applied, then rolled back', async () => {
    await withDemoPage(async (page) => {
      assert.equal(await textOf(page, '#modelAutopilotState'), 'scan requis');
      const dialogs = acceptDialogs(page);
      await prepare(page, 'hermes3:8b');
      assert.equal(await textOf(page, '#modelAutopilotState'), 'prêt');
      await page.click('#runModelAutopilotBtn');
      assert.match(await waitStatus(page, /recommandé, application manuelle requise$/), /^(Rapide|Équilibré|Qualité \/ contexte) recommandé/);
      assert.match(dialogs[0], /^Tester 3 profils Ollama sur hermes3:8b \?\n\nBudget maximum : 3 minutes\. Aucun modèle/);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#modelAutopilotBox .model-autopilot-results li').length), 3);
      const [applied] = await statusAfter(page, () => page.click('#applyModelAutopilotBtn'));
      assert.match(applied, /^Profil .+ appliqué à hermes3:8b dans Korvanta$/);
      assert.equal(await textOf(page, '#applyModelAutopilotBtn'), 'Profil appliqué');
      assert.equal(await textOf(page, '#modelAutopilotState'), 'profil actif');
      // The panel names the active tuning by its three settings.
      assert.match(await textOf(page, '#modelAutopilotBox .model-autopilot-active'), /^Actif dans Korvanta · .+ · ctx \d+ · batch \d+ · threads \d+$/);
      // The applied measure is this machine's current benchmark: it can become the performance reference.
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.flight-recorder-panel')));
      assert.equal(await textOf(page, '#flightRecorderState'), 'référence à définir');
      assert.equal(await textOf(page, '#saveFlightReferenceBtn'), 'Définir la référence');
      const [reference] = await statusAfter(page, () => page.click('#saveFlightReferenceBtn'));
      assert.equal(reference, 'Référence Flight Recorder enregistrée localement');
      assert.equal(await textOf(page, '#saveFlightReferenceBtn'), 'Nouvelle référence');
      const [compared] = await statusAfter(page, () => page.click('#compareFlightReferenceBtn'));
      assert.match(compared, /^(Comparaison informative : conditions différentes|Performance locale stable)$/);
      assert.match(await copiedBy(page, () => page.click('#copyFlightRecorderMarkdownBtn')), /^## Flight Recorder\n- Référence : /);
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.model-autopilot-panel')));
      const [restored] = await statusAfter(page, () => page.click('#rollbackModelAutopilotBtn'));
      assert.equal(restored, 'Réglages Ollama par défaut restaurés');
      assert.equal(await page.locator('#modelAutopilotBox .model-autopilot-active').count(), 0);
      assert.equal(await textOf(page, '#applyModelAutopilotBtn'), 'Appliquer le profil');
    });
  });

  for (const [name, viewport] of [
    ['1360x880', { width: 1360, height: 880 }],
    ['420 wide', { width: 420, height: 900 }],
  ]) {
    test(`screenshots at ${name}`, async () => {
      fs.mkdirSync(screenshotsDir, { recursive: true });
      await withDemoPage(async (page) => {
        acceptDialogs(page);
        await prepare(page, 'hermes3:8b');
        await page.click('#runModelAutopilotBtn');
        await waitStatus(page, /recommandé, application manuelle requise$/);
        await page.click('#applyModelAutopilotBtn');
        await page.evaluate(() => __KORVANTA_PAGE__.saveFlightRecorderReference());
        await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.flight-recorder-panel')));
        await page.locator('.flight-recorder-panel').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `flight-recorder-${viewport.width}.png`) });
        await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.model-autopilot-panel')));
        await page.locator('.model-autopilot-panel').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `model-autopilot-${viewport.width}.png`) });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(overflow <= 1, `no horizontal overflow (${overflow})`);
      }, { viewport });
    });
  }
});

test(appTestName, { timeout: 600_000 }, async () => {
  const work = makeTempDir('kvh-autopilot-');
  const reply = { model: 'llama3:8b', message: { role: 'assistant', content: 'AUTO-42 | VRAM | benchmark local.' }, done: true, done_reason: 'stop', eval_count: 20, eval_duration: 2_000_000_000 };
  const ollama = await startFakeOllama(work, { tags: { models: [{ name: 'llama3:8b', size: 4661224676 }] }, 'chat-script': [reply] });
  try {
    const hostOptions = { dataDir: path.join(work, 'data'), dialogs: 'accept', env: { PATH: `${doublesBin}:${process.env.PATH}` } };
    await withAppPage(hostOptions, async (page) => {
      acceptDialogs(page);
      await prepare(page, 'llama3:8b');
      await page.click('#runModelAutopilotBtn');
      await waitStatus(page, /recommandé, application manuelle requise$|^Aucun profil Autopilot validé$/, 400_000);
      // Each profile's row: its tuning, its measured rate and its score.
      const rows = await page.$$eval('#modelAutopilotBox .model-autopilot-results li', (items) =>
        items.map((item) => [item.className, ...[...item.children].map((node) => node.textContent)]));
      assert.deepEqual(rows.map(([failed, label]) => [failed, label.replace(/ · recommandé$/, '')]), [['', 'Rapide'], ['', 'Équilibré'], ['', 'Qualité / contexte']]);
      // At one rate, a row scores 70 for its speeds and its proof words
      // ("AUTO-42", "VRAM" in the answer) and up to 30 for its context, all
      // 30 at the balanced one's; without the proof words it would lose 6.
      const context = (tuning) => Number(/^ctx (\d+) · batch \d+ · threads \d+$/.exec(tuning)[1]);
      const balanced = context(rows[1][2]);
      for (const [, label, tuning, measured] of rows) {
        const part = Math.max(0, 1 - Math.abs(context(tuning) - balanced) / Math.max(balanced, 1));
        const score = Math.round(100 * (0.42 + 0.18 + 0.3 * part + 0.1));
        assert.equal(measured, `10 tok/s · score ${score}/100`, label);
      }
      const [applied] = await statusAfter(page, () => page.click('#applyModelAutopilotBtn'));
      assert.match(applied, /^Profil .+ appliqué à llama3:8b dans Korvanta$/);
      assert.equal(await page.evaluate(() => __KORVANTA_PAGE__.saveFlightRecorderReference()), true);
      // Ollama API metrics, without a loaded model in /api/ps to prove the GPU placement: the reference as its JSON copies it.
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.flight-recorder-panel')));
      const { capture } = JSON.parse(await copiedBy(page, () => page.click('#copyFlightRecorderJsonBtn'))).active_reference;
      assert.deepEqual([capture.binding.model, capture.trust.level], ['llama3:8b', 'mixed']);
      // The next benchmark of the model sends the applied tuning and the core accepts it.
      const tuned = await page.evaluate(() => __KORVANTA_PAGE__.callCommand('benchmark_ollama', { request: { model: 'llama3:8b', timeout_seconds: 30, ...__KORVANTA_PAGE__.modelAutopilotTuningPayload('llama3:8b') } }));
      assert.equal(tuned.success, true, JSON.stringify(tuned));
    });
  } finally {
    await ollama.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
