// Bundles the page's modules (ui/app/main.js and what it imports) into one
// classic script, app.js, with the command catalogue written in as the module
// "kvh:command-catalogue". A missing import or export stops the build.
// With --styles-out it also writes the page's stylesheet: ui/styles.css, then
// each panel's own styles.css in the order of ui/app/panels/styles.json.
// With --policy-out it writes the helper script release-update-policy.js:
// the release policy module, published as a frozen global before app.js.
//   node tools/page-build/build.mjs [--entry FILE] --catalogue FILE --out FILE [--metafile FILE] [--styles-out FILE]
//     [--policy-out FILE]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import * as eslintScope from 'eslint-scope';
import * as espree from 'espree';
import globals from 'globals';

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
// names that are neither its own, imported, nor the browser's.
export function undeclaredNames(metafile) {
  const known = new Set([...Object.keys(globals.builtin), ...Object.keys(globals.browser)]);
  const faults = [];
  for (const input of Object.keys(metafile.inputs)) {
    if (input.startsWith('catalogue:')) continue;
    const file = path.resolve(repoRoot, input);
    const options = { ecmaVersion: 2024, sourceType: 'module' };
    const ast = espree.parse(fs.readFileSync(file, 'utf8'), { ...options, loc: true, range: true });
    for (const reference of eslintScope.analyze(ast, options).globalScope.through) {
      const { name, loc } = reference.identifier;
      if (known.has(name)) continue;
      faults.push(`${path.relative(repoRoot, file)}:${loc.start.line}:${loc.start.column + 1}: ${name} is neither declared nor imported`);
    }
  }
  return faults;
}

// The helper script of the release policy: every export of the module, in
// one frozen object under its global.
export const RELEASE_POLICY_SCRIPT = 'release-update-policy.js';
export const RELEASE_POLICY_GLOBAL = '__KORVANTA_RELEASE_UPDATE_POLICY__';
const releasePolicyModule = path.join(repoRoot, 'ui/app/panels/account/release-policy.js');

export function releasePolicyScript() {
  const entry =
    `import * as policy from ${JSON.stringify('./' + path.basename(releasePolicyModule))};\n` +
    `window.${RELEASE_POLICY_GLOBAL} = Object.freeze({ ...policy });\n`;
  const result = esbuild.buildSync({
    stdin: { contents: entry, resolveDir: path.dirname(releasePolicyModule), sourcefile: RELEASE_POLICY_SCRIPT },
    absWorkingDir: repoRoot,
    bundle: true,
    format: 'iife',
    banner: { js: '"use strict";' },
    charset: 'utf8',
    legalComments: 'none',
    logLevel: 'silent',
    write: false,
  });
  return result.outputFiles[0].text;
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
    throw new Error('usage: build.mjs [--entry FILE] --catalogue FILE --out FILE [--metafile FILE] [--styles-out FILE] [--policy-out FILE]');
  }
  const result = await esbuild.build(
    bundleOptions(path.resolve(args.catalogue), {
      ...(args.entry ? { entryPoints: [path.resolve(args.entry)] } : {}),
      outfile: path.resolve(args.out),
      metafile: true,
    }),
  );
  const faults = undeclaredNames(result.metafile);
  if (faults.length) {
    fs.rmSync(path.resolve(args.out), { force: true });
    throw new Error('names used without an import:\n' + faults.join('\n'));
  }
  if (args.metafile) fs.writeFileSync(args.metafile, JSON.stringify(result.metafile));
  if (args['styles-out']) fs.writeFileSync(path.resolve(args['styles-out']), assembleStyles());
  if (args['policy-out']) fs.writeFileSync(path.resolve(args['policy-out']), releasePolicyScript());
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((error) => {
    const messages = error.errors?.length ? esbuild.formatMessagesSync(error.errors, { kind: 'error' }) : [String(error.message || error)];
    process.stderr.write(messages.join('\n') + '\n');
    process.exit(1);
  });
}
