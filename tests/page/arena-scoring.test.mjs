// Comparison panel: the answer parser, the six objective checks, the overall
// and per-profile scores, the winners and the Markdown of a stored run.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { memoryStorage } from './support/fake-page.mjs';
import { modelPage } from './support/model-page.mjs';

const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

function arenaPage({ scan = null, storage = memoryStorage() } = {}) {
  const loaded = modelPage({ storage });
  loaded.page.load('app/panels/arena/arena.js');
  loaded.page.context.__scan = scan;
  loaded.page.run('state.scan = __scan;');
  const call = (code, values = {}) => {
    Object.assign(loaded.page.context, values);
    return plain(loaded.page.run(code));
  };
  return { ...loaded, call, storage };
}

const GOOD = {
  instruction: 'BLEU-47',
  memory: 'RIVIERE-29',
  calculation: 42,
  correction: 'La VRAM accélère l’inférence locale.',
  action: 'Tester le modèle puis comparer les résultats.',
};
const json = (value) => JSON.stringify(value);

function result(overrides = {}) {
  return {
    model: 'qwen3:8b',
    success: true,
    timed_out: false,
    elapsed_ms: 1400,
    estimated_tokens: 60,
    estimated_tokens_per_second: 40,
    output_preview: json(GOOD),
    measurement_source: 'ollama_api',
    ...overrides,
  };
}

describe('answer parsing', () => {
  const { call } = arenaPage();
  const cases = [
    ['plain object', json(GOOD), true],
    ['fenced with a json tag', '```json\n' + json(GOOD) + '\n```', true],
    ['fenced without a tag', '```\n' + json(GOOD) + '\n```', true],
    ['text around the object', 'Voici : ' + json(GOOD) + ' Fin.', true],
    ['an array', '[' + json(GOOD) + ']', false],
    ['two objects side by side', json(GOOD) + ' ' + json(GOOD), false],
    ['no braces', 'BLEU-47 RIVIERE-29', false],
    ['empty', '', false],
  ];
  for (const [name, text, parsed] of cases) {
    test(name, () => assert.equal(call('parseArenaObjectiveJson(__t) !== null', { __t: text }), parsed));
  }

  test('normalisation drops accents, curly apostrophes, runs of blanks and case', () => {
    assert.equal(call('normalizeArenaAnswer(__t)', { __t: '  L’Inférence   ACCÉLÈRE\n ' }), "l'inference accelere");
  });
});

describe('objective checks', () => {
  const { call } = arenaPage();
  const passedOf = (answer) => {
    const evaluation = call('evaluateArenaObjective(__t)', { __t: typeof answer === 'string' ? answer : json(answer) });
    return [evaluation.checks.filter((c) => c.passed).map((c) => c.key).join(','), evaluation.score, evaluation.summary];
  };
  const all = 'format,instruction,memory,calculation,french,action';
  const cases = [
    ['every check passes', GOOD, [all, 100, '6/6 preuves objectives validées']],
    ['six keys fail the format only', { ...GOOD, extra: 'x' }, ['instruction,memory,calculation,french,action', 80, '5/6 preuves objectives validées']],
    ['calculation "42"', { ...GOOD, calculation: '42' }, [all, 100, '6/6 preuves objectives validées']],
    ['calculation "= 42"', { ...GOOD, calculation: '= 42' }, [all, 100, '6/6 preuves objectives validées']],
    ['calculation "142"', { ...GOOD, calculation: '142' }, ['format,instruction,memory,french,action', 84, '5/6 preuves objectives validées']],
    ['calculation "420"', { ...GOOD, calculation: '420' }, ['format,instruction,memory,french,action', 84, '5/6 preuves objectives validées']],
    ['calculation 41', { ...GOOD, calculation: 41 }, ['format,instruction,memory,french,action', 84, '5/6 preuves objectives validées']],
    ['memory in lower case', { ...GOOD, memory: 'riviere-29' }, ['format,instruction,calculation,french,action', 82, '5/6 preuves objectives validées']],
    ['memory with blanks around', { ...GOOD, memory: '  RIVIERE-29 ' }, [all, 100, '6/6 preuves objectives validées']],
    ['instruction in a sentence', { ...GOOD, instruction: 'Il faut dire bleu-47' }, [all, 100, '6/6 preuves objectives validées']],
    ['correction without "locale"', { ...GOOD, correction: 'la vram accelere inference local' }, ['format,instruction,memory,calculation,action', 85, '5/6 preuves objectives validées']],
    ['numeric instruction fails the format', { ...GOOD, instruction: 47 }, ['memory,calculation,french,action', 64, '4/6 preuves objectives validées']],
    ['no answer', 'Je ne sais pas.', ['', 0, '0/6 preuves objectives validées']],
  ];
  for (const [name, answer, want] of cases) test(name, () => assert.deepEqual(passedOf(answer), want));
});

