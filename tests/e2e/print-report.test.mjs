// The prompt composer in browser demo mode, and the printed report sheet as an
// A4 PDF through the page's print media.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, frontendDir, launchBrowser, serveStatic, statusAfter } from './support/page-host.mjs';

const shots = path.join(buildDir(), 'screenshots');

// A sheet with the main blocks of a readiness report, built with DOM calls.
function writeSampleSheet() {
  const make = (tag, className, children = []) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    for (const child of children) node.append(child);
    return node;
  };
  const text = (tag, value, className) => {
    const node = make(tag, className);
    node.textContent = value;
    return node;
  };
  const cell = (label, value) => make('div', '', [text('span', label), text('strong', value)]);
  const meter = (percent) => {
    const fill = document.createElement('i');
    fill.style.width = percent + '%';
    return make('div', 'pdf-meter', [fill]);
  };
  const metric = (name, figure, percent) =>
    make('div', 'pdf-metric', [make('div', '', [text('strong', name), text('span', figure)]), meter(percent), text('small', 'Mesure locale')]);
  const card = (title, body) => make('section', 'pdf-card', [text('strong', title), text('p', body), text('em', 'Prochaine étape')]);

  const sheet = make('article', 'pdf-sheet', [
    make('header', 'pdf-hero', [
      make('div', '', [text('span', 'Bilan machine', 'pdf-eyebrow'), text('h1', 'PC prêt pour l’IA locale'), text('p', 'Rapport généré localement.')]),
      make('div', 'pdf-score', [text('strong', '82/100'), text('span', 'Score de préparation')]),
    ]),
    make('div', 'pdf-decision-strip', [cell('Verdict', 'Prêt'), cell('Modèle', 'qwen3:8b'), cell('Vitesse', '41 tok/s'), cell('Upgrade', 'Aucun')]),
    make('div', 'pdf-exec-grid', [1, 2, 3, 4].map((n) => make('div', '', [text('strong', 'Point ' + n), text('span', 'Détail du point ' + n)]))),
    make('div', 'pdf-proof-band', [
      make('div', '', [text('span', 'Preuve'), text('strong', 'Mesure vérifiée')]),
      make('ul', '', [text('li', 'Benchmark local'), text('li', 'Empreinte du prompt')]),
    ]),
    make('div', 'pdf-grid', [
      make('section', 'pdf-card', [text('strong', 'Modèles'), make('div', 'pdf-metrics', [metric('qwen3:8b', '41 tok/s', 82), metric('hermes3:8b', '35 tok/s', 70), metric('llama3', '28 tok/s', 56)])]),
      card('Mémoire', 'La VRAM tient un modèle 8B en Q4.'),
      card('Runtime', 'Ollama répond sur la machine.'),
      card('Limites', 'Le score est indicatif.'),
    ]),
    make('section', 'pdf-upgrade-dossier', [make('div', 'pdf-dossier-head', [text('strong', 'Dossier upgrade')]), text('p', 'Aucun achat requis.')]),
    make('footer', 'pdf-footer', [text('span', 'Korvanta Vovaz Helmora'), text('span', 'page locale')]),
  ]);
  document.getElementById('printReportRoot').replaceChildren(sheet);
}

