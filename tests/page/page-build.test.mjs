// The build's check of names used without an import, with its per-module
// cache: the same faults with the cache cold, warm, stale or broken, and a
// changed module checked again; the build itself, whose first run checks
// its modules in worker threads, reports them the same way.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { defaultNamesCache, repoRoot, undeclaredNames } from '../../tools/page-build/build.mjs';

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

test('the build stops on names used without an import, found in its workers or its cache, with their line and column', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-page-build-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const page = path.join(dir, 'page');
  fs.mkdirSync(page);
  // enough modules for the first build to check them in workers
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
  for (const run of ['without a names cache', 'with the cache the first run wrote']) {
    const result = build();
    assert.equal(result.status, 1, run);
    assert.deepEqual(result.stderr.trim().split('\n').sort(), [...expected].sort(), run);
    assert.equal(fs.existsSync(out), false, `${run}: no bundle is left`);
    assert.equal(fs.existsSync(defaultNamesCache(out)), true, `${run}: the answers are kept`);
  }
});
