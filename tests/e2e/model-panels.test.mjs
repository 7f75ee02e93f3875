// The model panels in Chromium. Demo mode (the staged page on a static
// server): a model installs after the preflight question, is removed only on
// its exact typed name, a benchmark runs after its preparation, the chat
// answers and keeps its history, and a hostile or oversized answer stays
// text. Application mode (the page host with the stand-in ollama on PATH):
// the scan lists the stand-in's models, and the install, cancel, removal,
// benchmark and chat flows run through the core.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  analyseMachine as analyse,
  doublesBin,
  installedShown,
  machineShown,
  makeTempDir,
  plainPath,
  screenshotsDir,
  sharedBrowser,
  startDouble,
  statusAfter,
  waitUntil,
  withAppPage,
  withDemoPage,
} from './support/page-host.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';

const textOf = (page, id) => page.evaluate((name) => (document.getElementById(name) || document.querySelector(name)).textContent, id);

async function waitText(page, id, pattern, timeout = 120_000) {
  await page.waitForFunction(
    ([name, source]) => new RegExp(source).test(document.getElementById(name).textContent),
    [id, pattern.source],
    { timeout },
  );
  return textOf(page, id);
}

const PANELS = { models: '.commands-panel', tests: '.benchmark-panel', assistant: '.chat-panel' };

async function openWorkspace(page, tab) {
  await page.evaluate(([name, selector]) => __KORVANTA_PAGE__.revealWorkspacePanel(name, document.querySelector(selector)), [tab, PANELS[tab]]);
}

function answerDialogs(page, answers) {
  const seen = [];
  page.on('dialog', async (dialog) => {
    seen.push({ type: dialog.type(), message: dialog.message() });
    const answer = answers.shift();
    if (answer === false || answer === undefined) await dialog.dismiss();
    else if (answer === true) await dialog.accept();
    else await dialog.accept(answer);
  });
  return seen;
}

