// The decision-quality panel on the fake page: the models it offers, the
// request it sends, the answers it accepts, its state texts, the progress
// lines, cancel, the local history and what the export writes.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el, memoryStorage } from './support/fake-page.mjs';

const SCHEMA = 'korvanta.decision_quality.report.v1';
const HISTORY_KEY = 'korvanta.localHelmora.decisionQualityHistory.v1';
const NNBSP = '\u202f';

const settle = () => new Promise((resolve) => setImmediate(resolve));

function reportOf({ summary = {}, calibration = {}, ...fields } = {}) {
  const base = {
    schema: SCHEMA,
    status: 'completed',
    status_detail: null,
    protocol_version: 'dragon-uncertainty.v1',
    prompt_sha256: 'abcdef0123456789'.repeat(4),
    model: { model: 'qwen3:8b', quantization: 'Q4_K_M', parameter_size: '8.2B', family: 'qwen3', digest_prefix: '500a1f067a9f' },
    runtime: 'ollama',
    ollama_version: '0.6.0',
    app_version: '0.9.1',
    build_id: 'b1',
    config: { seeds: [0, 1], move_timeout_seconds: 30, max_rounds: 150, max_decisions: 300, max_attempts_per_decision: 3 },
    started_at_ms: 1_765_000_000_000,
    finished_at_ms: 1_765_000_090_000,
    games: [{ seed: 0 }, { seed: 1 }],
    timeout_policy: 'korvanta.decision_quality.timeout_policy.v2',
    warmup: { status: 'ok', duration_ms: 4250, counted: false },
  };
  const calibrationBlock = calibration === null ? null : {
    samples: 40,
    brier_score: 0.1964,
    mean_confidence: 0.7717,
    observed_move_success_rate: 0.7,
    sample_sufficient: true,
    min_samples_for_verdict: 30,
    min_samples_per_bin: 5,
    reliability_bins: [
      { lower: 0.6, upper: 0.7, samples: 3, mean_confidence: 0.65, observed_rate: 0.3333, observed_rate_ci95_low: 0.0615, observed_rate_ci95_high: 0.7923, sufficient: false },
      { lower: 0.8, upper: 0.9, samples: 37, mean_confidence: 0.8355, observed_rate: 0.75, observed_rate_ci95_low: 0.6, observed_rate_ci95_high: 0.9, sufficient: true },
    ],
    ece: 0.0717,
    ece_ci95_low: 0.0312,
    ece_ci95_high: 0.1466,
    murphy: { reliability: 0.0061, resolution: 0.0162, uncertainty: 0.21, within_bin_residual: -0.0002 },
    plain_language_fr: 'Quand le modèle se dit sûr à environ 84\u00a0%, il a raison 75\u00a0% du temps.',
    ...calibration,
  };
  return {
    ...base,
    summary: {
      games: 2, wins: 1, win_rate: 0.5, win_rate_ci95_low: 0.0945, win_rate_ci95_high: 0.9055,
      treasure_pickups: 1, mean_rounds: 17.25, mean_bumps: 2.5, known_wall_repeats: 1,
      outcomes: { death_3hits: 1, win: 1 }, llm_calls: 40, invalid_responses: 2, invalid_rate: 0.05,
      invalid_by_reason: { no_json: 2 }, timed_out_calls: 3, timeouts_after_retry: 1, timeout_rate: 0.0857,
      timeout_warning_threshold: 0.05, measurement_perturbed: false, measurement_warning: null, forced_passes: 1,
      mean_latency_ms: 1840, calibration: calibrationBlock,
      ...summary,
    },
    ...fields,
  };
}

// The core's text of a report: compact, with its float forms (1840.0), which
// a re-serialisation would lose.
function coreText(report) {
  return JSON.stringify(report).replace('"mean_latency_ms":1840', '"mean_latency_ms":1840.0');
}

const PANEL_IDS = [
  ['select#decisionQualityModel', [['option', { value: '' }, 'Aucun modèle installé détecté']]],
  ['select#decisionQualityGames', [['option', { value: '2' }, '2'], ['option', { value: '10' }, '10'], ['option', { value: '20' }, '20']]],
  ['button#decisionQualityStart'],
  ['button#decisionQualityCancel'],
  ['p#decisionQualityProgress'],
  ['div#decisionQualityResult'],
  ['p#decisionQualityHonesty'],
  ['div#decisionQualityHistory'],
  ['button#decisionQualityExport'],
  ['button#decisionQualityClear'],
  ['p#decisionQualityExportFiles'],
];

