// The stack arena's attempts: the page's checks of the run results and
// failure receipts the evaluation answers, the stored list (its key, its
// bound, its reading), the clearing of one track's attempts, the copy of the
// newest one and what the page says of a new attempt. Pure functions of the
// values they are given.
import { at, isHex64, isPlainObject, member } from "../../lib/values.js";
import {
  TRIALWORKS_STACK_GREENFIELD_TASK_ID,
  rememberTrialWorksStackFailureDetail,
  trialWorksStackAttemptTaskId,
  trialWorksStackFailureLabel,
  trialWorksStackTaskProfile,
  trialWorksStackTaskResult,
} from "./rules.js";

export const TRIALWORKS_STACK_RUN_RESULT_SCHEMA = "korvanta.trialworks_stack_run_result.v1";
export const TRIALWORKS_STACK_FAILURE_RECEIPT_SCHEMA = "korvanta.trialworks_stack_failure_receipt.v1";
export const TRIALWORKS_STACK_RUNS_KEY = "korvanta.localHelmora.trialWorksStackRuns.v1";
export const TRIALWORKS_STACK_RUNS_MAX = 100;
export const TRIALWORKS_STACK_RUN_LEDGER_SOURCE = "trialworks_stack_run_verified";
export const TRIALWORKS_STACK_FAILURE_LEDGER_SOURCE = "trialworks_stack_failure_recorded";
const FINAL_BENCHMARK_ID = "dezize-dara-v1";
const CONCLUSIVE = "conclusive_artifact_failure";
const INCONCLUSIVE = "inconclusive_evaluation_failure";

// The (stage, reason code) pairs each failure status allows.
const FAILURE_OUTCOMES = Object.freeze({
  [CONCLUSIVE]: Object.freeze([
    ["artifact_import", "artifact_folder_contract_invalid"],
    ["artifact_contract", "artifact_submission_contract_invalid"],
    ["static_checks", "static_checks_failed"],
  ]),
  [INCONCLUSIVE]: Object.freeze([
    ["artifact_import", "artifact_folder_unreadable"],
    ["temporary_workspace", "temporary_workspace_unavailable"],
    ["browser_preflight", "browser_preflight_unavailable"],
    ["static_checks", "static_evaluator_unavailable"],
    ["visible_gameplay", "visible_evaluator_inconclusive"],
    ["hidden_holdout", "hidden_evaluator_inconclusive"],
  ]),
});

// Texts a receipt must never hold: raw outputs, user folders, credentials.
const RAW_TEXTS = Object.freeze(['"error":', '"stdout":', '"stderr":', "C:\\\\Users\\\\", "/home/", "/mnt/", "Bearer "]);

const startsWith = (value, prefix) => typeof value === "string" && value.startsWith(prefix);
const taskAllowed = (task) => task === undefined || task === null || trialWorksStackTaskResult(task) !== null;

// A run result the page keeps, else null.
export function trialWorksStackRunResult(value) {
  const holds =
    member(value, "schema") === TRIALWORKS_STACK_RUN_RESULT_SCHEMA &&
    at(value, "benchmark", "id") === FINAL_BENCHMARK_ID &&
    taskAllowed(value.task) &&
    startsWith(value.run_id, "twsr-") &&
    isHex64(at(value, "integrity", "digest")) &&
    at(value, "security", "subscription_automation") === false &&
    at(value, "provenance", "arrangement_attribution") === "user_declared" &&
    at(value, "provenance", "artifact_authorship_verified") === false &&
    at(value, "security", "temporary_workspace_removed") === true &&
    at(value, "readiness", "winner_declared") === false &&
    at(value, "readiness", "scientific_eligible") === false;
  return holds ? value : null;
}

function compactText(value) {
  try {
    return JSON.stringify(value);
  } catch {
    return null;
  }
}

// A failure receipt the page keeps, else null.
export function trialWorksStackFailureReceiptResult(value) {
  if (member(value, "schema") !== TRIALWORKS_STACK_FAILURE_RECEIPT_SCHEMA) return null;
  const status = at(value, "outcome", "status");
  const pairs = typeof status === "string" && Object.hasOwn(FAILURE_OUTCOMES, status) ? FAILURE_OUTCOMES[status] : null;
  const stage = at(value, "outcome", "stage");
  const reason = at(value, "outcome", "reason_code");
  const conclusive = status === CONCLUSIVE;
  const holds =
    pairs !== null &&
    pairs.some(([allowedStage, allowedReason]) => allowedStage === stage && allowedReason === reason) &&
    at(value, "benchmark", "id") === FINAL_BENCHMARK_ID &&
    taskAllowed(value.task) &&
    startsWith(value.attempt_id, "twsf-") &&
    isHex64(at(value, "integrity", "digest")) &&
    at(value, "integrity", "kind") === "integrity_digest_not_signature" &&
    at(value, "integrity", "provenance_authenticated") === false &&
    at(value, "outcome", "conclusive") === conclusive &&
    at(value, "outcome", "raw_error_stored") === false &&
    at(value, "security", "native_execution_confirmed") === true &&
    at(value, "security", "subscription_automation") === false &&
    at(value, "security", "external_network_during_evaluation") === false &&
    at(value, "security", "temporary_workspace_removed") === true &&
    at(value, "provenance", "arrangement_attribution") === "user_declared" &&
    at(value, "provenance", "artifact_authorship_verified") === false &&
    at(value, "readiness", "comparison_eligible") === false &&
    at(value, "readiness", "reliability_denominator_eligible") === conclusive &&
    at(value, "readiness", "scientific_eligible") === false &&
    at(value, "readiness", "winner_declared") === false;
  if (!holds) return null;
  const text = compactText(value);
  return text !== null && !RAW_TEXTS.some((raw) => text.includes(raw)) ? value : null;
}

