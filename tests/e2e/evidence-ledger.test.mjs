// The "Vérifier les preuves" panel clicked as a person clicks it. In demo
// mode it needs the application and calls nothing. Through the page host: a
// board of a Planka stand-in on loopback observed and a plan compiled by
// clicks, both steps added to the real ledger file (the steps without a
// source greyed, a duplicate warned), the chain checked, a file altered on
// disk refused and left as it was, the ledger copied (read back from the
// clipboard) and downloaded as <ledger_id>.json, the reset refused (file
// unchanged) then accepted (file gone). Screenshots at 1360 and 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { describe, test } from 'node:test';

import { copiedBy, makeTempDir, painted, screenshotsDir, statusAfter, textOf, withAppPage, withDemoPage } from './support/page-host.mjs';

const KEY = 'fixture-key-ledger-4Tb9';
const BUTTONS = ['appendEvidenceBtn', 'refreshEvidenceLedgerBtn', 'copyEvidenceLedgerBtn', 'downloadEvidenceLedgerBtn', 'clearEvidenceLedgerBtn'];
const LEDGER_FILE = 'evidence-ledger-v1.json';

// Board 42: one ready card with a full contract.
const BOARD = JSON.stringify({
  item: { id: '42', name: 'Sprint preuves', projectId: 'p' },
  included: {
    lists: [
      { id: 'l1', name: 'Ready for agent', position: 1, type: 'active' },
      { id: 'l2', name: 'Review', position: 2, type: 'active' },
      { id: 'l3', name: 'Done', position: 3, type: 'active' },
    ],
    cards: [{ id: 'r1', listId: 'l1', name: 'Corriger le rendu du plateau', description: 'secret description', position: 1 }],
    labels: [{ id: 'lb1', name: 'Safe to execute' }],
    cardLabels: [{ cardId: 'r1', labelId: 'lb1' }],
    taskLists: [{ id: 't1', name: 'Acceptance', cardId: 'r1' }],
    tasks: [{ taskListId: 't1', isCompleted: false }],
  },
});

async function startPlanka() {
  const server = http.createServer((req, res) => {
    const ok = req.method === 'GET' && req.url === '/api/boards/42' && req.headers['x-api-key'] === KEY;
    res.writeHead(ok ? 200 : 401, { 'Content-Type': 'application/json' });
    res.end(ok ? BOARD : '{"code":"E_UNAUTHORIZED"}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((resolve) => server.close(resolve)) };
}

const enabled = (page) => page.evaluate((list) => list.filter((id) => !document.getElementById(id).disabled), BUTTONS);
const badge = (page) => textOf(page, '#evidenceLedgerState');
const waitBadge = (page, text) => page.waitForFunction((want) => document.getElementById('evidenceLedgerState').textContent === want, text);
const offeredSteps = (page) =>
  page.$$eval('#evidenceLedgerSource option', (options) => options.filter((option) => !option.disabled).map((option) => option.value));
const rows = (page) => page.$$eval('#evidenceLedgerBox .evidence-ledger-entry', (nodes) => nodes.map((node) => node.innerText.split('\n').filter(Boolean)));

async function openSection(page, panel) {
  await page.click('[data-workspace-tab-target="workflows"]');
  await page.selectOption('#workspaceSectionSelect', panel);
}

// The ledger file under the host's data folder, or null.
function findLedger(root) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === LEDGER_FILE) return path.join(entry.parentPath ?? entry.path, entry.name);
  }
  return null;
}

// Answers the next dialog with ANSWER; resolves with its text.
function answerNextDialog(page, answer) {
  return new Promise((resolve) => {
    page.once('dialog', async (dialog) => {
      const message = dialog.message();
      if (answer) await dialog.accept();
      else await dialog.dismiss();
      resolve(message);
    });
  });
}

async function panelShots(page, name) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  for (const width of [1360, 420]) {
    await page.setViewportSize({ width, height: 880 });
    await page.locator('.evidence-ledger-panel').scrollIntoViewIfNeeded();
    await painted(page);
    const file = path.join(screenshotsDir, `${name}-${width}.png`);
    await page.locator('.evidence-ledger-panel').screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 1000, file);
    const overflow = await page.evaluate(() => document.querySelector('.evidence-ledger-panel').scrollWidth - document.querySelector('.evidence-ledger-panel').clientWidth);
    assert.ok(overflow <= 1, `${name} at ${width}: ${overflow} px past the panel`);
  }
  await page.setViewportSize({ width: 1360, height: 880 });
}

