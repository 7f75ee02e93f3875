// The TrialWorks runs whose answer comes after a page restart: the isolation
// probe, the Chromium preflight, the reference pilot and the local
// candidate, each started on a page whose core never answers it (the page
// is gone), then taken back on a new page from what the core kept: the
// command, the exact args and the keep tag the first page sent. The new page
// holds none of the documents the run was asked with; it shows the result
// (or the refusal) as the run's own answer would have, says that it was
// taken back; a step's run holds again the isolation result it rested on.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setImmediate } from 'node:timers/promises';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { candidateResult } from './support/trialworks-candidate-result.mjs';
import {
  STACKS,
  STACK_KEYS,
  compileResult,
  isolationResult,
  localModel,
  pilotResult,
  plan,
  prepareResult,
  receipt,
  routing,
  sandboxReceipt,
  sandboxStatus,
  settle,
  vaultStatus,
} from './support/trialworks-page.mjs';

const modules = createPageContext();
const plain = (value) => JSON.parse(JSON.stringify(value));
const candidateRules = modules.module('app/panels/trialworks-candidate/rules.js');
const { IDS } = modules.module('app/panels/trialworks/ids.js');
const CANDIDATE_IDS = modules.module('app/panels/trialworks-candidate/ids.js').IDS;

const LOCAL_ID = 'local-model:ollama_native:llama3.2:3b';
const SEALED_SUITE = {
  status: 'locally_sealed', suite_id: 'hs-00112233445566778899aabb', digest: '9f'.repeat(32), receipt_digest: '77'.repeat(32),
  hidden_seeds_total: 5, checks_total: 5, contents_embedded: false, encrypted_at_rest: false, worker_access_blocked: false, evaluator_isolated: false,
};
const compiled = () => compileResult({ stacks: [STACKS.codex, STACKS.local], hiddenSuite: SEALED_SUITE });

// A ready Chromium preflight report resting on the default isolation result.
function runtimeReport(isolation = isolationResult()) {
  return {
    schema: 'korvanta.trialworks_runtime_probe_result.v1',
    selected_backend: isolation.selected_backend,
    target_environment: 'linux_native',
    isolation_ref: { backend_ready: true, integrity_digest: isolation.integrity.digest, schema: isolation.schema },
    requirements: { bubblewrap: { ready: true }, chromium: { duration_ms: 640, family: 'chromium', launch_canary_passed: true, origin: 'system' } },
    readiness: { blockers: [], browser_runtime_ready: true, runtime_ready: true, scientific_eligible: false, worker_browser_execution_ready: true },
    guidance: { mode: 'none', command: null, requires_user_confirmation: true },
    security: {
      browser_launch_attempted: true, browser_launch_canary_succeeded: true, credentials_read: false, installation_started: false,
      network_request_attempted: false, paths_returned: false, probe_attempted: true, raw_browser_output_returned: false, worker_started: false,
    },
    integrity: { digest: 'c9'.repeat(32) },
  };
}

const localCandidate = () =>
  candidateResult({
    compile: compiled(),
    worker: { candidate_id: LOCAL_ID },
    sandbox: sandboxReceipt(),
    pilot: pilotResult(),
    isolation: isolationResult(),
    request: { consent: candidateRules.CANDIDATE_CONSENT, budget: { max_duration_seconds: 300, ...candidateRules.CANDIDATE_BUDGET_LIMITS } },
  });

// The core of both pages: the suite and the workspaces it keeps in STORE;
// the run of STORE.hung is never answered; the kept answers STORE.kept are
// handed to whoever takes them.
function core(store) {
  return async (name, args, options) => {
    store.calls.push([name, plain(args ?? {}), options?.keep]);
    if (name === store.hung) return new Promise(() => {});
    switch (name) {
      case 'plugin:kept|take': {
        const answers = store.kept;
        store.kept = [];
        return { answers, pending: 0 };
      }
      case 'get_trialworks_hidden_suite_status': return vaultStatus(receipt());
      case 'compile_trialworks_experiment': return compiled();
      case 'get_trialworks_worker_sandbox_status':
        // read after the kept answers are taken: the candidate waits for it
        await setImmediate();
        return sandboxStatus(store.batch);
      case 'prepare_trialworks_worker_sandbox':
        store.batch = sandboxReceipt();
        return prepareResult(store.batch);
      case 'probe_trialworks_isolation': return isolationResult();
      case 'probe_trialworks_runtime': return runtimeReport();
      case 'run_trialworks_reference_pilot': return pilotResult();
      default: throw new Error('unexpected ' + name);
    }
  };
}

