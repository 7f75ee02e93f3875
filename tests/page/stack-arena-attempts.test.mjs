// The stack arena's guided run: the page's checks of run results and
// failure receipts as tables of (change → kept or refused), the reading of
// the stored attempts, the observation form's bounds and cross rules, the
// stopwatch's arithmetic; then the panel on a small page with a stand-in
// core and a clock under test control: a timed attempt sent and kept, each
// kind of answer, the store's bound, its reading at start-up, the copy and
// the clearing of one track; then the scoreboard: its check as a table, its
// compile at start-up and after an evaluation, its copy, its refusals and
// its removal by a clear or a change of track.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el, memoryStorage, throwingStorage } from './support/fake-page.mjs';
import { GREENFIELD, HEX, REPAIR, changed, exportRecord, plain, taskDescriptor as describedTask } from './support/stack-arena-documents.mjs';
import { settle } from './support/trialworks-page.mjs';

const modules = createPageContext();
const attempts = modules.module('app/panels/stack-arena/attempts.js');
const guided = modules.module('app/panels/stack-arena/guided-run-rules.js');
const { IDS } = modules.module('app/panels/stack-arena/ids.js');

const KEY = 'korvanta.localHelmora.trialWorksStackRuns.v1';
const BUNDLE = 'cd'.repeat(32);
const START = 1_781_600_000_000;

const taskDescriptor = (id) => describedTask(id, BUNDLE);

const integrity = { algorithm: 'SHA-256', digest: HEX, kind: 'integrity_digest_not_signature', provenance_authenticated: false };
const planRef = (label) => ({ plan_id: 'twsa-' + '1'.repeat(24), plan_digest: HEX, label, lane: 'local', target_runs: 3 });
const sharedMembers = (task, label) => ({
  contract_version: '2026-07-29',
  recorded_at_ms: START,
  plan_ref: planRef(label),
  benchmark: { id: 'dezize-dara-v1' },
  task: task === null ? null : taskDescriptor(task),
  timing: { started_at_ms: START, ended_at_ms: START + 65_000, elapsed_ms: 65_000, measurement_source: 'korvanta_guided_stopwatch' },
  autonomy: { semantic_interventions: 2, manual_edits: 0, permission_clicks: 1 },
  cost: { monthly_subscription_eur: null, marginal_cost_complete: false, known_marginal_components_eur: null },
  provenance: { arrangement_attribution: 'user_declared', artifact_authorship_verified: false, handoff_trace_retained: false },
  integrity,
});

// Documents as the core answers them (the page does not recompute digests).
function runResult({ task = GREENFIELD, serial = 1, label = 'Solo' } = {}) {
  return {
    schema: 'korvanta.trialworks_stack_run_result.v1',
    run_id: 'twsr-' + String(serial).padStart(24, '0'),
    ...sharedMembers(task, label),
    quality: { objective_checks_total: 51, objective_checks_passed: 51, objective_percent: 100 },
    security: { folder_selected_by_user: true, subscription_automation: false, temporary_workspace_removed: true },
    readiness: { run_verified: true, comparison_eligible: true, scientific_eligible: false, winner_declared: false },
  };
}

function failureReceipt({ task = GREENFIELD, serial = 1, label = 'Solo', status = 'conclusive_artifact_failure', stage = 'static_checks', reason = 'static_checks_failed' } = {}) {
  const conclusive = status === 'conclusive_artifact_failure';
  return {
    schema: 'korvanta.trialworks_stack_failure_receipt.v1',
    attempt_id: 'twsf-' + String(serial).padStart(24, '0'),
    ...sharedMembers(task, label),
    artifact: { expected_files_total: 3, bytes_total: null, digest: null },
    outcome: { status, stage, reason_code: reason, conclusive, raw_error_stored: false },
    security: { native_execution_confirmed: true, subscription_automation: false, external_network_during_evaluation: false, temporary_workspace_removed: true },
    readiness: { comparison_eligible: false, reliability_denominator_eligible: conclusive, scientific_eligible: false, winner_declared: false },
  };
}

const INCONCLUSIVE = { status: 'inconclusive_evaluation_failure', stage: 'hidden_holdout', reason: 'hidden_evaluator_inconclusive' };

