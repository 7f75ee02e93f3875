// The decision-quality panel in Chromium: in browser demo mode the scan offers
// the demo models, a run draws the report, its diagram and the history, and
// the export saves the answered text unchanged; through the page host the
// panel sends the run to the real core and shows the core's own failure text,
// then is ready again. Screenshots at 1360x880 and 420 wide go to
// KVH_SCREENSHOT_DIR when it is set.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  frontendDir,
  hostInvoke,
  launchBrowser,
  makeTempDir,
  painted,
  serveStatic,
  withAppPage,
} from './support/page-host.mjs';

const progressOf = (page) => page.evaluate(() => document.getElementById('decisionQualityProgress').textContent);

async function openPanel(page) {
  await page.click('[data-workspace-tab-target="tests"]');
  await page.selectOption('#workspaceSectionSelect', '.decision-quality-panel');
}

async function screenshots(page, name) {
  const shots = process.env.KVH_SCREENSHOT_DIR;
  if (!shots) return;
  fs.mkdirSync(shots, { recursive: true });
  for (const width of [1360, 420]) {
    await page.setViewportSize({ width, height: 880 });
    await page.locator('#workspaceContent .decision-quality-panel').scrollIntoViewIfNeeded();
    await painted(page);
    await page.screenshot({ path: path.join(shots, `${name}-${width}.png`) });
    const calibration = page.locator('#decisionQualityResult .decision-quality-calibration');
    if (await calibration.count()) {
      await calibration.screenshot({ path: path.join(shots, `${name}-calibration-${width}.png`) });
    }
  }
  await page.setViewportSize({ width: 1360, height: 880 });
}

