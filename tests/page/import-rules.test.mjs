// The layer rules of the import check and its list of allowed exceptions:
// small module graphs (paths under ui/app/) and the faults they give.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { allowancesFile, importFaults, readAllowances } from '../../tools/page-build/check-imports.mjs';

const graph = (edges) => new Map(Object.entries(edges));

test('panels import no top-level module and shared readers nothing above them, unless allowed', () => {
  const hub = { '00-bootstrap.js': [], 'lib/x.js': [] };
  for (const [name, edges, allowances, expected] of [
    ['a panel on the library, shared readers and its own folder', { ...hub, 'shared/r.js': ['lib/x.js'], 'panels/a/a.js': ['lib/x.js', 'shared/r.js', 'panels/a/b.js'], 'panels/a/b.js': [] }, [], []],
    ['a panel on the page\'s state', { ...hub, 'panels/a/a.js': ['00-bootstrap.js'] }, [], ['panels/a/a.js is a panel and imports the top-level module 00-bootstrap.js']],
    ['a panel on the demo answers and main.js', { ...hub, '30-demo.js': [], 'main.js': [], 'panels/a/a.js': ['30-demo.js', 'main.js'] }, [],
      ['panels/a/a.js is a panel and imports the top-level module 30-demo.js', 'panels/a/a.js is a panel and imports the top-level module main.js']],
    ['a panel deeper in its folder on the state', { ...hub, 'panels/a/sub/c.js': ['00-bootstrap.js'] }, [], ['panels/a/sub/c.js is a panel and imports the top-level module 00-bootstrap.js']],
    ['a shared reader on the state', { ...hub, 'shared/r.js': ['00-bootstrap.js'] }, [], ['shared/r.js is shared and imports 00-bootstrap.js']],
    ['a shared reader on a panel', { ...hub, 'shared/r.js': ['panels/a/a.js'], 'panels/a/a.js': [] }, [], ['shared/r.js is shared and imports panels/a/a.js']],
    ['main.js and the demo answers on anything', { ...hub, 'main.js': ['00-bootstrap.js', 'panels/a/a.js'], '30-demo.js': ['00-bootstrap.js'], 'panels/a/a.js': [] }, [], []],
    ['a panel on its own ids and on another panel\'s, main.js on both',
      { ...hub, 'main.js': ['panels/a/ids.js', 'panels/b/ids.js'], 'panels/a/a.js': ['panels/a/ids.js', 'panels/b/ids.js', 'panels/b/b.js'], 'panels/a/ids.js': [], 'panels/b/ids.js': [], 'panels/b/b.js': [] }, [],
      ['panels/a/a.js imports the element ids of another panel, panels/b/ids.js']],
    ['the exceptions allowed', { ...hub, 'shared/r.js': ['00-bootstrap.js'], 'panels/a/a.js': ['00-bootstrap.js', 'lib/x.js'] },
      ['panels/a/a.js -> 00-bootstrap.js', 'shared/r.js -> 00-bootstrap.js'], []],
    ['one exception allowed, the other not', { ...hub, 'shared/r.js': ['00-bootstrap.js'], 'panels/a/a.js': ['00-bootstrap.js'] },
      ['panels/a/a.js -> 00-bootstrap.js'], ['shared/r.js is shared and imports 00-bootstrap.js']],
    ['an allowance whose import went', { ...hub, 'panels/a/a.js': ['lib/x.js'] }, ['panels/a/a.js -> 00-bootstrap.js'],
      ['allowance "panels/a/a.js -> 00-bootstrap.js" excuses no import any more: take it off']],
    ['an allowance of an import that breaks no rule', { ...hub, 'panels/a/a.js': ['lib/x.js'] }, ['panels/a/a.js -> lib/x.js'],
      ['allowance "panels/a/a.js -> lib/x.js" excuses no import any more: take it off']],
    ['allowances out of order, twice, or not an import', { ...hub, 'panels/a/a.js': ['00-bootstrap.js'], 'panels/b/b.js': ['00-bootstrap.js'] },
      ['panels/b/b.js -> 00-bootstrap.js', 'panels/a/a.js -> 00-bootstrap.js', 'panels/a/a.js -> 00-bootstrap.js', 'panels/a/a.js'],
      [
        'allowance "panels/a/a.js -> 00-bootstrap.js" is out of order (after "panels/b/b.js -> 00-bootstrap.js")',
        'allowance "panels/a/a.js -> 00-bootstrap.js" is listed twice',
        'allowance "panels/a/a.js" is not "importer -> imported"',
      ]],
  ]) {
    assert.deepEqual(importFaults(graph(edges), allowances), expected, name);
  }
});

test('the allowance file is one sorted entry a line, read from its "allowances"', (t) => {
  const text = fs.readFileSync(allowancesFile, 'utf8');
  const listed = readAllowances();
  assert.deepEqual(listed, [...listed].sort());
  const lines = text.split('\n').filter((line) => /^\s+"[^"]+ -> [^"]+",?$/.test(line));
  assert.equal(lines.length, listed.length, 'each allowance on a line of its own');

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-allowances-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'import-allowances.json');
  assert.deepEqual(readAllowances(file), [], 'no file: nothing allowed');
  fs.writeFileSync(file, '{ "allowances": {} }');
  assert.throws(() => readAllowances(file), /"allowances" is not a list/);
});
