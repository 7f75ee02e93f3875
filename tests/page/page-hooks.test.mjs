// Optional hooks: every function a panel reads through a `typeof X === "function"`
// guard, or by name through one of the page's hook helpers, must be defined
// somewhere in the page, unless the page does not have that feature yet.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

const ui = new URL('../../ui/', import.meta.url).pathname;
// The scripts of a folder; with deep, of its sub-folders too.
const read = (dir, deep = false) =>
  readdirSync(join(ui, dir), { withFileTypes: true }).flatMap((entry) => {
    const name = join(dir, entry.name);
    if (entry.isDirectory()) return deep ? read(name, true) : [];
    return entry.name.endsWith('.js') ? [{ name, text: readFileSync(join(ui, name), 'utf8') }] : [];
  });
const helpers = read('.');
// The library checks the functions it is given; the hooks are the panels' reads.
const library = read('app/lib');
const panels = read('app', true).filter(({ name }) => !name.startsWith(join('app', 'lib') + '/'));

// Read by the page for features it does not have yet.
const ABSENT = new Set([
]);
// Provided by the browser.
const PLATFORM = new Set(['ClipboardItem', 'MutationObserver', 'ResizeObserver']);

function definedNames() {
  const names = new Set();
  const patterns = [
    /\bfunction\s*\*?\s*([A-Za-z_$][\w$]*)\s*\(/g,
    /\bclass\s+([A-Za-z_$][\w$]*)/g,
    /\b(?:const|let|var)\s+([A-Za-z_$][\w$]*)/g,
    /\b(?:window|globalThis)\.([A-Za-z_$][\w$]*)\s*=[^=]/g,
  ];
  for (const { text } of [...helpers, ...library, ...panels]) {
    for (const pattern of patterns) for (const match of text.matchAll(pattern)) names.add(match[1]);
    // names offered to the registry: provide({ name, other: value })
    for (const block of text.matchAll(/\bprovide\(\{([^}]*)\}\)/g)) {
      for (const key of block[1].matchAll(/(?:^|,)\s*([A-Za-z_$][\w$]*)\s*(?=[:,]|$)/g)) names.add(key[1]);
    }
  }
  return names;
}

function hookReads() {
  const reads = [];
  const patterns = [
    /typeof\s+([A-Za-z_$][\w$]*)\s*[!=]==?\s*["']function["']/g,
    /\b(?:readinessHook|readinessAsyncHook|pageHook|fieldTestHook)\(\s*["']([A-Za-z_$][\w$]*)["']/g,
  ];
  for (const { name, text } of panels) {
    for (const pattern of patterns) {
      for (const match of text.matchAll(pattern)) {
        if (text.slice(Math.max(0, match.index - 1), match.index) === '.') continue;
        reads.push({ file: name, hook: match[1] });
      }
    }
  }
  return reads;
}

test('every hook a panel reads is defined by the page or listed as absent', () => {
  const defined = definedNames();
  const reads = hookReads();
  assert.ok(reads.length > 50, 'the scan finds the hooks');
  const missing = reads
    .filter(({ hook }) => !defined.has(hook) && !ABSENT.has(hook) && !PLATFORM.has(hook))
    .map(({ file, hook }) => file + ': ' + hook);
  assert.deepEqual([...new Set(missing)], []);
});

test('a feature listed as absent is not defined by the page', () => {
  const defined = definedNames();
  assert.deepEqual([...ABSENT].filter((hook) => defined.has(hook)), []);
});
