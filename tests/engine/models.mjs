// The made models of the test engine: their sizes, seeds and pinned SHA-256,
// made once into a cache folder (build/engine-models unless
// KVH_ENGINE_MODELS says otherwise) under a name that holds the digest, so a
// changed generator makes new files instead of reusing stale ones, and a
// file whose digest is not the pinned one is refused.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { writeGguf } from './gguf.mjs';

export const engineDir = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(engineDir, '../..');

// Ollama names of the made models: one family, one tag per size.
export const MODEL_FAMILY = 'moteur-essai';
export const SPECS = {
  tiny: { seed: 1, embedding: 128, layers: 2, feedForward: 384, heads: 4, headsKv: 4, vocab: 512, context: 8192,
    sha256: '2c0ff4da6cfbe217c3f9e3cd46d639070d85d4aece20a4bd830a2ebce9a4d826' },
  small: { seed: 2, embedding: 384, layers: 7, feedForward: 1024, heads: 6, headsKv: 6, vocab: 512, context: 8192,
    sha256: '46ddaf3faa875b4058e8fc2b1962e7c152dd19b37347dd06a4004a791a8d0cfb' },
  medium: { seed: 3, embedding: 768, layers: 14, feedForward: 2048, heads: 12, headsKv: 12, vocab: 512, context: 8192,
    sha256: 'dfdda1f0994fb8c7046fad9f211e08456356d1177cbe76c8cb10faa0cd31d818' },
};

export const modelName = (size) => `${MODEL_FAMILY}:${size}`;

// The models the page suggests by name (its first test model), each made on
// its first pull from the made model of the size it names: random weights,
// meaningless text, as the engine's own models.
export const SUGGESTED = { 'qwen3:0.6b': 'tiny' };

export function defaultCacheDir() {
  return process.env.KVH_ENGINE_MODELS || path.join(repoRoot, 'build', 'engine-models');
}

export function fileSha256(file) {
  const hash = crypto.createHash('sha256');
  const fd = fs.openSync(file, 'r');
  try {
    const chunk = Buffer.alloc(4 << 20);
    for (;;) {
      const n = fs.readSync(fd, chunk, 0, chunk.length, null);
      if (n === 0) break;
      hash.update(chunk.subarray(0, n));
    }
  } finally {
    fs.closeSync(fd);
  }
  return hash.digest('hex');
}

// The made file of SIZE in CACHEDIR, made when missing. Resolves with
// { size, name, file, sha256, bytes }.
export function ensureModel(size, cacheDir = defaultCacheDir()) {
  const spec = SPECS[size];
  if (!spec) throw new Error(`unknown model size ${size}`);
  fs.mkdirSync(cacheDir, { recursive: true });
  const pinned = spec.sha256;
  const file = path.join(cacheDir, `${MODEL_FAMILY}-${size}-${pinned.slice(0, 16)}.gguf`);
  if (!fs.existsSync(file)) {
    const partial = `${file}.part-${process.pid}`;
    writeGguf(partial, { name: `${MODEL_FAMILY} ${size}`, ...spec });
    const made = fileSha256(partial);
    if (made !== pinned) {
      fs.rmSync(partial, { force: true });
      throw new Error(`made model ${size}: SHA-256 ${made}, pinned ${pinned} (the generator drifted)`);
    }
    fs.renameSync(partial, file);
  }
  const sha256 = pinned;
  return { size, name: modelName(size), file, sha256, bytes: fs.statSync(file).size };
}

// The library file of a suggested NAME ("family:tag") in LIBRARYDIR, made
// and linked when missing; null for a name that is not suggested.
export function ensureSuggested(libraryDir, name, cacheDir = defaultCacheDir()) {
  const size = SUGGESTED[name];
  if (!size) return null;
  const made = ensureModel(size, cacheDir);
  const [family, tag] = name.split(':');
  const target = path.join(libraryDir, `${family}-${tag}.gguf`);
  linkOrCopy(made.file, target);
  return target;
}

function linkOrCopy(source, target) {
  if (fs.existsSync(target)) return;
  fs.mkdirSync(path.dirname(target), { recursive: true });
  try {
    fs.linkSync(source, target);
  } catch {
    fs.copyFileSync(source, target);
  }
}

// A folder of made models to pull from: one GGUF per size named after its
// Ollama tag (hard links to the cache when possible).
export function ensureLibrary(libraryDir, sizes, cacheDir = defaultCacheDir()) {
  fs.mkdirSync(libraryDir, { recursive: true });
  return sizes.map((size) => {
    const made = ensureModel(size, cacheDir);
    const target = path.join(libraryDir, `${MODEL_FAMILY}-${size}.gguf`);
    linkOrCopy(made.file, target);
    return { ...made, file: target };
  });
}
