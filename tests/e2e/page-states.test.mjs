// Lines that follow the state they describe, clicked and read as a person
// does: in browser demo mode the connected account's disabled buttons, the
// decision-quality panel's ready line, its running placeholder and its export
// line, the image download's stop button; through the page host, offline
// inside a private network namespace with a fake Ollama on 11434, the
// failures of the account and of the self-test in their cards, the catalogue
// box without a manifest, the workflow panels' answers, the readiness tile
// after the scan, the time left of a decision-quality run and the console's
// badge after a benchmark.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  analyseMachine,
  doublesBin,
  makeTempDir,
  painted,
  screenshotsDir,
  startFakeOllama,
  withAppPage,
  withDemoPage,
} from './support/page-host.mjs';

const shown = (page, id) => page.locator('#' + id).isVisible();
const text = (page, id) => page.locator('#' + id).textContent();

async function openSection(page, tab, section) {
  await page.click(`[data-workspace-tab-target="${tab}"]`);
  await page.selectOption('#workspaceSectionSelect', section);
}

async function screenshots(page, name, selector) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  for (const width of [1360, 700, 420]) {
    await page.setViewportSize({ width, height: 880 });
    await page.locator(selector).scrollIntoViewIfNeeded();
    await painted(page);
    await page.locator(selector).screenshot({ path: path.join(screenshotsDir, `${name}-${width}.png`) });
  }
  await page.setViewportSize({ width: 1360, height: 880 });
}

// Every text the element of ID takes from now on, in order: each text
// written whole is read from its own mutation record, so two lines written
// in one task (two events handled together on a busy machine) are both kept.
const recordTexts = (page, id) =>
  page.evaluate((name) => {
    const node = document.getElementById(name);
    window.__texts = window.__texts || {};
    const seen = (window.__texts[name] = [node.textContent]);
    new MutationObserver((records) => {
      let deeper = false;
      for (const record of records) {
        const added = [...record.addedNodes];
        if (record.type === 'childList' && record.target === node && added.length === 1 && added[0].nodeType === Node.TEXT_NODE) {
          seen.push(added[0].data);
        } else {
          deeper = true;
        }
      }
      if (deeper) seen.push(node.textContent);
    }).observe(node, { childList: true, characterData: true, subtree: true });
  }, id);
const textsOf = (page, id) => page.evaluate((name) => window.__texts[name], id);

// Every text the running line of the panel PANEL shows from now on, in
// order ("" once it goes), each said "(sous le bouton)" when it stands
// right under the row of the button of id BUTTON: window.__runningLines.
const recordRunningLines = (page, panel, button) =>
  page.evaluate(([selector, id]) => {
    const box = document.querySelector(selector);
    const shown = () => {
      const line = [...box.querySelectorAll('.running-line')].find((element) => element.checkVisibility({ visibilityProperty: true }));
      if (!line) return '';
      const under = line.previousElementSibling?.contains(document.getElementById(id));
      return line.textContent + (under ? ' (sous le bouton)' : '');
    };
    const seen = (window.__runningLines = []);
    let last = shown();
    new MutationObserver(() => {
      const now = shown();
      if (now !== last) seen.push((last = now));
    }).observe(box, { childList: true, characterData: true, subtree: true, attributes: true });
  }, [panel, button]);

