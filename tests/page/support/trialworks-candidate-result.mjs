// The sealed answer of a local candidate that passed every gate, as the core
// writes it, for what the page holds (the candidate step's node and browser
// tests). held: the experiment's compile result, its local worker, the
// sandbox receipt, the pilot and isolation results, and the request sent.
export function candidateResult(held) {
  const digest = 'd1'.repeat(32);
  const suite = held.compile.experiment.protocol.hidden_suite;
  const worker = held.worker;
  const modelRef = worker.candidate_id.replace(/^local-model:ollama_(?:native|wsl):/, '');
  const runtime = worker.candidate_id.startsWith('local-model:ollama_wsl:') ? 'wsl' : 'native';
  const common = {
    browser_family: 'chromium', browser_origin: 'system', started: true, succeeded: true, timed_out: false, independent_process: true,
    workspace_read_only: true, execution_copy_ephemeral: true, network_namespace_enforced: true, submission_digest: digest,
  };
  return {
    schema: 'korvanta.trialworks_ollama_candidate_result.v3',
    contract_version: '2026-07-15',
    run_id: 'two-0123456789abcdef01234567',
    benchmark: { id: 'dezize-dara-v1', track: 'local_model_hidden_holdout_candidate' },
    batch_ref: {
      batch_id: held.sandbox.batch_id, experiment_digest: held.sandbox.experiment_digest, protocol_digest: held.sandbox.protocol_digest,
      stack_key: 'ollama-local', public_seed_sha256: '5e'.repeat(32),
    },
    reference_pilot_ref: { pilot_id: held.pilot.pilot_id, integrity_digest: held.pilot.integrity.digest },
    hidden_suite_ref: {
      suite_id: suite.suite_id, suite_digest: suite.digest, receipt_digest: suite.receipt_digest, hidden_seeds_total: suite.hidden_seeds_total,
      private_checks_total: 5, contents_returned: false,
    },
    host_environment: 'linux',
    selected_backend: held.isolation.selected_backend,
    candidate: {
      candidate_id: worker.candidate_id, adapter_kind: 'ollama_local_hidden_browser_v3', model_ref: modelRef, runtime,
      environment: runtime === 'wsl' ? 'ollama_wsl' : 'ollama_native', model_invoked: true, cli_agent_invoked: false,
    },
    consent: held.request.consent,
    budget: held.request.budget,
    generation: {
      started: true, succeeded: true, timed_out: false, attempts: 1, duration_ms: 41250, prompt_sha256: 'a0'.repeat(32), response_sha256: 'b0'.repeat(32),
      response_chars: 18000, prompt_eval_count: 900, eval_count: 4000, eval_duration_ms: 38000, total_duration_ms: 41000,
      raw_response_returned: false, raw_response_persisted: false,
    },
    submission: { materialized: true, exact_topology_verified: true, files_total: 4, bytes_total: 17000, digest, generated_code_executed: true },
    evaluator: {
      kind: 'deterministic_visible_static_gate', started: true, succeeded: true, timed_out: false, duration_ms: 212, independent_process: true,
      workspace_read_only: true, network_namespace_enforced: true, hidden_suite_used: false, visible_checks_total: 7, visible_checks_passed: 7, submission_digest: digest,
    },
    browser_evaluator: {
      ...common, kind: 'chromium_visible_gameplay_gate', controller_kind: 'trusted_public_contract_controller_v1', duration_ms: 8400,
      public_contract_only: true, hidden_suite_used: false, seeds_total: 3, viewports_total: 3, input_modes: ['keyboard', 'mouse', 'touch'],
      checks_total: 39, checks_passed: 39, screenshots: ['c1', 'c2', 'c3'].map((byte) => ({ sha256: byte.repeat(32) })),
    },
    hidden_evaluator: {
      ...common, kind: 'chromium_hidden_holdout_gate_v1', controller_kind: 'trusted_local_holdout_controller_v1', duration_ms: 12050,
      worker_generation_completed_before_suite_read: true, runtime_seed_inputs_injected: true, check_families_public_in_source: true,
      vault_file_mounted: false, vault_encrypted_at_rest: false, same_user_process_isolation_enforced: false,
      suite_id: suite.suite_id, suite_digest: suite.digest, hidden_seeds_total: suite.hidden_seeds_total, private_checks_total: 5, private_checks_passed: 5,
      viewports_total: 3, observations_returned: false, screenshots_returned: false, hidden_seeds_returned: false, private_check_ids_returned: false,
      paths_returned: false, attestation_digest: 'ad'.repeat(32),
    },
    security: {
      candidate_received_public_prompt_only: true, candidate_filesystem_context_supplied: false, candidate_tool_access: false,
      external_network_requested: false, loopback_ollama_requested: true, source_repository_mounted: false, hidden_suite_mounted: false,
      hidden_seed_runtime_inputs_used: true, hidden_seed_material_available_before_submission: false, hidden_observations_returned: false,
      credentials_read_by_korvanta: false, raw_model_output_returned: false, raw_model_output_persisted: false, generated_code_executed: true,
      evaluator_process_isolated: true, temporary_workspace_removed: true, paths_returned: false,
    },
    cost: { api_cost_eur: 0, api_status: 'not_incurred', local_energy_wh: null, energy_status: 'not_measured' },
    readiness: {
      candidate_generation_verified: true, candidate_submission_structure_verified: true, visible_browser_execution_verified: true,
      gameplay_verified: true, hidden_evaluator_verified: true, scientific_eligible: false, winner_declared: false,
      blockers: ['peer_candidates_not_run', 'local_energy_not_measured', 'hidden_check_families_public_in_source', 'same_user_vault_isolation_not_enforced'],
    },
    integrity: { algorithm: 'SHA-256', canonicalization: 'recursive-key-sort-json-v1', scope: 'canonical_document_without_integrity', digest: 'e7'.repeat(32) },
  };
}
