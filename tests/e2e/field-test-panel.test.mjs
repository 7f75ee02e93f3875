// The field test panel: its proofs and profile choice in demo mode and
// through the page host after a real scan with the stand-in tools;
// screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  copiedBy,
  doublesBin,
  frontendDir,
  launchBrowser,
  machineShown,
  makeTempDir,
  screenshotsDir,
  serveStatic,
  statusAfter,
  textOf,
  withAppPage,
} from './support/page-host.mjs';

async function scanAndOpen(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.scanMachine());
  await machineShown(page);
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('machine', document.querySelector('.field-test-panel')));
}

async function checkPanel(page) {
  assert.match(await textOf(page, '#fieldTestState'), /^\d preuve\(s\) manquante\(s\)$/);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#fieldTestBox .field-test-proofs li').length), 7);
  assert.match(await textOf(page, '#fieldTestBox .field-test-activation'), /^Activation : scan fait · modèle conseillé (fait|à faire) · premier benchmark à faire\. Aucune télémétrie\.$/);
  const funnel = JSON.parse(await page.evaluate(() => localStorage.getItem('korvanta.localHelmora.activationFunnel.v1')));
  assert.match(funnel.milestones.scan_success, /^\d{4}-\d\d-\d\dT/);
  assert.match(await textOf(page, '#fieldTestBox'), /Export bloqué : prochaine étape, /);
  assert.equal(await page.evaluate(() => document.getElementById('downloadFieldTestJsonBtn').disabled), true);
  await page.selectOption('#fieldTestProfileSelect', 'cpu_only');
  assert.match(await textOf(page, '#fieldTestBox'), /Profil exporté : Machine CPU-only · source : manual · auto aurait choisi /);
  assert.equal(await page.evaluate(() => localStorage.getItem('korvanta.localHelmora.fieldTestProfile.v1')), 'cpu_only');
  await page.selectOption('#fieldTestProfileSelect', 'auto');
  const next = await textOf(page, '#continueFieldTestBtn');
  const [status] = await statusAfter(page, () => page.click('#continueFieldTestBtn'));
  assert.match(status, / : ouvre l'étape indiquée pour compléter la fiche terrain$/);
  // The next step is the profile: its field is brought into view.
  assert.equal(next, 'Vérifier le profil terrain');
  await page.waitForFunction(() => {
    const box = document.getElementById('fieldTestProfileSelect').getBoundingClientRect();
    return box.height > 0 && box.top < innerHeight && box.bottom > 0;
  });
}

describe('field test panel', () => {
  test('in demo mode', async () => {
    const server = await serveStatic(frontendDir());
    const browser = await launchBrowser({ sessionCookies: false });
    try {
      const page = await browser.newPage();
      await page.goto(server.url, { waitUntil: 'load' });
      assert.equal(await textOf(page, '#fieldTestState'), 'scan requis');
      assert.equal(await textOf(page, '#continueFieldTestBtn'), 'Analyser ce PC');
      await scanAndOpen(page);
      await checkPanel(page);
      // An optimised prompt is a proof the sheet counts at once.
      const missing = async () => Number((await textOf(page, '#fieldTestState')).split(' ')[0]);
      const before = await missing();
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('assistant', document.querySelector('.linecrafter-panel')));
      await page.fill('#lineCrafterInput', 'Explique la VRAM a un debutant.');
      await page.click('#lineCrafterOptimizeBtn');
      assert.equal(await missing(), before - 1);
      assert.deepEqual(page.watch.pageErrors, []);
    } finally {
      await browser.close();
      await server.close();
    }
  });

  test('through the page host', async () => {
    const work = makeTempDir('kvh-field-test-');
    try {
      await withAppPage({ dataDir: path.join(work, 'data'), dialogs: 'accept', env: { PATH: `${doublesBin}:${process.env.PATH}` } }, async (page) => {
        await scanAndOpen(page);
        await checkPanel(page);
        // The scan's proof is done, and the copied checklist names the scanned processor.
        const proofs = await page.$$eval('#fieldTestBox .field-test-proofs li', (items) => items.map((item) => [item.className, item.textContent]));
        assert.deepEqual(proofs[0], ['done', 'Matériel analyséfait']);
        const checklist = await copiedBy(page, () => page.click('#copyFieldTestBtn'));
        assert.equal(await textOf(page, '#statusText'), 'Checklist terrain copiée');
        const cpu = /\n- CPU : (.*)\n/.exec(checklist)?.[1];
        assert.ok(cpu && cpu !== 'non détecté', checklist);
        assert.equal(cpu, await textOf(page, '#cpuText'));
        assert.deepEqual([...page.watch.pageErrors], []);
      });
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });

  for (const [name, viewport] of [
    ['1360x880', { width: 1360, height: 880 }],
    ['420 wide', { width: 420, height: 900 }],
  ]) {
    test(`screenshots at ${name}`, async () => {
      fs.mkdirSync(screenshotsDir, { recursive: true });
      const server = await serveStatic(frontendDir());
      const browser = await launchBrowser({ sessionCookies: false, viewport });
      try {
        const page = await browser.newPage();
        await page.goto(server.url, { waitUntil: 'load' });
        await scanAndOpen(page);
        await page.locator('.field-test-panel').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `field-test-${viewport.width}.png`) });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(overflow <= 1, `no horizontal overflow (${overflow})`);
      } finally {
        await browser.close();
        await server.close();
      }
    });
  }
});
