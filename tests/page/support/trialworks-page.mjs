// The documents the TrialWorks panel reads, shaped as the core answers them
// (the page does not recompute their digests): a router result with local
// models, a compile result, hidden-suite and worker sandbox receipts and
// statuses, isolation and pilot results; and the panel installed alone on a
// small page with a stand-in core.
import { setImmediate } from 'node:timers/promises';

import { FakeDocument, createPageContext, el } from './fake-page.mjs';

export const HEX = 'ab'.repeat(32);
export const STACK_KEYS = ['codex-solo', 'claude-solo', 'hermes-codex-claude', 'ollama-local'];

const candidate = (id, label, extra = {}) => ({ id, label, available: true, kind: 'local_model', provider: 'ollama', ...extra });
export const routing = (candidates = []) => ({
  schema: 'korvanta.capability_router_result.v1',
  routing: { status: 'proposal_complete', assignments: [] },
  candidates,
  integrity: { digest: 'cd'.repeat(32) },
});
export const localModel = candidate;
export const plan = { schema: 'korvanta.workstack.v1', workstack_id: 'ws-1', integrity: { digest: 'ef'.repeat(32) } };

const evaluator = { candidate_id: 'trialworks:deterministic-evaluator', label: 'Évaluateur déterministe TrialWorks' };
const binding = (role, candidateValue) => ({ role, candidate: candidateValue, execution_started: false });

// A roster entry: the stack key, its bindings and its blockers.
export function stack(key, bindings, blockers = []) {
  return { key, label: key, available: blockers.length === 0, bindings, blockers, protocol_digest: HEX, execution_started: false, scores_computed: false };
}

export const STACKS = {
  codex: stack('codex-solo', [binding('worker', { candidate_id: 'codex-cli:codex', label: 'Codex CLI 0.50' }), binding('independent_verifier', evaluator)]),
  claude: stack('claude-solo', [binding('worker', null), binding('independent_verifier', evaluator)], ['missing_worker']),
  hermes: stack('hermes-codex-claude', [
    binding('planner', { candidate_id: 'hermes-agent:hermes', label: 'Hermes Agent' }),
    binding('worker', { candidate_id: 'codex-cli:codex', label: 'Codex CLI 0.50' }),
    binding('independent_verifier', { candidate_id: 'claude-code:claude', label: 'Claude Code 2.1' }),
  ]),
  local: stack('ollama-local', [
    binding('worker', { candidate_id: 'local-model:ollama_native:llama3.2:3b', label: 'llama3.2:3b' }),
    binding('independent_verifier', evaluator),
  ]),
};

// A compile result; changes go into the experiment, readiness into its
// readiness block, hiddenSuite replaces the protocol's hidden-suite block.
export function compileResult({ readiness = {}, hiddenSuite, stacks = [STACKS.codex, STACKS.hermes], ...changes } = {}) {
  return {
    schema: 'korvanta.trialworks_compile_result.v1',
    contract_version: '2026-07-12',
    compiler: 'korvanta-trialworks-v0',
    generated_at_ms: 1781600000000,
    prepare_only: true,
    execution_started: false,
    agents_started: false,
    worktrees_created: false,
    repository_modified: false,
    network_called: false,
    api_spend_eur: 0,
    experiment: {
      schema: 'korvanta.trialworks_experiment.v1',
      experiment_id: 'tw-0123456789abcdef01234567',
      benchmark: { id: 'dezize-dara-v1', version: '1.0.0-exploratory', public_task_included: false },
      claim_level: 'exploratory',
      protocol: {
        schema: 'korvanta.trialworks_protocol.v1',
        seeds: [17011, 17029, 17047],
        starter: { status: 'sealed', bundle_sha256: HEX },
        hidden_suite: hiddenSuite ?? { status: 'not_provisioned', contents_embedded: false, checks_total: 0, digest: null },
        score_policy: { weights_percent: { result: 50, efficiency: 20, speed: 15, cost: 15 } },
      },
      protocol_digest: '12'.repeat(32),
      candidate_stacks: stacks,
      readiness: {
        protocol_ready: true,
        exploratory_ready: true,
        scientific_ready: false,
        selected_claim_ready: true,
        blockers: [],
        warnings: ['scientific_claim_unavailable_until_hidden_suite_is_sealed'],
        ...readiness,
      },
      integrity: { digest: '34'.repeat(32) },
      ...changes,
    },
    policy: {},
    privacy: {},
    integrity: { digest: '56'.repeat(32) },
  };
}

