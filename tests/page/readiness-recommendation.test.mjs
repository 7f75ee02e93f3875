// The measured recommendation and the profile packs: the answer checks, the
// scores, the decision, the report snapshot and a demo run, on the page's own
// scripts in a fake page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { modelPage } from './support/model-page.mjs';
import { memoryStorage } from './support/fake-page.mjs';

const OWN_FILES = ['app/panels/arena/arena.js', 'app/panels/measurement/measurement.js', 'app/panels/snapshots/snapshots.js', 'app/shared/usage-profiles.js', 'app/panels/decision-pack/decision-pack.js', 'app/panels/memory/memory.js', 'app/panels/readiness/report.js', 'app/panels/readiness/readiness.js', 'app/panels/readiness/pdf.js'];
const RUN_KEY = 'korvanta.localHelmora.recommendationRun.v2';
const PROFILES = ['polyvalent', 'chat', 'code', 'memory', 'french', 'portable'];

const plain = (value) => JSON.parse(JSON.stringify(value));

function recommendationPage({ storage = memoryStorage(), scanned = true } = {}) {
  const built = modelPage({ storage, overrides: ['recommendationResultScore'] });
  for (const file of OWN_FILES) built.page.load(file);
  if (scanned) built.run('state.scan = demoScan(); state.compatibility = demoCompatibility();');
  return built;
}

describe('recommendation answer checks', () => {
  test('the usage check of each profile', () => {
    const cases = [
      ['polyvalent', 'Tester, comparer et garder.', true],
      ['polyvalent', 'Tester et comparer.', false],
      ['unknown', 'tester comparer garder', true],
      ['chat', 'Un assistant quotidien, un modèle léger, un benchmark.', true],
      ['chat', 'assistant quotidien et benchmark', false],
      ['code', 'function add(a,b){return a + b;} puis add(4,5) vaut 9', true],
      ['code', 'RETURN a+b ; add(4,5) = 9', true],
      ['code', 'return a + b ; add(4,5) = 19', false],
      ['code', 'return a - b ; 9', false],
      ['memory', 'OBSIDIEN-84 · prochaine action', true],
      ['memory', 'OBSIDIEN-48 · prochaine action', false],
      ['french', 'Mon IA locale répond bien en français.', true],
      ['french', 'Mon IA local répond bien en français.', false],
      ['portable', 'Choisir un modèle léger puis lancer un benchmark.', true],
      ['portable', 'un deux trois quatre cinq six sept huit neuf dix onze douze treize modèle léger benchmark', false],
      ['portable', 'un deux trois quatre cinq six sept huit neuf dix modèle léger benchmark', true],
    ];
    const { run } = recommendationPage();
    for (const [profile, usage, passed] of cases) {
      assert.equal(run(`recommendationUsagePassed(${JSON.stringify(profile)}, ${JSON.stringify(usage)})`), passed, `${profile}: ${usage}`);
    }
  });

  test('the evaluation: the demo answer passes everything, a wrapped or five-key answer is scored as it stands', () => {
    const { run } = recommendationPage();
    for (const profile of PROFILES) {
      const evaluation = plain(run(`evaluateRecommendationProof(recommendationDemoAnswer('${profile}'), '${profile}')`));
      assert.equal(evaluation.score, 100, profile);
      assert.equal(evaluation.total_count, 7, profile);
      assert.equal(evaluation.valid_json, true, profile);
    }
    const demo = JSON.parse(run(`recommendationDemoAnswer('chat')`));
    const { usage, ...five } = demo;
    const cases = [
      ['fenced', '```json\n' + JSON.stringify(demo) + '\n```', 100, 7],
      ['text around', 'Voici : ' + JSON.stringify(demo) + ' fin.', 100, 7],
      ['five keys', JSON.stringify(five), 100 - 16 - 20, 5],
      ['calculation as text', JSON.stringify({ ...demo, calculation: 'résultat 42' }), 100, 7],
      ['calculation 420', JSON.stringify({ ...demo, calculation: '420' }), 87, 6],
      ['two objects in an array', JSON.stringify([demo, demo]), 0, 0],
      ['empty', '', 0, 0],
    ];
    for (const [name, answer, score, passed] of cases) {
      const evaluation = plain(run(`evaluateRecommendationProof(${JSON.stringify(answer)}, 'chat')`));
      assert.equal(evaluation.score, score, name);
      assert.equal(evaluation.passed_count, passed, name);
      assert.equal(evaluation.summary, `${passed}/7 preuves validées pour Chat`, name);
    }
  });

  test('the prompt names the usage task of the profile', () => {
    const { run } = recommendationPage();
    const lines = run(`recommendationEnginePrompt('memory')`).split('\n');
    assert.equal(lines.length, 8);
    assert.equal(lines[3], '3. Corrige en français naturel : "la vram accelere inference local"');
    assert.equal(lines[6], '6. Pour le champ usage (Mémoire projet) : rappelle exactement OBSIDIEN-84 et ajoute les mots prochaine action.');
  });
});

