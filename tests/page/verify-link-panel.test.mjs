// The verify link's rules: when the link shows, which receipts are complete,
// and the QR drawing with the page's own encoder; then the panel beside the
// signed proof section with a stand-in core, for the keyring line of a first
// signature.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { FakeDocument, createPageContext, el, memoryStorage } from './support/fake-page.mjs';
import { settle } from './support/trialworks-page.mjs';
import { IDS as PROOF_IDS } from '../../ui/app/panels/proof-export/ids.js';
import { IDS as LINK_IDS } from '../../ui/app/panels/verify-link/ids.js';

import {
  QR_PANEL_PX,
  QR_PRINT_PX,
  verifyLinkQrReadable,
  verifyLinkQrSvg,
  verifyLinkReceiptIsComplete,
  verifyLinkShowable,
} from '../../ui/app/panels/verify-link/rules.js';

const qrcode = createRequire(import.meta.url)('qrcode-generator');
const LINK = 'https://korvanta.example/verify#p=' + 'eyJ2Ijoia29ydmFudGEifQ'.repeat(20);

test('the link shows while both documents are ready', () => {
  const receipt = { link: LINK };
  assert.equal(verifyLinkShowable(receipt, { passportReady: true, ledgerReady: true }), true);
  for (const [r, ready] of [
    [receipt, { passportReady: false, ledgerReady: true }],
    [receipt, { passportReady: true, ledgerReady: false }],
    [{ link: '' }, { passportReady: true, ledgerReady: true }],
    [null, { passportReady: true, ledgerReady: true }],
  ]) {
    assert.equal(verifyLinkShowable(r, ready), false);
  }
});

test('a receipt is complete with its schema, its status and a link', () => {
  const good = { schema: 'korvanta.verify_link_receipt.v1', status: 'ready', link: LINK };
  assert.equal(verifyLinkReceiptIsComplete(good), true);
  for (const bad of [{ ...good, status: 'cancelled' }, { ...good, schema: 'x' }, { ...good, link: 5 }, null]) {
    assert.equal(verifyLinkReceiptIsComplete(bad), false);
  }
});

test('the QR code is a scalable SVG of the link, or nothing', () => {
  const svg = verifyLinkQrSvg(LINK, 3, qrcode);
  assert.match(svg, /^<svg /);
  assert.match(svg, /viewBox=/);
  const again = qrcode(0, 'M');
  again.addData(LINK);
  again.make();
  // Two cells of margin: the encoder counts it in pixels.
  assert.equal(svg, again.createSvgTag({ cellSize: 3, margin: 6, scalable: true }));
  const size = again.getModuleCount() * 3 + 2 * 6;
  assert.match(svg, new RegExp(`viewBox="0 0 ${size} ${size}"`));
  assert.notEqual(verifyLinkQrSvg(LINK, 2, qrcode), svg);
  assert.match(verifyLinkQrSvg(LINK, 2, qrcode), new RegExp(`viewBox="0 0 ${again.getModuleCount() * 2 + 8} `));
  assert.equal(verifyLinkQrSvg(LINK, 3, undefined), '');
  // Too long for any QR version: no drawing, the link still shows.
  assert.equal(verifyLinkQrSvg('x'.repeat(5000), 3, qrcode), '');
});

test('the QR code is drawn only when each module gets 3 px of the drawn square, its margin included', () => {
  // modules and 4 margin cells, 3 px each
  const cases = [
    [41, 135, true],
    [41, 134, false],
    [29, 99, true],
    [29, 98, false],
    [0, 136, false],
  ];
  for (const [modules, px, readable] of cases) assert.equal(verifyLinkQrReadable(modules, px), readable, `${modules} modules in ${px} px`);
  const modulesOf = (link) => {
    const code = qrcode(0, 'M');
    code.addData(link);
    code.make();
    return code.getModuleCount();
  };
  const short = 'https://korvanta.example/verify#p=abc';
  assert.ok(verifyLinkQrReadable(modulesOf(short), QR_PANEL_PX));
  assert.match(verifyLinkQrSvg(short, 3, qrcode, QR_PANEL_PX), /^<svg /);
  // A link of the size the core writes: encodable, too dense to read at either size.
  const long = 'https://korvanta.example/verify#p=' + 'eyJ2Ijoia29ydmFudGEifQ'.repeat(90);
  assert.match(verifyLinkQrSvg(long, 3, qrcode), /^<svg /);
  assert.equal(verifyLinkQrSvg(long, 3, qrcode, QR_PANEL_PX), '');
  assert.equal(verifyLinkQrSvg(long, 2, qrcode, QR_PRINT_PX), '');
});