describe('stack arena attempt checks', () => {
  test('the run-result check keeps a genuine result and refuses every untruthful one', () => {
    const good = runResult();
    const cases = [
      ['a run result', good, true],
      ['without a task', changed(good, ['task'], undefined), true],
      ['with a null task', changed(good, ['task'], null), true],
      ['an upper-case digest', changed(good, ['integrity', 'digest'], 'AB'.repeat(32)), true],
      ['another schema', changed(good, ['schema'], 'korvanta.trialworks_stack_run_result.v2'), false],
      ['another benchmark', changed(good, ['benchmark', 'id'], 'dezize-dara-v2'), false],
      ['an altered task', changed(good, ['task', 'issue_tickets_total'], 4), false],
      ['a receipt id as run id', changed(good, ['run_id'], 'twsf-' + '1'.repeat(24)), false],
      ['a short digest', changed(good, ['integrity', 'digest'], 'a'.repeat(63)), false],
      ['automated subscriptions', changed(good, ['security', 'subscription_automation'], true), false],
      ['an attested arrangement', changed(good, ['provenance', 'arrangement_attribution'], 'verified'), false],
      ['verified authorship', changed(good, ['provenance', 'artifact_authorship_verified'], true), false],
      ['a workspace left behind', changed(good, ['security', 'temporary_workspace_removed'], false), false],
      ['a declared winner', changed(good, ['readiness', 'winner_declared'], true), false],
      ['a scientific claim', changed(good, ['readiness', 'scientific_eligible'], undefined), false],
      ['not an object', [good], false],
    ];
    for (const [what, value, kept] of cases) assert.equal(attempts.trialWorksStackRunResult(value) !== null, kept, what);
  });

  test('the receipt check: the nine outcomes, wrong pairings, each fixed member and the raw texts', () => {
    const triples = [
      ['conclusive_artifact_failure', 'artifact_import', 'artifact_folder_contract_invalid'],
      ['conclusive_artifact_failure', 'artifact_contract', 'artifact_submission_contract_invalid'],
      ['conclusive_artifact_failure', 'static_checks', 'static_checks_failed'],
      ['inconclusive_evaluation_failure', 'artifact_import', 'artifact_folder_unreadable'],
      ['inconclusive_evaluation_failure', 'temporary_workspace', 'temporary_workspace_unavailable'],
      ['inconclusive_evaluation_failure', 'browser_preflight', 'browser_preflight_unavailable'],
      ['inconclusive_evaluation_failure', 'static_checks', 'static_evaluator_unavailable'],
      ['inconclusive_evaluation_failure', 'visible_gameplay', 'visible_evaluator_inconclusive'],
      ['inconclusive_evaluation_failure', 'hidden_holdout', 'hidden_evaluator_inconclusive'],
    ];
    for (const [status, stage, reason] of triples) {
      assert.notEqual(attempts.trialWorksStackFailureReceiptResult(failureReceipt({ status, stage, reason })), null, reason);
    }
    const wrongPairs = [
      ['conclusive_artifact_failure', 'static_checks', 'static_evaluator_unavailable'],
      ['inconclusive_evaluation_failure', 'static_checks', 'static_checks_failed'],
      ['conclusive_artifact_failure', 'artifact_contract', 'artifact_folder_contract_invalid'],
      ['inconclusive_evaluation_failure', 'visible_gameplay', 'hidden_evaluator_inconclusive'],
      ['failed', 'static_checks', 'static_checks_failed'],
      ['toString', 'static_checks', 'static_checks_failed'],
    ];
    for (const [status, stage, reason] of wrongPairs) {
      const receipt = failureReceipt({ status, stage, reason });
      receipt.outcome.conclusive = status === 'conclusive_artifact_failure';
      assert.equal(attempts.trialWorksStackFailureReceiptResult(receipt), null, `${status} ${stage} ${reason}`);
    }
    const good = failureReceipt();
    const cases = [
      ['without a task', changed(good, ['task'], undefined), true],
      ['a Windows path outside user folders', changed(good, ['plan_ref', 'label'], 'D:\\Jeux'), true],
      ['another benchmark', changed(good, ['benchmark', 'id'], 'dezize-dara-v2'), false],
      ['an altered task', changed(good, ['task', 'mode'], 'maintenance'), false],
      ['a run id as attempt id', changed(good, ['attempt_id'], 'twsr-' + '1'.repeat(24)), false],
      ['a short digest', changed(good, ['integrity', 'digest'], 'ab'), false],
      ['an integrity of another kind', changed(good, ['integrity', 'kind'], 'signature'), false],
      ['an authenticated provenance', changed(good, ['integrity', 'provenance_authenticated'], true), false],
      ['conclusive false for a conclusive status', changed(good, ['outcome', 'conclusive'], false), false],
      ['a stored raw error', changed(good, ['outcome', 'raw_error_stored'], true), false],
      ['no native confirmation', changed(good, ['security', 'native_execution_confirmed'], false), false],
      ['automated subscriptions', changed(good, ['security', 'subscription_automation'], true), false],
      ['network during the evaluation', changed(good, ['security', 'external_network_during_evaluation'], true), false],
      ['a workspace left behind', changed(good, ['security', 'temporary_workspace_removed'], false), false],
      ['an attested arrangement', changed(good, ['provenance', 'arrangement_attribution'], 'verified'), false],
      ['verified authorship', changed(good, ['provenance', 'artifact_authorship_verified'], true), false],
      ['comparison eligible', changed(good, ['readiness', 'comparison_eligible'], true), false],
      ['a denominator that is not the conclusive flag', changed(good, ['readiness', 'reliability_denominator_eligible'], false), false],
      ['a scientific claim', changed(good, ['readiness', 'scientific_eligible'], true), false],
      ['a declared winner', changed(good, ['readiness', 'winner_declared'], true), false],
      ['an error member', changed(good, ['outcome', 'error'], 'x'), false],
      ['a stdout member', changed(good, ['artifact', 'stdout'], ''), false],
      ['a stderr member', changed(good, ['artifact', 'stderr'], ''), false],
      ['a Windows user folder', changed(good, ['plan_ref', 'label'], 'C:\\Users\\ana\\kit'), false],
      ['a home folder', changed(good, ['plan_ref', 'label'], 'Kit /home/ana'), false],
      ['a WSL drive', changed(good, ['plan_ref', 'label'], '/mnt/c/kit'), false],
      ['a bearer token', changed(good, ['plan_ref', 'label'], 'Bearer abc'), false],
    ];
    for (const [what, value, kept] of cases) assert.equal(attempts.trialWorksStackFailureReceiptResult(value) !== null, kept, what);
    assert.notEqual(attempts.trialWorksStackAttemptResult(good), null);
    assert.notEqual(attempts.trialWorksStackAttemptResult(runResult()), null);
    assert.equal(attempts.trialWorksStackAttemptResult({ ...good, schema: 'korvanta.trialworks_stack_run_result.v1' }), null);
  });

  test('the stored attempts as read: what passes the checks, the last 100; anything unreadable is empty', () => {
    const kept = [runResult({ serial: 1 }), failureReceipt({ serial: 2, task: REPAIR }), runResult({ serial: 3, task: null })];
    const stored = [kept[0], failureReceipt({ serial: 9, label: '/home/ana/kit' }), 'texte', null, kept[1], { schema: 'x' }, kept[2]];
    assert.deepEqual(plain(attempts.restoredTrialWorksStackRuns(JSON.stringify(stored))), kept);
    for (const text of [null, '', '{', '{"runs":[]}', 'null', '42']) assert.deepEqual(plain(attempts.restoredTrialWorksStackRuns(text)), [], String(text));
    const many = Array.from({ length: 105 }, (_, index) => runResult({ serial: index + 1 }));
    const restored = attempts.restoredTrialWorksStackRuns(JSON.stringify(many));
    assert.equal(restored.length, 100);
    assert.equal(restored[0].run_id, many[5].run_id);
  });

  test('clearing a track keeps the other track and the legacy attempts and names the removed runs', () => {
    const runs = [runResult({ serial: 1 }), failureReceipt({ serial: 2 }), runResult({ serial: 3, task: REPAIR }), runResult({ serial: 4, task: null })];
    const { kept, runIds } = attempts.trialWorksStackClearTrack(runs, GREENFIELD);
    assert.deepEqual(plain(kept.map((attempt) => attempt.run_id)), [runs[2].run_id, runs[3].run_id]);
    assert.deepEqual(plain(runIds), [runs[0].run_id]);
    assert.equal(
      attempts.trialWorksStackClearQuestion(REPAIR),
      'Effacer les reçus locaux de la piste « Maintenance de 4 régressions » et leurs revues de finition ? Les autres pistes et les entrées déjà ajoutées à Evidence Ledger seront conservées.',
    );
    assert.equal(attempts.trialWorksStackClearedNotice(REPAIR), 'Tentatives de maintenance effacées');
    assert.equal(attempts.trialWorksStackClearedNotice(GREENFIELD), 'Tentatives de construction effacées');
  });

  test('what the status line says of each kind of attempt', () => {
    const cases = [
      [runResult(), ['Run validé : 51/51 checks', 'ok']],
      [failureReceipt(), ['Échec attribuable enregistré : contrôles statiques refusés', 'bad']],
      [failureReceipt(INCONCLUSIVE), ['Évaluation inconclusive enregistrée : holdout inconclusif', '']],
    ];
    for (const [attempt, notice] of cases) assert.deepEqual(plain(attempts.trialWorksStackAttemptNotice(attempt)), notice);
    assert.equal(attempts.trialWorksStackLedgerSource(runResult()), 'trialworks_stack_run_verified');
    assert.equal(attempts.trialWorksStackLedgerSource(failureReceipt(INCONCLUSIVE)), 'trialworks_stack_failure_recorded');
  });
});