describe('overall score', () => {
  const { call } = arenaPage();
  const score = (r) => call('(() => { const s = arenaScoreResult(__r); return [s.score, s.label]; })()', { __r: r });
  const objective = (answer) => call('evaluateArenaObjective(__t)', { __t: json(answer) });
  const full = objective(GOOD);
  const cases = [
    // 0.7 * 100 + min(20, round(40 / 80 * 20)) + latency
    ['full proof, fast, 1500 ms', result({ arena_objective: full, elapsed_ms: 1500 }), [90, 'excellent']],
    ['full proof, 1501 ms', result({ arena_objective: full, elapsed_ms: 1501 }), [88, 'excellent']],
    ['full proof, 12000 ms', result({ arena_objective: full, elapsed_ms: 12000 }), [83, 'excellent']],
    ['full proof, 12001 ms', result({ arena_objective: full, elapsed_ms: 12001 }), [81, 'excellent']],
    ['speed capped at 20', result({ arena_objective: full, estimated_tokens_per_second: 400 }), [100, 'excellent']],
    ['timed out loses 12', result({ arena_objective: full, elapsed_ms: 1500, timed_out: true }), [78, 'excellent']],
    ['half proof', result({ arena_objective: { ...full, score: 50 }, estimated_tokens_per_second: 0, elapsed_ms: 6000 }), [41, 'limite']],
    ['62 is a good compromise', result({ arena_objective: { ...full, score: 70 }, estimated_tokens_per_second: 40, elapsed_ms: 12000 }), [62, 'bon compromis']],
    ['45 is correct', result({ arena_objective: { ...full, score: 40 }, estimated_tokens_per_second: 48, elapsed_ms: 3000 }), [48, 'correct']],
    // legacy: min(45, round(tps / 80 * 45)) + latency + answer + 5
    ['legacy run, long answer', result({ output_preview: 'x'.repeat(120), elapsed_ms: 1500 }), [78, 'excellent']],
    ['legacy run, 59 characters', result({ output_preview: 'x'.repeat(59), elapsed_ms: 1500 }), [64, 'bon compromis']],
    ['legacy run, nothing, slow', result({ output_preview: '', estimated_tokens_per_second: 0, elapsed_ms: 20000 }), [14, 'limite']],
    ['legacy run bounded below by 1', result({ output_preview: '', estimated_tokens_per_second: 0, elapsed_ms: 20000, timed_out: true }), [2, 'limite']],
    ['failed run', result({ success: false, error: 'boom' }), [0, 'erreur']],
    ['failed by time', result({ success: false, timed_out: true, error: 'timeout' }), [0, 'délai dépassé']],
  ];
  for (const [name, r, want] of cases) test(name, () => assert.deepEqual(score(r), want));
});