describe('decision-quality panel in Chromium', () => {
  test('demo mode: a run on a scanned model, its report, history and export', { timeout: 300_000 }, async () => {
    const server = await serveStatic(frontendDir());
    const work = makeTempDir('kvh-decision-quality-');
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await page.goto(server.url + 'index.html', { waitUntil: 'load' });
      assert.equal(await progressOf(page), 'Choisissez un modèle déjà installé.');
      assert.equal(await page.isDisabled('#decisionQualityStart'), true);

      await page.click('#essentialAnalyzeBtn');
      await page.waitForFunction(() => document.querySelectorAll('#decisionQualityModel option').length === 3);
      await openPanel(page);
      assert.deepEqual(
        await page.$$eval('#decisionQualityModel option', (nodes) => nodes.map((node) => [node.value, node.textContent])),
        [
          ['native::qwen3:0.6b', 'qwen3:0.6b'],
          ['native::qwen3:latest', 'qwen3:latest'],
          ['native::hermes3:8b', 'hermes3:8b'],
        ],
      );
      await page.selectOption('#decisionQualityModel', 'native::hermes3:8b');
      await page.selectOption('#decisionQualityGames', '2');
      // The first progress line and the cancel button, as the click left them.
      await page.evaluate(() => {
        const progress = document.getElementById('decisionQualityProgress');
        const observer = new MutationObserver(() => {
          observer.disconnect();
          window.__firstProgress = [progress.textContent, document.getElementById('decisionQualityCancel').checkVisibility()];
        });
        observer.observe(progress, { childList: true, characterData: true, subtree: true });
      });
      await page.click('#decisionQualityStart');
      const first = await (await page.waitForFunction(() => window.__firstProgress)).jsonValue();
      assert.deepEqual(first, ['Confirmation système demandée…', true]);
      await page.waitForFunction(() => document.getElementById('decisionQualityProgress').textContent === 'Banc terminé.');

      const shown = await page.evaluate(() => ({
        heading: document.querySelector('#decisionQualityResult h3').textContent,
        bars: document.querySelectorAll('#decisionQualityResult svg.decision-quality-reliability .dq-bar').length,
        rows: document.querySelectorAll('#decisionQualityResult .decision-quality-bins tbody tr').length,
        history: document.querySelector('#decisionQualityHistory h4').textContent,
        cancelHidden: document.getElementById('decisionQualityCancel').hidden,
        svgWidth: document.querySelector('#decisionQualityResult svg').getBoundingClientRect().width,
      }));
      assert.equal(shown.heading, 'hermes3:8b : 1/2 victoire(s)');
      assert.equal(shown.bars, 4);
      assert.equal(shown.rows, 4);
      assert.equal(shown.history, 'Historique local (1)');
      assert.equal(shown.cancelHidden, true);
      assert.ok(shown.svgWidth > 200, `diagram width ${shown.svgWidth}`);
      await screenshots(page, 'decision-quality-demo');

      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#decisionQualityExport')]);
      assert.equal(download.suggestedFilename(), 'korvanta-qualite-decision.json');
      assert.equal(await page.textContent('#decisionQualityExportFiles'), 'Rapport enregistré dans Téléchargements : korvanta-qualite-decision.json');
      const saved = path.join(work, 'export.json');
      await download.saveAs(saved);
      const text = fs.readFileSync(saved, 'utf8');
      const stored = await page.evaluate(
        () => JSON.parse(localStorage.getItem('korvanta.localHelmora.decisionQualityHistory.v1'))[0],
      );
      assert.equal(text, stored);
      assert.equal(JSON.parse(text).schema, 'korvanta.decision_quality.report.v1');

      // The history survives a reload; clearing it leaves nothing to export.
      await page.reload({ waitUntil: 'load' });
      await openPanel(page);
      assert.equal(await page.textContent('#decisionQualityResult h3'), 'hermes3:8b : 1/2 victoire(s)');
      await page.click('#decisionQualityClear');
      assert.equal(await page.isDisabled('#decisionQualityExport'), true);
      assert.equal(await page.textContent('#decisionQualityHistory'), '');
      assert.deepEqual(page.watch.pageErrors, []);
    } finally {
      await browser.close();
      await server.close();
      fs.rmSync(work, { recursive: true, force: true });
    }
  });

  test('application mode: the core answer to the run is shown as a failure', { timeout: 300_000 }, async () => {
    const work = makeTempDir('kvh-decision-quality-host-');
    try {
      await withAppPage({ dataDir: path.join(work, 'data'), dialogs: 'refuse' }, async (page, host) => {
        await openPanel(page);
        await page.evaluate(() => __KORVANTA_PAGE__.decisionQuality.reset([{ name: 'qwen3:0.6b', runtime: 'native' }]));
        assert.equal(await page.isDisabled('#decisionQualityStart'), false);

        const request = { model: 'qwen3:0.6b', runtime: 'native', games: 10 };
        const direct = await hostInvoke(host, 'run_decision_quality_bench', { request });
        assert.equal(typeof direct.err, 'string', JSON.stringify(direct));
        await page.click('#decisionQualityStart');
        // The run is over once the start button is back.
        await page.waitForFunction(
          () =>
            !document.getElementById('decisionQualityStart').disabled &&
            document.getElementById('decisionQualityProgress').textContent !== 'Confirmation système demandée…',
          null,
          { timeout: 120_000 },
        );
        // A refusal in the host's dialog (when an Ollama answers here) has the
        // panel's own sentence; any other failure is shown as the core wrote it.
        const refused = direct.err.startsWith('benchmark_cancelled_by_user');
        assert.equal(
          await progressOf(page),
          refused ? 'Banc non lancé (refusé dans la boîte de dialogue).' : direct.err,
        );
        const controls = await page.evaluate(() => ({
          start: document.getElementById('decisionQualityStart').disabled,
          model: document.getElementById('decisionQualityModel').disabled,
          cancelHidden: document.getElementById('decisionQualityCancel').hidden,
          exportDisabled: document.getElementById('decisionQualityExport').disabled,
          result: document.getElementById('decisionQualityResult').textContent,
        }));
        assert.deepEqual(controls, {
          start: false,
          model: false,
          cancelHidden: true,
          exportDisabled: true,
          result:
            'Aucun banc lancé. Le modèle joue des parties à graines fixes ; chaque coup est une requête locale à Ollama.',
        });
        assert.deepEqual(await hostInvoke(host, 'cancel_decision_quality_bench'), { ok: null });
        await screenshots(page, 'decision-quality-host');
        assert.deepEqual(await page.watch.cspViolations(), []);
      });
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
});
