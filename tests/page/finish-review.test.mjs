// The stack arena's finish review: the page's check of the record as a
// table of (change → kept or refused), the bands, the stored list (its
// reading, its bound, what clearing a track removes), the record of a run
// and the run of a record; then the panel on a small page with a stand-in
// core and a stand-in arena: a review recorded and locked, a refused
// confirmation, a record the page refuses, the 100 kept and the demo mode.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el, memoryStorage, throwingStorage } from './support/fake-page.mjs';
import { GREENFIELD, HEX, REPAIR, changed, installedPanel, pageWithCore, plain, taskDescriptor } from './support/stack-arena-documents.mjs';
import { settle } from './support/trialworks-page.mjs';

const modules = createPageContext();
const rules = modules.module('app/panels/finish-review/rules.js');
const { IDS } = modules.module('app/panels/finish-review/ids.js');

const KEY = 'korvanta.localHelmora.trialWorksStackFinishReviews.v1';
const AXES = ['trialWorksFinishVisualCoherence', 'trialWorksFinishInteractionClarity', 'trialWorksFinishDesktop', 'trialWorksFinishMobile', 'trialWorksFinishResponsiveness'];
const ACKS = ['trialWorksFinishArtifactAck', 'trialWorksFinishLimitsAck', 'trialWorksFinishScoreAck'];

const digestOf = (serial) => serial.toString(16).padStart(64, '0');

// An accepted run as the arena keeps it.
function runResult({ serial = 1, task = GREENFIELD, label = 'Solo' } = {}) {
  return {
    schema: 'korvanta.trialworks_stack_run_result.v1',
    run_id: 'twsr-' + String(serial).padStart(24, '0'),
    plan_ref: { plan_id: 'twsa-' + '1'.repeat(24), plan_digest: HEX, label },
    benchmark: { id: 'dezize-dara-v1' },
    task: taskDescriptor(task),
    artifact: { digest: 'cd'.repeat(32) },
    quality: { objective_checks_total: 51, objective_checks_passed: 51 },
    provenance: { arrangement_attribution: 'user_declared', artifact_authorship_verified: false },
    security: { subscription_automation: false, temporary_workspace_removed: true },
    readiness: { winner_declared: false, scientific_eligible: false },
    integrity: { digest: digestOf(serial), kind: 'integrity_digest_not_signature', provenance_authenticated: false },
  };
}

const receipt = (serial) => ({ schema: 'korvanta.trialworks_stack_failure_receipt.v1', attempt_id: 'twsf-' + String(serial).padStart(24, '0'), task: taskDescriptor() });

// A record as the core answers it for RUN (the page does not recompute digests).
function review(run = runResult(), axes = [4, 4, 3, 3, 3], recordedAt = 1781600000000) {
  const names = ['visual_coherence', 'interaction_clarity', 'desktop_finish', 'mobile_finish', 'perceived_responsiveness'];
  const tenths = 2 * axes.reduce((sum, value) => sum + value, 0);
  return {
    schema: 'korvanta.trialworks_stack_finish_review.v1',
    contract_version: '2026-07-29',
    review_id: 'twsfr-' + String(recordedAt).padStart(24, '0'),
    recorded_at_ms: recordedAt,
    source_ref: {
      schema: run.schema, run_id: run.run_id, run_integrity_digest: run.integrity.digest, plan_id: run.plan_ref.plan_id, plan_digest: run.plan_ref.plan_digest,
      artifact_digest: run.artifact.digest, benchmark_id: 'dezize-dara-v1', task_id: run.task.id, task_family: run.task.task_family,
      objective_checks_passed: 51, objective_checks_total: 51,
    },
    assessment: {
      scope: 'owner_observed_artifact_finish_v1', reviewer_role: 'local_owner', method: 'structured_non_blind_owner_review',
      scale: { minimum: 0, maximum: 4, meaning: 'owner_observed_finish_not_objective_quality' },
      axes: Object.fromEntries(names.map((name, index) => [name, axes[index]])),
      owner_finish_mean_tenths: tenths,
      owner_finish_band: rules.trialWorksFinishBand(tenths),
      artifact_visual_inspected: true, desktop_checked: true, mobile_checked: true, blind_review: false, independent_reviewer: false, repeated_review: false,
    },
    consequences: {
      objective_score_modified: false, scoreboard_quality_modified: false, comparison_eligible: false, pareto_eligible: false,
      scientific_eligible: false, winner_declared: false, delivery_authorized: false, publish_authorized: false,
    },
    security: {
      source_result_stored: false, raw_artifact_stored: false, screenshot_stored: false, code_stored: false, free_text_stored: false,
      personal_path_stored: false, credentials_read: false, network_used: false, execution_started: false, native_confirmation_recorded: true,
    },
    integrity: {
      algorithm: 'SHA-256', canonicalization: 'recursive-key-sort-json-v1', scope: 'canonical_document_without_integrity',
      digest: HEX, kind: 'integrity_digest_not_signature', provenance_authenticated: false,
    },
  };
}