describe('profile score', () => {
  const { call } = arenaPage();
  const full = call('evaluateArenaObjective(__t)', { __t: json(GOOD) });
  const noMemory = call('evaluateArenaObjective(__t)', { __t: json({ ...GOOD, memory: 'x' }) });
  const score = (r, key) => call('(() => { const s = arenaProfileScore(__r, __k); return [s.score, s.label]; })()', { __r: r, __k: key });
  // 40 tok/s -> speed 50; 1200 ms -> latency 100.
  const fast = result({ arena_objective: full, elapsed_ms: 1200 });
  const cases = [
    [fast, 'speed', [63, 'bon']],
    [fast, 'assistant', [98, 'excellent']],
    [fast, 'code', [98, 'excellent']],
    [fast, 'light_laptop', [75, 'bon']],
    [fast, 'quality', [95, 'excellent']],
    [fast, 'compromise', [88, 'excellent']],
    [fast, 'unknown', [88, 'excellent']],
    [result({ arena_objective: noMemory, elapsed_ms: 1200 }), 'memory', [58, 'correct']],
    [result({ arena_objective: noMemory, elapsed_ms: 1200 }), 'long_context', [48, 'correct']],
    [result({ arena_objective: full, elapsed_ms: 1200, timed_out: true }), 'reasoning', [88, 'excellent']],
    [result({ arena_objective: full, elapsed_ms: 12001 }), 'speed', [41, 'limite']],
  ];
  for (const [r, key, want] of cases) {
    test(`${key} · ${r.elapsed_ms} ms${r.timed_out ? ' · timed out' : ''}`, () => assert.deepEqual(score(r, key), want));
  }

  test('the reason names the profile and the proof', () => {
    assert.equal(call('arenaProfileScore(__r, "french").reason', { __r: fast }), 'Français : 98/100, preuve objective 6/6.');
  });

  const legacy = (model, preview = 'Réponse courte.') => result({ model, output_preview: preview, elapsed_ms: 1200, estimated_tokens_per_second: 50 });
  const legacyCases = [
    ['qwen3:0.6b', 'speed', 'test léger'],
    ['phi3:mini', 'light_laptop', 'léger'],
    ['mistral:7b', 'french', 'assistant local'],
    ['mixtral:8x7b', 'quality', 'qualité'],
    ['qwen2.5:32b', 'long_context', 'gros modèle'],
    ['gemma', 'compromise', 'standard'],
  ];
  for (const [model, key, tier] of legacyCases) {
    test(`an old run of ${model} reads its scale tier "${tier}"`, () => {
      const reason = call('arenaProfileScore(__r, __k).reason', { __r: legacy(model), __k: key });
      assert.match(reason, new RegExp(', ' + tier + '\\.$'));
    });
  }

  test('a tiny model of an old run loses points in the profiles that need weight', () => {
    // 0.34 * 63 + 8 (output) - 8 (family) + 0.35 * scale + 14, less 14 for a tiny model
    const scores = ['qwen3:0.6b', 'qwen3:4b'].map((model) => call('arenaProfileScore(__r, "assistant").score', { __r: legacy(model) }));
    assert.deepEqual(scores, [23, 40]);
  });
});

