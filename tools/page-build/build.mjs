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
// folder), so an unchanged module is not parsed again.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import * as esbuild from 'esbuild';
import globals from 'globals';

// The parser and the scope analyser are loaded only when a module has to be
// checked: a build whose modules are all in the names cache goes without.
const require = createRequire(import.meta.url);
let parser = null;
const loadParser = () => (parser ??= { espree: require('espree'), eslintScope: require('eslint-scope') });
const packageVersion = (name) => JSON.parse(fs.readFileSync(require.resolve(`${name}/package.json`), 'utf8')).version;

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const appEntry = path.join(repoRoot, 'ui/app/main.js');
export const CATALOGUE_MODULE = 'kvh:command-catalogue';
// The one global the bundle defines: the entry's exports.
export const PAGE_GLOBAL = '__KORVANTA_PAGE__';

// The catalogue module: every command of the core with its kind and argument
// keys, read by callCommand (ui/app/lib/commands.js). Refuses a file that is not a
// JSON array.
export function cataloguePlugin(catalogueFile) {
  return {
    name: 'command-catalogue',
    setup(build) {
      build.onResolve({ filter: /^kvh:command-catalogue$/ }, () => ({ path: catalogueFile, namespace: 'catalogue' }));
      build.onLoad({ filter: /.*/, namespace: 'catalogue' }, () => {
        const text = fs.readFileSync(catalogueFile, 'utf8').trim();
        let catalogue = null;
        try {
          catalogue = JSON.parse(text);
        } catch (error) {
          throw new Error(`${catalogueFile} is not a JSON array: ${error.message}`);
        }
        if (!Array.isArray(catalogue)) throw new Error(`${catalogueFile} is not a JSON array`);
        return { contents: `export const COMMAND_CATALOGUE_SOURCE = ${text};\n`, loader: 'js' };
      });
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

// A name that a module uses without importing it would silently become a
// global lookup in the bundle: every module of the bundle is checked for
// names that are neither its own, imported, nor the browser's. A module's
// answer depends on its text only, so it is kept in CACHE_FILE under the
// text's SHA-256 and a module is parsed again only when its text changes.
// The cache holds the answers of the last build's modules; one written by
// another checker (other known globals, another parser) is not read.
export function undeclaredNames(metafile, cacheFile = null) {
  const knownNames = [...Object.keys(globals.builtin), ...Object.keys(globals.browser)].sort();
  const known = new Set(knownNames);
  const checker = sha256(JSON.stringify({ CHECKER_VERSION, espree: packageVersion('espree'), scope: packageVersion('eslint-scope'), known: knownNames }));
  const cached = cacheFile ? readNamesCache(cacheFile, checker) : {};
  const kept = {};
  const faults = [];
  for (const input of Object.keys(metafile.inputs)) {
    if (input.startsWith('catalogue:')) continue;
    const file = path.resolve(repoRoot, input);
    const text = fs.readFileSync(file, 'utf8');
    const digest = sha256(text);
    const unknown = cached[digest] || moduleUnknownNames(text, known);
    kept[digest] = unknown;
    for (const { name, line, column } of unknown) {
      faults.push(`${path.relative(repoRoot, file)}:${line}:${column}: ${name} is neither declared nor imported`);
    }
  }
  if (cacheFile) writeNamesCache(cacheFile, { checker, modules: kept });
  return faults;
}

// Bumped when what moduleUnknownNames answers changes.
const CHECKER_VERSION = 1;
const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

// The names a module's text uses at its top scope without declaring or
// importing them and that KNOWN does not hold, with where each is used.
function moduleUnknownNames(text, known) {
  const { espree, eslintScope } = loadParser();
  const options = { ecmaVersion: 2024, sourceType: 'module' };
  const ast = espree.parse(text, { ...options, loc: true, range: true });
  const unknown = [];
  for (const reference of eslintScope.analyze(ast, options).globalScope.through) {
    const { name, loc } = reference.identifier;
    if (!known.has(name)) unknown.push({ name, line: loc.start.line, column: loc.start.column + 1 });
  }
  return unknown;
}

// The cached answers by text digest; nothing when the file is missing,
// unreadable or from another checker.
function readNamesCache(cacheFile, checker) {
  let cache = null;
  try {
    cache = JSON.parse(fs.readFileSync(cacheFile, 'utf8'));
  } catch {
    return {};
  }
  const valid = cache && cache.checker === checker && cache.modules && typeof cache.modules === 'object' && !Array.isArray(cache.modules);
  if (!valid) return {};
  const answers = {};
  for (const [digest, unknown] of Object.entries(cache.modules)) {
    const wellFormed = Array.isArray(unknown) && unknown.every((entry) => typeof entry?.name === 'string' && Number.isInteger(entry.line) && Number.isInteger(entry.column));
    if (/^[0-9a-f]{64}$/.test(digest) && wellFormed) answers[digest] = unknown;
  }
  return answers;
}

// Written whole through a temporary file, so a build that stops half-way
// leaves the previous cache or none.
function writeNamesCache(cacheFile, cache) {
  const temporary = `${cacheFile}.${process.pid}.tmp`;
  try {
    fs.mkdirSync(path.dirname(cacheFile), { recursive: true });
    fs.writeFileSync(temporary, JSON.stringify(cache));
    fs.renameSync(temporary, cacheFile);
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
  return esbuild.buildSync(releasePolicyOptions()).outputFiles[0].text;
}

// The same, through the build's running esbuild service (buildSync starts
// a process of its own).
export async function releasePolicyScriptAsync() {
  return (await esbuild.build(releasePolicyOptions())).outputFiles[0].text;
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
  const policy = args['policy-out'] ? releasePolicyScriptAsync() : null;
  // a failing bundle reports its own error, not this one's
  policy?.catch(() => {});
  const result = await esbuild.build(
    bundleOptions(path.resolve(args.catalogue), {
      ...(args.entry ? { entryPoints: [path.resolve(args.entry)] } : {}),
      outfile: path.resolve(args.out),
      metafile: true,
    }),
  );
  const faults = undeclaredNames(result.metafile, path.resolve(args['names-cache'] || defaultNamesCache(args.out)));
  if (faults.length) {
    fs.rmSync(path.resolve(args.out), { force: true });
    throw new Error('names used without an import:\n' + faults.join('\n'));
  }
  if (args.metafile) fs.writeFileSync(args.metafile, JSON.stringify(result.metafile));
  if (args['styles-out']) fs.writeFileSync(path.resolve(args['styles-out']), assembleStyles());
  if (policy) fs.writeFileSync(path.resolve(args['policy-out']), await policy);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((error) => {
    const messages = error.errors?.length ? esbuild.formatMessagesSync(error.errors, { kind: 'error' }) : [String(error.message || error)];
    process.stderr.write(messages.join('\n') + '\n');
    process.exit(1);
  });
}