const KEYRING_LINE = "Première signature : le trousseau du système peut demander d'être créé ou déverrouillé pour garder la clé de preuve de ce PC.";
const CREATED = 'Lien vérifiable créé. Il ne quitte pas votre machine tant que vous ne le partagez pas.';

// Both panels as the entry installs them, on a small page with the status
// line, a current passport and a verified ledger; the core answers the link
// with what the test hands it (answer.resolve / reject) and every other
// command is a fault.
async function loadVerifyLink(storage) {
  const document = new FakeDocument();
  for (const id of [...LINK_IDS, ...PROOF_IDS, 'statusText']) document.body.appendChild(el(document, `div#${id}`));
  const asked = [];
  const page = createPageContext({
    document,
    storage,
    shell: { core: { invoke: (name, args) => {
      if (name !== 'export_brevant_verify_link') return Promise.reject(new Error(`unexpected ${name}`));
      let answer;
      const promise = new Promise((resolve, reject) => (answer = { resolve, reject }));
      asked.push({ args, answer });
      return promise;
    } } },
  });
  page.load('app/panels/status/status.js');
  page.module('app/panels/verify-link/verify-link.js');
  page.run(`provide({
      currentCapabilityPassport: () => ({ integrity: { digest: 'p'.repeat(64) } }),
      capabilityPassportIsCurrent: () => true,
      evidenceLedgerDocument: () => ({ verification: { chain_valid: true }, integrity: { digest: 'l'.repeat(64) } }),
    });
    installVerifyLink(panelContext(${JSON.stringify(LINK_IDS)}));
    installProofExport(panelContext(${JSON.stringify(PROOF_IDS)}));`);
  const text = (id) => document.getElementById(id).textContent;
  const small = () => document.getElementById('proofExportBox').querySelector('small')?.textContent ?? null;
  const create = async () => {
    document.getElementById('createVerifyLinkBtn').click();
    await settle();
    return asked.at(-1);
  };
  return { page, text, small, create, asked };
}

const RECEIPT = { schema: 'korvanta.verify_link_receipt.v1', status: 'ready', link: 'https://korvanta.example/verify#p=abc' };

test('the keyring line is said before a first signature by the verify link, kept while it runs, and once', async () => {
  const storage = memoryStorage();
  const panel = await loadVerifyLink(storage);
  assert.equal(panel.page.document.getElementById('createVerifyLinkBtn').disabled, false);
  const first = await panel.create();
  assert.ok(first, 'the link asked of the core');
  assert.equal(panel.text('statusText'), KEYRING_LINE, 'on the status line before the core answers');
  assert.equal(panel.text('proofExportState'), 'vérification native');
  // past the status notice's own seconds, the line stays in the section's box
  panel.page.advance(20_000);
  assert.equal(panel.small(), KEYRING_LINE, 'in the box while the signature runs');
  first.answer.resolve(RECEIPT);
  await settle();
  assert.equal(panel.text('statusText'), CREATED);
  assert.doesNotMatch(panel.text('proofExportBox'), /trousseau/);
  assert.equal(panel.page.document.getElementById('verifyLinkField').value, RECEIPT.link);

  // signed once: neither the next link nor a page loaded again says it
  const second = await panel.create();
  assert.notEqual(panel.text('statusText'), KEYRING_LINE);
  assert.equal(panel.small(), null);
  second.answer.resolve(RECEIPT);
  await settle();
  const again = await loadVerifyLink(storage);
  await again.create();
  assert.notEqual(again.text('statusText'), KEYRING_LINE);
  assert.equal(again.small(), null);
});

test('a first signature that failed says the keyring line again next time', async () => {
  const panel = await loadVerifyLink(memoryStorage());
  const first = await panel.create();
  assert.equal(panel.small(), KEYRING_LINE);
  first.answer.reject('Trousseau du système verrouillé.');
  await settle();
  assert.equal(panel.text('statusText'), 'Lien vérifiable : Trousseau du système verrouillé.');
  assert.equal(panel.small(), null);
  await panel.create();
  assert.equal(panel.text('statusText'), KEYRING_LINE);
  assert.equal(panel.small(), KEYRING_LINE);
});
