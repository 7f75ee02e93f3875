// The local candidate's rules: which routed local models may play the
// worker and which one is chosen, what the experiment names, when a run may
// start and what the panel says meanwhile, the request and its question,
// the page's check of the sealed result against what the page holds, and
// the summary of a verified result. Pure functions of the values they are
// given.
import { at, frenchDecimal, frenchSeconds, isHex64, isPlainObject, listOf, member, textOr } from "../../lib/values.js";
import { isStarterModelRef, sameOllamaModel } from "../../shared/model-refs.js";

export const TRIALWORKS_OLLAMA_CANDIDATE_REQUEST_SCHEMA = "korvanta.trialworks_ollama_candidate_request.v3";
export const TRIALWORKS_OLLAMA_CANDIDATE_RESULT_SCHEMA = "korvanta.trialworks_ollama_candidate_result.v3";
export const LOCAL_STACK = "ollama-local";
export const NO_LOCAL_MODEL = "Aucun modèle local routé";
export const CANDIDATE_LEDGER_SOURCE = "trialworks_ollama_candidate_verified";
export const DURATIONS = Object.freeze([180, 300, 600]);
export const DEFAULT_DURATION = 300;
export const REFUSED_ANSWER = "preuve native du candidat Ollama non conforme";
export const CANDIDATE_FALLBACK_ERROR = "Candidat Ollama impossible";

// ---- Identity and model choice ----

const CANDIDATE_PREFIX = /^local-model:ollama_(?:native|wsl):/;
const MODEL_REF = /^[A-Za-z0-9._:/-]{1,180}$/;

export function isTrialWorksModelRef(ref) {
  return typeof ref === "string" && MODEL_REF.test(ref) && !ref.startsWith("/") && !ref.includes("..") && !ref.includes("//");
}

export function isTrialWorksOllamaCandidateId(value) {
  if (typeof value !== "string") return false;
  const prefix = CANDIDATE_PREFIX.exec(value);
  return Boolean(prefix) && isTrialWorksModelRef(value.slice(prefix[0].length));
}

const candidateName = (candidate) => textOr(candidate.label, String(candidate.id));

// The router's local Ollama models that may fill the local stack's worker,
// by name in French order.
export function trialWorksLocalModelCandidates(routing) {
  return listOf(member(routing, "candidates"))
    .filter(
      (candidate) =>
        isPlainObject(candidate) &&
        candidate.available === true &&
        candidate.provider === "ollama" &&
        candidate.kind === "local_model" &&
        isTrialWorksOllamaCandidateId(candidate.id),
    )
    .map((candidate) => ({ id: candidate.id, label: candidateName(candidate) }))
    .sort((a, b) => a.label.localeCompare(b.label, "fr"));
}

export function trialWorksCandidateModelRef(candidate) {
  const id = isPlainObject(candidate) ? candidate.id : candidate;
  return String(id ?? "").replace(CANDIDATE_PREFIX, "");
}

// The model kept in the select: the previous choice while still offered,
// else the recommended model, else the first one that is not the starter,
// else the first; "" when none is offered.
export function chooseTrialWorksCandidate(candidates, previous, recommendedRef) {
  if (candidates.some((candidate) => candidate.id === previous)) return previous;
  const refOf = (candidate) => trialWorksCandidateModelRef(candidate);
  const chosen =
    (recommendedRef ? candidates.find((candidate) => sameOllamaModel(refOf(candidate), recommendedRef)) : undefined) ||
    candidates.find((candidate) => !isStarterModelRef(refOf(candidate))) ||
    candidates[0];
  return chosen ? chosen.id : "";
}

// The local model bound as the worker of the experiment's available local
// stack, or null.
export function trialWorksExperimentOllamaCandidate(result) {
  const stack = listOf(at(result, "experiment", "candidate_stacks")).find(
    (entry) => member(entry, "key") === LOCAL_STACK && member(entry, "available") === true,
  );
  const worker = listOf(member(stack, "bindings")).find((binding) => member(binding, "role") === "worker");
  const candidate = member(worker, "candidate");
  return isTrialWorksOllamaCandidateId(member(candidate, "candidate_id")) ? candidate : null;
}

// ---- Readiness, hints and the panel's state ----