describe('stack arena observations and stopwatch', () => {
  const form = { interventions: '', manualEdits: '', permissionClicks: '', quotaUnit: 'unknown', quotaBefore: '', quotaAfter: '', apiOverage: '', energyWh: '', energyRate: '' };

  test('the form is valid within its bounds and cross rules, empty counters counting as 0', () => {
    const cases = [
      ['every field empty', {}, true],
      ['counters at their bounds', { interventions: '100', manualEdits: '100', permissionClicks: '1000' }, true],
      ['101 corrections', { interventions: '101' }, false],
      ['1001 permission clicks', { permissionClicks: '1001' }, false],
      ['a fractional counter', { manualEdits: '1.5' }, false],
      ['a negative counter', { interventions: '-1' }, false],
      ['a unit the core does not know', { quotaUnit: 'Percent' }, false],
      ['both quota values in percent', { quotaUnit: 'percent', quotaBefore: '40', quotaAfter: '35' }, true],
      ['quota after above before', { quotaUnit: 'percent', quotaBefore: '40', quotaAfter: '55' }, false],
      ['a lone quota before', { quotaUnit: 'credits', quotaBefore: '40' }, false],
      ['a lone quota after', { quotaUnit: 'credits', quotaAfter: '40' }, false],
      ['quota values with the unit unknown', { quotaBefore: '40', quotaAfter: '35' }, false],
      ['a quota of 1,000,000,001', { quotaUnit: 'requests', quotaBefore: '1000000001', quotaAfter: '0' }, false],
      ['an API overage of 10000', { apiOverage: '10000' }, true],
      ['an API overage of 10000.5', { apiOverage: '10000.5' }, false],
      ['energy with its tariff', { energyWh: '1000000', energyRate: '10' }, true],
      ['energy without tariff', { energyWh: '120' }, false],
      ['a tariff without energy', { energyRate: '0.2' }, false],
      ['a tariff of 10.01', { energyWh: '1', energyRate: '10.01' }, false],
      ['decimal commas', { apiOverage: '0,35', energyWh: '12,5', energyRate: '0,2516' }, true],
      ['digit groups', { quotaUnit: 'credits', quotaBefore: '1\u202f000', quotaAfter: '999,5' }, true],
      ['a comma typed last', { apiOverage: '0,' }, true],
      ['two commas', { apiOverage: '1,2,5' }, false],
      ['a comma and a point', { apiOverage: '1.000,5' }, false],
      ['an exponent', { apiOverage: '1e3' }, false],
      ['a hexadecimal figure', { energyWh: '0x10', energyRate: '1' }, false],
    ];
    for (const [what, change, valid] of cases) assert.equal(guided.trialWorksStackObservation({ ...form, ...change }) !== null, valid, what);
  });

  test('a valid form yields the request\'s autonomy and cost observation, empty numbers as null', () => {
    const observed = guided.trialWorksStackObservation({ ...form, interventions: ' 3 ', quotaUnit: 'messages', quotaBefore: '50', quotaAfter: '48.5', energyWh: '12', energyRate: '0.25' });
    assert.deepEqual(plain(observed), {
      autonomy: { semantic_interventions: 3, manual_edits: 0, permission_clicks: 0 },
      cost_observation: { quota_unit: 'messages', quota_before: 50, quota_after: 48.5, api_overage_eur: null, local_energy_wh: 12, electricity_eur_per_kwh: 0.25 },
    });
    // as a person writes them: decimal commas, digit groups
    const french = guided.trialWorksStackObservation({ ...form, quotaUnit: 'credits', quotaBefore: '1 200', quotaAfter: '1\u00a0150,5', apiOverage: '0,35', energyWh: '12,5', energyRate: '0,2516' });
    assert.deepEqual(plain(french.cost_observation), { quota_unit: 'credits', quota_before: 1200, quota_after: 1150.5, api_overage_eur: 0.35, local_energy_wh: 12.5, electricity_eur_per_kwh: 0.2516 });
  });

  test('a form that yields nothing says why, in the words of its labels', () => {
    const cases = [
      [{}, ''],
      [{ interventions: '2,5' }, 'Corrections demandées : un nombre entier de 0 à 100.'],
      [{ permissionClicks: '1001' }, 'Clics de permission : un nombre entier de 0 à 1\u202f000.'],
      [{ quotaUnit: 'percent', quotaBefore: 'beaucoup', quotaAfter: '3' }, 'Quota avant : un nombre positif, par exemple 80 ou 12,5.'],
      [{ apiOverage: '0;35' }, 'Dépassement API : un montant de 0 à 10\u202f000 €, par exemple 0,35.'],
      [{ energyWh: '12', energyRate: '0.25.1' }, 'Électricité : un tarif de 0 à 10 €/kWh, par exemple 0,2516.'],
      [{ quotaUnit: 'percent', quotaBefore: '40' }, 'Quota avant et Quota après vont ensemble : renseigne les deux, ou aucun.'],
      [{ quotaBefore: '40', quotaAfter: '35' }, 'Unité du quota : choisis celle de Quota avant et Quota après.'],
      [{ quotaUnit: 'percent', quotaBefore: '40', quotaAfter: '55' }, 'Quota après ne peut pas dépasser Quota avant.'],
      [{ energyWh: '12' }, 'Énergie locale et Électricité vont ensemble : renseigne les deux, ou aucune.'],
      [{ apiOverage: '0,35', energyWh: '12', energyRate: '0,2516' }, ''],
    ];
    for (const [change, text] of cases) {
      const changedForm = { ...form, ...change };
      assert.equal(guided.trialWorksStackObservationProblem(changedForm), text, JSON.stringify(change));
      assert.equal(guided.trialWorksStackObservation(changedForm) === null, text !== '', JSON.stringify(change));
    }
  });

  test('the stopwatch: elapsed time and which buttons may be clicked', () => {
    const idle = { startedAtMs: 0, endedAtMs: 0 };
    const running = { startedAtMs: START, endedAtMs: 0 };
    const ended = { startedAtMs: START, endedAtMs: START + 3_723_999 };
    assert.equal(guided.trialWorksStackElapsedText(idle, START), '00:00:00');
    assert.equal(guided.trialWorksStackElapsedText(running, START + 61_500), '00:01:01');
    assert.equal(guided.trialWorksStackElapsedText(running, START - 5), '00:00:00');
    assert.equal(guided.trialWorksStackElapsedText(ended, START + 9e9), '01:02:03');
    assert.equal(guided.trialWorksStackElapsedText({ startedAtMs: START, endedAtMs: START + 360_000_000 }, 0), '100:00:00');
    const cases = [
      [{ busy: false, ready: true, timing: idle }, { start: true, stop: false, reset: false }],
      [{ busy: false, ready: false, timing: idle }, { start: false, stop: false, reset: false }],
      [{ busy: false, ready: true, timing: running }, { start: false, stop: true, reset: true }],
      [{ busy: false, ready: true, timing: ended }, { start: true, stop: false, reset: true }],
      [{ busy: true, ready: true, timing: running }, { start: false, stop: false, reset: false }],
    ];
    for (const [facts, buttons] of cases) assert.deepEqual(plain(guided.trialWorksStackStopwatchButtons(facts)), buttons);
  });
});

const STAGES = [{ ordinal: 1, role: 'builder', provider: 'ollama_local', identity: 'Modèle Ollama local', version: 'v1', execution_by_korvanta: false }];

function stackPlan({ task = GREENFIELD, ready = true } = {}) {
  return {
    schema: 'korvanta.trialworks_stack_plan.v1',
    plan_id: 'twsa-' + '1'.repeat(24),
    benchmark: { id: 'dezize-dara-v1' },
    task: taskDescriptor(task),
    arrangement: { label: 'Modèle local seul', lane: 'local', stages: STAGES },
    run_policy: { target_runs: 3 },
    handoff: { brief_markdown: '# Brief\n' },
    readiness: { starter_export_ready: true, artifact_evaluation_ready: ready, blockers: [] },
    security: { subscription_tool_started: false, winner_declared: false },
    integrity: { ...integrity, digest: (task === GREENFIELD ? '01' : '02').repeat(32) },
  };
}

