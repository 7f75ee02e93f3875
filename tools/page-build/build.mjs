// Bundles the page's modules (ui/app/main.js and what it imports) into one
// classic script, app.js, with the command catalogue written in as the module
// "kvh:command-catalogue". A missing import or export stops the build.
// With --styles-out it also writes the page's stylesheet: ui/styles.css, then
// each panel's own styles.css in the order of ui/app/panels/styles.json.
// With --policy-out it writes the helper script release-update-policy.js:
// the release policy module, published as a frozen global before app.js.
//   node tools/page-build/build.mjs [--entry FILE] --catalogue FILE --out FILE [--metafile FILE] [--styles-out FILE]
//     [--policy-out FILE] [--names-cache FILE]
// The check of names used without an import keeps its answers per module in
// the names cache (by default FOLDER.names-cache.json beside the output's
// folder), so an unchanged module is not parsed again; the modules it has
// no answer for are checked in worker threads while esbuild bundles. The
// policy script is kept beside it too (FOLDER.policy-cache.json) and bundled
// again only when one of its sources changes.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import os from 'node:os';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const require = createRequire(import.meta.url);
// esbuild's JavaScript API, loaded when a build needs it (the page's bundle
// goes through the command-line tool).
const esbuildApi = () => require('esbuild');
const packageVersion = (name) => JSON.parse(fs.readFileSync(require.resolve(`${name}/package.json`), 'utf8')).version;

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const appEntry = path.join(repoRoot, 'ui/app/main.js');
export const CATALOGUE_MODULE = 'kvh:command-catalogue';
// The one global the bundle defines: the entry's exports.
export const PAGE_GLOBAL = '__KORVANTA_PAGE__';

// The catalogue module: every command of the core with its kind and argument
// keys, read by callCommand (ui/app/lib/commands.js). Refuses a file that is not a
// JSON array.
export function catalogueModule(catalogueFile) {
  const text = fs.readFileSync(catalogueFile, 'utf8').trim();
  let catalogue = null;
  try {
    catalogue = JSON.parse(text);
  } catch (error) {
    throw new Error(`${catalogueFile} is not a JSON array: ${error.message}`);
  }
  if (!Array.isArray(catalogue)) throw new Error(`${catalogueFile} is not a JSON array`);
  return `export const COMMAND_CATALOGUE_SOURCE = ${text};\n`;
}

// The same module for a bundle through esbuild's JavaScript API.
export function cataloguePlugin(catalogueFile) {
  return {
    name: 'command-catalogue',
    setup(build) {
      build.onResolve({ filter: /^kvh:command-catalogue$/ }, () => ({ path: catalogueFile, namespace: 'catalogue' }));
      build.onLoad({ filter: /.*/, namespace: 'catalogue' }, () => ({ contents: catalogueModule(catalogueFile), loader: 'js' }));
    },
  };
}

// Options shared by the build and the page tests: one strict classic script,
// the modules' own text kept (no minifying, no renaming beyond what scope
// merging needs), French text left as UTF-8.
export function bundleOptions(catalogueFile, overrides = {}) {
  return {
    entryPoints: [appEntry],
    absWorkingDir: repoRoot,
    bundle: true,
    format: 'iife',
    globalName: PAGE_GLOBAL,
    banner: { js: '"use strict";' },
    charset: 'utf8',
    legalComments: 'none',
    logLevel: 'silent',
    plugins: [cataloguePlugin(catalogueFile)],
    ...overrides,
  };
}