// Whether the experiment's hidden-suite reference is the held vault receipt.
export function trialWorksCandidateSuiteReady(compile, vaultReceipt) {
  const suite = at(compile, "experiment", "protocol", "hidden_suite");
  if (!isPlainObject(vaultReceipt) || !isPlainObject(suite) || suite.status !== "locally_sealed") return false;
  const same = (value, expected) => typeof value === "string" && value === expected;
  return same(suite.suite_id, vaultReceipt.suite_id) && same(suite.digest, vaultReceipt.suite_digest) &&
    same(suite.receipt_digest, at(vaultReceipt, "integrity", "digest"));
}

// facts: { native, busy, error, result (already checked), selectedId,
// scannedModels, scanHeld (a scan of this PC is shown), localTicked (the local stack's box), compile, isolation, runtime, sandboxMatches, pilot, vaultReceipt }.
// Each precondition of a run, by name.
export function trialWorksCandidateReadiness(facts) {
  const worker = trialWorksExperimentOllamaCandidate(facts.compile);
  return {
    native: facts.native === true,
    model: facts.selectedId !== "",
    experiment: worker !== null,
    sameModel: worker !== null && worker.candidate_id === facts.selectedId,
    pilot: Boolean(facts.pilot),
    suite: trialWorksCandidateSuiteReady(facts.compile, facts.vaultReceipt),
    runtime: at(facts.runtime, "readiness", "runtime_ready") === true,
    isolation: at(facts.isolation, "readiness", "isolation_backend_ready") === true,
    workspaces: facts.sandboxMatches === true,
  };
}

export const trialWorksCandidateReady = (facts) => Object.values(trialWorksCandidateReadiness(facts)).every(Boolean);

// The first hint that applies, in the order the person fixes things.
const HINTS = [
  ["model", "Aucun modèle Ollama n'est routé et ce PC n'est pas encore analysé : lance d'abord « Analyser ce PC », puis Zuderorire Rerude (« Affecter les rôles »)."],
  ["experiment", "Coche Modèle Ollama local, puis prépare à nouveau l'expérience et les workspaces."],
  ["sameModel", "Le modèle choisi a changé. Recompile l'expérience pour signer cette identité exacte."],
  ["pilot", "Exécute d'abord le pilote technique de référence sur ce batch."],
  ["suite", "Scelle la suite cachée puis recompile l'expérience : le reçu local doit correspondre avant tout holdout."],
  ["runtime", "Vérifie Chromium dans le runtime isolé avant d'exécuter le code candidat."],
  ["isolation", "Prépare les workspaces et vérifie l'isolation avant le candidat local."],
  ["workspaces", "Prépare les workspaces et vérifie l'isolation avant le candidat local."],
];
export const READY_HINT =
  "Le modèle recevra uniquement le contrat public. Après gel du code, Chromium utilisera les seeds holdout sans monter le vault ni autoriser le réseau.";

// With "Modèle Ollama local" ticked, the experiment is what is missing: it
// was prepared before the box was ticked, or not yet.
export const EXPERIMENT_ONLY_HINT =
  "Modèle Ollama local est coché, mais l'expérience préparée ne le contient pas : prépare à nouveau l'expérience, puis les workspaces.";

// With a scan held that lists installed models, only the routing is missing.
export const ROUTING_ONLY_HINT =
  "Aucun modèle Ollama installé n'a été routé. Le scan de ce PC est déjà là : lance Zuderorire Rerude (« Affecter les rôles »).";

// With a scan held that lists no installed model, scanning again finds none:
// a model is what is missing.
export const NO_SCANNED_MODEL_HINT =
  "Le scan de ce PC ne trouve aucun modèle Ollama installé : installe un modèle (Modèles), relance le scan puis Zuderorire Rerude.";

export function trialWorksCandidateHint(facts) {
  const readiness = trialWorksCandidateReadiness(facts);
  const missing = HINTS.find(([name]) => !readiness[name]);
  if (missing && missing[0] === "model" && facts.scannedModels > 0) return ROUTING_ONLY_HINT;
  if (missing && missing[0] === "model" && facts.scanHeld === true) return NO_SCANNED_MODEL_HINT;
  if (missing && missing[0] === "experiment" && facts.localTicked === true) return EXPERIMENT_ONLY_HINT;
  return missing ? missing[1] : READY_HINT;
}

export const DEMO_TEXT = "Le candidat Ollama est disponible uniquement dans l'application Windows/Linux.";
export const BUSY_TEXT =
  "Le modèle reçoit la tâche publique. Une fois son code gelé, deux évaluateurs Chromium séparés contrôlent le gameplay visible puis cinq familles de holdout sans réseau.";
