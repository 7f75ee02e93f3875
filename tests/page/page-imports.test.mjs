// The import graph of the page's modules: the library and the shared readers
// stay below the panels, and neither a module nor a panel folder joins an
// import cycle.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as check from '../../tools/page-build/check-imports.mjs';

const { cycles, importFaults, importGraph, orderFaults } = check;

const graph = (edges) => new Map(Object.entries(edges));

test('cycles of modules or folders and upward imports are faults', () => {
  for (const [name, edges, expected] of [
    ['a tree', { 'a.js': ['lib/x.js', 'b.js'], 'b.js': ['lib/x.js'], 'lib/x.js': [] }, []],
    ['a two-module cycle', { 'a.js': ['b.js'], 'b.js': ['a.js'] }, [/^import cycle through a\.js, b\.js$/]],
    ['a three-module cycle beside a tree', { 'a.js': ['b.js'], 'b.js': ['c.js'], 'c.js': ['a.js'], 'd.js': ['a.js'] }, [/^import cycle through a\.js, b\.js, c\.js$/]],
    ['the library importing a panel', { 'lib/x.js': ['a.js'], 'a.js': [] }, [/^lib\/x\.js is in the library and imports a\.js$/]],
    ['shared readers on the library and the state', { 'shared/r.js': ['lib/x.js', '00-bootstrap.js', 'shared/s.js'], 'shared/s.js': [], 'lib/x.js': [], '00-bootstrap.js': [] }, []],
    ['a shared reader importing a panel', { 'shared/r.js': ['panels/a/a.js'], 'panels/a/a.js': [] }, [/^shared\/r\.js is shared and imports panels\/a\/a\.js$/]],
    ['panels importing down', { 'panels/a/a.js': ['panels/b/b.js', 'shared/r.js'], 'panels/b/b.js': ['shared/r.js', 'panels/b/c.js'], 'panels/b/c.js': [], 'shared/r.js': [] }, []],
    [
      'two panels reaching each other through different modules',
      { 'panels/a/a.js': ['panels/b/b.js'], 'panels/a/x.js': [], 'panels/b/b.js': [], 'panels/b/y.js': ['panels/a/x.js'] },
      [/^folder cycle through panels\/a, panels\/b \(panels\/a\/a\.js -> panels\/b\/b\.js; panels\/b\/y\.js -> panels\/a\/x\.js\)$/],
    ],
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