describe('finish review rules', () => {
  test('the record check keeps a genuine record and refuses every departure from the contract', () => {
    const good = review();
    const cases = [
      ['a record', good, true],
      ['a numeric string instant', changed(good, ['recorded_at_ms'], '1781600000000'), true],
      ['an upper-case review id', changed(good, ['review_id'], good.review_id.toUpperCase().replace('TWSFR-', 'twsfr-')), true],
      ['of the repair track', review(runResult({ task: REPAIR })), true],
      ['a member more', { ...good, note: 'x' }, false],
      ['a member less', changed(good, ['security'], undefined), false],
      ['an integrity block of seven members', changed(good, ['integrity', 'signer'], 'x'), false],
      ['an axis missing', changed(good, ['assessment', 'axes', 'mobile_finish'], undefined), false],
      ['another schema', changed(good, ['schema'], 'korvanta.trialworks_stack_finish_review.v2'), false],
      ['another contract version', changed(good, ['contract_version'], '2026-07-30'), false],
      ['a review id of non-hexadecimal digits', changed(good, ['review_id'], 'twsfr-' + 'g'.repeat(24)), false],
      ['an instant of 0', changed(good, ['recorded_at_ms'], 0), false],
      ['a plan id without its prefix', changed(good, ['source_ref', 'plan_id'], 'plan-1'), false],
      ['a run id of a receipt', changed(good, ['source_ref', 'run_id'], 'twsf-1'), false],
      ['a short artifact digest', changed(good, ['source_ref', 'artifact_digest'], 'cd'), false],
      ['a family that is not the task\'s', changed(good, ['source_ref', 'task_family'], 'maintenance_browser_game'), false],
      ['an unknown task', changed(good, ['source_ref', 'task_id'], 'toString'), false],
      ['50 checks passed', changed(good, ['source_ref', 'objective_checks_passed'], 50), false],
      ['an axis of 5', changed(changed(good, ['assessment', 'axes', 'visual_coherence'], 5), ['assessment', 'owner_finish_mean_tenths'], 36), false],
      ['a mean that is not twice the sum', changed(good, ['assessment', 'owner_finish_mean_tenths'], 35), false],
      ['a band that is not the mean\'s', changed(good, ['assessment', 'owner_finish_band'], 'excellent'), false],
      ['a blind review', changed(good, ['assessment', 'blind_review'], true), false],
      ['a mobile view not checked', changed(good, ['assessment', 'mobile_checked'], false), false],
      ['a score modified', changed(good, ['consequences', 'objective_score_modified'], true), false],
      ['a screenshot stored', changed(good, ['security', 'screenshot_stored'], true), false],
      ['no native confirmation', changed(good, ['security', 'native_confirmation_recorded'], false), false],
      ['a signature', changed(good, ['integrity', 'kind'], 'signature'), false],
      ['another canonicalization', changed(good, ['integrity', 'canonicalization'], 'jcs'), false],
    ];
    for (const [what, value, kept] of cases) assert.equal(rules.trialWorksFinishReviewResult(value) !== null, kept, what);
  });

  test('the bands on the mean in tenths and their labels', () => {
    const cases = [[0, 'not_usable'], [8, 'not_usable'], [10, 'rough'], [18, 'rough'], [20, 'acceptable'], [28, 'acceptable'], [30, 'polished'], [34, 'polished'], [36, 'excellent'], [40, 'excellent']];
    for (const [tenths, band] of cases) assert.equal(rules.trialWorksFinishBand(tenths), band, String(tenths));
    assert.deepEqual(['not_usable', 'rough', 'acceptable', 'polished', 'excellent', 'toString'].map(rules.trialWorksFinishBandLabel),
      ['inutilisable', 'très brut', 'acceptable', 'soigné', 'excellent', 'non classé']);
  });

  test('the stored list as read: the records that pass, the last 100; damaged data reads as empty', () => {
    const kept = [review(runResult({ serial: 1 })), review(runResult({ serial: 2 }))];
    assert.deepEqual(plain(rules.restoredTrialWorksFinishReviews(JSON.stringify([kept[0], { schema: 'x' }, 7, kept[1]]))), plain(kept));
    for (const text of [null, '', '{', '{"reviews":[]}', 'null']) assert.deepEqual(plain(rules.restoredTrialWorksFinishReviews(text)), [], String(text));
    const many = Array.from({ length: 103 }, (_, index) => review(runResult({ serial: index + 1 })));
    const restored = rules.restoredTrialWorksFinishReviews(JSON.stringify(many));
    assert.equal(restored.length, 100);
    assert.equal(restored[0].source_ref.run_id, many[3].source_ref.run_id);
  });

  test('clearing a track removes the reviews of its runs only; a record finds its run and a run its record', () => {
    const green = runResult({ serial: 1 });
    const repair = runResult({ serial: 2, task: REPAIR });
    const reviews = [review(green), review(repair)];
    assert.deepEqual(plain(rules.trialWorksFinishReviewsWithout(reviews, [green.run_id]).map((entry) => entry.source_ref.run_id)), [repair.run_id]);
    assert.equal(rules.trialWorksFinishReviewForRun(reviews, repair), reviews[1]);
    assert.equal(rules.trialWorksFinishReviewForRun(reviews, changed(repair, ['integrity', 'digest'], HEX)), null);
    assert.equal(rules.trialWorksFinishReviewSourceRun([receipt(9), green, repair], reviews[1]), repair);
    assert.equal(rules.trialWorksFinishReviewSourceRun([changed(repair, ['artifact', 'digest'], HEX)], reviews[1]), null);
    assert.deepEqual(plain(rules.trialWorksFinishRunOptions([green, changed(repair, ['plan_ref', 'label'], '')], reviews.slice(0, 1))), [
      { value: repair.integrity.digest, text: 'Arrangement · 00000002' },
      { value: green.integrity.digest, text: 'Solo · 00000001 · revu' },
    ]);
  });
});