// The build's bundle through esbuild's command-line tool, which a build
// waits on less than on the JavaScript API's service: bundleOptions' choices
// as its flags, the catalogue module written beside the output's folder
// (CATALOGUE_JS, rewritten only when it changes). Resolves with the
// metafile; rejects with esbuild's own report of what does not bundle.
const bundleFlags = {
  bundle: (value) => (value ? ['--bundle'] : []),
  format: (value) => [`--format=${value}`],
  globalName: (value) => [`--global-name=${value}`],
  banner: (value) => Object.entries(value).map(([kind, text]) => `--banner:${kind}=${text}`),
  charset: (value) => [`--charset=${value}`],
  legalComments: (value) => [`--legal-comments=${value}`],
  outfile: (value) => [`--outfile=${value}`],
};
function bundleWithTool(catalogueFile, catalogueJs, options) {
  const contents = catalogueModule(catalogueFile);
  const current = fs.existsSync(catalogueJs) ? fs.readFileSync(catalogueJs, 'utf8') : null;
  if (current !== contents) writeWhole(catalogueJs, contents);
  const metafile = `${catalogueJs}.${process.pid}.meta.json`;
  const { entryPoints, absWorkingDir, plugins, logLevel, ...choices } = options;
  const flags = Object.entries(choices).flatMap(([name, value]) => {
    if (!bundleFlags[name]) throw new Error(`build.mjs: no command-line flag for the bundle option ${name}`);
    return bundleFlags[name](value);
  });
  const args = [...entryPoints, ...flags, `--alias:${CATALOGUE_MODULE}=${catalogueJs}`, `--metafile=${metafile}`, '--log-level=error', '--color=false'];
  const tool = process.env.ESBUILD_BINARY_PATH || path.join(path.dirname(require.resolve('esbuild/package.json')), 'bin', 'esbuild');
  return new Promise((resolve, reject) => {
    const child = spawn(tool, args, { cwd: absWorkingDir, stdio: ['ignore', 'ignore', 'pipe'] });
    let report = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => (report += chunk));
    child.once('error', reject);
    child.once('close', (code) => {
      try {
        if (code !== 0) throw new Error(report.trim() || `esbuild exited with ${code}`);
        resolve(JSON.parse(fs.readFileSync(metafile, 'utf8')));
      } catch (error) {
        reject(error);
      } finally {
        fs.rmSync(metafile, { force: true });
      }
    });
  });
}

// Where the build writes the catalogue module: beside its output's folder.
export function defaultCatalogueModule(outFile) {
  const outDir = path.dirname(path.resolve(outFile));
  return path.join(path.dirname(outDir), `${path.basename(outDir)}.catalogue.js`);
}

// A name that a module uses without importing it would silently become a
// global lookup in the bundle: every module of the bundle is checked for
// names that are neither its own, imported, nor the browser's. A module's
// answer depends on its text only, so it is kept in CACHE_FILE under the
// text's SHA-256 and a module is parsed again only when its text changes.
// The cache also records each file's size, modification time and inode
// with its digest, so an unchanged file is not even read again; a record is
// trusted only for a file that had been left alone for a while when it was
// made (two writes within the clock's step look alike). The cache holds the
// answers of the last build's modules; one written by another checker
// (other known globals, another parser) is not read.
export function undeclaredNames(metafile, cacheFile = null) {
  const check = startNamesCheck(null, cacheFile);
  return check.finish(metafile);
}

