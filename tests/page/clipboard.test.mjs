// The page's copies: what the status line says once the text is written, or
// why it is not, in French whatever the webview's own refusal says.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { copyText, writeClipboardLater } from '../../ui/app/lib/clipboard.js';

const refusal = () => Object.assign(new Error('The request is not allowed by the user agent or the platform in the current context.'), { name: 'NotAllowedError' });

// Runs BODY with CLIPBOARD as the webview's (undefined: none).
async function withClipboard(clipboard, body) {
  const before = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
  Object.defineProperty(globalThis, 'navigator', { value: clipboard === undefined ? {} : { clipboard }, configurable: true });
  try {
    return await body();
  } finally {
    if (before) Object.defineProperty(globalThis, 'navigator', before);
  }
}

test('a copy says it is done, or why not, as its caller asks', async () => {
  const written = [];
  const accepting = { writeText: async (text) => void written.push(text) };
  const refusing = { writeText: async () => { throw refusal(); } };
  const failing = { writeText: async () => { throw new Error('disque plein'); } };
  const cases = [
    ['written', accepting, {}, true, [['Copié', 'ok']]],
    ['written, tone asked', accepting, { tone: 'warn' }, true, [['Copié', 'warn']]],
    ['refused, after the prefix', refusing, { failed: 'Copie impossible : ' }, false, [['Copie impossible : le presse-papiers a refusé la copie', 'bad']]],
    ['refused, as a sentence', refusing, {}, false, [['Le presse-papiers a refusé la copie', 'bad']]],
    ['refused, tone asked', refusing, { failedTone: 'warn' }, false, [['Le presse-papiers a refusé la copie', 'warn']]],
    ['refused, left unsaid', refusing, { failed: null }, false, []],
    ['another failure, its own text', failing, { failed: 'Copie impossible : ' }, false, [['Copie impossible : disque plein', 'bad']]],
    ['no clipboard', undefined, {}, false, [['Presse-papiers indisponible', 'bad']]],
    ['no clipboard, after the prefix', undefined, { failed: 'Copie du lien impossible : ' }, false, [['Copie du lien impossible : presse-papiers indisponible', 'bad']]],
  ];
  for (const [name, clipboard, options, copied, said] of cases) {
    const lines = [];
    const answer = await withClipboard(clipboard, () => copyText('texte', (text, tone) => lines.push([text, tone]), 'Copié', options));
    assert.equal(answer, copied, name);
    assert.deepEqual(lines, said, name);
  }
  assert.deepEqual(written, ['texte', 'texte']);

  // a copy with nothing to say once done says nothing then
  const lines = [];
  assert.equal(await withClipboard(accepting, () => copyText('note', (text) => lines.push(text), '')), true);
  assert.deepEqual(lines, []);
});

test('a text still being made goes to the clipboard in the same call, and its own failure wins', async () => {
  const items = [];
  globalThis.ClipboardItem = class {
    constructor(parts) {
      this.parts = parts;
    }
  };
  try {
    let made;
    const pending = new Promise((resolve) => (made = resolve));
    const accepting = {
      write: async (list) => {
        items.push(...list);
        return Promise.all(list.map((item) => item.parts['text/plain']));
      },
    };
    const writing = withClipboard(accepting, () => writeClipboardLater(pending));
    await Promise.resolve();
    assert.equal(items.length, 1, 'handed over before the text exists');
    made('# Carte');
    await writing;
    assert.equal(await (await items[0].parts['text/plain']).text(), '# Carte');

    const refusing = { write: async () => { throw refusal(); } };
    await assert.rejects(withClipboard(refusing, () => writeClipboardLater(Promise.reject(new Error('carte non finalisée')))), /carte non finalisée/);
    await assert.rejects(withClipboard(refusing, () => writeClipboardLater(Promise.resolve('texte'))), { name: 'NotAllowedError' });
    await assert.rejects(withClipboard(undefined, () => writeClipboardLater(Promise.resolve('texte'))), /Presse-papiers indisponible/);
  } finally {
    delete globalThis.ClipboardItem;
  }
});
