// Checks the import graph of the page's modules, read from esbuild's
// metafile: the library (ui/app/lib/) imports nothing outside itself, the
// shared readers (ui/app/shared/) import only the library and themselves, a
// panel (ui/app/panels/NAME/) imports no module at the top of ui/app (the
// page's state 00-bootstrap.js, the demo answers, main.js), only lib/,
// shared/ and panel folders, and no other panel's ids.js (its elements are
// that panel's), no module is in an import cycle, no panel
// folder reaches another that reaches it back, every name asked of the
// registry is offered (registry-names.mjs), and no module uses an imported binding
// while it is evaluated unless that module is evaluated before it (in the
// bundle a binding not yet evaluated reads as undefined, with no error).
// The imports that break the first three rules today are listed, one
// "importer -> imported" a line, sorted, in import-allowances.json: each is
// let through, and one that no longer excuses an import is a fault, so the
// list only shrinks.
//   node tools/page-build/check-imports.mjs
import fs from 'node:fs';
import path from 'node:path';
import * as esbuild from 'esbuild';
import * as eslintScope from 'eslint-scope';
import * as espree from 'espree';

import { bundleOptions, repoRoot } from './build.mjs';
import { pageSources, registryFaults, registryNames } from './registry-names.mjs';

const APP = 'ui/app/';
const LIB = 'ui/app/lib/';
const SHARED = 'shared/';
const PANELS = 'panels/';
export const allowancesFile = path.join(repoRoot, 'tools/page-build/import-allowances.json');

// Strongly connected groups of the graph (Tarjan), largest first.
export function cycles(graph) {
  let next = 0;
  const stack = [];
  const onStack = new Set();
  const index = new Map();
  const low = new Map();
  const groups = [];
  const visit = (node) => {
    index.set(node, next);
    low.set(node, next);
    next += 1;
    stack.push(node);
    onStack.add(node);
    for (const to of graph.get(node) || []) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node), low.get(to)));
      } else if (onStack.has(to)) {
        low.set(node, Math.min(low.get(node), index.get(to)));
      }
    }
    if (low.get(node) === index.get(node)) {
      const group = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      if (group.length > 1 || (graph.get(node) || []).includes(node)) groups.push(group.sort());
    }
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return groups.sort((a, b) => b.length - a.length);
}

// Uses of imported bindings outside function declarations: what runs while
// the module is evaluated (callbacks given at that time are counted too).
function evaluationUses(file) {
  const options = { ecmaVersion: 2024, sourceType: 'module' };
  const ast = espree.parse(fs.readFileSync(path.join(repoRoot, APP, file), 'utf8'), { ...options, loc: true, range: true });
  const imported = new Map();
  for (const node of ast.body) {
    if (node.type !== 'ImportDeclaration' || !node.source.value.startsWith('.')) continue;
    const from = path.posix.normalize(path.posix.join(path.posix.dirname(file), node.source.value));
    for (const specifier of node.specifiers) imported.set(specifier.local.name, from);
  }
  const uses = [];
  const walk = (scope) => {
    for (const reference of scope.references) {
      const from = imported.get(reference.identifier.name);
      if (from) uses.push({ name: reference.identifier.name, from, line: reference.identifier.loc.start.line });
    }
    for (const child of scope.childScopes) if (!(child.type === 'function' && child.block.type === 'FunctionDeclaration')) walk(child);
  };
  walk(eslintScope.analyze(ast, options).globalScope.childScopes[0]);
  return uses;
}

export function orderFaults(order) {
  const position = new Map(order.map((file, index) => [file, index]));
  const faults = [];
  for (const file of order) {
    for (const use of evaluationUses(file)) {
      if (!(position.get(use.from) < position.get(file))) {
        faults.push(`${file}:${use.line} uses ${use.name} while evaluated, before ${use.from} is`);
      }
    }
  }
  return faults;
}

// The modules in the order the bundle evaluates them.
export let evaluationOrder = [];

export async function importGraph() {
  const result = await esbuild.build({
    ...bundleOptions(path.join(repoRoot, 'tests/fixtures/command-catalogue.json')),
    write: false,
    metafile: true,
  });
  evaluationOrder = [...result.outputFiles[0].text.matchAll(/^ {2}\/\/ ui\/app\/(\S+\.js)$/gm)].map((match) => match[1]);
  const graph = new Map();
  for (const [file, input] of Object.entries(result.metafile.inputs)) {
    if (!file.startsWith(APP)) continue;
    graph.set(
      file.slice(APP.length),
      input.imports.filter((entry) => entry.kind === 'import-statement' && entry.path.startsWith(APP)).map((entry) => entry.path.slice(APP.length)),
    );
  }
  return graph;
}

// The folder a module belongs to: lib, shared or panels/NAME; the modules at
// the top (the page's state, the shared demo answers, main.js) belong to none.
export function moduleFolder(file) {
  const match = /^(lib|shared|panels\/[^/]+)\//.exec(file);
  return match ? match[1] : null;
}