export const REFUSAL_TITLE = "Exécution candidate non prouvée";

// The state text and the box: { badge, message } for a plain text,
// { badge, error } for a refusal, { badge, summary } for a verified result.
export function trialWorksCandidateView(facts) {
  if (!facts.native) return { badge: "app native requise", message: DEMO_TEXT };
  if (facts.busy) return { badge: "génération puis holdout", message: BUSY_TEXT };
  if (facts.error) return { badge: "candidat refusé", error: facts.error };
  if (facts.result) return { badge: "holdout vérifié", summary: trialWorksCandidateSummary(facts.result) };
  return { badge: trialWorksCandidateReady(facts) ? "prêt sur consentement" : "préflight requis", message: trialWorksCandidateHint(facts) };
}

// Which controls can be used; offered: how many models the select holds.
export function trialWorksCandidateControls(facts, offered) {
  return {
    run: !facts.busy && trialWorksCandidateReady(facts),
    model: !facts.busy && offered > 0,
    duration: !facts.busy,
  };
}

// ---- The run ----

// The select's value as a duration in seconds (300 when it has none);
// null when it is not one of the offered budgets.
export function trialWorksCandidateDuration(value) {
  const seconds = value === "" || value === undefined || value === null ? DEFAULT_DURATION : Number(value);
  return DURATIONS.includes(seconds) ? seconds : null;
}

export function trialWorksCandidateQuestion(modelRef, duration) {
  return (
    "Lancer " + modelRef + " comme candidat TrialWorks ?\n\n" +
    "Budget : " + duration + " secondes, 1 tentative, coût API maximal 0 €. Le modèle reçoit seulement la tâche publique. " +
    "Après gel du code, Chromium exécute le contrôle visible puis 5 familles de holdout avec les seeds locales scellées, " +
    "sans monter le vault ni autoriser le réseau. Les familles de checks restent publiques et aucun score scientifique ou vainqueur ne sera déclaré."
  );
}

export const CANDIDATE_CONSENT = Object.freeze({
  confirmed: true,
  scope: "ollama_local_hidden_holdout_candidate_v3",
  candidate_model_allowed: true,
  external_network_access: false,
  loopback_ollama_allowed: true,
  paid_api_allowed: false,
  hidden_suite_allowed: true,
  generated_code_execution_allowed: true,
});

export const CANDIDATE_BUDGET_LIMITS = Object.freeze({ max_attempts: 1, max_api_cost_eur: 0, max_output_bytes: 524288 });

// held: { compile, pilot, isolation } as the page holds them.
export function trialWorksCandidateRequest(held, duration) {
  return {
    schema: TRIALWORKS_OLLAMA_CANDIDATE_REQUEST_SCHEMA,
    trialworks_result: held.compile,
    reference_pilot_result: held.pilot,
    isolation_result: held.isolation,
    consent: { ...CANDIDATE_CONSENT },
    budget: { max_duration_seconds: duration, ...CANDIDATE_BUDGET_LIMITS },
  };
}

// ---- The page's check of a result ----

const isPrefixed = (value, prefix) => typeof value === "string" && new RegExp("^" + prefix + "[A-Za-z0-9_-]{1,76}$").test(value);
const BROWSER_ORIGINS = ["system", "playwright_cache"];
const BACKENDS = ["linux-bwrap-native", "wsl-bwrap"];
const ENVIRONMENT_OF = Object.freeze({ native: "ollama_native", wsl: "ollama_wsl" });
const REQUIRED_BLOCKERS = [
  "peer_candidates_not_run", "local_energy_not_measured", "hidden_check_families_public_in_source",
  "same_user_vault_isolation_not_enforced",
];

// Whether every member named in VALUES has exactly that value.
const holds = (object, values) => isPlainObject(object) && Object.entries(values).every(([key, value]) => object[key] === value);
const positive = (value) => Number.isInteger(value) && value > 0;