describe('model panels in demo mode', () => {
  const browser = sharedBrowser();
  test('install, removal, benchmark and chat', async () => {
    await withDemoPage(async (page) => {
      await analyse(page);
      assert.match(await textOf(page, 'prepareBtn'), /Préparer le benchmark/);
      // The primary button carries its action: it prepares the benchmark and starts nothing.
      await page.$eval('#prepareBtn', (button) => button.click());
      await waitText(page, 'statusText', /^qwen3:0\.6b prêt dans Mesurer un modèle\./);
      assert.equal(await page.locator('#benchmarkResult .benchmark-card-result').count(), 0, 'no benchmark is shown');
      await openWorkspace(page, 'models');
      const cards = await textOf(page, 'modelList');
      assert.match(cards, /Installés sur cette machine/);
      assert.match(cards, /Compatibilité matériel seulement/);
      assert.match(await textOf(page, 'commandCount'), /^\d+ commandes?$/);

      const dialogs = answerDialogs(page, [true, 'Qwen3:14B', 'qwen3:14b']);
      // The command list is an advanced panel: the click is the button's own.
      await page.$eval('#commandList [data-model-action="install"][data-model-ref="qwen3:14b"]', (button) => button.click());
      await waitText(page, 'operationMonitorTitle', /Modèle installé/);
      assert.equal(dialogs[0].type, 'confirm');
      assert.match(dialogs[0].message, /^Modèle : qwen3:14b\nTaille haute estimée : 10,6 Go\nEspace libre mesuré : 420 Go\n/);
      assert.match(await textOf(page, 'operationConsole'), /Préflight Ollama Windows : 420 Go libres · 16,6 Go requis avec réserve\./);
      assert.equal(await textOf(page, 'statusText'), 'qwen3:14b installé');

      await page.evaluate(() => __KORVANTA_PAGE__.deleteInstalledModel('qwen3:14b'));
      await waitText(page, 'statusText', /Suppression annulée/);
      assert.equal(dialogs[1].type, 'prompt');
      assert.match(dialogs[1].message, /Tape exactement qwen3:14b pour confirmer\./);
      await page.evaluate(() => __KORVANTA_PAGE__.deleteInstalledModel('qwen3:14b'));
      await waitText(page, 'statusText', /qwen3:14b supprimé/);
      assert.equal(await page.evaluate(() => __KORVANTA_PAGE__.isOllamaModelInstalled('qwen3:14b')), false);

      await openWorkspace(page, 'tests');
      await page.evaluate(() => __KORVANTA_PAGE__.prepareBenchmarkForConsent('hermes3:8b'));
      assert.match(await textOf(page, 'benchmarkPreflight'), /Hermes 3 8B · hermes3:8b/);
      assert.equal(await textOf(page, 'benchmarkBtn'), 'Tester · 45 s');
      await page.click('#benchmarkBtn');
      await waitText(page, 'benchmarkResult', /Test réussi - Hermes 3 8B · hermes3:8b/);
      assert.match(await textOf(page, 'benchmarkResult'), /Sur la carte graphique : 100\u00a0%/);
      assert.match(await textOf(page, 'benchmarkResult'), /Placement mesuré : GPU · 100\u00a0% du modèle sur le GPU/);
      // The button under the result syncs this benchmark through the account panel.
      await page.waitForFunction(() => !document.getElementById('syncBenchmarkBtn').disabled, null, { timeout: 60_000 });
      await page.click('#syncBenchmarkBtn');
      await waitText(page, 'statusText', /^Benchmark synchronisé #1$/);
      assert.equal(await page.$eval('#syncBenchmarkBtn', (button) => button.disabled), false);

      await openWorkspace(page, 'assistant');
      // The demo's runtime answer, keeping the prompts it is sent.
      await page.evaluate(() => {
        const chat = __KORVANTA_PAGE__.demoAnswers.get('chat_ollama');
        window.__sentPrompts = [];
        __KORVANTA_PAGE__.demoAnswers.set('chat_ollama', (args) => (window.__sentPrompts.push(args.request.prompt), chat(args)));
      });
      await page.fill('#chatModelInput', 'qwen3:0.6b');
      await page.click('#chatSendBtn');
      await waitText(page, 'chatResult', /Réponse locale - qwen3:0\.6b/);
      assert.equal(await textOf(page, 'chatHistoryState'), '1 échange');
      const [sent, ...more] = await page.evaluate(() => window.__sentPrompts);
      assert.deepEqual(more, []);
      assert.match(sent, /^Contexte système Korvanta Vovaz Helmora\.\nModèle: qwen3:0\.6b\./);
      assert.match(sent, /\n\nQuestion utilisateur :\n/);
    }, { hostile: true, browser: browser() });
  });

  test('the usage box and the advised pack fill the fields, install and measure the pack', async () => {
    await withDemoPage(async (page) => {
      await analyse(page);
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.prepare-panel')));
      // The usage box comes before the folded section.
      assert.deepEqual(await page.$$eval('#prepareBox > *', (nodes) => nodes.map((node) => node.className)), ['usage-profile-box', 'prepare-fold']);
      await page.click('.usage-profile-buttons [data-usage-profile="polyvalent"]');
      const strip = () => page.$$eval('.usage-decision-strip > *', (nodes) => nodes.map((node) => node.textContent));
      const [label, action, , state] = await strip();
      assert.equal(label, 'Plan conseillé');
      await page.click('.prepare-fold > summary');
      const card = '.usage-pack-card';
      const facts = await page.$$eval(`${card} .usage-pack-grid > div`, (cells) => cells.map((cell) => [...cell.children].map((node) => node.textContent)));
      assert.deepEqual(facts.map(([name]) => name), ['Modèle', 'Test', 'Contexte', 'Quantization']);
      const model = facts[0][1];
      assert.match(model, /^[a-z0-9]/);
      assert.equal(await textOf(page, '.usage-pack-head strong'), action);
      assert.equal(await textOf(page, '.usage-pack-head em'), state);

      const [forBenchmark] = await statusAfter(page, () => page.click(`${card} [data-usage-pack="benchmark"]`));
      assert.equal(forBenchmark, 'Pack Polyvalent prêt pour benchmark');
      assert.equal(await page.inputValue('#benchmarkModelInput'), model);
      const [forChat] = await statusAfter(page, () => page.click(`${card} [data-usage-pack="chat"]`));
      assert.equal(forChat, 'Pack Polyvalent prêt pour le dialogue');
      assert.equal(await page.inputValue('#chatModelInput'), model);

      const runLabel = () => page.$eval(`${card} [data-usage-pack="run"], ${card} [data-usage-pack="install"]`, (button) => button.textContent);
      if ((await runLabel()) === 'Installer le pack') {
        assert.equal(state, 'à préparer');
        answerDialogs(page, [true]);
        await page.click(`${card} [data-usage-pack="install"]`);
        await waitText(page, 'operationMonitorTitle', /Modèle installé/);
        // The redraw keeps the folded section open.
        assert.equal(await page.$eval('.prepare-fold', (fold) => fold.open), true);
      }
      assert.equal(await runLabel(), 'Benchmarker le pack');
      assert.deepEqual((await strip()).slice(2), [model, 'installé']);
      await page.click(`${card} [data-usage-pack="run"]`);
      await waitText(page, 'benchmarkResult', /Test réussi/);
      await page.waitForFunction(() => document.querySelector('.usage-decision-strip em').textContent === 'mesuré');
      assert.equal(await runLabel(), 'Retester le pack');
      assert.equal(await textOf(page, '.usage-pack-head strong'), 'Dialoguer avec le pack');
    }, { hostile: true, browser: browser() });
  });

  test('fast typing in the benchmark field: the preflight follows once the typing pauses, and the test takes the whole name', async () => {
    await withDemoPage(async (page) => {
      await analyse(page);
      await openWorkspace(page, 'tests');
      const preflightTitle = () => textOf(page, 'benchmarkPreflight');
      await page.click('#benchmarkModelInput');
      await page.keyboard.press('Control+A');
      await page.keyboard.press('Delete');
      // Time stands still but for the 40 ms between two keys of a fast typist.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 60_000);
      await page.clock.runFor(1000);
      const before = await preflightTitle();
      const seen = new Set();
      for (const key of 'hermes3:8b') {
        await page.keyboard.type(key);
        await page.clock.runFor(40);
        seen.add(await preflightTitle());
      }
      assert.deepEqual([...seen], [before]);
      await page.clock.runFor(400);
      assert.match(await preflightTitle(), /^Hermes 3 8B · hermes3:8b/);
      assert.equal(await textOf(page, 'benchmarkBtn'), 'Tester · 45 s');
      // Typed and clicked at once: the test is of the whole name.
      await page.keyboard.press('Control+A');
      await page.keyboard.type('qwen3:0.6b');
      await page.clock.resume();
      await page.click('#benchmarkBtn');
      await waitText(page, 'benchmarkResult', /^Test réussi - \S.* · qwen3:0\.6b/);
    }, { browser: browser() });
  });

  test('a Linux scan without WSL names the native runtime and offers no WSL', async () => {
    await withDemoPage(async (page) => {
      await page.evaluate(() => {
        const scan = __KORVANTA_PAGE__.demoAnswers.get('scan_machine');
        __KORVANTA_PAGE__.demoAnswers.set('scan_machine', (args) => {
          const machine = scan(args);
          return { ...machine, os_name: 'Debian GNU/Linux', os_version: '12', runtimes: { ollama: machine.runtimes.ollama, wsl: { installed: false } } };
        });
      });
      await analyse(page);
      await page.evaluate(() => __KORVANTA_PAGE__.prepareBenchmarkForConsent('hermes3:8b'));
      const shown = {
        wsl: await textOf(page, 'wslStateText'),
        wslButtons: await page.$$eval('#installWslBtn, #copyWslCommandBtn', (buttons) => buttons.map((button) => button.hidden)),
        preflight: await textOf(page, 'benchmarkPreflight'),
        report: await textOf(page, 'firstTestBox'),
        prepare: await textOf(page, 'prepareBox'),
      };
      assert.equal(shown.wsl, 'Ollama Linux prêt');
      assert.deepEqual(shown.wslButtons, [true, true]);
      assert.match(shown.preflight, /Runtime\s*Ollama Linux/);
      assert.match(shown.report, /Runtime IA: Ollama Linux\n/);
      assert.doesNotMatch(JSON.stringify(shown), /Windows|WSL/);
    }, { browser: browser() });
  });

  test('a hostile or oversized answer is shown as text', async () => {
    await withDemoPage(async (page) => {
      await analyse(page);
      await openWorkspace(page, 'assistant');
      // The canned demo answer replaced by outside input: markup and a huge body.
      await page.evaluate((hostile) => {
        __KORVANTA_PAGE__.demoAnswers.set('chat_ollama', ({ request }) => ({
          model: request.model,
          success: true,
          output_text: hostile + 'x'.repeat(300_000),
          done_reason: 'length',
          elapsed_ms: 10,
          estimated_tokens_per_second: 3,
        }));
        __KORVANTA_PAGE__.demoAnswers.set('benchmark_ollama', ({ request }) => ({
          model: request.model,
          success: false,
          error: hostile,
          output_preview: '',
          elapsed_ms: 5,
        }));
      }, HOSTILE);
      await page.click('#chatSendBtn');
      await waitText(page, 'chatResult', /Réponse incomplète\. Ollama a arrêté la génération \(longueur maximale de réponse atteinte\)/);
      const chat = await page.evaluate(() => ({
        images: document.querySelectorAll('#chatResult img, #chatHistoryBox img, #chatResult script').length,
        text: document.getElementById('chatResult').textContent.includes('<img src=x'),
        stored: JSON.parse(localStorage.getItem('korvanta.localHelmora.chatHistory.v1'))[0].output_preview.length,
      }));
      assert.deepEqual(chat, { images: 0, text: true, stored: 700 });

      await openWorkspace(page, 'tests');
      await page.evaluate(() => __KORVANTA_PAGE__.prepareBenchmarkForConsent('hermes3:8b'));
      await page.click('#benchmarkBtn');
      await waitText(page, 'benchmarkResult', /Test terminé avec erreur/);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#benchmarkResult img').length), 0);
      assert.match(await textOf(page, 'benchmarkResult'), /<img src=x/);
    }, { hostile: true, browser: browser() });
  });

  for (const [name, viewport] of [
    ['1360x880', { width: 1360, height: 880 }],
    ['420 wide', { width: 420, height: 900 }],
  ]) {
    test(`screenshots at ${name}`, async () => {
      fs.mkdirSync(screenshotsDir, { recursive: true });
      await withDemoPage(async (page) => {
        await analyse(page);
        const tag = viewport.width;
        await page.screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `model-home-${tag}.png`) });
        await openWorkspace(page, 'models');
        await page.screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `model-cards-${tag}.png`), fullPage: false });
        await openWorkspace(page, 'tests');
        await page.evaluate(() => __KORVANTA_PAGE__.prepareBenchmarkForConsent('hermes3:8b'));
        await page.click('#benchmarkBtn');
        await waitText(page, 'benchmarkResult', /Test réussi/);
        await page.locator('.benchmark-panel').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `model-benchmark-${tag}.png`) });
        await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.prepare-panel')));
        await page.evaluate(() => { document.querySelector('.prepare-fold').open = true; });
        await page.locator('.prepare-panel').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `model-prepare-${tag}.png`) });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(overflow <= 1, `no horizontal overflow (${overflow})`);
      }, { viewport, hostile: true, browser: browser() });
    });
  }
});

