// The build's check of names used without an import, with its per-module
// cache: the same faults with the cache cold, warm, stale or broken, and a
// changed module checked again; oxlint's answers (the build's first run)
// the same as the parser's, case by case, and the parser's when oxlint
// fails; the build itself reports them the same way.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { defaultNamesCache, knownGlobalNames, lintNames, oxlintCommand, repoRoot, startNamesCheck, undeclaredNames } from '../../tools/page-build/build.mjs';

const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

// Writes FILES ({ name: text }) into a new folder; the metafile the bundle
// would give for them.
function modules(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-page-build-'));
  const inputs = { 'catalogue:commands.json': {} };
  for (const [name, text] of Object.entries(files)) {
    fs.writeFileSync(path.join(dir, name), text);
    inputs[path.join(dir, name)] = {};
  }
  return { dir, metafile: { inputs }, cache: path.join(dir, 'names-cache.json') };
}

const names = (faults) => faults.map((fault) => fault.replace(/^.*\/([^/]+:\d+:\d+: )/, '$1'));

test('the names check answers the same with its cache cold, warm, stale or broken', (t) => {
  const { dir, metafile, cache } = modules({
    'a.js': "import { b } from './b.js';\nexport const a = () => b + missing;\n",
    'b.js': 'export const b = window.innerWidth + Math.PI;\n',
  });
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const expected = ['a.js:2:28: missing is neither declared nor imported'];
  for (const [name, prepare] of [
    ['without a cache file', () => fs.rmSync(cache, { force: true })],
    ['with the cache the previous check wrote', () => {}],
    ['with a file that is not JSON', () => fs.writeFileSync(cache, '{"checker":')],
    ['with a cache of another checker', () => {
      const written = JSON.parse(fs.readFileSync(cache, 'utf8'));
      fs.writeFileSync(cache, JSON.stringify({ ...written, checker: 'other' }));
    }],
    ['with answers of the wrong shape', () => {
      const written = JSON.parse(fs.readFileSync(cache, 'utf8'));
      const modulesByDigest = Object.fromEntries(Object.keys(written.modules).map((digest) => [digest, [{ name: 7 }]]));
      fs.writeFileSync(cache, JSON.stringify({ ...written, modules: modulesByDigest }));
    }],
  ]) {
    prepare();
    assert.deepEqual(names(undeclaredNames(metafile, cache)), expected, name);
  }
  assert.deepEqual(names(undeclaredNames(metafile)), expected, 'with no cache at all');
});

test('a module is read from the cache by its text and checked again once its text changes', (t) => {
  const text = 'export const a = 1;\n';
  const { dir, metafile, cache } = modules({ 'a.js': text, 'b.js': 'export const b = 2;\n' });
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  assert.deepEqual(undeclaredNames(metafile, cache), []);
  const written = JSON.parse(fs.readFileSync(cache, 'utf8'));
  assert.deepEqual(Object.keys(written.modules).sort(), [sha256(text), sha256('export const b = 2;\n')].sort());

  // an answer planted under a.js's digest is what the check reports: the text is not parsed again
  written.modules[sha256(text)] = [{ name: 'planted', line: 9, column: 3 }];
  fs.writeFileSync(cache, JSON.stringify(written));
  assert.deepEqual(names(undeclaredNames(metafile, cache)), ['a.js:9:3: planted is neither declared nor imported']);

  // a.js changed: checked again, whatever the cache held
  fs.writeFileSync(path.join(dir, 'a.js'), 'export const a = unknownName;\n');
  assert.deepEqual(names(undeclaredNames(metafile, cache)), ['a.js:1:18: unknownName is neither declared nor imported']);
  // back to the first text: parsed again (the planted answer went with the last check), and only this check's modules are kept
  fs.writeFileSync(path.join(dir, 'a.js'), text);
  delete metafile.inputs[path.join(dir, 'b.js')];
  assert.deepEqual(undeclaredNames(metafile, cache), []);
  assert.deepEqual(Object.keys(JSON.parse(fs.readFileSync(cache, 'utf8')).modules), [sha256(text)]);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['a.js', 'b.js', 'names-cache.json'], 'no temporary file is left');
});

test('the default cache sits beside the output folder, which the staging empties', () => {
  assert.equal(defaultNamesCache('/b/test/frontend/app.js'), '/b/test/frontend.names-cache.json');
});

