// The readiness panel and its decision PDF in Chromium. Demo mode (the staged
// page on a static server): after the analysis the panel shows the report,
// its copy buttons fill the clipboard, the recipe downloads, and the PDF
// sheet prints on A4 pages that read right once rasterised. Application mode
// (the page host): the recipe is written by the core beside the executable.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  doublesBin,
  frontendDir,
  launchBrowser,
  machineShown,
  makeTempDir,
  plainPath,
  screenshotsDir,
  serveStatic,
  statusAfter,
  textOf,
  withAppPage,
} from './support/page-host.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';

// The clipboard of the page, recorded.
async function recordClipboard(page) {
  await page.evaluate(() => {
    window.__copied = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (text) => (window.__copied.push(text), Promise.resolve()) },
    });
  });
}

async function analyse(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.runMachineAnalysis());
  await machineShown(page, { verdict: true });
}

async function openReadiness(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspaceFeature('readiness'));
  await page.waitForFunction(() => document.querySelector('.readiness-hero'));
}

function mediaBoxes(pdf) {
  const text = pdf.toString('latin1');
  return [...text.matchAll(/\/MediaBox\s*\[\s*([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s*\]/g)].map((m) => [
    Number(m[3]) - Number(m[1]),
    Number(m[4]) - Number(m[2]),
  ]);
}

describe('readiness panel in demo mode', () => {
  test('the panel, its copies, the recipe download and the A4 decision PDF', async () => {
    fs.mkdirSync(screenshotsDir, { recursive: true });
    const server = await serveStatic(frontendDir());
    const browser = await launchBrowser({ sessionCookies: false, viewport: { width: 1360, height: 880 } });
    try {
      const page = await browser.newPage();
      await page.goto(server.url, { waitUntil: 'load' });
      assert.match(await textOf(page, '#readinessBox'), /Ce PC n'a pas encore été analysé/);
      assert.equal(await page.isDisabled('#copyReadinessSummaryBtn'), true);
      await recordClipboard(page);
      await analyse(page);
      await openReadiness(page);
      const box = await textOf(page, '#readinessBox');
      for (const text of [
        'Diagnostic matériel de ce PC',
        'NVIDIA GeForce RTX 3090 · 24 Go VRAM · 64 Go RAM',
        'Preuve locale',
        'Lance un benchmark court',
        'Trois actions utiles, au même endroit',
        'Comparer pour le profil Polyvalent',
        'Réglages à mesurer',
        'Préparer un achat',
        'État détaillé des outils avancés',
        'Conserver ce bilan',
      ]) {
        assert.ok(box.includes(text), `panel shows "${text}"`);
      }
      assert.equal(await page.locator('#readinessBox [aria-label="Ouvrir Simulation d\'upgrade"]').count(), 1);

      await page.click('.readiness-export-tools summary');
      await page.click('#copyReadinessSummaryBtn');
      await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Résumé machine prête copié');
      await page.click('#copyReadinessBtn');
      await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Rapport machine prête copié');
      const [summary, markdown] = await page.evaluate(() => window.__copied);
      assert.equal(summary.split('\n').length, 21);
      assert.match(summary, /^Résumé Korvanta Vovaz Helmora\nMachine : NVIDIA GeForce RTX 3090 \/ 24 Go VRAM \/ 64 Go RAM\nScore : \d+\/100/);
      assert.ok(!markdown.split('\n').includes(''), 'the Markdown has no empty line');
      assert.match(markdown, /^# .+\n- Date : /);
      // The copy is recorded: the recipe below says so (report.copied).

      const download = page.waitForEvent('download');
      const [recipeStatus] = await statusAfter(page, () => page.click('#downloadWindowsRecipeBtn'));
      const file = await download;
      assert.equal(file.suggestedFilename(), 'RECETTE-RESULTAT.json');
      const recipe = JSON.parse(fs.readFileSync(await file.path(), 'utf8'));
      assert.equal(recipe.ok, false);
      assert.equal(recipe.platform, 'windows-x64');
      assert.equal(recipe.report.copied, true);
      assert.match(recipeStatus, /^Recette téléchargée, encore à faire : /);

      await page.locator('.readiness-panel').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, 'readiness-panel-1360.png') });
      await page.setViewportSize({ width: 420, height: 880 });
      await openReadiness(page);
      await page.locator('.readiness-panel').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, 'readiness-panel-420.png') });
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(overflow <= 1, `no horizontal overflow at 420 (${overflow})`);
      await page.setViewportSize({ width: 1360, height: 880 });

      // The PDF button fills the print area and opens the print dialog; a
      // hostile shared address stays text.
      await page.evaluate((hostile) => {
        __KORVANTA_PAGE__.store.lastShareReportUrl = hostile;
        window.__printed = 0;
        window.print = () => (window.__printed += 1);
      }, HOSTILE);
      await page.click('#pdfReadinessBtn');
      await page.waitForFunction(() => window.__printed === 1);
      assert.equal(await textOf(page, '#statusText'), 'Rapport PDF prêt : choisis Enregistrer en PDF');
      assert.equal(await page.locator('#printReportRoot .pdf-proof-band li').count(), 12);
      assert.equal(await page.locator('#printReportRoot img, #printReportRoot script').count(), 0);
      assert.ok((await textOf(page, '#printReportRoot .pdf-footer')).includes('Rapport partagé : ' + HOSTILE));
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await page.emulateMedia({ media: 'print' });
      const pdfFile = path.join(screenshotsDir, 'readiness-report.pdf');
      const pdf = await page.pdf({ path: pdfFile, format: 'A4', printBackground: true, preferCSSPageSize: true });
      await page.emulateMedia({ media: 'screen' });
      const boxes = mediaBoxes(pdf);
      assert.ok(boxes.length >= 2, `the upgrade dossier starts a new page (${boxes.length} pages)`);
      for (const [width, height] of boxes) assert.ok(Math.abs(width - 595) <= 1 && Math.abs(height - 842) <= 1, `A4, got ${width}×${height}`);
      const text = execFileSync('pdftotext', ['-layout', pdfFile, '-'], { encoding: 'utf8' });
      for (const expected of ['Rapport IA locale', 'Score IA locale', 'Décision immédiate', 'Dossier upgrade IA locale', 'Décision Korvanta', 'Généré localement le']) {
        // Section labels print in capitals.
        assert.ok(text.toLocaleLowerCase('fr').includes(expected.toLocaleLowerCase('fr')), `the PDF reads "${expected}"`);
      }
      execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '2', pdfFile, path.join(screenshotsDir, 'readiness-report-page')]);
      assert.ok(fs.readdirSync(screenshotsDir).some((name) => name.startsWith('readiness-report-page') && name.endsWith('.png')));
      assert.deepEqual(page.watch.pageErrors, []);
    } finally {
      await browser.close();
      await server.close();
    }
  });
});