function panelPage({ storage = memoryStorage(), withCaller = true, listen = 'record', without = [], globals = {} } = {}) {
  const document = new FakeDocument();
  document.createElementNS = (ns, tag) => {
    const node = document.createElement(tag);
    node.namespace = ns;
    return node;
  };
  const article = el(document, 'article.panel.decision-quality-panel', { 'data-workspace': 'tests' });
  for (const [spec, options = []] of PANEL_IDS) {
    if (without.some((id) => spec.endsWith('#' + id))) continue;
    article.append(el(document, spec, {}, options.map(([tag, attrs, label]) => el(document, tag, attrs, label))));
  }
  const startButton = article.querySelector('#decisionQualityStart');
  if (startButton) startButton.disabled = true;
  article.querySelector('#decisionQualityGames').value = '10';
  document.body.append(article);
  const saved = [];
  const revoked = [];
  class FakeBlob {
    constructor(parts, options) {
      this.text = parts.join('');
      this.type = options.type;
    }
  }
  const page = createPageContext({
    document,
    storage,
    globals: {
      Blob: FakeBlob,
      URL: {
        createObjectURL: (blob) => (saved.push({ blob }), `blob:dq-${saved.length}`),
        revokeObjectURL: (url) => revoked.push(url),
      },
      ...globals,
    },
  });
  const calls = [];
  const listeners = [];
  page.context.__caller = withCaller
    ? (name, args) =>
        new Promise((resolve, reject) => {
          calls.push({ name, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)), resolve, reject });
        })
    : undefined;
  page.context.__listen =
    listen === 'record'
      ? (name, handler) => (listeners.push({ name, handler }), Promise.resolve(() => {}))
      : listen;
  page.load('decision-quality-ui.js');
  page.run('globalThis.panel = window.__KORVANTA_DECISION_QUALITY__.create(__caller, __listen);');
  const byId = (id) => document.getElementById(id);
  const clicks = [];
  const originalCreate = document.createElement.bind(document);
  document.createElement = (tag) => {
    const node = originalCreate(tag);
    if (tag === 'a') node.click = () => clicks.push({ href: node.getAttribute('href'), name: node.getAttribute('download') });
    return node;
  };
  return {
    page,
    calls,
    listeners,
    byId,
    saved,
    revoked,
    clicks,
    storage,
    reset: (models) => page.run(`panel.reset(${JSON.stringify(models)})`),
    emit: (payload) => listeners.forEach(({ handler }) => handler({ event: 'decision-quality-progress', payload })),
    progress: () => byId('decisionQualityProgress').textContent,
    options: () => byId('decisionQualityModel').children.map((node) => [node.getAttribute('value'), node.textContent]),
    controls: () => ({
      start: byId('decisionQualityStart').disabled,
      model: byId('decisionQualityModel').disabled,
      games: byId('decisionQualityGames').disabled,
      cancelHidden: byId('decisionQualityCancel').hidden,
      exportDisabled: byId('decisionQualityExport').disabled,
      clearDisabled: byId('decisionQualityClear').disabled,
    }),
    async start(value, games) {
      if (value !== undefined) byId('decisionQualityModel').value = value;
      if (games !== undefined) byId('decisionQualityGames').value = games;
      byId('decisionQualityStart').click();
      await settle();
    },
    async answer(value) {
      calls.at(-1).resolve(value);
      await settle();
    },
    async fail(error) {
      calls.at(-1).reject(error);
      await settle();
    },
  };
}

const MODELS = [{ name: 'qwen3:8b', runtime: 'native' }];

async function finishedRun(panel, report = reportOf()) {
  panel.reset(MODELS);
  await panel.start();
  await panel.answer(coreText(report));
}

function resultTexts(panel) {
  const result = panel.byId('decisionQualityResult');
  return {
    heading: result.querySelector('h3')?.textContent,
    facts: result.querySelectorAll('.decision-quality-facts > div').map((row) => [
      row.querySelector('dt').textContent,
      row.querySelector('dd').textContent,
    ]),
    warning: result.querySelector('.decision-quality-warning')?.textContent,
    plain: result.querySelector('.decision-quality-plain')?.textContent,
    insufficient: result.querySelector('.decision-quality-insufficient')?.textContent,
    legend: result.querySelector('.decision-quality-legend')?.textContent,
    murphy: result.querySelector('.decision-quality-murphy')?.textContent,
    meta: result.querySelector('.decision-quality-meta')?.textContent,
    detail: result.querySelector('.decision-quality-detail')?.textContent,
    rows: result.querySelectorAll('.decision-quality-bins tbody tr').map((row) => [
      row.className,
      ...row.children.map((cell) => cell.textContent),
    ]),
  };
}

