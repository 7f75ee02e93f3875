// The stack arena composer ("Ring des arrangements"): its draft and form
// checks, the page's checks of the plan, task descriptor and export record
// as tables of (change → kept or refused), its labels; then the panel on a
// small page with a stand-in core: the start-up preset, what the seal and
// the export send, what the plan box and state text say, what drops the
// plan, and the refusals kept.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { GREENFIELD, HEX, REPAIR, changed, exportRecord, pageWithCore, plain, taskDescriptor as describedTask } from './support/stack-arena-documents.mjs';
import { settle } from './support/trialworks-page.mjs';

const modules = createPageContext();
const rules = modules.module('app/panels/stack-arena/rules.js');
const { IDS } = modules.module('app/panels/stack-arena/ids.js');

const BUNDLE = 'cd'.repeat(32);

const taskDescriptor = (id) => describedTask(id, BUNDLE);

const STAGES = [
  { ordinal: 1, role: 'planner', provider: 'moonshot_kimi', identity: 'Kimi', version: 'K2', execution_by_korvanta: false },
  { ordinal: 2, role: 'builder', provider: 'xai_grok', identity: 'Grok', version: '4.1', execution_by_korvanta: false },
];

// A sealed plan as the core answers it (the page does not recompute digests).
function stackPlan({ task = GREENFIELD, ready = true, digest = '0123456789abcd' + 'e'.repeat(42) + '76543210' } = {}) {
  return {
    schema: 'korvanta.trialworks_stack_plan.v1',
    contract_version: '2026-07-29',
    plan_id: 'twsa-' + '1'.repeat(24),
    created_at_ms: 1781600000000,
    benchmark: { id: 'dezize-dara-v1' },
    task: taskDescriptor(task),
    arrangement: { label: 'Kimi et Grok', lane: 'subscription', stages: STAGES },
    run_policy: { target_runs: 3, tier: 'arcade' },
    cost_profile: { currency: 'EUR', monthly_subscription_eur: null, local_hardware_amortization_eur_per_run: null },
    hidden_suite_ref: { status: ready ? 'locally_sealed' : 'not_sealed' },
    handoff: { brief_markdown: '# Brief\n', stage_cards: [] },
    readiness: { starter_export_ready: true, artifact_evaluation_ready: ready, blockers: ready ? [] : ['hidden_suite_not_sealed'] },
    security: { subscription_tool_started: false, winner_declared: false },
    integrity: { algorithm: 'SHA-256', digest, kind: 'integrity_digest_not_signature', provenance_authenticated: false },
  };
}

const row = (role, provider = 'openai_codex', identity = 'Codex', version = '1') => ({ role, provider, identity, version });