// Modules whose names the two checkers could read apart, each with the
// faults it must give: scopes of parameters, classes, loops and blocks, the
// forms of import and export, the directives and forms oxlint does not
// check (left to the parser), and lines and columns after non-ASCII text
// and other line breaks.
const CASES = {
  'params.js': ['export function f(a = later, { b = a } = {}) {\n  var later = 1;\n  return a + b + arguments.length;\n}\n', ['1:23 later']],
  'classes.js': ['export class A extends Base {\n  x = fieldInit;\n  static y = 1;\n  static { staticBlock; }\n  m() { return super.m + A; }\n}\n', ['1:24 Base', '2:7 fieldInit', '4:12 staticBlock']],
  'named-class.js': ['export const c = class Named { m() { return Named + Outer; } };\n', ['1:53 Outer']],
  'operators.js': ['export const t = typeof maybe === "x" && delete obj.p && void 0;\nlet cc;\nexport const q = a?.b ?? (cc ||= d);\n', ['1:25 maybe', '1:49 obj', '3:18 a', '3:34 d']],
  'objects.js': ['export const o = { short, [computed]: 1, ...spread };\nconst { e = defA, f: [g = defC] } = {};\nexport { e, g };\n', ['1:20 short', '1:28 computed', '1:45 spread', '2:13 defA', '2:27 defC']],
  'loops.js': ['for (loopVar of []) {}\nundeclaredWrite = 1;\nouter: for (;;) { break outer; }\nswitch (s) { case k: { let z = 1; break; } }\n', ['1:6 loopVar', '2:1 undeclaredWrite', '4:9 s', '4:19 k']],
  'hoisting.js': ['function early() { return later2; }\nlet later2 = 1;\nif (early) { function blockFn() {} }\nexport const h = () => blockFn() + early;\n', ['4:24 blockFn']],
  'shadow.js': ['export const window = 1;\nexport const use = () => window + document + notAGlobal;\n', ['2:46 notAGlobal']],
  'templates.js': ['export const tpl = (x) => tag`a${x}${y}`;\nexport async function* gen() { for await (const v of src) yield v; await p; }\n', ['1:27 tag', '1:38 y', '2:54 src', '2:74 p']],
  'imports.js': ["import * as ns from './shadow.js';\nimport { use as renamed } from './shadow.js';\nexport const v = ns.use + renamed + use;\n", ['3:37 use']],
  'export-default.js': ['export const d = 1;\nexport default missingDefault;\n', ['2:16 missingDefault']],
  'directive.js': ['// eslint-disable-next-line\nexport const a = hiddenFromLinter;\n', ['2:18 hiddenFromLinter']],
  'non-ascii.js': ['export const s = "éèà€😀"; export const t = () => missingU;\n/* ça 😀 */ export const u = missingV;\n', ['1:51 missingU', '2:30 missingV']],
  'line-breaks.js': ['export const a = 1;\r\nexport const b = crlfName;\rexport const c = crName;\u2028export const e = lsName;\n', ['2:18 crlfName', '3:18 crName', '4:18 lsName']],
  'node-globals.js': ['export const n = process.env.HOME + Buffer.byteLength("a");\n', ['1:18 process', '1:37 Buffer']],
  'builtins.js': ['export const x = Math.max(globalThis.y, NaN) + BigInt(1) + Iterator + structuredClone + requestAnimationFrame;\n', []],
};
const expectedFaults = Object.entries(CASES).flatMap(([file, [, faults]]) =>
  faults.map((fault) => `${file}:${fault.replace(' ', ': ')} is neither declared nor imported`)).sort();

// The CASES in a folder of their own, with fillers up to oxlint's floor.
function caseModules() {
  const files = Object.fromEntries(Object.entries(CASES).map(([file, [text]]) => [file, text]));
  for (let index = 0; index < 30; index += 1) files[`filler${index}.js`] = `export const filler${index} = ${index};\n`;
  return modules(files);
}

test("oxlint's answers are the parser's, case by case, and the parser's own when oxlint fails", async (t) => {
  const { dir, metafile } = caseModules();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  assert.deepEqual(names(undeclaredNames(metafile)).sort(), expectedFaults, 'the parser');
  for (const [road, options] of [
    ['oxlint given the files', {}],
    ['oxlint given the folder', { linting: lintNames(oxlintCommand(), [dir]) }],
    ['a linter that does not start', { linter: [path.join(dir, 'no-such-linter')] }],
    ['a linter that fails', { linter: [process.execPath, '-e', 'process.exit(3)'] }],
    ['a linter that checks fewer files', { linter: [process.execPath, '-e', 'console.log(JSON.stringify({ number_of_files: 1, diagnostics: [] })); process.exit(1)'] }],
    ['a linter that answers for another file', {
      linter: [process.execPath, '-e', `console.log(JSON.stringify({ number_of_files: 45, diagnostics: [{ code: 'eslint(no-undef)', filename: '/elsewhere.js', labels: [{ span: { offset: 0, length: 1 } }] }] })); process.exit(1)`],
    }],
  ]) {
    const check = startNamesCheck(dir, null, null, options);
    assert.deepEqual(names(await check.finish(metafile)).sort(), expectedFaults, road);
  }
});