// The graph of the folders: an edge for each import from one folder into
// another, with the imports that make it.
export function folderGraph(graph) {
  const folders = new Map();
  for (const [file, imports] of graph) {
    const from = moduleFolder(file);
    if (!from) continue;
    if (!folders.has(from)) folders.set(from, new Map());
    for (const to of imports) {
      const into = moduleFolder(to);
      if (!into || into === from) continue;
      const edges = folders.get(from);
      if (!edges.has(into)) edges.set(into, []);
      edges.get(into).push(`${file} -> ${to}`);
    }
  }
  return folders;
}

// The strongly connected groups of a folder graph, largest first.
export function folderCycles(folders) {
  return cycles(new Map([...folders].map(([folder, edges]) => [folder, [...edges.keys()]])));
}

// The imports that break a layer rule, each as { edge, fault }.
function layerBreaches(graph) {
  const breaches = [];
  for (const [file, imports] of graph) {
    for (const to of imports) {
      let fault = null;
      if ((APP + file).startsWith(LIB)) {
        if (!(APP + to).startsWith(LIB)) fault = `${file} is in the library and imports ${to}`;
      } else if (file.startsWith(SHARED)) {
        if (!(APP + to).startsWith(LIB) && !to.startsWith(SHARED)) fault = `${file} is shared and imports ${to}`;
      } else if (file.startsWith(PANELS) && !to.includes('/')) {
        fault = `${file} is a panel and imports the top-level module ${to}`;
      } else if (file.startsWith(PANELS) && /\/ids\.js$/.test(to) && moduleFolder(to) !== moduleFolder(file)) {
        fault = `${file} imports the element ids of another panel, ${to}`;
      }
      if (fault) breaches.push({ edge: `${file} -> ${to}`, fault });
    }
  }
  return breaches;
}

// The list of allowances as the file holds it: a JSON object whose
// "allowances" are "importer -> imported" strings (paths under ui/app/).
export function readAllowances(file = allowancesFile) {
  if (!fs.existsSync(file)) return [];
  const document = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (!Array.isArray(document?.allowances)) throw new Error(`${file}: "allowances" is not a list`);
  return document.allowances;
}

const wellFormed = (entry) => typeof entry === 'string' && /^\S+\.js -> \S+\.js$/.test(entry);

// Faults of the allowance list itself: an entry not of the form, out of
// order or twice (one a line, sorted, so that lists merge line by line).
function allowanceListFaults(allowances) {
  const faults = [];
  allowances.forEach((entry, index) => {
    if (!wellFormed(entry)) faults.push(`allowance ${JSON.stringify(entry)} is not "importer -> imported"`);
    else if (index > 0 && typeof allowances[index - 1] === 'string' && !(allowances[index - 1] < entry)) {
      faults.push(`allowance "${entry}" is ${allowances[index - 1] === entry ? 'listed twice' : `out of order (after "${allowances[index - 1]}")`}`);
    }
  });
  return faults;
}

// ALLOWANCES: the "importer -> imported" imports let through the layer rules.
export function importFaults(graph, allowances = []) {
  const faults = allowanceListFaults(allowances);
  const allowed = new Set(allowances);
  const used = new Set();
  for (const { edge, fault } of layerBreaches(graph)) {
    if (allowed.has(edge)) used.add(edge);
    else faults.push(fault);
  }
  for (const entry of allowed) {
    if (!used.has(entry) && wellFormed(entry)) faults.push(`allowance "${entry}" excuses no import any more: take it off`);
  }
  for (const group of cycles(graph)) faults.push(`import cycle through ${group.join(', ')}`);
  const folders = folderGraph(graph);
  for (const group of folderCycles(folders)) {
    const inside = group.flatMap((from) => [...folders.get(from)].filter(([into]) => group.includes(into)).map(([, edges]) => edges[0]));
    faults.push(`folder cycle through ${group.join(', ')} (${inside.join('; ')})`);
  }
  return faults;
}

if (process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname)) {
  const graph = await importGraph();
  const names = registryNames(pageSources());
  const allowances = readAllowances();
  const faults = [...importFaults(graph, allowances), ...orderFaults(evaluationOrder), ...registryFaults(names)];
  const largest = cycles(graph)[0] || [];
  const folders = folderGraph(graph);
  const folderCycle = folderCycles(folders)[0] || [];
  console.log(`page imports: ${graph.size} modules in ${folders.size} folders, largest cycle ${largest.length} modules, ${folderCycle.length} folders`);
  console.log(`page import allowances: ${allowances.length} (${path.relative(repoRoot, allowancesFile)})`);
  console.log(`page registry: ${names.asked.size} names asked, ${names.offered.size} offered`);
  for (const fault of faults) console.error('page imports: ' + fault);
  process.exit(faults.length ? 1 : 0);
}
