// The local candidate step "Candidat Ollama local": its rules (the identity
// rule, the router's local models, the model kept, the experiment's worker,
// readiness and hints, the page's check of a sealed result against what the
// suite's steps hold, the state texts the section badge counts) and the step
// alone on a small page with a stubbed command channel: what is sent, what
// a refusal shows, what a "no" leaves.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { changed } from './support/stack-arena-documents.mjs';
import { candidateResult as sealedResult } from './support/trialworks-candidate-result.mjs';
import {
  STACKS,
  compileResult,
  isolationResult,
  localModel,
  pilotResult,
  receipt,
  routing,
  sandboxReceipt,
  settle,
  stack,
} from './support/trialworks-page.mjs';

// the rules read the page's model-alias helpers: loaded with the page's modules
const modules = createPageContext();
const plain = (value) => JSON.parse(JSON.stringify(value));
const rules = modules.module('app/panels/trialworks-candidate/rules.js');
const { executionSummary } = modules.module('app/panels/trialworks/summary.js');

const LOCAL_ID = 'local-model:ollama_native:llama3.2:3b';
const SEALED_SUITE = {
  status: 'locally_sealed', suite_id: 'hs-00112233445566778899aabb', digest: '9f'.repeat(32), receipt_digest: '77'.repeat(32),
  hidden_seeds_total: 5, checks_total: 5, contents_embedded: false, encrypted_at_rest: false, worker_access_blocked: false, evaluator_isolated: false,
};
const compiled = (changes = {}) => compileResult({ stacks: [STACKS.codex, STACKS.local], hiddenSuite: SEALED_SUITE, ...changes });
const runtimeReady = { readiness: { runtime_ready: true } };

// What the suite's steps hold when every preflight is green.
const heldAll = () => ({
  compile: compiled(),
  isolation: isolationResult(),
  runtime: runtimeReady,
  sandboxReceipt: sandboxReceipt(),
  sandboxMatches: true,
  pilot: pilotResult(),
  vaultReceipt: receipt(),
});
const readyFacts = (changes = {}) => ({ native: true, busy: false, error: '', result: null, selectedId: LOCAL_ID, ...heldAll(), ...changes });

// A sealed result of LOCAL_ID on the held batch, pilot and suite.
function candidateResult() {
  const held = heldAll();
  return sealedResult({
    compile: held.compile,
    worker: { candidate_id: LOCAL_ID },
    sandbox: held.sandboxReceipt,
    pilot: held.pilot,
    isolation: held.isolation,
    request: { consent: rules.CANDIDATE_CONSENT, budget: { max_duration_seconds: 300, ...rules.CANDIDATE_BUDGET_LIMITS } },
  });
}