const SECURITY = Object.freeze({
  candidate_received_public_prompt_only: true,
  candidate_filesystem_context_supplied: false,
  candidate_tool_access: false,
  external_network_requested: false,
  loopback_ollama_requested: true,
  source_repository_mounted: false,
  hidden_suite_mounted: false,
  hidden_seed_runtime_inputs_used: true,
  hidden_seed_material_available_before_submission: false,
  hidden_observations_returned: false,
  credentials_read_by_korvanta: false,
  raw_model_output_returned: false,
  raw_model_output_persisted: false,
  generated_code_executed: true,
  evaluator_process_isolated: true,
  temporary_workspace_removed: true,
  paths_returned: false,
});

function candidateChecks(candidate, worker) {
  const environment = ENVIRONMENT_OF[member(candidate, "runtime")];
  return (
    Object.hasOwn(ENVIRONMENT_OF, member(candidate, "runtime")) &&
    holds(candidate, { adapter_kind: "ollama_local_hidden_browser_v3", environment, model_invoked: true, cli_agent_invoked: false }) &&
    isTrialWorksModelRef(candidate.model_ref) &&
    isTrialWorksOllamaCandidateId(candidate.candidate_id) &&
    candidate.candidate_id === "local-model:" + environment + ":" + candidate.model_ref &&
    (worker === null || candidate.candidate_id === worker.candidate_id)
  );
}

function browserChecks(proof, digest) {
  return (
    holds(proof, {
      kind: "chromium_visible_gameplay_gate", controller_kind: "trusted_public_contract_controller_v1", browser_family: "chromium",
      started: true, succeeded: true, timed_out: false, independent_process: true, workspace_read_only: true,
      execution_copy_ephemeral: true, network_namespace_enforced: true, public_contract_only: true, hidden_suite_used: false,
      seeds_total: 3, viewports_total: 3, checks_total: 39, checks_passed: 39, submission_digest: digest,
    }) &&
    BROWSER_ORIGINS.includes(proof.browser_origin) &&
    positive(proof.duration_ms) &&
    JSON.stringify(proof.input_modes) === '["keyboard","mouse","touch"]' &&
    Array.isArray(proof.screenshots) && proof.screenshots.length === 3 &&
    proof.screenshots.every((shot) => isHex64(member(shot, "sha256")))
  );
}

function holdoutChecks(proof, reference, digest) {
  return (
    holds(proof, {
      kind: "chromium_hidden_holdout_gate_v1", controller_kind: "trusted_local_holdout_controller_v1", browser_family: "chromium",
      started: true, succeeded: true, timed_out: false, independent_process: true, workspace_read_only: true,
      execution_copy_ephemeral: true, network_namespace_enforced: true, worker_generation_completed_before_suite_read: true,
      runtime_seed_inputs_injected: true, check_families_public_in_source: true, vault_file_mounted: false,
      vault_encrypted_at_rest: false, same_user_process_isolation_enforced: false,
      suite_id: member(reference, "suite_id"), suite_digest: member(reference, "suite_digest"),
      hidden_seeds_total: member(reference, "hidden_seeds_total"), private_checks_total: 5, private_checks_passed: 5,
      viewports_total: 3, observations_returned: false, screenshots_returned: false, hidden_seeds_returned: false,
      private_check_ids_returned: false, paths_returned: false, submission_digest: digest,
    }) &&
    BROWSER_ORIGINS.includes(proof.browser_origin) &&
    positive(proof.duration_ms) &&
    isHex64(proof.attestation_digest)
  );
}

function suiteChecks(reference, compile) {
  const suite = at(compile, "experiment", "protocol", "hidden_suite");
  const seeds = member(reference, "hidden_seeds_total");
  return (
    isPrefixed(member(reference, "suite_id"), "hs-") &&
    isHex64(reference.suite_digest) && isHex64(reference.receipt_digest) &&
    Number.isInteger(seeds) && seeds >= 3 && seeds <= 16 &&
    holds(reference, { private_checks_total: 5, contents_returned: false }) &&
    holds(suite, { status: "locally_sealed", suite_id: reference.suite_id, digest: reference.suite_digest, receipt_digest: reference.receipt_digest })
  );
}

function readinessChecks(readiness) {
  const blockers = listOf(member(readiness, "blockers"));
  return (
    holds(readiness, {
      candidate_generation_verified: true, candidate_submission_structure_verified: true, visible_browser_execution_verified: true,
      gameplay_verified: true, hidden_evaluator_verified: true, scientific_eligible: false, winner_declared: false,
    }) &&
    REQUIRED_BLOCKERS.every((blocker) => blockers.includes(blocker))
  );
}

