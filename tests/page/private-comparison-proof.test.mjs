// The private comparison panel: a card file's size limit, the checks of an
// imported card in their order, and the panel's states from empty to a
// result, with the Markdown of the result.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import vm from 'node:vm';

import { uiDir } from './support/fake-page.mjs';
import { modelPage } from './support/model-page.mjs';

const engineContext = vm.createContext({ window: {} });
vm.runInContext(readFileSync(path.join(uiDir, 'benchmark-proof-engine.js'), 'utf8'), engineContext);
const engine = engineContext.window.__KORVANTA_BENCHMARK_PROOF_ENGINE__;
const plain = (value) => (value === undefined || value === null ? value : JSON.parse(JSON.stringify(value)));
const digestOf = (card) => createHash('sha256').update(engine.canonicalJson(card)).digest('hex');

// An exported card of a run at RATE tok/s; EDIT changes the draft before it is sealed.
function exportedCard(rate = 40, edit = () => {}) {
  const benchmark = {
    model: 'qwen3:8b', prompt: engine.STANDARD_PROMPT, success: true, measurement_source: 'ollama_api',
    estimated_tokens_per_second: rate, prompt_tokens_per_second: 300, elapsed_ms: 1500, load_duration_ms: 800,
    runtime_processor: 'gpu', runtime_evidence_source: 'ollama_api_ps', runtime_gpu_offload_percent: 100, created_at_ms: 1765843200000,
  };
  const protocol = engine.buildBenchmarkProtocol({ benchmark, prompt_sha256: 'c'.repeat(64), runtime: 'native', ollama_version: '0.12.3' });
  const draft = plain(engine.buildProofCard({ protocol, benchmark, scan: { cpu_name: 'Ryzen 7', gpu_name: 'RTX 4070', ram_gb: 32, vram_gb: 12 }, generated_at: 'x' }));
  edit(draft);
  return {
    ...draft,
    integrity: {
      algorithm: 'SHA-256', canonicalization: 'recursive-key-sort-json-v1', scope: 'canonical_document_without_integrity',
      digest: digestOf(draft), identity_signature: false, verification_semantics: 'coherence_not_provenance',
    },
  };
}

function comparisonPage() {
  const loaded = modelPage();
  const { page } = loaded;
  Object.assign(page.context, { crypto: globalThis.crypto, TextEncoder, clipboard: [] });
  page.context.navigator.clipboard = { writeText: async (text) => page.context.clipboard.push(text) };
  page.load('app/panels/private-comparison/private-comparison.js');
  page.run('installPrivateMachineComparison(panelContext(' + JSON.stringify(page.module('app/panels/private-comparison/ids.js').IDS) + '))');
  const run = async (code, values = {}) => {
    Object.assign(page.context, values);
    return plain(await page.run(code));
  };
  const status = () => [loaded.id('statusText').textContent, loaded.id('statusText').className];
  const text = (id) => loaded.id(id).textContent;
  return { ...loaded, run, status, text };
}

// A chosen file: its reported size and its text, and whether it was read.
function cardFile(content, size = Buffer.byteLength(content)) {
  const file = { size, read: false, text: async () => ((file.read = true), content) };
  return file;
}

describe('an imported card', () => {
  const cases = [
    ['a list', () => [], 'Le JSON ne contient pas une carte de preuve'],
    ['a member named constructor, before any digest', () => ({ ...exportedCard(), items: [{ constructor: 1 }] }), 'Le JSON contient une clé interdite'],
    ['another schema', () => ({ ...exportedCard(), schema: 'korvanta.proof_card.v0' }), 'Schéma korvanta.proof_card.v1 requis'],
    ['no integrity', () => { const card = exportedCard(); delete card.integrity; return card; }, 'Métadonnées SHA-256 absentes ou incompatibles'],
    ['one figure edited by hand', () => { const card = exportedCard(); card.measurement.tokens_per_second = 80; return card; }, 'SHA-256 incohérent : la carte a été modifiée'],
    ['a path inside', () => exportedCard(40, (draft) => (draft.machine.install_path = 'C:/x')), 'Carte refusée par le contrôle de confidentialité : machine.install_path'],
    ['no execution mode', () => exportedCard(40, (draft) => { draft.model.execution_mode = ''; draft.protocol.execution_mode = ' '; }), 'Carte antérieure à RC19 : exportez une carte fraîche avec le mode CPU/GPU'],
    ['another protocol', () => exportedCard(40, (draft) => (draft.protocol.schema = 'korvanta.benchmark_protocol.v1')), 'Carte incompatible : Carte B : protocole v2 absent'],
    ['an estimated measurement', () => exportedCard(40, (draft) => (draft.measurement.source = 'ollama_cli')), 'Carte incompatible : Carte B : mesure Ollama API exacte absente'],
  ];
  for (const [name, make, message] of cases) {
    test(name, async () => {
      const page = comparisonPage();
      await page.run('importPrivateMachineComparisonCard("b", __f)', { __f: cardFile(JSON.stringify(make())) });
      assert.deepEqual(page.status(), ['Import refusé : ' + message, 'warn']);
      assert.equal(page.text('privateMachineComparisonState'), '0/2 carte');
    });
  }

  test('pretty-printed, reordered and an upper-case digest pass', async () => {
    const card = exportedCard();
    card.integrity.digest = card.integrity.digest.toUpperCase();
    const reordered = Object.fromEntries(Object.entries(card).reverse());
    const page = comparisonPage();
    await page.run('importPrivateMachineComparisonCard("b", __f)', { __f: cardFile(JSON.stringify(reordered, null, 4)) });
    assert.deepEqual(page.status(), ['Carte B vérifiée et chargée en mémoire', 'ok']);
    assert.equal(page.text('privateMachineComparisonState'), '1/2 carte');
    assert.equal(page.id('privateMachineCardBSlot').className, 'private-machine-slot ready');
  });

  test('a file over 512 KiB is refused before it is read; a text of 524289 bytes after', async () => {
    const page = comparisonPage();
    const big = cardFile('{}', 600 * 1024);
    await page.run('importPrivateMachineComparisonCard("a", __f)', { __f: big });
    assert.deepEqual([page.status()[0], big.read], ['Import refusé : Carte trop volumineuse : 512 Ko maximum', false]);
    const long = cardFile('"' + 'é'.repeat(262143) + '" ', 10);
    await page.run('importPrivateMachineComparisonCard("a", __f)', { __f: long });
    assert.deepEqual([page.status()[0], long.read], ['Import refusé : Carte trop volumineuse : 512 Ko maximum', true]);
  });
});