// The check begun before the bundle is known: with ENTRY_DIR, every module
// under it that the cache does not answer is read and checked in worker
// threads while esbuild bundles. finish(metafile) then answers the faults
// of the bundle's modules (a promise when workers were started); the
// catalogue module (CATALOGUE_JS, or esbuild's catalogue namespace) is the
// build's own and left out.
function startNamesCheck(entryDir, cacheFile, catalogueJs = null) {
  const globals = require('globals');
  const knownNames = [...Object.keys(globals.builtin), ...Object.keys(globals.browser)].sort();
  const known = new Set(knownNames);
  const checker = sha256(JSON.stringify({ CHECKER_VERSION, espree: packageVersion('espree'), scope: packageVersion('eslint-scope'), known: knownNames }));
  const cached = cacheFile ? readNamesCache(cacheFile, checker) : { modules: {}, files: {} };
  const checkedAt = BigInt(Date.now()) * 1_000_000n;
  const records = new Map();
  const record = (file) => {
    if (!records.has(file)) records.set(file, moduleRecord(file, cached, checkedAt));
    return records.get(file);
  };
  const finishWith = (metafile, answers) => {
    const modules = {};
    const files = {};
    const faults = [];
    for (const input of Object.keys(metafile.inputs)) {
      if (input.startsWith('catalogue:')) continue;
      const file = path.resolve(repoRoot, input);
      if (file === catalogueJs) continue;
      const { stamp, settled } = record(file);
      const answered = answers[file];
      let digest = record(file).digest ?? answered?.digest;
      let text = null;
      if (!digest) {
        text = fs.readFileSync(file, 'utf8');
        digest = sha256(text);
      }
      const unknown = cached.modules[digest] || answered?.unknown || moduleUnknownNames(text ?? fs.readFileSync(file, 'utf8'), known);
      modules[digest] = unknown;
      if (settled) files[file] = { stamp, digest };
      for (const { name, line, column } of unknown) {
        faults.push(`${path.relative(repoRoot, file)}:${line}:${column}: ${name} is neither declared nor imported`);
      }
    }
    if (cacheFile) writeWhole(cacheFile, JSON.stringify({ checker, modules, files }));
    return faults;
  };
  const pending = entryDir ? jsFiles(entryDir).filter((file) => file !== catalogueJs && !record(file).digest) : [];
  if (pending.length < WORKER_FLOOR) return { finish: (metafile) => finishWith(metafile, {}) };
  const answers = checkInWorkers(pending.map((file) => ({ file, size: record(file).size })), knownNames, Object.keys(cached.modules));
  return { finish: async (metafile) => finishWith(metafile, await answers) };
}

// Bumped when what moduleUnknownNames answers changes.
const CHECKER_VERSION = 1;
// Below this many modules to check, workers would cost more than they save.
const WORKER_FLOOR = 24;
// How long a file must have been left alone for its record to be trusted.
const SETTLED_NS = 2_000_000_000n;
const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

// FILE's record: its size, its stamp (size, modification time, inode),
// whether the stamp may be trusted later (settled), and its text's digest
// when the cache holds that stamp with an answer (the file is then not read).
function moduleRecord(file, cached, checkedAt) {
  const stat = fs.statSync(file, { bigint: true });
  const stamp = `${stat.size}:${stat.mtimeNs}:${stat.ino}`;
  const settled = checkedAt - stat.mtimeNs > SETTLED_NS;
  const known = cached.files[file];
  const size = Number(stat.size);
  if (settled && known && known.stamp === stamp && cached.modules[known.digest]) return { size, stamp, settled, digest: known.digest };
  return { size, stamp, settled };
}

// The .js files under DIR.
function jsFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return jsFiles(file);
    return entry.isFile() && entry.name.endsWith('.js') ? [file] : [];
  });
}

// { file: { digest, unknown } } for FILES ([{ file, size }]), read, hashed
// and (unless their digest is one of CACHED) checked in as many workers as
// this process has cores for, up to four. The workers take the files one
// at a time, largest first, from one list, so a worker slowed by a busy
// core takes fewer; a worker that fails leaves its files to the build's
// thread.
function checkInWorkers(files, knownNames, cachedDigests) {
  const count = Math.max(1, Math.min(4, os.availableParallelism(), Math.floor(files.length / WORKER_FLOOR)));
  const queue = {
    files: [...files].sort((a, b) => b.size - a.size).map(({ file }) => file),
    // the index of the next file to take, shared by the workers
    next: new Int32Array(new SharedArrayBuffer(Int32Array.BYTES_PER_ELEMENT)),
  };
  const runs = Array.from(
    { length: count },
    () =>
      new Promise((resolve) => {
        const worker = new Worker(new URL(import.meta.url), {
          workerData: { namesCheck: true, known: knownNames, cached: cachedDigests, queue },
        });
        worker.once('message', resolve);
        worker.once('error', () => resolve({}));
        worker.once('exit', () => resolve({}));
      }),
  );
  return Promise.all(runs).then((answers) => Object.assign({}, ...answers));
}