describe('TrialWorks candidate rules', () => {
  test('a local-model candidate id is a native or WSL prefix and a plain model reference of 1 to 180 characters', () => {
    const cases = [
      ['local-model:ollama_native:llama3.2:3b', true],
      ['local-model:ollama_wsl:qwen3:0.6b', true],
      ['local-model:ollama_native:library/llama3:8b-instruct_q4', true],
      ['local-model:ollama_native:' + 'a'.repeat(180), true],
      ['local-model:ollama_native:' + 'a'.repeat(181), false],
      ['local-model:ollama_native:', false],
      ['local-model:ollama_native:/llama3', false],
      ['local-model:ollama_native:llama..3', false],
      ['local-model:ollama_native:library//llama3', false],
      ['local-model:ollama_native:llama 3', false],
      ['local-model:ollama_native:lláma3', false],
      ['local-model:ollama_docker:llama3', false],
      ['local-model:ollama_native', false],
      ['codex-cli:codex', false],
      [42, false],
      [null, false],
    ];
    for (const [value, valid] of cases) assert.equal(rules.isTrialWorksOllamaCandidateId(value), valid, String(value));
  });

  test('the router offers its available local Ollama models with a valid id, by name in French order', () => {
    const offered = rules.trialWorksLocalModelCandidates(routing([
      localModel('local-model:ollama_native:zephyr:7b', 'Zephyr 7B'),
      localModel('local-model:ollama_wsl:qwen3:0.6b', undefined),
      localModel('local-model:ollama_native:mistral:7b', 'Édition Mistral'),
      localModel('local-model:ollama_native:llama3:8b', 'alpaca'),
      localModel('local-model:ollama_native:gone:1b', 'Gone', { available: false }),
      localModel('local-model:ollama_native:cloud:1b', 'Cloud', { provider: 'openai' }),
      localModel('local-model:ollama_native:tool:1b', 'Tool', { kind: 'cli_tool' }),
      localModel('local-model:ollama_native:/root', 'Root'),
      localModel('codex-cli:codex', 'Codex'),
      'not a candidate',
    ]));
    assert.deepEqual(plain(offered.map((candidate) => candidate.label)), ['alpaca', 'Édition Mistral', 'local-model:ollama_wsl:qwen3:0.6b', 'Zephyr 7B']);
    assert.deepEqual(plain(rules.trialWorksLocalModelCandidates(null)), []);
    assert.equal(rules.trialWorksCandidateModelRef({ id: 'local-model:ollama_wsl:qwen3:0.6b' }), 'qwen3:0.6b');
    assert.equal(rules.trialWorksCandidateModelRef('local-model:ollama_native:llama3.2:3b'), 'llama3.2:3b');
  });

  test('the model kept: the previous choice, else the recommended model, else the first not starter, else the first', () => {
    const starter = { id: 'local-model:ollama_native:qwen3:0.6b' };
    const llama = { id: 'local-model:ollama_native:llama3.2:latest' };
    const mistral = { id: 'local-model:ollama_wsl:mistral:7b' };
    const cases = [
      // candidates, previous choice, recommended reference, kept
      [[starter, llama], '', '', llama.id],
      [[starter, llama, mistral], '', 'mistral:7b', mistral.id],
      [[starter, mistral, llama], '', 'llama3.2', llama.id],
      [[starter, llama, mistral], mistral.id, 'llama3.2', mistral.id],
      [[starter, llama], mistral.id, '', llama.id],
      [[starter, llama], '', 'phi4:14b', llama.id],
      [[starter], '', '', starter.id],
      [[], llama.id, 'llama3.2', ''],
    ];
    for (const [candidates, previous, recommended, kept] of cases) {
      assert.equal(rules.chooseTrialWorksCandidate(candidates, previous, recommended), kept, JSON.stringify([previous, recommended]));
    }
  });

  test('the experiment names its local worker only for an available local stack with a valid id', () => {
    const local = STACKS.local.bindings[0].candidate;
    const cases = [
      [[STACKS.codex, STACKS.local], local],
      [[STACKS.codex, { ...STACKS.local, available: false }], null],
      [[STACKS.codex, stack('ollama-local', [{ role: 'worker', candidate: { candidate_id: 'local-model:ollama_native:/etc' } }])], null],
      [[STACKS.codex, STACKS.hermes], null],
    ];
    for (const [stacks, expected] of cases) assert.equal(rules.trialWorksExperimentOllamaCandidate(compileResult({ stacks })), expected);
    assert.equal(rules.trialWorksExperimentOllamaCandidate(null), null);
  });


  test('readiness: every preflight green, and each one missing alone keeps the run closed', () => {
    assert.equal(rules.trialWorksCandidateReady(readyFacts()), true);
    const cases = [
      ['outside the application', { native: false }],
      ['no model selected', { selectedId: '' }],
      ['no experiment', { compile: null }],
      ['another model selected', { selectedId: 'local-model:ollama_native:phi4:14b' }],
      ['no pilot', { pilot: null }],
      ['no vault receipt', { vaultReceipt: null }],
      ['a receipt of another seal', { vaultReceipt: receipt({ integrity: { digest: '78'.repeat(32) } }) }],
      ['a suite not locally sealed', { compile: compiled({ hiddenSuite: { ...SEALED_SUITE, status: 'sealed' } }) }],
      ['Chromium not verified', { runtime: { readiness: { runtime_ready: 'true' } } }],
      ['isolation not verified', { isolation: isolationResult({ ready: false }) }],
      ['workspaces of another experiment', { sandboxMatches: false }],
    ];
    for (const [what, change] of cases) assert.equal(rules.trialWorksCandidateReady(readyFacts(change)), false, what);
    // busy closes the button, not the readiness
    assert.deepEqual(plain(rules.trialWorksCandidateControls(readyFacts({ busy: true }), 1)), { run: false, model: false, duration: false });
    assert.deepEqual(plain(rules.trialWorksCandidateControls(readyFacts(), 0)), { run: true, model: false, duration: true });
  });

  test('the hints, in order: the first that applies', () => {
    const suiteBroken = { vaultReceipt: receipt({ integrity: { digest: '78'.repeat(32) } }) };
    // each row keeps what the rows above it fixed
    const rows = [
      [{ selectedId: '' }, "Aucun modèle Ollama n'est routé et ce PC n'est pas encore analysé : lance d'abord « Analyser ce PC », puis Zuderorire Rerude (« Affecter les rôles »)."],
      [{ compile: compiled({ stacks: [STACKS.codex, STACKS.hermes] }) }, "Coche Modèle Ollama local, puis prépare à nouveau l'expérience et les workspaces."],
      [{ selectedId: 'local-model:ollama_wsl:qwen3:8b' }, "Le modèle choisi a changé. Recompile l'expérience pour signer cette identité exacte."],
      [{ pilot: null }, "Exécute d'abord le pilote technique de référence sur ce batch."],
      [suiteBroken, "Scelle la suite cachée puis recompile l'expérience : le reçu local doit correspondre avant tout holdout."],
      [{ runtime: null }, "Vérifie Chromium dans le runtime isolé avant d'exécuter le code candidat."],
      [{ isolation: null }, "Prépare les workspaces et vérifie l'isolation avant le candidat local."],
      [{ sandboxMatches: false }, "Prépare les workspaces et vérifie l'isolation avant le candidat local."],
      [{}, 'Le modèle recevra uniquement le contrat public. Après gel du code, Chromium utilisera les seeds holdout sans monter le vault ni autoriser le réseau.'],
    ];
    for (let index = 0; index < rows.length; index += 1) {
      const broken = Object.assign({}, ...rows.slice(index).map(([change]) => change).reverse());
      assert.equal(rules.trialWorksCandidateHint(readyFacts(broken)), rows[index][1], String(index));
    }
  });

  test('with a scan held, the model hint asks for the routing, or for a model when the scan lists none', () => {
    for (const [scannedModels, scanHeld, hint] of [
      [2, true, "Aucun modèle Ollama installé n'a été routé. Le scan de ce PC est déjà là : lance Zuderorire Rerude (« Affecter les rôles »)."],
      [0, false, "Aucun modèle Ollama n'est routé et ce PC n'est pas encore analysé : lance d'abord « Analyser ce PC », puis Zuderorire Rerude (« Affecter les rôles »)."],
      // a scan that found none: scanning again finds none either
      [0, true, "Le scan de ce PC ne trouve aucun modèle Ollama installé : installe un modèle (Modèles), relance le scan puis Zuderorire Rerude."],
    ]) {
      assert.equal(rules.trialWorksCandidateHint(readyFacts({ selectedId: '', scannedModels, scanHeld })), hint, String([scannedModels, scanHeld]));
    }
    // a later missing step keeps its own hint
    assert.equal(rules.trialWorksCandidateHint(readyFacts({ pilot: null, scannedModels: 2 })), "Exécute d'abord le pilote technique de référence sur ce batch.");
  });

  test('with the local box ticked and an experiment without it, the hint asks for the experiment only', () => {
    for (const [localTicked, hint] of [
      [true, "Modèle Ollama local est coché, mais l'expérience préparée ne le contient pas : prépare à nouveau l'expérience, puis les workspaces."],
      [false, "Coche Modèle Ollama local, puis prépare à nouveau l'expérience et les workspaces."],
    ]) {
      assert.equal(rules.trialWorksCandidateHint(readyFacts({ compile: null, localTicked })), hint, String(localTicked));
    }
  });

  test('the page keeps a result only when every rule holds and it matches what the page holds', () => {
    const held = heldAll();
    assert.equal(rules.trialWorksOllamaCandidateResult(candidateResult(), held) !== null, true);
    // further blockers are tolerated; the WSL path with its own identity passes
    assert.notEqual(rules.trialWorksOllamaCandidateResult(changed(candidateResult(), ['readiness', 'blockers'], [...candidateResult().readiness.blockers, 'extra']), held), null);
    const wsl = changed(changed(changed(candidateResult(), ['candidate', 'runtime'], 'wsl'), ['candidate', 'environment'], 'ollama_wsl'), ['candidate', 'candidate_id'], 'local-model:ollama_wsl:llama3.2:3b');
    const wslStack = stack('ollama-local', [{ role: 'worker', candidate: { candidate_id: 'local-model:ollama_wsl:llama3.2:3b', environment: 'ollama_wsl' } }]);
    assert.notEqual(rules.trialWorksOllamaCandidateResult(wsl, { ...held, compile: compiled({ stacks: [STACKS.codex, wslStack] }) }), null);
    assert.equal(rules.trialWorksOllamaCandidateResult(wsl, held), null);
    const rows = [
      [['schema'], 'korvanta.trialworks_ollama_candidate_result.v2'],
      [['integrity', 'digest'], 'e7'.repeat(31)],
      [['run_id'], 'two-'],
      [['run_id'], 'two-' + 'a'.repeat(77)],
      [['run_id'], 'two-abc.def'],
      [['benchmark', 'id'], 'dezize-dara-v2'],
      [['benchmark', 'track'], 'local_model_candidate'],
      [['batch_ref', 'stack_key'], 'codex-solo'],
      [['selected_backend'], 'windows-native-none'],
      [['selected_backend'], 'wsl-bwrap'],
      [['candidate', 'adapter_kind'], 'ollama_cli'],
      [['candidate', 'candidate_id'], 'local-model:ollama_native:llama3.2:3c'],
      [['candidate', 'model_ref'], '/llama3.2:3b'],
      [['candidate', 'runtime'], 'docker'],
      [['candidate', 'environment'], 'ollama_wsl'],
      [['candidate', 'model_invoked'], false],
      [['candidate', 'cli_agent_invoked'], true],
      [['batch_ref', 'batch_id'], 'twsb-ffffffffffffffffffffffff'],
      [['batch_ref', 'experiment_digest'], '35'.repeat(32)],
      [['batch_ref', 'protocol_digest'], '13'.repeat(32)],
      [['reference_pilot_ref', 'pilot_id'], 'twp-ffffffffffffffffffffffff'],
      [['reference_pilot_ref', 'integrity_digest'], 'f1'.repeat(32)],
      [['consent', 'external_network_access'], true],
      [['consent', 'confirmed'], 'true'],
      [['budget', 'max_duration_seconds'], 240],
      [['budget', 'max_attempts'], 2],
      [['budget', 'max_api_cost_eur'], 1],
      [['budget', 'max_output_bytes'], 524287],
      [['generation', 'timed_out'], true],
      [['generation', 'attempts'], 2],
      [['generation', 'duration_ms'], 0],
      [['generation', 'response_sha256'], 'b0'],
      [['generation', 'raw_response_persisted'], true],
      [['submission', 'files_total'], 3],
      [['submission', 'exact_topology_verified'], false],
      [['submission', 'digest'], 'nothex'],
      [['evaluator', 'visible_checks_passed'], 6],
      [['evaluator', 'hidden_suite_used'], true],
      [['evaluator', 'submission_digest'], 'd2'.repeat(32)],
      [['browser_evaluator', 'kind'], 'chromium_gate'],
      [['browser_evaluator', 'browser_origin'], 'download'],
      [['browser_evaluator', 'hidden_suite_used'], true],
      [['browser_evaluator', 'checks_passed'], 38],
      [['browser_evaluator', 'input_modes'], ['keyboard', 'touch', 'mouse']],
      [['browser_evaluator', 'screenshots'], [{ sha256: 'c1'.repeat(32) }, { sha256: 'c2'.repeat(32) }]],
      [['browser_evaluator', 'screenshots', 2, 'sha256'], 'c3'],
      [['browser_evaluator', 'submission_digest'], 'd2'.repeat(32)],
      [['hidden_suite_ref', 'suite_id'], 'suite-1'],
      [['hidden_suite_ref', 'hidden_seeds_total'], 17],
      [['hidden_suite_ref', 'contents_returned'], true],
      [['hidden_suite_ref', 'receipt_digest'], '78'.repeat(32)],
      [['hidden_evaluator', 'vault_file_mounted'], true],
      [['hidden_evaluator', 'worker_generation_completed_before_suite_read'], false],
      [['hidden_evaluator', 'private_checks_passed'], 4],
      [['hidden_evaluator', 'suite_digest'], '9e'.repeat(32)],
      [['hidden_evaluator', 'hidden_seeds_returned'], true],
      [['hidden_evaluator', 'attestation_digest'], undefined],
      [['hidden_evaluator', 'submission_digest'], 'd2'.repeat(32)],
      [['security', 'paths_returned'], true],
      [['security', 'temporary_workspace_removed'], false],
      [['cost', 'local_energy_wh'], 0],
      [['cost', 'api_status'], 'incurred'],
      [['readiness', 'winner_declared'], true],
      [['readiness', 'scientific_eligible'], true],
      [['readiness', 'blockers'], ['peer_candidates_not_run', 'local_energy_not_measured', 'hidden_check_families_public_in_source']],
      [['readiness', 'blockers'], null],
    ];
    for (const [path, to] of rows) assert.equal(rules.trialWorksOllamaCandidateResult(changed(candidateResult(), path, to), held), null, path.join('/'));
    // what the page holds: the isolation's backend, the experiment's worker and suite, the batch and the pilot
    const heldRows = [
      ['another isolation backend', { isolation: { ...held.isolation, selected_backend: 'wsl-bwrap' } }],
      ['another worker in the experiment', { compile: compiled({ stacks: [STACKS.codex, stack('ollama-local', [{ role: 'worker', candidate: { candidate_id: 'local-model:ollama_native:phi4:14b' } }])] }) }],
      ['an experiment with another suite', { compile: compiled({ hiddenSuite: { ...SEALED_SUITE, digest: '9e'.repeat(32) } }) }],
      ['an experiment without a sealed suite', { compile: compiled({ hiddenSuite: { status: 'not_provisioned' } }) }],
      ['no sandbox receipt', { sandboxReceipt: null }],
      ['no pilot', { pilot: null }],
    ];
    for (const [what, change] of heldRows) assert.equal(rules.trialWorksOllamaCandidateResult(candidateResult(), { ...held, ...change }), null, what);
    assert.equal(rules.trialWorksOllamaCandidateResult(null, held), null);
  });

  test('the state texts, and how the section badge counts them', () => {
    const result = candidateResult();
    const cases = [
      [{ native: false }, 'app native requise', "Le candidat Ollama est disponible uniquement dans l'application Windows/Linux.", 'neutral'],
      [{ busy: true }, 'génération puis holdout', rules.BUSY_TEXT, 'busy'],
      [{ error: 'Un candidat Ollama TrialWorks est deja en cours.' }, 'candidat refusé', null, 'error'],
      [{ result }, 'holdout vérifié', null, 'verified'],
      [{}, 'prêt sur consentement', rules.READY_HINT, 'neutral'],
      [{ pilot: null }, 'préflight requis', "Exécute d'abord le pilote technique de référence sur ce batch.", 'pending'],
    ];
    const tones = { error: '1 étape à corriger', busy: 'opération locale en cours', verified: '1/6 étapes vérifiées', pending: '6 étapes avancées', neutral: '6 étapes avancées' };
    for (const [change, badge, message, counted] of cases) {
      const view = rules.trialWorksCandidateView(readyFacts(change));
      assert.equal(view.badge, badge);
      if (message) assert.equal(view.message, message);
      const summary = executionSummary(['', '', '', '', '', view.badge]);
      // "préflight requis" alone is pending with nothing verified: the section says so beside a verified step
      if (counted === 'pending') assert.equal(executionSummary(['scellée localement', '', '', '', '', view.badge]).text, '1/6 vérifiées · 1 à préparer');
      else assert.equal(summary.text, tones[counted], badge);
    }
    assert.deepEqual(plain(rules.trialWorksCandidateSummary(result)), {
      title: 'llama3.2:3b · visible 39/39 · holdout 5/5',
      timings: 'Ollama natif · génération 41,3 s · statique 212 ms · visible 8,4 s · holdout 12,1 s',
      visible: '3 captures vérifiées (recette visible) · 3 seeds · desktop + Android portrait/paysage · clavier, souris, tactile',
      holdout: '5 seeds absents du prompt · code gelé avant lecture du vault · aucune observation privée renvoyée · pas encore de score scientifique ni de vainqueur',
    });
  });
});