// The member of an evaluation's answer that holds the core's reason beside
// a failure receipt, outside its seal; at most 200 characters and "…".
export const TRIALWORKS_STACK_FAILURE_DETAIL_KEY = "detail";
const DETAIL_MAX_CHARACTERS = 201;

const detailOf = (value) => {
  const detail = member(value, TRIALWORKS_STACK_FAILURE_DETAIL_KEY);
  return typeof detail === "string" && detail.trim() !== "" && Array.from(detail).length <= DETAIL_MAX_CHARACTERS ? detail : "";
};

// The attempt the page keeps from a value (a stored attempt or an
// evaluation's answer), else null. An answer's reason is taken off: the
// kept attempt is the sealed document, and the reason stays beside it in
// memory for its card.
export function trialWorksStackAttemptResult(value) {
  if (!isPlainObject(value) || !Object.hasOwn(value, TRIALWORKS_STACK_FAILURE_DETAIL_KEY)) {
    return trialWorksStackRunResult(value) ?? trialWorksStackFailureReceiptResult(value);
  }
  const { [TRIALWORKS_STACK_FAILURE_DETAIL_KEY]: _reason, ...sealed } = value;
  const run = trialWorksStackRunResult(sealed);
  if (run) return run;
  const receipt = trialWorksStackFailureReceiptResult(sealed);
  rememberTrialWorksStackFailureDetail(receipt, detailOf(value));
  return receipt;
}

export const trialWorksStackKeptRuns = (runs) => runs.slice(-TRIALWORKS_STACK_RUNS_MAX);

// A stored list as read at start-up: the entries CHECK does not answer null
// for, the last MAX; anything unreadable gives an empty list.
export function restoredCheckedList(text, check, max) {
  let parsed;
  try {
    parsed = JSON.parse(text ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((entry) => check(entry) !== null).slice(-max);
}

// The stored attempts: those that pass the attempt check, the last 100.
export const restoredTrialWorksStackRuns = (text) => restoredCheckedList(text, trialWorksStackAttemptResult, TRIALWORKS_STACK_RUNS_MAX);

const modeWords = (taskId) => (trialWorksStackTaskProfile(taskId)?.mode === "maintenance" ? "de maintenance" : "de construction");
const trackTitle = (taskId) => (trialWorksStackTaskProfile(taskId) ?? trialWorksStackTaskProfile(TRIALWORKS_STACK_GREENFIELD_TASK_ID)).title;

export function trialWorksStackClearQuestion(taskId) {
  return (
    "Effacer les reçus locaux de la piste « " + trackTitle(taskId) +
    " » et leurs revues de finition ? Les autres pistes et les entrées déjà ajoutées à Evidence Ledger seront conservées."
  );
}

export const trialWorksStackClearedNotice = (taskId) => "Tentatives " + modeWords(taskId) + " effacées";

// The attempts left once the track's are removed, and the run ids of the
// removed ones (whose finish reviews go with them). Legacy attempts stay.
export function trialWorksStackClearTrack(runs, taskId) {
  const kept = [];
  const runIds = [];
  for (const attempt of runs) {
    if (trialWorksStackAttemptTaskId(attempt) !== taskId) {
      kept.push(attempt);
      continue;
    }
    const runId = member(attempt, "run_id");
    if (typeof runId === "string") runIds.push(runId);
  }
  return { kept, runIds };
}

// The clipboard text of a document: two-space indentation and a final line feed.
export const trialWorksStackCopyText = (value) => JSON.stringify(value, null, 2) + "\n";

// The evidence ledger's source after an evaluation answered ATTEMPT.
export function trialWorksStackLedgerSource(attempt) {
  return trialWorksStackRunResult(attempt) ? TRIALWORKS_STACK_RUN_LEDGER_SOURCE : TRIALWORKS_STACK_FAILURE_LEDGER_SOURCE;
}

// What the status line says of a kept attempt: [text, tone].
export function trialWorksStackAttemptNotice(attempt) {
  if (trialWorksStackRunResult(attempt)) {
    const passed = at(attempt, "quality", "objective_checks_passed");
    const total = at(attempt, "quality", "objective_checks_total");
    return ["Run validé : " + String(passed) + "/" + String(total) + " checks", "ok"];
  }
  const label = trialWorksStackFailureLabel(attempt);
  if (at(attempt, "outcome", "status") === CONCLUSIVE) return ["Échec attribuable enregistré : " + label, "bad"];
  return ["Évaluation inconclusive enregistrée : " + label, ""];
}