// The names a module's text uses at its top scope without declaring or
// importing them, as [{ name, line, column }], the names KNOWN (a Set)
// holds left out. The text is parsed without line positions, and again
// with them only when a name has to be reported.
let parser = null;
const loadParser = () => (parser ??= { espree: require('espree'), eslintScope: require('eslint-scope') });
const parseOptions = { ecmaVersion: 2024, sourceType: 'module' };
// The scope analysis reads a few nodes' ranges. A worker's nodes give theirs
// from their start and end (see the worker below), so its parses build no
// range arrays; elsewhere the parser writes them.
let checkOptions = { ...parseOptions, range: true };

const unknownReferences = (ast, known) =>
  loadParser().eslintScope.analyze(ast, parseOptions).globalScope.through.filter((reference) => !known.has(reference.identifier.name));

function moduleUnknownNames(text, known) {
  const { espree } = loadParser();
  if (!unknownReferences(espree.parse(text, checkOptions), known).length) return [];
  return unknownReferences(espree.parse(text, { ...checkOptions, loc: true }), known).map(({ identifier }) => ({
    name: identifier.name,
    line: identifier.loc.start.line,
    column: identifier.loc.start.column + 1,
  }));
}

// The cached answers by text digest and the files' records; nothing when
// the file is missing, unreadable or from another checker.
function readNamesCache(cacheFile, checker) {
  const empty = { modules: {}, files: {} };
  let cache = null;
  try {
    cache = JSON.parse(fs.readFileSync(cacheFile, 'utf8'));
  } catch {
    return empty;
  }
  const isObject = (value) => value && typeof value === 'object' && !Array.isArray(value);
  if (!isObject(cache) || cache.checker !== checker || !isObject(cache.modules)) return empty;
  const modules = {};
  for (const [digest, unknown] of Object.entries(cache.modules)) {
    const wellFormed = Array.isArray(unknown) && unknown.every((entry) => typeof entry?.name === 'string' && Number.isInteger(entry.line) && Number.isInteger(entry.column));
    if (/^[0-9a-f]{64}$/.test(digest) && wellFormed) modules[digest] = unknown;
  }
  const files = {};
  for (const [file, entry] of Object.entries(isObject(cache.files) ? cache.files : {})) {
    if (isObject(entry) && typeof entry.stamp === 'string' && modules[entry.digest]) files[file] = { stamp: entry.stamp, digest: entry.digest };
  }
  return { modules, files };
}

// Written whole through a temporary file, so a build that stops half-way
// leaves the previous file or none.
function writeWhole(file, text) {
  const temporary = `${file}.${process.pid}.tmp`;
  try {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(temporary, text);
    fs.renameSync(temporary, file);
  } catch {
    fs.rmSync(temporary, { force: true });
  }
}

// Where the build keeps its names cache by default: beside the folder of
// its output (that folder is emptied by each staging of the page).
export function defaultNamesCache(outFile) {
  const outDir = path.dirname(path.resolve(outFile));
  return path.join(path.dirname(outDir), `${path.basename(outDir)}.names-cache.json`);
}

// The helper script of the release policy: every export of the module, in
// one frozen object under its global.
export const RELEASE_POLICY_SCRIPT = 'release-update-policy.js';
export const RELEASE_POLICY_GLOBAL = '__KORVANTA_RELEASE_UPDATE_POLICY__';
const releasePolicyModule = path.join(repoRoot, 'ui/app/panels/account/release-policy.js');

function releasePolicyOptions() {
  const entry =
    `import * as policy from ${JSON.stringify('./' + path.basename(releasePolicyModule))};\n` +
    `window.${RELEASE_POLICY_GLOBAL} = Object.freeze({ ...policy });\n`;
  return {
    stdin: { contents: entry, resolveDir: path.dirname(releasePolicyModule), sourcefile: RELEASE_POLICY_SCRIPT },
    absWorkingDir: repoRoot,
    bundle: true,
    format: 'iife',
    banner: { js: '"use strict";' },
    charset: 'utf8',
    legalComments: 'none',
    logLevel: 'silent',
    write: false,
  };
}