// The review on a small page: the arena stands in for the attempts of the
// selected track (TRACK.attempts); the core answers the record with
// ANSWER(request) (no core: demo mode).
async function loadReview({ attempts = [runResult()], answer, stored, storage = memoryStorage(stored ? { [KEY]: JSON.stringify(stored) } : {}) } = {}) {
  const document = new FakeDocument();
  for (const id of IDS) {
    const tag = id.endsWith('Btn') ? 'button' : id.endsWith('Ack') ? 'input' : AXES.includes(id) || id === 'trialWorksFinishReviewRun' ? 'select' : id.endsWith('Details') ? 'details' : 'div';
    document.body.appendChild(el(document, `${tag}#${id}`));
  }
  const asked = [];
  const { page, calls, statuses, copied, setStatus } = pageWithCore({ document, storage, answer: answer && ((name, args) => answer(args.request)) });
  const track = { attempts };
  const facts = { setStatus, trialWorksStackAttemptsForTask: () => track.attempts, trialWorksStackRuns: () => track.attempts };
  const { els, lookup } = await installedPanel({
    page, document, module: 'app/panels/finish-review/finish-review.js', installer: 'installTrialWorksFinishReview', ids: IDS, facts, asked,
  });
  const rate = (values) => AXES.forEach((id, index) => {
    els[id].value = String(values[index]);
    els[id].dispatch('change');
  });
  const ack = () => ACKS.forEach((id) => {
    els[id].checked = true;
    els[id].dispatch('change');
  });
  const box = () => els.trialWorksFinishReviewBox.children.map((child) => child.textContent);
  const storedNow = () => JSON.parse(storage.data?.get(KEY) ?? 'null');
  return { els, calls, statuses, copied, asked, track, lookup, rate, ack, box, stored: storedNow };
}

