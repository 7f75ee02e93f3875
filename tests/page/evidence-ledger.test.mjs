// The evidence ledger's rules: labels, the source of each step and the
// steps on offer, the selector's sync, the acceptance of the core's answers,
// the buttons, the badge and box of each case with the summary and rows;
// then the panel with a stand-in core: a silent load at start, an append
// and its duplicate, a ledger the core reports unverified, the reset asked
// first (refused, then accepted) with its question naming what goes, copy
// and the demo mode.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { plain } from './support/stack-arena-documents.mjs';
import { settle } from './support/trialworks-page.mjs';

const modules = createPageContext();
const rules = modules.module('app/panels/evidence-ledger/rules.js');
const { IDS } = modules.module('app/panels/evidence-ledger/ids.js');

const HEAD = '0123456789abcdef'.repeat(4);
const entry = (sequence, type = 'board_observed', actor = 'board_observer', digest = HEAD) => ({
  schema: 'korvanta.evidence_entry.v1',
  sequence,
  event_type: type,
  actor: { kind: 'korvanta_component', id: actor },
  recorded_at_ms: Date.UTC(2026, 6, 28, 10, 0, 0),
  integrity: { algorithm: 'sha256', digest },
});
function ledger(count = 0, { valid = true, id = 'ledger-abc', types } = {}) {
  const entries = Array.from({ length: count }, (_, index) => entry(index + 1, types?.[index]));
  return {
    schema: 'korvanta.evidence_ledger.v2',
    storage_version: 2,
    ledger_id: count ? id : null,
    head_digest: count ? HEAD : null,
    entries,
    verification: { chain_valid: valid, entries_verified: count },
  };
}

describe('evidence ledger labels', () => {
  test('event and actor labels; other values shown unchanged', () => {
    for (const [value, label] of [
      ['board_observed', 'Board observé'],
      ['trialworks_stack_failure_recorded', "Tentative d'arrangement non acceptée"],
      ['local_action_decision_recorded', 'Action locale refusée'],
      ['parlavel_export_recorded', 'parlavel_export_recorded'],
      ['toString', 'toString'],
    ]) assert.equal(rules.evidenceEventLabel(value), label);
    for (const [value, label] of [
      ['capability_router', 'Zuderorire Rerude'],
      ['local_owner', 'Propriétaire local'],
      ['inconnu', 'inconnu'],
    ]) assert.equal(rules.evidenceActorLabel(value), label);
    assert.equal(rules.EVIDENCE_STEPS.length, 14);
    assert.deepEqual([...rules.EVIDENCE_PREFERENCE].sort(), [...rules.EVIDENCE_STEPS].sort());
  });
});