describe('stack arena composer rules', () => {
  test('the draft follows the arrangement rules the page checks', () => {
    const cases = [
      // what, stages, ready
      ['one builder', [row('builder')], true],
      ['five stages in order', ['planner', 'builder', 'reviewer', 'repairer', 'final_verifier'].map((role) => row(role)), true],
      ['no stage', [], false],
      ['six stages', [...['planner', 'builder', 'reviewer', 'repairer', 'final_verifier'].map((role) => row(role)), row('reviewer')], false],
      ['two builders', [row('builder'), row('builder')], false],
      ['builder before planner', [row('builder'), row('planner')], false],
      ['no builder', [row('planner'), row('reviewer')], false],
      ['a repeated role', [row('planner'), row('builder'), row('reviewer'), row('reviewer')], false],
      ['a capitalised role', [row('Builder')], false],
      ['an unknown provider', [row('builder', 'openai')], false],
      ['an identity of one character after trimming', [row('builder', 'openai_codex', ' C ')], false],
      ['an identity of two characters', [row('builder', 'openai_codex', 'C3')], true],
      ['a version of blanks', [row('builder', 'openai_codex', 'Codex', '  ')], false],
    ];
    for (const [what, stages, ready] of cases) assert.equal(rules.trialWorksStackDraftReady(stages), ready, what);
  });

  test('a version is exact as the core\'s seal takes it, and the plan box names the stage whose version is not', () => {
    const versions = JSON.parse(fs.readFileSync(path.join(import.meta.dirname, '..', 'fixtures', 'stack-stage-versions.json'), 'utf8'));
    for (const [list, ready] of [[versions.accepted, true], [versions.refused, false]]) {
      for (const version of list) {
        const stages = [row('planner'), row('builder', 'openai_codex', 'Codex', version)];
        assert.equal(rules.trialWorksStackExactVersion(version), ready, version);
        assert.equal(rules.trialWorksStackDraftReady(stages), ready, version);
        const box = rules.trialWorksStackPlanBoxView({ error: '', shown: null, draftReady: ready, taskId: GREENFIELD, stages });
        const expected = ready ? 'Construction depuis le squelette' : 'Versions exactes requises';
        assert.equal(box.strong, expected, version);
        if (!ready) assert.deepEqual(plain(box.lines), ["La version de l'étape Construction n'est pas une version exacte (par exemple 1.2.3, 30b ou K2)."], version);
      }
    }
    // A version still to type is asked for, not refused.
    const empty = rules.trialWorksStackPlanBoxView({ error: '', shown: null, draftReady: false, taskId: GREENFIELD, stages: [row('builder', 'openai_codex', 'Codex', ' ')] });
    assert.deepEqual(plain(empty.lines), ['Renseigne chaque client ou modèle et sa version. Les rôles doivent rester uniques et ordonnés.']);
  });

  test('the form asks a known task, a label of 2 to 96, costs within 0 and 10000 and a target of 3 or 5', () => {
    const form = { taskId: GREENFIELD, label: 'Arrangement', targetRuns: '3', monthlyCost: '', hardwareCost: '' };
    const cases = [
      ['the default form', {}, true],
      ['the repair task', { taskId: REPAIR }, true],
      ['an unknown task', { taskId: 'dezize-dara-v2' }, false],
      ['a label of one character after trimming', { label: '  A ' }, false],
      ['a label of 96 characters', { label: 'é'.repeat(96) }, true],
      ['a label of 97 characters', { label: 'é'.repeat(97) }, false],
      ['a monthly cost of 10000', { monthlyCost: '10000' }, true],
      ['a monthly cost of 10001', { monthlyCost: '10001' }, false],
      ['a negative hardware cost', { hardwareCost: '-1' }, false],
      ['a hardware cost of 0.0001', { hardwareCost: '0.0001' }, true],
      ['an empty target', { targetRuns: '' }, true],
      ['a target of 5', { targetRuns: '5' }, true],
      ['a target of 4', { targetRuns: '4' }, false],
    ];
    for (const [what, change, ready] of cases) {
      assert.equal(rules.trialWorksStackConfigReady({ ...form, ...change }, [row('builder')]), ready, what);
    }
    assert.equal(rules.trialWorksStackConfigReady(form, [row('builder'), row('builder')]), false, 'a draft that is not ready');
  });

  test('the compile request trims the texts and sends an empty cost as null, never 0', () => {
    const request = rules.trialWorksStackCompileRequest(
      { taskId: REPAIR, label: '  Solo  ', targetRuns: '5', monthlyCost: '', hardwareCost: '0.25' },
      [row('builder', 'ollama_local', ' qwen3 ', ' 0.6b ')],
    );
    assert.deepEqual(plain(request), {
      schema: 'korvanta.trialworks_stack_plan_compile_request.v1',
      task_id: REPAIR,
      label: 'Solo',
      target_runs: 5,
      stages: [{ role: 'builder', provider: 'ollama_local', identity: 'qwen3', version: '0.6b' }],
      cost_profile: { monthly_subscription_eur: null, local_hardware_amortization_eur_per_run: 0.25 },
    });
    assert.equal(rules.trialWorksStackCompileRequest({ taskId: 'x', label: 'ab', targetRuns: '' }, []).task_id, GREENFIELD);
  });

  test('the shared input readers: null for empty, NaN outside the bounds', () => {
    assert.equal(rules.optionalFiniteInput({ value: ' ' }, 10), null);
    assert.equal(rules.optionalFiniteInput({ value: '2.5' }, 10), 2.5);
    assert.ok(Number.isNaN(rules.optionalFiniteInput({ value: '11' }, 10)));
    assert.ok(Number.isNaN(rules.optionalFiniteInput({ value: 'abc' }, 10)));
    assert.equal(rules.boundedIntegerInput({ value: '7' }, 10), 7);
    for (const value of ['', '1.5', '-1', '11']) assert.ok(Number.isNaN(rules.boundedIntegerInput({ value }, 10)), value);
  });

  test('the plan check keeps a sealed plan and refuses every untruthful one', () => {
    const good = stackPlan();
    const cases = [
      ['a sealed plan', good, true],
      ['a plan without a sealed suite', stackPlan({ ready: false }), true],
      ['an upper-case digest', changed(good, ['integrity', 'digest'], 'AB'.repeat(32)), true],
      ['another schema', changed(good, ['schema'], 'korvanta.trialworks_stack_plan.v2'), false],
      ['another benchmark', changed(good, ['benchmark', 'id'], 'dezize-dara-v2'), false],
      ['a task whose title differs', changed(good, ['task', 'title'], 'Dezize Dara'), false],
      ['a plan id of another kind', changed(good, ['plan_id'], 'tw-' + '1'.repeat(24)), false],
      ['a short digest', changed(good, ['integrity', 'digest'], 'a'.repeat(63)), false],
      ['an integrity of another kind', changed(good, ['integrity', 'kind'], 'signature'), false],
      ['an authenticated provenance', changed(good, ['integrity', 'provenance_authenticated'], true), false],
      ['stages that are not a list', changed(good, ['arrangement', 'stages'], {}), false],
      ['a started tool', changed(good, ['security', 'subscription_tool_started'], true), false],
      ['a declared winner', changed(good, ['security', 'winner_declared'], undefined), false],
    ];
    for (const [what, plan, kept] of cases) assert.equal(rules.trialWorksStackPlanResult(plan) !== null, kept, what);
  });

  test('the task descriptor check follows the task profile, and the expected task when given', () => {
    const good = taskDescriptor(REPAIR);
    const cases = [
      ['the repair task', good, undefined, true],
      ['the repair task, expected', good, REPAIR, true],
      ['the repair task where the greenfield task is expected', good, GREENFIELD, false],
      ['three tickets', changed(good, ['issue_tickets_total'], 3), undefined, false],
      ['the greenfield family', changed(good, ['task_family'], 'greenfield_browser_game'), undefined, false],
      ['a short spec digest', changed(good, ['spec_sha256'], 'ab'), undefined, false],
      ['another final judge', changed(good, ['final_benchmark_id'], 'dezize-dara-v2'), undefined, false],
      ['not the same evaluator', changed(good, ['same_final_evaluator'], 'true'), undefined, false],
      ['an unknown task', changed(good, ['id'], 'dezize-dara-v9'), undefined, false],
      ['a task named after an object member', changed(good, ['id'], 'constructor'), undefined, false],
    ];
    for (const [what, task, expected, kept] of cases) assert.equal(rules.trialWorksStackTaskResult(task, expected) !== null, kept, what);
  });

  test('the export record is accepted only for the kit of the kept plan', () => {
    const plan = stackPlan();
    const good = exportRecord(plan);
    const cases = [
      ['the kit of the plan', good, true],
      ['another schema', changed(good, ['schema'], 'korvanta.trialworks_stack_starter_export_result.v2'), false],
      ['another plan digest', changed(good, ['plan_ref', 'plan_digest'], HEX), false],
      ['the task of another track', changed(good, ['task_ref'], taskDescriptor(REPAIR)), false],
      ['four workspace files', changed(good, ['workspace_files_total'], 4), false],
      ['another starter bundle', changed(good, ['starter_bundle_sha256'], HEX), false],
      ['paths returned', changed(good, ['paths_returned'], true), false],
    ];
    for (const [what, record, accepted] of cases) assert.equal(rules.trialWorksStackExportAccepted(record, plan), accepted, what);
  });

  test('the lane reads in French', () => {
    const lanes = [['subscription', 'abonnements'], ['hybrid', 'hybride'], ['local', 'local'], ['autre', 'autre'], [undefined, '']];
    for (const [lane, label] of lanes) assert.equal(rules.trialWorksStackLaneLabel(lane), label, String(lane));
  });

  test('the plan box of a sealed plan has its five lines', () => {
    const view = rules.trialWorksStackPlanBoxView({ shown: stackPlan({ ready: false }), exported: true, draftReady: true, taskId: GREENFIELD, error: '' });
    assert.deepEqual(plain([view.className, view.strong, ...view.lines, view.small]), [
      'trialworks-stack-plan-box',
      'Kimi et Grok · abonnements',
      'Construction depuis le squelette · juge final Dezize Dara 51 checks',
      'Conception : Kimi K2 · Construction : Grok 4.1',
      '3 runs visés · holdout à sceller · kit exporté',
      'Intégrité SHA-256 0123456789abcd…76543210 · cohérence locale, pas signature de provenance · attribution future déclarée par l\'utilisateur',
    ]);
    const refused = rules.trialWorksStackPlanBoxView({ error: 'Nom de la stack invalide.', shown: null, taskId: GREENFIELD });
    assert.deepEqual(plain([refused.className, refused.strong, ...refused.lines]), ['trialworks-stack-plan-box empty', 'Opération non validée', 'Nom de la stack invalide.']);
    const repair = rules.trialWorksStackPlanBoxView({ error: '', shown: null, draftReady: true, taskId: REPAIR });
    assert.equal(repair.strong, 'Maintenance de 4 régressions');
    assert.match(repair.lines[0], /^Le kit contient quatre régressions/);
  });

  test('the state text takes the first that applies', () => {
    const shown = stackPlan();
    const cases = [
      [{ busy: true, error: 'x', shown }, 'opération native'],
      [{ error: 'x', shown }, 'action refusée'],
      [{ timing: { startedAtMs: 5, endedAtMs: 0 }, shown }, 'chrono en cours'],
      [{ timing: { startedAtMs: 5, endedAtMs: 9 }, attempts: 1, mode: 'maintenance' }, '1 tentative · maintenance'],
      [{ attempts: 2, mode: 'greenfield', shown }, '2 tentatives · construction'],
      [{ shown, exported: true }, 'kit exporté'],
      [{ shown }, 'arrangement scellé'],
      [{ native: true, ready: true }, 'prêt à sceller'],
      [{ native: true }, 'versions requises'],
      [{ ready: true }, 'app native requise'],
      [{}, 'app native requise'],
    ];
    for (const [facts, text] of cases) assert.equal(rules.trialWorksStackStateText(facts), text);
  });

  test('the labels of costs, failures and durations', () => {
    const costs = [
      [{ monthly_subscription_eur: 60, marginal_cost_complete: false }, '60,00 €/mois · coût/run incomplet'],
      [{ monthly_subscription_eur: null, marginal_cost_complete: true, median_marginal_eur: 0.5 }, 'abonnement inconnu · 0,5000 €/run'],
      [{ monthly_subscription_eur: 20, marginal_cost_complete: true, known_marginal_components_eur: 0.25 }, '20,00 €/mois · 0,2500 €/run'],
      [{ monthly_subscription_eur: 20, marginal_cost_complete: true, median_marginal_eur: null, known_marginal_components_eur: 1 }, '20,00 €/mois · coût/run incomplet'],
      [null, 'abonnement inconnu · coût/run incomplet'],
    ];
    for (const [cost, label] of costs) assert.equal(rules.trialWorksStackCostLabel(cost), label);
    assert.equal(rules.trialWorksStackFailureLabel({ outcome: { reason_code: 'static_checks_failed' } }), 'contrôles statiques refusés');
    assert.equal(rules.trialWorksStackFailureLabel({ outcome: { reason_code: 'toString' } }), 'tentative non conclue');
    const durations = [[undefined, '00:00:00'], [-5, '00:00:00'], [3723999, '01:02:03'], [360000000, '100:00:00']];
    for (const [ms, text] of durations) assert.equal(rules.formatTrialWorksStackDuration(ms), text);
  });

  test('without attempts or scoreboard the boxes say so by track', () => {
    assert.match(rules.trialWorksStackRunsView([], 0, REPAIR).text, /^Aucune tentative de maintenance importée\. /);
    assert.match(rules.trialWorksStackRunsView([], 2, GREENFIELD).text, / 2 anciens reçus sans identité de piste restent archivés et exclus des tableaux RC23\.$/);
    assert.match(rules.trialWorksStackScoreboardView(null, GREENFIELD).text, /^Le tableau construction apparaîtra/);
    assert.match(rules.trialWorksStackScoreboardView({ task: { id: GREENFIELD } }, REPAIR).text, /^Le tableau maintenance apparaîtra/);
  });
});