describe('recommendation scores', () => {
  test('the resource score at its bounds', () => {
    const cases = [
      [null, 8, 55],
      [4, null, 55],
      [4, 8, 100],
      [4.1, 8, 82],
      [6.4, 8, 82],
      [6.5, 8, 68],
      [8, 8, 68],
      [8.1, 8, 38],
    ];
    const { run } = recommendationPage();
    for (const [need, vram, score] of cases) {
      assert.equal(run(`recommendationResourceScore({ vram_required_q4_gb: ${need}, machine_vram_gb: ${vram} })`), score, `${need}/${vram}`);
    }
  });

  test('the profile bonus by model name', () => {
    const cases = [
      ['chat', 'hermes3:8b', 36],
      ['chat', 'qwen3:8b', 0],
      ['code', 'qwen2.5-coder:7b', 40],
      ['memory', 'mistral:7b', 42],
      ['french', 'qwen3:4b', 34],
      ['portable', 'qwen3:0.6b', 70],
      ['portable', 'llama3.1:8b', 12],
      ['portable', 'gemma3:12b', -20],
      ['polyvalent', 'gemma3:12b', 18],
      ['polyvalent', 'llama3.1:8b', 0],
    ];
    const { run } = recommendationPage();
    for (const [profile, ref, bonus] of cases) {
      assert.equal(run(`recommendationProfileBonus({ name: ${JSON.stringify(ref)}, ollama: ${JSON.stringify(ref)} }, '${profile}')`), bonus, `${profile} ${ref}`);
    }
  });

  test('the decision confidence, verdict and limits', () => {
    const cases = [
      [75, 7, 10, 'solide', 'Garder m:1 pour Chat'],
      [74, 7, 10, 'à confirmer', 'Meilleur candidat mesuré : m:1'],
      [75, 5, 10, 'à confirmer', 'Meilleur candidat mesuré : m:1'],
      [55, 7, 10, 'à confirmer', 'Meilleur candidat mesuré : m:1'],
      [54, 7, 4, 'limitée', 'Meilleur candidat mesuré : m:1'],
      [54, 7, 4.5, 'limitée', 'Meilleur candidat mesuré : m:1'],
    ];
    const { run } = recommendationPage();
    run("override('recommendationResultScore', (result) => result.__score);");
    for (const [score, passed, tps, confidence, verdict] of cases) {
      const checks = Array.from({ length: 7 }, (_, index) => ({ key: 'k' + index, label: 'Preuve ' + index, passed: index < passed, weight: 1 }));
      const proof = { profile_label: 'Chat', passed_count: passed, total_count: 7, checks, summary: `${passed}/7 preuves validées pour Chat` };
      const run_ = { profile: 'chat', results: [{ model: 'm:0', success: false }, { model: 'm:1', success: true, __score: score, estimated_tokens_per_second: tps, recommendation_proof: proof }] };
      const decision = plain(run(`recommendationDecision(${JSON.stringify(run_)})`));
      assert.equal(decision.confidence, confidence, `${score}/${passed}`);
      assert.equal(decision.verdict, verdict, `${score}/${passed}`);
      // The rate in French: a decimal comma.
      assert.equal(decision.detail, `${passed}/7 preuves validées pour Chat · ${String(tps).replace('.', ',')} tok/s · score usage ${score}/100.`);
      const expected = [];
      if (passed < 7) expected.push('À revoir : ' + checks.filter((c) => !c.passed).map((c) => c.label).join(', ') + '.');
      if (tps < 5) expected.push('Débit inférieur à 5 tok/s : usage interactif potentiellement lent.');
      if (!expected.length) expected.push('Décision valable pour ce protocole court et cette machine ; confirmer sur vos tâches longues.');
      assert.deepEqual(decision.limits, expected, `${score}/${passed}`);
    }
    const none = plain(run(`recommendationDecision({ profile: 'chat', results: [{ model: 'x', success: false }] })`));
    assert.deepEqual([none.winner, none.verdict, none.confidence], [null, 'Aucun modèle validé', 'insuffisante']);
    assert.equal(run('recommendationDecision({ results: [] })'), null);
  });

  test('the profile pack context and quantisation by machine', () => {
    const cases = [
      ['portable', 24, 64, 'Contexte court 2k-4k, réponse concise.', 'Q4 prioritaire pour préserver vitesse/RAM.'],
      ['memory', 16, 16, 'Contexte long 8k-16k si le runtime suit.', 'Q4/Q5 selon qualité voulue, à valider au benchmark.'],
      ['memory', 12, 47, 'Contexte 4k-8k, notes courtes.', 'Q4 recommandé, Q5 seulement si le modèle reste fluide.'],
      ['polyvalent', 12, 32, 'Contexte 8k conseillé après benchmark.', 'Q4 recommandé, Q5 seulement si le modèle reste fluide.'],
      ['chat', 8, 32, 'Contexte 4k conseillé pour rester fluide.', 'Q4 prioritaire pour préserver vitesse/RAM.'],
    ];
    const { run } = recommendationPage();
    for (const [profile, vram, ram, context, quantization] of cases) {
      run(`state.scan = { ...demoScan(), vram_gb: ${vram}, ram_gb: ${ram} };`);
      const pack = plain(run(`usageProfilePack('${profile}')`));
      assert.equal(pack.context, context, `${profile} ${vram}/${ram}`);
      assert.equal(pack.quantization, quantization, `${profile} ${vram}/${ram}`);
    }
  });
});

