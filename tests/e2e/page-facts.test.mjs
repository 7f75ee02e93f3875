// The page's current facts as a person reads them: after "Analyser ce PC" and
// two benchmarks from the benchmark panel, the home instruments, the verdict
// and the machine bar tell the same scan and the same last measurement, and a
// restart of the application shows them again. And "Analyser ce PC" shows its
// steps while they run, here while a slow maker service keeps the verdict
// waiting. The fake Ollama takes 11434 inside a private network namespace.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { figurePattern } from '../page/support/french-figure.mjs';
import {
  acceptDialogs,
  analyseMachine,
  doublesBin,
  makeTempDir,
  startDouble,
  startFakeOllama,
  waitStatus,
  waitUntil,
  withAppPage,
} from './support/page-host.mjs';

const factsName = 'the home, the verdict and the machine bar read one scan and one last measurement, also after a restart';

const text = (page, id) => page.evaluate((name) => document.getElementById(name).textContent.replace(/\s+/g, ' ').trim(), id);

// What a person reads of the current facts on the home and in the machine bar.
async function shownFacts(page) {
  await page.click('#workspaceOverviewBtn');
  const read = {};
  for (const id of ['instVram', 'instGpu', 'instRam', 'instModels', 'instSpeed', 'instSpeedModel', 'verdictBox', 'topMachineKey', 'readinessBox']) {
    read[id] = await text(page, id);
  }
  return read;
}

// A run of MODEL typed into the field and started at once by the button: the
// press is taken at once (the button greys as its click ends, while the page
// still waits for the typed keys), so the previous run's outcome never passes
// for this one; the result names the model typed.
async function benchmark(page, model) {
  await page.click('#workspaceTestsBtn');
  await page.selectOption('#workspaceSectionSelect', '.benchmark-panel');
  await page.fill('#benchmarkModelInput', model);
  await page.evaluate(() => {
    window.__benchmarkPressTaken = null;
    document.addEventListener('click', () => (window.__benchmarkPressTaken = document.getElementById('benchmarkBtn').disabled), { once: true });
  });
  await page.click('#benchmarkBtn');
  assert.equal(await page.evaluate(() => window.__benchmarkPressTaken), true);
  await page.waitForFunction(() => !document.getElementById('benchmarkBtn').disabled, null, { timeout: 200_000 });
  assert.equal(await waitStatus(page, /^Test (réussi|échoué)/), 'Test réussi');
  assert.match(await text(page, 'benchmarkResult'), new RegExp(`^Test réussi - (.* · )?${model.replace(/[.:]/g, '\\$&')}Temps`));
}

