// Small documents of the workstack chain in the shapes the core writes: a
// board card, a compile result, a routing, a TrialWorks experiment that
// binds Codex to Codex Solo, the verified TrialWorks steps, an arena run
// result and its human review.
export const HEX = 'ab'.repeat(32);
export const CODEX = 'codex-cli:linux_native';

export const card = (index = 1) => ({
  source_key: `planka:42:c${index}`,
  name: `Carte ${index}`,
  work_state: 'ready_for_agent',
  contract: { status: 'complete', missing: [] },
});

const stage = (role, action, enabled) => ({ id: action, role, action, enabled, status: enabled ? 'required' : 'not_started' });

export function compileResult({ ready = true, blockers = [], id = 'ws-0123456789abcdef01234567' } = {}) {
  return {
    schema: 'korvanta.workstack_compile_result.v1',
    execution_started: false,
    plan: {
      schema: 'korvanta.workstack.v1',
      workstack_id: id,
      status: ready ? 'ready_for_human_review' : 'blocked',
      source: { source_key: 'planka:42:c1' },
      objective: { title: 'Corriger le rendu' },
      readiness: { ready, blockers },
      routing: { priority: 'quality' },
      stages: [
        stage('human_owner', 'confirm_scope', true),
        stage('planner', 'produce_bounded_plan', false),
        stage('worker', 'produce_isolated_patch_or_artifact', false),
        stage('independent_verifier', 'rerun_acceptance_checks', false),
        stage('human_owner', 'approve_merge_or_delivery', false),
      ],
      integrity: { digest: 'ef'.repeat(32) },
    },
  };
}

export const codexCandidate = (id = CODEX, label = 'Codex CLI 0.50', extra = {}) => ({
  id, label, provider: 'openai', kind: 'official_cli', available: true, environment: 'linux_native', version: '0.50.0', ...extra,
});

export function routerResult({ status = 'proposal_complete', candidates = [codexCandidate()], ...changes } = {}) {
  return {
    schema: 'korvanta.capability_router_result.v1',
    dry_run: true,
    execution_started: false,
    credentials_read: false,
    network_called: false,
    objective_kind: 'code',
    workstack_ref: { workstack_id: 'ws-0123456789abcdef01234567' },
    routing: {
      status,
      unresolved_roles: [],
      assignments: [{ role: 'worker', candidate_id: CODEX, candidate_label: 'Codex CLI 0.50', score: 91 }],
    },
    candidates,
    integrity: { digest: 'cd'.repeat(32) },
    ...changes,
  };
}

export const trialWorks = (worker = CODEX) => ({
  schema: 'korvanta.trialworks_compile_result.v1',
  experiment: {
    readiness: { protocol_ready: true },
    protocol_digest: '12'.repeat(32),
    integrity: { digest: '34'.repeat(32) },
    candidate_stacks: [{ key: 'codex-solo', available: true, bindings: [{ role: 'worker', candidate: { candidate_id: worker } }] }],
  },
});

export const isolation = { readiness: { isolation_backend_ready: true } };
export const runtime = { readiness: { runtime_ready: true } };
export const pilot = { pilot_id: 'twp-1', integrity: { digest: '56'.repeat(32) } };

export const BLOCKERS = ['hidden_suite_not_evaluated', 'peer_candidates_not_run', 'vendor_cost_not_measured', 'human_winner_decision_required'];

