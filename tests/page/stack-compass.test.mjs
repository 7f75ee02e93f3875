// The stack arena's compass: the page's check of the compass as a table of
// (change → kept or refused), the value texts of its lenses, what the state
// text and the box say; then the panel on a small page with a stand-in core
// and a stand-in arena: the compile sent once, a ready compass drawn as five
// lens cards, a refusal, the repair track and the demo mode.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { GREENFIELD, HEX, REPAIR, changed, installedPanel, pageWithCore, plain, taskDescriptor } from './support/stack-arena-documents.mjs';
import { settle } from './support/trialworks-page.mjs';

const modules = createPageContext();
const rules = modules.module('app/panels/stack-compass/rules.js');
const { IDS } = modules.module('app/panels/stack-compass/ids.js');

const BOARD_DIGEST = 'cd'.repeat(32);

const stages = (name) => [
  { ordinal: 1, role: 'builder', provider: 'openai_codex', identity: name, version: '1.2', execution_by_korvanta: false },
  { ordinal: 2, role: 'reviewer', provider: 'anthropic_claude', identity: 'Claude', version: '4', execution_by_korvanta: false },
];

function row(label, digit, ready = true) {
  return {
    plan_digest: digit.repeat(64),
    label,
    lane: 'subscription',
    task: taskDescriptor(),
    arrangement: { label, lane: 'subscription', stages: stages(label) },
    runs_recorded: ready ? 5 : 4,
    monthly_compass_ready: ready,
    reliability: { conclusive_attempts: 5, inconclusive_attempts: 0, observed_success_rate_percent: 100, reliability_monthly_ready: true },
  };
}

function scoreboard(task = GREENFIELD, rows = [row('Codex', '1'), row('Grok', '2'), row('Kimi', '3', false)]) {
  return {
    schema: 'korvanta.trialworks_stack_scoreboard.v2',
    benchmark: { id: 'dezize-dara-v1' },
    task: taskDescriptor(task),
    arrangements: rows.map((entry) => ({ ...entry, task: taskDescriptor(task) })),
    claims: {
      single_global_winner_declared: false, scientific_superiority_claimed: false, arrangement_attribution: 'user_declared',
      artifact_authorship_verified: false, valid_for_task_family: taskDescriptor(task).task_family, cross_task_aggregation: false,
    },
    integrity: { digest: BOARD_DIGEST, kind: 'integrity_digest_not_signature', provenance_authenticated: false },
  };
}

const summary = (label, digit) => ({ plan_digest: digit.repeat(64), label, lane: 'subscription', value: 1, accepted_runs: 5, conclusive_attempts: 5 });
const available = (metric, value, rows, tie = false) => ({ status: 'available', metric, value, tie, arrangements: rows, reason: null });