describe('readiness panel through the page host', () => {
  test('the recipe is written by the core and the panel follows the scan', async () => {
    const work = makeTempDir('kvh-readiness-');
    let written = '';
    try {
      await withAppPage({ dataDir: path.join(work, 'data'), env: { PATH: `${doublesBin}:${plainPath()}` } }, async (page) => {
        await page.evaluate(() => __KORVANTA_PAGE__.scanMachine());
        await machineShown(page);
        await openReadiness(page);
        assert.match(await textOf(page, '#readinessState'), /\S/);
        await page.click('.readiness-export-tools summary');
        const [status] = await statusAfter(page, () => page.click('#downloadWindowsRecipeBtn'));
        const match = status.match(/\((\/.+RECETTE-RESULTAT\.json)\)$/);
        assert.ok(match, `the status names the written file: ${status}`);
        written = match[1];
        assert.match(status, /^Recette écrite, encore à faire : scanner le PC|^Recette écrite, encore à faire : /);
        const recipe = JSON.parse(fs.readFileSync(written, 'utf8'));
        assert.ok(fs.readFileSync(written, 'utf8').endsWith('}\n'));
        assert.deepEqual(Object.keys(recipe), [
          'ok', 'tested_at', 'tester', 'machine', 'app_version', 'release_channel', 'platform', 'build_id', 'release_freshness_ok',
          'native_flow', 'second_model', 'report', 'public_release', 'machine_evidence', 'benchmark_evidence', 'notes',
        ]);
        assert.equal(recipe.native_flow.scan, true);
        assert.match(recipe.notes, /^Recette incomplète : /);
        await page.locator('.readiness-panel').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, 'readiness-panel-host.png') });
      }, { viewport: { width: 1360, height: 880 } });
    } finally {
      if (written) fs.rmSync(written, { force: true });
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
});
