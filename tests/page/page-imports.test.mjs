// The import graph of the page's modules: the library stays below the
// panels and no module joins an import cycle.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as check from '../../tools/page-build/check-imports.mjs';

const { LEGACY_CYCLE, cycles, importFaults, importGraph, orderFaults } = check;

const graph = (edges) => new Map(Object.entries(edges));

test('cycles, a library import of a panel and a stale legacy entry are faults', () => {
  const legacy = [...LEGACY_CYCLE];
  const stale = Object.fromEntries(legacy.map((file) => [file, []]));
  const kept = Object.fromEntries(legacy.map((file, index) => [file, [legacy[(index + 1) % legacy.length]]]));
  for (const [name, edges, expected] of [
    ['a tree', { ...kept, 'a.js': ['lib/x.js'], 'lib/x.js': [] }, []],
    ['a two-module cycle', { ...kept, 'a.js': ['b.js'], 'b.js': ['a.js'] }, [/^import cycle through a\.js, b\.js/]],
    ['a module joining the legacy cycle', { ...kept, [legacy[0]]: [legacy[1], 'c.js'], 'c.js': [legacy[0]] }, [/^import cycle through c\.js/]],
    ['the library importing a panel', { ...kept, 'lib/x.js': ['a.js'], 'a.js': [] }, [/^lib\/x\.js is in the library and imports a\.js$/]],
    ['a legacy module out of the cycle', stale, legacy.map(() => /is no longer in a cycle/)],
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