// The panel on a small page whose core answers with ANSWER(name, args) (none:
// outside the application).
async function loadPanel({ answer, offered = {} } = {}) {
  const document = new FakeDocument();
  const tags = {
    trialWorksStackTask: 'select', trialWorksStackPreset: 'select', trialWorksStackTargetRuns: 'select',
    trialWorksStackLabel: 'input', trialWorksStackMonthlyCost: 'input', trialWorksStackHardwareCost: 'input',
    trialWorksStackArtifactConsent: 'input',
  };
  for (const id of IDS) document.body.appendChild(el(document, `${tags[id] ?? (id.endsWith('Btn') ? 'button' : 'div')}#${id}`));
  document.getElementById('trialWorksStackStages').appendChild(el(document, 'div.trialworks-stack-stages-head', {}, 'Relais versionnés'));
  document.getElementById('trialWorksStackTask').value = GREENFIELD;
  document.getElementById('trialWorksStackTargetRuns').value = '3';
  const { page, calls, statuses, copied, setStatus } = pageWithCore({ document, answer });
  page.module('app/panels/stack-arena/stack-arena.js');
  page.context.__facts = { setStatus, ...offered };
  // the stand-ins replace what the arena offers of the same names
  page.run('provide(__facts); installStackArena(panelContext(' + JSON.stringify(IDS) + ')); provide(__facts);');
  await settle();
  const els = Object.fromEntries(IDS.map((id) => [id, document.getElementById(id)]));
  const rows = () => els.trialWorksStackStages.querySelectorAll('.trialworks-stack-stage');
  const field = (index, name) => rows()[index].querySelector(`[data-stack-stage-field="${name}"]`);
  // a value typed, then the field left, as a person moves on
  const type = (control, value) => {
    control.value = value;
    control.dispatch('input');
    control.dispatch('change');
  };
  const fillVersions = () => rows().forEach((_, index) => type(field(index, 'version'), 'v' + (index + 1)));
  const box = () => els.trialWorksStackPlanBox.children.map((child) => child.textContent);
  const lookup = (name) => page.run(`lookup(${JSON.stringify(name)})`);
  return { page, els, calls, statuses, copied, rows, field, type, fillVersions, box, lookup };
}

