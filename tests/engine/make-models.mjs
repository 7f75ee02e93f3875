// Makes the named made models (tiny, small, medium; all when none is named)
// into the cache folder and prints each file, its size and SHA-256.
//   node tests/engine/make-models.mjs [tiny] [small] [medium]
import { SPECS, ensureModel } from './models.mjs';

const sizes = process.argv.slice(2).length ? process.argv.slice(2) : Object.keys(SPECS);
for (const size of sizes) {
  const started = Date.now();
  const made = ensureModel(size);
  console.log(`${made.name}\t${made.bytes} bytes\t${made.sha256}\t${made.file}\t${Date.now() - started} ms`);
}