describe('decision-quality panel: creation and models', () => {
  test('starts with its idle texts and every action off', () => {
    const panel = panelPage();
    assert.equal(panel.progress(), 'Choisissez un modèle déjà installé.');
    assert.equal(
      panel.byId('decisionQualityHonesty').textContent,
      "Mesure sur votre machine, graines fixes ; ce n'est pas un classement universel des modèles.",
    );
    assert.equal(
      panel.byId('decisionQualityResult').textContent,
      'Aucun banc lancé. Le modèle joue des parties à graines fixes ; chaque coup est une requête locale à Ollama.',
    );
    assert.deepEqual(panel.options(), [['', 'Aucun modèle installé détecté']]);
    assert.deepEqual(panel.controls(), {
      start: true, model: false, games: false, cancelHidden: true, exportDisabled: true, clearDisabled: true,
    });
    assert.deepEqual(panel.listeners, [], 'nothing is subscribed before a run');
  });

  test('without its select or start button, or without a caller, nothing can start', async () => {
    for (const without of [['decisionQualityModel'], ['decisionQualityStart']]) {
      const panel = panelPage({ without });
      panel.reset(MODELS);
      assert.equal(panel.progress(), '', without[0]);
    }
    const bare = panelPage({ withCaller: false });
    bare.reset(MODELS);
    assert.equal(bare.controls().start, true);
    await bare.start();
    assert.equal(bare.progress(), 'Choisissez un modèle déjà installé.');
  });

  test('a failed or refused subscription leaves the panel working', async () => {
    for (const listen of [() => Promise.reject(new Error('non')), () => { throw new Error('non'); }, null]) {
      const panel = panelPage({ listen });
      await finishedRun(panel);
      assert.equal(panel.progress(), 'Banc terminé.');
    }
  });

  test('offers valid names on a known runtime, WSL ones marked, and keeps the selection', () => {
    const panel = panelPage();
    panel.reset([
      { name: 'qwen3:8b', runtime: 'native' },
      { name: 'llama3.2:3b', runtime: 'wsl' },
      { name: 'mistral', runtime: 'ollama' },
      { name: 'phi4', runtime: 'ollama-wsl' },
      { name: 'hf.co/org/model:Q4_K_M', runtime: 'native' },
      { name: 'a'.repeat(180), runtime: 'native' },
      { name: 'a'.repeat(181), runtime: 'native' },
      { name: 'bad name', runtime: 'native' },
      { name: 'lm', runtime: 'lmstudio' },
      { name: 'nothing' },
      { name: 'qwen3:8b', runtime: 'native' },
      'qwen3',
      { name: 42, runtime: 'native' },
    ]);
    assert.deepEqual(panel.options(), [
      ['native::qwen3:8b', 'qwen3:8b'],
      ['wsl::llama3.2:3b', 'llama3.2:3b (WSL)'],
      ['native::mistral', 'mistral'],
      ['wsl::phi4', 'phi4 (WSL)'],
      ['native::hf.co/org/model:Q4_K_M', 'hf.co/org/model:Q4_K_M'],
      ['native::' + 'a'.repeat(180), 'a'.repeat(180)],
    ]);
    assert.equal(panel.controls().start, false);
    panel.byId('decisionQualityModel').value = 'wsl::phi4';
    panel.reset([{ name: 'qwen3:8b', runtime: 'native' }, { name: 'phi4', runtime: 'wsl' }]);
    assert.equal(panel.byId('decisionQualityModel').value, 'wsl::phi4');
    panel.reset([]);
    assert.deepEqual(panel.options(), [['', 'Aucun modèle installé détecté']]);
    assert.equal(panel.byId('decisionQualityModel').value, '');
    assert.equal(panel.controls().start, true);
  });
});

