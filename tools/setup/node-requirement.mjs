// Whether the node running this is new enough for the test toolchain: the
// engines.node of every package the locks install (the optional builds of
// other platforms aside), read with npm's own semver. Prints one line saying
// what to install and exits 1 when it is not. The build itself is checked by
// running it (build-check.mjs), not by these ranges.
//   node tools/setup/node-requirement.mjs NPM LOCK...
import { createRequire } from "node:module";
import { readFileSync, realpathSync } from "node:fs";
import path from "node:path";

const [npm, ...locks] = process.argv.slice(2);
// npm's own folder: its semver inside (npm's builds) or beside it (Debian's
// npm, whose modules lie side by side in /usr/share/nodejs).
const npmDir = path.dirname(path.dirname(realpathSync(npm)));
let semver;
try {
  semver = createRequire(path.join(npmDir, "package.json"))("semver");
} catch {
  semver = createRequire(import.meta.url)(path.join(path.dirname(npmDir), "semver"));
}

// Each range, with the names of the packages that ask it (the lock's own
// dependencies first).
const ranges = new Map();
for (const lock of locks) {
  const packages = JSON.parse(readFileSync(lock, "utf8")).packages ?? {};
  const direct = new Set(Object.keys({ ...packages[""]?.dependencies, ...packages[""]?.devDependencies }));
  for (const [where, entry] of Object.entries(packages)) {
    const range = entry.engines?.node;
    if (typeof range !== "string" || entry.optional || !semver.validRange(range)) continue;
    const name = where.replace(/^.*node_modules\//, "");
    const names = ranges.get(range) ?? [];
    names.splice(direct.has(name) ? names.filter((known) => direct.has(known)).length : names.length, 0, name);
    ranges.set(range, names);
  }
}
const version = process.versions.node;
// Node.js as the npm registry ships it (the package "node"), which Debian
// 12's own npm installs into /usr/local: its major, while every range takes
// its newest release seen here.
const registryNode = { major: '22', release: '22.24.0' };
const refused = [...ranges].filter(([range]) => !semver.satisfies(version, range));
if (refused.length > 0) {
  // The oldest version that every range takes: the lowest bound of one of their alternatives.
  const bounds = [...ranges.keys()]
    .flatMap((range) => range.split("||").map((part) => semver.minVersion(part)))
    .filter((bound) => bound && [...ranges.keys()].every((range) => semver.satisfies(bound, range)))
    .sort(semver.compare);
  const wanted = bounds.length > 0 ? `Node.js ${bounds[0].version} or newer` : "a Node.js that every range takes";
  const [range, names] = refused[0];
  const debian12 = [...ranges.keys()].every((range) => semver.satisfies(registryNode.release, range))
    ? `sudo npm install -g node@${registryNode.major}, Node.js from the npm registry in /usr/local, ahead of ` +
      "Debian's for every user of the machine; sudo npm uninstall -g node takes it back"
    : 'Node.js from the npm registry (sudo npm install -g node@VERSION) or nodejs.org';
  console.log(`scripts/test: Node.js ${version} is too old for the test tools (${names[0]} asks ${range}): ` +
    `install ${wanted} (on Debian 13 its nodejs and npm; on Debian 12, whose nodejs is 18: ` +
    `${debian12}), then run scripts/test again`);
  process.exit(1);
}