test('demo mode: account buttons, decision-quality lines and the download stop follow their state', { timeout: 180_000 }, async () => {
  await withDemoPage(async (page) => {
    await page.setViewportSize({ width: 1360, height: 880 });
    // The demo account is connected: the buttons it cannot use yet are drawn, greyed.
    await openSection(page, 'account', '.account-panel');
    await page.waitForFunction(() => document.getElementById('syncState').textContent === 'connecté');
    const buttons = ['pairBtn', 'openPairBtn', 'claimBtn', 'syncBtn', 'shareReportBtn', 'revokeShareReportBtn', 'refreshUpdatesBtn', 'disconnectBtn'];
    const row = [];
    for (const id of buttons) row.push([id, await shown(page, id), await page.isDisabled('#' + id)]);
    assert.deepEqual(row, [
      ['pairBtn', true, false],
      ['openPairBtn', true, true],
      ['claimBtn', true, true],
      ['syncBtn', true, true],
      ['shareReportBtn', true, true],
      ['revokeShareReportBtn', true, true],
      ['refreshUpdatesBtn', true, false],
      ['disconnectBtn', true, false],
    ]);
    await screenshots(page, 'page-states-account-connected', '.account-panel');

    // No download runs: no stop button.
    await openSection(page, 'machine', '.image-readiness-panel');
    await page.click('#imageLibraryTransferTab');
    assert.equal(await text(page, 'imageModelDownloadText'), 'Aucun téléchargement actifPréparez un modèle depuis Packs. Le nom final n\'apparaît qu\'après taille et SHA-256 exacts.');
    assert.equal(await shown(page, 'cancelImageModelDownloadBtn'), false);

    // The ready line follows the selection; a run shows its placeholder, never the empty text.
    assert.equal(await text(page, 'decisionQualityProgress'), 'Choisissez un modèle déjà installé.');
    await page.click('[data-workspace-tab-target="overview"]');
    await page.click('#essentialAnalyzeBtn');
    await page.waitForFunction(() => document.querySelectorAll('#decisionQualityModel option').length === 3);
    await openSection(page, 'tests', '.decision-quality-panel');
    assert.equal(await text(page, 'decisionQualityProgress'), 'Prêt : qwen3:0.6b, 10 parties.');
    await page.selectOption('#decisionQualityGames', '2');
    assert.equal(await text(page, 'decisionQualityProgress'), 'Prêt : qwen3:0.6b, 2 parties.');
    // Each run replaces the last report with its placeholder until its own comes.
    let before = 'Aucun banc lancé.';
    for (const model of ['hermes3:8b', 'qwen3:latest']) {
      await page.selectOption('#decisionQualityModel', 'native::' + model);
      await recordTexts(page, 'decisionQualityResult');
      await page.click('#decisionQualityStart');
      await page.waitForFunction(() => document.getElementById('decisionQualityProgress').textContent === 'Banc terminé.');
      const seen = await textsOf(page, 'decisionQualityResult');
      const starts = [before, `Banc en cours sur ${model} : le rapport s'affichera à la fin des parties.`, `${model} : 1/2 victoire(s)`];
      assert.equal(seen.length, starts.length, seen.join('\n'));
      starts.forEach((start, index) => assert.ok(seen[index].startsWith(start), seen[index]));
      before = starts[2];
    }

    // The export says where the report went, under its button.
    assert.equal(await shown(page, 'decisionQualityExportFiles'), false);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#decisionQualityExport')]);
    assert.equal(download.suggestedFilename(), 'korvanta-qualite-decision.json');
    assert.equal(await text(page, 'decisionQualityExportFiles'), 'Rapport enregistré dans Téléchargements : korvanta-qualite-decision.json');
    assert.equal(await shown(page, 'decisionQualityExportFiles'), true);
    await screenshots(page, 'page-states-decision-quality-export', '.decision-quality-panel');
  });
});

const offlineName = 'offline: failures in their cards, the catalogue box, the workflow answers and a run with its time left';

