// The pilot step's rules: the page's check of the reference pilot result,
// the request with its consent, which control is enabled and what the badge
// and box say. Pure functions of the values they are given.
import { countOr0, frenchNumber, isHex64, listOf, member } from "../../lib/values.js";
import { isolationReady, trialWorksIsolationResult } from "./isolation-rules.js";

export const TRIALWORKS_REFERENCE_PILOT_REQUEST_SCHEMA = "korvanta.trialworks_reference_pilot_request.v1";
export const TRIALWORKS_REFERENCE_PILOT_RESULT_SCHEMA = "korvanta.trialworks_reference_pilot_result.v1";
export const PILOT_LEDGER_SOURCE = "trialworks_reference_pilot_verified";
export const PILOT_CONSENT_SCOPE = "reference_worker_pilot_v1";
export const PILOT_QUESTION =
  "Lancer le pilote technique TrialWorks ?\n\nIl exécute un worker déterministe sans IA, sans réseau et sans API payante, puis un évaluateur séparé. Il ne teste pas encore Codex, Claude ou Hermes.";

// Each block of the result with the members that must hold a given value.
const EXPECTED = Object.freeze({
  consent: { confirmed: true, scope: PILOT_CONSENT_SCOPE, network_access: false, paid_api_allowed: false, candidate_cli_allowed: false },
  worker: {
    kind: "deterministic_reference_fixture", started: true, command_executed: true, succeeded: true, timed_out: false,
    candidate_stack_executed: false,
  },
  evaluator: {
    kind: "deterministic_visible_gate", started: true, command_executed: true, succeeded: true, independent_process: true,
    workspace_read_only: true, timed_out: false, hidden_suite_used: false, visible_checks_total: 6, visible_checks_passed: 6,
  },
  security: {
    process_isolation_enforced: true, network_namespace_enforced: true, temporary_workspace_removed: true,
    source_repository_mounted: false, hidden_suite_mounted: false, credentials_read: false, paths_returned: false,
    raw_worker_output_returned: false,
  },
  readiness: {
    reference_runner_verified: true, independent_visible_evaluator_verified: true, candidate_worker_execution_ready: false,
    scientific_eligible: false,
  },
});
const REQUIRED_BLOCKERS = ["candidate_cli_not_executed", "hidden_suite_not_evaluated", "multi_stack_runs_not_completed", "cost_measurement_not_implemented"];
const BACKENDS = ["linux-bwrap-native", "wsl-bwrap"];

// The pilot result when the page can trust it, else null. The digest is not
// recomputed here.
export function trialWorksReferencePilotResult(result) {
  if (member(result, "schema") !== TRIALWORKS_REFERENCE_PILOT_RESULT_SCHEMA) return null;
  if (!isHex64(member(result.integrity, "digest"))) return null;
  if (!BACKENDS.includes(result.selected_backend)) return null;
  for (const [block, expected] of Object.entries(EXPECTED)) {
    if (Object.entries(expected).some(([key, value]) => member(result[block], key) !== value)) return null;
  }
  if (!isHex64(member(result.evaluator, "submission_digest"))) return null;
  const blockers = listOf(member(result.readiness, "blockers"));
  return REQUIRED_BLOCKERS.every((code) => blockers.includes(code)) ? result : null;
}

export function pilotRequest(isolation) {
  return {
    schema: TRIALWORKS_REFERENCE_PILOT_REQUEST_SCHEMA,
    isolation_result: isolation,
    consent: { confirmed: true, scope: PILOT_CONSENT_SCOPE, network_access: false, paid_api_allowed: false, candidate_cli_allowed: false },
  };
}

// facts: { native, busy, error, result, isolation (the held isolation
// result), workspacesReady }.
const isolationOk = (facts) => isolationReady(trialWorksIsolationResult(facts.isolation));
export const pilotControls = (facts) => ({ run: facts.native && !facts.busy && facts.workspacesReady && isolationOk(facts) });

export function pilotView(facts) {
  if (!facts.native) {
    return { badge: "app native requise", hint: "Le runner isolé est disponible uniquement dans l'application Windows/Linux." };
  }
  if (facts.busy) {
    return { badge: "pilote en cours", hint: "Worker de référence isolé, puis évaluateur séparé en lecture seule. Aucun CLI IA, réseau ou test caché." };
  }
  if (facts.error) return { badge: "pilote refusé", error: facts.error };
  const result = trialWorksReferencePilotResult(facts.result);
  if (!result) {
    return facts.workspacesReady && isolationOk(facts)
      ? {
          badge: "prêt sur consentement",
          hint: "Lance un pilote technique sans IA pour vérifier réellement le runner et l'évaluateur avant de brancher un CLI candidat.",
        }
      : { badge: "préflight requis", hint: "Prépare les workspaces et vérifie le backend d'isolation avant le pilote." };
  }
  return {
    badge: "transport isolé vérifié",
    lines: [
      "Worker de référence réussi · évaluateur indépendant 6/6",
      result.selected_backend + " · worker " + frenchNumber(countOr0(result.worker.duration_ms)) + " ms · vérification " +
        frenchNumber(countOr0(result.evaluator.duration_ms)) + " ms · soumission montée en lecture seule",
      "Aucun Codex, Claude, Hermes ou modèle local exécuté · aucun test caché · coût API 0 € · aucune conclusion scientifique",
    ],
  };
}
