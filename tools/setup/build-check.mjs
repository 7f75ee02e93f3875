// Whether the page's build runs on the node running this: the build's own
// tool (tools/page-build/build.mjs, esbuild and the names check) bundles a
// small page of two modules, and refuses the same page once one of its
// modules uses a name it neither declares nor imports. Prints one line
// saying what failed and exits 1 when either does not hold.
//   node tools/setup/build-check.mjs
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.join(root, 'tools/page-build/build.mjs');
const catalogue = path.join(root, 'tests/fixtures/command-catalogue.json');
const planted = 'plantedUndeclaredName';

// Builds a page whose second module returns BODY; the build's status and output.
function buildPage(dir, body) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(path.join(dir, 'app'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'app/main.js'), "import { greeting } from './greeting.js';\nexport const text = greeting();\n");
  fs.writeFileSync(path.join(dir, 'app/greeting.js'), `export function greeting() {\n  return ${body};\n}\n`);
  const run = spawnSync(process.execPath, [build, '--entry', path.join(dir, 'app/main.js'), '--catalogue', catalogue,
    '--out', path.join(dir, 'out/app.js')], { cwd: root, encoding: 'utf8', timeout: 120_000 });
  fs.mkdirSync(path.join(dir, 'out'), { recursive: true });
  const output = `${run.stdout ?? ''}${run.stderr ?? ''}${run.error ? String(run.error.message) : ''}`;
  return { ok: run.status === 0 && fs.existsSync(path.join(dir, 'out/app.js')), output };
}

const firstLine = (text) => text.split('\n').map((line) => line.trim()).find(Boolean) ?? 'no output';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-build-check-'));
let fault = null;
try {
  const good = buildPage(path.join(work, 'good'), "'bonjour'");
  if (!good.ok) {
    fault = `does not bundle a page (${firstLine(good.output)})`;
  } else {
    const bad = buildPage(path.join(work, 'bad'), planted);
    if (bad.ok || !bad.output.includes(`${planted} is neither declared nor imported`)) {
      fault = `does not refuse a name used without an import (${firstLine(bad.output)})`;
    }
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
if (fault) {
  console.log(`scripts/setup: the page's build ${fault} on Node.js ${process.versions.node}: ` +
    'install a Node.js whose build of the page works (Debian 12 or 13\'s nodejs and npm), then run scripts/setup again');
  process.exit(1);
}