test(offlineName, { timeout: 300_000 }, async () => {
  const dir = makeTempDir('kvh-page-states-');
  const says = (content) => ({ model: 'llama3:8b', message: { role: 'assistant', content }, done: true });
  // open, but for the benchmark held until its line was read
  const gate = path.join(dir, 'chat.gate');
  fs.writeFileSync(gate, '');
  const ollama = await startFakeOllama(dir, {
    tags: { models: [{ name: 'llama3:8b', digest: 'abcdef0123456789', size: 5225388164 }] },
    show: { capabilities: ['completion'], details: { format: 'gguf', quantization_level: 'Q4_K_M', parameter_size: '8.2B', family: 'qwen3' } },
    'chat-script': [{}, says('{"action":"up","confidence":0.9}'), says('{"action":"right","confidence":0.7,"risk":0.2}')],
  }, ['--chat-gate', gate]);
  try {
    await withAppPage({ dataDir: dir, dialogs: 'accept', env: { PATH: `${doublesBin}:${process.env.PATH}` } }, async (page) => {
      await page.setViewportSize({ width: 1360, height: 880 });

      // Without the manifest, every version of the catalogue box reads "non chargé".
      await page.waitForFunction(() => document.getElementById('desktopManifestText').textContent === 'Manifeste desktop indisponible - mode local utilisable.');
      await openSection(page, 'models', '.catalog-panel');
      const rows = await page.$$eval('#catalogBox .catalog-row', (nodes) => nodes.slice(1, 4).map((node) => [node.querySelector('strong').textContent, node.querySelector('span').textContent]));
      assert.deepEqual(rows, [['Catalogue modèles', 'non chargé'], ['Catalogue upgrades', 'non chargé'], ['Signaux contenus', 'non chargé']]);
      assert.equal(await text(page, 'catalogState'), 'manifeste');

      // The failures of the account's actions, in their cards, each a French sentence before the core's text.
      const peer = /\(« korvanta\.example » est introuvable : son nom ne donne aucune adresse\)$/;
      const cases = [
        {
          section: '.account-panel',
          button: 'pairBtn',
          card: 'pairBox',
          reads: /^Connexion impossibleLa connexion de ce PC au compte Korvanta n'a pas pu démarrer\.Détail : Impossible de demarrer le pairing: connexion impossible /,
          status: ['Connexion au compte impossible : détail dans le panneau Compte', 'bad'],
        },
        {
          section: '.release-strip',
          button: 'selfTestBtn',
          card: 'selfTestResult',
          reads: /^KO · ManifesteManifeste non lu\. Détail : Impossible de charger le manifeste desktop: connexion impossible /,
          status: ['Auto-test app avec alerte', 'warn'],
        },
      ];
      for (const { section, button, card, reads, status } of cases) {
        await page.click('[data-workspace-tab-target="account"]');
        if (section !== '.release-strip') await page.selectOption('#workspaceSectionSelect', section);
        await page.evaluate((id) => document.getElementById(id).click(), button);
        await page.waitForFunction(([id, source]) => new RegExp(source).test(document.getElementById(id).textContent), [card, reads.source]);
        const first = await page.evaluate((id) => (document.getElementById(id).querySelector('.self-test-row') || document.getElementById(id)).textContent, card);
        assert.match(first, reads, button);
        assert.match(first, peer, button);
        assert.deepEqual(await page.evaluate(() => [document.getElementById('statusText').textContent, document.getElementById('statusText').className]), status, button);
      }
      await page.click('[data-workspace-tab-target="account"]');
      await page.selectOption('#workspaceSectionSelect', '.account-panel');
      await screenshots(page, 'page-states-account-failure', '.account-panel');

      // The workflow panels: the badge read at start-up, and each button's answer.
      await page.click('[data-workspace-tab-target="workflows"]');
      // the ledger's silent load at start: a fresh ledger, nothing to add yet
      await page.waitForFunction(() => document.getElementById('evidenceLedgerState').textContent === '0 preuve · chaîne valide');
      await page.selectOption('#workspaceSectionSelect', '.evidence-ledger-panel');
      await screenshots(page, 'page-states-evidence-ledger', '.evidence-ledger-panel');

      // After the scan the readiness tile names the model; the decision-quality panel is ready.
      await page.click('[data-workspace-tab-target="overview"]');
      await analyseMachine(page);
      const tile = await page.$$eval('#readinessBox .readiness-tile', (nodes) => nodes.map((node) => node.textContent).find((line) => line.startsWith('Modèle conseillé')));
      assert.doesNotMatch(tile, /Le scan choisira/);

      // Offline, the verdict and the catalogue refresh fail in their own cards, a French sentence before the core's
      // text; the status tile only points there.
      const verdict = await page.$eval('.verdict-summary', (node) => node.textContent);
      assert.match(verdict, /Verdict Korvanta indisponible : modèles et paliers non chargés\. Détail : \S/);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('statusText').textContent, document.getElementById('statusText').className]),
        ['Verdict Korvanta indisponible : détail dans le diagnostic', 'bad']);
      await openSection(page, 'models', '.catalog-panel');
      await page.click('#refreshCatalogBtn');
      await page.waitForSelector('#catalogBox .catalog-failure');
      assert.match(await page.$eval('#catalogBox .catalog-failure', (node) => node.textContent),
        /^Actualisation impossibleLe catalogue n'a pas pu être relu depuis Korvanta\. Détail : \S/);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('statusText').textContent, document.getElementById('statusText').className]),
        ['Catalogue non relu : détail dans Catalogues Korvanta', 'bad']);
      await screenshots(page, 'page-states-catalogue-failure', '.catalog-panel');
      await openSection(page, 'tests', '.decision-quality-panel');
      assert.equal(await text(page, 'decisionQualityProgress'), 'Prêt : llama3:8b, 10 parties.');

      // A run of two games: after the first, the line gives the time left.
      await page.selectOption('#decisionQualityGames', '2');
      await recordTexts(page, 'decisionQualityProgress');
      await page.click('#decisionQualityStart');
      await page.waitForFunction(() => document.getElementById('decisionQualityProgress').textContent === 'Banc terminé.', null, { timeout: 120_000 });
      const lines = await textsOf(page, 'decisionQualityProgress');
      const firstEnd = lines.findIndex((line) => line.startsWith('Partie 1/2') && line.includes('décisions ·'));
      assert.ok(firstEnd > 0, lines.join('\n'));
      const estimate = /(≈ \d+ min restantes?|moins d'une minute restante)\.?$/;
      assert.deepEqual(lines.slice(0, firstEnd).filter((line) => estimate.test(line)), [], 'no estimate before a game ended');
      assert.match(lines[firstEnd], estimate);
      assert.ok(lines.slice(firstEnd).some((line) => line.startsWith('Partie 2/2') && estimate.test(line)), lines.join('\n'));
      assert.doesNotMatch(lines.find((line) => line.startsWith('Partie 2/2') && line.includes('décisions') && line.endsWith('.')) ?? '', estimate);

      // A benchmark's console says it runs while it runs, not after; so does
      // the line under its button, once its confirmation is answered, with
      // the seconds spent (the run held by the fake Ollama until it is read),
      // gone at its end.
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-panel'), 'start'));
      await page.fill('#benchmarkModelInput', 'llama3:8b');
      await recordTexts(page, 'operationState');
      await recordRunningLines(page, '.benchmark-panel', 'benchmarkBtn');
      fs.rmSync(gate);
      await page.click('#benchmarkBtn');
      await page.waitForFunction(() => window.__runningLines.length > 0, null, { timeout: 60_000 });
      fs.writeFileSync(gate, '');
      await page.waitForFunction(() => !document.getElementById('benchmarkBtn').disabled && window.__texts.operationState.length > 1, null, { timeout: 120_000 });
      const states = await textsOf(page, 'operationState');
      assert.ok(states.includes('en cours'), states.join(', '));
      assert.equal(await text(page, 'operationState'), 'terminé', states.join(', '));
      const running = await page.evaluate(() => window.__runningLines);
      assert.equal(running[0], 'Benchmark de llama3:8b en cours… 0 s (sous le bouton)', running.join(' | '));
      assert.equal(running.at(-1), '', running.join(' | '));
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

const restartName = 'after the window loaded the page again, its restart notice stays through the start-up and later lines until closed';

test(restartName, { timeout: 300_000 }, async () => {
  const dir = makeTempDir('kvh-restart-notice-');
  // what the window leaves for the reloaded document before its scripts run
  const message = "Page relancée : le processus qui l'affichait s'est arrêté brutalement (plantage ou arrêt forcé).";
  const note = (text) => Object.defineProperty(window, '__KORVANTA_RESTART__', { value: Object.freeze({ message: text }) });
  // whether the person sees the notice, which starts with the window's reason
  const restartShown = (page) =>
    page.getByText(message).evaluateAll((nodes) => nodes.some((shown) => shown.getClientRects().length > 0 && getComputedStyle(shown).visibility !== 'hidden'));
  try {
    await withAppPage({ dataDir: path.join(dir, 'data') }, async (page) => {
      assert.equal(await restartShown(page), true);
      // once the page has taken what the core kept: nothing ran, nothing was typed
      await page.waitForFunction((reason) => document.getElementById('restartNoticeText').textContent !== reason, message);
      assert.equal(await page.textContent('#restartNoticeText'),
        message + " Rien de ce que vous aviez saisi n'était à reprendre. Ce qui n'est jamais gardé, à saisir de nouveau : la clé d'API du tableau et le contexte local de la carte. Aucune action n'était en cours.");
      // the start-up's last step, then a line of the person's own analysis
      await page.waitForFunction(() => document.getElementById('desktopManifestText').textContent === 'Manifeste desktop indisponible - mode local utilisable.');
      const [analysed] = await analyseMachine(page);
      assert.equal(await page.textContent('#statusNotice'), analysed);
      assert.equal(await restartShown(page), true);
      // the status notice goes after its few seconds; the restart notice stays
      await page.waitForFunction(() => document.getElementById('statusNotice').hidden, null, { timeout: 60_000 });
      assert.equal(await restartShown(page), true);
      await shotsOfRestart(page);
      // closed by the person, it is gone; the status line goes on as before
      await page.getByRole('button', { name: 'Compris' }).click();
      assert.equal(await restartShown(page), false);
      await page.click('#essentialAnalyzeBtn');
      await page.waitForFunction(() => !document.getElementById('statusNotice').hidden);
      assert.equal(await restartShown(page), false);
      await page.waitForFunction(() => !document.getElementById('essentialAnalyzeBtn').disabled);
    }, { prepare: (opened) => opened.addInitScript(note, message) });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The restart notice at 1360 and 420 wide, the window's view.
async function shotsOfRestart(page) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  for (const width of [1360, 420]) {
    await page.setViewportSize({ width, height: 880 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await painted(page);
    await page.screenshot({ path: path.join(screenshotsDir, `restart-notice-${width}.png`) });
  }
  await page.setViewportSize({ width: 1360, height: 880 });
}