test('every name oxlint knows on its own is known to the build', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-page-build-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const { createRequire } = await import('node:module');
  const globals = createRequire(import.meta.url)('globals');
  const reserved = new Set(['await', 'yield', 'let', 'static', 'implements', 'interface', 'package', 'private', 'protected', 'public', 'arguments', 'eval']);
  const candidates = [...new Set([...Object.values(globals).flatMap((set) => Object.keys(set)), ...Object.getOwnPropertyNames(globalThis)])]
    .filter((name) => /^[A-Za-z_$][\w$]*$/.test(name) && !reserved.has(name));
  const file = path.join(dir, 'names.js');
  fs.writeFileSync(file, candidates.map((name) => `void ${name};`).join('\n') + '\n');
  const report = await lintNames(oxlintCommand(), [file]);
  assert.equal(report?.checked, 1);
  const text = fs.readFileSync(file);
  const reported = new Set(report.places.get(file).map(({ offset, length }) => text.subarray(offset, offset + length).toString()));
  const known = knownGlobalNames();
  assert.ok(reported.size > 1000, `oxlint reported ${reported.size} names`);
  assert.deepEqual(candidates.filter((name) => !reported.has(name) && !known.has(name)), []);
});

test('the build stops on names used without an import, found by oxlint or its cache, with their line and column', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-page-build-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const page = path.join(dir, 'page');
  fs.mkdirSync(page);
  // enough modules for oxlint to check them when the cache does not answer
  const count = 60;
  const faulty = {
    'm7.js': 'export function m7(a = later) {\n  var later = 1;\n  return () => a + window.innerWidth + missingOne;\n}\n',
    'm41.js': 'export class M41 {\n  run() { return `${document.title}${missingTwo}`; }\n}\n',
  };
  for (let index = 0; index < count; index += 1) {
    const name = `m${index}.js`;
    fs.writeFileSync(path.join(page, name), faulty[name] ?? `export const m${index} = (value) => Math.max(value, ${index});\n`);
  }
  const imports = Array.from({ length: count }, (_, index) => `import * as m${index} from './m${index}.js';`).join('\n');
  fs.writeFileSync(path.join(page, 'main.js'), `${imports}\nexport const modules = [${Array.from({ length: count }, (_, index) => `m${index}`).join(', ')}];\n`);
  const out = path.join(dir, 'frontend', 'app.js');
  fs.mkdirSync(path.dirname(out));
  const build = () =>
    spawnSync(process.execPath, [path.join(repoRoot, 'tools/page-build/build.mjs'), '--entry', path.join(page, 'main.js'),
      '--catalogue', path.join(repoRoot, 'tests/fixtures/command-catalogue.json'), '--out', out], { encoding: 'utf8' });
  const where = (file) => path.relative(repoRoot, path.join(page, file));
  const expected = [
    'names used without an import:',
    `${where('m41.js')}:2:38: missingTwo is neither declared nor imported`,
    `${where('m7.js')}:1:24: later is neither declared nor imported`,
    `${where('m7.js')}:3:40: missingOne is neither declared nor imported`,
  ];
  for (const [run, prepare] of [
    ['without a names cache', () => {}],
    ['with the cache the first run wrote', () => {}],
    ['with a cache of another checker', () => {
      const written = JSON.parse(fs.readFileSync(defaultNamesCache(out), 'utf8'));
      fs.writeFileSync(defaultNamesCache(out), JSON.stringify({ ...written, checker: 'other' }));
    }],
  ]) {
    prepare();
    const result = build();
    assert.equal(result.status, 1, run);
    assert.deepEqual(result.stderr.trim().split('\n').sort(), [...expected].sort(), run);
    assert.equal(fs.existsSync(out), false, `${run}: no bundle is left`);
    assert.equal(fs.existsSync(defaultNamesCache(out)), true, `${run}: the answers are kept`);
  }
});
