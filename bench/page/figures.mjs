// The page's structure and build figures: modules that import the hub
// (ui/app/00-bootstrap.js), uses of the shared `state` and `els` objects
// (a member read or write on the bare name), functions over 80 lines,
// foreign element reads (a module reading by id an element another panel
// owns, a panel importing another panel's ids.js), direct core calls
// (callCommand used outside ui/app/lib and main.js), and
// the page build's wall time (median of RUNS runs of build.mjs as the build
// runs it: without its names cache, then with it warm) beside a plain esbuild
// bundle of the same entry and the esbuild command-line tool on it (the
// anchor: the build's time against it, first build and usual build). With --base DIR (another checkout, say main's,
// with node_modules), that tree's build is timed too, run for run between
// this tree's, so both see the same load; with --structure, no build is
// timed.
//   node bench/page/figures.mjs [runs] [--base DIR] [--structure]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as espree from 'espree';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const appDir = path.join(repoRoot, 'ui/app');
const hub = path.join(appDir, '00-bootstrap.js');
const args = process.argv.slice(2);
const baseIndex = args.indexOf('--base');
const baseRoot = baseIndex >= 0 ? path.resolve(args.splice(baseIndex, 2)[1]) : null;
const structureIndex = args.indexOf('--structure');
const structureOnly = structureIndex >= 0 && Boolean(args.splice(structureIndex, 1));
const runs = Number(args[0]) || 5;
const LONG = 80;

function moduleFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return moduleFiles(file);
    return entry.name.endsWith('.js') ? [file] : [];
  });
}

// Calls fn on every node of the tree.
function walk(node, fn) {
  if (!node || typeof node.type !== 'string') return;
  fn(node);
  for (const [key, value] of Object.entries(node)) {
    if (key === 'loc' || key === 'range') continue;
    if (Array.isArray(value)) for (const child of value) walk(child, fn);
    else if (value && typeof value === 'object') walk(value, fn);
  }
}

function structure() {
  const figures = { modules: 0, hubImporters: 0, state: 0, els: 0, longFunctions: [] };
  for (const file of moduleFiles(appDir)) {
    const ast = espree.parse(fs.readFileSync(file, 'utf8'), { ecmaVersion: 2024, sourceType: 'module', loc: true });
    figures.modules += 1;
    const imports = ast.body.filter((node) => node.type === 'ImportDeclaration' || (node.type.startsWith('Export') && node.source));
    if (imports.some((node) => node.source.value.startsWith('.') && path.resolve(path.dirname(file), node.source.value) === hub)) {
      figures.hubImporters += 1;
    }
    walk(ast, (node) => {
      if (node.type === 'MemberExpression' && node.object.type === 'Identifier') {
        if (node.object.name === 'state') figures.state += 1;
        if (node.object.name === 'els') figures.els += 1;
      }
      if (/^(FunctionDeclaration|FunctionExpression|ArrowFunctionExpression)$/.test(node.type)) {
        const lines = node.loc.end.line - node.loc.start.line + 1;
        if (lines > LONG) figures.longFunctions.push({ at: `${path.relative(repoRoot, file)}:${node.loc.start.line}`, name: node.id?.name || '(anonymous)', lines });
      }
    });
  }
  figures.longFunctions.sort((a, b) => b.lines - a.lines);
  return figures;
}

// The panel folder a module of ui/app belongs to, or null (lib, shared and
// the modules at the top belong to none).
const panelOf = (file) => /^panels\/([^/]+)\//.exec(path.relative(appDir, file).split(path.sep).join('/'))?.[1] ?? null;
const parse = (file) => espree.parse(fs.readFileSync(file, 'utf8'), { ecmaVersion: 2024, sourceType: 'module', loc: true });
const stringValue = (node) =>
  node?.type === 'Literal' && typeof node.value === 'string' ? node.value
    : node?.type === 'TemplateLiteral' && node.expressions.length === 0 ? node.quasis[0].value.cooked : null;
// The page's view (page-view.js) reads every element for the browser tests
// and main.js hands each panel its ids: neither is a panel reading.
const NOT_READERS = new Set(['lib/dom.js', 'page-view.js', 'main.js']);