// The panel on a new page of STORE's core; with TAKE, the page takes the
// kept answers at once after its install, as the entry does.
async function loadPage(store, { take = false } = {}) {
  const document = new FakeDocument();
  const tags = { trialWorksCandidateModel: 'select', trialWorksCandidateDuration: 'select', trialWorksStacks: 'fieldset' };
  for (const id of [...IDS, ...CANDIDATE_IDS]) document.body.appendChild(el(document, `${tags[id] ?? (id.endsWith('Btn') ? 'button' : 'div')}#${id}`));
  const stacks = document.getElementById('trialWorksStacks');
  for (const key of STACK_KEYS) {
    const box = el(document, 'input', { type: 'checkbox', name: 'trialWorksStack' });
    box.value = key;
    box.checked = true;
    stacks.appendChild(box);
  }
  document.getElementById('trialWorksBenchmark').value = 'dezize-dara-v1';
  document.getElementById('trialWorksClaimLevel').value = 'exploratory';
  document.getElementById('trialWorksSeedCount').value = '3';
  document.getElementById('trialWorksCandidateDuration').value = '300';
  const statuses = [];
  const ledger = [];
  const page = createPageContext({ document, shell: { core: { invoke: core(store) } }, globals: { confirm: () => true } });
  page.module('app/panels/trialworks/trialworks.js');
  page.context.__facts = {
    setStatus: (text, tone = '') => void statuses.push([text, tone]),
    setEvidenceLedgerSource: (source) => void ledger.push(source),
    workstackComposerPlan: () => plan,
    capabilityRouterResult: () => routing([localModel(LOCAL_ID, 'llama3.2:3b')]),
  };
  page.run(`provide(__facts); installTrialWorks(panelContext(${JSON.stringify(IDS)}));${take ? ' takeKeptAnswers();' : ''}`);
  await settle();
  const text = (id) => document.getElementById(id).textContent;
  const lookup = (name) => page.run(`lookup(${JSON.stringify(name)})`);
  const click = async (id) => {
    document.getElementById(id).click();
    await settle();
  };
  return { page, statuses, ledger, text, lookup, click };
}

const PREFIX = 'Résultat repris après la relance de la page · ';
const STEP_NOTE = 'Tu avais lancé cette étape avant la relance de la page : son résultat a été repris ici.';
const CANDIDATE_NOTE = 'Tu avais lancé ce candidat avant la relance de la page : son résultat a été repris ici.';
// Each run: what the person clicks first, its button, its command, its
// answer, then on the new page its badge and box, the result offered by
// name, the status line and the ledger's source; and, refused, its badge and
// the status line's own words.
const BEFORE = ['compileTrialWorksBtn', 'prepareTrialWorksSandboxBtn'];
const RUNS = [
  {
    what: 'the isolation probe', clicks: BEFORE, button: 'probeTrialWorksIsolationBtn', command: 'probe_trialworks_isolation', answer: isolationResult,
    badge: ['trialWorksIsolationState', 'canari isolé vérifié'], box: ['trialWorksIsolationBox', STEP_NOTE], held: 'trialWorksIsolationResult',
    status: ["Canari d'isolation TrialWorks vérifié", 'ok'], ledger: ['trialworks_isolation_probed'],
    refused: ['préflight refusé', 'Isolation TrialWorks : '],
  },
  {
    what: 'the Chromium preflight', clicks: [...BEFORE, 'probeTrialWorksIsolationBtn'], button: 'probeTrialWorksRuntimeBtn', command: 'probe_trialworks_runtime',
    answer: runtimeReport, badge: ['trialWorksRuntimeState', 'Chromium vérifié'], box: ['trialWorksRuntimeBox', STEP_NOTE], held: 'trialWorksRuntimeResult',
    status: ['Chromium isolé vérifié', 'ok'], ledger: [],
    refused: ['préflight refusé', 'Chromium TrialWorks : '],
  },
  {
    what: 'the reference pilot', clicks: [...BEFORE, 'probeTrialWorksIsolationBtn'], button: 'runTrialWorksPilotBtn', command: 'run_trialworks_reference_pilot',
    answer: pilotResult, badge: ['trialWorksRunnerState', 'transport isolé vérifié'], box: ['trialWorksRunnerBox', STEP_NOTE], held: 'trialWorksReferencePilotResult',
    status: ['Pilote isolé TrialWorks vérifié', 'ok'], ledger: ['trialworks_reference_pilot_verified'],
    refused: ['pilote refusé', 'Runner TrialWorks : '],
  },
  {
    what: 'the local candidate', clicks: [...BEFORE, 'probeTrialWorksIsolationBtn', 'probeTrialWorksRuntimeBtn', 'runTrialWorksPilotBtn'],
    button: 'runTrialWorksCandidateBtn', command: 'run_trialworks_ollama_candidate', answer: localCandidate,
    badge: ['trialWorksCandidateState', 'holdout vérifié'], box: ['trialWorksCandidateBox', CANDIDATE_NOTE], held: 'trialWorksOllamaCandidateResult',
    status: ['Gameplay visible et holdout de llama3.2:3b vérifiés sans réseau', 'ok'], ledger: ['trialworks_ollama_candidate_verified'],
    refused: ['candidat refusé', 'Candidat TrialWorks : '],
  },
];