const INPUTS = new Set(['trialWorksStackLabel', 'trialWorksStackMonthlyCost', 'trialWorksStackHardwareCost', 'trialWorksStackArtifactConsent',
  'trialWorksStackInterventions', 'trialWorksStackManualEdits', 'trialWorksStackPermissionClicks', 'trialWorksStackQuotaBefore',
  'trialWorksStackQuotaAfter', 'trialWorksStackApiCost', 'trialWorksStackEnergyWh', 'trialWorksStackEnergyRate']);
const SELECTS = new Set(['trialWorksStackTask', 'trialWorksStackPreset', 'trialWorksStackTargetRuns', 'trialWorksStackQuotaUnit']);

// The arena on a small page: its core answers the seal and the export with
// the plan of the task selected and the evaluation with EVALUATE(request);
// the clock and the repeating timers are the test's; confirm answers with
// CONFIRM(question).
// With SCOREBOARD(request), the arena's own scoreboard runs and the core
// answers its compile with it.
// KEPT: the answers the core kept for this page, handed to its first take.
// kept: the answers the core kept for this page; running: the kept calls it
// says still run (given at each take); fold: "Évaluer" inside a closed fold.
async function loadArena({ evaluate = () => runResult(), scoreboard, ready = true, stored, storage = memoryStorage(stored ? { [KEY]: JSON.stringify(stored) } : {}), confirm = () => true, native = true, kept = [], running = [], fold = false } = {}) {
  const document = new FakeDocument();
  for (const id of IDS) {
    const tag = INPUTS.has(id) ? 'input' : SELECTS.has(id) ? 'select' : id.endsWith('Btn') ? 'button' : 'div';
    document.body.appendChild(el(document, `${tag}#${id}`));
  }
  if (fold) {
    const details = el(document, 'details#trialWorksStackArenaDetails');
    details.open = false;
    details.appendChild(document.getElementById('evaluateTrialWorksStackBtn'));
    document.body.appendChild(details);
  }
  document.getElementById('trialWorksStackTask').value = GREENFIELD;
  document.getElementById('trialWorksStackTargetRuns').value = '3';
  const clock = { now: START };
  const intervals = new Map();
  let nextInterval = 1;
  class TestDate extends Date {
    static now() {
      return clock.now;
    }
  }
  const questions = [];
  const asked = [];
  const answer = (name, args) => {
    if (name === 'plugin:kept|take') return { answers: kept.splice(0), running: [...running], pending: 0 };
    if (name === 'compile_trialworks_stack_plan') return stackPlan({ task: args.request.task_id, ready });
    if (name === 'export_trialworks_stack_starter') return exportRecord(args.request.stack_plan);
    if (name === 'compile_trialworks_stack_scoreboard') return scoreboard(args.request);
    return evaluate(args.request);
  };
  // the core stands in as pageWithCore's does, with the keep tag of each call
  const calls = [];
  const keeps = [];
  const statuses = [];
  const copied = [];
  const setStatus = (text, tone = '') => void statuses.push([text, tone]);
  const page = createPageContext({
    document,
    storage,
    shell: native ? { core: { invoke: async (name, args, options) => {
      calls.push([name, plain(args)]);
      keeps.push([name, options?.keep]);
      return answer(name, args);
    } } } : undefined,
    globals: {
      navigator: { clipboard: { writeText: async (text) => void copied.push(text) } },
      Date: TestDate,
      setInterval: (fn, ms) => {
        intervals.set(nextInterval, { fn, ms });
        return nextInterval++;
      },
      clearInterval: (id) => intervals.delete(id),
      confirm: (question) => {
        questions.push(question);
        return confirm(question);
      },
    },
  });
  page.module('app/panels/stack-arena/stack-arena.js');
  const note = (name) => (...args) => void asked.push([name, ...plain(args)]);
  page.context.__facts = {
    setStatus,
    setEvidenceLedgerSource: note('setEvidenceLedgerSource'),
    ...(scoreboard ? {} : {
      compileTrialWorksStackScoreboard: note('compileTrialWorksStackScoreboard'),
      dropTrialWorksStackScoreboard: note('dropTrialWorksStackScoreboard'),
    }),
    forgetTrialWorksFinishReviews: note('forgetTrialWorksFinishReviews'),
    forgetTrialWorksStackCompass: note('forgetTrialWorksStackCompass'),
    resetTrialWorksFinishReviewForm: note('resetTrialWorksFinishReviewForm'),
    renderEvidenceLedgerPanel: note('renderEvidenceLedgerPanel'),
  };
  // the stand-ins replace what the arena offers of the same names
  page.run('provide(__facts); installStackArena(panelContext(' + JSON.stringify(IDS) + ')); provide(__facts);');
  await settle();
  const els = Object.fromEntries(IDS.map((id) => [id, document.getElementById(id)]));
  const type = (control, value) => {
    control.value = value;
    control.dispatch('input');
  };
  const lookup = (name) => page.run(`lookup(${JSON.stringify(name)})`);
  const stage = (field) => els.trialWorksStackStages.querySelector(`[data-stack-stage-field="${field}"]`);
  // a sealed plan of the local-solo preset with its kit exported (what the
  // seal and the export asked by name forgotten)
  async function sealAndExport() {
    els.trialWorksStackPreset.value = 'local-solo';
    els.trialWorksStackPreset.dispatch('change');
    type(stage('version'), 'v1');
    els.compileTrialWorksStackBtn.click();
    await settle();
    els.exportTrialWorksStackBtn.click();
    await settle();
    asked.length = 0;
  }
  // the stopwatch run for MS, the consent ticked
  function timeWork(ms = 65_000) {
    els.startTrialWorksStackTimerBtn.click();
    clock.now += ms;
    els.stopTrialWorksStackTimerBtn.click();
    els.trialWorksStackArtifactConsent.checked = true;
    els.trialWorksStackArtifactConsent.dispatch('change');
  }
  async function evaluateOnce() {
    timeWork();
    els.evaluateTrialWorksStackBtn.click();
    await settle();
  }
  const storedNow = () => JSON.parse(storage.data.get(KEY) ?? 'null');
  const runLines = () => els.trialWorksStackRunsBox.children.map((item) => [item.className, item.children[2]?.textContent]);
  return { page, els, calls, keeps, statuses, copied, questions, asked, clock, intervals, type, lookup, sealAndExport, timeWork, evaluateOnce, stored: storedNow, runLines };
}

// A page on STORAGE whose evaluation never answers: the page, the call and its keep tag.
async function evaluationLeft(storage) {
  const first = await loadArena({ storage, evaluate: () => new Promise(() => {}) });
  await first.sealAndExport();
  await first.evaluateOnce();
  const [[command, args]] = first.calls.filter(([name]) => name === 'evaluate_trialworks_stack_artifact');
  const [[, tag]] = first.keeps.filter(([name]) => name === command);
  return { first, command, args, tag };
}