// ---------------------------------------------------------------- the step

const IDS = modules.module('app/panels/trialworks-candidate/ids.js').IDS;
const QUESTION = 'Lancer llama3.2:3b comme candidat TrialWorks ?\n\nBudget : 600 secondes, 1 tentative, coût API maximal 0 €. Le modèle reçoit seulement la tâche publique. ' +
  'Après gel du code, Chromium exécute le contrôle visible puis 5 familles de holdout avec les seeds locales scellées, sans monter le vault ni autoriser le réseau. ' +
  'Les familles de checks restent publiques et aucun score scientifique ou vainqueur ne sera déclaré.';

// The step alone on a small page: the suite's steps are stand-ins offering
// HELD (what heldAll() holds unless changed), the router offers MODELS; the
// core answers ANSWER(request) (none: outside the application); the person
// answers the question with CONFIRM. The ledger's source and the experiment's
// clear are recorded when OFFER names them.
async function loadCandidate({ answer, held = {}, models = [localModel(LOCAL_ID, 'llama3.2:3b')], confirm = () => true, ledger = true } = {}) {
  const document = new FakeDocument();
  for (const id of IDS) document.body.appendChild(el(document, (id.endsWith('Model') || id.endsWith('Duration') ? 'select#' : 'div#') + id));
  document.getElementById('trialWorksCandidateDuration').value = '300';
  const calls = [];
  const statuses = [];
  const questions = [];
  const hookCalls = [];
  const page = createPageContext({
    document,
    shell: answer ? { core: { invoke: async (name, args) => {
      calls.push([name, JSON.parse(JSON.stringify(args))]);
      return answer(args.request);
    } } } : undefined,
    globals: { confirm: (question) => (questions.push(question), confirm(question)) },
  });
  page.module('app/panels/trialworks-candidate/candidate.js');
  const holding = { ...heldAll(), ...held };
  const offered = {
    setStatus: (text, tone = '') => void statuses.push([text, tone]),
    trialWorksCompileResult: () => holding.compile,
    trialWorksIsolationResult: () => holding.isolation,
    trialWorksRuntimeResult: () => holding.runtime,
    trialWorksSandboxReceipt: () => holding.sandboxReceipt,
    trialWorksSandboxMatchesExperiment: () => holding.sandboxMatches,
    trialWorksReferencePilotResult: () => holding.pilot,
    trialWorksVaultReceipt: () => holding.vaultReceipt,
    clearTrialWorks: (...args) => void hookCalls.push(['clearTrialWorks', ...args]),
  };
  // no router on the page while MODELS is null
  if (models) offered.capabilityRouterResult = () => routing(models);
  if (ledger) {
    offered.setEvidenceLedgerSource = (source) => void hookCalls.push(['setEvidenceLedgerSource', source]);
    offered.renderEvidenceLedgerPanel = () => void hookCalls.push(['renderEvidenceLedgerPanel']);
  }
  page.context.__offered = offered;
  page.run(`provide(__offered); installTrialWorksCandidate(panelContext(${JSON.stringify(IDS)}));`);
  await settle();
  const els = Object.fromEntries(IDS.map((id) => [id, document.getElementById(id)]));
  const shown = () => ({
    badge: els.trialWorksCandidateState.textContent,
    box: els.trialWorksCandidateBox.textContent,
    boxClass: els.trialWorksCandidateBox.className,
    run: els.runTrialWorksCandidateBtn.disabled ? 'disabled' : 'enabled',
    model: els.trialWorksCandidateModel.disabled ? 'disabled' : 'enabled',
  });
  const click = async () => {
    els.runTrialWorksCandidateBtn.click();
    await settle();
  };
  const lookup = (name) => page.run(`lookup(${JSON.stringify(name)})`);
  return { page, els, calls, statuses, questions, hookCalls, shown, click, lookup, holding };
}