// A ready compass as the core answers it (the page does not recompute digests).
function compass({ status = 'monthly_compass_ready' } = {}) {
  return {
    schema: 'korvanta.trialworks_stack_compass.v1',
    contract_version: '2026-07-29',
    compiled_at_ms: 1781600000000,
    status,
    source_ref: { schema: 'korvanta.trialworks_stack_scoreboard.v2', scoreboard_digest: BOARD_DIGEST, scoreboard_compiled_at_ms: 1 },
    scope: { benchmark_id: 'dezize-dara-v1', task_id: GREENFIELD, task_family: 'greenfield_browser_game' },
    readiness: { comparison_ready: true, eligible_arrangements: 2, excluded_arrangements: 1 },
    eligible_arrangements: [
      { label: 'Codex', arrangement: { stages: stages('Codex') } },
      { label: 'Grok', arrangement: { stages: stages('Grok') } },
    ],
    excluded_arrangements: [{ label: 'Kimi', blockers: ['five_accepted_runs_required', 'exact_worker_versions_missing'] }],
    lenses: {
      minimum_declared_monthly_commitment: { ...available('declared_monthly_subscription_eur', 20, [summary('Codex', '1')]), total_cost_claimed: false },
      fastest_wall_clock: available('median_wall_clock_ms', 3_723_000, [summary('Codex', '1'), summary('Grok', '2')], true),
      highest_autonomy: available('median_autonomy_index', 90, [summary('Grok', '2')]),
      highest_observed_reliability: { ...available('observed_success_rate_percent', 97.5, [summary('Grok', '2')]), total_cost_claimed: false },
      pareto_shortlist: { status: 'available', metric: 'monthly_pareto_frontier', arrangements: [summary('Codex', '1'), { plan_digest: '2'.repeat(64) }], reason: null },
    },
    anti_fomo: {
      lower_declared_commitment_passed_objective_gate: true, more_expensive_arrangement_exists: true, more_expensive_not_proven_necessary_for_objective_pass: true,
      overall_sufficiency_claimed: false, reliability_equivalence_claimed: false, subscription_purchase_recommended: false, subscription_cancellation_recommended: false,
    },
    claims: {
      single_global_winner_declared: false, scientific_superiority_claimed: false, hidden_composite_score_used: false, human_finish_review_used: false,
      ties_preserved: true, valid_for_task_family: 'greenfield_browser_game',
    },
    security: { read_only_derivation: true, execution_started: false, network_used: false, subscription_automation: false, human_finish_review_read: false },
    evidence: { scoreboard: scoreboard() },
    integrity: { algorithm: 'SHA-256', digest: HEX, kind: 'integrity_digest_not_signature', provenance_authenticated: false },
  };
}