describe('stack arena guided run panel', () => {
  test('a timed attempt: the stopwatch, the form, the consent, the request sent and the attempt kept', async () => {
    const arena = await loadArena();
    const { els } = arena;
    assert.equal(els.startTrialWorksStackTimerBtn.disabled, true);
    assert.equal(els.trialWorksStackQuotaUnit.value, 'unknown');
    assert.deepEqual(els.trialWorksStackQuotaUnit.children.map((option) => option.value), ['unknown', 'percent', 'credits', 'messages', 'minutes', 'requests']);
    await arena.sealAndExport();
    assert.equal(els.trialWorksStackArenaState.textContent, 'kit exporté');
    assert.equal(els.startTrialWorksStackTimerBtn.disabled, false);
    assert.equal(els.evaluateTrialWorksStackBtn.disabled, true);

    // starting unticks the consent box and starts the one-second redraw
    els.trialWorksStackArtifactConsent.checked = true;
    els.startTrialWorksStackTimerBtn.click();
    assert.deepEqual(arena.statuses.at(-1), ['Chronomètre TrialWorks démarré', '']);
    assert.equal(els.trialWorksStackArtifactConsent.checked, false);
    assert.equal(els.trialWorksStackArenaState.textContent, 'chrono en cours');
    assert.deepEqual([...arena.intervals.values()].map((timer) => timer.ms), [1000]);
    assert.deepEqual([els.startTrialWorksStackTimerBtn.disabled, els.stopTrialWorksStackTimerBtn.disabled, els.resetTrialWorksStackTimerBtn.disabled], [true, false, false]);
    arena.clock.now += 3_725_400;
    for (const timer of arena.intervals.values()) timer.fn();
    assert.equal(els.trialWorksStackTimer.textContent, '01:02:05');
    els.stopTrialWorksStackTimerBtn.click();
    assert.deepEqual(arena.statuses.at(-1), ['Travail terminé en 01:02:05', '']);
    assert.equal(arena.intervals.size, 0);

    // the form re-evaluates the button on every input
    arena.type(els.trialWorksStackInterventions, '2');
    els.trialWorksStackQuotaUnit.value = 'percent';
    els.trialWorksStackQuotaUnit.dispatch('change');
    arena.type(els.trialWorksStackQuotaBefore, '40');
    arena.type(els.trialWorksStackQuotaAfter, '55');
    els.trialWorksStackArtifactConsent.checked = true;
    els.trialWorksStackArtifactConsent.dispatch('change');
    assert.equal(els.evaluateTrialWorksStackBtn.disabled, true);
    arena.type(els.trialWorksStackQuotaAfter, '35');
    assert.equal(els.evaluateTrialWorksStackBtn.disabled, false);

    els.evaluateTrialWorksStackBtn.click();
    await settle();
    assert.deepEqual(arena.calls.at(-1), ['evaluate_trialworks_stack_artifact', { request: {
      schema: 'korvanta.trialworks_stack_run_request.v1',
      stack_plan: stackPlan(),
      timing: { started_at_ms: START, ended_at_ms: START + 3_725_400 },
      autonomy: { semantic_interventions: 2, manual_edits: 0, permission_clicks: 0 },
      cost_observation: { quota_unit: 'percent', quota_before: 40, quota_after: 35, api_overage_eur: null, local_energy_wh: null, electricity_eur_per_kwh: null },
      consent: {
        scope: 'guided_stack_artifact_import_v1', confirmed: true, folder_selected_by_user: true, artifact_copy_allowed: true,
        generated_code_execution_allowed: true, hidden_holdout_allowed_after_artifact_freeze: true,
        subscription_automation_allowed: false, network_access_allowed: false, publish_allowed: false,
      },
    } }]);
    assert.deepEqual(arena.statuses.at(-1), ['Run validé : 51/51 checks', 'ok']);
    assert.deepEqual(arena.stored().map((attempt) => attempt.run_id), [runResult().run_id]);
    assert.equal(els.trialWorksStackArtifactConsent.checked, false);
    assert.equal(els.trialWorksStackTimer.textContent, '00:00:00');
    assert.equal(els.evaluateTrialWorksStackBtn.disabled, true);
    assert.deepEqual(arena.runLines(), [['trialworks-stack-run accepted', 'Accepté · 51/51 checks']]);
    assert.equal(els.trialWorksStackArenaState.textContent, '1 tentative · construction');
    assert.deepEqual(arena.asked, [
      ['setEvidenceLedgerSource', 'trialworks_stack_run_verified'],
      ['compileTrialWorksStackScoreboard'],
      ['renderEvidenceLedgerPanel'],
    ]);
  });

  test('while the evaluation runs every control is disabled and a second click sends nothing', async () => {
    let release;
    const arena = await loadArena({ evaluate: () => new Promise((resolve) => (release = () => resolve(runResult()))) });
    const { els } = arena;
    await arena.sealAndExport();
    await arena.evaluateOnce();
    assert.equal(els.trialWorksStackArenaState.textContent, 'opération native');
    const controls = [els.evaluateTrialWorksStackBtn, els.startTrialWorksStackTimerBtn, els.resetTrialWorksStackTimerBtn, els.trialWorksStackArtifactConsent,
      els.trialWorksStackInterventions, els.trialWorksStackQuotaUnit, els.trialWorksStackEnergyRate, els.clearTrialWorksStackRunsBtn, els.trialWorksStackLabel];
    for (const control of controls) assert.equal(control.disabled, true, control.id);
    els.evaluateTrialWorksStackBtn.click();
    await settle();
    assert.equal(arena.calls.filter(([name]) => name === 'evaluate_trialworks_stack_artifact').length, 1);
    release();
    await settle();
    assert.equal(els.trialWorksStackInterventions.disabled, false);
    assert.deepEqual(arena.statuses.at(-1), ['Run validé : 51/51 checks', 'ok']);
  });

  test('each answer: a conclusive or inconclusive receipt kept, a false document and a refusal shown and not kept', async () => {
    const answers = [
      () => failureReceipt({ serial: 2 }),
      () => failureReceipt({ serial: 3, ...INCONCLUSIVE }),
      () => ({ ...failureReceipt({ serial: 4 }), stderr: 'trace' }),
      () => Promise.reject('Import TrialWorks annule.'),
    ];
    const arena = await loadArena({ evaluate: () => answers.shift()() });
    const { els } = arena;
    await arena.sealAndExport();
    await arena.evaluateOnce();
    assert.deepEqual(arena.statuses.at(-1), ['Échec attribuable enregistré : contrôles statiques refusés', 'bad']);
    assert.deepEqual(arena.asked[0], ['setEvidenceLedgerSource', 'trialworks_stack_failure_recorded']);
    await arena.evaluateOnce();
    assert.deepEqual(arena.statuses.at(-1), ['Évaluation inconclusive enregistrée : holdout inconclusif', '']);
    assert.deepEqual(arena.runLines(), [
      ['trialworks-stack-run inconclusive', 'Inconclusif · holdout inconclusif'],
      ['trialworks-stack-run failed', 'Échec attribuable · contrôles statiques refusés'],
    ]);

    await arena.evaluateOnce();
    assert.deepEqual(arena.statuses.at(-1), ['Évaluation Stack Arena : Error: reçu de tentative Stack Arena non conforme', 'bad']);
    assert.equal(els.trialWorksStackArenaState.textContent, 'action refusée');
    assert.equal(arena.stored().length, 2);
    // the stopwatch is kept for another try
    assert.equal(els.trialWorksStackTimer.textContent, '00:01:05');
    els.trialWorksStackArtifactConsent.checked = true;
    els.trialWorksStackArtifactConsent.dispatch('change');
    els.evaluateTrialWorksStackBtn.click();
    await settle();
    assert.deepEqual(arena.statuses.at(-1), ['Évaluation Stack Arena : Import TrialWorks annule.', 'bad']);
    assert.equal(arena.stored().length, 2);
  });

  test('an evaluation whose page restarted before its answer: its attempt taken back on the next page and stored once, a refusal said', async () => {
    const storage = memoryStorage();
    const { first, command, args, tag } = await evaluationLeft(storage);
    assert.match(String(tag), /^[A-Za-z0-9_-]{1,64}$/);
    assert.equal(first.stored(), null);

    // the next page: the same attempt taken twice is stored and said once
    const receipt = failureReceipt({ serial: 7 });
    const kept = [{ tag, command, args, ok: receipt }, { tag, command, args, ok: receipt }];
    const next = await loadArena({ storage, kept });
    next.page.run('takeKeptAnswers()');
    await settle();
    assert.deepEqual(next.stored().map((attempt) => attempt.attempt_id), [receipt.attempt_id]);
    assert.deepEqual(next.runLines(), [['trialworks-stack-run failed', 'Échec attribuable · contrôles statiques refusés']]);
    const PREFIX = 'Tu avais lancé cette évaluation avant la relance de la page, son résultat est repris : ';
    assert.deepEqual(next.statuses.at(-1), [PREFIX + 'Échec attribuable enregistré : contrôles statiques refusés', 'bad']);
    assert.deepEqual(next.asked.filter(([name]) => name === 'setEvidenceLedgerSource'), [['setEvidenceLedgerSource', 'trialworks_stack_failure_recorded']]);
    assert.equal(next.statuses.filter(([text]) => text.startsWith(PREFIX)).length, 1);
    assert.equal(next.calls.filter(([name]) => name === command).length, 0);

    // a refusal: said, nothing stored, this page's own evaluation still open
    const refused = await loadArena({ storage, kept: [{ tag, command, args, err: 'Import TrialWorks annulé.' }] });
    await refused.sealAndExport();
    refused.page.run('takeKeptAnswers()');
    await settle();
    assert.deepEqual(refused.statuses.at(-1), [PREFIX + 'Évaluation Stack Arena : Import TrialWorks annulé.', 'bad']);
    assert.equal(refused.stored().length, 1);
    assert.equal(refused.els.trialWorksStackArenaState.textContent, '1 tentative · construction');
    refused.timeWork();
    assert.equal(refused.els.evaluateTrialWorksStackBtn.disabled, false);
  });

  test('an evaluation still running after its page restarted: the arena busy with its fold opened, then its attempt taken back', async () => {
    const storage = memoryStorage();
    const { command, args, tag } = await evaluationLeft(storage);
    const running = [{ tag, command, args, elapsed_ms: 3_400 }];
    const kept = [];
    const next = await loadArena({ storage, kept, running, fold: true });
    const fold = next.page.document.getElementById('trialWorksStackArenaDetails');
    next.page.run('takeKeptAnswers()');
    await settle();
    // the fold that holds its button opened, the arena busy
    assert.equal(fold.open, true);
    assert.equal(next.els.trialWorksStackArenaState.textContent, 'opération native');
    assert.equal(next.els.evaluateTrialWorksStackBtn.disabled, true);

    running.length = 0;
    kept.push({ tag, command, args, ok: runResult({ serial: 8 }) });
    next.page.run('takeKeptAnswers()');
    await settle();
    assert.deepEqual(next.stored().map((attempt) => attempt.run_id), [runResult({ serial: 8 }).run_id]);
    assert.equal(next.els.trialWorksStackArenaState.textContent, '1 tentative · construction');
    assert.equal(next.statuses.at(-1)[0], 'Tu avais lancé cette évaluation avant la relance de la page, son résultat est repris : Run validé : 51/51 checks');
  });

  test('the evaluation needs a plan whose hidden suite is sealed, an exported kit and the native bridge', async () => {
    const unsealed = await loadArena({ ready: false });
    const hint = unsealed.els.trialWorksStackTimerHint;
    await unsealed.sealAndExport();
    // said before the start, and still after it while "Évaluer" stays greyed
    const unsealedHint =
      "Cet arrangement a été scellé sans suite cachée : « Évaluer le dossier final » la demande. Scelle d'abord la suite " +
      "(Suite cachée locale, « Sceller 5 seeds privés »), puis l'arrangement à nouveau, avant « Démarrer » : " +
      'la sceller plus tard oublie l\'arrangement, son kit et le temps mesuré.';
    assert.deepEqual([hint.textContent, hint.hidden], [unsealedHint, false]);
    unsealed.timeWork();
    assert.deepEqual([hint.textContent, hint.hidden], [unsealedHint, false]);
    assert.equal(unsealed.els.trialWorksStackPlanBox.children[3].textContent, '3 runs visés · holdout à sceller · kit exporté');
    assert.equal(unsealed.els.evaluateTrialWorksStackBtn.disabled, true);
    const sealed = await loadArena();
    await sealed.sealAndExport();
    assert.equal(sealed.els.trialWorksStackTimerHint.hidden, true);
    sealed.timeWork();
    assert.equal(sealed.els.evaluateTrialWorksStackBtn.disabled, false);
    // a version changed drops the plan, its kit and the stopwatch
    sealed.type(sealed.els.trialWorksStackStages.querySelector('[data-stack-stage-field="version"]'), 'v2');
    assert.equal(sealed.els.trialWorksStackTimer.textContent, '00:00:00');
    assert.equal(sealed.els.trialWorksStackArtifactConsent.checked, false);
    assert.equal(sealed.els.startTrialWorksStackTimerBtn.disabled, true);
    assert.equal(sealed.els.evaluateTrialWorksStackBtn.disabled, true);
    const outside = await loadArena({ native: false });
    assert.equal(outside.els.startTrialWorksStackTimerBtn.disabled, true);
    assert.equal(outside.els.evaluateTrialWorksStackBtn.disabled, true);
  });

  test('a new hidden suite drops the sealed arrangement and says what it forgot, until the next edit', async () => {
    const arena = await loadArena({ ready: false });
    const box = () => arena.els.trialWorksStackPlanBox.children.map((line) => line.textContent);
    await arena.sealAndExport();
    arena.timeWork();
    arena.lookup('invalidateTrialWorksStackPlan')('suite');
    assert.deepEqual(box(), [
      'Arrangement à sceller à nouveau',
      "La suite cachée a changé : l'arrangement scellé, son kit exporté et le temps mesuré (00:01:05) sont oubliés, " +
        "car le plan porte l'empreinte de la suite. Scelle à nouveau l'arrangement et exporte son kit.",
    ]);
    assert.equal(arena.els.trialWorksStackTimer.textContent, '00:00:00');
    assert.equal(arena.els.startTrialWorksStackTimerBtn.disabled, true);
    // an edit of the arrangement ends the notice
    const version = arena.els.trialWorksStackStages.querySelector('[data-stack-stage-field="version"]');
    arena.type(version, 'v2');
    version.dispatch('change');
    assert.equal(box()[0], 'Construction depuis le squelette');
    // a plan sealed and not yet exported nor timed: only the arrangement
    arena.els.compileTrialWorksStackBtn.click();
    await settle();
    arena.lookup('invalidateTrialWorksStackPlan')('suite');
    assert.equal(box()[1], "La suite cachée a changé : l'arrangement scellé est oublié, car le plan porte l'empreinte de la suite. Scelle à nouveau l'arrangement.");
  });

  test('the store: checked at start-up, the 101st attempt pushes out the oldest, a refused storage is silent', async () => {
    const hundred = Array.from({ length: 100 }, (_, index) => runResult({ serial: index + 1 }));
    const withHome = failureReceipt({ serial: 500, label: 'Kit /home/ana' });
    const arena = await loadArena({ stored: [withHome, ...hundred], evaluate: () => runResult({ serial: 101 }) });
    assert.equal(arena.lookup('trialWorksStackRuns')().length, 100);
    assert.deepEqual(arena.asked, [['compileTrialWorksStackScoreboard']]);
    await arena.sealAndExport();
    await arena.evaluateOnce();
    const runs = arena.lookup('trialWorksStackRuns')();
    assert.equal(runs.length, 100);
    assert.equal(runs[0].run_id, hundred[1].run_id);
    assert.equal(runs.at(-1).run_id, runResult({ serial: 101 }).run_id);
    assert.deepEqual(arena.stored().map((attempt) => attempt.run_id), plain(runs.map((attempt) => attempt.run_id)));

    const refused = await loadArena({ storage: throwingStorage(), evaluate: () => runResult() });
    assert.deepEqual(refused.asked, []);
    await refused.sealAndExport();
    await refused.evaluateOnce();
    assert.deepEqual(refused.statuses.at(-1), ['Run validé : 51/51 checks', 'ok']);
    assert.equal(refused.lookup('trialWorksStackRuns')().length, 1);
  });

  test('the attempts of the track are drawn newest first, the other track and legacy receipts left out', async () => {
    const first = runResult({ serial: 1, label: 'Premier' });
    first.cost = { monthly_subscription_eur: 20, marginal_cost_complete: true, known_marginal_components_eur: 0.5 };
    const failed = failureReceipt({ serial: 2, label: '' });
    failed.autonomy = {};
    failed.timing = {};
    const stored = [first, failed, failureReceipt({ serial: 3, task: REPAIR, ...INCONCLUSIVE }), runResult({ serial: 4, task: null })];
    const arena = await loadArena({ stored });
    const items = arena.els.trialWorksStackRunsBox.children.map((item) => [item.className, item.children.map((part) => part.textContent)]);
    assert.deepEqual(items, [
      ['trialworks-stack-run failed', ['twsa-' + '1'.repeat(24), 'Construction depuis le squelette', 'Échec attribuable · contrôles statiques refusés', '00:00:00', '0 correction', 'abonnement inconnu · coût/run incomplet']],
      ['trialworks-stack-run accepted', ['Premier', 'Construction depuis le squelette', 'Accepté · 51/51 checks', '00:01:05', '2 corrections', '20,00 €/mois · 0,5000 €/run']],
    ]);
    assert.equal(arena.els.trialWorksStackArenaState.textContent, '2 tentatives · construction');
    assert.equal(arena.els.copyTrialWorksStackRunBtn.disabled, false);
    arena.els.trialWorksStackTask.value = REPAIR;
    arena.els.trialWorksStackTask.dispatch('change');
    assert.deepEqual(arena.runLines(), [['trialworks-stack-run inconclusive', 'Inconclusif · holdout inconclusif']]);
  });

  test('copy and clear: the newest attempt of the track copied; clearing asks and removes only the track\'s attempts', async () => {
    const stored = [runResult({ serial: 1 }), failureReceipt({ serial: 2 }), failureReceipt({ serial: 3, task: REPAIR }), runResult({ serial: 4, task: null })];
    let answer = false;
    const arena = await loadArena({ stored, confirm: () => answer });
    const { els } = arena;
    assert.equal(els.trialWorksStackArenaState.textContent, '2 tentatives · construction');
    els.copyTrialWorksStackRunBtn.click();
    await settle();
    assert.deepEqual(arena.copied, [JSON.stringify(stored[1], null, 2) + '\n']);
    assert.deepEqual(arena.statuses.at(-1), ['Dernier reçu TrialWorks copié', 'ok']);

    els.clearTrialWorksStackRunsBtn.click();
    assert.deepEqual(arena.questions, [
      'Effacer les reçus locaux de la piste « Construction depuis le squelette » et leurs revues de finition ? Les autres pistes et les entrées déjà ajoutées à Evidence Ledger seront conservées.',
    ]);
    assert.equal(arena.lookup('trialWorksStackRuns')().length, 4);
    answer = true;
    els.clearTrialWorksStackRunsBtn.click();
    assert.deepEqual(arena.stored().map((attempt) => attempt.attempt_id ?? attempt.run_id), [stored[2].attempt_id, stored[3].run_id]);
    assert.deepEqual(arena.asked.slice(1), [
      ['dropTrialWorksStackScoreboard'],
      ['forgetTrialWorksFinishReviews', [stored[0].run_id]],
      ['renderEvidenceLedgerPanel'],
    ]);
    assert.deepEqual(arena.statuses.at(-1), ['Tentatives de construction effacées', '']);
    assert.equal(els.clearTrialWorksStackRunsBtn.disabled, true);
    assert.match(els.trialWorksStackRunsBox.textContent, / 1 ancien reçu sans identité de piste reste archivé et exclu des tableaux RC23\.$/);
    els.trialWorksStackTask.value = REPAIR;
    els.trialWorksStackTask.dispatch('change');
    assert.equal(els.trialWorksStackArenaState.textContent, '1 tentative · maintenance');
  });
});