describe('evidence ledger panel', () => {
  test('in demo mode the panel needs the application and every button stays off', async () => {
    await withDemoPage(async (page) => {
      await openSection(page, '.evidence-ledger-panel');
      assert.equal(await badge(page), 'app native requise');
      assert.equal(await textOf(page, '#evidenceLedgerBox'), "Le journal persistant est disponible uniquement dans l'application Windows/Linux.");
      assert.deepEqual(await enabled(page), []);
    });
  });

  test('two steps recorded by clicks in the real file, checked, copied, downloaded and reset after the question', async () => {
    const root = makeTempDir('kvh-ledger-');
    const dataDir = path.join(root, 'data');
    const planka = await startPlanka();
    try {
      await withAppPage({ dataDir }, async (page) => {
        await openSection(page, '.evidence-ledger-panel');
        // the silent load at start finds no file: a fresh ledger, nothing to add yet
        await waitBadge(page, '0 preuve · chaîne valide');
        assert.equal(findLedger(dataDir), null);
        assert.deepEqual(await enabled(page), ['refreshEvidenceLedgerBtn', 'copyEvidenceLedgerBtn', 'downloadEvidenceLedgerBtn']);
        assert.deepEqual(await offeredSteps(page), []);
        assert.equal(await textOf(page, '#evidenceLedgerBox'), 'Aucune preuve enregistrée. Observe un board, compile une Vodavarur, propose un routage ou prépare TrialWorks.');

        // a board observed and a plan compiled in their own panels
        await openSection(page, '.board-observer-panel');
        await page.fill('#boardObserverUrl', planka.base);
        await page.fill('#boardObserverBoardId', '42');
        await page.fill('#boardObserverApiKey', KEY);
        await statusAfter(page, () => page.click('#observeBoardBtn'), /^Lecture du board Planka/);
        await openSection(page, '.evidence-ledger-panel');
        assert.deepEqual(await offeredSteps(page), ['board_observed']);
        assert.equal(await textOf(page, '#evidenceLedgerBox'), "Board observé est disponible. L'ajout restera volontaire et ne conservera que ses métriques et empreintes.");
        await openSection(page, '.board-observer-panel');
        await statusAfter(page, () => page.click('[data-compose-board-card="planka:r1"]'));
        await openSection(page, '.workstack-composer-panel');
        await statusAfter(page, () => page.click('#compileWorkstackBtn'), /^Compilation du plan/);

        await openSection(page, '.evidence-ledger-panel');
        assert.deepEqual(await offeredSteps(page), ['board_observed', 'workstack_compiled']);
        assert.equal(await page.inputValue('#evidenceLedgerSource'), 'board_observed');
        await page.selectOption('#evidenceLedgerSource', 'workstack_compiled');
        assert.deepEqual(await statusAfter(page, () => page.click('#appendEvidenceBtn'), /^Validation de la preuve/), ['Vodavarur compilée ajouté au Ledger', 'ok']);
        await page.selectOption('#evidenceLedgerSource', 'board_observed');
        assert.deepEqual(await statusAfter(page, () => page.click('#appendEvidenceBtn'), /^Validation de la preuve/), ['Board observé ajouté au Ledger', 'ok']);
        assert.deepEqual(await statusAfter(page, () => page.click('#appendEvidenceBtn'), /^Validation de la preuve/), ['Cette preuve est déjà dans le Ledger', 'warn']);
        assert.equal(await badge(page), '2 preuves · chaîne valide');
        assert.deepEqual(await enabled(page), BUTTONS);

        const file = findLedger(dataDir);
        assert.ok(file, 'the ledger file is written');
        const onDisk = JSON.parse(fs.readFileSync(file, 'utf8'));
        assert.match(onDisk.ledger_id, /^ledger-[0-9a-f]{24}$/);
        assert.deepEqual(onDisk.entries.map((entry) => entry.event_type), ['workstack_compiled', 'board_observed']);
        const list = await rows(page);
        assert.equal(list.length, 2);
        assert.equal(list[0][0], '2. Board observé');
        assert.match(list[0][1], /^Board Observer · \d{2}\/\d{2}\/\d{4} \d{2}:\d{2}:\d{2}$/);
        assert.equal(list[0][2], `SHA-256 ${onDisk.entries[1].integrity.digest.slice(0, 12)}…${onDisk.entries[1].integrity.digest.slice(-8)}`);
        assert.equal(list[1][0], '1. Vodavarur compilée');
        const summary = await textOf(page, '#evidenceLedgerBox .evidence-ledger-summary');
        assert.ok(summary.startsWith(onDisk.ledger_id + '2 entrée(s) vérifiée(s) · ajouts chaînés uniquement entre deux réinitialisations'));
        assert.ok(summary.endsWith(`tête SHA-256 ${onDisk.head_digest.slice(0, 14)}…${onDisk.head_digest.slice(-8)}`));
        assert.ok(!fs.readFileSync(file, 'utf8').includes('secret description'));
        await panelShots(page, 'evidence-ledger-entries');

        assert.deepEqual(await statusAfter(page, () => page.click('#refreshEvidenceLedgerBtn'), /^Vérification Evidence Ledger/), ['Evidence Ledger vérifié : 2 preuve(s)', 'ok']);

        // a digest altered on disk: refused, shown as such, the file left as it was
        const bytes = fs.readFileSync(file);
        const altered = bytes.toString('utf8').replace(onDisk.entries[0].integrity.digest, 'f'.repeat(64));
        fs.writeFileSync(file, altered);
        const [refused, refusedKind] = await statusAfter(page, () => page.click('#refreshEvidenceLedgerBtn'), /^Vérification Evidence Ledger/);
        assert.equal(refusedKind, 'bad');
        assert.match(refused, /^Evidence Ledger : ./);
        assert.equal(await badge(page), 'chaîne refusée');
        assert.ok((await textOf(page, '#evidenceLedgerBox')).startsWith('Evidence Ledger non fiable'));
        assert.deepEqual(await enabled(page), ['appendEvidenceBtn', 'refreshEvidenceLedgerBtn']);
        assert.equal(fs.readFileSync(file, 'utf8'), altered);
        await panelShots(page, 'evidence-ledger-refused');
        fs.writeFileSync(file, bytes);
        await statusAfter(page, () => page.click('#refreshEvidenceLedgerBtn'), /^Vérification Evidence Ledger/);
        await waitBadge(page, '2 preuves · chaîne valide');

        const copied = await copiedBy(page, () => page.click('#copyEvidenceLedgerBtn'));
        assert.ok(copied.endsWith('}\n'));
        const held = JSON.parse(copied);
        assert.equal(held.head_digest, onDisk.head_digest);
        assert.deepEqual(held.entries, onDisk.entries);

        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#downloadEvidenceLedgerBtn')]);
        assert.equal(download.suggestedFilename(), onDisk.ledger_id + '.json');
        const saved = path.join(root, 'saved.json');
        await download.saveAs(saved);
        assert.equal(fs.readFileSync(saved, 'utf8'), copied);

        // the reset asks first: a refusal calls nothing and leaves the file
        let question = answerNextDialog(page, false);
        await page.click('#clearEvidenceLedgerBtn');
        assert.equal(await question, `Réinitialiser le journal de preuves local ? Les 2 preuves du journal ${onDisk.ledger_id} seront effacées de cet appareil. Le fichier exporté restera votre seule copie.`);
        assert.equal(await badge(page), '2 preuves · chaîne valide');
        assert.deepEqual(fs.readFileSync(file), bytes);

        question = answerNextDialog(page, true);
        assert.deepEqual(await statusAfter(page, () => page.click('#clearEvidenceLedgerBtn')), ['Evidence Ledger réinitialisé', 'ok']);
        await question;
        assert.equal(await badge(page), '0 preuve · chaîne valide');
        assert.equal(findLedger(dataDir), null);
        assert.deepEqual(await offeredSteps(page), ['board_observed', 'workstack_compiled']);
        assert.equal(await page.inputValue('#evidenceLedgerSource'), 'board_observed');
        assert.deepEqual(await enabled(page), ['appendEvidenceBtn', 'refreshEvidenceLedgerBtn', 'copyEvidenceLedgerBtn', 'downloadEvidenceLedgerBtn']);
        const [fresh] = await Promise.all([page.waitForEvent('download'), page.click('#downloadEvidenceLedgerBtn')]);
        assert.equal(fresh.suggestedFilename(), 'korvanta-evidence-ledger.json');
        await panelShots(page, 'evidence-ledger-reset');
      });
    } finally {
      await planka.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});