describe('evidence ledger sources', () => {
  const run = (id, accepted) => ({ id, accepted });
  const runCheck = (attempt) => (attempt.accepted ? attempt : null);
  const failureCheck = (attempt) => (attempt.accepted ? null : attempt);
  const full = {
    boardObserver: { b: 1 },
    workstackComposer: { plan: { p: 1 } },
    capabilityRouter: { r: 1 },
    trialWorks: { t: 1 },
    isolation: { i: 1 },
    pilot: { pi: 1 },
    candidate: { c: 1 },
    attempts: [run('a1', true), run('f1', false), run('a2', true), run('f2', false)],
    runCheck,
    failureCheck,
    selectedTaskId: 'task-a',
    scoreboard: { task: { id: 'task-a' } },
    compass: { scope: { task_id: 'task-a' } },
    chosenFinishReview: null,
    finishReviews: [{ n: 1, task: 'task-a' }, { n: 2, task: 'task-b' }, { n: 3, task: 'task-a', bad: true }],
    finishReviewCheck: (review) => (review.bad ? null : review),
    finishReviewRunTask: (review) => review.task,
    arena: { a: 1 },
    humanReview: { h: 1 },
  };

  test('each step sends its panel\'s document; the newest accepted attempt and review', () => {
    for (const [step, expected] of [
      ['board_observed', { b: 1 }],
      ['workstack_compiled', { p: 1 }],
      ['capability_routing_proposed', { r: 1 }],
      ['trialworks_experiment_compiled', { t: 1 }],
      ['trialworks_isolation_probed', { i: 1 }],
      ['trialworks_reference_pilot_verified', { pi: 1 }],
      ['trialworks_ollama_candidate_verified', { c: 1 }],
      ['trialworks_stack_run_verified', run('a2', true)],
      ['trialworks_stack_failure_recorded', run('f2', false)],
      ['trialworks_stack_scoreboard_compiled', { task: { id: 'task-a' } }],
      ['trialworks_stack_compass_compiled', { scope: { task_id: 'task-a' } }],
      ['trialworks_stack_finish_review_recorded', { n: 1, task: 'task-a' }],
      ['workstack_arena_codex_pilot_verified', { a: 1 }],
      ['workstack_human_review_recorded', { h: 1 }],
      ['parlavel_export_recorded', null],
    ]) assert.deepEqual(plain(rules.evidenceSourceDocument(step, full)), expected, step);
    assert.deepEqual(plain(rules.evidenceSourceDocument('trialworks_stack_finish_review_recorded', { ...full, chosenFinishReview: { chosen: true } })), { chosen: true });
    assert.deepEqual(plain(rules.evidenceAvailableTypes(full)), [...rules.EVIDENCE_PREFERENCE]);
  });

  test('a scoreboard, compass or review of another task is not offered; nothing at all offers nothing', () => {
    const other = { ...full, selectedTaskId: 'task-b' };
    const offered = rules.evidenceAvailableTypes(other);
    assert.ok(!offered.includes('trialworks_stack_scoreboard_compiled'));
    assert.ok(!offered.includes('trialworks_stack_compass_compiled'));
    assert.deepEqual(plain(rules.evidenceSourceDocument('trialworks_stack_finish_review_recorded', other)), { n: 2, task: 'task-b' });
    assert.deepEqual(plain(rules.evidenceAvailableTypes({})), []);
    assert.deepEqual(plain(rules.evidenceAvailableTypes({ workstackComposer: { plan: null }, attempts: [run('a', true)] })), []);
  });

  test('the selector: the step kept while available, else the most advanced, else board_observed', () => {
    for (const [selected, available, value, step] of [
      ['board_observed', ['trialworks_stack_compass_compiled', 'board_observed'], 'board_observed', 'board_observed'],
      ['workstack_compiled', ['trialworks_stack_compass_compiled', 'board_observed'], 'trialworks_stack_compass_compiled', 'trialworks_stack_compass_compiled'],
      ['workstack_compiled', [], 'board_observed', ''],
      ['', ['capability_routing_proposed'], 'capability_routing_proposed', 'capability_routing_proposed'],
    ]) {
      const selection = rules.evidenceSourceSelection(selected, available);
      assert.deepEqual([selection.value, selection.step], [value, step], selected);
      assert.equal(selection.disabled.length, 14 - available.length);
    }
  });
});