describe('stack compass rules', () => {
  test('the compass check keeps a truthful compass of the construction track and refuses every claim it must not hold', () => {
    const good = compass();
    const cases = [
      ['a ready compass', good, true],
      ['a compass still needing arrangements', compass({ status: 'needs_two_monthly_arrangements' }), true],
      ['an upper-case digest', changed(good, ['integrity', 'digest'], 'AB'.repeat(32)), true],
      ['another schema', changed(good, ['schema'], 'korvanta.trialworks_stack_compass.v2'), false],
      ['another status', changed(good, ['status'], 'winner'), false],
      ['a short digest', changed(good, ['integrity', 'digest'], 'ab'), false],
      ['a signature', changed(good, ['integrity', 'kind'], 'signature'), false],
      ['no provenance flag', changed(good, ['integrity', 'provenance_authenticated'], undefined), false],
      ['a scoreboard digest that is not the embedded one', changed(good, ['source_ref', 'scoreboard_digest'], HEX), false],
      ['an embedded scoreboard that fails its check', changed(good, ['evidence', 'scoreboard', 'claims', 'cross_task_aggregation'], true), false],
      ['an embedded scoreboard of the repair track', changed(good, ['evidence', 'scoreboard'], scoreboard(REPAIR)), false],
      ['a repair scope', changed(good, ['scope', 'task_id'], REPAIR), false],
      ['another family in scope', changed(good, ['scope', 'task_family'], 'maintenance_browser_game'), false],
      ['another family claimed', changed(good, ['claims', 'valid_for_task_family'], 'maintenance_browser_game'), false],
      ['no excluded list', changed(good, ['excluded_arrangements'], undefined), false],
      ['a global winner', changed(good, ['claims', 'single_global_winner_declared'], true), false],
      ['a hidden composite score', changed(good, ['claims', 'hidden_composite_score_used'], true), false],
      ['the finish review used', changed(good, ['claims', 'human_finish_review_used'], true), false],
      ['ties not preserved', changed(good, ['claims', 'ties_preserved'], false), false],
      ['an anti-FOMO flag that is not a boolean', changed(good, ['anti_fomo', 'lower_declared_commitment_passed_objective_gate'], 'yes'), false],
      ['a purchase advice', changed(good, ['anti_fomo', 'subscription_purchase_recommended'], true), false],
      ['a cancellation advice', changed(good, ['anti_fomo', 'subscription_cancellation_recommended'], undefined), false],
      ['not read-only', changed(good, ['security', 'read_only_derivation'], false), false],
      ['network used', changed(good, ['security', 'network_used'], true), false],
      ['the finish review read', changed(good, ['security', 'human_finish_review_read'], true), false],
    ];
    for (const [what, value, kept] of cases) assert.equal(rules.trialWorksStackCompassResult(value) !== null, kept, what);
  });

  test('the value texts of the lenses', () => {
    const cases = [
      [available('declared_monthly_subscription_eur', 20, []), '20,00 €/mois déclarés'],
      [available('median_wall_clock_ms', 3_723_000, []), '01:02:03'],
      [available('median_autonomy_index', 72, []), '72/100'],
      [available('observed_success_rate_percent', 97.5, []), '97,5\u00a0% observés'],
      [available('observed_success_rate_percent', 100, []), '100\u00a0% observés'],
      [available('monthly_pareto_frontier', null, []), 'frontière non dominée'],
      [{ status: 'unavailable', metric: 'median_wall_clock_ms', value: null, arrangements: [], tie: false, reason: 'metric_missing' }, 'preuve insuffisante'],
    ];
    for (const [lens, text] of cases) assert.equal(rules.trialWorksStackCompassValue(lens), text, lens.metric);
    const unavailable = { status: 'unavailable', metric: 'median_autonomy_index', value: null, arrangements: [], tie: false, reason: 'two_monthly_arrangements_required' };
    assert.deepEqual(plain(rules.trialWorksStackCompassLens('Plus autonome', unavailable, 'autonomy')), {
      axis: 'autonomy', strong: 'Plus autonome · preuve insuffisante', names: 'Indisponible', small: 'two_monthly_arrangements_required',
    });
    assert.equal(rules.trialWorksStackCompassNames(available('median_ms', 1, [])), 'Arrangement versionné');
  });

  test('the state text and box of each case, the ready count from both monthly flags', () => {
    const board = scoreboard();
    const view = (facts) => plain(rules.trialWorksStackCompassView({ taskId: GREENFIELD, scoreboard: null, compass: null, busy: false, error: '', ...facts }));
    const cases = [
      [{ taskId: REPAIR, scoreboard: scoreboard(REPAIR) }, 'réservée à la construction', 'Piste maintenance séparée'],
      [{ busy: true, error: 'x' }, 'compilation locale', ''],
      [{ error: 'Error: Boussole TrialWorks non conforme' }, 'boussole refusée', ''],
      [{ scoreboard: board }, '2/2 arrangements mensuels', '2/2 arrangements prêts'],
      [{}, '0/2 arrangement mensuel', 'Tableau requis'],
      [{ scoreboard: board, compass: compass({ status: 'needs_two_monthly_arrangements' }) }, '2/2 éligibles', 'Comparaison mensuelle encore bornée'],
    ];
    for (const [facts, state, title] of cases) {
      const shown = view(facts);
      assert.equal(shown.state, state);
      assert.equal(shown.title, title, state);
      assert.equal(shown.empty, true);
    }
    assert.equal(view({ error: 'Error: Boussole TrialWorks non conforme' }).text, 'Error: Boussole TrialWorks non conforme');
    assert.equal(view({ compass: compass({ status: 'needs_two_monthly_arrangements' }) }).text, 'Kimi : five_accepted_runs_required, exact_worker_versions_missing');
    const lonely = changed(compass({ status: 'needs_two_monthly_arrangements' }), ['excluded_arrangements'], []);
    assert.equal(view({ compass: lonely }).text, 'Deux arrangements éligibles sont requis.');
    const halfReady = scoreboard(GREENFIELD, [changed(row('Codex', '1'), ['reliability', 'reliability_monthly_ready'], false)]);
    assert.equal(rules.trialWorksStackCompassReadyCount(halfReady), 0);

    const ready = view({ scoreboard: board, compass: compass() });
    assert.equal(ready.state, '2 arrangements · 5 lectures');
    assert.equal(ready.versions, 'Versions évaluées : Codex : Codex 1.2 → Claude 4 · Grok : Grok 1.2 → Claude 4');
    assert.match(ready.antiFomo, /^Signal anti-FOMO : /);
    const unknownCost = changed(changed(compass(), ['anti_fomo', 'lower_declared_commitment_passed_objective_gate'], false), ['lenses', 'minimum_declared_monthly_commitment', 'status'], 'unavailable');
    assert.match(view({ compass: unknownCost }).antiFomo, /^Coût incomplet : /);
    assert.match(view({ compass: changed(compass(), ['anti_fomo', 'more_expensive_not_proven_necessary_for_objective_pass'], false) }).antiFomo, /^Lecture anti-FOMO bornée : /);
  });
});

