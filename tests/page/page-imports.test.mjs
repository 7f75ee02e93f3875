// The import graph of the page's modules: the library stays below the
// panels and no module joins an import cycle.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as check from '../../tools/page-build/check-imports.mjs';

const { cycles, importFaults, importGraph, orderFaults } = check;

const graph = (edges) => new Map(Object.entries(edges));

test('cycles and a library import of a panel are faults', () => {
  for (const [name, edges, expected] of [
    ['a tree', { 'a.js': ['lib/x.js', 'b.js'], 'b.js': ['lib/x.js'], 'lib/x.js': [] }, []],
    ['a two-module cycle', { 'a.js': ['b.js'], 'b.js': ['a.js'] }, [/^import cycle through a\.js, b\.js$/]],
    ['a three-module cycle beside a tree', { 'a.js': ['b.js'], 'b.js': ['c.js'], 'c.js': ['a.js'], 'd.js': ['a.js'] }, [/^import cycle through a\.js, b\.js, c\.js$/]],
    ['the library importing a panel', { 'lib/x.js': ['a.js'], 'a.js': [] }, [/^lib\/x\.js is in the library and imports a\.js$/]],
  ]) {
    const faults = importFaults(graph(edges));
    assert.equal(faults.length, expected.length, `${name}: ${faults.join('; ')}`);
    expected.forEach((pattern, index) => assert.match(faults[index], pattern, name));
  }
  assert.deepEqual(cycles(graph({ 'a.js': ['a.js'] })), [['a.js']]);
});

test('the page as it stands has no fault', async () => {
  assert.deepEqual(importFaults(await importGraph()), []);
  assert.ok(check.evaluationOrder.length > 40);
  assert.deepEqual(orderFaults(check.evaluationOrder), []);
  // the demo answers are registered while the demo module is evaluated: with
  // the commands module evaluated last, that would be a fault
  const late = check.evaluationOrder.filter((file) => file !== 'lib/commands.js').concat('lib/commands.js');
  assert.match(orderFaults(late).join('\n'), /^30-demo\.js:\d+ uses registerDemo while evaluated, before lib\/commands\.js is$/m);
});