export function arenaResult({ duration = 300, candidate = CODEX } = {}) {
  return {
    schema: 'korvanta.workstack_arena_run_result.v1',
    run_id: 'wsa-run-1',
    workstack_ref: { workstack_id: 'ws-0123456789abcdef01234567', integrity_digest: 'ef'.repeat(32), raw_context_included: false },
    router_ref: { integrity_digest: 'cd'.repeat(32), dry_run_source_validated: true },
    benchmark: { id: 'dezize-dara-v1', track: 'codex_cli_visible_browser_pilot' },
    batch_ref: { stack_key: 'codex-solo', experiment_digest: '34'.repeat(32), protocol_digest: '12'.repeat(32) },
    reference_pilot_ref: { pilot_id: 'twp-1', integrity_digest: '56'.repeat(32) },
    candidate: {
      id: candidate, label: 'Codex CLI 0.50', adapter_kind: 'codex_cli_dezize_dara_v1', sandbox_mode: 'workspace-write',
      environment: 'linux_native', cli_invoked: true, subscription_or_vendor_quota_verified: false,
    },
    consent: {
      confirmed: true, scope: 'codex_cli_dezize_dara_pilot_v1', candidate_id: candidate, vendor_cli_network_allowed: true,
      vendor_cli_quota_or_cost_unknown_accepted: true, disposable_workspace_write_allowed: true, generated_code_execution_allowed: true,
      original_repository_write_allowed: false, board_write_allowed: false, merge_allowed: false, publish_allowed: false, hidden_suite_allowed: false,
    },
    budget: { max_duration_seconds: duration, max_attempts: 1, max_output_bytes: 524288 },
    execution: {
      started: true, succeeded: true, timed_out: false, attempts: 1, duration_ms: 40, output_budget_exceeded: false,
      stdout_bytes: 100, stderr_bytes: 20, raw_prompt_returned: false, raw_cli_output_returned: false,
    },
    submission: { materialized: true, exact_topology_verified: true, run_contract_unchanged: true, generated_code_executed: true, files_total: 4, digest: HEX },
    evaluator: {
      kind: 'deterministic_visible_static_gate', succeeded: true, independent_process: true, workspace_read_only: true,
      hidden_suite_used: false, visible_checks_total: 7, visible_checks_passed: 7, submission_digest: HEX,
    },
    browser_evaluator: {
      kind: 'chromium_visible_gameplay_gate', succeeded: true, independent_process: true, workspace_read_only: true,
      execution_copy_ephemeral: true, public_contract_only: true, hidden_suite_used: false, seeds_total: 3, viewports_total: 3,
      input_modes: ['keyboard', 'mouse', 'touch'], checks_total: 39, checks_passed: 39, submission_digest: HEX,
      screenshots: [{ sha256: HEX }, { sha256: HEX }, { sha256: HEX }],
    },
    security: {
      public_benchmark_prompt_only: true, original_repository_mounted: false, original_repository_modified: false, board_written: false,
      merged: false, published: false, hidden_suite_mounted: false, hidden_suite_used: false, credentials_read_by_korvanta: false,
      environment_allowlist_applied: true, vendor_cli_auth_status_inspected: false, vendor_cli_network_allowed_by_consent: true,
      host_read_scope_controlled_by_vendor_cli_sandbox: true, host_read_scope_independently_verified: false, raw_cli_output_returned: false,
      raw_cli_output_persisted: false, generated_code_executed: true, evaluator_process_isolated: true, temporary_workspace_removed: true,
      paths_returned: false,
    },
    cost: { amount_eur: null, status: 'vendor_cli_quota_or_cost_unknown', subscription_quota_inspected: false, direct_api_call_by_korvanta: false },
    human_gate: { status: 'review_required_before_any_winner_or_delivery', winner_approval_recorded: false, delivery_approval_recorded: false },
    readiness: {
      candidate_execution_verified: true, submission_structure_verified: true, visible_gameplay_verified: true,
      hidden_evaluator_verified: false, scientific_eligible: false, winner_declared: false, blockers: [...BLOCKERS].reverse(),
    },
    integrity: { digest: '78'.repeat(32) },
  };
}

const DECISIONS = {
  accept_for_future_comparison: ['signed_public_receipt_accepted', 'accepted_for_future_comparison', true, false, false],
  request_correction: ['new_public_run_requested', 'revision_requested', false, true, false],
  reject_run: ['signed_public_receipt_rejected', 'rejected_by_human', false, false, true],
};

export function reviewResult(decision = 'accept_for_future_comparison', runId = 'wsa-run-1') {
  const [reason, status, eligible, rerun, rejected] = DECISIONS[decision];
  return {
    schema: 'korvanta.workstack_human_review_result.v1',
    contract_version: '2026-07-14',
    review_id: 'wsr-review-1',
    recorded_at_ms: 1_700_000_000_000,
    source_ref: {
      schema: 'korvanta.workstack_arena_run_result.v1', run_id: runId, arena_integrity_digest: '78'.repeat(32),
      workstack_id: 'ws-0123456789abcdef01234567', candidate_id: CODEX, submission_digest: HEX, static_checks_passed: 7, browser_checks_passed: 39,
    },
    review: {
      decision, scope: 'signed_public_receipt_only', reviewer_role: 'local_human_operator', reason_code: reason, status,
      receipt_metrics_reviewed: true, limitations_reviewed: true, artifact_visual_inspected: false, artifact_quality_approved: false,
    },
    consequences: {
      comparison_eligible: eligible, rerun_recommended: rerun, run_rejected: rejected, delivery_authorized: false,
      winner_authorized: false, board_write_authorized: false, merge_authorized: false, publish_authorized: false,
    },
    security: {
      source_result_stored: false, raw_cli_output_stored: false, screenshot_stored: false, free_text_stored: false,
      execution_started: false, credentials_read: false,
    },
    integrity: { digest: 'AB'.repeat(32) },
  };
}
