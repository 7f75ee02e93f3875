// The workstack arena's rules: the Codex candidates, the missing steps, the
// run request, the page's acceptance of a run result against the states it
// was asked from, what the badge and the box say, and the receipt text.
// Pure functions of the values they are given.
import { at, frenchDecimal, frenchSeconds, isHex64, isPlainObject, listOf } from "../../lib/values.js";

export const WORKSTACK_ARENA_RUN_REQUEST_SCHEMA = "korvanta.workstack_arena_run_request.v1";
export const WORKSTACK_ARENA_RUN_RESULT_SCHEMA = "korvanta.workstack_arena_run_result.v1";
export const WORKSTACK_ARENA_CONSENT_SCOPE = "codex_cli_dezize_dara_pilot_v1";
export const WORKSTACK_ARENA_REFUSED = "preuve native Vodavarur Arena non conforme";
export const WORKSTACK_ARENA_DURATIONS = Object.freeze([180, 300, 600]);
export const DEFAULT_DURATION = 300;
export const MAX_OUTPUT_BYTES = 524288;
export const ARENA_BLOCKERS = Object.freeze(["hidden_suite_not_evaluated", "peer_candidates_not_run", "vendor_cost_not_measured", "human_winner_decision_required"]);
export const NO_CANDIDATE_ROUTED = "Aucun Codex CLI routé";
export const NO_CANDIDATE_BOUND = "Aucun Codex CLI lié à Codex Solo";
export const ARENA_CONFIRM =
  "Lancer le pilote Codex CLI ?\n\nCe run peut consommer le quota ou le coût associé à votre connexion Codex. Korvanta ne peut ni le mesurer ni le rembourser. Un seul Dezize Dara jetable sera modifié et exécuté.";

const text = (value) => (value === undefined || value === null || value === "" ? "" : String(value));
const positive = (value) => typeof value === "number" && Number.isFinite(value) && value > 0;

export const isWorkstackArenaCodexCandidateId = (value) => typeof value === "string" && /^codex-cli:[A-Za-z0-9._:-]{1,149}$/.test(value);

const candidateName = (candidate) => text(at(candidate, "label")) || text(at(candidate, "id"));

export function workstackArenaCodexCandidates(routing) {
  return listOf(at(routing, "candidates"))
    .filter((candidate) => at(candidate, "available") === true && at(candidate, "provider") === "openai" && at(candidate, "kind") === "official_cli" && isWorkstackArenaCodexCandidateId(at(candidate, "id")))
    .sort((a, b) => candidateName(a).localeCompare(candidateName(b), "fr"));
}

export function workstackArenaBoundCandidateId(trialWorks) {
  const stack = listOf(at(trialWorks, "experiment", "candidate_stacks")).find((entry) => at(entry, "key") === "codex-solo" && at(entry, "available") === true);
  const binding = listOf(at(stack, "bindings")).find((entry) => at(entry, "role") === "worker");
  const id = at(binding, "candidate", "candidate_id");
  return isWorkstackArenaCodexCandidateId(id) ? id : "";
}

// The options of the candidate select: [{ value, label }], never empty.
export function workstackArenaCandidateOptions(routing, trialWorks) {
  const bound = workstackArenaBoundCandidateId(trialWorks);
  const options = bound ? workstackArenaCodexCandidates(routing).filter((candidate) => candidate.id === bound).map((candidate) => ({ value: candidate.id, label: candidateName(candidate) })) : [];
  return options.length ? options : [{ value: "", label: NO_CANDIDATE_BOUND }];
}