// Starts RUN on a first page, which is gone before its answer; answers the
// store and the call the page sent, with its keep tag.
async function startedThenGone(run) {
  const store = { calls: [], batch: null, hung: run.command, kept: [] };
  const first = await loadPage(store);
  for (const id of run.clicks) await first.click(id);
  await first.click(run.button);
  const sent = store.calls.filter(([name]) => name === run.command);
  assert.equal(sent.length, 1, run.what);
  return { store, sent: sent[0] };
}

describe('TrialWorks runs taken back after a page restart', () => {
  test('each run marked with a tag of its own; on the new page its answer shown and said to be taken back', async () => {
    const tags = [];
    for (const run of RUNS) {
      const { store, sent: [command, args, tag] } = await startedThenGone(run);
      assert.match(String(tag), /^[A-Za-z0-9_-]{1,64}$/, run.what);
      tags.push(tag);
      store.kept = [{ tag, command, args, ok: plain(run.answer()) }];
      const next = await loadPage(store, { take: true });
      assert.equal(next.text(run.badge[0]), run.badge[1], run.what);
      assert.ok(next.text(run.box[0]).includes(run.box[1]), `${run.what}: ${next.text(run.box[0])}`);
      assert.notEqual(next.lookup(run.held)(), null, run.what);
      // a step's run rested on the isolation result, held again; the candidate's result is checked on its own documents
      assert.equal(next.text('trialWorksIsolationState'), run.command === 'run_trialworks_ollama_candidate' ? 'workspaces requis' : 'canari isolé vérifié', run.what);
      assert.deepEqual(next.statuses.at(-1), [PREFIX + run.status[0], run.status[1]], run.what);
      assert.deepEqual(next.ledger, run.ledger, run.what);
      // the new page runs nothing again
      assert.equal(store.calls.filter(([name]) => name === command).length, 1, run.what);
    }
    assert.equal(new Set(tags).size, RUNS.length);
  });

  test('a run refused after the restart is shown as its refusal, said to be taken back, with nothing held', async () => {
    for (const run of RUNS) {
      const { store, sent: [command, args, tag] } = await startedThenGone(run);
      store.kept = [{ tag, command, args, err: 'Le préflight a expiré.' }];
      const next = await loadPage(store, { take: true });
      assert.equal(next.text(run.badge[0]), run.refused[0], run.what);
      assert.ok(next.text(run.box[0]).includes('Le préflight a expiré.'), run.what);
      assert.equal(next.lookup(run.held)(), null, run.what);
      assert.deepEqual(next.statuses.at(-1), [PREFIX + run.refused[1] + 'Le préflight a expiré.', 'bad'], run.what);
    }
  });

  test('an answer of another tag, or one that rests on another isolation result than the one held, is not taken', async () => {
    const { store, sent: [command, args, tag] } = await startedThenGone(RUNS[1]);
    const other = isolationResult({ digest: 'b2'.repeat(32) });
    store.kept = [
      { tag: tag + '-other', command, args, ok: runtimeReport() },
      { tag, command, args: { request: { ...args.request, isolation_result: other } }, ok: runtimeReport(other) },
    ];
    const next = await loadPage(store);
    await next.click('compileTrialWorksBtn');
    await next.click('prepareTrialWorksSandboxBtn');
    await next.click('probeTrialWorksIsolationBtn');
    const before = next.statuses.length;
    next.page.run('takeKeptAnswers()');
    await settle();
    assert.equal(next.text('trialWorksRuntimeState'), 'à vérifier');
    assert.equal(next.lookup('trialWorksRuntimeResult')(), null);
    assert.equal(next.statuses.length, before);
  });
});