test('a card file cut short, or not JSON, is refused in a French sentence', async () => {
  const whole = JSON.stringify(exportedCard());
  for (const text of [whole.slice(0, 200), 'carte', '']) {
    const page = comparisonPage();
    await page.run('importPrivateMachineComparisonCard("b", __f)', { __f: cardFile(text) });
    assert.deepEqual(page.status(), ["Import refusé : Fichier illisible : ce n'est pas un document JSON complet (fichier tronqué ou d'un autre format).", 'warn'], text);
  }
});

describe('the panel', () => {
  test('two cards, the declaration, a comparable result and its Markdown; a new card clears them', async () => {
    const page = comparisonPage();
    await page.run('importPrivateMachineComparisonCard("a", __f)', { __f: cardFile(JSON.stringify(exportedCard(40))) });
    assert.equal(page.text('privateMachineComparisonBox'), 'Une carte est vérifiée. Ajoutez la seconde carte exportée avec le même protocole.');
    await page.run('importPrivateMachineComparisonCard("b", __f)', { __f: cardFile(JSON.stringify(exportedCard(42))) });
    assert.equal(page.text('privateMachineComparisonState'), '2/2 cartes');
    assert.equal(page.text('privateMachineComparisonBox'), 'Deux cartes vérifiées. Confirmez que vous contrôlez les deux machines.');
    assert.deepEqual([page.id('privateMachineOwnerConsent').disabled, page.id('comparePrivateMachinesBtn').disabled], [false, true]);
    page.id('privateMachineOwnerConsent').checked = true;
    await page.run('handlePrivateMachineOwnerConsent()');
    assert.equal(page.id('comparePrivateMachinesBtn').disabled, false);
    const result = await page.run('comparePrivateMachines()');
    assert.deepEqual(page.status(), ['Écart privé calculé sur protocole identique', 'ok']);
    assert.equal(page.text('privateMachineComparisonState'), 'écart mesuré');
    assert.equal(page.id('privateMachineComparisonBox').className, 'private-machine-comparison-box comparable');
    assert.ok(page.text('privateMachineComparisonBox').includes('GénérationA 40 tok/sB 42 tok/sB mesurée plus rapide · écart 4,8\u00a0%'));
    await page.run('copyPrivateMachineComparison()');
    const markdown = page.page.context.clipboard.at(-1).split('\n');
    assert.deepEqual(markdown.slice(0, 8), [
      '# Comparaison privée de deux machines', '',
      '- État : Écart mesuré sur protocole identique',
      '- Conclusion bornée : ' + result.summary.statement,
      '- Machine A : Ryzen 7 · RTX 4070 · 32 Go RAM · 12 Go VRAM',
      '- Machine B : Ryzen 7 · RTX 4070 · 32 Go RAM · 12 Go VRAM',
      '- Protocole : qwen3:8b · native · Ollama 0.12.3 · mode auto', '',
    ]);
    assert.ok(markdown.includes('- Génération : A 40 tok/s · B 42 tok/s'));
    assert.equal(markdown.at(-1), 'Produit localement par Korvanta Vovaz Helmora.');
    await page.run('importPrivateMachineComparisonCard("b", __f)', { __f: cardFile(JSON.stringify(exportedCard(41))) });
    assert.deepEqual([page.text('privateMachineComparisonState'), page.id('privateMachineOwnerConsent').checked, page.id('comparePrivateMachinesBtn').disabled], ['2/2 cartes', false, true]);
  });

  test('the same card in both slots is compared and suspended; reset empties the memory', async () => {
    const page = comparisonPage();
    const same = JSON.stringify(exportedCard());
    await page.run('importPrivateMachineComparisonCard("a", __f)', { __f: cardFile(same) });
    await page.run('importPrivateMachineComparisonCard("b", __f)', { __f: cardFile(same) });
    page.id('privateMachineOwnerConsent').checked = true;
    await page.run('handlePrivateMachineOwnerConsent()');
    await page.run('comparePrivateMachines()');
    assert.deepEqual(page.status(), ['Comparaison suspendue : Les deux cartes sont identiques', 'warn']);
    assert.equal(page.id('privateMachineComparisonBox').className, 'private-machine-comparison-box suspended');
    assert.equal(page.text('privateMachineComparisonState'), 'comparaison suspendue');
    await page.run('resetPrivateMachineComparison()');
    assert.deepEqual(page.status(), ['Comparaison privée effacée de la mémoire', 'ok']);
    assert.equal(page.text('privateMachineComparisonState'), '0/2 carte');
    assert.equal(page.id('resetPrivateMachineComparisonBtn').disabled, true);
  });
});