describe('decision-quality panel: a run', () => {
  test('sends the model, runtime and games of the selection', async () => {
    const cases = [
      ['native::qwen3:8b', '10', { model: 'qwen3:8b', runtime: 'native', games: 10 }],
      ['wsl::llama3.2:3b', '2', { model: 'llama3.2:3b', runtime: 'wsl', games: 2 }],
      ['native::name::with::cuts', '20', { model: 'name::with::cuts', runtime: 'native', games: 20 }],
      ['native::qwen3:8b', 'abc', { model: 'qwen3:8b', runtime: 'native', games: 10 }],
      ['native::qwen3:8b', '0', { model: 'qwen3:8b', runtime: 'native', games: 10 }],
    ];
    for (const [value, games, request] of cases) {
      const panel = panelPage();
      panel.reset(MODELS);
      await panel.start(value, games);
      assert.deepEqual(panel.calls.map((call) => [call.name, call.args]), [['run_decision_quality_bench', { request }]]);
    }
    for (const value of ['native::bad name', 'qwen3:8b', 'native::']) {
      const panel = panelPage();
      panel.reset(MODELS);
      await panel.start(value);
      assert.deepEqual(panel.calls, [], value);
    }
  });

  test('while running: the confirmation text, selects off, cancel shown, one run at a time', async () => {
    const panel = panelPage();
    panel.reset(MODELS);
    await panel.start();
    assert.equal(panel.progress(), 'Confirmation système demandée…');
    assert.deepEqual(panel.controls(), {
      start: true, model: true, games: true, cancelHidden: false, exportDisabled: true, clearDisabled: true,
    });
    await panel.start();
    assert.equal(panel.calls.length, 1);
    panel.reset(MODELS);
    assert.equal(panel.controls().start, true);
    await panel.answer(coreText(reportOf()));
    await panel.start();
    assert.deepEqual(panel.listeners.map((entry) => entry.name), ['decision-quality-progress'], 'subscribed once');
  });

  test('the answer ends the run with the text of its status', async () => {
    const cases = [
      ['completed', 'Banc terminé.', ''],
      ['cancelled', 'Banc annulé.', ' (annulé, parties terminées seulement)'],
      ['aborted', 'Banc interrompu.', ' (interrompu)'],
      ['other', 'Banc interrompu.', ' (interrompu)'],
    ];
    for (const [status, progress, suffix] of cases) {
      const panel = panelPage();
      await finishedRun(panel, reportOf({ status }));
      assert.equal(panel.progress(), progress);
      assert.equal(resultTexts(panel).heading, 'qwen3:8b : 1/2 victoire(s)' + suffix);
      assert.deepEqual(panel.controls(), {
        start: false, model: false, games: false, cancelHidden: true, exportDisabled: false, clearDisabled: false,
      });
    }
  });

  test('an answer that is not a report of the schema is unreadable and keeps nothing', async () => {
    const cases = [
      null,
      undefined,
      '',
      'not json',
      '[]',
      JSON.stringify({ ...reportOf(), schema: 'korvanta.decision_quality.report.v2' }),
      [reportOf()],
      { ...reportOf(), schema: undefined },
    ];
    for (const answer of cases) {
      const panel = panelPage();
      panel.reset(MODELS);
      await panel.start();
      await panel.answer(answer);
      assert.equal(panel.progress(), 'Rapport illisible', String(answer));
      assert.equal(panel.controls().exportDisabled, true);
      assert.equal(panel.storage.getItem(HISTORY_KEY), null);
    }
  });

  test('a failure shows its text; a refusal in the dialog its own sentence', async () => {
    const cases = [
      ['Command run_decision_quality_bench not found', 'Command run_decision_quality_bench not found'],
      ['DECISION_QUALITY_BUSY : un banc est déjà en cours.', 'DECISION_QUALITY_BUSY : un banc est déjà en cours.'],
      [new Error('Canal du coeur indisponible (502).'), 'Canal du coeur indisponible (502).'],
      [{ code: 7 }, 'Erreur inconnue'],
      [undefined, 'Erreur inconnue'],
      [
        'benchmark_cancelled_by_user: banc annulé dans la boîte de dialogue système',
        'Banc non lancé (refusé dans la boîte de dialogue).',
      ],
    ];
    for (const [error, shown] of cases) {
      const panel = panelPage();
      await finishedRun(panel);
      const before = panel.storage.getItem(HISTORY_KEY);
      await panel.start();
      await panel.fail(error);
      assert.equal(panel.progress(), shown);
      assert.equal(panel.storage.getItem(HISTORY_KEY), before);
      assert.equal(panel.controls().start, false);
      assert.equal(panel.controls().exportDisabled, false, 'the previous report stays');
    }
  });

  test('progress lines while running, none before or after', async () => {
    const panel = panelPage();
    panel.reset(MODELS);
    panel.emit({ status: 'warmup', game_index: 0, games: 10, decisions: 0 });
    assert.equal(panel.progress(), 'Prêt : qwen3:8b, 10 parties.');
    await panel.start();
    const cases = [
      [{ status: 'warmup', game_index: 0, games: 10, decisions: 0 }, 'Préchauffage du modèle (chargement en mémoire, non compté)…'],
      [{ status: 'game_started', game_index: 0, games: 10, seed: 0, decisions: 0 }, 'Partie 1/10 (graine 0) : 0 décisions…'],
      [{ status: 'playing', game_index: 2, games: 10, seed: 2, decisions: 20, llm_calls: 23 }, 'Partie 3/10 (graine 2) : 20 décisions…'],
      [{ status: 'playing', game_index: 2, games: 10, seed: 2 }, 'Partie 3/10 (graine 2) : 0 décisions…'],
      [{ status: 'game_finished', game_index: 3, games: 10, seed: 3, decisions: 31, outcome: 'win' }, 'Partie 4/10 (graine 3) : victoire, 31 décisions · moins d\'une minute restante.'],
      [{ status: 'game_finished', game_index: 4, games: 10, seed: 4, decisions: 12, outcome: 'death_3hits' }, 'Partie 5/10 (graine 4) : 3 blessures, 12 décisions · moins d\'une minute restante.'],
      [{ status: 'game_finished', game_index: 5, games: 10, seed: 5, decisions: 9, outcome: 'death_treasure' }, 'Partie 6/10 (graine 5) : tué avec le trésor, 9 décisions · moins d\'une minute restante.'],
      [{ status: 'game_finished', game_index: 6, games: 10, seed: 6, decisions: 300, outcome: 'timeout' }, 'Partie 7/10 (graine 6) : temps écoulé, 300 décisions · moins d\'une minute restante.'],
      [{ status: 'game_finished', game_index: 7, games: 10, seed: 7, decisions: 5, outcome: 'fled' }, 'Partie 8/10 (graine 7) : fled, 5 décisions · moins d\'une minute restante.'],
      [{ status: 'game_finished', game_index: 8, games: 10, seed: 8, decisions: 5, outcome: '<b>x</b>' }, 'Partie 9/10 (graine 8) : <b>x</b>, 5 décisions · moins d\'une minute restante.'],
    ];
    for (const [payload, line] of cases) {
      panel.emit(payload);
      assert.equal(panel.progress(), line);
    }
    await panel.answer(coreText(reportOf()));
    panel.emit({ status: 'warmup', game_index: 0, games: 10, decisions: 0 });
    assert.equal(panel.progress(), 'Banc terminé.');
  });

  test('after the first game, the time left from the mean game so far', async () => {
    let now = 0;
    class Clock extends Date {
      static now() {
        return now;
      }
    }
    const minutes = (m) => m * 60_000;
    const cases = [
      [10, [
        [0, { status: 'warmup', game_index: 0 }, 'Préchauffage du modèle (chargement en mémoire, non compté)…'],
        [minutes(0.5), { status: 'game_started', game_index: 0, seed: 0 }, 'Partie 1/10 (graine 0) : 0 décisions…'],
        [minutes(2), { status: 'playing', game_index: 0, seed: 0, decisions: 10 }, 'Partie 1/10 (graine 0) : 10 décisions…'],
        [minutes(4.5), { status: 'game_finished', game_index: 0, seed: 0, decisions: 20, outcome: 'win' },
          'Partie 1/10 (graine 0) : victoire, 20 décisions · ≈ 36 min restantes.'],
        [minutes(4.6), { status: 'game_started', game_index: 1, seed: 1 }, 'Partie 2/10 (graine 1) : 0 décisions… · ≈ 36 min restantes'],
        [minutes(20.5), { status: 'playing', game_index: 1, seed: 1, decisions: 30 }, 'Partie 2/10 (graine 1) : 30 décisions… · ≈ 20 min restantes'],
        [minutes(22.5), { status: 'game_finished', game_index: 1, seed: 1, decisions: 40, outcome: 'timeout' },
          'Partie 2/10 (graine 1) : temps écoulé, 40 décisions · ≈ 1 h 28 min restantes.'],
      ]],
      [2, [
        [0, { status: 'game_started', game_index: 0, seed: 0 }, 'Partie 1/2 (graine 0) : 0 décisions…'],
        [minutes(1), { status: 'game_finished', game_index: 0, seed: 0, decisions: 9, outcome: 'win' },
          'Partie 1/2 (graine 0) : victoire, 9 décisions · ≈ 1 min restante.'],
        [minutes(1.6), { status: 'playing', game_index: 1, seed: 1, decisions: 10 }, "Partie 2/2 (graine 1) : 10 décisions… · moins d'une minute restante"],
        [minutes(1.9), { status: 'game_finished', game_index: 1, seed: 1, decisions: 12, outcome: 'win' }, 'Partie 2/2 (graine 1) : victoire, 12 décisions.'],
      ]],
    ];
    for (const [games, steps] of cases) {
      const panel = panelPage({ globals: { Date: Clock } });
      panel.reset(MODELS);
      await panel.start(undefined, String(games));
      for (const [at, payload, line] of steps) {
        now = at;
        panel.emit({ games, decisions: 0, ...payload });
        assert.equal(panel.progress(), line, `${games} games at ${at} ms`);
      }
    }
  });

  test('cancel asks the core and the run answer ends the run; a refused cancel is ignored', async () => {
    const panel = panelPage();
    panel.reset(MODELS);
    await panel.start();
    const run = panel.calls[0];
    panel.byId('decisionQualityCancel').click();
    await settle();
    assert.equal(panel.progress(), 'Annulation demandée…');
    assert.deepEqual(panel.calls.map((call) => [call.name, call.args]), [
      ['run_decision_quality_bench', { request: { model: 'qwen3:8b', runtime: 'native', games: 10 } }],
      ['cancel_decision_quality_bench', undefined],
    ]);
    await panel.fail(new Error('Command cancel_decision_quality_bench not found'));
    assert.equal(panel.progress(), 'Annulation demandée…');
    assert.equal(panel.controls().cancelHidden, false);
    run.resolve(coreText(reportOf({ status: 'cancelled' })));
    await settle();
    assert.equal(panel.progress(), 'Banc annulé.');
    assert.equal(panel.controls().cancelHidden, true);
  });
});

