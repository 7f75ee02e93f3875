// The page's canonical JSON writer against the vectors the core's tests read
// too, the values it refuses to seal, and the web view layer name that the
// page and the core both compare.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import vm from 'node:vm';

import { repoRoot, uiDir } from './support/fake-page.mjs';
import { PASSPORT_PRODUCER_LAYER } from '../../ui/app/panels/passport/rules.js';

const context = vm.createContext({ window: {} });
vm.runInContext(readFileSync(path.join(uiDir, 'benchmark-proof-engine.js'), 'utf8'), context);
const { canonicalJson, canonicalJsonFault } = context.window.__KORVANTA_BENCHMARK_PROOF_ENGINE__;
const vectors = JSON.parse(readFileSync(path.join(repoRoot, 'tests/fixtures/canonical-json-vectors.json'), 'utf8'));
const sha256 = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');

describe('canonical text', () => {
  // The page reads each input as JSON.parse does: a whole float arrives as an
  // integer (the normalised text), and where the page's number is not the
  // input's (beyond 2^53, or a float the core keeps as such) the vector gives
  // the text the core writes for what the page sends ("page"). "sent" is the
  // text the page sends, which the core's test reads back to that same text.
  for (const vector of vectors) {
    test(vector.name, () => {
      const expected = vector.page ?? vector.normalized ?? vector.canonical;
      const held = JSON.parse(vector.input);
      assert.equal(JSON.stringify(held), vector.sent);
      const text = canonicalJson(held);
      assert.equal(text, expected);
      if (expected === vector.canonical) assert.equal(sha256(text), vector.sha256);
    });
  }

  test('the vectors hold the cases where a plain stringifier parts from the core', () => {
    const names = new Set(vectors.map((vector) => vector.name));
    for (const name of ['keys-like-indices', 'float-1e-6', 'float-1e16', 'integer-text-above-uint64-is-float', 'passport-values-the-page-sends']) {
      assert.ok(names.has(name), name);
    }
  });

  test('members the stringifier drops, array holes as null', () => {
    assert.equal(canonicalJson({ b: undefined, a: [undefined, () => 1, NaN], c: { toJSON: () => 'x' } }), '{"a":[null,null,null],"c":"x"}');
  });
});

describe('values the page refuses to seal', () => {
  const cases = [
    [{ a: [1, { b: '\ud800' }] }, 'texte Unicode invalide en /a/1/b'],
    [{ ok: '😀', n: Infinity }, 'nombre non fini en /n'],
    [{ ['x\udc00']: 1 }, 'clé Unicode invalide en /x\udc00'],
    [{ emoji: '😀', big: 2 ** 64, tiny: 1e-6, keys: { 10: 1, 2: 2 } }, ''],
  ];
  for (const [value, reason] of cases) {
    test(reason || 'nothing to refuse', () => assert.equal(canonicalJsonFault(value), reason));
  }
});

test('the page and the core name the same web view layer', () => {
  const header = readFileSync(path.join(repoRoot, 'src/mcp_bridge/bridge_payload.hpp'), 'utf8');
  const core = /kPassportProducerLayer = "([^"]+)"/.exec(header);
  assert.ok(core, 'core constant');
  assert.equal(PASSPORT_PRODUCER_LAYER, core[1]);
});