describe('evidence ledger answers and view', () => {
  test('a ledger, append and reset answer is kept only with its schema and a chain reported valid', () => {
    for (const [answer, accepted] of [
      [ledger(1), true],
      [ledger(1, { valid: false }), false],
      [{ ...ledger(0), verification: { chain_valid: 'true' } }, false],
      [{ ...ledger(0), verification: undefined }, false],
      [{ ...ledger(0), schema: 'korvanta.evidence_ledger.v1' }, false],
      ['Command get_evidence_ledger not found', false],
    ]) assert.equal(rules.evidenceLedgerAccepted(answer), accepted);
    const result = (body) => ({ schema: 'korvanta.evidence_append_result.v1', appended: true, ...body });
    assert.equal(rules.evidenceAppendAccepted(result({ ledger: ledger(1) })), true);
    assert.equal(rules.evidenceAppendAccepted(result({ ledger: ledger(1, { valid: false }) })), false);
    assert.equal(rules.evidenceAppendAccepted({ ...result({ ledger: ledger(1) }), schema: 'x' }), false);
    assert.deepEqual(plain(rules.evidenceAppendRequest('board_observed', { b: 1 })), {
      schema: 'korvanta.evidence_append_request.v1', event_type: 'board_observed', source_document: { b: 1 },
    });
  });

  test('buttons of each state', () => {
    for (const [state, expected] of [
      [{ inShell: false, ledger: ledger(2), sourceReady: true }, { append: false, refresh: false, copy: true, download: true, clear: false }],
      [{ inShell: true, busy: true, ledger: ledger(2), sourceReady: true }, { append: false, refresh: false, copy: true, download: true, clear: false }],
      [{ inShell: true, ledger: null, sourceReady: true }, { append: true, refresh: true, copy: false, download: false, clear: false }],
      [{ inShell: true, ledger: ledger(0), sourceReady: false }, { append: false, refresh: true, copy: true, download: true, clear: false }],
      [{ inShell: true, ledger: ledger(1, { valid: false }) }, { append: false, refresh: true, copy: false, download: false, clear: true }],
    ]) assert.deepEqual(plain(rules.evidenceLedgerButtons(state)), expected);
  });

  test('badge and box of each case, the first that applies', () => {
    const view = (state) => rules.evidenceLedgerView({ inShell: true, busy: false, error: '', ledger: ledger(0), sourceStep: '', ...state });
    for (const [state, badge, strong, text] of [
      [{ inShell: false, busy: true }, 'app native requise', '', "Le journal persistant est disponible uniquement dans l'application Windows/Linux."],
      [{ busy: true, error: 'x' }, 'vérification locale', '', 'Validation des contrats, empreintes et maillons. Aucun contenu brut n\'est écrit.'],
      [{ error: '<b>Chaine Evidence Ledger rompue.</b>' }, 'chaîne refusée', 'Evidence Ledger non fiable', '<b>Chaine Evidence Ledger rompue.</b>'],
      [{ ledger: null }, 'non chargé', '', "Charge le journal local avant d'ajouter une preuve."],
      [{}, '0 preuve · chaîne valide', '', 'Aucune preuve enregistrée. Observe un board, compile une Vodavarur, propose un routage ou prépare TrialWorks.'],
      [{ sourceStep: 'workstack_compiled' }, '0 preuve · chaîne valide', '', "Vodavarur compilée est disponible. L'ajout restera volontaire et ne conservera que ses métriques et empreintes."],
    ]) assert.deepEqual(plain(view(state)), { badge, empty: true, strong, text });
  });

  test('entries: the count, the summary and the rows newest first', () => {
    const now = Date.UTC(2026, 0, 1);
    const twelve = rules.evidenceLedgerView({ inShell: true, ledger: ledger(12), now });
    assert.equal(twelve.badge, '12 preuves · chaîne valide');
    assert.equal(twelve.rows.length, 12);
    assert.equal(twelve.rows[0].title, '12. Board observé');
    assert.deepEqual(plain(twelve.summary), {
      title: 'ledger-abc',
      count: '12 entrée(s) vérifiée(s) · ajouts chaînés uniquement entre deux réinitialisations',
      head: 'Aucun contenu brut · tête SHA-256 0123456789abcd…89abcdef',
    });
    assert.equal(twelve.rows[0].digest, 'SHA-256 0123456789ab…89abcdef');
    assert.equal(twelve.rows[0].meta, 'Board Observer · ' + new Date(Date.UTC(2026, 6, 28, 10)).toLocaleString('fr-FR'));

    const odd = ledger(1, { id: '' });
    odd.head_digest = '';
    odd.entries[0] = { sequence: 1, event_type: 'parlavel_export_recorded', actor: { kind: 'human_operator', id: 'local_owner' } };
    const one = rules.evidenceLedgerView({ inShell: true, ledger: odd, now });
    assert.equal(one.badge, '1 preuve · chaîne valide');
    assert.equal(one.summary.title, 'Evidence Ledger');
    assert.equal(one.summary.head, 'Aucun contenu brut · tête SHA-256 aucune');
    assert.deepEqual(plain(one.rows), [{
      title: '1. parlavel_export_recorded',
      meta: 'Propriétaire local · ' + new Date(now).toLocaleString('fr-FR'),
      digest: 'SHA-256 absente',
    }]);
    const bare = rules.evidenceLedgerView({ inShell: true, ledger: { ...ledger(1), entries: [{ sequence: 1 }] }, now });
    assert.equal(bare.rows[0].title, '1. preuve');
    assert.ok(bare.rows[0].meta.startsWith('inconnu · '));
  });

  test('the reset question names the entries it deletes', () => {
    for (const [held, question] of [
      [ledger(1), 'La preuve du journal ledger-abc sera effacée'],
      [ledger(12), 'Les 12 preuves du journal ledger-abc seront effacées'],
      [{ ...ledger(2), ledger_id: null }, 'Les 2 preuves du journal seront effacées'],
    ]) {
      assert.equal(
        rules.evidenceClearQuestion(held),
        'Réinitialiser le journal de preuves local ? ' + question + ' de cet appareil. Le fichier exporté restera votre seule copie.',
      );
    }
  });

  test('the copy text, the file name and the failure text', () => {
    assert.equal(rules.evidenceLedgerText({ a: [1] }), '{\n  "a": [\n    1\n  ]\n}\n');
    assert.equal(rules.evidenceLedgerFileName(ledger(1)), 'ledger-abc.json');
    assert.equal(rules.evidenceLedgerFileName(ledger(0)), 'korvanta-evidence-ledger.json');
    for (const [error, text] of [
      ['Evidence Ledger local trop volumineux.', 'Evidence Ledger local trop volumineux.'],
      [new Error('chaîne locale non conforme'), 'chaîne locale non conforme'],
      ['', 'Journal local illisible'],
      [undefined, 'Journal local illisible'],
    ]) assert.equal(rules.evidenceFailureText(error, 'Journal local illisible'), text);
  });
});

