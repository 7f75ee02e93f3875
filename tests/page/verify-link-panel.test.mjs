// The verify link's rules: when the link shows, which receipts are complete,
// and the QR drawing with the page's own encoder.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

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
