// The page's structure and build figures: modules that import the hub
// (ui/app/00-bootstrap.js), uses of the shared `state` and `els` objects
// (a member read or write on the bare name), functions over 80 lines, and
// the page build's wall time (median of RUNS runs of build.mjs as the build
// runs it: without its names cache, then with it warm) beside a plain esbuild
// bundle of the same entry. With --base DIR (another checkout, say main's,
// with node_modules), that tree's build is timed too, run for run between
// this tree's, so both see the same load.
//   node bench/page/figures.mjs [runs] [--base DIR]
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

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function timed(args) {
  const start = process.hrtime.bigint();
  const run = spawnSync(process.execPath, args, { cwd: repoRoot, encoding: 'utf8' });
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
    const times = { cold: [], warm: [], plain: [], base: [] };
    for (let run = 0; run < runs; run += 1) {
      if (baseRoot) times.base.push(timed(buildArgs(baseRoot, baseOut)));
      for (const file of cacheFiles()) fs.rmSync(file, { recursive: true, force: true });
      times.cold.push(timed(build));
      times.warm.push(timed(build));
      times.plain.push(timed(['--input-type=module', '-e', plainBundle]));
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
const times = buildTimes();
console.log(`page build, median of ${runs} (s): ${times.cold.toFixed(2)} without a names cache, ${times.warm.toFixed(2)} with it` +
  (times.cached ? '' : ' (no cache file written: the two runs are the same build)'));
console.log(`plain esbuild bundle of the same entry, median of ${runs} (s): ${times.plain.toFixed(2)}`);
console.log(`plain bundle / page build: ${(times.plain / times.cold).toFixed(2)}x without the cache, ${(times.plain / times.warm).toFixed(2)}x with it`);
if (baseRoot) {
  console.log(`page build of ${baseRoot}, median of ${runs} (s): ${times.base.toFixed(2)} (plain bundle / it: ${(times.plain / times.base).toFixed(2)}x)`);
}