// ---- Application mode ----

async function withHost(env, dialogs, body, browser, extraArgs = []) {
  const work = makeTempDir('kvh-model-panels-');
  try {
    const hostOptions = {
      dataDir: path.join(work, 'data'),
      openLog: path.join(work, 'open.log'),
      dialogs,
      extraArgs,
      env: { PATH: `${doublesBin}:${plainPath()}`, ...env },
    };
    await withAppPage(hostOptions, (page, host) => body(page, host), { browser });
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

async function scanOnly(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.scanMachine());
  await machineShown(page);
}

describe('model panels through the page host', () => {
  const browser = sharedBrowser();
  test('the scan lists the stand-in models and a removal needs the exact name', async () => {
    await withHost({}, 'accept', async (page) => {
      await scanOnly(page);
      assert.ok((await installedShown(page)).includes('llama3:8b'), JSON.stringify(await installedShown(page)));
      // The runtime the scan found usable, as the machine card names it.
      assert.equal(await textOf(page, 'ollamaText'), 'Ollama Linux');
      assert.match(await textOf(page, 'installedList'), /llama3:8b/);
      const dialogs = answerDialogs(page, ['llama3:8B', 'llama3:8b']);
      await page.evaluate(() => __KORVANTA_PAGE__.deleteInstalledModel('llama3:8b'));
      assert.equal(await textOf(page, 'statusText'), 'Suppression annulée');
      // The monitor's titles as they come: the rescan after a removal puts its own.
      await page.evaluate(() => {
        const heading = document.getElementById('operationMonitorTitle');
        window.__monitorTitles = [];
        new MutationObserver(() => window.__monitorTitles.push(heading.textContent))
          .observe(heading, { childList: true, characterData: true, subtree: true });
      });
      await page.evaluate(() => __KORVANTA_PAGE__.deleteInstalledModel('llama3:8b'));
      const title = await waitUntil(
        () => page.evaluate(() => window.__monitorTitles.find((text) => /Modèle supprimé|Suppression en erreur/.test(text))),
        'the monitor to say the removal ended',
        120_000,
        () => page.evaluate(() => JSON.stringify([window.__monitorTitles, document.getElementById('statusText').textContent])),
      );
      assert.equal(dialogs.length, 2);
      if (title.includes('erreur')) assert.notEqual(await textOf(page, 'installedCount'), '0 modèle');
    }, browser());
  });

  test('on this Linux host the native runtime is named as it is', async () => {
    await withHost({}, 'accept', async (page) => {
      await scanOnly(page);
      const os = await textOf(page, 'osText');
      assert.match(os, /linux/i);
      await page.evaluate(() => __KORVANTA_PAGE__.prepareBenchmarkForConsent('llama3:8b'));
      const preflight = await textOf(page, 'benchmarkPreflight');
      assert.match(preflight, /Runtime\s*Ollama Linux/);
      // The page host's WSL stand-in is present, so WSL may be named; Windows never.
      assert.doesNotMatch(preflight + (await textOf(page, 'firstTestBox')) + (await textOf(page, 'prepareBox')), /Windows/);
    }, browser());
  });

  test('an install shows its progress lines', async () => {
    await withHost({}, 'accept', async (page) => {
      await scanOnly(page);
      answerDialogs(page, [true, true]);
      await page.evaluate(() => __KORVANTA_PAGE__.installRecommendedModel('qwen3:0.6b'));
      const title = await waitText(page, 'operationMonitorTitle', /Modèle installé|Modèle à vérifier|Installation en erreur/);
      const consoleText = await textOf(page, 'operationConsole');
      assert.match(consoleText, /Installation Ollama demandée : qwen3:0\.6b/);
      assert.match(consoleText, /Préflight Ollama/);
      assert.match(consoleText, /verifying sha256 digest/);
      assert.notEqual(title, 'Installation en erreur');
    }, browser());
  });

  test('a cancelled install ends in the cancelled state', async () => {
    await withHost({ KVH_FAKE_PULL: 'hang' }, 'accept', async (page) => {
      await scanOnly(page);
      answerDialogs(page, [true]);
      const running = page.evaluate(() => __KORVANTA_PAGE__.installRecommendedModel('qwen3:0.6b'));
      await page.waitForFunction(() => !document.getElementById('cancelOperationBtn').disabled, null, { timeout: 120_000 });
      // The essential view shows the monitor without its buttons: cancel from the tests workspace.
      await page.evaluate(() => __KORVANTA_PAGE__.setWorkspaceTab('tests'));
      await page.click('#cancelOperationBtn');
      await waitText(page, 'operationConsole', /Annulation demandée : qwen3:0\.6b/);
      assert.equal(await running, false);
    }, browser());
  });

  test('a benchmark waits for the native confirmation and a refusal records nothing', async () => {
    await withHost({}, 'refuse', async (page) => {
      await scanOnly(page);
      await page.evaluate(() => __KORVANTA_PAGE__.prepareBenchmarkForConsent('llama3:8b'));
      assert.match(await textOf(page, 'benchmarkPreflight'), /llama3:8b/);
      const [status] = await statusAfter(page, () => page.click('#benchmarkBtn'), /^Confirme le benchmark llama3:8b dans la boîte de dialogue système$/);
      assert.equal(status, 'Benchmark annulé dans la boîte de dialogue système');
      assert.equal(await page.locator('#benchmarkResult .benchmark-card-result').count(), 0, 'no benchmark is shown');
    }, browser());
  });

  test('the page back while the verdict was awaited (a window restart): the models workspace reads the scan the machine bar shows', async () => {
    const maker = await startDouble('fake_maker_service', ['--mode', 'slow']);
    try {
      await withHost({}, 'accept', async (ended, host) => {
        await ended.click('#essentialAnalyzeBtn');
        await ended.waitForFunction(
          () => document.getElementById('operationMonitorLines').textContent.includes('3. Verdict Korvanta : en attente de la réponse du service Korvanta'),
        );
        // the page's process ends (nothing of the page runs after it), and the window loads the page again
        const crashed = new Promise((resolve) => ended.once('crash', resolve));
        (await ended.context().newCDPSession(ended)).send('Page.crash').catch(() => {});
        await crashed;
        const page = await ended.context().newPage();
        await page.goto(host.url, { waitUntil: 'load' });
        await page.waitForFunction(() => document.getElementById('topOllamaText').textContent === 'Ollama Linux');
        await page.click('#workspaceModelsBtn');
        assert.equal(await textOf(page, 'modelCount'), 'non chargé');
        assert.equal(await textOf(page, 'modelList'), 'Liste des modèles compatibles non chargée : elle vient avec le verdict Korvanta de ce scan (« Analyser ce PC »).');
        await page.selectOption('#workspaceSectionSelect', '.commands-panel');
        const starter = await page.$$eval('#commandList .command-row', (rows) =>
          rows.map((row) => [row.querySelector('code').textContent, ...[...row.querySelectorAll('button')].map((button) => button.textContent)]));
        assert.deepEqual(starter, [['ollama run qwen3:0.6b', 'Installer le test', 'Copier', 'Préparer install + test']]);
        await page.selectOption('#workspaceSectionSelect', '.installed-panel');
        assert.equal(await textOf(page, 'installedCount'), '3 modèles');
        assert.equal(await page.getByText('Installer Ollama').count(), 0);
        fs.mkdirSync(screenshotsDir, { recursive: true });
        await page.selectOption('#workspaceSectionSelect', '.commands-panel');
        // once the section's entrance has played
        await page.evaluate(() => Promise.all(document.getAnimations().filter((shown) => shown.effect?.getTiming().iterations !== Infinity).map((shown) => shown.finished)));
        await page.screenshot({ path: path.join(screenshotsDir, 'models-after-restart-1360.png') });
        await page.close();
      }, browser(), ['--maker-service', maker.origin]);
    } finally {
      await maker.stop();
    }
  });

  test('the chat shows an answer or its failure, never markup', async () => {
    await withHost({}, 'accept', async (page) => {
      await scanOnly(page);
      await page.$eval('#chatModelInput', (input) => { input.value = 'llama3:8b'; });
      await page.evaluate(() => __KORVANTA_PAGE__.runLocalChat());
      const shown = await textOf(page, 'chatResult');
      assert.ok(shown.length > 0);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#chatResult img, #chatResult script').length), 0);
    }, browser());
  });
});
