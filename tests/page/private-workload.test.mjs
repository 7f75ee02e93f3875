// Private tests panel: the pack checks, the required terms, the task rules,
// the winner's confidence, the digests and the stored form that keeps no
// raw text.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, test } from 'node:test';

import { memoryStorage } from './support/fake-page.mjs';
import { modelPage } from './support/model-page.mjs';

const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

function workloadPage({ scan = null, storage = memoryStorage(), catalogue = true } = {}) {
  const loaded = modelPage({ storage });
  Object.assign(loaded.page.context, { TextEncoder, crypto: globalThis.crypto });
  if (catalogue === true) loaded.page.load('private-workload-packs.js');
  else if (catalogue !== false) loaded.page.context.__KORVANTA_PRIVATE_WORKLOAD_PACKS__ = catalogue;
  loaded.page.load('app/panels/arena/arena.js');
  loaded.page.load('app/panels/private-tests/private-tests.js');
  loaded.page.context.__scan = scan;
  loaded.page.run('state.scan = __scan;');
  Object.assign(loaded.page.context, { TextEncoder, crypto: globalThis.crypto });
  const call = (code, values = {}) => {
    Object.assign(loaded.page.context, values);
    return plain(loaded.page.run(code));
  };
  const callAsync = async (code, values = {}) => {
    Object.assign(loaded.page.context, values);
    return plain(await loaded.page.run(code));
  };
  return { ...loaded, call, callAsync, storage };
}

const answer = (value) => JSON.stringify(value);
const passedKeys = (evaluation) => evaluation.checks.filter((c) => c.passed).map((c) => c.key).join(',');

describe('catalogue', () => {
  test('the policy and the answer keys are those of the catalogue file', () => {
    const { call } = workloadPage();
    assert.equal(call('privateWorkloadPolicy() === window.__KORVANTA_PRIVATE_WORKLOAD_PACKS__.policy'), true);
    assert.deepEqual(call('privateWorkloadCatalog().response_keys'), ['answer', 'evidence', 'action']);
    assert.deepEqual(call('privateWorkloadCatalog().packs.map((pack) => pack.key)'), ['code', 'french', 'summary', 'memory', 'custom']);
  });

  // Without the file, or with a catalogue that has no pack list, the panel
  // offers no pack and its run stays closed.
  for (const [name, catalogue] of [['no catalogue file', false], ['a catalogue without a pack list', { packs: 'code' }]]) {
    test(name, () => {
      const { call, page } = workloadPage({ catalogue });
      assert.equal(call('privateWorkloadCatalog().version'), 'offline-fallback');
      assert.equal(call('privateWorkloadPolicy().max_models_per_run'), 3, 'the offline catalogue keeps the policy');
      assert.equal(page.document.getElementById('privateWorkloadBox').textContent, 'Catalogue de tests privés indisponible.');
      assert.equal(page.document.getElementById('runPrivateWorkloadBtn').disabled, true);
      assert.equal(call('privateWorkloadTask("code").error'), 'Aucun pack privé disponible');
      assert.equal(call('evaluatePrivateWorkloadPack("{}", "code").summary'), 'Pack privé introuvable');
    });
  }
});

describe('pack checks', () => {
  const { call } = workloadPage();
  const cases = [
    ['code', { answer: 'function add(a,b){ return a + b; }', evidence: 'Addition : add(4,5) = 9', action: 'Tester add(4,5)' }, [], 'format,correction,result,explanation,action', 100],
    ['code', { answer: 'function add(a,b){return a-b;}', evidence: 'rien', action: 'rien' }, [], 'format', 20],
    ['code', { answer: 'return a+b', evidence: '19 ou 90', action: 'Vérifier' }, [], 'format,correction,action', 65],
    ['code', { answer: 'return a + b', evidence: 'somme 9', action: 'exécuter', note: 'x' }, [], 'correction,result,explanation,action', 80],
    ['french', { answer: 'Mon IA locale répond bien en français.', evidence: 'Accord de locale', action: 'Relire la phrase' }, [], 'format,correction,explanation,action', 100],
    ['summary', { answer: 'Aucun achat', evidence: '16 Go VRAM, 64 Go RAM, qwen3:8b à 42 tok/s', action: 'Lancer un benchmark' }, [], 'format,facts,no_purchase,action', 100],
    ['summary', { answer: 'Acheter une carte', evidence: '16 Go VRAM, 64 Go RAM', action: 'Comparer' }, [], 'format,action', 35],
    ['memory', { answer: '# Titre\ntags: #obsidian', evidence: 'OBSIDIAN-84 MEMORY-21 hermes3:8b mémoire', action: 'Prochaine action : benchmark' }, [], 'format,memory,structure,decision,action', 100],
    ['custom', { answer: 'Le devis inclut la TVA.', evidence: 'Montant hors taxe', action: 'Valider le devis' }, ['tva', 'devis'], 'format,required_terms,action', 100],
    ['custom', { answer: 'Le devis.', evidence: '', action: 'Envoyer' }, ['tva', 'devis'], 'format', 25],
    ['custom', { answer: 'TVA devis', evidence: '', action: 'tester' }, [], 'format,action', 40],
  ];
  for (const [pack, value, terms, keys, score] of cases) {
    test(`${pack}: ${keys || 'nothing'} (${score})`, () => {
      const evaluation = call('evaluatePrivateWorkloadPack(__t, __p, __terms)', { __t: answer(value), __p: pack, __terms: terms });
      assert.equal(passedKeys(evaluation), keys);
      assert.equal(evaluation.score, score);
      assert.equal(evaluation.valid_json, keys.startsWith('format'));
    });
  }
  test('no parsed answer passes nothing; an unknown pack is refused', () => {
    assert.deepEqual(call('evaluatePrivateWorkloadPack("pas de JSON", "code")').summary, '0/5 preuves déterministes validées');
    assert.deepEqual(call('evaluatePrivateWorkloadPack(__t, "absent")', { __t: '{}' }), {
      score: 0, passed_count: 0, total_count: 0, valid_json: false, checks: [], summary: 'Pack privé introuvable',
    });
  });
});

