// The stack arena's four "Version exacte" fields filled as a person fills
// them, through the page host with the processor slowed down six times: a
// click into each field, its version typed key by key, a pause, a click into
// the next one. Each field holds what was typed in it, and the keys write
// nothing into the page but what they change: the seal's button, the plan
// box and the badge ("prêt à sceller") once the last version is typed and the
// typing pauses; after the seal,
// the first key of a changed version drops the plan (its box, its badge, the
// kit's button) and the next keys write nothing. (A redraw of the arena, its
// compass, finish review and stopwatch on every key costs the window a style
// pass, a layout and a paint per key, behind which a busy machine holds the
// next keys while a click into the next field goes ahead of them: the keys
// then land in the wrong fields.)
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import { makeTempDir, statusAfter, textOf, withAppPage } from './support/page-host.mjs';

const versionField = (index) => `[data-stack-stage="${index}"] [data-stack-stage-field="version"]`;
const VERSIONS = ['k2-0711', '0.3.1', '1.0.67', '4.5-sonnet'];

// From now on, every write into the page outside the typed fields, as [the
// number of characters in the four version fields when it came, what it
// touched]; answered and emptied by writes().
async function watchPage(page) {
  await page.evaluate((selectors) => {
    const typed = () => selectors.reduce((sum, selector) => sum + document.querySelector(selector).value.length, 0);
    const named = (node) => (node.nodeType === 1 ? node : node.parentElement).closest('[id]')?.id ?? 'page';
    window.__arenaWrites = [];
    window.__arenaObserver?.disconnect();
    window.__arenaObserver = new MutationObserver((records) => {
      for (const record of records) {
        // the status line's tone, set by the page's tone pass, and the typed
        // field's placeholder, kept aside while it holds text
        if (record.attributeName === 'data-status-tone' || record.attributeName === 'placeholder') continue;
        window.__arenaWrites.push([typed(), `${named(record.target)} ${record.attributeName ?? record.type}`]);
      }
    });
    window.__arenaObserver.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  }, VERSIONS.map((_, index) => versionField(index)));
}
const writes = (page) => page.evaluate(() => window.__arenaWrites.splice(0));
const values = (page) => Promise.all(VERSIONS.map((_, index) => page.inputValue(versionField(index))));

async function typeInto(page, selector, text) {
  await page.click(selector);
  await page.keyboard.type(text, { delay: 60 });
  await page.waitForTimeout(800);
}

describe('stack arena version fields typed into', () => {
  test('four versions typed key by key with clicks between them, then one changed after the seal', { timeout: 240_000 }, async () => {
    await withAppPage({ dataDir: path.join(makeTempDir('kvh-arena-typing-'), 'data') }, async (page) => {
      await page.click('[data-workspace-tab-target="workflows"]');
      await page.selectOption('#workspaceSectionSelect', '.trialworks-panel');
      if (!(await page.evaluate(() => document.getElementById('trialWorksStackArenaDetails').open))) {
        await page.click('#trialWorksStackArenaDetails > summary');
      }
      assert.equal(await textOf(page, '#trialWorksStackArenaState'), 'versions requises');
      // every text field, the rows' among them, alone in its form: Chromium's
      // form filler reads on each key every control of the field's form
      const shared = await page.evaluate(() =>
        [...document.querySelectorAll('input:not([type]), input[type="text"], input[type="number"], input[type="search"], input[type="url"], textarea')]
          .filter((field) => field.form?.elements.length !== 1)
          .map((field) => field.id || field.getAttribute('data-stack-stage-field')),
      );
      assert.deepEqual(shared, []);
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });

      await watchPage(page);
      for (const [index, version] of VERSIONS.entries()) await typeInto(page, versionField(index), version);
      assert.deepEqual(await values(page), VERSIONS);
      assert.equal(await textOf(page, '#trialWorksStackArenaState'), 'prêt à sceller');
      const drafted = await writes(page);
      assert.ok(drafted.length > 0);
      assert.deepEqual([...new Set(drafted.map(([typed]) => typed))], [VERSIONS.join('').length], JSON.stringify(drafted.slice(0, 12)));
      assert.deepEqual([...new Set(drafted.map(([, what]) => what.split(' ')[0]))].sort(), ['compileTrialWorksStackBtn', 'trialWorksStackArenaState', 'trialWorksStackPlanBox']);

      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
      const [sealed, tone] = await statusAfter(page, () => page.click('#compileTrialWorksStackBtn'));
      assert.deepEqual([sealed, tone], ['Arrangement TrialWorks scellé sans lancer les IA', 'ok']);
      assert.equal(await textOf(page, '#trialWorksStackArenaState'), 'arrangement scellé');
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });

      await watchPage(page);
      await typeInto(page, versionField(1), '-rc2');
      assert.deepEqual(await values(page), [VERSIONS[0], VERSIONS[1] + '-rc2', ...VERSIONS.slice(2)]);
      assert.equal(await textOf(page, '#trialWorksStackArenaState'), 'prêt à sceller');
      assert.ok(await page.evaluate(() => document.getElementById('exportTrialWorksStackBtn').disabled));
      const changed = await writes(page);
      assert.ok(changed.length > 0);
      const allTyped = VERSIONS.join('').length;
      assert.deepEqual([...new Set(changed.map(([typed]) => typed))], [allTyped + 1], JSON.stringify(changed.slice(0, 12)));

      // a field's placeholder goes at the first key and stays aside while the
      // field holds text, keys paused or not; it shows again once the person
      // empties the field, and is back when the field is left; an empty field
      // with the focus shows it
      const placeholders = () => page.evaluate(() => [...document.querySelectorAll('[data-stack-stage-field="version"]')].map((field) => field.placeholder));
      await page.keyboard.press('Control+A');
      await page.keyboard.press('Backspace');
      assert.ok(await page.evaluate((selector) => document.querySelector(selector).matches(':placeholder-shown'), versionField(1)));
      await page.keyboard.type('x', { delay: 60 });
      await page.waitForTimeout(800);
      assert.deepEqual(await placeholders(), ['obligatoire', '', 'obligatoire', 'obligatoire']);
      await page.click('.trialworks-stack-stages-head h3');
      assert.deepEqual(await placeholders(), Array(4).fill('obligatoire'));
      await page.click(versionField(2));
      await page.keyboard.press('Control+A');
      await page.keyboard.press('Backspace');
      assert.deepEqual(await placeholders(), Array(4).fill('obligatoire'));
      assert.ok(await page.evaluate((selector) => document.querySelector(selector).matches(':focus:placeholder-shown'), versionField(2)));
      // a field the page empties while it has the focus shows it once the keys pause
      await page.keyboard.type('y', { delay: 60 });
      await page.evaluate((selector) => { document.querySelector(selector).value = ''; }, versionField(2));
      await page.waitForTimeout(800);
      assert.deepEqual(await placeholders(), Array(4).fill('obligatoire'));
    });
  });
});
