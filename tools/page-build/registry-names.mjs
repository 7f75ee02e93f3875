// The names the page's modules ask of the registry (lib/registry.js) and the
// names they offer, read from their source. A name asked that no module
// offers is a panel function that never runs (a misspelt or stale name, or
// a panel missing its provide), unless it belongs to a feature this version
// does not have (NOT_YET_OFFERED).
//
// A call asks a name when its callee is `lookup` (or `x.lookup`) or a
// wrapper of it: a function whose first parameter goes to an asking call
// (`hook(name)`), or is a list whose items do (`redraw(names)`). Wrappers
// are followed through imports; wrappers defined as object members are
// recognised by their member name (`tools.redraw("x")`).
import fs from 'node:fs';
import path from 'node:path';
import * as espree from 'espree';

import { repoRoot } from './build.mjs';

const APP = 'ui/app/';
const PARSE = { ecmaVersion: 2024, sourceType: 'module', loc: true };
const REGISTRY = 'lib/registry.js';

// Asked by the page, offered by the panels of features not in this version:
// none today. A panel that offers one takes it off.
export const NOT_YET_OFFERED = Object.freeze([
]);

function visit(node, fn, parent = null) {
  if (!node || typeof node.type !== 'string') return;
  fn(node, parent);
  for (const [key, value] of Object.entries(node)) {
    if (key === 'loc') continue;
    if (Array.isArray(value)) for (const child of value) visit(child, fn, node);
    else if (value && typeof value.type === 'string') visit(value, fn, node);
  }
}

const text = (node) => (node && node.type === 'Literal' && typeof node.value === 'string' ? node.value : null);

// The callee of a call: { local } for a plain name, { member } for x.name.
function callee(node) {
  if (node.type === 'Identifier') return { local: node.name };
  if (node.type === 'MemberExpression' && !node.computed) return { member: node.property.name };
  if (node.type === 'ChainExpression') return callee(node.expression);
  return {};
}

// The name a function is defined under, and whether as an object member.
function definedAs(node, parent) {
  if (node.type === 'FunctionDeclaration' && node.id) return { local: node.id.name };
  if (parent && parent.type === 'VariableDeclarator' && parent.id.type === 'Identifier') return { local: parent.id.name };
  if (parent && (parent.type === 'Property' || parent.type === 'MethodDefinition') && parent.key.type === 'Identifier') {
    return { member: parent.key.name };
  }
  return null;
}

// Whether a for-of loop passes its item to an asking call (ASKING tells a
// callee that asks).
function loopAsks(loop, asking) {
  if (loop.left.type !== 'VariableDeclaration' || loop.left.declarations[0].id.type !== 'Identifier') return false;
  const item = loop.left.declarations[0].id.name;
  let asks = false;
  visit(loop.body, (node) => {
    if (node.type === 'CallExpression' && asking(node.callee) && node.arguments[0]?.type === 'Identifier' && node.arguments[0].name === item) asks = true;
  });
  return asks;
}