// The compass on a small page: its core answers the compile with
// ANSWER(request) (no core: demo mode); the arena stands in for the
// selected track and the checked scoreboard.
async function loadCompass({ answer, board = scoreboard(), taskId = GREENFIELD } = {}) {
  const document = new FakeDocument();
  for (const id of IDS) document.body.appendChild(el(document, `${id.endsWith('Btn') ? 'button' : 'div'}#${id}`));
  const asked = [];
  const { page, calls, statuses, copied, setStatus } = pageWithCore({ document, answer: answer && ((name, args) => answer(args.request)) });
  const track = { taskId, board };
  const facts = { setStatus, trialWorksStackSelectedTaskId: () => track.taskId, trialWorksStackScoreboardResult: () => track.board };
  const { els, lookup } = await installedPanel({
    page, document, module: 'app/panels/stack-compass/stack-compass.js', installer: 'installTrialWorksStackCompass', ids: IDS, facts, asked,
  });
  return { els, calls, statuses, copied, asked, track, lookup };
}

describe('stack compass panel', () => {
  test('a compile sent once, a ready compass drawn as five lens cards and its lines, then copied', async () => {
    let release;
    const panel = await loadCompass({ answer: () => new Promise((resolve) => (release = () => resolve(compass()))) });
    const { els } = panel;
    assert.equal(els.trialWorksStackCompassState.textContent, '2/2 arrangements mensuels');
    assert.equal(els.copyTrialWorksStackCompassBtn.disabled, true);
    assert.equal(els.compileTrialWorksStackCompassBtn.disabled, false);
    els.compileTrialWorksStackCompassBtn.click();
    els.compileTrialWorksStackCompassBtn.click();
    await settle();
    assert.equal(els.trialWorksStackCompassState.textContent, 'compilation locale');
    assert.equal(els.compileTrialWorksStackCompassBtn.disabled, true);
    release();
    await settle();
    assert.deepEqual(panel.calls, [['compile_trialworks_stack_compass', { request: { schema: 'korvanta.trialworks_stack_compass_request.v1', scoreboard: scoreboard() } }]]);
    assert.deepEqual(panel.statuses.at(-1), ['Boussole compilée : cinq lectures séparées, aucun gagnant global', 'ok']);
    assert.deepEqual(panel.asked, [['setEvidenceLedgerSource', 'trialworks_stack_compass_compiled'], ['renderEvidenceLedgerPanel']]);
    assert.equal(els.trialWorksStackCompassState.textContent, '2 arrangements · 5 lectures');
    assert.equal(els.trialWorksStackCompassBox.className, 'trialworks-stack-compass-box');
    const [lenses, antiFomo, versions, guard] = els.trialWorksStackCompassBox.children;
    assert.deepEqual(lenses.children.map((card) => [card.className, card.getAttribute('data-axis'), ...card.children.map((part) => part.textContent)]), [
      ['trialworks-stack-compass-lens', 'fixed_commitment', 'Engagement mensuel minimal · 20,00 €/mois déclarés', 'Codex', '5 runs · 5 conclusifs'],
      ['trialworks-stack-compass-lens', 'speed', 'Plus rapide · 01:02:03', 'Codex · Grok', '5 runs · 5 conclusifs · 5 runs · 5 conclusifs · ex æquo conservés'],
      ['trialworks-stack-compass-lens', 'autonomy', 'Plus autonome · 90/100', 'Grok', '5 runs · 5 conclusifs'],
      ['trialworks-stack-compass-lens', 'reliability', 'Plus fiable observé · 97,5\u00a0% observés', 'Grok', '5 runs · 5 conclusifs'],
      ['trialworks-stack-compass-lens', 'trade_off', 'Compromis Pareto · frontière non dominée', 'Codex · Arrangement versionné', '5 runs · 5 conclusifs · 0 runs · 0 conclusifs'],
    ]);
    assert.equal(antiFomo.textContent, 'Signal anti-FOMO : un engagement mensuel plus bas a franchi le même seuil objectif 51/51 sur cinq runs acceptés. Cela ne prouve ni une fiabilité équivalente ni une suffisance globale.');
    assert.equal(versions.className, 'trialworks-stack-compass-versions');
    assert.equal(guard.textContent, 'Dezize Dara v1 uniquement · qualité 51/51 comme seuil d\'entrée · aucun score composite caché · aucun gagnant global · aucune recommandation d\'achat ou de résiliation. La finition propriétaire n\'est ni lue ni utilisée.');

    els.copyTrialWorksStackCompassBtn.click();
    await settle();
    assert.deepEqual(panel.copied, [JSON.stringify(compass(), null, 2) + '\n']);
    assert.deepEqual(panel.statuses.at(-1), ['Boussole TrialWorks copiée', 'ok']);
    // a new scoreboard makes the arena forget it
    panel.lookup('forgetTrialWorksStackCompass')();
    panel.lookup('renderTrialWorksStackCompass')();
    assert.equal(els.copyTrialWorksStackCompassBtn.disabled, true);
    assert.equal(panel.lookup('trialWorksStackCompassResult')(), null);
  });

  test('a compass the page refuses and a refusal of the core are shown, and no compass is kept', async () => {
    const answers = [changed(compass(), ['integrity', 'provenance_authenticated'], undefined), 'La Boussole v1 reste limitee a la piste greenfield; les pistes ne sont jamais fondues.'];
    const panel = await loadCompass({ answer: () => {
      const next = answers.shift();
      return typeof next === 'string' ? Promise.reject(next) : next;
    } });
    const { els } = panel;
    els.compileTrialWorksStackCompassBtn.click();
    await settle();
    assert.equal(els.trialWorksStackCompassState.textContent, 'boussole refusée');
    assert.equal(els.trialWorksStackCompassBox.textContent, 'Error: Boussole TrialWorks non conforme');
    assert.equal(els.trialWorksStackCompassBox.className, 'trialworks-stack-compass-box empty');
    assert.deepEqual(panel.statuses.at(-1), ['Boussole TrialWorks : Error: Boussole TrialWorks non conforme', 'bad']);
    assert.equal(els.copyTrialWorksStackCompassBtn.disabled, true);
    els.compileTrialWorksStackCompassBtn.click();
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Boussole TrialWorks : La Boussole v1 reste limitee a la piste greenfield; les pistes ne sont jamais fondues.', 'bad']);
    assert.equal(panel.lookup('trialWorksStackCompass')(), null);
  });

  test('the repair track and the demo mode keep the compile disabled and send nothing', async () => {
    const repair = await loadCompass({ answer: () => compass(), taskId: REPAIR, board: scoreboard(REPAIR) });
    assert.equal(repair.els.trialWorksStackCompassState.textContent, 'réservée à la construction');
    assert.equal(repair.els.trialWorksStackCompassBox.children[0].textContent, 'Piste maintenance séparée');
    assert.equal(repair.els.compileTrialWorksStackCompassBtn.disabled, true);
    repair.els.compileTrialWorksStackCompassBtn.click();
    await settle();
    assert.deepEqual(repair.calls, []);
    const demo = await loadCompass();
    assert.equal(demo.els.compileTrialWorksStackCompassBtn.disabled, true);
    demo.els.compileTrialWorksStackCompassBtn.click();
    await settle();
    assert.deepEqual(demo.statuses, []);
    const none = await loadCompass({ answer: () => compass(), board: null });
    assert.equal(none.els.compileTrialWorksStackCompassBtn.disabled, true);
    assert.equal(none.els.trialWorksStackCompassBox.children[0].textContent, 'Tableau requis');
  });
});