// The panel on a small page whose core answers with ANSWER(name); FACTS
// stand in for the panels that offer sources; CONFIRM answers the question.
async function loadPanel({ answer, facts = {}, confirm = () => false } = {}) {
  const document = new FakeDocument();
  for (const id of IDS) {
    const tag = id.endsWith('Btn') ? 'button' : id === 'evidenceLedgerSource' ? 'select' : 'div';
    const element = el(document, `${tag}#${id}`);
    if (tag === 'select') {
      for (const step of rules.EVIDENCE_STEPS) {
        const option = el(document, 'option', {}, rules.evidenceEventLabel(step));
        option.value = step;
        element.appendChild(option);
      }
      element.value = 'board_observed';
    }
    document.body.appendChild(element);
  }
  const calls = [];
  const statuses = [];
  const questions = [];
  const copied = [];
  const page = createPageContext({
    document,
    shell: answer ? { core: { invoke: async (name, args) => {
      calls.push(args === undefined ? [name] : [name, plain(args)]);
      return answer(name, args);
    } } } : undefined,
    globals: {
      confirm: (question) => {
        questions.push(question);
        return confirm(question);
      },
      navigator: { clipboard: { writeText: async (text) => void copied.push(text) } },
    },
  });
  page.module('app/panels/evidence-ledger/evidence-ledger.js');
  page.context.__facts = { setStatus: (text, tone = '') => void statuses.push([text, tone]), ...facts };
  page.run(`provide(__facts); installEvidenceLedger(panelContext(${JSON.stringify(IDS)}));`);
  await settle();
  const els = Object.fromEntries(IDS.map((id) => [id, document.getElementById(id)]));
  const lookup = (name) => page.run(`lookup(${JSON.stringify(name)})`);
  const click = async (id) => {
    els[id].click();
    await settle();
  };
  const disabled = () => Object.fromEntries(IDS.filter((id) => id.endsWith('Btn')).map((id) => [id, els[id].disabled]));
  return { els, calls, statuses, questions, copied, lookup, click, disabled };
}