describe('decision-quality panel: history and export', () => {
  test('the export saves the core text byte for byte, then releases the address after a second', async () => {
    const panel = panelPage();
    const text = coreText(reportOf());
    panel.reset(MODELS);
    await panel.start();
    await panel.answer(text);
    panel.byId('decisionQualityExport').click();
    assert.deepEqual(panel.clicks, [{ href: 'blob:dq-1', name: 'korvanta-qualite-decision.json' }]);
    assert.equal(panel.byId('decisionQualityExportFiles').textContent, 'Rapport enregistré dans Téléchargements : korvanta-qualite-decision.json');
    assert.equal(panel.byId('decisionQualityExportFiles').hidden, false);
    assert.equal(panel.saved[0].blob.text, text);
    assert.equal(panel.saved[0].blob.type, 'application/json');
    panel.page.advance(999);
    assert.deepEqual(panel.revoked, []);
    panel.page.advance(1);
    assert.deepEqual(panel.revoked, ['blob:dq-1']);
  });

  test('the history keeps the core texts, newest first, survives a restart and its export, and clears', async () => {
    const storage = memoryStorage();
    const first = coreText(reportOf({ finished_at_ms: 1_765_000_000_000 }));
    const second = coreText(reportOf({ finished_at_ms: 1_765_100_000_000, model: { model: 'phi4', quantization: 'Q8_0' } }));
    const panel = panelPage({ storage });
    for (const text of [first, second]) {
      panel.reset(MODELS);
      await panel.start();
      await panel.answer(text);
    }
    assert.deepEqual(JSON.parse(storage.getItem(HISTORY_KEY)), [second, first]);
    const again = panelPage({ storage });
    assert.equal(resultTexts(again).heading, 'phi4 : 1/2 victoire(s)');
    assert.equal(again.byId('decisionQualityHistory').querySelector('h4').textContent, 'Historique local (2)');
    again.byId('decisionQualityExport').click();
    assert.equal(again.saved[0].blob.text, second);
    again.byId('decisionQualityClear').click();
    assert.equal(storage.getItem(HISTORY_KEY), null);
    assert.equal(again.byId('decisionQualityHistory').textContent, '');
    assert.match(again.byId('decisionQualityResult').textContent, /^Aucun banc lancé\./);
    assert.deepEqual(
      [again.controls().exportDisabled, again.controls().clearDisabled],
      [true, true],
    );
    again.byId('decisionQualityExport').click();
    assert.equal(again.saved.length, 1);
  });

  test('a report without games is shown but not kept; one given as a document is kept, not exportable', async () => {
    const panel = panelPage();
    await finishedRun(panel, reportOf({ status: 'cancelled', games: [], summary: { games: 0, wins: 0 } }));
    assert.equal(resultTexts(panel).heading, 'qwen3:8b : 0/0 victoire(s) (annulé, parties terminées seulement)');
    assert.equal(panel.storage.getItem(HISTORY_KEY), null);
    assert.equal(panel.controls().clearDisabled, true);
    await panel.start();
    await panel.answer(reportOf());
    assert.equal(panel.progress(), 'Banc terminé.');
    assert.equal(JSON.parse(panel.storage.getItem(HISTORY_KEY))[0].schema, SCHEMA);
    assert.equal(panel.controls().exportDisabled, true);
  });

  test('reading drops what is not a report of the schema; writing keeps 80; a refused storage is ignored', async () => {
    const good = coreText(reportOf());
    const readCases = [
      ['not json', 0],
      [JSON.stringify({ schema: SCHEMA }), 0],
      [JSON.stringify([good, 'x', { schema: 'other' }, JSON.stringify({ schema: 'other' }), reportOf(), null, 3]), 2],
      [JSON.stringify(Array(90).fill(good)), 80],
    ];
    for (const [stored, kept] of readCases) {
      const panel = panelPage({ storage: memoryStorage({ [HISTORY_KEY]: stored }) });
      const heading = panel.byId('decisionQualityHistory').querySelector('h4');
      assert.equal(heading ? heading.textContent : '', kept ? `Historique local (${kept})` : '', stored.slice(0, 40));
      assert.equal(panel.byId('decisionQualityHistory').querySelectorAll('li').length, Math.min(kept, 12));
    }
    const storage = memoryStorage({ [HISTORY_KEY]: JSON.stringify(Array(80).fill(good)) });
    const full = panelPage({ storage });
    const newest = coreText(reportOf({ finished_at_ms: 1_766_000_000_000 }));
    full.reset(MODELS);
    await full.start();
    await full.answer(newest);
    const list = JSON.parse(storage.getItem(HISTORY_KEY));
    assert.equal(list.length, 80);
    assert.equal(list[0], newest);

    const refused = panelPage({ storage: 'refused' });
    await finishedRun(refused);
    assert.equal(refused.progress(), 'Banc terminé.');
    assert.equal(refused.byId('decisionQualityHistory').querySelector('h4').textContent, 'Historique local (1)');
    refused.byId('decisionQualityClear').click();
    assert.equal(refused.controls().clearDisabled, true);
  });

  test('a history line names date, model, wins, rates and calibration', async () => {
    const finished = 1_765_000_090_000;
    const date = new Date(finished).toLocaleDateString('fr-FR');
    const cases = [
      [reportOf(), `${date} · qwen3:8b (Q4_K_M) · 1/2 · invalides 5\u00a0% · hors délai 8,6\u00a0% · Brier 0,196 · ECE 0,072`],
      [
        reportOf({ timeout_policy: undefined, calibration: null, summary: { measurement_perturbed: true } }),
        `${date} · qwen3:8b (Q4_K_M) · 1/2 · invalides 5\u00a0% · mesure perturbée`,
      ],
      [reportOf({ calibration: { ece: null } }), `${date} · qwen3:8b (Q4_K_M) · 1/2 · invalides 5\u00a0% · hors délai 8,6\u00a0% · Brier 0,196`],
    ];
    for (const [report, line] of cases) {
      const panel = panelPage();
      await finishedRun(panel, report);
      assert.equal(panel.byId('decisionQualityHistory').querySelector('li').textContent, line);
    }
  });
});