// facts: { plan, routing, trialWorks, selected, sandboxMatches, isolation,
// runtime, pilot, quotaConsent, executionConsent }.
export function workstackArenaMissingSteps(facts) {
  const bound = workstackArenaBoundCandidateId(facts.trialWorks);
  const steps = [
    [at(facts.plan, "readiness", "ready") === true && at(facts.plan, "status") === "ready_for_human_review", "Compiler une Vodavarur prête pour revue humaine"],
    [at(facts.routing, "routing", "status") === "proposal_complete", "Détecter les capacités et obtenir un routage complet"],
    [Boolean(at(facts.trialWorks, "experiment", "readiness", "protocol_ready")), "Préparer l'expérience Dezize Dara dans TrialWorks"],
    [Boolean(facts.selected) && facts.selected === bound, "Lier un Codex CLI disponible à la stack Codex Solo"],
    [facts.sandboxMatches === true, "Matérialiser les workspaces TrialWorks vérifiés"],
    [at(facts.isolation, "readiness", "isolation_backend_ready") === true, "Vérifier le backend d'isolation"],
    [at(facts.runtime, "readiness", "runtime_ready") === true, "Vérifier Chromium dans le runtime isolé"],
    [isPlainObject(facts.pilot), "Valider le pilote technique de référence"],
    [facts.quotaConsent === true, "Accepter le quota ou coût Codex inconnu pour ce run"],
    [facts.executionConsent === true, "Autoriser l'écriture et l'exécution dans le workspace jetable"],
  ];
  return steps.filter(([done]) => !done).map(([, label]) => label);
}

export function workstackArenaConsent(candidateId) {
  return {
    confirmed: true,
    scope: WORKSTACK_ARENA_CONSENT_SCOPE,
    candidate_id: candidateId,
    vendor_cli_network_allowed: true,
    vendor_cli_quota_or_cost_unknown_accepted: true,
    disposable_workspace_write_allowed: true,
    generated_code_execution_allowed: true,
    original_repository_write_allowed: false,
    board_write_allowed: false,
    merge_allowed: false,
    publish_allowed: false,
    hidden_suite_allowed: false,
  };
}

export const workstackArenaDuration = (value) => (WORKSTACK_ARENA_DURATIONS.includes(Number(value)) ? Number(value) : DEFAULT_DURATION);

export function workstackArenaRequest({ plan, routing, trialWorks, pilot, isolation, candidateId, duration }) {
  return {
    schema: WORKSTACK_ARENA_RUN_REQUEST_SCHEMA,
    workstack: plan,
    capability_routing: routing,
    trialworks_result: trialWorks,
    reference_pilot_result: pilot,
    isolation_result: isolation,
    candidate_id: candidateId,
    consent: workstackArenaConsent(candidateId),
    budget: { max_duration_seconds: workstackArenaDuration(duration), max_attempts: 1, max_output_bytes: MAX_OUTPUT_BYTES },
  };
}

const SECURITY = Object.freeze({
  public_benchmark_prompt_only: true,
  original_repository_mounted: false,
  original_repository_modified: false,
  board_written: false,
  merged: false,
  published: false,
  hidden_suite_mounted: false,
  hidden_suite_used: false,
  credentials_read_by_korvanta: false,
  environment_allowlist_applied: true,
  vendor_cli_auth_status_inspected: false,
  host_read_scope_independently_verified: false,
  raw_cli_output_returned: false,
  raw_cli_output_persisted: false,
  generated_code_executed: true,
  evaluator_process_isolated: true,
  temporary_workspace_removed: true,
  paths_returned: false,
});

const all = (value, expected) => Object.entries(expected).every(([key, wanted]) => at(value, key) === wanted);
const sameArray = (a, b) => Array.isArray(a) && a.length === b.length && a.every((item, index) => item === b[index]);