// Who owns each id: the panels whose ids.js lists it, and the panels whose
// modules draw it (an element given the id at run time).
function elementOwners(files) {
  const owners = new Map();
  const own = (id, panel) => {
    if (!owners.has(id)) owners.set(id, new Set());
    owners.get(id).add(panel);
  };
  const listed = new Map();
  for (const file of files) {
    const panel = panelOf(file);
    if (!panel) continue;
    const ast = parse(file);
    if (path.basename(file) === 'ids.js') {
      const ids = [];
      walk(ast, (node) => {
        const id = node.type === 'ArrayExpression' ? null : stringValue(node);
        if (id !== null) ids.push(id);
      });
      listed.set(panel, ids);
      for (const id of ids) own(id, panel);
      continue;
    }
    walk(ast, (node) => {
      const id = node.type === 'AssignmentExpression' && node.left.type === 'MemberExpression' && node.left.property.name === 'id'
        ? stringValue(node.right)
        : node.type === 'CallExpression' && node.callee.property?.name === 'setAttribute' && stringValue(node.arguments[0]) === 'id'
          ? stringValue(node.arguments[1])
          : null;
      if (id) own(id, panel);
    });
  }
  return { owners, listed };
}

// The id a node reads: $("id"), document.getElementById("id"),
// x.querySelector("#id") / querySelectorAll("#id"); undefined when the node
// is no such read, null when the id is computed. BOUND: the names that run
// over a constant list of ids.
function readId(node, bound) {
  if (node.type !== 'CallExpression') return undefined;
  const { callee } = node;
  const name = callee.type === 'Identifier' ? callee.name : callee.property?.name;
  if ((name === '$' && callee.type === 'Identifier') || name === 'getElementById') return idsOf(node.arguments[0], bound);
  if (name === 'querySelector' || name === 'querySelectorAll') {
    const selectors = idsOf(node.arguments[0], bound);
    const ids = selectors?.map((selector) => /^#([A-Za-z][\w-]*)$/.exec(selector)?.[1]);
    return ids?.every(Boolean) ? ids : undefined;
  }
  return undefined;
}

// The strings an argument can be: a literal, either branch of a test, a
// name that runs over a module's constant list of strings (bound); null
// when one of them is computed.
function idsOf(node, bound = new Map()) {
  if (node?.type === 'ConditionalExpression') {
    const [a, b] = [idsOf(node.consequent, bound), idsOf(node.alternate, bound)];
    return a && b ? [...a, ...b] : null;
  }
  if (node?.type === 'Identifier') return bound.get(node.name) ?? null;
  const value = stringValue(node);
  return value === null ? null : [value];
}

// The names of a module that run over one of its constant lists of strings
// (const LIST = [...] or Object.freeze([...])): the item of a for-of loop
// over LIST, the first parameter of a callback given to LIST.map and the like.
function boundNames(ast) {
  const lists = new Map();
  for (const node of ast.body) {
    const declaration = node.type === 'ExportNamedDeclaration' ? node.declaration : node;
    if (declaration?.type !== 'VariableDeclaration' || declaration.kind !== 'const') continue;
    for (const { id, init } of declaration.declarations) {
      const array = init?.type === 'CallExpression' && init.callee.property?.name === 'freeze' ? init.arguments[0] : init;
      const items = array?.type === 'ArrayExpression' ? array.elements.map(stringValue) : null;
      if (id.type === 'Identifier' && items?.length && items.every((item) => item !== null)) lists.set(id.name, items);
    }
  }
  const bound = new Map();
  const bind = (name, list) => bound.set(name, [...new Set([...(bound.get(name) || []), ...list])]);
  walk(ast, (node) => {
    if (node.type === 'ForOfStatement' && lists.has(node.right.name) && node.left.declarations?.[0]?.id.type === 'Identifier') {
      bind(node.left.declarations[0].id.name, lists.get(node.right.name));
    }
    if (node.type === 'CallExpression' && lists.has(node.callee.object?.name) && /^(map|forEach|some|every|filter|find)$/.test(node.callee.property?.name)) {
      const param = node.arguments[0]?.params?.[0];
      if (param?.type === 'Identifier') bind(param.name, lists.get(node.callee.object.name));
    }
  });
  return bound;
}

function elementReads() {
  const files = moduleFiles(appDir);
  const { owners, listed } = elementOwners(files);
  const foreign = [];
  const computed = [];
  const unowned = [];
  const directCalls = [];
  const at = (file, node) => `${path.relative(repoRoot, file)}:${node.loc.start.line}`;
  for (const [panel, ids] of listed) {
    for (const id of ids) {
      const others = [...owners.get(id)].filter((other) => other !== panel);
      if (others.length) foreign.push({ at: `ui/app/panels/${panel}/ids.js`, what: `lists ${id}, also owned by ${others.join(', ')}` });
    }
  }
  for (const file of files) {
    const relative = path.relative(appDir, file).split(path.sep).join('/');
    const panel = panelOf(file);
    const ast = parse(file);
    for (const node of ast.body) {
      if (!(node.type === 'ImportDeclaration' || (node.type.startsWith('Export') && node.source))) continue;
      const target = path.relative(appDir, path.resolve(path.dirname(file), node.source.value)).split(path.sep).join('/');
      const match = /^panels\/([^/]+)\/ids\.js$/.exec(target);
      if (match && match[1] !== panel && !NOT_READERS.has(relative)) foreign.push({ at: at(file, node), what: `imports ${target}` });
    }
    const code = ast.body.filter((node) => node.type !== 'ImportDeclaration');
    const bound = boundNames(ast);
    for (const top of code) {
      walk(top, (node) => {
        if (node.type === 'Identifier' && node.name === 'callCommand' && !relative.startsWith('lib/') && relative !== 'main.js') {
          directCalls.push(at(file, node));
        }
        if (NOT_READERS.has(relative)) return;
        const ids = readId(node, bound);
        if (ids === undefined) return;
        if (ids === null) computed.push(at(file, node));
        for (const id of ids || []) {
          if (!owners.has(id)) unowned.push({ at: at(file, node), what: id });
          else if (!owners.get(id).has(panel)) foreign.push({ at: at(file, node), what: `reads ${id} of ${[...owners.get(id)].join(', ')}` });
        }
      });
    }
  }
  return { foreign, computed, unowned, directCalls };
}

function perFile(list) {
  const files = new Map();
  for (const entry of list) {
    const file = entry.at.replace(/:\d+$/, '');
    files.set(file, (files.get(file) || 0) + 1);
  }
  return [...files].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function timed(args, program = process.execPath) {
  const start = process.hrtime.bigint();
  const run = spawnSync(program, args, { cwd: repoRoot, encoding: 'utf8' });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (run.status !== 0) throw new Error(`${args.join(' ')} failed:\n${run.stderr}`);
  return seconds;
}

const plainBundle = `
  const esbuild = await import(${JSON.stringify(path.join(repoRoot, 'node_modules/esbuild/lib/main.js'))});
  await esbuild.build({ entryPoints: [${JSON.stringify(path.join(appDir, 'main.js'))}], bundle: true, format: 'iife', write: false, logLevel: 'silent',
    plugins: [{ name: 'catalogue', setup(build) {
      build.onResolve({ filter: /^kvh:command-catalogue$/ }, () => ({ path: 'catalogue', namespace: 'catalogue' }));
      build.onLoad({ filter: /.*/, namespace: 'catalogue' }, () => ({ contents: 'export const COMMAND_CATALOGUE_SOURCE = [];', loader: 'js' }));
    } }] });`;

// The command-line tool on the same entry, the catalogue left out (it is
// the build's own module): the anchor the page build is measured against.
const esbuildCli = path.join(repoRoot, 'node_modules/.bin/esbuild');
const cliArgs = (out) => [path.join(appDir, 'main.js'), '--bundle', '--format=iife', '--external:kvh:command-catalogue', `--outfile=${path.join(out, 'cli.js')}`, '--log-level=warning'];

// build.mjs of the tree at ROOT, as the build runs it, writing into OUT.
const buildArgs = (root, out) => [
  path.join(root, 'tools/page-build/build.mjs'),
  '--entry', path.join(root, 'ui/app/main.js'),
  '--catalogue', path.join(root, 'tests/fixtures/command-catalogue.json'),
  '--out', path.join(out, 'app.js'),
  '--styles-out', path.join(out, 'styles.css'),
  '--policy-out', path.join(out, 'release-update-policy.js'),
];

function buildTimes() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-page-figures-'));
  try {
    const out = path.join(work, 'frontend');
    const baseOut = path.join(work, 'base', 'frontend');
    fs.mkdirSync(out);
    fs.mkdirSync(baseOut, { recursive: true });
    const build = buildArgs(repoRoot, out);
    const cacheFiles = () => fs.readdirSync(work).filter((name) => name !== 'frontend' && name !== 'base').map((name) => path.join(work, name));
    const times = { cold: [], warm: [], plain: [], cli: [], base: [], baseCold: [] };
    const baseCaches = () => fs.readdirSync(path.dirname(baseOut)).filter((name) => name !== 'frontend').map((name) => path.join(path.dirname(baseOut), name));
    for (let run = 0; run < runs; run += 1) {
      if (baseRoot) {
        for (const file of baseCaches()) fs.rmSync(file, { recursive: true, force: true });
        times.baseCold.push(timed(buildArgs(baseRoot, baseOut)));
        times.base.push(timed(buildArgs(baseRoot, baseOut)));
      }
      for (const file of cacheFiles()) fs.rmSync(file, { recursive: true, force: true });
      times.cold.push(timed(build));
      times.warm.push(timed(build));
      times.plain.push(timed(['--input-type=module', '-e', plainBundle]));
      times.cli.push(timed(cliArgs(work), esbuildCli));
    }
    const medians = Object.fromEntries(Object.entries(times).map(([name, values]) => [name, values.length ? median(values) : null]));
    return { ...medians, cached: cacheFiles().length > 0 };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

const figures = structure();
console.log(`modules under ui/app: ${figures.modules}`);
console.log(`modules importing ui/app/00-bootstrap.js: ${figures.hubImporters}`);
console.log(`state. uses: ${figures.state}`);
console.log(`els. uses: ${figures.els}`);
console.log(`functions over ${LONG} lines: ${figures.longFunctions.length}`);
for (const fn of figures.longFunctions) console.log(`  ${fn.lines} lines  ${fn.name}  ${fn.at}`);
const reads = elementReads();
console.log(`foreign element reads: ${reads.foreign.length}`);
for (const [file, count] of perFile(reads.foreign)) {
  console.log(`  ${count}  ${file}`);
  for (const read of reads.foreign.filter((entry) => entry.at.replace(/:\d+$/, '') === file)) console.log(`      ${read.at}  ${read.what}`);
}
console.log(`element reads by an id no panel owns: ${reads.unowned.length}`);
for (const read of reads.unowned) console.log(`  ${read.at}  ${read.what}`);
console.log(`element reads by a computed id: ${reads.computed.length}`);
for (const read of reads.computed) console.log(`  ${read}`);
console.log(`direct core calls: ${reads.directCalls.length}`);
for (const [file, count] of perFile(reads.directCalls.map((entry) => ({ at: entry })))) console.log(`  ${count}  ${file}`);
if (structureOnly) process.exit(0);
const times = buildTimes();
console.log(`page build, median of ${runs} (s): ${times.cold.toFixed(2)} without a names cache, ${times.warm.toFixed(2)} with it` +
  (times.cached ? '' : ' (no cache file written: the two runs are the same build)'));
console.log(`plain esbuild bundle of the same entry, median of ${runs} (s): ${times.plain.toFixed(2)}`);
console.log(`plain bundle / page build: ${(times.plain / times.cold).toFixed(2)}x without the cache, ${(times.plain / times.warm).toFixed(2)}x with it`);
console.log(`esbuild command-line tool on the same entry, median of ${runs} (s): ${times.cli.toFixed(2)}`);
console.log(`command-line tool / page build: ${(times.cli / times.cold).toFixed(2)}x on a first build, ${(times.cli / times.warm).toFixed(2)}x on a usual one`);
if (baseRoot) {
  console.log(`page build of ${baseRoot}, median of ${runs} (s): ${times.baseCold.toFixed(2)} first, ${times.base.toFixed(2)} usual ` +
    `(command-line tool / it: ${(times.cli / times.baseCold).toFixed(2)}x first, ${(times.cli / times.base).toFixed(2)}x usual)`);
}
