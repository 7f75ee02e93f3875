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
// folder), so an unchanged module is not checked again; the modules it has
// no answer for are checked by oxlint while esbuild bundles. The
// policy script is kept beside it too (FOLDER.policy-cache.json) and bundled
// again only when one of its sources changes.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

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

// The names a module may use without an import: the browser's and the
// language's own, read only when a module is checked.
let knownGlobals = null;
export function knownGlobalNames() {
  if (!knownGlobals) {
    const globals = require('globals');
    knownGlobals = new Set([...Object.keys(globals.builtin), ...Object.keys(globals.browser)]);
  }
  return knownGlobals;
}

// The check begun before the bundle is known: with ENTRY_DIR, the modules
// under it that the cache does not answer are given to oxlint (its no-undef
// rule, in a process of its own) while esbuild bundles, when there are
// enough of them to be worth a process; LINTING is oxlint's run over the
// whole of ENTRY_DIR when the caller started one already (lintNames).
// finish(metafile) then answers the faults of the bundle's modules (a
// promise when oxlint was run); the catalogue module (CATALOGUE_JS, or
// esbuild's catalogue namespace) is the build's own and left out. LINTER
// is the command oxlint is run with.
export function startNamesCheck(entryDir, cacheFile, catalogueJs = null, { linter = oxlintCommand(), linting = null } = {}) {
  const checker = sha256(JSON.stringify({
    CHECKER_VERSION,
    ...Object.fromEntries(['espree', 'eslint-scope', 'oxlint', 'globals'].map((name) => [name, packageVersion(name)])),
    rules: fs.readFileSync(OXLINT_CONFIG, 'utf8'),
  }));
  const known = { has: (name) => knownGlobalNames().has(name) };
  const cached = cacheFile ? readNamesCache(cacheFile, checker) : { modules: {}, files: {}, text: null };
  const checkedAt = BigInt(Date.now()) * 1_000_000n;
  const records = new Map();
  const record = (file) => {
    if (!records.has(file)) records.set(file, moduleRecord(file, cached, checkedAt));
    return records.get(file);
  };
  const finishWith = (metafile, linted) => {
    const modules = {};
    const files = {};
    const faults = [];
    for (const input of Object.keys(metafile.inputs)) {
      if (input.startsWith('catalogue:')) continue;
      const file = path.resolve(repoRoot, input);
      if (file === catalogueJs) continue;
      const { stamp, settled, digest: recorded } = record(file);
      let digest = recorded;
      let unknown = digest ? cached.modules[digest] : null;
      if (!unknown) {
        const read = texts.get(file) ?? readModule(file);
        digest = read.digest;
        unknown = cached.modules[digest] || read.unknown || lintedUnknownNames(linted, file, stamp, read, known) || moduleUnknownNames(read.text, known);
      }
      modules[digest] = unknown;
      if (settled) files[file] = { stamp, digest };
      for (const { name, line, column } of unknown) {
        faults.push(`${path.relative(repoRoot, file)}:${line}:${column}: ${name} is neither declared nor imported`);
      }
    }
    const text = JSON.stringify({ checker, modules, files });
    if (cacheFile && text !== cached.text) writeWhole(cacheFile, text);
    return faults;
  };
  // Every module's record is taken now, before oxlint reads it: an answer
  // is used only for a file whose record has not changed by the finish.
  // The modules to check are read (and, without oxlint, checked) while
  // the bundle and oxlint run.
  const modules = entryDir ? jsFiles(entryDir).filter((file) => file !== catalogueJs) : [];
  const pending = modules.filter((file) => !record(file).digest);
  const linted = linting
    ? linting.then((report) => lintAnswer(report, modules))
    : pending.length >= LINT_FLOOR
      ? lintNames(linter, pending).then((report) => lintAnswer(report, pending))
      : null;
  const texts = new Map();
  for (const file of pending) {
    try {
      const read = readModule(file);
      if (!linted && !cached.modules[read.digest]) read.unknown = moduleUnknownNames(read.text, known);
      texts.set(file, read);
    } catch {
      // read and checked again by the finish, whose error names the module
    }
  }
  if (!linted) return { finish: (metafile) => finishWith(metafile, null) };
  return { finish: async (metafile) => finishWith(metafile, await linted) };
}