test(factsName, { timeout: 600_000 }, async () => {
  const work = makeTempDir('kvh-page-facts-');
  const ollama = await startFakeOllama(work, { tags: { models: [{ name: 'qwen3:8b', size: 5234000000 }, { name: 'qwen3:0.6b', size: 522653767 }] } });
  const maker = await startDouble('fake_maker_service', ['--mode', 'rich']);
  const hostOptions = {
    dataDir: path.join(work, 'data'),
    dialogs: 'accept',
    extraArgs: ['--maker-service', maker.origin],
    env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
  };
  try {
    await withAppPage(hostOptions, async (page, host, browser) => {
      acceptDialogs(page);
      assert.deepEqual(await analyseMachine(page), ['Diagnostic Korvanta chargé', 'ok']);
      // On this Linux machine no Windows runtime and no WSL, though the
      // stand-in wsl.exe answers: the native Ollama as what it is.
      for (const id of ['instRuntime', 'topOllamaText', 'ollamaText']) {
        assert.doesNotMatch(await text(page, id), /WSL|Windows/, id);
      }
      assert.equal(await page.evaluate(() => document.querySelector('.runtime-wsl-box').hidden), true);
      const wslOption = await page.evaluate(() => {
        const option = document.querySelector('.gpu-diagnostic-panel [data-gpu-diagnostic="runtime"] option[value="wsl"]');
        return [option.hidden, option.disabled];
      });
      assert.deepEqual(wslOption, [true, true]);
      // The starter first, then the advised model: the advised model's run is
      // the proving run, before the restart (the current run) and after it
      // (the advised model's last run).
      await benchmark(page, 'qwen3:0.6b');
      await benchmark(page, 'qwen3:8b');

      const after = await shownFacts(page);
      assert.match(after.topMachineKey, /^local-[0-9a-f]{16}$/);
      assert.equal(after.instModels, '2');
      assert.equal(after.instSpeed, '10 tok/s');
      assert.equal(after.instSpeedModel, 'qwen3:8b');
      assert.ok(after.verdictBox.startsWith('78/100'), after.verdictBox);
      assert.ok(!after.verdictBox.includes('À mesurer'), after.verdictBox);
      assert.ok(after.verdictBox.includes('État du runtimeRuntime automatique validé'), after.verdictBox);
      assert.ok(after.readinessBox.includes('78/100'), after.readinessBox);
      assert.ok(after.readinessBox.includes('10 tok/s'), after.readinessBox);
      // The last exact run of this machine gives the proof step its card.
      const proof = await page.evaluate(() => {
        const button = document.getElementById('essentialProofBtn');
        return [button.textContent, button.disabled, button.title];
      });
      assert.deepEqual(proof, ['Voir et partager la preuve', false, '']);

      // The application closes and starts again on the same data and origin.
      const port = host.port;
      await page.close();
      await host.stop();
      await withAppPage({ ...hostOptions, port }, async (restartedPage) => {
        await restartedPage.waitForFunction(() => document.getElementById('instModels').textContent === '2');
        const restarted = await shownFacts(restartedPage);
        assert.deepEqual(restarted, after);
        assert.equal(await restartedPage.isVisible('#workspacePrerequisite'), false);
        assert.deepEqual(restartedPage.watch.pageErrors, []);
      }, { browser });
    });
  } finally {
    await ollama.stop();
    await maker.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});

test('"Analyser ce PC" shows its steps while the verdict is awaited', { timeout: 300_000 }, async () => {
  const maker = await startDouble('fake_maker_service', ['--mode', 'slow']);
  const work = makeTempDir('kvh-analysis-steps-');
  try {
    await withAppPage({ dataDir: path.join(work, 'data'), extraArgs: ['--maker-service', maker.origin] }, async (page, host) => {
      // At rest the page pops up no notice: its resting text is no outcome.
      await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Prêt à analyser ce PC');
      assert.equal(await page.evaluate(() => document.getElementById('statusNotice')?.hidden ?? true), true);
      // Every text the monitor shows, as it changes.
      await page.evaluate(() => {
        window.__monitorTexts = [];
        const lines = document.getElementById('operationMonitorLines');
        new MutationObserver(() => window.__monitorTexts.push(lines.textContent)).observe(lines, { childList: true, characterData: true, subtree: true });
      });
      await page.click('#essentialAnalyzeBtn');
      await page.waitForFunction(
        () => document.getElementById('operationMonitorLines').textContent.includes('3. Verdict Korvanta : en attente de la réponse du service Korvanta'),
      );
      assert.equal(await page.isVisible('#operationMonitor'), true);
      assert.equal(await text(page, 'operationMonitorTitle'), 'Analyse de ce PC en cours');
      const lines = await page.evaluate(() => document.getElementById('operationMonitorLines').textContent.split('\n'));
      assert.equal(lines[0], '[info] Analyse de ce PC en cours');
      assert.match(lines[1], /^\[étape\] 1\. Scan matériel : terminé · /);
      assert.match(lines[2], /^\[étape\] 2\. Runtimes : /);
      assert.doesNotMatch(lines[2], /WSL|Windows/);
      assert.equal(await page.isDisabled('#essentialAnalyzeBtn'), true);
      const seen = await page.evaluate(() => window.__monitorTexts);
      assert.ok(seen.some((shown) => shown.includes('1. Scan matériel : processeur, mémoire, GPU et disque · en cours')), seen.join('\n---\n'));
      assert.ok(seen.some((shown) => shown.includes('3. Verdict Korvanta : en attente du scan')), seen.join('\n---\n'));
      // The count of the awaited step moves on while it waits.
      await page.waitForFunction(
        (figure) => new RegExp(` · ${figure} s$`).test(document.getElementById('operationMonitorLines').textContent),
        figurePattern({ fromOne: true }),
      );
      const shot = process.env.KVH_SCREENSHOT_DIR;
      if (shot) {
        fs.mkdirSync(shot, { recursive: true });
        await page.screenshot({ path: path.join(shot, 'analysis-steps-1360.png') });
      }
      // The home's score says why it is missing: the verdict is on its way...
      const reason = () => page.$eval('.readiness-score-reason', (element) => element.textContent);
      assert.equal(await reason(), "Score non calculé : le verdict Korvanta n'est pas encore reçu.");
      // ...and a page started again on the analysis kept so far (as after a restart) says that nothing asks it.
      const again = await page.context().newPage();
      await again.goto(host.url, { waitUntil: 'load' });
      await again.waitForFunction(() => document.querySelector('.readiness-score-reason') && !document.getElementById('essentialAnalyzeBtn').disabled);
      assert.equal(
        await again.$eval('.readiness-score-reason', (element) => element.textContent),
        "Score non calculé : le verdict Korvanta n'a pas été demandé pour ce scan.",
      );
      await again.close();
      // The service answers once it stops: the analysis ends, the monitor rests.
      await maker.stop();
      await page.waitForFunction(() => !document.getElementById('essentialAnalyzeBtn').disabled);
      await waitUntil(() => page.evaluate(() => document.getElementById('operationMonitor').classList.contains('is-idle')), 'the idle monitor');
    });
  } finally {
    await maker.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