export function releasePolicyScript() {
  return esbuildApi().buildSync(releasePolicyOptions()).outputFiles[0].text;
}

// The same, through the build's running esbuild service (buildSync starts
// a process of its own).
export async function releasePolicyScriptAsync() {
  return (await esbuildApi().build(releasePolicyOptions())).outputFiles[0].text;
}

// The same, kept in CACHE_FILE with the records (size, modification time,
// inode) of the sources it was bundled from: built again only when one of
// them changed, or esbuild did. A source changed shortly before a build is
// not recorded, so the next build bundles again.
export async function releasePolicyScriptCached(cacheFile) {
  const options = releasePolicyOptions();
  const key = sha256(JSON.stringify({ esbuild: packageVersion('esbuild'), entry: options.stdin.contents }));
  let cached = null;
  try {
    cached = JSON.parse(fs.readFileSync(cacheFile, 'utf8'));
  } catch {
    cached = null;
  }
  const unchanged = (entry) => typeof entry?.file === 'string' && fileRecord(entry.file)?.stamp === entry.stamp;
  if (cached?.key === key && typeof cached.text === 'string' && Array.isArray(cached.inputs) && cached.inputs.length && cached.inputs.every(unchanged)) {
    return cached.text;
  }
  const result = await esbuildApi().build({ ...options, metafile: true });
  const text = result.outputFiles[0].text;
  const checkedAt = BigInt(Date.now()) * 1_000_000n;
  const inputs = Object.keys(result.metafile.inputs).flatMap((input) => {
    const file = path.resolve(repoRoot, input);
    const found = fileRecord(file);
    return found ? [{ file, ...found }] : [];
  });
  if (inputs.length && inputs.every((entry) => checkedAt - entry.mtimeNs > SETTLED_NS)) {
    writeWhole(cacheFile, JSON.stringify({ key, inputs: inputs.map(({ file, stamp }) => ({ file, stamp })), text }));
  } else {
    fs.rmSync(cacheFile, { force: true });
  }
  return text;
}

// A regular file's record: { stamp, mtimeNs }, or nothing.
function fileRecord(file) {
  try {
    const stat = fs.statSync(file, { bigint: true });
    return stat.isFile() ? { stamp: `${stat.size}:${stat.mtimeNs}:${stat.ino}`, mtimeNs: stat.mtimeNs } : null;
  } catch {
    return null;
  }
}

// Where the build keeps the policy script between stagings: beside the
// folder of its output, as the names cache.
export function defaultPolicyCache(outFile) {
  const outDir = path.dirname(path.resolve(outFile));
  return path.join(path.dirname(outDir), `${path.basename(outDir)}.policy-cache.json`);
}

export const stylesBase = path.join(repoRoot, 'ui/styles.css');
export const panelsDir = path.join(repoRoot, 'ui/app/panels');

// The page's one stylesheet: the shared rules, then the panels' sheets in the
// listed order (later rules win, so the order is fixed). A panel sheet that
// the list does not name, or a name without its sheet, stops the build.
export function assembleStyles(base = stylesBase, dir = panelsDir) {
  const listFile = path.join(dir, 'styles.json');
  const order = fs.existsSync(listFile) ? JSON.parse(fs.readFileSync(listFile, 'utf8')) : [];
  if (!Array.isArray(order) || order.some((name) => typeof name !== 'string')) {
    throw new Error(`${listFile} is not a JSON array of panel folder names`);
  }
  const present = fs.existsSync(dir)
    ? fs.readdirSync(dir).filter((name) => fs.existsSync(path.join(dir, name, 'styles.css')))
    : [];
  const unlisted = present.filter((name) => !order.includes(name));
  if (unlisted.length) throw new Error(`panel stylesheets missing from ${listFile}: ${unlisted.join(', ')}`);
  const parts = [fs.readFileSync(base, 'utf8')];
  for (const name of order) {
    const file = path.join(dir, name, 'styles.css');
    if (!fs.existsSync(file)) throw new Error(`${listFile} names ${name}, which has no styles.css`);
    parts.push(`/* ${name} */\n` + fs.readFileSync(file, 'utf8'));
  }
  return parts.map((text) => (text.endsWith('\n') ? text : text + '\n')).join('\n');
}

