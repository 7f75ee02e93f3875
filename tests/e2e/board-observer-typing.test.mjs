// The board observer's form filled as a person fills it, in application
// mode with the processor slowed down six times: a click into each field,
// its text typed key by key, a pause, a click into the next field. The
// fields hold what was typed and the buttons follow them, and the keys
// write nothing else into the panel: its badge and box stay as drawn, but
// for the first key after a refusal, which clears it. (A redraw on every
// key costs the window a layout and a paint per key, behind which a busy
// machine holds the next keys while a click into the next field goes ahead
// of them.)
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';

import { makeTempDir, statusAfter, textOf, withAppPage } from './support/page-host.mjs';

const FIELDS = ['boardObserverUrl', 'boardObserverBoardId', 'boardObserverApiKey'];
const BUTTONS = ['observeBoardBtn', 'copyBoardSnapshotBtn', 'clearBoardObserverBtn'];
const EMPTY_BOX = /^Renseigne l'adresse de l'instance Planka \(HTTPS, ou HTTP sur cette machine\), un board et une clé API\./;

// A loopback port that nothing listens on.
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// From now on, every write into the panel outside its fields, as
// [the number of characters in the three fields when it came, what it
// touched]; answered and emptied by writes().
async function watchPanel(page) {
  await page.evaluate((ids) => {
    const panel = document.querySelector('.board-observer-panel');
    const typed = () => ids.reduce((sum, id) => sum + document.getElementById(id).value.length, 0);
    const named = (node) => (node.nodeType === 1 ? node : node.parentElement).closest('[id]').id;
    window.__boardWrites = [];
    window.__boardObserver?.disconnect();
    window.__boardObserver = new MutationObserver((records) => {
      for (const record of records) {
        // the badge's tone, set a frame later by the page's tone pass, and
        // the typed field's placeholder, kept aside while it holds text
        if (record.attributeName === 'data-status-tone' || record.attributeName === 'placeholder') continue;
        window.__boardWrites.push([typed(), `${named(record.target)} ${record.attributeName ?? record.type}`]);
      }
    });
    window.__boardObserver.observe(panel, { subtree: true, childList: true, characterData: true, attributes: true });
  }, FIELDS);
}
const writes = (page) => page.evaluate(() => window.__boardWrites.splice(0));

async function typeInto(page, id, text) {
  await page.click(`#${id}`);
  await page.keyboard.type(text, { delay: 60 });
  await page.waitForTimeout(800);
}

const values = (page) => Promise.all(FIELDS.map((id) => page.inputValue(`#${id}`)));
const enabled = (page) => page.evaluate((ids) => ids.filter((id) => !document.getElementById(id).disabled), BUTTONS);

describe('board observer form typed into', () => {
  test('three fields typed key by key with clicks between them, then the key again after a refusal', { timeout: 180_000 }, async () => {
    const address = `http://127.0.0.1:${await closedPort()}`;
    await withAppPage({ dataDir: path.join(makeTempDir('kvh-board-typing-'), 'data') }, async (page) => {
      await page.click('[data-workspace-tab-target="workflows"]');
      await page.selectOption('#workspaceSectionSelect', '.board-observer-panel');
      assert.equal(await textOf(page, '#boardObserverState'), 'non configuré');
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });

      await watchPanel(page);
      const texts = [address, 'essai', 'cle-essai'];
      for (const [index, id] of FIELDS.entries()) await typeInto(page, id, texts[index]);
      assert.deepEqual(await values(page), texts);
      assert.deepEqual(await enabled(page), ['observeBoardBtn', 'clearBoardObserverBtn']);
      assert.equal(await textOf(page, '#boardObserverState'), 'non configuré');
      assert.match(await textOf(page, '#boardObserverBox'), EMPTY_BOX);
      // the first key enables "Effacer", the key field's first one "Observer"
      const keyFieldStart = address.length + 'essai'.length + 1;
      assert.deepEqual(await writes(page), [
        [1, 'clearBoardObserverBtn disabled'],
        [keyFieldStart, 'observeBoardBtn disabled'],
      ]);

      const [refused, kind] = await statusAfter(page, () => page.click('#observeBoardBtn'), /^Lecture du board Planka/);
      assert.equal(kind, 'bad');
      assert.match(refused, /^Board Observer : \S/);
      assert.equal(await textOf(page, '#boardObserverState'), 'lecture refusée');
      assert.deepEqual(await values(page), [address, 'essai', '']);

      await watchPanel(page);
      await typeInto(page, 'boardObserverApiKey', 'cle-essai');
      assert.deepEqual(await values(page), texts);
      assert.equal(await textOf(page, '#boardObserverState'), 'non configuré');
      assert.match(await textOf(page, '#boardObserverBox'), EMPTY_BOX);
      const after = await writes(page);
      assert.ok(after.length > 0);
      assert.deepEqual([...new Set(after.map(([typed]) => typed))], [keyFieldStart], JSON.stringify(after));
    });
  });
});