describe('stack arena composer panel', () => {
  test('outside the application the preset is drawn and every command button stays disabled', async () => {
    const panel = await loadPanel();
    assert.equal(panel.els.trialWorksStackArenaState.textContent, 'app native requise');
    assert.equal(panel.rows().length, 4);
    panel.fillVersions();
    assert.equal(panel.els.compileTrialWorksStackBtn.disabled, true);
    assert.equal(panel.els.exportTrialWorksStackBtn.disabled, true);
    assert.equal(panel.calls.length, 0);
  });

  test('start-up loads the default preset silently with empty versions and costs', async () => {
    const panel = await loadPanel({ answer: () => null });
    const { els } = panel;
    assert.equal(els.trialWorksStackPreset.value, 'kimi-grok-claude-grok');
    assert.equal(els.trialWorksStackLabel.value, 'Kimi conçoit · Grok construit · Claude relit');
    assert.equal(els.trialWorksStackMonthlyCost.value, '');
    assert.deepEqual(
      panel.rows().map((stage) => [stage.getAttribute('data-stack-stage'), stage.getAttribute('data-provider'), panel.field(Number(stage.getAttribute('data-stack-stage')), 'role').value]),
      [['0', 'moonshot_kimi', 'planner'], ['1', 'xai_grok', 'builder'], ['2', 'anthropic_claude', 'reviewer'], ['3', 'xai_grok', 'repairer']],
    );
    assert.equal(panel.field(1, 'identity').value, 'Grok');
    assert.equal(els.trialWorksStackArenaState.textContent, 'versions requises');
    assert.deepEqual(panel.box(), ['Versions exactes requises', 'Renseigne chaque client ou modèle et sa version. Les rôles doivent rester uniques et ordonnés.']);
    assert.equal(els.compileTrialWorksStackBtn.disabled, true);
    assert.equal(els.copyTrialWorksStackBriefBtn.disabled, true);
    assert.deepEqual(panel.statuses, []);
    panel.fillVersions();
    assert.equal(els.compileTrialWorksStackBtn.disabled, false);
    assert.equal(panel.box()[0], 'Construction depuis le squelette');
  });

  test('seal, export and copy: what is sent, kept and shown; a version change drops the plan', async () => {
    const plan = stackPlan({ ready: false });
    const panel = await loadPanel({ answer: (name) => (name === 'compile_trialworks_stack_plan' ? plan : exportRecord(plan)) });
    const { els } = panel;
    els.trialWorksStackPreset.value = 'local-solo';
    els.trialWorksStackPreset.dispatch('change');
    assert.deepEqual(panel.statuses.at(-1), ['Arrangement chargé : renseigne les versions exactes', '']);
    assert.equal(panel.rows().length, 1);
    panel.type(panel.field(0, 'version'), ' 0.6b ');
    // the cost fields read what a person types: a decimal comma, or a text that is no figure
    // the figure fields are text fields in the markup: a number field would drop "19,99"
    const markup = fs.readFileSync(path.join(import.meta.dirname, '..', '..', 'ui', 'index.html'), 'utf8');
    const figureFields = [...markup.matchAll(/<input id="trialWorksStack(MonthlyCost|HardwareCost|Interventions|ManualEdits|PermissionClicks|QuotaBefore|QuotaAfter|ApiCost|EnergyWh|EnergyRate)" ([^>]*)>/g)];
    assert.equal(figureFields.length, 10);
    for (const [, name, attributes] of figureFields) assert.match(attributes, /^type="text" inputmode="(decimal|numeric)"/, name);
    panel.type(els.trialWorksStackMonthlyCost, '19;99');
    assert.equal(els.compileTrialWorksStackBtn.disabled, true);
    assert.deepEqual(panel.box(), ['Coût illisible', 'Abonnements engagés / mois : écris un montant entre 0 et 10\u202f000 €, par exemple 19,99, ou laisse vide.']);
    assert.equal(els.trialWorksStackArenaState.textContent, 'versions requises');
    panel.type(els.trialWorksStackMonthlyCost, '19,99');
    panel.type(els.trialWorksStackHardwareCost, '0,00004');
    assert.equal(panel.box()[0], 'Construction depuis le squelette');
    els.compileTrialWorksStackBtn.click();
    await settle();
    assert.deepEqual(panel.calls[0], ['compile_trialworks_stack_plan', { request: {
      schema: 'korvanta.trialworks_stack_plan_compile_request.v1',
      task_id: GREENFIELD,
      label: 'Modèle local seul',
      target_runs: 3,
      stages: [{ role: 'builder', provider: 'ollama_local', identity: 'Modèle Ollama local', version: '0.6b' }],
      cost_profile: { monthly_subscription_eur: 19.99, local_hardware_amortization_eur_per_run: 0.00004 },
    } }]);
    assert.deepEqual(panel.statuses.at(-1), ['Arrangement TrialWorks scellé sans lancer les IA', 'ok']);
    assert.equal(els.trialWorksStackArenaState.textContent, 'arrangement scellé');
    assert.equal(panel.box().length, 5);
    assert.equal(panel.box()[3], '3 runs visés · holdout à sceller · kit non exporté');
    assert.equal(panel.lookup('trialWorksStackPlan')().plan_id, plan.plan_id);

    els.copyTrialWorksStackBriefBtn.click();
    await settle();
    assert.deepEqual(panel.copied, ['# Brief\n']);
    assert.deepEqual(panel.statuses.at(-1), ['Brief de l\'arrangement copié', 'ok']);

    els.exportTrialWorksStackBtn.click();
    await settle();
    assert.deepEqual(panel.calls[1], ['export_trialworks_stack_starter', { request: { schema: 'korvanta.trialworks_stack_starter_export_request.v1', stack_plan: plan } }]);
    assert.deepEqual(panel.statuses.at(-1), ['Kit Korvanta-TrialWorks-twsa-' + '1'.repeat(24) + ' exporté', 'ok']);
    assert.equal(els.trialWorksStackArenaState.textContent, 'kit exporté');
    assert.equal(panel.box()[3], '3 runs visés · holdout à sceller · kit exporté');

    els.trialWorksStackArtifactConsent.checked = true;
    panel.type(panel.field(0, 'version'), '0.6b-q4');
    assert.equal(panel.lookup('trialWorksStackPlan')(), null);
    assert.equal(panel.lookup('trialWorksStackExport')(), null);
    assert.equal(els.trialWorksStackArtifactConsent.checked, false);
    assert.equal(els.exportTrialWorksStackBtn.disabled, true);
    assert.equal(els.trialWorksStackArenaState.textContent, 'prêt à sceller');
    assert.equal(panel.box()[0], 'Construction depuis le squelette');
  });

  test('refusals: the core\'s message drops the plan; a false export record keeps it', async () => {
    const plan = stackPlan();
    let compileAnswer = () => Promise.reject('Nom de la stack invalide.');
    let exportAnswer = () => ({ ...exportRecord(plan), starter_bundle_sha256: HEX });
    const panel = await loadPanel({ answer: (name) => (name === 'compile_trialworks_stack_plan' ? compileAnswer() : exportAnswer()) });
    const { els } = panel;
    panel.fillVersions();
    els.compileTrialWorksStackBtn.click();
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Stack Arena : Nom de la stack invalide.', 'bad']);
    assert.equal(els.trialWorksStackArenaState.textContent, 'action refusée');
    assert.deepEqual(panel.box(), ['Opération non validée', 'Nom de la stack invalide.']);

    compileAnswer = () => ({ ...plan, schema: 'korvanta.trialworks_stack_plan.v0' });
    els.compileTrialWorksStackBtn.click();
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Stack Arena : Error: plan natif Stack Arena non conforme', 'bad']);
    assert.equal(panel.lookup('trialWorksStackPlan')(), null);

    compileAnswer = () => plan;
    els.compileTrialWorksStackBtn.click();
    await settle();
    els.exportTrialWorksStackBtn.click();
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Export Stack Arena : Error: reçu d\'export Stack Arena non conforme', 'bad']);
    assert.equal(panel.lookup('trialWorksStackPlan')().plan_id, plan.plan_id);
    assert.equal(els.exportTrialWorksStackBtn.disabled, false);

    exportAnswer = () => Promise.reject('Export TrialWorks annule.');
    els.exportTrialWorksStackBtn.click();
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Export Stack Arena : Export TrialWorks annule.', 'bad']);
    assert.deepEqual(panel.box(), ['Opération non validée', 'Export TrialWorks annule.']);
  });

  test('while a command runs every control is disabled and nothing else is sent', async () => {
    let release;
    const plan = stackPlan();
    const panel = await loadPanel({ answer: () => new Promise((resolve) => (release = () => resolve(plan))) });
    const { els } = panel;
    panel.fillVersions();
    els.compileTrialWorksStackBtn.click();
    await settle();
    assert.equal(els.trialWorksStackArenaState.textContent, 'opération native');
    for (const control of [els.trialWorksStackTask, els.trialWorksStackLabel, els.trialWorksStackHardwareCost, panel.field(0, 'version'), els.compileTrialWorksStackBtn]) {
      assert.equal(control.disabled, true);
    }
    els.compileTrialWorksStackBtn.click();
    await settle();
    assert.equal(panel.calls.length, 1);
    release();
    await settle();
    assert.equal(panel.field(0, 'version').disabled, false);
    assert.equal(els.trialWorksStackArenaState.textContent, 'arrangement scellé');
  });

  test('the hidden-suite step\'s drop clears the plan, the export record and the stopwatch', async () => {
    const plan = stackPlan();
    const panel = await loadPanel({ answer: (name) => (name === 'compile_trialworks_stack_plan' ? plan : exportRecord(plan)) });
    panel.fillVersions();
    panel.els.compileTrialWorksStackBtn.click();
    await settle();
    panel.els.exportTrialWorksStackBtn.click();
    await settle();
    assert.equal(panel.els.trialWorksStackArenaState.textContent, 'kit exporté');
    panel.els.startTrialWorksStackTimerBtn.click();
    assert.equal(panel.els.trialWorksStackArenaState.textContent, 'chrono en cours');
    panel.lookup('invalidateTrialWorksStackPlan')();
    assert.equal(panel.lookup('trialWorksStackPlan')(), null);
    assert.equal(panel.lookup('trialWorksStackExport')(), null);
    assert.deepEqual(plain(panel.lookup('trialWorksStackTiming')()), { startedAtMs: 0, endedAtMs: 0 });
    assert.equal(panel.els.trialWorksStackArenaState.textContent, 'prêt à sceller');
  });

  test('switching the track drops the plan, resets the rest of the arena and says which track', async () => {
    const forgotten = [];
    const plan = stackPlan({ task: REPAIR });
    const panel = await loadPanel({ answer: () => plan, offered: { forgetTrialWorksStackTrack: () => void forgotten.push(true) } });
    const { els } = panel;
    panel.fillVersions();
    // a plan sealed for the repair task is not shown while the greenfield task is selected
    els.compileTrialWorksStackBtn.click();
    await settle();
    assert.equal(els.trialWorksStackArenaState.textContent, 'prêt à sceller');
    assert.equal(els.exportTrialWorksStackBtn.disabled, true);
    els.trialWorksStackTask.value = REPAIR;
    els.trialWorksStackTask.dispatch('change');
    assert.deepEqual(panel.statuses.at(-1), ['Piste maintenance sélectionnée : quatre régressions, même juge final, tableau séparé', '']);
    assert.equal(forgotten.length, 1);
    assert.equal(panel.lookup('trialWorksStackPlan')(), null);
    assert.equal(panel.box()[0], 'Maintenance de 4 régressions');
    assert.match(els.trialWorksStackRunsBox.textContent, /^Aucune tentative de maintenance importée/);
    assert.match(els.trialWorksStackScoreboardBox.textContent, /^Le tableau maintenance/);
    els.compileTrialWorksStackBtn.click();
    await settle();
    assert.equal(panel.calls.at(-1)[1].request.task_id, REPAIR);
    assert.equal(panel.box()[1], 'Maintenance de 4 régressions · juge final Dezize Dara 51 checks');
    els.trialWorksStackTask.value = GREENFIELD;
    els.trialWorksStackTask.dispatch('change');
    assert.deepEqual(panel.statuses.at(-1), ['Piste construction sélectionnée : départ du squelette public', '']);
  });
});