describe('decision-quality panel: the report', () => {
  test('a full report: facts, calibration, bins, Murphy and the run line', async () => {
    const panel = panelPage();
    await finishedRun(panel);
    const view = resultTexts(panel);
    assert.deepEqual(view.facts, [
      ['Taux de réussite', '50\u00a0% (IC 95\u00a0% 9,5\u00a0% à 90,6\u00a0%)'],
      ['Trésor ramassé', '1/2 partie(s)'],
      ['Tours moyens par partie', '17,3'],
      ['Chocs contre un mur (moyenne)', '2,5'],
      ['Mur déjà connu re-heurté', '1'],
      ['Réponses invalides', '2 / 40 appels (5\u00a0%)'],
      [
        'Délais dépassés (comptés à part)',
        "3 appel(s) hors délai · 8,6\u00a0% des coups · 1 essai(s) perdu(s) après réessai (seuil d'alerte 5\u00a0%)",
      ],
      ['Passes forcées (3 essais sans réponse valide)', '1'],
      ['Calibration (Brier, plus bas = mieux)', '0,196 (repère 0,25) · confiance 77,2\u00a0% vs déplacements réussis 70\u00a0% · 40 coups'],
      ['Erreur de calibration ECE (0 = parfait)', '0,072 (IC 95\u00a0% 0,031 à 0,147)'],
      ['Latence moyenne par coup', `1${NNBSP}840 ms`],
      ['Fins de partie', '3 blessures ×1, victoire ×1'],
    ]);
    assert.equal(view.warning, undefined);
    assert.equal(view.plain, 'Quand le modèle se dit sûr à environ 84\u00a0%, il a raison 75\u00a0% du temps.');
    assert.equal(view.insufficient, undefined);
    assert.equal(
      view.legend,
      'Barres : réussite observée. Tiret : confiance annoncée. Diagonale : calibration parfaite. ' +
        'Trait fin : intervalle 95\u00a0%. Barre pâle : moins de 5 coups.',
    );
    assert.deepEqual(view.rows, [
      ['dq-row-thin', '60–70\u00a0%', '3 (peu)', '65\u00a0%', '33,3\u00a0% (6,2\u00a0%–79,2\u00a0%)'],
      ['', '80–90\u00a0%', '37', '83,6\u00a0%', '75\u00a0% (60\u00a0%–90\u00a0%)'],
    ]);
    assert.equal(
      view.murphy,
      'Décomposition du Brier (Murphy) : fiabilité 0,006 (plus bas = mieux) − résolution 0,016 (plus haut = mieux) ' +
        '+ incertitude 0,21 (difficulté de la tâche) + résidu 0.',
    );
    assert.equal(
      view.meta,
      'Modèle qwen3:8b (500a1f067a9f) · quantification Q4_K_M · 8.2B · runtime ollama · Ollama 0.6.0 · app 0.9.1 · ' +
        'graines 0, 1 · dragon-uncertainty.v1 · prompt abcdef012345 · préchauffage non compté fait (4,3 s) · ' +
        new Date(1_765_000_090_000).toLocaleString('fr-FR'),
    );
    assert.equal(view.detail, undefined);
  });

  test('older, partial and perturbed reports', async (t) => {
    const cases = [
      [
        'an older report counts time-outs among invalid replies and has no warm-up',
        reportOf({ timeout_policy: undefined, warmup: undefined, summary: { invalid_by_reason: { timeout: 4 } } }),
        (view) => {
          assert.deepEqual(view.facts[6], [
            'Délais dépassés',
            '4 (rapport antérieur : comptés parmi les réponses invalides, sans réessai)',
          ]);
          assert.match(view.meta, / · sans préchauffage \(rapport antérieur\) · /);
        },
      ],
      [
        'no calibration, no outcomes, nothing measured',
        reportOf({ calibration: null, summary: { outcomes: {}, mean_latency_ms: undefined, win_rate: null } }),
        (view) => {
          assert.deepEqual(view.facts[0], ['Taux de réussite', '— (IC 95\u00a0% 9,5\u00a0% à 90,6\u00a0%)']);
          assert.deepEqual(view.facts.at(-3), ['Calibration (Brier, plus bas = mieux)', 'non mesurée (aucune confiance exploitable)']);
          assert.deepEqual(view.facts.at(-2), ['Latence moyenne par coup', '— ms']);
          assert.deepEqual(view.facts.at(-1), ['Fins de partie', '—']);
          assert.equal(view.plain, undefined);
        },
      ],
      [
        'a small sample without bins, bootstrap or verdict',
        reportOf({
          calibration: {
            plain_language_fr: undefined, sample_sufficient: false, min_samples_for_verdict: undefined,
            reliability_bins: [], ece_ci95_low: null, ece_ci95_high: null, murphy: { reliability: null }, samples: 1,
          },
        }),
        (view) => {
          assert.equal(
            view.plain,
            'En moyenne, le modèle se dit sûr à 77,2\u00a0% et réussit 70\u00a0% de ses déplacements (1 coups). ' +
              'Relancez le banc pour obtenir le diagramme de fiabilité.',
          );
          assert.equal(view.insufficient, 'Échantillon insuffisant (1 coups, minimum 30) : chiffres indicatifs, pas de verdict.');
          assert.deepEqual(view.facts.find(([label]) => label.startsWith('Erreur')), ['Erreur de calibration ECE (0 = parfait)', '0,072']);
          assert.equal(view.legend, undefined);
          assert.equal(view.murphy, undefined);
        },
      ],
      [
        'a perturbed run with its warning, an aborted one with its detail',
        reportOf({
          status: 'aborted',
          status_detail: 'Ollama a cessé de répondre <script>',
          warmup: { status: 'timeout', duration_ms: 30000 },
          summary: { measurement_perturbed: true, measurement_warning: 'Mesure perturbée <b>!</b>' },
        }),
        (view) => {
          assert.equal(view.warning, 'Mesure perturbée <b>!</b>');
          assert.equal(view.detail, 'Ollama a cessé de répondre <script>');
          assert.match(view.meta, / · préchauffage non compté timeout \(30 s\) · /);
        },
      ],
      [
        'a perturbed run without its warning text, no model name nor digest',
        reportOf({ model: { quantization: 'Q4_0' }, finished_at_ms: 0, summary: { measurement_perturbed: true } }),
        (view) => {
          assert.equal(view.warning, 'Mesure perturbée (machine chargée ?) — relancer GPU libre.');
          assert.equal(view.heading, '? : 1/2 victoire(s)');
          assert.match(view.meta, /^Modèle \? · quantification Q4_0 · \? · /);
          assert.match(view.meta, /préchauffage non compté fait \(4,3 s\)$/);
        },
      ],
    ];
    for (const [name, report, check] of cases) {
      const panel = panelPage();
      await finishedRun(panel, report);
      await t.test(name, () => check(resultTexts(panel)));
    }
  });

  test('the reliability diagram places its grid, bars, intervals, dashes and diagonal', async () => {
    const panel = panelPage();
    await finishedRun(panel);
    const svg = panel.byId('decisionQualityResult').querySelector('svg');
    assert.equal(svg.namespace, 'http://www.w3.org/2000/svg');
    assert.equal(svg.getAttribute('viewBox'), '0 0 300 200');
    assert.equal(svg.getAttribute('class'), 'decision-quality-reliability');
    assert.equal(svg.getAttribute('role'), 'img');
    assert.equal(svg.getAttribute('aria-label'), 'Diagramme de fiabilité : réussite observée selon la confiance annoncée');
    const attrs = (node, names) => names.map((name) => node.getAttribute(name));
    const near = (actual, expected) =>
      assert.deepEqual(actual.map((value) => Math.round(Number(value) * 1000) / 1000), expected);
    const grid = svg.querySelectorAll('.dq-grid');
    near(grid.map((line) => line.getAttribute('y1')), [166, 88, 10]);
    assert.deepEqual(
      svg.querySelectorAll('.dq-axis').map((node) => [node.textContent, node.getAttribute('text-anchor')]),
      [
        ['0\u00a0%', 'end'], ['0\u00a0%', 'start'], ['50\u00a0%', 'end'], ['50\u00a0%', 'middle'], ['100\u00a0%', 'end'], ['100\u00a0%', 'end'],
        ['Confiance annoncée', 'middle'],
      ],
    );
    const bars = svg.querySelectorAll('.dq-bar');
    assert.deepEqual(bars.map((bar) => bar.getAttribute('class')), ['dq-bar dq-bar-thin', 'dq-bar']);
    near(attrs(bars[1], ['x', 'y', 'width', 'height']), [242.3, 49, 22.6, 117]);
    assert.equal(bars[1].querySelector('title').textContent, 'Confiance 80\u00a0% à 90\u00a0% : 37 coups, réussite 75\u00a0%');
    near(attrs(svg.querySelectorAll('.dq-ci')[1], ['x1', 'y1', 'y2']), [253.6, 72.4, 25.6]);
    near(attrs(svg.querySelectorAll('.dq-expected')[1], ['x1', 'x2', 'y1']), [242.3, 264.9, 35.662]);
    near(attrs(svg.querySelector('.dq-diagonal'), ['x1', 'y1', 'x2', 'y2']), [36, 166, 292, 10]);
  });

  test('every core text is written as text', async () => {
    const panel = panelPage();
    const hostile = '<img src=x onerror=alert(1)>';
    await finishedRun(panel, reportOf({ model: { model: hostile, quantization: hostile }, ollama_version: hostile }));
    const result = panel.byId('decisionQualityResult');
    assert.equal(result.querySelectorAll('img').length, 0);
    assert.ok(resultTexts(panel).heading.startsWith(hostile));
    assert.ok(panel.byId('decisionQualityHistory').querySelector('li').textContent.includes(hostile));
  });
});
