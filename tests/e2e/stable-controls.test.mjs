// Controls a person is about to press keep their place when a text appears
// or goes near them, through the page host: the lane's « Arrêt d'urgence »
// row when the line explaining why it is greyed appears (the lane's status
// answered as executing), « Confirmer l'exécution » when the status notice
// goes away, at a text scale of 1.5 (the window's 1360x880 read at 150 %:
// 907x587) and at 700 wide, and TrialWorks' next step when the sealed suite
// fills its box. And in demo mode, the home's « Dernière mesure » keeps its
// unit inside its card at that scale.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { decide, startLaneFor } from './support/lane-steps.mjs';
import { makeTempDir, screenshotsDir, statusAfter, withAppPage, withDemoPage } from './support/page-host.mjs';
import { openPanel } from './support/trialworks-steps.mjs';

const SCALED = { width: 907, height: 587 };

// The place of SELECTOR on screen, rounded to the pixel.
const placeOf = (page, selector) =>
  page.$eval(selector, (element) => {
    const box = element.getBoundingClientRect();
    return { top: Math.round(box.top), left: Math.round(box.left) };
  });

// Until SELECTOR keeps its place for twenty frames in a row (a smooth
// scroll may still be going).
const untilStill = (page, selector) =>
  page.waitForFunction(
    (target) =>
      new Promise((resolve) => {
        const places = [];
        const frame = () => {
          const box = document.querySelector(target).getBoundingClientRect();
          places.push(`${box.top},${box.left}`);
          if (places.length < 20) requestAnimationFrame(frame);
          else resolve(new Set(places).size === 1);
        };
        frame();
      }),
    selector,
    { timeout: 20_000 },
  );

const shot = async (page, selector, name) => {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.locator(selector).screenshot({ path: path.join(screenshotsDir, `stable-controls-${name}.png`) });
};

// Answers of the lane's status that say an approved action is executing,
// from the moment executing() turns true.
async function answerExecuting(page, executing) {
  await page.route('**/__core/invoke', async (route) => {
    const sent = JSON.parse(route.request().postData() || '{}');
    if (sent.cmd !== 'get_local_action_lane_status' || !executing()) return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    if (answer.ok?.running) answer.ok.executing_request_id = 'lar_executing';
    await route.fulfill({ response, json: answer });
  });
}

describe('the lane', () => {
  test('the line explaining the greyed emergency stop moves no button of its row', { timeout: 180_000 }, async () => {
    const dataDir = path.join(makeTempDir('kvh-stable-lane-'), 'data');
    await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
      let executing = false;
      await answerExecuting(page, () => executing);
      const client = await startLaneFor(page, 'kvh-stable-lane');
      await page.locator('#stopLocalActionLaneBtn').scrollIntoViewIfNeeded();
      await untilStill(page, '#stopLocalActionLaneBtn');
      await page.waitForFunction(() => !document.getElementById('stopLocalActionLaneBtn').disabled);
      const buttons = ['#refreshLocalActionLaneBtn', '#stopLocalActionLaneBtn'];
      const before = await Promise.all(buttons.map((button) => placeOf(page, button)));
      await shot(page, '.local-action-lane-panel', 'lane-before');
      executing = true;
      await page.waitForFunction(() => document.getElementById('stopLocalActionLaneBtn').disabled, null, { timeout: 20_000 });
      assert.match(await page.locator('#localActionLaneBox').innerText(), /Arrêt d'urgence indisponible pendant l'exécution/);
      await shot(page, '.local-action-lane-panel', 'lane-executing');
      assert.deepEqual(await Promise.all(buttons.map((button) => placeOf(page, button))), before);
      await client.close().catch(() => {});
    });
  });

  for (const [name, viewport] of [['scaled', SCALED], ['700', { width: 700, height: 900 }]]) {
    test(`« Confirmer l'exécution » stays put as the notice goes (${name})`, { timeout: 180_000 }, async () => {
      const dataDir = path.join(makeTempDir('kvh-stable-notice-'), 'data');
      await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
        const client = await startLaneFor(page, 'kvh-stable-notice');
        const prepared = (await client.callTool({ name: 'korvanta_prepare_report_export', arguments: {} })).structuredContent;
        const card = `#localActionQueue [data-request-id="${prepared.request_id}"]`;
        await page.waitForSelector(`${card} [data-local-action-decision="approve"]`, { timeout: 20_000 });
        const [approved] = await statusAfter(page, () => decide(page, prepared.request_id, 'approve'));
        assert.match(approved, /^Plan autorisé/);
        const execute = `${card} [data-local-action-decision="execute"]`;
        // as a person reaches for it: scrolled to the end of what holds it
        await page.$eval(execute, (button) => {
          button.scrollIntoView({ block: 'end' });
          for (let box = button.parentElement; box; box = box.parentElement) box.scrollTop = box.scrollHeight;
          document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
        });
        assert.equal(await page.locator('#statusNotice').isVisible(), true, 'the notice shows');
        const before = await placeOf(page, execute);
        await page.screenshot({ path: path.join(screenshotsDir, `stable-controls-notice-${name}-before.png`) });
        await page.waitForFunction(() => !document.getElementById('statusNotice').checkVisibility(), null, { timeout: 20_000 });
        await page.screenshot({ path: path.join(screenshotsDir, `stable-controls-notice-${name}-after.png`) });
        assert.deepEqual(await placeOf(page, execute), before);
        await client.close().catch(() => {});
      }, { viewport });
    });
  }
});