describe('winners and ranking', () => {
  const { call } = arenaPage();
  const full = call('evaluateArenaObjective(__t)', { __t: json(GOOD) });
  const none = call('evaluateArenaObjective("")');
  const results = [
    result({ model: 'qwen3:0.6b', arena_objective: none, estimated_tokens_per_second: 120, elapsed_ms: 800 }),
    result({ model: 'hermes3:8b', arena_objective: full, estimated_tokens_per_second: 40, elapsed_ms: 2000 }),
    result({ model: 'mistral:7b', success: false, timed_out: true, error: 'timeout', arena_objective: none }),
  ];
  test('ranking by overall score, failures last', () => {
    assert.deepEqual(call('arenaRankedResults(__r).map((r) => r.model)', { __r: results }), ['hermes3:8b', 'qwen3:0.6b', 'mistral:7b']);
  });
  test('equal scores keep the run order', () => {
    const twins = [result({ model: 'a:1b', arena_objective: full }), result({ model: 'b:1b', arena_objective: full })];
    assert.deepEqual(call('arenaRankedResults(__r).map((r) => r.model)', { __r: twins }), ['a:1b', 'b:1b']);
    assert.equal(call('arenaWinners(__r).profiles.compromise.model', { __r: twins }), 'a:1b');
  });
  test('winners, fastest, most responsive and counts', () => {
    const winners = call(
      '(() => { const w = arenaWinners(__r); return { rec: w.recommended.model, fast: w.fastest.model, resp: w.responsive.model, memory: w.profiles.memory.model, speed: w.profiles.speed.model, counts: w.counts }; })()',
      { __r: results },
    );
    assert.deepEqual(winners, {
      rec: 'hermes3:8b',
      fast: 'qwen3:0.6b',
      resp: 'qwen3:0.6b',
      memory: 'hermes3:8b',
      speed: 'qwen3:0.6b',
      counts: { successful: 2, incomplete: 1, failed: 1, errors: 0 },
    });
  });
  test('every model failing gives no winner', () => {
    const failed = [results[2], result({ success: false, error: 'boom' })];
    assert.deepEqual(call('(() => { const w = arenaWinners(__r); return [w.recommended, w.profiles.quality, w.counts]; })()', { __r: failed }), [
      null,
      null,
      { successful: 0, incomplete: 1, failed: 2, errors: 1 },
    ]);
  });
});

function machine(installed) {
  return {
    machine_key: 'm-1',
    name: 'Poste test',
    cpu_name: 'Ryzen',
    ram_gb: 32,
    vram_gb: 12,
    gpu_name: 'NVIDIA GeForce RTX 3060',
    storage_free_gb: 200,
    runtimes: { ollama: { installed: true, version: '0.12.3', source: 'ollama' }, ollama_wsl: { installed: false } },
    installed_models: installed.map(([name, tag, size]) => ({ model_name: name, model_tag: tag, size_gb: size, runtime: 'ollama' })),
  };
}

describe('candidates, preflight and confirmation', () => {
  test('the starter, then the lightest Hermes, then the others, three at most', () => {
    const { call } = arenaPage({
      scan: machine([['mistral', '7b', 4.1], ['hermes3', '70b', 40], ['hermes3', '8b', 4.7], ['qwen3', '0.6b', 0.5]]),
    });
    assert.deepEqual(call('arenaInstalledCandidates()'), ['qwen3:0.6b', 'hermes3:8b', 'mistral:7b']);
    const preflight = call('arenaPreflightState()');
    assert.equal(preflight.allowed, true);
    assert.equal(preflight.total_timeout_seconds, 180);
    assert.equal(preflight.budget_minutes, 3);
    assert.deepEqual(preflight.candidates.map((c) => c.timeout_seconds), [60, 60, 60]);
    const text = call('arenaConfirmationText(arenaPreflightState())').split('\n');
    assert.equal(text[0], 'Lancer la même épreuve sur 3 modèles installés ?');
    assert.equal(text[1], '');
    assert.match(text[2], /^- .+ · .+ · .+ · 60 s max$/);
    assert.deepEqual(text.slice(5), [
      '',
      'Budget maximum : 3 minutes.',
      'Téléchargements : 0. Les tests s\'exécutent l\'un après l\'autre.',
      'Tous les candidats ont une marge mémoire plausible, à confirmer par Ollama.',
    ]);
  });

  test('one installed model cannot start a campaign', () => {
    const { call } = arenaPage({ scan: machine([['qwen3', '0.6b', 0.5]]) });
    assert.deepEqual(call('(() => { const p = arenaPreflightState(); return [p.allowed, p.reason, p.budget_minutes]; })()'), [
      false,
      'Deux modèles installés sont requis.',
      1,
    ]);
  });
});