// The run result when it holds against the page's states, else null.
// facts: { plan, routing, trialWorks, pilot }.
export function workstackArenaResult(result, facts) {
  if (!isPlainObject(result)) return null;
  const bound = workstackArenaBoundCandidateId(facts.trialWorks);
  const digest = at(result, "submission", "digest");
  const browser = at(result, "browser_evaluator");
  const execution = at(result, "execution");
  const budget = at(result, "budget");
  const consent = at(result, "consent");
  const expectedConsent = workstackArenaConsent(bound);
  const bytes = (value) => (value === undefined ? 0 : value);
  const screenshots = at(browser, "screenshots");
  const checks = [
    result.schema === WORKSTACK_ARENA_RUN_RESULT_SCHEMA,
    typeof result.run_id === "string" && /^wsa-[A-Za-z0-9_-]{1,76}$/.test(result.run_id),
    Boolean(bound) && at(result, "candidate", "id") === bound,
    all(at(result, "candidate"), { adapter_kind: "codex_cli_dezize_dara_v1", sandbox_mode: "workspace-write", cli_invoked: true, subscription_or_vendor_quota_verified: false }),
    all(at(result, "benchmark"), { id: "dezize-dara-v1", track: "codex_cli_visible_browser_pilot" }),
    at(result, "batch_ref", "stack_key") === "codex-solo",
    text(at(facts.plan, "workstack_id")) !== "" && at(result, "workstack_ref", "workstack_id") === at(facts.plan, "workstack_id"),
    isHex64(at(facts.plan, "integrity", "digest")) && at(result, "workstack_ref", "integrity_digest") === at(facts.plan, "integrity", "digest"),
    at(result, "workstack_ref", "raw_context_included") === false,
    isHex64(at(facts.routing, "integrity", "digest")) && at(result, "router_ref", "integrity_digest") === at(facts.routing, "integrity", "digest"),
    at(result, "router_ref", "dry_run_source_validated") === true,
    text(at(facts.trialWorks, "experiment", "integrity", "digest")) !== "" && at(result, "batch_ref", "experiment_digest") === at(facts.trialWorks, "experiment", "integrity", "digest"),
    text(at(facts.trialWorks, "experiment", "protocol_digest")) !== "" && at(result, "batch_ref", "protocol_digest") === at(facts.trialWorks, "experiment", "protocol_digest"),
    text(at(facts.pilot, "pilot_id")) !== "" && at(result, "reference_pilot_ref", "pilot_id") === at(facts.pilot, "pilot_id"),
    text(at(facts.pilot, "integrity", "digest")) !== "" && at(result, "reference_pilot_ref", "integrity_digest") === at(facts.pilot, "integrity", "digest"),
    isPlainObject(consent) && Object.keys(consent).length === 12 && all(consent, expectedConsent),
    isPlainObject(budget) && budget.max_attempts === 1 && budget.max_output_bytes === MAX_OUTPUT_BYTES && WORKSTACK_ARENA_DURATIONS.includes(budget.max_duration_seconds),
    all(execution, { started: true, succeeded: true, timed_out: false, attempts: 1, output_budget_exceeded: false, raw_prompt_returned: false, raw_cli_output_returned: false }),
    positive(at(execution, "duration_ms")),
    (() => {
      const total = bytes(at(execution, "stdout_bytes")) + bytes(at(execution, "stderr_bytes"));
      return typeof total === "number" && Number.isFinite(total) && total <= MAX_OUTPUT_BYTES;
    })(),
    all(at(result, "submission"), { materialized: true, exact_topology_verified: true, run_contract_unchanged: true, generated_code_executed: true, files_total: 4 }),
    isHex64(digest),
    all(at(result, "evaluator"), {
      kind: "deterministic_visible_static_gate",
      succeeded: true,
      independent_process: true,
      workspace_read_only: true,
      hidden_suite_used: false,
      visible_checks_total: 7,
      visible_checks_passed: 7,
      submission_digest: digest,
    }),
    all(browser, {
      kind: "chromium_visible_gameplay_gate",
      succeeded: true,
      independent_process: true,
      workspace_read_only: true,
      execution_copy_ephemeral: true,
      public_contract_only: true,
      hidden_suite_used: false,
      seeds_total: 3,
      viewports_total: 3,
      checks_total: 39,
      checks_passed: 39,
      submission_digest: digest,
    }),
    sameArray(at(browser, "input_modes"), ["keyboard", "mouse", "touch"]),
    Array.isArray(screenshots) && screenshots.length === 3 && screenshots.every((shot) => isHex64(at(shot, "sha256"))),
    all(at(result, "security"), SECURITY),
    isPlainObject(at(result, "cost")) && result.cost.amount_eur === null && all(result.cost, { status: "vendor_cli_quota_or_cost_unknown", subscription_quota_inspected: false, direct_api_call_by_korvanta: false }),
    all(at(result, "human_gate"), { status: "review_required_before_any_winner_or_delivery", winner_approval_recorded: false, delivery_approval_recorded: false }),
    all(at(result, "readiness"), {
      candidate_execution_verified: true,
      submission_structure_verified: true,
      visible_gameplay_verified: true,
      hidden_evaluator_verified: false,
      scientific_eligible: false,
      winner_declared: false,
    }),
    Array.isArray(at(result, "readiness", "blockers")) && sameArray([...result.readiness.blockers].sort(), [...ARENA_BLOCKERS].sort()),
    isHex64(at(result, "integrity", "digest")),
  ];
  return checks.every(Boolean) ? result : null;
}