// FILE's bytes, text and the text's digest.
function readModule(file) {
  const bytes = fs.readFileSync(file);
  const text = bytes.toString('utf8');
  return { bytes, text, digest: sha256(text) };
}

// Bumped when what the check answers for a text changes (the names it
// knows are those of the builtin and browser sets of the globals package).
const CHECKER_VERSION = 2;
// Below this many modules to check, parsing them here costs less than
// starting oxlint.
const LINT_FLOOR = 24;
// How long a file must have been left alone for its record to be trusted.
const SETTLED_NS = 2_000_000_000n;
const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

// FILE's record: its size, its stamp (size, modification time, inode),
// whether the stamp may be trusted later (settled), and its text's digest
// when the cache holds that stamp with an answer (the file is then not read).
function moduleRecord(file, cached, checkedAt) {
  const stat = fs.statSync(file, { bigint: true });
  const stamp = stampOf(stat);
  const settled = checkedAt - stat.mtimeNs > SETTLED_NS;
  const known = cached.files[file];
  if (settled && known && known.stamp === stamp && cached.modules[known.digest]) return { stamp, settled, digest: known.digest };
  return { stamp, settled };
}

// The .js files under DIR.
function jsFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return jsFiles(file);
    return entry.isFile() && entry.name.endsWith('.js') ? [file] : [];
  });
}

// oxlint with only its no-undef rule, typeof included (names-check.oxlintrc.json).
const OXLINT_CONFIG = path.join(repoRoot, 'tools/page-build/names-check.oxlintrc.json');
export function oxlintCommand() {
  return [process.execPath, path.join(path.dirname(require.resolve('oxlint/package.json')), 'bin', 'oxlint')];
}