// Page sizes read from the PDF's MediaBox entries, in points.
function mediaBoxes(pdf) {
  const text = pdf.toString('latin1');
  return [...text.matchAll(/\/MediaBox\s*\[\s*([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s*\]/g)].map((m) => [
    Number(m[3]) - Number(m[1]),
    Number(m[4]) - Number(m[2]),
  ]);
}

describe('prompt composer and printed report in browser demo mode', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    const root = frontendDir();
    assert.ok(fs.existsSync(path.join(root, 'index.html')), `${root}/index.html is missing: build the front end`);
    fs.mkdirSync(shots, { recursive: true });
    server = await serveStatic(root);
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => typeof window.__KORVANTA_PAGE__?.installPromptComposer === 'function');
    await page.evaluate(() => {
      localStorage.removeItem('korvanta.localHelmora.promptLibrary.v1');
      __KORVANTA_PAGE__.installPromptComposer();
    });
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });

  test('the composer optimises a prompt and saves it to the library', async () => {
    await page.click('[data-workspace-tab-target="assistant"]');
    await page.waitForFunction(() => document.getElementById('appShell').dataset.workspaceTab === 'assistant');
    assert.equal(await page.textContent('#promptLibraryState'), '0 prompt');
    await page.fill('#lineCrafterInput', 'écris un truc');
    const [optimised] = await statusAfter(page, () => page.click('#lineCrafterOptimizeBtn'));
    assert.equal(optimised, 'Prompt optimisé 22/100 -> 60/100');
    assert.equal(await page.textContent('#lineCrafterState'), 'Grille 60/100');
    assert.equal(await page.locator('#lineCrafterResult .linecrafter-score > *').count(), 3);
    const output = page.locator('#lineCrafterOptimizedOutput');
    assert.equal(await output.getAttribute('readonly'), '');
    assert.ok((await output.boundingBox()).height >= 160);
    assert.equal(await page.isDisabled('#lineCrafterSaveMemoryBtn'), false);

    const [saved] = await statusAfter(page, () => page.click('#lineCrafterSaveMemoryBtn'));
    assert.equal(saved, 'Prompt sauvegardé dans RecallSmith et Mes prompts');
    assert.equal(await page.textContent('#promptLibraryState'), '1 prompt');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('korvanta.localHelmora.promptLibrary.v1')));
    assert.equal(stored.length, 1);
    assert.equal(stored[0].title, 'écris un truc');
    assert.equal(await page.locator('.prompt-library-item [data-delete-prompt]').count(), 1);

    await page.locator('.linecrafter-panel').screenshot({ path: path.join(shots, 'composer-panel.png') });
    // The library is an advanced panel: shown once the essential view is left.
    await page.evaluate(() => {
      document.getElementById('appShell').classList.remove('mode-essential');
      __KORVANTA_PAGE__.revealWorkspacePanel('assistant', document.querySelector('.prompt-library-panel'), 'start');
    });
    await page.locator('.prompt-library-panel').screenshot({ path: path.join(shots, 'prompt-library-panel.png') });
    assert.deepEqual(page.watch.pageErrors, []);
  });

  test('the report sheet prints alone on A4 pages', async () => {
    await page.evaluate(writeSampleSheet);
    await page.emulateMedia({ media: 'print' });
    const shown = await page.evaluate(() => ({
      shell: getComputedStyle(document.getElementById('appShell')).display,
      root: getComputedStyle(document.getElementById('printReportRoot')).display,
      background: getComputedStyle(document.querySelector('.pdf-sheet')).backgroundColor,
      dossierBreak: getComputedStyle(document.querySelector('.pdf-upgrade-dossier')).breakBefore,
      cardBreak: getComputedStyle(document.querySelector('.pdf-card')).breakInside,
    }));
    assert.deepEqual(shown, {
      shell: 'none',
      root: 'block',
      background: 'rgb(247, 251, 251)',
      dossierBreak: 'page',
      cardBreak: 'avoid',
    });

    const file = path.join(shots, 'print-report.pdf');
    const pdf = await page.pdf({ path: file, format: 'A4', printBackground: true, preferCSSPageSize: true });
    const boxes = mediaBoxes(pdf);
    assert.ok(boxes.length >= 2, `the dossier starts a second page (${boxes.length} pages)`);
    for (const [width, height] of boxes) {
      assert.ok(Math.abs(width - 595) <= 1 && Math.abs(height - 842) <= 1, `A4 page, got ${width}×${height}`);
    }
    await page.emulateMedia({ media: 'screen' });

    const prefix = path.join(shots, 'print-report-page');
    execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '2', file, prefix]);
    const pngs = fs.readdirSync(shots).filter((name) => name.startsWith('print-report-page') && name.endsWith('.png'));
    assert.ok(pngs.length >= 1, 'pdftoppm wrote the first page');
    assert.deepEqual(page.watch.pageErrors, []);
  });
});