describe('recommendation run in demo mode', () => {
  test('two candidates are measured, the run is stored and summarised for the report', async () => {
    const storage = memoryStorage();
    const { run, id, page } = recommendationPage({ storage });
    const candidates = plain(run(`recommendationEngineCandidates('chat')`));
    assert.equal(candidates.length, 2);
    run(`globalThis.__done = runRecommendationEngine('chat');`);
    for (let i = 0; i < 50; i += 1) {
      page.advance(5000);
      await new Promise((resolve) => setImmediate(resolve));
    }
    await run('globalThis.__done');
    const stored = JSON.parse(storage.getItem(RUN_KEY));
    assert.equal(stored.schema, 'korvanta.recommendation_run.v2');
    assert.equal(stored.protocol, 'korvanta.recommendation.v2');
    assert.match(stored.id, /^recommendation-\d+$/);
    assert.deepEqual(stored.candidate_refs, candidates.map((c) => c.ref));
    assert.equal(stored.results.length, 2);
    const snapshot = plain(run('recommendationReportSnapshot()'));
    assert.deepEqual(Object.keys(snapshot), ['schema', 'protocol', 'created_at_ms', 'profile', 'profile_label', 'candidate_refs', 'verdict', 'confidence', 'detail', 'limits', 'winner', 'results']);
    assert.equal(snapshot.profile_label, 'Chat');
    assert.ok(snapshot.winner, 'a winner');
    assert.equal(snapshot.winner.checks, '7/7');
    assert.equal(id('statusText').textContent, snapshot.verdict);
    // Another machine: the stored run no longer counts.
    run(`state.scan = { ...state.scan, machine_key: 'une-autre' };`);
    assert.equal(run('recommendationReportSnapshot()'), null);
  });

  test('refusals come in order', () => {
    const { run, id } = recommendationPage({ scanned: false });
    run(`runRecommendationEngine('chat')`);
    assert.equal(id('statusText').textContent, 'Scan requis avant la recommandation mesurée');
    run(`state.scan = demoScan(); state.compatibility = demoCompatibility(); store.recommendationEngineBusy = true;`);
    run(`runRecommendationEngine('chat')`);
    assert.equal(id('statusText').textContent, 'Recommendation Engine déjà en cours');
  });
});