describe('evidence ledger panel', () => {
  test('demo mode: nothing is called, every command button stays off', async () => {
    const panel = await loadPanel({ facts: { boardObserverResult: () => ({ b: 1 }) } });
    assert.equal(panel.els.evidenceLedgerState.textContent, 'app native requise');
    assert.deepEqual(panel.disabled(), {
      appendEvidenceBtn: true, refreshEvidenceLedgerBtn: true, copyEvidenceLedgerBtn: true, downloadEvidenceLedgerBtn: true, clearEvidenceLedgerBtn: true,
    });
    await panel.lookup('refreshEvidenceLedger')();
    assert.deepEqual(panel.calls, []);
    assert.equal(panel.lookup('evidenceLedgerChainValid')(), false);
  });

  test('silent load, append, duplicate, then the reset refused and accepted', async () => {
    const board = { schema: 'korvanta.board_observer_result.v1', read_only: true };
    const answers = {
      get_evidence_ledger: () => ledger(0),
      append_evidence_entry: [
        () => ({ schema: 'korvanta.evidence_append_result.v1', appended: true, duplicate: false, ledger: ledger(1) }),
        () => ({ schema: 'korvanta.evidence_append_result.v1', appended: false, duplicate: true, ledger: ledger(1, { id: 'ledger-again' }) }),
        () => Promise.reject('Type de preuve Evidence Ledger inconnu.'),
      ],
      clear_evidence_ledger: () => ledger(0),
    };
    let confirmAnswer = false;
    const panel = await loadPanel({
      answer: (name) => (Array.isArray(answers[name]) ? answers[name].shift()() : answers[name]()),
      facts: { boardObserverResult: () => board },
      confirm: () => confirmAnswer,
    });
    const { els } = panel;
    // the silent load at start: no status line
    assert.deepEqual(panel.calls, [['get_evidence_ledger']]);
    assert.deepEqual(panel.statuses, []);
    assert.equal(els.evidenceLedgerState.textContent, '0 preuve · chaîne valide');
    assert.equal(els.evidenceLedgerBox.textContent, "Board observé est disponible. L'ajout restera volontaire et ne conservera que ses métriques et empreintes.");
    assert.equal(els.evidenceLedgerSource.querySelectorAll('option').filter((option) => !option.disabled).length, 1);
    assert.equal(els.clearEvidenceLedgerBtn.disabled, true);

    await panel.click('appendEvidenceBtn');
    assert.deepEqual(panel.calls.at(-1), ['append_evidence_entry', { request: plain(rules.evidenceAppendRequest('board_observed', board)) }]);
    assert.deepEqual(panel.statuses.slice(-2), [['Validation de la preuve : Board observé...', ''], ['Board observé ajouté au Ledger', 'ok']]);
    assert.equal(els.evidenceLedgerState.textContent, '1 preuve · chaîne valide');
    assert.equal(els.evidenceLedgerBox.className, 'evidence-ledger-box');
    assert.equal(panel.lookup('evidenceLedgerChainValid')(), true);

    await panel.click('appendEvidenceBtn');
    assert.deepEqual(panel.statuses.at(-1), ['Cette preuve est déjà dans le Ledger', 'warn']);
    assert.equal(panel.lookup('evidenceLedgerDocument')().ledger_id, 'ledger-again');

    await panel.click('appendEvidenceBtn');
    assert.deepEqual(panel.statuses.at(-1), ['Evidence Ledger : Type de preuve Evidence Ledger inconnu.', 'bad']);
    assert.equal(els.evidenceLedgerState.textContent, 'chaîne refusée');
    assert.equal(panel.lookup('evidenceLedgerDocument')().ledger_id, 'ledger-again', 'a failed append keeps the ledger');

    const before = panel.calls.length;
    await panel.click('clearEvidenceLedgerBtn');
    assert.deepEqual(panel.questions, [
      'Réinitialiser le journal de preuves local ? La preuve du journal ledger-again sera effacée de cet appareil. Le fichier exporté restera votre seule copie.',
    ]);
    assert.equal(panel.calls.length, before, 'a refused question calls nothing');
    assert.equal(panel.lookup('evidenceLedgerDocument')().entries.length, 1);

    confirmAnswer = true;
    await panel.click('clearEvidenceLedgerBtn');
    assert.deepEqual(panel.calls.at(-1), ['clear_evidence_ledger']);
    assert.deepEqual(panel.statuses.at(-1), ['Evidence Ledger réinitialisé', 'ok']);
    assert.equal(els.evidenceLedgerState.textContent, '0 preuve · chaîne valide');
  });

  test('a ledger the core reports unverified is refused and dropped; copy follows the kept ledger', async () => {
    const answers = [() => ledger(2), () => ledger(2, { valid: false })];
    const panel = await loadPanel({ answer: () => answers.shift()() });
    assert.equal(panel.els.copyEvidenceLedgerBtn.disabled, false);
    await panel.click('copyEvidenceLedgerBtn');
    assert.deepEqual(panel.copied, [rules.evidenceLedgerText(ledger(2))]);
    assert.deepEqual(panel.statuses.at(-1), ['Evidence Ledger copié', 'ok']);

    await panel.click('refreshEvidenceLedgerBtn');
    assert.deepEqual(panel.statuses.slice(-2), [
      ['Vérification Evidence Ledger...', ''], ['Evidence Ledger : chaîne locale non conforme', 'bad'],
    ]);
    assert.equal(panel.els.evidenceLedgerState.textContent, 'chaîne refusée');
    assert.equal(panel.els.evidenceLedgerBox.textContent, 'Evidence Ledger non fiablechaîne locale non conforme');
    assert.equal(panel.lookup('evidenceLedgerDocument')(), null);
    assert.equal(panel.els.copyEvidenceLedgerBtn.disabled, true);
    assert.equal(panel.els.downloadEvidenceLedgerBtn.disabled, true);
  });

  test('another panel selects its step; an unavailable one moves to the most advanced available', async () => {
    const sources = { boardObserverResult: () => ({ b: 1 }), workstackComposerResult: () => ({ plan: { p: 1 } }) };
    const panel = await loadPanel({ answer: () => ledger(0), facts: sources });
    panel.lookup('setEvidenceLedgerSource')('board_observed');
    panel.lookup('renderEvidenceLedgerPanel')();
    assert.equal(panel.els.evidenceLedgerSource.value, 'board_observed');
    panel.lookup('setEvidenceLedgerSource')('trialworks_isolation_probed');
    panel.lookup('renderEvidenceLedgerPanel')();
    assert.equal(panel.els.evidenceLedgerSource.value, 'workstack_compiled');
  });
});