describe('task and required terms', () => {
  const { call } = workloadPage();
  test('terms are split, normalised, de-duplicated and capped at eight', () => {
    assert.deepEqual(call('privateWorkloadRequiredTerms(__t)', { __t: 'Élève; eleve,\n  TVA ,, devis' }), ['eleve', 'tva', 'devis']);
    assert.deepEqual(call('privateWorkloadRequiredTerms(__t)', { __t: 'a,b,c,d,e,f,g,h,i,j' }), ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h']);
  });
  const task = 'x'.repeat(20);
  const cases = [
    ['19 characters', 'x'.repeat(19), 'tva', 'La consigne métier doit contenir au moins 20 caractères'],
    ['20 characters padded by blanks', '  ' + 'x'.repeat(19) + '  ', 'tva', 'La consigne métier doit contenir au moins 20 caractères'],
    ['no term', task, ' ; , ', 'Ajoute au moins un terme obligatoire pour une preuve déterministe'],
    ['20 characters and a term', task, 'tva', undefined],
  ];
  for (const [name, prompt, terms, error] of cases) {
    test(`custom task: ${name}`, () => assert.equal(call('privateWorkloadTask("custom", __p, __t).error', { __p: prompt, __t: terms }), error));
  }
  test('the custom prompt carries the task and the terms once', () => {
    const built = call('privateWorkloadTask("custom", __p, "TVA; Devis")', { __p: 'Rédige un devis {{REQUIRED_TERMS}} $& clair' });
    assert.match(built.prompt, /Demande : Rédige un devis \{\{REQUIRED_TERMS\}\} \$& clair Réponds uniquement/);
    assert.match(built.prompt, /Les termes obligatoires sont : tva, devis\.$/);
  });
});

describe('winner and confidence', () => {
  const { call } = workloadPage();
  const r = (model, score, success = true, valid = true, tps = 10) => ({ model, score, success, valid_json: valid, tokens_per_second: tps });
  const cases = [
    ['gap 14', [r('a', 90), r('b', 76)], 'a', 'moyenne'],
    ['gap 15', [r('a', 90), r('b', 75)], 'a', 'élevée'],
    ['gap 15 with an invalid JSON', [r('a', 90), r('b', 75, true, false)], 'a', 'moyenne'],
    ['gap 4', [r('a', 80), r('b', 84)], 'b', 'faible'],
    ['one success', [r('a', 90), r('b', 0, false)], 'a', 'faible'],
    ['a tie goes to the faster', [r('a', 70, true, true, 5), r('b', 70, true, true, 9)], 'b', 'faible'],
    ['no success', [r('a', 0, false), r('b', 0, false)], null, 'faible'],
  ];
  for (const [name, results, winner, confidence] of cases) {
    test(name, () => {
      assert.deepEqual(call('[privateWorkloadWinner(__r)?.model ?? null, privateWorkloadConfidence(__r)]', { __r: results }), [winner, confidence]);
    });
  }
});

describe('digests and stored runs', () => {
  test('the digest is the SHA-256 of the UTF-8 text, with and without the platform digest', async () => {
    const { call, callAsync } = workloadPage();
    for (const text of ['', 'abc', 'Réponse « locale » ' + 'é'.repeat(70)]) {
      const want = createHash('sha256').update(text, 'utf8').digest('hex');
      assert.equal(await callAsync('privateWorkloadDigest(__t)', { __t: text }), want);
      assert.equal(call('privateWorkloadSha256(new TextEncoder().encode(__t))', { __t: text }), want);
    }
  });

  function run(id, secret) {
    return {
      protocol: 'korvanta.private_workload_pack.v1',
      catalog_version: '2026-07-12.1',
      id,
      created_at_ms: 1765843200000,
      machine_key: 'm-1',
      pack: 'custom',
      custom: true,
      prompt_digest: 'ab'.repeat(32),
      prompt_length: 300,
      required_term_count: 2,
      model_count: 2,
      results: [
        { model: 'qwen3:8b', runtime: 'native', success: true, timed_out: false, elapsed_ms: 900, tokens_per_second: 41.5, score: 100, passed_count: 3, total_count: 3, valid_json: true, checks: [{ key: 'format', label: 'JSON conforme', passed: true, weight: 25, extra: secret }], output_digest: 'cd'.repeat(32), output_preview: secret, error: '' },
        { model: 'llama3:8b', runtime: 'native', success: false, timed_out: true, elapsed_ms: 0, tokens_per_second: 0, score: 0, passed_count: 0, total_count: 3, valid_json: false, checks: [], output_digest: 'ef'.repeat(32), error: secret },
      ],
      winner: { model: 'qwen3:8b', score: 100, tokens_per_second: 41.5, output_preview: secret },
      confidence: 'faible',
      prompt: secret,
    };
  }

  test('the history keeps no raw text, replaces a run by id and keeps twelve runs', () => {
    const { call, storage } = workloadPage();
    const secret = 'CONTENU-PRIVE-42';
    for (let i = 1; i <= 13; i += 1) call('savePrivateWorkloadRun(__r)', { __r: run('private-workload-' + i, secret) });
    call('savePrivateWorkloadRun(__r)', { __r: run('private-workload-13', secret) });
    const text = storage.getItem('korvanta.localHelmora.privateWorkloadRuns.v1');
    assert.ok(!text.includes(secret));
    const history = JSON.parse(text);
    assert.deepEqual(history.map((entry) => entry.id).slice(0, 2), ['private-workload-13', 'private-workload-12']);
    assert.equal(history.length, 12);
    assert.equal(history.at(-1).id, 'private-workload-2');
    assert.deepEqual(history[0].results.map((result) => [result.error_code, result.error, result.output_persisted]), [
      ['', '', false],
      ['timeout', 'Délai local dépassé', false],
    ]);
    assert.deepEqual(history[0].winner, { model: 'qwen3:8b', score: 100, tokens_per_second: 41.5 });
    assert.equal(history[0].prompt_persisted, false);
  });

  test('the proof in Markdown', () => {
    const { call } = workloadPage();
    call('savePrivateWorkloadRun(__r)', { __r: run('private-workload-1', 'x') });
    assert.equal(
      call('privateWorkloadMarkdown()'),
      [
        '# Tests privés Korvanta',
        '',
        '- Date : 2025-12-16T00:00:00.000Z',
        '- Protocole : korvanta.private_workload_pack.v1',
        '- Catalogue : 2026-07-12.1',
        '- Pack : Métier personnalisé (personnalisé)',
        '- Empreinte de la consigne : SHA-256 ' + 'ab'.repeat(32),
        '- Consigne brute conservée : non',
        '- Réponses brutes conservées : non',
        '- Envoi cloud : non',
        '- Confiance du classement : faible',
        '- Modèle gagnant : qwen3:8b (100/100)',
        '',
        '## Résultats',
        '',
        '- qwen3:8b : 100/100 · 3/3 checks · 41,5 tok/s · sortie SHA-256 ' + 'cd'.repeat(32),
        '- llama3:8b : échec · sortie SHA-256 ' + 'ef'.repeat(32),
        '',
        '## Limites',
        '',
        '- Le score vérifie des critères déterministes bornés ; il ne mesure pas toute la qualité du modèle.',
        '- Aucun raisonnement interne ou contenu privé brut n\'est exporté dans cette preuve.',
        '- Le résultat décrit cette machine, ce runtime, ce pack et ce moment précis.',
      ].join('\n'),
    );
  });

  test('an unreadable history reads as empty and gives no proof', () => {
    const { call } = workloadPage({ storage: memoryStorage({ 'korvanta.localHelmora.privateWorkloadRuns.v1': 'nope' }) });
    assert.deepEqual(call('readPrivateWorkloadRuns()'), []);
    assert.equal(call('privateWorkloadPackSummary()'), null);
  });
});
