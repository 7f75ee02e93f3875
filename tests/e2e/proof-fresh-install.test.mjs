// The signed proof section on a fresh installation, clicked as a person
// clicks it: no ledger file and no entry; after a scan and the passport made
// by its panel, the first export shows its receipt, and a verify link made
// after the bundle names the ledger digest the bundle holds. That link is
// too long for a QR code a phone reads: the panel shows the link alone with
// the line that says so. Screenshots at 1360x880.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { analyseMachine, makeTempDir, screenshotAt, statusAfter, textOf, withAppPage } from './support/page-host.mjs';

const screenshot = (page, name) => screenshotAt(page, '#proofExportDetails', name);

const linkEnvelope = (link) => JSON.parse(Buffer.from(link.split('#p=')[1], 'base64url').toString('utf8'));

test('a fresh installation exports its first bundle, shows the receipt, and its verify link names the same ledger', { timeout: 180_000 }, async () => {
  const dataDir = makeTempDir('kvh-proofs-fresh-');
  await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
    assert.equal(fs.existsSync(path.join(dataDir, 'evidence-ledger-v1.json')), false);
    await page.evaluate(() => __KORVANTA_PAGE__.setWorkspaceTab('overview'));
    await analyseMachine(page);
    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('workflows', document.querySelector('.capability-passport-panel')));
    const [generated] = await statusAfter(page, () => page.click('#generateCapabilityPassportBtn'));
    assert.equal(generated, 'Instantané IA généré · cohérence JSON vérifiée');

    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('workflows', document.querySelector('.evidence-ledger-panel')));
    await page.click('#proofExportDetails > summary');
    await page.waitForFunction(() => !document.getElementById('exportBrevantProofBtn').disabled);
    assert.equal(await textOf(page, '#proofExportState'), 'prêt à exporter');

    const [status, tone] = await statusAfter(page, () => page.click('#exportBrevantProofBtn'), /^Première signature : /);
    assert.deepEqual([status, tone], ['Dossier de preuve signé, écrit et relu localement.', 'ok']);
    const [file] = fs.readdirSync(path.join(dataDir, 'picked'));
    const bundle = JSON.parse(fs.readFileSync(path.join(dataDir, 'picked', file), 'utf8'));
    assert.equal(bundle.references.ledger_entries, 0);
    // The receipt describes the ledger the panel holds: it shows.
    assert.equal(await textOf(page, '#proofExportState'), 'export relu et signé');
    assert.match(await textOf(page, '#proofExportBox'), new RegExp(file.replace(/\./g, '\\.')));
    await screenshot(page, 'proof-fresh-install-exported-1360.png');

    const [created] = await statusAfter(page, () => page.click('#createVerifyLinkBtn'));
    assert.equal(created, 'Lien vérifiable créé. Il ne quitte pas votre machine tant que vous ne le partagez pas.');
    const link = await page.inputValue('#verifyLinkField');
    const { payload } = linkEnvelope(link);
    assert.equal(payload.digests.ledger_sha256, bundle.references.ledger_sha256);
    assert.equal(payload.digests.passport_sha256, bundle.references.passport_sha256);
    // Still the receipt of the same ledger after the link was made.
    assert.equal(await textOf(page, '#proofExportState'), 'export relu et signé');

    // A link of this length makes modules under 3 px in the panel's square:
    // the link alone, and the line that says why.
    const qr = await page.evaluate(() => ({
      qrHidden: document.getElementById('verifyLinkQr').hidden,
      drawn: document.querySelectorAll('#verifyLinkQr svg').length,
      note: document.getElementById('verifyLinkQrNote').textContent,
      noteShown: document.getElementById('verifyLinkQrNote').checkVisibility(),
    }));
    assert.ok(link.length > 1000, `link of ${link.length} characters`);
    assert.deepEqual(qr, {
      qrHidden: true,
      drawn: 0,
      note: 'Lien trop long pour un QR code lisible : copiez-le et partagez-le tel quel.',
      noteShown: true,
    });
    await screenshot(page, 'proof-fresh-install-verify-link-1360.png');
  });
  fs.rmSync(dataDir, { recursive: true, force: true });
});