// A scoreboard as the core answers it for the attempts of TASK: one row per
// label, the first on the Pareto frontier.
function scoreboardFor({ task = GREENFIELD, labels = ['Solo', 'Trio'] } = {}) {
  const row = (label, index) => ({
    plan_digest: String(index + 1).repeat(64),
    label,
    lane: 'local',
    task: taskDescriptor(task),
    arrangement: { label, lane: 'local', stages: STAGES },
    target_runs: 3,
    runs_recorded: 3,
    attempts_recorded: 4,
    quality: { objective_median_percent: 100, all_accepted_runs_passed: true },
    speed: { median_ms: 3_723_000 },
    cost: { monthly_subscription_eur: 20, marginal_cost_complete: false, median_marginal_eur: null },
    reliability: { conclusive_attempts: 4, inconclusive_attempts: 1, observed_success_rate_percent: 75 },
  });
  const arrangements = labels.map(row);
  return {
    schema: 'korvanta.trialworks_stack_scoreboard.v2',
    contract_version: '2026-07-29',
    compiled_at_ms: START,
    benchmark: { id: 'dezize-dara-v1' },
    task: taskDescriptor(task),
    arrangements,
    pareto: { eligible_arrangements: 2, frontier_plan_digests: [arrangements[0].plan_digest], dimensions: ['objective_quality', 'wall_clock_speed', 'human_help'] },
    claims: {
      single_global_winner_declared: false, scientific_superiority_claimed: false, arrangement_attribution: 'user_declared',
      artifact_authorship_verified: false, valid_for_task_family: taskDescriptor(task).task_family, cross_task_aggregation: false,
    },
    integrity,
  };
}

