// Light checks of the two stylesheets: tokens, local references, font stacks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { assembleStyles } from '../../tools/page-build/build.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const uiDir = join(root, 'ui');
// styles.css as the build writes it: the shared sheet and the panels' own.
const sheets = [
  ['styles.css', assembleStyles()],
  ['interface.css', readFileSync(join(uiDir, 'interface.css'), 'utf8')],
].map(([name, text]) => ({ name, text: text.replace(/\/\*[\s\S]*?\*\//g, '') }));

// Flat list of {selector, body} for every block that holds declarations,
// whatever @media it sits in.
function rules(css) {
  const out = [];
  const stack = [];
  let start = 0;
  for (let i = 0; i < css.length; i += 1) {
    const ch = css[i];
    if (ch === '{') {
      stack.push({ selector: css.slice(start, i).trim(), open: i + 1 });
      start = i + 1;
    } else if (ch === '}') {
      const block = stack.pop();
      const body = css.slice(block.open, i);
      if (!body.includes('{')) out.push({ selector: block.selector, body });
      start = i + 1;
    } else if (ch === ';' && stack.length === 0) {
      start = i + 1;
    }
  }
  return out;
}

function declarations(body) {
  const map = new Map();
  for (const part of body.split(';')) {
    const at = part.indexOf(':');
    if (at > 0) map.set(part.slice(0, at).trim(), part.slice(at + 1).trim());
  }
  return map;
}

const allRules = sheets.flatMap((s) => rules(s.text).map((r) => ({ ...r, sheet: s.name })));

function definedOn(selector) {
  const names = new Set();
  for (const r of allRules.filter((x) => x.selector === selector)) {
    for (const key of declarations(r.body).keys()) if (key.startsWith('--')) names.add(key);
  }
  return names;
}

test('design tokens are declared on the root and the shell root', () => {
  const tokens = [
    '--chassis', '--bg', '--surface', '--surface-2', '--surface-3', '--well', '--line', '--line-soft',
    '--line-strong', '--text', '--muted', '--muted-2', '--accent', '--accent-hi', '--accent-ink', '--cyan',
    '--green', '--amber', '--red', '--plate', '--bevel', '--shadow', '--status-height', '--font-display',
  ];
  const onRoot = definedOn(':root');
  assert.deepEqual(tokens.filter((t) => !onRoot.has(t)), []);

  const rootDecl = declarations(allRules.find((r) => r.selector === ':root').body);
  assert.equal(rootDecl.get('--accent'), '#d9ba82');
  assert.equal(rootDecl.get('--bg'), '#171512');
  assert.equal(rootDecl.get('color-scheme'), 'dark');

  const onShell = definedOn('.app-shell');
  for (const t of ['--workspace-accent', '--workspace-accent-soft', '--workspace-accent-border', '--workspace-accent-shadow']) {
    assert.ok(onShell.has(t), `${t} on .app-shell`);
  }
});

test('every var() used is declared somewhere', () => {
  const declared = new Set();
  for (const r of allRules) for (const key of declarations(r.body).keys()) if (key.startsWith('--')) declared.add(key);
  const missing = new Set();
  for (const s of sheets) {
    for (const m of s.text.matchAll(/var\(\s*(--[\w-]+)/g)) if (!declared.has(m[1])) missing.add(`${s.name}: ${m[1]}`);
  }
  assert.deepEqual([...missing], []);
});

test('url() references stay inside ui/ and exist; no remote @import', () => {
  for (const s of sheets) {
    for (const m of s.text.matchAll(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g)) {
      const ref = m[2].trim();
      assert.doesNotMatch(ref, /^([a-z][\w+.-]*:|\/\/)/i, `${s.name}: ${ref} must be a relative path`);
      const file = resolve(uiDir, ref.replace(/^\//, '').split(/[?#]/)[0]);
      assert.ok(file.startsWith(uiDir + '/'), `${s.name}: ${ref} leaves ui/`);
      assert.ok(existsSync(file), `${s.name}: ${ref} does not exist`);
    }
    for (const m of s.text.matchAll(/@import\s+([^;]+);/g)) {
      assert.doesNotMatch(m[1], /(https?:)?\/\//i, `${s.name}: remote @import ${m[1]}`);
    }
  }
  // the top bar's picture is the one under assets/
  assert.match(sheets[0].text, /url\("assets\/local-ai-hardware-bg\.png"\)/);
});

test('the two pictures under assets/ are PNGs of the expected sizes', () => {
  for (const [name, w, h] of [['local-ai-hardware-bg.png', 1920, 1080], ['local-ai-hardware-thumb.png', 768, 768]]) {
    const png = readFileSync(join(uiDir, 'assets', name));
    assert.equal(png.subarray(0, 8).toString('latin1'), '\x89PNG\r\n\x1a\n', name);
    assert.equal(png.subarray(12, 16).toString('latin1'), 'IHDR', name);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [w, h], name);
  }
});

test('Segoe UI Variable stacks fall back to faces present on Linux', () => {
  const stacks = [];
  for (const r of allRules) {
    for (const [key, value] of declarations(r.body)) {
      if ((key === 'font-family' || key.startsWith('--font')) && value.includes('Segoe UI Variable')) stacks.push(value);
    }
  }
  assert.ok(stacks.some((v) => v.startsWith('"Segoe UI Variable Text"')), 'text stack');
  assert.ok(stacks.some((v) => v.startsWith('"Segoe UI Variable Display"')), 'display stack');
  for (const value of stacks) {
    const faces = value.split(',').map((f) => f.trim());
    assert.equal(faces.at(-1), 'sans-serif', value);
    assert.ok(faces.includes('system-ui') || faces.includes('"DejaVu Sans"'), value);
    assert.ok(faces.includes('"Segoe UI"'), value);
  }
});

test('the screen layer carries no print rules; the base layer hides the shell in print', () => {
  assert.doesNotMatch(sheets[1].text, /@media\s+print/);
  const print = sheets[0].text.slice(sheets[0].text.indexOf('@media print'));
  assert.match(print, /\.app-shell\s*\{[^}]*display:\s*none/);
  assert.match(print, /\.print-report-root\s*\{[^}]*display:\s*block/);
});

test('the page loads the base sheet, then the screen layer for screen only', () => {
  const page = readFileSync(join(uiDir, 'index.html'), 'utf8');
  const base = page.indexOf('href="./styles.css"');
  const screen = page.search(/<link[^>]*href="\.\/interface\.css"[^>]*>/);
  assert.ok(base > 0 && screen > base);
  assert.match(page.slice(screen).split('>')[0], /media="screen"/);
});

// An unclosed rule swallows the rules after it without an error: each
// problem as "line N: what"; comments and strings are skipped.
function structureProblems(text) {
  const problems = [];
  const stack = []; // true for an at-rule block that holds rules
  let line = 1;
  let prelude = '';
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '\n') line += 1;
    if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      if (end < 0) return [...problems, `line ${line}: unclosed comment`];
      line += (text.slice(i, end).match(/\n/g) || []).length;
      i = end + 1;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < text.length && text[j] !== c && text[j] !== '\n') j += text[j] === '\\' ? 2 : 1;
      i = j;
    } else if (c === '{') {
      if (stack.length > 0 && !stack[stack.length - 1]) problems.push(`line ${line}: a rule opens inside a rule`);
      stack.push(/^\s*@(media|supports|container|layer|document|keyframes|-webkit-keyframes)\b/.test(prelude));
      prelude = '';
    } else if (c === '}') {
      if (stack.length === 0) problems.push(`line ${line}: a closing brace without a rule`);
      stack.pop();
      prelude = '';
    } else if (c === ';' && (stack.length === 0 || stack[stack.length - 1])) {
      prelude = '';
    } else {
      prelude += c;
    }
  }
  if (stack.length > 0) problems.push(`end: ${stack.length} rule(s) left open`);
  return problems;
}

test('a table of style sheet texts finds the unclosed rule', () => {
  for (const [text, problems] of [
    ['a { color: red; }\n@media (max-width: 9px) { b { c: d; } }', []],
    ['a { content: "}"; }', []],
    ['a { color: red;\n\nb { color: blue; }', ['line 3: a rule opens inside a rule', 'end: 1 rule(s) left open']],
    ['a { }\n}', ['line 2: a closing brace without a rule']],
  ]) {
    assert.deepEqual(structureProblems(text), problems, text);
  }
});

test('every rule of the two stylesheets closes before the next one opens', () => {
  for (const { name } of sheets) {
    assert.deepEqual(structureProblems(readFileSync(join(uiDir, name), 'utf8')), [], name);
  }
});

test('the page stylesheet is the shared sheet, then each listed panel sheet in order', async () => {
  const { assembleStyles } = await import('../../tools/page-build/build.mjs');
  const { mkdtempSync, mkdirSync, writeFileSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const dir = mkdtempSync(join(tmpdir(), 'kvh-styles-'));
  try {
    const base = join(dir, 'base.css');
    writeFileSync(base, '.a{}');
    const panels = join(dir, 'panels');
    for (const name of ['one', 'two']) {
      mkdirSync(join(panels, name), { recursive: true });
      writeFileSync(join(panels, name, 'styles.css'), `.${name}{}\n`);
    }
    writeFileSync(join(panels, 'styles.json'), '["two","one"]');
    assert.equal(assembleStyles(base, panels), '.a{}\n\n/* two */\n.two{}\n\n/* one */\n.one{}\n');
    writeFileSync(join(panels, 'styles.json'), '["two"]');
    assert.throws(() => assembleStyles(base, panels), /missing from .*styles\.json: one/);
    writeFileSync(join(panels, 'styles.json'), '["two","one","three"]');
    assert.throws(() => assembleStyles(base, panels), /names three, which has no styles\.css/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
