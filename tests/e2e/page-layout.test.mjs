// What a person sees of the page's layout, in demo mode: the rail shows that
// it scrolls, a finished benchmark leads to the export of its record.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { analyseMachine, screenshotsDir, withDemoPage } from './support/page-host.mjs';

const WIDE = { width: 1360, height: 880 };

// Whether the element is in the window and nothing covers its middle.
function inSight(page, selector) {
  return page.evaluate((name) => {
    const element = document.querySelector(name);
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.top < 0 || box.bottom > innerHeight || box.left < 0 || box.right > innerWidth) return false;
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return Boolean(hit && element.contains(hit));
  }, selector);
}

async function shot(page, name) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `layout-${name}.png`) });
}

describe('page layout in demo mode', () => {
  test('the rail draws its scrollbar, and a finished benchmark links to the export of the record', async () => {
    await withDemoPage(async (page) => {
      await analyseMachine(page);
      await page.click('#workspaceTestsBtn');
      const rail = await page.$eval('.helmora-rail', (element) => ({
        hidden: element.scrollHeight - element.clientHeight,
        bar: element.offsetWidth - element.clientWidth - parseFloat(getComputedStyle(element).borderRightWidth),
      }));
      assert.ok(rail.hidden > 0, `the tests rail is longer than the window (${rail.hidden})`);
      assert.ok(rail.bar >= 6, `the rail's scrollbar is drawn (${rail.bar} px)`);
      await shot(page, 'rail-1360');

      await page.click('#railSections >> text=Mesurer un modèle');
      await page.fill('#benchmarkModelInput', 'qwen3:0.6b');
      await page.click('#benchmarkBtn');
      await page.waitForFunction(() => /^Test réussi/.test(document.getElementById('benchmarkResult').textContent));
      assert.equal(await inSight(page, '#exportMeasurementBtn'), false);
      await page.click('#benchmarkResult >> text=Historique des mesures › Exporter le relevé');
      await page.waitForFunction(() => document.querySelector('#railSections a[aria-current="page"]')?.textContent === 'Historique des mesures');
      assert.equal(await inSight(page, '#exportMeasurementBtn'), true);
      assert.equal(await page.textContent('#exportMeasurementBtn'), 'Exporter le relevé');
      await shot(page, 'export-1360');
    }, { viewport: WIDE, scrollbars: true });
  });
});