describe('finish review panel', () => {
  test('hidden without an accepted run of the track; the demo mode keeps the record button disabled', async () => {
    const none = await loadReview({ attempts: [receipt(1)] });
    assert.equal(none.els.trialWorksFinishReviewDetails.hidden, true);
    const demo = await loadReview();
    assert.equal(demo.els.trialWorksFinishReviewDetails.hidden, false);
    assert.equal(demo.els.trialWorksFinishReviewState.textContent, '5 axes requis');
    demo.rate([4, 4, 3, 3, 3]);
    demo.ack();
    assert.equal(demo.els.trialWorksFinishReviewState.textContent, 'prête à confirmer');
    assert.equal(demo.els.recordTrialWorksFinishReviewBtn.disabled, true);
    demo.els.recordTrialWorksFinishReviewBtn.click();
    await settle();
    assert.deepEqual(demo.statuses, []);
  });

  test('a review recorded: the request, the record kept and stored, the form locked and the option marked', async () => {
    const runs = [runResult({ serial: 1, label: 'Ancien' }), receipt(2), runResult({ serial: 3, label: 'Récent' })];
    const panel = await loadReview({ attempts: runs, answer: (request) => review(request.run_result, Object.values(request.rubric)) });
    const { els } = panel;
    assert.deepEqual(els.trialWorksFinishReviewRun.children.map((option) => [option.value, option.textContent]), [
      [digestOf(3), 'Récent · 00000003'], [digestOf(1), 'Ancien · 00000001'],
    ]);
    assert.equal(els.trialWorksFinishReviewRun.value, digestOf(3));
    assert.deepEqual(panel.box(), ['Observation séparée de la mesure', 'Ce run a bien passé 51/51 checks. Votre regard décrit sa finition sans réécrire ce résultat.']);
    panel.rate([4, 4, 3, 3, 3]);
    assert.equal(els.trialWorksFinishReviewState.textContent, '3 limites requises');
    assert.equal(els.recordTrialWorksFinishReviewBtn.disabled, true);
    panel.ack();
    assert.equal(els.recordTrialWorksFinishReviewBtn.disabled, false);
    els.recordTrialWorksFinishReviewBtn.click();
    els.recordTrialWorksFinishReviewBtn.click();
    await settle();
    assert.deepEqual(panel.calls, [['record_trialworks_stack_finish_review', { request: {
      schema: 'korvanta.trialworks_stack_finish_review_request.v1',
      run_result: plain(runs[2]),
      rubric: { visual_coherence: 4, interaction_clarity: 4, desktop_finish: 3, mobile_finish: 3, perceived_responsiveness: 3 },
      acknowledgements: { artifact_opened_by_owner: true, desktop_view_checked: true, mobile_view_checked: true, subjective_non_blind_review_understood: true, objective_score_unchanged: true },
    } }]]);
    assert.deepEqual(panel.statuses.at(-1), ['Finition observée : 3,4/4, hors score objectif', 'ok']);
    assert.deepEqual(panel.asked.filter(([name]) => name === 'setEvidenceLedgerSource'), [['setEvidenceLedgerSource', 'trialworks_stack_finish_review_recorded']]);
    assert.equal(els.trialWorksFinishReviewState.textContent, '3,4/4 · propriétaire');
    assert.equal(els.trialWorksFinishReviewBox.className, 'trialworks-finish-review-box');
    assert.deepEqual(panel.box(), [
      '3,4/4 · soigné',
      'Revue subjective du propriétaire · non aveugle · non indépendante · artefact et captures non conservés',
      'Score objectif 51/51 inchangé · comparaison, Pareto, gagnant et publication interdits',
    ]);
    assert.equal(els.trialWorksFinishReviewRun.children[0].textContent, 'Récent · 00000003 · revu');
    for (const id of [...AXES, ...ACKS]) assert.equal(els[id].disabled, true, id);
    assert.equal(els.recordTrialWorksFinishReviewBtn.disabled, true);
    assert.deepEqual(panel.stored().map((entry) => entry.source_ref.run_id), [runs[2].run_id]);

    els.copyTrialWorksFinishReviewBtn.click();
    await settle();
    assert.deepEqual(panel.copied, [JSON.stringify(panel.stored()[0], null, 2) + '\n']);
    assert.deepEqual(panel.statuses.at(-1), ['Reçu de finition copié', 'ok']);

    // the other run: an empty, unlocked form
    els.trialWorksFinishReviewRun.value = digestOf(1);
    els.trialWorksFinishReviewRun.dispatch('change');
    assert.deepEqual(AXES.map((id) => els[id].value), ['', '', '', '', '']);
    assert.equal(els.trialWorksFinishArtifactAck.checked, false);
    assert.equal(els.trialWorksFinishVisualCoherence.disabled, false);
    assert.equal(els.copyTrialWorksFinishReviewBtn.disabled, true);
    // back to the reviewed run: the form shows its record
    els.trialWorksFinishReviewRun.value = digestOf(3);
    els.trialWorksFinishReviewRun.dispatch('change');
    assert.deepEqual(AXES.map((id) => els[id].value), ['4', '4', '3', '3', '3']);
    assert.equal(panel.lookup('trialWorksFinishReviewSourceRun')(panel.stored()[0]).run_id, runs[2].run_id);
  });

  test('a refused confirmation and a record the page refuses leave the form filled and unlocked, and store nothing', async () => {
    const answers = [() => Promise.reject('Revue de finition annulee.'), (request) => changed(review(request.run_result), ['source_ref', 'plan_id'], 'plan-1')];
    const panel = await loadReview({ answer: (request) => answers.shift()(request) });
    const { els } = panel;
    panel.rate([2, 2, 2, 2, 2]);
    panel.ack();
    els.recordTrialWorksFinishReviewBtn.click();
    await settle();
    assert.equal(els.trialWorksFinishReviewState.textContent, 'revue refusée');
    assert.deepEqual(panel.box(), ['Aucun reçu créé', 'Revue de finition annulee.']);
    assert.deepEqual(panel.statuses.at(-1), ['Finition TrialWorks : Revue de finition annulee.', 'bad']);
    assert.deepEqual(AXES.map((id) => els[id].value), ['2', '2', '2', '2', '2']);
    assert.equal(els.trialWorksFinishVisualCoherence.disabled, false);
    assert.equal(els.recordTrialWorksFinishReviewBtn.disabled, false);
    assert.equal(panel.stored(), null);
    els.recordTrialWorksFinishReviewBtn.click();
    await settle();
    assert.deepEqual(panel.box(), ['Aucun reçu créé', 'Error: reçu natif de finition non conforme']);
    assert.equal(panel.stored(), null);
    assert.deepEqual(plain(panel.lookup('trialWorksStackFinishReviews')()), []);
    // a change of the form clears the refusal
    els.trialWorksFinishScoreAck.checked = false;
    els.trialWorksFinishScoreAck.dispatch('change');
    assert.equal(els.trialWorksFinishReviewState.textContent, '3 limites requises');
  });

  test('the store: damaged data is silent, 100 records kept, clearing a track forgets its runs\' records', async () => {
    const damaged = await loadReview({ storage: memoryStorage({ [KEY]: '{not json' }) });
    assert.deepEqual(plain(damaged.lookup('trialWorksStackFinishReviews')()), []);
    assert.deepEqual(damaged.statuses, []);
    const refused = await loadReview({ storage: throwingStorage() });
    assert.deepEqual(plain(refused.lookup('trialWorksStackFinishReviews')()), []);

    const hundred = Array.from({ length: 100 }, (_, index) => review(runResult({ serial: index + 10, task: index % 2 ? REPAIR : GREENFIELD })));
    const fresh = runResult({ serial: 1 });
    const panel = await loadReview({ stored: hundred, attempts: [fresh], answer: (request) => review(request.run_result, [1, 1, 1, 1, 1]) });
    panel.rate([1, 1, 1, 1, 1]);
    panel.ack();
    panel.els.recordTrialWorksFinishReviewBtn.click();
    await settle();
    const kept = panel.stored();
    assert.equal(kept.length, 100);
    assert.equal(kept[0].source_ref.run_id, hundred[1].source_ref.run_id);
    assert.equal(kept.at(-1).source_ref.run_id, fresh.run_id);
    assert.deepEqual(panel.box()[0], '1,0/4 · très brut');

    const greenIds = kept.filter((entry) => entry.source_ref.task_id === GREENFIELD).map((entry) => entry.source_ref.run_id);
    panel.lookup('forgetTrialWorksFinishReviews')(greenIds);
    assert.deepEqual(panel.stored().map((entry) => entry.source_ref.task_id), Array(50).fill(REPAIR));
    assert.equal(panel.lookup('trialWorksStackFinishReviews')().length, 50);
  });
});