describe('stack arena scoreboard', () => {
  const scoreboards = modules.module('app/panels/stack-arena/scoreboard-rules.js');

  test('the scoreboard check keeps a truthful scoreboard of a known track and refuses every claim or row it must not hold', () => {
    const good = scoreboardFor();
    const cases = [
      ['a scoreboard', good, true],
      ['of the repair track', scoreboardFor({ task: REPAIR }), true],
      ['a row without accepted runs and without a task', changed(changed(good, ['arrangements', 1, 'runs_recorded'], 0), ['arrangements', 1, 'task'], undefined), true],
      ['another schema', changed(good, ['schema'], 'korvanta.trialworks_stack_scoreboard.v1'), false],
      ['another benchmark', changed(good, ['benchmark', 'id'], 'dezize-dara-v2'), false],
      ['an altered task', changed(good, ['task', 'mode'], 'maintenance'), false],
      ['a short digest', changed(good, ['integrity', 'digest'], 'ab'), false],
      ['no arrangements array', changed(good, ['arrangements'], {}), false],
      ['a global winner', changed(good, ['claims', 'single_global_winner_declared'], true), false],
      ['scientific superiority', changed(good, ['claims', 'scientific_superiority_claimed'], true), false],
      ['an attested attribution', changed(good, ['claims', 'arrangement_attribution'], 'verified'), false],
      ['verified authorship', changed(good, ['claims', 'artifact_authorship_verified'], true), false],
      ['another family', changed(good, ['claims', 'valid_for_task_family'], 'maintenance_browser_game'), false],
      ['tracks aggregated', changed(good, ['claims', 'cross_task_aggregation'], true), false],
      ['a row of the other track', changed(good, ['arrangements', 0, 'task'], taskDescriptor(REPAIR)), false],
      ['a row whose label differs from its arrangement', changed(good, ['arrangements', 0, 'label'], 'Autre'), false],
      ['a row whose lane differs', changed(good, ['arrangements', 0, 'lane'], 'hybrid'), false],
      ['a row without stages', changed(good, ['arrangements', 0, 'arrangement', 'stages'], []), false],
      ['a stage run by Korvanta', changed(good, ['arrangements', 0, 'arrangement', 'stages', 0, 'execution_by_korvanta'], true), false],
      ['a blank version', changed(good, ['arrangements', 0, 'arrangement', 'stages', 0, 'version'], ' '), false],
    ];
    for (const [what, value, kept] of cases) assert.equal(scoreboards.trialWorksStackScoreboardResult(value) !== null, kept, what);
  });

  test('compiled at start-up from the track\'s attempts, drawn with its Pareto rows, copied; the compass forgotten', async () => {
    const stored = [runResult({ serial: 1 }), failureReceipt({ serial: 2, task: REPAIR }), failureReceipt({ serial: 3 })];
    const arena = await loadArena({ stored, scoreboard: () => scoreboardFor() });
    const { els } = arena;
    assert.deepEqual(arena.calls, [['compile_trialworks_stack_scoreboard', { request: { schema: 'korvanta.trialworks_stack_scoreboard_request.v2', runs: plain([stored[0], stored[2]]) } }]]);
    assert.deepEqual(arena.asked, [['forgetTrialWorksStackCompass'], ['renderEvidenceLedgerPanel']]);
    assert.equal(els.trialWorksStackScoreboardBox.className, 'trialworks-stack-scoreboard-box');
    const [head, first, second, foot] = els.trialWorksStackScoreboardBox.children;
    assert.equal(head.textContent, 'Construction depuis le squelette · jeu de navigateur à construire · aucune agrégation entre pistes.');
    assert.deepEqual(first.children.map((part) => part.textContent), [
      'Solo · Pareto', '3/3 runs acceptés · 4 tentatives', '100\u00a0% objectif', '01:02:03', '20,00 €/mois · coût/run incomplet',
      'Fiabilité observée : 75\u00a0% sur 4 tentatives conclusives · 1 inconclusive exclue',
    ]);
    assert.equal(second.children[0].textContent, 'Trio');
    assert.match(foot.textContent, /^Frontière exploratoire : 2 arrangements éligibles, dimensions qualité objective, temps réel, aide humaine\. /);
    assert.equal(arena.lookup('trialWorksStackScoreboardResult')().task.id, GREENFIELD);

    assert.equal(els.copyTrialWorksStackScoreboardBtn.disabled, false);
    els.copyTrialWorksStackScoreboardBtn.click();
    await settle();
    assert.deepEqual(arena.copied, [JSON.stringify(scoreboardFor(), null, 2) + '\n']);
    assert.deepEqual(arena.statuses.at(-1), ['Tableau exploratoire TrialWorks copié', 'ok']);

    // another track: the scoreboard, the compass and the review form go
    arena.asked.length = 0;
    els.trialWorksStackTask.value = REPAIR;
    els.trialWorksStackTask.dispatch('change');
    assert.deepEqual(arena.asked, [['forgetTrialWorksStackCompass'], ['resetTrialWorksFinishReviewForm']]);
    assert.equal(arena.lookup('trialWorksStackScoreboardResult')(), null);
    assert.equal(els.copyTrialWorksStackScoreboardBtn.disabled, true);
    assert.match(els.trialWorksStackScoreboardBox.textContent, /^Le tableau maintenance apparaîtra/);
  });

  test('a scoreboard that fails the check or a refusal is held as the arena\'s error, and no scoreboard is kept', async () => {
    const answers = [() => changed(scoreboardFor(), ['claims', 'cross_task_aggregation'], true), () => Promise.reject('Les pistes greenfield et maintenance exigent des tableaux separes.')];
    const arena = await loadArena({ stored: [runResult()], scoreboard: () => answers.shift()() });
    assert.deepEqual(arena.statuses.at(-1), ['Tableau Stack Arena : Error: tableau Stack Arena non conforme', 'bad']);
    assert.equal(arena.els.trialWorksStackArenaState.textContent, 'action refusée');
    assert.equal(arena.lookup('trialWorksStackScoreboardResult')(), null);
    assert.equal(arena.els.copyTrialWorksStackScoreboardBtn.disabled, true);
    assert.equal(await arena.lookup('compileTrialWorksStackScoreboard')(), null);
    assert.deepEqual(arena.statuses.at(-1), ['Tableau Stack Arena : Les pistes greenfield et maintenance exigent des tableaux separes.', 'bad']);
    assert.equal(arena.els.trialWorksStackPlanBox.textContent, 'Opération non validéeLes pistes greenfield et maintenance exigent des tableaux separes.');
  });

  test('an evaluation recompiles it; clearing the track drops it with the compass and the track\'s reviews', async () => {
    const arena = await loadArena({ scoreboard: () => scoreboardFor(), evaluate: () => runResult({ serial: 7 }) });
    assert.deepEqual(arena.calls, []);
    await arena.sealAndExport();
    await arena.evaluateOnce();
    assert.deepEqual(arena.calls.at(-1), ['compile_trialworks_stack_scoreboard', { request: { schema: 'korvanta.trialworks_stack_scoreboard_request.v2', runs: [plain(runResult({ serial: 7 }))] } }]);
    assert.deepEqual(arena.statuses.at(-1), ['Run validé : 51/51 checks', 'ok']);
    assert.equal(arena.els.copyTrialWorksStackScoreboardBtn.disabled, false);
    arena.asked.length = 0;
    arena.els.clearTrialWorksStackRunsBtn.click();
    assert.deepEqual(arena.asked, [
      ['forgetTrialWorksStackCompass'],
      ['forgetTrialWorksFinishReviews', [runResult({ serial: 7 }).run_id]],
      ['renderEvidenceLedgerPanel'],
    ]);
    assert.equal(arena.lookup('trialWorksStackScoreboardResult')(), null);
    assert.equal(arena.els.copyTrialWorksStackScoreboardBtn.disabled, true);
  });
});
