// The import graph of the page's modules: the library and the shared readers
// stay below the panels, neither a module nor a panel folder joins an import
// cycle, and every name asked of the registry is offered.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as check from '../../tools/page-build/check-imports.mjs';
import { pageSources, registryFaults, registryNames } from '../../tools/page-build/registry-names.mjs';

const { cycles, importFaults, importGraph, orderFaults } = check;

const graph = (edges) => new Map(Object.entries(edges));

test('cycles of modules or folders and upward imports are faults', () => {
  for (const [name, edges, expected] of [
    ['a tree', { 'a.js': ['lib/x.js', 'b.js'], 'b.js': ['lib/x.js'], 'lib/x.js': [] }, []],
    ['a two-module cycle', { 'a.js': ['b.js'], 'b.js': ['a.js'] }, [/^import cycle through a\.js, b\.js$/]],
    ['a three-module cycle beside a tree', { 'a.js': ['b.js'], 'b.js': ['c.js'], 'c.js': ['a.js'], 'd.js': ['a.js'] }, [/^import cycle through a\.js, b\.js, c\.js$/]],
    ['the library importing a panel', { 'lib/x.js': ['a.js'], 'a.js': [] }, [/^lib\/x\.js is in the library and imports a\.js$/]],
    ['shared readers on the library and each other', { 'shared/r.js': ['lib/x.js', 'shared/s.js'], 'shared/s.js': [], 'lib/x.js': [] }, []],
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
  assert.deepEqual(importFaults(await importGraph(), check.readAllowances()), []);
  assert.ok(check.evaluationOrder.length > 40);
  assert.deepEqual(orderFaults(check.evaluationOrder), []);
  // the demo answers are registered while the demo module is evaluated: with
  // the commands module evaluated last, that would be a fault
  const late = check.evaluationOrder.filter((file) => file !== 'lib/commands.js').concat('lib/commands.js');
  assert.match(orderFaults(late).join('\n'), /^30-demo\.js:\d+ uses registerDemo while evaluated, before lib\/commands\.js is$/m);
});

test('every name asked of the registry is offered, through wrappers and imports', () => {
  const faultsOf = (files, notYet = []) => registryFaults(registryNames(new Map(Object.entries(files))), notYet);
  const offers = "import { provide } from './lib/registry.js';\nprovide({ renderA: () => 1, 'readB': () => 2 });\n";
  const registry = 'export function lookup(name) {}\nexport function redrawOffered(names) {}\n';
  for (const [name, files, notYet, expected] of [
    ['asked and offered', { 'lib/registry.js': registry, 'a.js': offers, 'b.js': "import { lookup } from './lib/registry.js';\nlookup('renderA')?.();\nlookup('readB');\n" }, [], []],
    ['a misspelt name', { 'lib/registry.js': registry, 'a.js': offers, 'b.js': "import { lookup } from './lib/registry.js';\nlookup('renderAA')?.();\n" }, [],
      [/^renderAA is asked of the registry \(b\.js:2\) and no module offers it$/]],
    [
      'a wrapper, a wrapper of it imported elsewhere, and a list',
      {
        'lib/registry.js': registry,
        'a.js': offers,
        'hooks.js': "import { lookup } from './lib/registry.js';\nexport function hook(name, ...args) { const fn = lookup(name); return fn ? fn(...args) : null; }\nexport const each = (names) => { for (const name of names) hook(name); };\n",
        'b.js': "import { hook as ask, each } from './hooks.js';\nask('renderA');\neach(['readB', 'renderC']);\n",
      },
      [],
      [/^renderC is asked of the registry \(b\.js:3\) and no module offers it$/],
    ],
    ['the registry\'s own list and a member wrapper', {
      'lib/registry.js': registry,
      'a.js': offers,
      'b.js': "import { redrawOffered } from './lib/registry.js';\nconst tools = { redraw(name) { return registry.lookup(name); } };\nredrawOffered(['renderA', 'renderD']);\ntools.redraw('renderE');\n",
    }, [], [/^renderD is asked .*b\.js:3/, /^renderE is asked .*b\.js:4/]],
    ['a literal list looped over, and a string that is no name', {
      'lib/registry.js': registry,
      'b.js': "import { lookup } from './lib/registry.js';\nfor (const name of ['renderF']) lookup(name)?.();\nconst ask = window.confirm;\nask('Vider la liste ?');\n",
    }, [], [/^renderF is asked .*b\.js:2/]],
    ['a feature not in this version, then offered, then asked nowhere', { 'lib/registry.js': registry, 'a.js': offers, 'b.js': "import { lookup } from './lib/registry.js';\nlookup('renderG');\n" },
      ['renderG', 'renderA', 'renderH'],
      [/^renderA is offered \(a\.js:2\): take it off NOT_YET_OFFERED$/, /^renderH is asked nowhere: take it off NOT_YET_OFFERED$/]],
  ]) {
    const faults = faultsOf(files, notYet);
    assert.equal(faults.length, expected.length, `${name}: ${faults.join('; ')}`);
    expected.forEach((pattern, index) => assert.match(faults[index], pattern, name));
  }
  assert.deepEqual(registryFaults(registryNames(pageSources())), []);
});