describe('TrialWorks candidate step', () => {
  test('outside the application it says so, keeps its button disabled and calls nothing', async () => {
    const step = await loadCandidate();
    assert.deepEqual(step.shown(), {
      badge: 'app native requise', box: "Le candidat Ollama est disponible uniquement dans l'application Windows/Linux.",
      boxClass: 'trialworks-candidate-box empty', run: 'disabled', model: 'enabled',
    });
    await step.click();
    assert.equal(await step.lookup('runTrialWorksOllamaCandidate')(), null);
    assert.deepEqual(step.questions, []);
  });

  test('without a router, or with no available local model, the empty option, the select and the button disabled, the scan hint', async () => {
    for (const models of [null, [localModel('local-model:ollama_native:gone:1b', 'Gone', { available: false })]]) {
      const step = await loadCandidate({ answer: () => candidateResult(), models });
      assert.deepEqual(step.els.trialWorksCandidateModel.children.map((option) => [option.value, option.textContent]), [['', 'Aucun modèle local routé']]);
      assert.deepEqual(step.shown(), {
        badge: 'préflight requis', box: "Aucun modèle Ollama n'est routé et ce PC n'est pas encore analysé : lance d'abord « Analyser ce PC », puis Zuderorire Rerude (« Affecter les rôles »).",
        boxClass: 'trialworks-candidate-box empty', run: 'disabled', model: 'disabled',
      });
      assert.equal(step.lookup('syncTrialWorksCandidateModelControl')(), '');
      await step.click();
      assert.deepEqual([step.questions, step.calls], [[], []]);
    }
  });

  test('a run sends the exact request, keeps the checked answer and names it to the ledger', async () => {
    const step = await loadCandidate({ answer: () => candidateResult() });
    assert.equal(step.shown().badge, 'prêt sur consentement');
    assert.equal(step.lookup('trialWorksSelectedCandidateId')(), LOCAL_ID);
    step.els.trialWorksCandidateDuration.value = '600';
    await step.click();
    assert.deepEqual(step.questions, [QUESTION]);
    assert.deepEqual(step.calls, [['run_trialworks_ollama_candidate', {
      request: {
        schema: 'korvanta.trialworks_ollama_candidate_request.v3',
        trialworks_result: plain(step.holding.compile),
        reference_pilot_result: plain(step.holding.pilot),
        isolation_result: plain(step.holding.isolation),
        consent: {
          confirmed: true, scope: 'ollama_local_hidden_holdout_candidate_v3', candidate_model_allowed: true, external_network_access: false,
          loopback_ollama_allowed: true, paid_api_allowed: false, hidden_suite_allowed: true, generated_code_execution_allowed: true,
        },
        budget: { max_duration_seconds: 600, max_attempts: 1, max_api_cost_eur: 0, max_output_bytes: 524288 },
      },
    }]]);
    assert.ok(Number.isInteger(step.calls[0][1].request.budget.max_duration_seconds));
    assert.deepEqual(step.statuses, [
      ['TrialWorks interroge llama3.2:3b via Ollama local...', ''],
      ['Gameplay visible et holdout de llama3.2:3b vérifiés sans réseau', 'ok'],
    ]);
    assert.deepEqual(step.hookCalls, [['setEvidenceLedgerSource', 'trialworks_ollama_candidate_verified'], ['renderEvidenceLedgerPanel']]);
    const shown = step.shown();
    assert.equal(shown.badge, 'holdout vérifié');
    assert.equal(shown.boxClass, 'trialworks-candidate-box');
    assert.ok(shown.box.startsWith('llama3.2:3b · visible 39/39 · holdout 5/5Ollama natif · génération 41,3 s'), shown.box);
    assert.equal(step.lookup('trialWorksOllamaCandidateResult')().run_id, 'two-0123456789abcdef01234567');

    // "no" leaves the result, the error and the status as they were
    const before = [step.shown(), step.statuses.length, step.calls.length];
    const refusing = await loadCandidate({ answer: () => candidateResult(), confirm: () => false });
    await refusing.click();
    assert.equal(refusing.questions.length, 1);
    assert.deepEqual([refusing.calls, refusing.statuses], [[], []]);
    assert.equal(refusing.shown().badge, 'prêt sur consentement');
    step.page.context.confirm = () => false;
    await step.click();
    assert.deepEqual([step.shown(), step.statuses.length, step.calls.length], before);
    assert.notEqual(step.lookup('trialWorksOllamaCandidateResult')(), null);

    // a new duration forgets the result and its error
    step.els.trialWorksCandidateDuration.dispatch('change');
    assert.equal(step.shown().badge, 'prêt sur consentement');
    assert.equal(step.lookup('trialWorksOllamaCandidateResult')(), null);
    // another model asks the experiment to be cleared: it signed the old identity
    step.els.trialWorksCandidateModel.dispatch('change');
    assert.deepEqual(step.hookCalls.at(-1), ['clearTrialWorks', true]);
  });

  test('a refusal of the core is shown verbatim; an answer failing the check is an Error; without a ledger nothing breaks', async () => {
    const cases = [
      [() => Promise.reject('Un candidat Ollama TrialWorks est deja en cours.'), 'Un candidat Ollama TrialWorks est deja en cours.'],
      [() => changed(candidateResult(), ['readiness', 'winner_declared'], true), 'Error: preuve native du candidat Ollama non conforme'],
      [() => Promise.reject(''), 'Candidat Ollama impossible'],
    ];
    for (const [answer, text] of cases) {
      const step = await loadCandidate({ answer, ledger: false });
      await step.click();
      assert.deepEqual(step.shown(), {
        badge: 'candidat refusé', box: 'Exécution candidate non prouvée' + text,
        boxClass: 'trialworks-candidate-box', run: 'enabled', model: 'enabled',
      });
      assert.deepEqual(step.statuses.at(-1), ['Candidat TrialWorks : ' + text, 'bad']);
      assert.equal(step.lookup('trialWorksOllamaCandidateResult')(), null);
    }
    // the forget hook the suite's steps call clears the refusal
    const step = await loadCandidate({ answer: cases[0][0] });
    await step.click();
    step.lookup('forgetTrialWorksOllamaCandidate')();
    assert.equal(step.shown().badge, 'prêt sur consentement');
  });

  test('a second click while a run is under way does nothing', async () => {
    let release;
    const step = await loadCandidate({ answer: () => new Promise((resolve) => (release = resolve)) });
    step.els.runTrialWorksCandidateBtn.click();
    await settle();
    assert.deepEqual([step.shown().badge, step.shown().run, step.shown().model], ['génération puis holdout', 'disabled', 'disabled']);
    assert.equal(step.els.trialWorksCandidateDuration.disabled, true);
    assert.equal(await step.lookup('runTrialWorksOllamaCandidate')(), null);
    assert.equal(step.calls.length, 1);
    release(candidateResult());
    await settle();
    assert.equal(step.shown().badge, 'holdout vérifié');
  });
});
