// The workshop panel in browser demo mode: proposal from the demo machine
// and verdict (scanned with "Analyser ce PC"), ticks, the refused start, no
// page error.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { analyseMachine, buildDir, frontendDir, launchBrowser, painted, serveStatic, statusAfter } from './support/page-host.mjs';

describe('workshop panel in browser demo mode', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    const root = frontendDir();
    assert.ok(fs.existsSync(path.join(root, 'workshop.js')), `${root}/workshop.js is missing: build the front end`);
    server = await serveStatic(root);
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(server.url);
    // "Analyser ce PC": the demo machine and its verdict.
    await analyseMachine(page);
    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.workshop-panel'), 'start'));
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });

  test('the panel renders a proposal of the demo ladder', async () => {
    assert.equal(await page.textContent('#workshopState'), 'à proposer');
    await page.click('#workshopProposeBtn');
    await page.waitForSelector('#workshopBox .workshop-model');
    assert.equal(await page.textContent('#statusText'), 'Séance proposée : 2 modèles');
    assert.equal(await page.textContent('#workshopState'), 'proposée');
    assert.equal(await page.textContent('#workshopTotal'), '2 modèles · 0 Go à télécharger');
    const ticks = await page.$$eval('input[data-workshop-model]', (boxes) => boxes.map((box) => [box.dataset.workshopModel, box.checked]));
    assert.deepEqual(ticks, [['qwen3:0.6b', true], ['qwen3:latest', true]]);
    assert.match(await page.textContent('#workshopContextRule'), /^Contexte long de cette séance : 32k/);
  });

  test('unticking updates the total; the start is refused in demo mode', async () => {
    await page.uncheck('input[data-workshop-model="qwen3:latest"]');
    assert.equal(await page.textContent('#workshopTotal'), '1 modèle · 0 Go à télécharger');
    await page.check('input[data-workshop-model="qwen3:latest"]');
    const [refused] = await statusAfter(page, () => page.click('#workshopStartBtn'));
    assert.match(refused, /application de bureau/);
    assert.equal(await page.textContent('#workshopState'), 'proposée');
  });

  test('at 420 px the text of a row never runs into its status', async () => {
    const long = { model_name: 'hf.co/bartowski/Qwen2.5-Coder-32B-Instruct-GGUF', model_tag: 'Q4_K_M', size_gb: 19.9 };
    // The demo machine scanned again, with that model installed.
    await page.evaluate(async (model) => {
      const scan = __KORVANTA_PAGE__.demoAnswers.get('scan_machine');
      __KORVANTA_PAGE__.demoAnswers.set('scan_machine', (args) => {
        const machine = scan(args);
        return { ...machine, installed_models: [...machine.installed_models, model] };
      });
      await __KORVANTA_PAGE__.scanMachine();
    }, long);
    await page.click('#workshopProposeBtn');
    await page.waitForSelector('input[data-workshop-model^="hf.co/"]');
    for (const width of [420, 1000]) {
      await page.setViewportSize({ width, height: 900 });
      await painted(page);
      const rows = await page.$$eval('#workshopBox .workshop-model', (items) =>
        items.map((row) => {
          const box = (selector) => row.querySelector(selector).getBoundingClientRect();
          const main = box('.workshop-model-main');
          const side = box('.workshop-model-side');
          const outer = row.getBoundingClientRect();
          const apart = main.right <= side.left || main.bottom <= side.top;
          const inside = main.right <= outer.right && side.right <= outer.right;
          const widest = Math.max(...[...row.querySelectorAll('.workshop-model-main > *')].map((child) => child.scrollWidth));
          return { apart, inside, fits: widest <= Math.ceil(main.width) };
        }),
      );
      assert.equal(rows.length, 3);
      for (const row of rows) assert.deepEqual(row, { apart: true, inside: true, fits: true }, `${width} px`);
    }
    const file = path.join(buildDir(), 'screenshots', 'workshop-demo-420.png');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    await page.setViewportSize({ width: 420, height: 900 });
    await page.locator('#workshopBox').screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 1000, file);
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  test('a screenshot of the panel and no page error', async () => {
    const shots = path.join(buildDir(), 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    const file = path.join(shots, 'workshop-demo.png');
    await page.locator('.workshop-panel').screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 1000, file);
    assert.deepEqual(page.watch.pageErrors, []);
  });
});
