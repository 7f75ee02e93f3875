// Bundles the page's modules for the page tests with the build's own
// options, from an entry given on standard input, and writes the script to
// standard output: {"contents", "resolveDir", "catalogueFile", "standIns"}.
import fs from 'node:fs';
import path from 'node:path';
import * as esbuild from 'esbuild';

import { bundleOptions } from '../../../tools/page-build/build.mjs';

const uiDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../ui');

// A test may stand in for a module's exports: a name it defines in the page
// before the modules load replaces that export for every other module (the
// module itself keeps its own). The stand-ins of one module are a module of
// their own that re-exports the rest of the real one.
function standInPlugin(standIns) {
  const byFile = new Map();
  for (const [file, names] of Object.entries(standIns)) byFile.set(path.join(uiDir, file), names);
  return {
    name: 'stand-ins',
    setup(build) {
      build.onResolve({ filter: /^\.\.?\// }, (args) => {
        if (args.namespace !== 'file' && args.namespace !== 'stand-in') return undefined;
        const real = args.path.endsWith('?real');
        const full = path.resolve(args.resolveDir, real ? args.path.slice(0, -5) : args.path);
        if (real) return { path: full };
        return byFile.has(full) ? { path: full, namespace: 'stand-in' } : undefined;
      });
      build.onLoad({ filter: /.*/, namespace: 'stand-in' }, (args) => {
        const real = JSON.stringify('./' + path.basename(args.path) + '?real');
        const lines = [`export * from ${real};`];
        for (const [name, kind] of byFile.get(args.path)) {
          if (kind === 'function') {
            lines.push(`export function ${name}(...args) { return globalThis.__pageStandIns.${name}.apply(this, args); }`);
          } else {
            lines.push(`export const ${name} = globalThis.__pageStandIns.${name};`);
          }
        }
        return { contents: lines.join('\n') + '\n', resolveDir: path.dirname(args.path), loader: 'js' };
      });
    },
  };
}

// A function the test declares overridable calls the test's function once
// the test gives one (globalThis.__pageOverrides), from its own module too;
// the module's own function stays in globalThis.__pageOwn.
function overridePlugin(names) {
  return {
    name: 'overrides',
    setup(build) {
      if (!names.length) return;
      build.onLoad({ filter: /\/ui\/app\/.*\.js$/ }, (args) => {
        let text = fs.readFileSync(args.path, 'utf8');
        for (const name of names) {
          text = text.replace(
            new RegExp(`^export (async )?function ${name}\\(`, 'm'),
            `export function ${name}(...args) {\n` +
              `  const given = globalThis.__pageOverrides.${name};\n` +
              `  return given ? given.apply(this, args) : ${name}__module.apply(this, args);\n` +
              `}\n$1function ${name}__module(`,
          );
          if (text.includes(`function ${name}__module(`)) text += `\nglobalThis.__pageOwn.${name} = ${name}__module;\n`;
        }
        return { contents: text, loader: 'js' };
      });
    },
  };
}

const request = JSON.parse(fs.readFileSync(0, 'utf8'));
const { entryPoints, plugins, ...options } = bundleOptions(request.catalogueFile);
const result = await esbuild.build({
  ...options,
  plugins: [...plugins, standInPlugin(request.standIns), overridePlugin(request.overrides)],
  stdin: { contents: request.contents, resolveDir: request.resolveDir, sourcefile: 'page-modules.js' },
  write: false,
});
process.stdout.write(result.outputFiles[0].text);