// held: { compile, isolation, sandboxReceipt, pilot } as the page holds
// them. Answers the result when every rule holds, else null. The integrity
// digest is not recomputed here.
export function trialWorksOllamaCandidateResult(result, held = {}) {
  if (!isPlainObject(result)) return null;
  const digest = at(result, "submission", "digest");
  const generation = result.generation;
  const budget = result.budget;
  const batch = result.batch_ref;
  const pilotRef = result.reference_pilot_ref;
  const sandbox = held.sandboxReceipt;
  const pilot = held.pilot;
  const valid =
    result.schema === TRIALWORKS_OLLAMA_CANDIDATE_RESULT_SCHEMA &&
    isHex64(at(result, "integrity", "digest")) &&
    isPrefixed(result.run_id, "two-") &&
    holds(result.benchmark, { id: "dezize-dara-v1", track: "local_model_hidden_holdout_candidate" }) &&
    BACKENDS.includes(result.selected_backend) &&
    result.selected_backend === member(held.isolation, "selected_backend") &&
    candidateChecks(result.candidate, trialWorksExperimentOllamaCandidate(held.compile)) &&
    isPlainObject(sandbox) &&
    holds(batch, { stack_key: LOCAL_STACK, batch_id: sandbox.batch_id, experiment_digest: sandbox.experiment_digest, protocol_digest: sandbox.protocol_digest }) &&
    isPlainObject(pilot) &&
    holds(pilotRef, { pilot_id: pilot.pilot_id, integrity_digest: at(pilot, "integrity", "digest") }) &&
    holds(result.consent, CANDIDATE_CONSENT) &&
    holds(budget, CANDIDATE_BUDGET_LIMITS) &&
    DURATIONS.includes(budget.max_duration_seconds) &&
    holds(generation, { started: true, succeeded: true, timed_out: false, attempts: 1, raw_response_returned: false, raw_response_persisted: false }) &&
    positive(generation.duration_ms) &&
    isHex64(generation.prompt_sha256) && isHex64(generation.response_sha256) &&
    isHex64(digest) &&
    holds(result.submission, { materialized: true, exact_topology_verified: true, files_total: 4, generated_code_executed: true }) &&
    holds(result.evaluator, {
      kind: "deterministic_visible_static_gate", started: true, succeeded: true, timed_out: false, independent_process: true,
      workspace_read_only: true, network_namespace_enforced: true, hidden_suite_used: false, visible_checks_total: 7,
      visible_checks_passed: 7, submission_digest: digest,
    }) &&
    browserChecks(result.browser_evaluator, digest) &&
    suiteChecks(result.hidden_suite_ref, held.compile) &&
    holdoutChecks(result.hidden_evaluator, result.hidden_suite_ref, digest) &&
    holds(result.security, SECURITY) &&
    holds(result.cost, { api_cost_eur: 0, api_status: "not_incurred", local_energy_wh: null, energy_status: "not_measured" }) &&
    readinessChecks(result.readiness);
  return valid ? result : null;
}

// ---- The summary of a verified result ----

const seconds = (ms) => frenchSeconds(Number(ms) / 1000);

// Four lines: the title, the timings, the visible recipe, the holdout.
export function trialWorksCandidateSummary(result) {
  const browser = result.browser_evaluator;
  return {
    title: String(at(result, "candidate", "model_ref") ?? "") + " · visible 39/39 · holdout 5/5",
    timings:
      (at(result, "candidate", "runtime") === "wsl" ? "Ollama WSL" : "Ollama natif") +
      " · génération " + seconds(at(result, "generation", "duration_ms")) +
      " · statique " + (Number.isFinite(at(result, "evaluator", "duration_ms")) ? frenchDecimal(at(result, "evaluator", "duration_ms"), 0) : "") +
      " ms · visible " + seconds(member(browser, "duration_ms")) +
      " · holdout " + seconds(at(result, "hidden_evaluator", "duration_ms")),
    visible:
      listOf(member(browser, "screenshots")).length + " captures vérifiées (recette visible) · " + String(member(browser, "seeds_total") ?? "") +
      " seeds · desktop + Android portrait/paysage · clavier, souris, tactile",
    holdout:
      String(at(result, "hidden_suite_ref", "hidden_seeds_total") ?? "") +
      " seeds absents du prompt · code gelé avant lecture du vault · aucune observation privée renvoyée · pas encore de score scientifique ni de vainqueur",
  };
}