// A hidden-suite receipt and the status that holds it.
export function receipt(changes = {}) {
  return {
    schema: 'korvanta.trialworks_hidden_suite_receipt.v1',
    suite_id: 'hs-00112233445566778899aabb',
    hidden_seeds_total: 5,
    private_checks_total: 5,
    suite_digest: '9f'.repeat(32),
    privacy: { suite_contents_returned: false, hidden_seeds_returned: false, private_check_ids_returned: false, vault_path_returned: false },
    security: { encrypted_at_rest: false, os_user_permissions_only: true, worker_access_blocked: false, evaluator_isolated: false },
    readiness: { locally_sealed: true, scientific_eligible: false, blockers: ['worker_sandbox_not_implemented', 'isolated_evaluator_not_implemented'] },
    integrity: { digest: '77'.repeat(32) },
    ...changes,
  };
}

export const vaultStatus = (held = null) => ({
  schema: 'korvanta.trialworks_hidden_suite_status.v1',
  contract_version: '2026-07-12',
  exists: held !== null,
  receipt: held,
  contents_returned: false,
  vault_path_returned: false,
});

export const sealResult = (held, replaced = false) => ({
  schema: 'korvanta.trialworks_hidden_suite_seal_result.v1',
  contract_version: '2026-07-12',
  created: true,
  replaced,
  receipt: held,
  contents_returned: false,
});

// A worker sandbox receipt for the default compile result's experiment, and
// the status, prepare and clear answers around it.
export function sandboxReceipt(changes = {}) {
  return {
    schema: 'korvanta.trialworks_worker_sandbox_receipt.v1',
    contract_version: '2026-07-13',
    batch_id: 'twsb-00112233445566778899aabb',
    benchmark_id: 'dezize-dara-v1',
    experiment_id: 'tw-0123456789abcdef01234567',
    experiment_digest: '34'.repeat(32),
    protocol_digest: '12'.repeat(32),
    candidate_stacks_total: 2,
    public_seeds_total: 3,
    workspaces_total: 6,
    starter_bundle_sha256: HEX,
    batch_digest: 'bd'.repeat(32),
    created_at_ms: 1781600000000,
    paths_returned: false,
    security: {
      fresh_workspace_per_run: true, workspace_outside_source_repository: true, starter_digest_verified: true,
      hidden_suite_material_copied: false, credentials_copied: false, source_repository_mounted: false,
      process_isolation_enforced: false, network_isolation_enforced: false, hidden_suite_access_blocked: false,
    },
    execution: { worker_started: false, command_executed: false, network_called: false, repository_modified: false, api_spend_eur: 0 },
    readiness: {
      workspace_batch_prepared: true, worker_execution_ready: false, scientific_eligible: false,
      blockers: ['worker_process_not_started', 'process_isolation_not_enforced', 'network_isolation_not_enforced', 'hidden_suite_not_worker_inaccessible', 'isolated_evaluator_not_implemented'],
    },
    integrity: { digest: 'c4'.repeat(32) },
    ...changes,
  };
}

export const sandboxStatus = (held = null) => ({
  schema: 'korvanta.trialworks_worker_sandbox_status.v1',
  contract_version: '2026-07-13',
  exists: held !== null,
  receipt: held,
  paths_returned: false,
  hidden_suite_contents_returned: false,
  worker_started: false,
  command_executed: false,
});