test('the sealed suite filling its box moves no button of the next step', { timeout: 180_000 }, async () => {
  const dataDir = path.join(makeTempDir('kvh-stable-trialworks-'), 'data');
  await withAppPage({ dataDir }, async (page) => {
    await page.waitForFunction(() => document.getElementById('trialWorksVaultState').textContent === 'non scellée');
    await openPanel(page);
    await page.locator('#sealTrialWorksVaultBtn').scrollIntoViewIfNeeded();
    await untilStill(page, '#sealTrialWorksVaultBtn');
    // from the step's top, wherever the page is scrolled
    const next = () =>
      page.$$eval(['.trialworks-vault', '#prepareTrialWorksSandboxBtn', '#probeTrialWorksIsolationBtn'].join(', '), (elements) => {
        const [step, ...buttons] = elements.map((element) => element.getBoundingClientRect());
        return buttons.map((button) => Math.round(button.top - step.top));
      });
    const before = await next();
    await shot(page, '#trialWorksExecutionDetails', 'trialworks-before');
    await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
    await page.waitForFunction(() => !document.getElementById('trialWorksVaultBox').classList.contains('empty'));
    await shot(page, '#trialWorksExecutionDetails', 'trialworks-sealed');
    assert.deepEqual(await next(), before);
  }, { viewport: { width: 1360, height: 880 } });
});

for (const [name, viewport] of [['scaled', SCALED], ['420', { width: 420, height: 900 }]]) {
  test(`« Dernière mesure » keeps its unit inside its card (${name})`, { timeout: 120_000 }, async () => {
    await withDemoPage(async (page) => {
      // a reading as the home writes it, at its widest
      await page.evaluate(() => {
        const reading = document.getElementById('instSpeed');
        reading.textContent = '1\u202f234,5';
        const unit = document.createElement('em');
        unit.textContent = '\u00a0tok/s';
        reading.appendChild(unit);
      });
      const seen = await page.$eval('#instSpeed', (reading) => {
        const card = reading.closest('.instrument');
        const figure = document.createRange();
        figure.selectNodeContents(reading.firstChild);
        const right = (box) => Math.round(box.getBoundingClientRect().right);
        // the card's edge inside its padding
        const edge = right(card) - parseFloat(getComputedStyle(card).paddingRight);
        return { edge: Math.ceil(edge), figure: right(figure), unit: right(reading.querySelector('em')) };
      });
      await shot(page, '.home-instruments', `last-measure-${name}`);
      assert.ok(seen.figure <= seen.edge && seen.unit <= seen.edge, JSON.stringify(seen));
    }, { viewport });
  });
}