// oxlint run over TARGETS (files or folders): { checked, places }, the
// number of files it checked and, for each file it reported, the places of
// the names it does not know, [{ offset, length }] in bytes, or null when
// it reported anything else of it (a parse error, say); null when oxlint
// did not run or failed.
export function lintNames([program, ...args], targets) {
  const command = [...args, '-c', OXLINT_CONFIG, '--format=json', '--no-ignore', '--disable-nested-config', '--', ...targets];
  return new Promise((resolve) => {
    let child = null;
    try {
      child = spawn(program, command, { cwd: repoRoot, stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      resolve(null);
      return;
    }
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.once('error', () => resolve(null));
    child.once('close', (code) => {
      try {
        const report = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        if ((code !== 0 && code !== 1) || !Number.isInteger(report.number_of_files) || !Array.isArray(report.diagnostics)) throw new Error('no answer');
        const places = new Map();
        for (const { code: rule, filename, labels } of report.diagnostics) {
          const file = path.resolve(repoRoot, String(filename));
          const span = labels?.[0]?.span;
          if (!places.has(file)) places.set(file, []);
          if (rule === 'eslint(no-undef)' && Number.isInteger(span?.offset) && Number.isInteger(span?.length)) places.get(file)?.push(span);
          else places.set(file, null);
        }
        resolve({ checked: report.number_of_files, places });
      } catch {
        resolve(null);
      }
    });
  });
}

// REPORT's places for each of FILES (those it did not report have none),
// or null unless it checked exactly FILES: the modules are then parsed here.
function lintAnswer(report, files) {
  if (!report || report.checked !== files.length) return null;
  const answer = new Map(files.map((file) => [file, []]));
  for (const [file, places] of report.places) {
    if (!answer.has(file)) return null;
    answer.set(file, places);
  }
  return answer;
}

// FILE's unknown names from oxlint's answer LINTED, as moduleUnknownNames
// gives them, or null when they must come from the parser: no answer, a
// file changed since it was recorded (STAMP, taken before oxlint started),
// or a text oxlint reads otherwise (a directive that turns its rules off,
// or `export default name`, whose name it does not check).
const OXLINT_BLIND = /(?:es|ox)lint-disable|\bexport\s+default\b/;
function lintedUnknownNames(linted, file, stamp, { bytes, text }, known) {
  const places = linted?.get(file);
  if (!places || fileRecord(file)?.stamp !== stamp || OXLINT_BLIND.test(text)) return null;
  const unknown = [];
  for (const { offset, length } of places) {
    const name = bytes.subarray(offset, offset + length).toString('utf8');
    if (!known.has(name)) unknown.push({ name, ...positionAt(text, bytes.subarray(0, offset).toString('utf8').length) });
  }
  return unknown;
}

// Line and column (from 1) of INDEX in TEXT, as the parser counts them:
// \r\n, \n, \r, U+2028 and U+2029 end a line; columns in UTF-16 units.
function positionAt(text, index) {
  let line = 1;
  let lineStart = 0;
  const breaks = /\r\n?|[\n\u2028\u2029]/g;
  for (let match = breaks.exec(text); match && match.index < index; match = breaks.exec(text)) {
    line += 1;
    lineStart = match.index + match[0].length;
  }
  return { line, column: index - lineStart + 1 };
}

// The names a module's text uses at its top scope without declaring or
// importing them, as [{ name, line, column }], the names KNOWN (a Set)
// holds left out. The text is parsed without line positions, and again
// with them only when a name has to be reported.
let parser = null;
const loadParser = () => (parser ??= { espree: require('espree'), eslintScope: require('eslint-scope') });
const parseOptions = { ecmaVersion: 2024, sourceType: 'module' };
const checkOptions = { ...parseOptions, range: true };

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
  const empty = { modules: {}, files: {}, text: null };
  let text = null;
  let cache = null;
  try {
    text = fs.readFileSync(cacheFile, 'utf8');
    cache = JSON.parse(text);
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
  return { modules, files, text };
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

// A file's stamp, from its bigint stat: size, modification time and inode.
const stampOf = (stat) => `${stat.size}:${stat.mtimeNs}:${stat.ino}`;

// A regular file's record: { stamp, mtimeNs }, or nothing.
function fileRecord(file) {
  try {
    const stat = fs.statSync(file, { bigint: true });
    return stat.isFile() ? { stamp: stampOf(stat), mtimeNs: stat.mtimeNs } : null;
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
  const namesCache = path.resolve(args['names-cache'] || defaultNamesCache(args.out));
  // Without a names cache oxlint, the longest step then, is given the
  // whole folder before esbuild starts; otherwise esbuild starts first and
  // oxlint checks, beside it, the modules the cache does not answer.
  const linting = fs.existsSync(namesCache) ? null : lintNames(oxlintCommand(), [path.dirname(entry)]);
  const bundled = bundleWithTool(
    path.resolve(args.catalogue),
    catalogueJs,
    bundleOptions(path.resolve(args.catalogue), { ...(args.entry ? { entryPoints: [entry] } : {}), outfile: path.resolve(args.out) }),
  );
  // a failing bundle reports its own error, not the checks'
  bundled.catch(() => {});
  const names = startNamesCheck(path.dirname(entry), namesCache, catalogueJs, { linting });
  const policy = args['policy-out'] ? releasePolicyScriptCached(defaultPolicyCache(args['policy-out'])) : null;
  policy?.catch(() => {});
  // assembled while esbuild runs; its faults are reported after the bundle's
  const styles = args['styles-out'] ? Promise.resolve().then(() => assembleStyles()) : null;
  styles?.catch(() => {});
  const metafile = await bundled;
  const faults = await names.finish(metafile);
  if (faults.length) {
    fs.rmSync(path.resolve(args.out), { force: true });
    throw new Error('names used without an import:\n' + faults.join('\n'));
  }
  if (args.metafile) fs.writeFileSync(args.metafile, JSON.stringify(metafile));
  if (styles) fs.writeFileSync(path.resolve(args['styles-out']), await styles);
  if (policy) fs.writeFileSync(path.resolve(args['policy-out']), await policy);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((error) => {
    const messages = error.errors?.length ? esbuildApi().formatMessagesSync(error.errors, { kind: 'error' }) : [String(error.message || error)];
    process.stderr.write(messages.join('\n') + '\n');
    process.exit(1);
  });
}