async function main(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
  if (!args.catalogue || !args.out) {
    throw new Error('usage: build.mjs [--entry FILE] --catalogue FILE --out FILE [--metafile FILE] [--styles-out FILE] [--policy-out FILE] [--names-cache FILE]');
  }
  const entry = path.resolve(args.entry || appEntry);
  const catalogueJs = defaultCatalogueModule(args.out);
  // esbuild bundles in its own process while this one reads the modules
  // and checks, in workers, those the names cache does not answer.
  const bundled = bundleWithTool(
    path.resolve(args.catalogue),
    catalogueJs,
    bundleOptions(path.resolve(args.catalogue), { ...(args.entry ? { entryPoints: [entry] } : {}), outfile: path.resolve(args.out) }),
  );
  // a failing bundle reports its own error, not the checks'
  bundled.catch(() => {});
  // the workers of a first build start before the policy script's bundle
  const names = startNamesCheck(path.dirname(entry), path.resolve(args['names-cache'] || defaultNamesCache(args.out)), catalogueJs);
  const policy = args['policy-out'] ? releasePolicyScriptCached(defaultPolicyCache(args['policy-out'])) : null;
  policy?.catch(() => {});
  const metafile = await bundled;
  const faults = await names.finish(metafile);
  if (faults.length) {
    fs.rmSync(path.resolve(args.out), { force: true });
    throw new Error('names used without an import:\n' + faults.join('\n'));
  }
  if (args.metafile) fs.writeFileSync(args.metafile, JSON.stringify(metafile));
  if (args['styles-out']) fs.writeFileSync(path.resolve(args['styles-out']), assembleStyles());
  if (policy) fs.writeFileSync(path.resolve(args['policy-out']), await policy);
}

if (isMainThread && process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((error) => {
    const messages = error.errors?.length ? esbuildApi().formatMessagesSync(error.errors, { kind: 'error' }) : [String(error.message || error)];
    process.stderr.write(messages.join('\n') + '\n');
    process.exit(1);
  });
}

// Run as a worker of checkInWorkers: workerData { known: [names],
// cached: [digests], queue: { files, next } }; takes files from the queue
// until it is empty, then posts { file: { digest, unknown } } for those it
// took, unknown left out for a text whose digest is cached. A file that
// cannot be read or parsed is left to the build's own thread, which
// reports it.
if (!isMainThread && workerData?.namesCheck) {
  // every node of this thread's parser (acorn's Node) reads its range from its start and end
  const nodePrototype = Object.getPrototypeOf(loadParser().espree.parse('', parseOptions));
  Object.defineProperty(nodePrototype, 'range', { configurable: true, get() { return [this.start, this.end]; } });
  checkOptions = parseOptions;
  const known = new Set(workerData.known);
  const cached = new Set(workerData.cached);
  const { files, next } = workerData.queue;
  const answers = {};
  for (let file = files[Atomics.add(next, 0, 1)]; file !== undefined; file = files[Atomics.add(next, 0, 1)]) {
    try {
      const text = fs.readFileSync(file, 'utf8');
      const digest = sha256(text);
      answers[file] = cached.has(digest) ? { digest } : { digest, unknown: moduleUnknownNames(text, known) };
    } catch {
      // checked again by the build, whose error names the module
    }
  }
  parentPort.postMessage(answers);
}
