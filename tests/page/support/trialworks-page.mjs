// The documents the TrialWorks panel reads, shaped as the core answers them
// (the page does not recompute their digests): a router result with local
// models, a compile result, hidden-suite receipts and statuses; and the
// panel installed alone on a small page with a stand-in core.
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

const evaluator = { candidate_id: 'trialworks:deterministic-evaluator', label: 'Evaluateur deterministe TrialWorks' };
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

const IDS = [
  'trialWorksState', 'trialWorksBenchmark', 'trialWorksClaimLevel', 'trialWorksSeedCount', 'trialWorksCandidateModel',
  'trialWorksBox', 'compileTrialWorksBtn', 'copyTrialWorksJsonBtn', 'copyTrialWorksProtocolBtn', 'clearTrialWorksBtn',
  'trialWorksVaultState', 'trialWorksVaultBox', 'sealTrialWorksVaultBtn', 'refreshTrialWorksVaultBtn', 'clearTrialWorksVaultBtn',
];

export async function settle() {
  for (let i = 0; i < 20; i += 1) await setImmediate();
}

// The panel on a small page whose core answers with ANSWER(name, args) (none:
// outside the application). facts: what other panels offer by name (the
// plan, the routing...); every call of a hook named in HOOKS is counted.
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