export const prepareResult = (held, replaced = false) => ({
  schema: 'korvanta.trialworks_worker_sandbox_prepare_result.v1',
  contract_version: '2026-07-13',
  prepared: true,
  replaced,
  worker_started: false,
  command_executed: false,
  paths_returned: false,
  receipt: held,
});

const CAPABILITY_NAMES = [
  'user_namespace_available', 'mount_namespace_available', 'network_namespace_available', 'pid_namespace_available',
  'workspace_write_canary_passed', 'host_root_hidden_in_canary', 'hidden_vault_not_mounted_by_policy',
];

// An isolation probe result: ready with the Linux bubblewrap backend, or
// (ready false) with no backend and the candidate's reason code.
export function isolationResult({ ready = true, reason = 'bubblewrap_not_installed', digest = 'a1'.repeat(32) } = {}) {
  const capabilities = Object.fromEntries(CAPABILITY_NAMES.map((name) => [name, ready]));
  return {
    schema: 'korvanta.trialworks_isolation_probe_result.v1',
    contract_version: '2026-07-13',
    probed_at_ms: 1781600000000,
    host_environment: 'linux',
    selected_backend: ready ? 'linux-bwrap-native' : null,
    candidates: [{
      id: 'linux-bwrap-native', label: 'Linux bubblewrap', environment: 'linux_native', available: ready, canary_passed: ready,
      version: ready ? 'bubblewrap 0.8.0' : null, reason_code: ready ? null : reason,
    }],
    capabilities: { isolation_backend_ready: ready, ...capabilities, outbound_network_request_attempted: false },
    security: {
      probe_attempted: true, canary_command_succeeded: ready, worker_started: false, worker_command_executed: false,
      credentials_read: false, paths_returned: false, hidden_suite_contents_returned: false, source_repository_mounted: false,
    },
    readiness: {
      isolation_backend_ready: ready, worker_execution_ready: false, scientific_eligible: false,
      blockers: [...(ready ? [] : ['verified_isolation_backend_unavailable']), 'worker_runner_not_implemented', 'worker_process_not_started', 'isolated_evaluator_not_implemented'],
    },
    integrity: { algorithm: 'SHA-256', digest },
  };
}

// A reference pilot result that the page accepts.
export function pilotResult() {
  return {
    schema: 'korvanta.trialworks_reference_pilot_result.v1',
    contract_version: '2026-07-13',
    pilot_id: 'twp-00112233445566778899aabb',
    selected_backend: 'linux-bwrap-native',
    consent: { confirmed: true, scope: 'reference_worker_pilot_v1', network_access: false, paid_api_allowed: false, candidate_cli_allowed: false },
    worker: { kind: 'deterministic_reference_fixture', started: true, command_executed: true, succeeded: true, timed_out: false, candidate_stack_executed: false, duration_ms: 412 },
    evaluator: {
      kind: 'deterministic_visible_gate', started: true, command_executed: true, succeeded: true, independent_process: true, workspace_read_only: true,
      timed_out: false, hidden_suite_used: false, visible_checks_total: 6, visible_checks_passed: 6, submission_digest: 'e5'.repeat(32), duration_ms: 388,
    },
    security: {
      process_isolation_enforced: true, network_namespace_enforced: true, temporary_workspace_removed: true, source_repository_mounted: false,
      hidden_suite_mounted: false, credentials_read: false, paths_returned: false, raw_worker_output_returned: false,
    },
    readiness: {
      reference_runner_verified: true, independent_visible_evaluator_verified: true, candidate_worker_execution_ready: false, scientific_eligible: false,
      blockers: ['candidate_cli_not_executed', 'hidden_suite_not_evaluated', 'multi_stack_runs_not_completed', 'cost_measurement_not_implemented'],
    },
    integrity: { digest: 'f0'.repeat(32) },
  };
}