const count = (value) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function workstackArenaSummary(result) {
  const seconds = Math.max(0.1, count(at(result, "execution", "duration_ms")) / 1000);
  const evaluator = at(result, "evaluator");
  const browser = at(result, "browser_evaluator");
  return {
    head: (text(at(result, "candidate", "label")) || "Codex CLI") + " · Dezize Dara exécuté",
    line: (text(at(result, "candidate", "environment")) || "environnement isolé") + " · " + frenchSeconds(seconds) + " · workspace supprimé après vérification",
    tiles: [
      ["Worker", "Codex exécuté", "1 essai borné"],
      ["Structure", `${count(at(evaluator, "visible_checks_passed"))}/${count(at(evaluator, "visible_checks_total"))}`, "contrôles statiques"],
      ["Gameplay", `${count(at(browser, "checks_passed"))}/${count(at(browser, "checks_total"))}`, "3 formats Chromium"],
      ["Coût / quota", "Inconnu", "connexion CLI utilisateur"],
    ],
    warning: "Exploratoire : aucun test caché, pair concurrent ou gagnant. Revue humaine obligatoire avant toute livraison.",
  };
}

export function workstackArenaReceiptMarkdown(result) {
  const evaluator = at(result, "evaluator");
  const browser = at(result, "browser_evaluator");
  return [
    "# Reçu Vodavarur Arena · pilote Codex",
    "",
    "- Run : " + text(at(result, "run_id")),
    "- Candidat : " + (text(at(result, "candidate", "label")) || text(at(result, "candidate", "id")) || "Codex CLI"),
    "- Environnement : " + (text(at(result, "candidate", "environment")) || "non exposé"),
    "- Durée : " + frenchDecimal(count(at(result, "execution", "duration_ms")), 0) + " ms",
    `- Contrôle statique : ${count(at(evaluator, "visible_checks_passed"))}/${count(at(evaluator, "visible_checks_total"))}`,
    `- Jeu Chromium : ${count(at(browser, "checks_passed"))}/${count(at(browser, "checks_total"))} · ${count(at(browser, "viewports_total"))} formats`,
    "- Soumission SHA-256 : " + (text(at(result, "submission", "digest")) || "absente"),
    "- Coût/quota : inconnu, géré par la connexion Codex CLI de l'utilisateur",
    "- Variables transmises : allowlist système minimale, sans clé API tierce",
    "- Dépôt utilisateur modifié : non",
    "- Board, merge ou publication : non",
    "- Tests cachés : non",
    "- Gagnant déclaré : non",
    "- Revue humaine requise : oui",
    "",
    "Ce reçu prouve un pilote public et exploratoire. Il ne constitue ni un benchmark scientifique ni une autorisation de livraison.",
  ].join("\n");
}

export function workstackArenaButtons({ inShell, busy, missing, accepted, error, hasCandidate }) {
  return {
    run: Boolean(inShell && !busy && missing.length === 0),
    copy: Boolean(accepted),
    clear: Boolean(!busy && (accepted || error)),
    candidate: Boolean(!busy && hasCandidate),
    duration: !busy,
  };
}

// The badge and the box: { badge, strong?, text } or { badge, summary }.
export function workstackArenaView({ inShell, busy, error, accepted, missing }) {
  if (!inShell) return { badge: "app native requise", text: "Le pilote Codex isolé est disponible uniquement dans l'application Windows/Linux." };
  if (busy) {
    return {
      badge: "Codex dans le workspace jetable",
      strong: "Dezize Dara est en construction",
      text: "Un seul essai, budget borné, workspace jetable. L'évaluation statique puis Chromium démarreront uniquement si Codex termine.",
    };
  }
  if (error) return { badge: "pilote refusé", strong: "Aucune preuve enregistrée", text: error };
  if (accepted) return { badge: "pilote Codex vérifié", summary: workstackArenaSummary(accepted) };
  if (missing.length) return { badge: missing.length + " prérequis", strong: "Préparer le pilote Codex", text: missing.join(" · ") };
  return {
    badge: "prêt sur consentement",
    strong: "Run strict prêt",
    text: "Codex recevra uniquement le contrat public Dezize Dara. Korvanta ne transmettra ni ne montera le dépôt d'origine, le board ou les tests cachés. Merge et publication resteront interdits.",
  };
}