// sources: Map(file under ui/app -> source text). Returns
// { asked: Map(name -> [file:line]), offered: Map(name -> [file:line]) }.
export function registryNames(sources) {
  const modules = new Map();
  for (const [file, source] of sources) {
    // the registry's own redrawOffered(names) reads its map directly
    const lists = new Set(file === REGISTRY ? ['redrawOffered'] : []);
    modules.set(file, { ast: espree.parse(source, PARSE), single: new Set(['lookup']), lists });
  }
  const members = { single: new Set(['lookup']), lists: new Set() };
  const isSingle = (module, node) => {
    const { local, member } = callee(node);
    return local ? module.single.has(local) : Boolean(member && members.single.has(member));
  };
  const isList = (module, node) => {
    const { local, member } = callee(node);
    return local ? module.lists.has(local) : Boolean(member && members.lists.has(member));
  };
  const add = (set, name) => !set.has(name) && Boolean(set.add(name));
  let changed = true;
  while (changed) {
    changed = false;
    for (const [file, module] of modules) {
      // wrappers imported from another module keep what they are
      for (const node of module.ast.body) {
        if (node.type !== 'ImportDeclaration' || !node.source.value.startsWith('.')) continue;
        const from = modules.get(path.posix.normalize(path.posix.join(path.posix.dirname(file), node.source.value)));
        if (!from) continue;
        for (const specifier of node.specifiers) {
          if (specifier.type !== 'ImportSpecifier') continue;
          if (from.single.has(specifier.imported.name)) changed = add(module.single, specifier.local.name) || changed;
          if (from.lists.has(specifier.imported.name)) changed = add(module.lists, specifier.local.name) || changed;
        }
      }
      visit(module.ast, (node, parent) => {
        if (!/Function/.test(node.type) || node.params[0]?.type !== 'Identifier') return;
        const name = definedAs(node, parent);
        if (!name) return;
        const param = node.params[0].name;
        let single = false;
        let list = false;
        visit(node.body, (inner) => {
          if (inner.type === 'CallExpression' && inner.arguments[0]?.type === 'Identifier' && inner.arguments[0].name === param) {
            if (isSingle(module, inner.callee)) single = true;
            if (isList(module, inner.callee)) list = true;
          }
          if (inner.type === 'ForOfStatement' && inner.right.type === 'Identifier' && inner.right.name === param) {
            if (loopAsks(inner, (c) => isSingle(module, c))) list = true;
          }
        });
        const into = name.local ? module : members;
        const key = name.local || name.member;
        if (single) changed = add(into.single, key) || changed;
        if (list) changed = add(into.lists, key) || changed;
      });
    }
  }
  const asked = new Map();
  const offered = new Map();
  const note = (map, name, where) => map.set(name, [...(map.get(name) || []), where]);
  for (const [file, module] of modules) {
    visit(module.ast, (node) => {
      const where = `${file}:${node.loc.start.line}`;
      if (node.type === 'CallExpression' && node.arguments[0]) {
        const first = node.arguments[0];
        if (isSingle(module, node.callee) && text(first)) note(asked, text(first), where);
        if (isList(module, node.callee) && first.type === 'ArrayExpression') {
          for (const item of first.elements) if (text(item)) note(asked, text(item), where);
        }
        const { local, member } = callee(node.callee);
        if ((local || member) === 'provide' && first.type === 'ObjectExpression') {
          for (const property of first.properties) {
            if (property.type !== 'Property' || property.computed) continue;
            note(offered, property.key.type === 'Identifier' ? property.key.name : String(property.key.value), `${file}:${property.loc.start.line}`);
          }
        }
      }
      if (node.type === 'ForOfStatement' && node.right.type === 'ArrayExpression' && loopAsks(node, (c) => isSingle(module, c))) {
        for (const item of node.right.elements) if (text(item)) note(asked, text(item), where);
      }
    });
  }
  return { asked, offered };
}

export function registryFaults({ asked, offered }, notYet = NOT_YET_OFFERED) {
  const faults = [];
  for (const [name, where] of [...asked].sort(([a], [b]) => a.localeCompare(b))) {
    if (!offered.has(name) && !notYet.includes(name)) faults.push(`${name} is asked of the registry (${where.join(', ')}) and no module offers it`);
  }
  for (const name of notYet) {
    if (offered.has(name)) faults.push(`${name} is offered (${offered.get(name).join(', ')}): take it off NOT_YET_OFFERED`);
    else if (!asked.has(name)) faults.push(`${name} is asked nowhere: take it off NOT_YET_OFFERED`);
  }
  return faults;
}

// The page's modules, read from ui/app.
export function pageSources() {
  const root = path.join(repoRoot, APP);
  const walk = (dir) =>
    fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
      const full = path.join(dir, entry.name);
      return entry.isDirectory() ? walk(full) : entry.name.endsWith('.js') ? [full] : [];
    });
  return new Map(walk(root).map((file) => [path.relative(root, file).split(path.sep).join('/'), fs.readFileSync(file, 'utf8')]));
}