const IDS = [
  'trialWorksState', 'trialWorksBenchmark', 'trialWorksClaimLevel', 'trialWorksSeedCount', 'trialWorksCandidateModel',
  'trialWorksBox', 'compileTrialWorksBtn', 'copyTrialWorksJsonBtn', 'copyTrialWorksProtocolBtn', 'clearTrialWorksBtn',
  'trialWorksVaultState', 'trialWorksVaultBox', 'sealTrialWorksVaultBtn', 'refreshTrialWorksVaultBtn', 'clearTrialWorksVaultBtn',
  'trialWorksSandboxState', 'trialWorksSandboxBox', 'prepareTrialWorksSandboxBtn', 'refreshTrialWorksSandboxBtn', 'clearTrialWorksSandboxBtn',
  'trialWorksIsolationState', 'trialWorksIsolationBox', 'probeTrialWorksIsolationBtn',
  'trialWorksRunnerState', 'trialWorksRunnerBox', 'runTrialWorksPilotBtn',
];

export async function settle() {
  for (let i = 0; i < 20; i += 1) await setImmediate();
}

// The panel on a small page whose core answers with ANSWER(name, args) (none:
// outside the application). facts: what other panels offer by name (the
// plan, the routing...); every call of a hook named in HOOKS is counted (a
// hook the panel offers itself still runs).
export async function loadTrialWorksPanel({ answer, facts = {}, hooks = [], confirm = () => true } = {}) {
  const document = new FakeDocument();
  for (const id of IDS) document.body.appendChild(el(document, `div#${id}`));
  const fieldset = el(document, 'fieldset#trialWorksStacks');
  const boxes = STACK_KEYS.map((key) => {
    const box = el(document, 'input', { type: 'checkbox', name: 'trialWorksStack' });
    box.value = key;
    box.checked = key !== 'ollama-local';
    fieldset.appendChild(box);
    return box;
  });
  document.body.appendChild(fieldset);
  document.getElementById('trialWorksBenchmark').value = 'dezize-dara-v1';
  document.getElementById('trialWorksClaimLevel').value = 'exploratory';
  document.getElementById('trialWorksSeedCount').value = '3';
  const calls = [];
  const statuses = [];
  const questions = [];
  const copied = [];
  const hookCalls = [];
  const page = createPageContext({
    document,
    shell: answer ? { core: { invoke: async (name, args) => {
      calls.push([name, args === undefined ? undefined : JSON.parse(JSON.stringify(args))]);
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
  page.module('app/panels/trialworks/trialworks.js');
  const offered = { setStatus: (text, tone = '') => void statuses.push([text, tone]), ...facts };
  for (const name of hooks) offered[name] = (...args) => void hookCalls.push([name, ...args]);
  page.context.__facts = offered;
  page.run('provide(__facts); installTrialWorks(panelContext(' + JSON.stringify([...IDS, 'trialWorksStacks']) + '));');
  // a hook the panel offers itself is counted, then runs
  page.context.__spy = (name, original) => (...args) => {
    hookCalls.push([name, ...args]);
    return original(...args);
  };
  page.context.__hooks = hooks;
  page.run('for (const name of __hooks) { const own = lookup(name); if (own && own !== __facts[name]) provide({ [name]: __spy(name, own) }); }');
  await settle();
  const els = Object.fromEntries([...IDS, 'trialWorksStacks'].map((id) => [id, document.getElementById(id)]));
  const named = (name) => calls.filter(([called]) => called === name);
  const tick = (key, checked) => {
    const box = boxes[STACK_KEYS.indexOf(key)];
    box.checked = checked;
    box.dispatch('change');
  };
  const offer = (more) => {
    Object.assign(offered, more);
    page.context.__more = more;
    page.run('provide(__more)');
  };
  const lookup = (name) => page.run(`lookup(${JSON.stringify(name)})`);
  return { page, els, boxes, calls, named, statuses, questions, copied, hookCalls, tick, offer, lookup };
}