describe('the stack arena set-up kept across a reload', () => {
  test('what still holds of a kept set-up comes back, and nothing of one that does not', () => {
    const plan = stackPlan();
    const draft = [row('builder', 'ollama_local', 'Modèle Ollama local', 'qwen3:8b')];
    const timing = { startedAtMs: 1000, endedAtMs: 2000 };
    const kept = (more = {}) => ({ form: { label: 'Modèle local seul', consent: true, stray: 4 }, draft, plan, exportRecord: exportRecord(plan), timing, ...more });
    const cases = [
      // what, kept, [plan kept, export kept, timing]; null: nothing comes back
      ['a whole set-up', kept(), [true, true, timing]],
      ['a kit of another plan', kept({ exportRecord: exportRecord(stackPlan({ digest: 'f'.repeat(64) })) }), [true, false, { startedAtMs: 0, endedAtMs: 0 }]],
      ['a plan the core did not seal', kept({ plan: { ...plan, schema: 'other' } }), [false, false, { startedAtMs: 0, endedAtMs: 0 }]],
      ['a stopwatch ended before its start', kept({ timing: { startedAtMs: 2000, endedAtMs: 1000 } }), [true, true, { startedAtMs: 2000, endedAtMs: 0 }]],
      ['a stopwatch of words', kept({ timing: { startedAtMs: 'hier', endedAtMs: 5 } }), [true, true, { startedAtMs: 0, endedAtMs: 0 }]],
      ['no draft', kept({ draft: [] }), null],
      ['a stage without its version', kept({ draft: [{ role: 'builder', provider: 'ollama_local', identity: 'x' }] }), null],
      ['nothing', null, null],
      ['a list', [kept()], null],
    ];
    for (const [what, value, expected] of cases) {
      const back = rules.trialWorksStackKeptSetUp(plain(value));
      if (expected === null) {
        assert.equal(back, null, what);
        continue;
      }
      assert.deepEqual(plain([back.plan !== null, back.exportRecord !== null, back.timing]), expected, what);
      assert.deepEqual(plain(back.draft), draft, what);
      assert.deepEqual(plain(back.form), { label: 'Modèle local seul', consent: true }, what);
    }
  });
});
