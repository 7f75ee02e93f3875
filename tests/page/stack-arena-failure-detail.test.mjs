// The core's reason beside a failure receipt: the evaluation's answer gives
// it outside the seal; the page keeps the receipt without it, shows it on the
// attempt's card after the failure label while the page lives, and a stored
// copy of the receipt (what a reload reads) shows the label alone. A reason
// that is not a short text is dropped, never the receipt with it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { createPageContext } from './support/fake-page.mjs';
import { GREENFIELD, HEX, plain, taskDescriptor } from './support/stack-arena-documents.mjs';

const modules = createPageContext();
const attempts = modules.module('app/panels/stack-arena/attempts.js');
const rules = modules.module('app/panels/stack-arena/rules.js');

const START = 1_781_600_000_000;
const MARKER = 'Marqueur candidat absent: data-status="candidate".';

// A failure receipt as the core seals it (the page does not recompute digests).
function failureReceipt({ serial = 1, status = 'conclusive_artifact_failure', stage = 'artifact_contract', reason = 'artifact_submission_contract_invalid' } = {}) {
  const conclusive = status === 'conclusive_artifact_failure';
  return {
    schema: 'korvanta.trialworks_stack_failure_receipt.v1',
    attempt_id: 'twsf-' + String(serial).padStart(24, '0'),
    contract_version: '2026-07-29',
    recorded_at_ms: START,
    plan_ref: { plan_id: 'twsa-' + '1'.repeat(24), plan_digest: HEX, label: 'Solo', lane: 'local', target_runs: 3 },
    benchmark: { id: 'dezize-dara-v1' },
    task: taskDescriptor(GREENFIELD),
    timing: { started_at_ms: START, ended_at_ms: START + 65_000, elapsed_ms: 65_000, measurement_source: 'korvanta_guided_stopwatch' },
    autonomy: { semantic_interventions: 0, manual_edits: 0, permission_clicks: 0 },
    cost: { monthly_subscription_eur: null, marginal_cost_complete: false, known_marginal_components_eur: null },
    provenance: { arrangement_attribution: 'user_declared', artifact_authorship_verified: false, handoff_trace_retained: false },
    integrity: { algorithm: 'SHA-256', digest: HEX, kind: 'integrity_digest_not_signature', provenance_authenticated: false },
    artifact: { expected_files_total: 3, bytes_total: null, digest: null },
    outcome: { status, stage, reason_code: reason, conclusive, raw_error_stored: false },
    security: { native_execution_confirmed: true, subscription_automation: false, external_network_during_evaluation: false, temporary_workspace_removed: true },
    readiness: { comparison_eligible: false, reliability_denominator_eligible: conclusive, scientific_eligible: false, winner_declared: false },
  };
}

// The status part of each card, newest first.
const cardStatuses = (kept) => plain(rules.trialWorksStackRunsView(kept, 0, GREENFIELD, attempts.trialWorksStackRunResult).items.map((item) => item.status));

describe('the core reason beside a failure receipt', () => {
  test('kept beside the receipt, shown on its card, never stored with it', () => {
    const answer = { ...failureReceipt(), detail: MARKER };
    const kept = attempts.trialWorksStackAttemptResult(answer);
    assert.ok(kept, 'the receipt is kept');
    assert.equal(Object.hasOwn(kept, 'detail'), false);
    assert.deepEqual(plain(kept), failureReceipt());
    assert.equal(JSON.stringify([kept]).includes('Marqueur'), false);
    assert.equal(attempts.trialWorksStackCopyText(kept).includes('Marqueur'), false);
    assert.deepEqual(cardStatuses([kept]), ['Échec attribuable · contrat de l\'artefact invalide — ' + MARKER]);
    // the status line keeps the Part's words
    assert.deepEqual(plain(attempts.trialWorksStackAttemptNotice(kept)), ['Échec attribuable enregistré : contrat de l\'artefact invalide', 'bad']);

    // what a reload reads: the stored text, without the reason
    const [restored] = attempts.restoredTrialWorksStackRuns(JSON.stringify([kept]));
    assert.deepEqual(cardStatuses([restored]), ['Échec attribuable · contrat de l\'artefact invalide']);
  });

  test('a reason that is not a short text is dropped and the receipt kept', () => {
    const long = 'x'.repeat(200) + '…';
    const cases = [
      ['a 200-character reason and its ellipsis', long, 'Échec attribuable · contrat de l\'artefact invalide — ' + long],
      ['a longer one', long + 'y', 'Échec attribuable · contrat de l\'artefact invalide'],
      ['an empty one', '', 'Échec attribuable · contrat de l\'artefact invalide'],
      ['blanks', '  ', 'Échec attribuable · contrat de l\'artefact invalide'],
      ['a number', 7, 'Échec attribuable · contrat de l\'artefact invalide'],
      ['null', null, 'Échec attribuable · contrat de l\'artefact invalide'],
    ];
    for (const [name, detail, status] of cases) {
      const kept = attempts.trialWorksStackAttemptResult({ ...failureReceipt(), detail });
      assert.ok(kept, name);
      assert.equal(Object.hasOwn(kept, 'detail'), false, name);
      assert.deepEqual(cardStatuses([kept]), [status], name);
    }
  });

  test('each card shows its own reason; a refused receipt stays refused with one', () => {
    const first = attempts.trialWorksStackAttemptResult({ ...failureReceipt({ serial: 1 }), detail: MARKER });
    const inconclusive = attempts.trialWorksStackAttemptResult({
      ...failureReceipt({ serial: 2, status: 'inconclusive_evaluation_failure', stage: 'temporary_workspace', reason: 'temporary_workspace_unavailable' }),
      detail: 'Soumission candidate illisible: Permission denied',
    });
    const plainReceipt = attempts.trialWorksStackAttemptResult(failureReceipt({ serial: 3 }));
    assert.deepEqual(cardStatuses([first, inconclusive, plainReceipt]), [
      'Échec attribuable · contrat de l\'artefact invalide',
      'Inconclusif · workspace temporaire indisponible — Soumission candidate illisible: Permission denied',
      'Échec attribuable · contrat de l\'artefact invalide — ' + MARKER,
    ]);
    const untruthful = { ...failureReceipt({ serial: 4 }), detail: MARKER };
    untruthful.outcome = { ...untruthful.outcome, raw_error_stored: true };
    assert.equal(attempts.trialWorksStackAttemptResult(untruthful), null);
  });
});
