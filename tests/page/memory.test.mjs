// The memory document's benchmark cards: the evidence a history entry
// carries (entries, comparison run and measured recommendation recorded from
// a real run through the page host against a fake Ollama), and the edge
// cases of the card builder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { machinePage } from './support/machine-page.mjs';
import { memoryStorage } from './support/fake-page.mjs';
import { benchmarkCardsMarkdown } from '../../ui/app/panels/memory/benchmark-cards.js';

const fixture = JSON.parse(
  fs.readFileSync(path.join(import.meta.dirname, '..', 'fixtures', 'measurements', 'memory-benchmark-history.json'), 'utf8'),
);

const OUTPUT = '```text\n' + fixture.history[0].output_preview + '\n```';

describe('memory benchmark cards on the page', () => {
  test('each entry writes its proof, checks, runtime, placement, recommendation and resources', () => {
    const storage = memoryStorage({
      'korvanta.localHelmora.benchmarkHistory.v1': JSON.stringify(fixture.history),
      'korvanta.localHelmora.lastArenaRun.v1': JSON.stringify(fixture.arena),
      'korvanta.localHelmora.recommendationRun.v2': JSON.stringify(fixture.recommendation),
    });
    const { page, run } = machinePage({ storage });
    page.load('app/panels/arena/arena.js');
    page.load('app/panels/memory/memory.js');
    page.context.fixtureScan = fixture.scan;
    run('state.scan = fixtureScan;');
    const cards = run('memoryBenchmarkCards()');

    const checks6 = 'JSON conforme NON · Instruction exacte OK · Rappel mémoire OK · Calcul court OK · Correction française OK · Action concrète OK';
    const checks7 = checks6.replace('JSON conforme NON', 'JSON conforme OK') + ' · Décision polyvalente OK';
    const placement = '- Placement mesuré : GPU · 100\u00a0% du modèle sur le GPU · 5,0 Go / 5,0 Go placés en VRAM.';
    // A measured recommendation's entry: no comparison runtime.
    assert.ok(cards.includes([
      '## Benchmark mistral:7b', '', '- Date : 2026-12-16T17:25:23.924Z', '- Succès : oui', '- Débit mesuré : 40 tok/s',
      '- Méthode : Mesuré par Ollama API', '- Latence : 108 ms', '- Tokens : 60',
      '- Preuve Comparaison objective : 7/7 (100/100)', '- Vérifications : ' + checks7, '', placement,
      '- Recommendation Engine Polyvalent : 7/7 (100/100)',
      '- Ressources : ? Go VRAM Q4 estimés · 24 Go RAM disponibles · 4-6 Go', '', '', OUTPUT,
    ].join('\n')), cards);
    // A comparison's entry: no recommendation proof, no resources.
    assert.ok(cards.includes([
      '## Benchmark qwen3:8b', '', '- Date : 2026-12-16T17:25:22.054Z', '- Succès : oui', '- Débit mesuré : 40 tok/s',
      '- Méthode : Mesuré par Ollama API', '- Latence : 12 ms', '- Tokens : 60',
      '- Preuve Comparaison objective : 5/6 (80/100)', '- Vérifications : ' + checks6,
      '- Runtime Comparaison : Serveur Ollama (API 11434) · 4.6 Go · taille installée · délai 60 s', placement,
      '', '', '', '', OUTPUT,
    ].join('\n')), cards);
    assert.ok(cards.endsWith([
      '```', '', '## Lecture Comparaison', '',
      '- Plus rapide : qwen3:8b', '- Assistant : qwen3:8b', '- Code : qwen3:8b', '- Mémoire / Obsidian : qwen3:8b',
      '- Protocole : Comparaison objective v1', '- Raisonnement court : qwen3:8b', '- Compromis : qwen3:8b',
      '', '## Décision Recommendation Engine v2', '',
      '- Profil : Polyvalent', '- Verdict : Garder mistral:7b pour Polyvalent', '- Confiance : solide',
      '- Modèle à garder : mistral:7b (90/100, 7/7 preuves)',
      '- mistral:7b : 90/100 · 7/7 · 40 tok/s · 108 ms', '- qwen3:8b : 90/100 · 7/7 · 40 tok/s · 5 ms',
      '- Limite : Décision valable pour ce protocole court et cette machine ; confirmer sur vos tâches longues.',
    ].join('\n')), cards);

    // Another machine: the recommendation is not this machine's, its block is left out.
    run('state.scan = { ...fixtureScan, machine_key: "local-autre" };');
    assert.ok(!run('memoryBenchmarkCards()').includes('## Décision Recommendation Engine v2'));
  });
});

describe('memory benchmark card builder', () => {
  const labels = { speed: () => 'Débit estimé', method: () => 'Méthode test', placement: () => '' };

  test('missing evidence numbers and labels read as their defaults', () => {
    const entry = {
      model: '', success: false, created_at_ms: 0, error: 'délai dépassé',
      arena_objective: { checks: [{ label: 'JSON conforme', passed: 'yes' }] },
      arena_preflight_schema: 'korvanta.arena.preflight.v1',
      recommendation_proof: { profile_label: 'Code', passed_count: 3, total_count: 7, score: 41.6 },
      resource_estimates: { vram_required_q4_gb: 5.2, machine_ram_gb: null, storage_label: '' },
    };
    const lines = benchmarkCardsMarkdown({ history: [entry], labels }).split('\n');
    assert.deepEqual(lines.slice(4, 20), [
      '## Benchmark modèle local', '', '- Date : 1970-01-01T00:00:00.000Z', '- Succès : non', '- Débit estimé : 0 tok/s',
      '- Méthode : Méthode test', '- Latence : 0 ms', '- Tokens : 0',
      '- Preuve Comparaison objective : 0/6 (0/100)', '- Vérifications : JSON conforme NON',
      '- Runtime Comparaison : Runtime non confirmé · Taille non confirmée · délai 0 s', '',
      '- Recommendation Engine Code : 3/7 (42/100)',
      '- Ressources : 5,2 Go VRAM Q4 estimés · ? Go RAM disponibles · stockage à confirmer',
      '- Erreur : délai dépassé', '',
    ]);
  });

  test('a run without winners and a recommendation without a winner', () => {
    const text = benchmarkCardsMarkdown({
      history: [],
      comparison: { objective: false, fastest: '', compromise: '' },
      recommendation: {
        profile_label: 'Code', verdict: 'Aucun modèle validé', confidence: 'insuffisante', winner: null,
        results: [{ model: 'phi3', recommendation_score: 0, checks: null, tokens_per_second: 0, elapsed_ms: 0 }],
      },
      labels,
    });
    assert.equal(text, [
      '# Fiches benchmarks locaux', '', "Aucun benchmark local sauvegardé pour l'instant.",
      '', '## Lecture Comparaison', '',
      '- Plus rapide : aucun', '- Assistant : aucun', '- Code : aucun', '- Mémoire / Obsidian : aucun',
      '- Protocole : ancien protocole estimatif', '- Raisonnement court : aucun', '- Compromis : aucun',
      '', '## Décision Recommendation Engine v2', '',
      '- Profil : Code', '- Verdict : Aucun modèle validé', '- Confiance : insuffisante', '- Aucun modèle validé.',
      '- phi3 : 0/100 · 0/7 · 0 tok/s · 0 ms',
    ].join('\n'));
  });
});