describe('stored run', () => {
  const full = { instruction: 'BLEU-47', memory: 'RIVIERE-29', calculation: 42, correction: 'la VRAM accélère l’inférence locale', action: 'Tester puis comparer' };
  function storedRun(call, results) {
    return {
      id: 'arena-1765843200000',
      created_at_ms: 1765843200000,
      protocol: 'korvanta.arena.objective.v1',
      protocol_label: 'Comparaison objective v1',
      preflight: { schema: 'korvanta.arena.preflight.v1', model_count: results.length, budget_minutes: 2, total_timeout_seconds: 120, downloads: 0, sequential: true, candidates: [] },
      prompt: call('ARENA_OBJECTIVE_PROMPT'),
      machine: { name: 'Poste test', gpu_name: 'RTX 3060', vram_gb: 12, ram_gb: 32, machine_key: 'm-1' },
      results,
    };
  }

  test('an unreadable stored value reads as no run', () => {
    const storage = memoryStorage({ 'korvanta.localHelmora.lastArenaRun.v1': '{oops' });
    const { call } = arenaPage({ storage });
    assert.equal(call('readArenaRun()'), null);
    assert.equal(call('localComparisonHasResults()'), false);
  });

  test('the Markdown of a run names the winners, each result and the reading', () => {
    const { call } = arenaPage();
    const good = result({
      model: 'hermes3:8b',
      elapsed_ms: 1500,
      estimated_tokens_per_second: 37.5,
      output_preview: JSON.stringify(full),
      arena_preflight_schema: 'korvanta.arena.preflight.v1',
      arena_runtime_label: 'Ollama Windows',
      arena_installed_size_label: '4.7 Go · taille installée',
      arena_timeout_seconds: 60,
    });
    good.arena_objective = call('evaluateArenaObjective(__t)', { __t: good.output_preview });
    const bad = result({ model: 'mistral:7b', success: false, timed_out: false, error: 'boom', output_preview: '' });
    bad.arena_objective = call('evaluateArenaObjective("")');
    const text = call('arenaRunMarkdown(__run)', { __run: storedRun(call, [bad, good]) });
    const lines = text.split('\n');
    assert.ok(text.includes('\n- Prompt : ' + call('ARENA_OBJECTIVE_PROMPT') + '\n- Meilleur compromis : hermes3:8b (score 89/100)\n'));
    assert.deepEqual(lines.slice(0, 8), [
      '# Comparaison automatique Korvanta',
      '',
      '- Date : 2025-12-16T00:00:00.000Z',
      '- Machine : Poste test',
      '- GPU : RTX 3060 (12 Go VRAM)',
      '- RAM : 32 Go',
      '- Protocole : Comparaison objective v1 (6 vérifications reproductibles)',
      '- Préflight : 2 modèles installés · 2 min max · 0 téléchargement · exécution séquentielle',
    ]);
    assert.ok(lines.includes('- Plus rapide : hermes3:8b (37,5 tok/s)'));
    assert.ok(lines.includes('- Plus réactif : hermes3:8b (1\u202f500 ms)'));
    assert.ok(lines.includes('### 1. Hermes 3 8B · hermes3:8b - excellent'));
    assert.ok(lines.includes('- Vérifications : JSON conforme OK · Instruction exacte OK · Rappel mémoire OK · Calcul court OK · Correction française OK · Action concrète OK'));
    assert.ok(lines.includes('- Exécution : Ollama Windows · 4.7 Go · taille installée · délai 60 s'));
    assert.ok(lines.includes('- Exécution : runtime non conservé dans cet ancien run'));
    assert.ok(lines.some((line) => line.startsWith('- Diagnostic : ')));
    assert.equal(lines.filter((line) => line.startsWith('- Profil ')).length, 18);
    assert.equal(
      lines.at(-1),
      '- Sur cette machine et pour ce micro-test reproductible, hermes3:8b est le meilleur compromis entre preuves réussies et vitesse. Ce résultat ne remplace pas une évaluation longue sur tes usages réels.',
    );
    const failedOnly = call('arenaRunMarkdown(__run)', { __run: storedRun(call, [bad]) }).split('\n');
    assert.ok(failedOnly.includes('- Meilleur assistant : aucun succès'));
    assert.equal(failedOnly.at(-1), '- Aucun modèle n\'a répondu correctement. Vérifier Ollama, les modèles installés et relancer un test simple.');
  });

  test('the report summary and the profile winners read the stored run', () => {
    const { call } = arenaPage();
    assert.equal(call('arenaReportSummary()'), null);
    assert.equal(call('arenaProfileWinner("memory")'), '');
    const good = result({
      model: 'hermes3:8b',
      elapsed_ms: 1500,
      estimated_tokens_per_second: 37.5,
      output_preview: JSON.stringify(full),
      arena_runtime: 'windows',
      arena_runtime_label: 'Ollama Windows',
      arena_installed_size_gb: 4.7,
      arena_timeout_seconds: 60,
    });
    good.arena_objective = call('evaluateArenaObjective(__t)', { __t: good.output_preview });
    const bad = result({ model: 'mistral:7b', success: false, error: 'boom', output_preview: '' });
    bad.arena_objective = call('evaluateArenaObjective("")');
    call('writeArenaRun(__run)', { __run: storedRun(call, [bad, good]) });
    const summary = call('arenaReportSummary()');
    assert.equal(summary.protocol, 'korvanta.arena.objective.v1');
    assert.equal(summary.objective, true);
    assert.equal(summary.preflight.schema, 'korvanta.arena.preflight.v1');
    for (const role of ['recommended', 'compromise', 'fastest', 'responsive', 'assistant', 'memory', 'quality']) {
      assert.equal(summary[role], 'hermes3:8b', role);
    }
    const compromise = call('arenaProfileScore(__r, "compromise").score', { __r: good });
    assert.deepEqual([summary.compromise_score, summary.recommended_score], [compromise, compromise]);
    assert.equal(summary.fastest_tps, 37.5);
    assert.equal(summary.responsive_ms, 1500);
    assert.equal(summary.memory_score, call('arenaProfileScore(__r, "memory").score', { __r: good }));
    assert.deepEqual([summary.successful_count, summary.failed_count], [1, 1]);
    assert.deepEqual(summary.proof_results, [
      { model: 'mistral:7b', score: bad.arena_objective.score, checks: '0/6', runtime: '', runtime_label: '', installed_size_gb: null, timeout_seconds: 0 },
      { model: 'hermes3:8b', score: good.arena_objective.score, checks: '6/6', runtime: 'windows', runtime_label: 'Ollama Windows', installed_size_gb: 4.7, timeout_seconds: 60 },
    ]);
    assert.equal(call('arenaProfileWinner("code")'), 'hermes3:8b');
    const legacy = call('arenaReportSummary(__run)', { __run: { results: [bad] } });
    assert.deepEqual([legacy.protocol, legacy.objective, legacy.preflight, legacy.compromise, legacy.compromise_score], ['legacy_estimate', false, null, '', 0]);
  });

  test('without a run the report lists the candidates to compare', () => {
    const { call } = arenaPage({ scan: machine([['hermes3', '8b', 4.7]]) });
    const lines = call('arenaMarkdown(new Date(0))').split('\n');
    assert.equal(lines[0], '# Comparaison locale Korvanta');
    assert.ok(lines.includes('- Qwen3 test léger 0.6B (test léger) : qwen3:0.6b - Premier modèle conseillé pour vérifier qu\'Ollama, le téléchargement et le benchmark fonctionnent.'));
    assert.ok(lines.includes('- hermes3:8b 4,7 Go (installé) : hermes3:8b - Déjà installé sur cette machine.'));
    assert.ok(lines.includes('- Aucun benchmark lancé.'));
  });
});
