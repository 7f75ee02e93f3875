// The human review's rules: the decision table, the request, the page's
// check of the review document against the receipt shown, and what the
// badge and the box say. Pure functions of the values they are given.
import { at, isHex64, isPlainObject } from "../../lib/values.js";
import { WORKSTACK_ARENA_RUN_RESULT_SCHEMA } from "./rules.js";

export const WORKSTACK_REVIEW_REQUEST_SCHEMA = "korvanta.workstack_human_review_request.v1";
export const WORKSTACK_REVIEW_RESULT_SCHEMA = "korvanta.workstack_human_review_result.v1";
export const WORKSTACK_REVIEW_CONTRACT = "2026-07-14";
export const WORKSTACK_REVIEW_REFUSED = "décision native de revue non conforme";
export const DEFAULT_DECISION = "accept_for_future_comparison";
export const INVALID_DECISION = "Décision invalide";

const row = (label, reason, reasonLabel, status, eligible, rerun, rejected) =>
  Object.freeze({ label, reason, reasonLabel, status, consequences: Object.freeze({ comparison_eligible: eligible, rerun_recommended: rerun, run_rejected: rejected }) });

export const WORKSTACK_REVIEW_DECISIONS = Object.freeze({
  accept_for_future_comparison: row("Accepter pour comparaison", "signed_public_receipt_accepted", "Reçu public accepté", "accepted_for_future_comparison", true, false, false),
  request_correction: row("Demander un nouveau run", "new_public_run_requested", "Nouveau run public demandé", "revision_requested", false, true, false),
  reject_run: row("Rejeter ce reçu", "signed_public_receipt_rejected", "Reçu public rejeté", "rejected_by_human", false, false, true),
});

const STATUS_LABELS = Object.freeze({
  accepted_for_future_comparison: "Accepté pour comparaison",
  revision_requested: "Nouveau run demandé",
  rejected_by_human: "Reçu rejeté",
});

export const workstackReviewDecisionContract = (decision) =>
  Object.prototype.hasOwnProperty.call(WORKSTACK_REVIEW_DECISIONS, decision) ? WORKSTACK_REVIEW_DECISIONS[decision] : null;

export const workstackReviewStatusLabel = (status) => (Object.prototype.hasOwnProperty.call(STATUS_LABELS, status) ? STATUS_LABELS[status] : "Décision inconnue");

export function workstackReviewRequest(receipt, decision) {
  return {
    schema: WORKSTACK_REVIEW_REQUEST_SCHEMA,
    arena_result: receipt,
    decision,
    reason_code: workstackReviewDecisionContract(decision)?.reason ?? "",
    acknowledgements: { receipt_metrics_reviewed: true, limitations_reviewed: true, no_visual_artifact_claimed: true, no_delivery_or_winner_authorized: true },
  };
}

const AUTHORIZED = ["delivery_authorized", "winner_authorized", "board_write_authorized", "merge_authorized", "publish_authorized"];
const SECURITY = ["source_result_stored", "raw_cli_output_stored", "screenshot_stored", "free_text_stored", "execution_started", "credentials_read"];

// The review document when it holds against RECEIPT, else null.
export function workstackHumanReviewResult(review, receipt) {
  if (!isPlainObject(review) || !isPlainObject(receipt)) return null;
  const contract = workstackReviewDecisionContract(at(review, "review", "decision"));
  if (!contract) return null;
  const source = at(review, "source_ref");
  const body = at(review, "review");
  const consequences = at(review, "consequences");
  const security = at(review, "security");
  const checks = [
    review.schema === WORKSTACK_REVIEW_RESULT_SCHEMA,
    review.contract_version === WORKSTACK_REVIEW_CONTRACT,
    typeof review.review_id === "string" && /^wsr-[A-Za-z0-9_-]{1,76}$/.test(review.review_id),
    typeof review.recorded_at_ms === "number" && review.recorded_at_ms > 0,
    at(source, "schema") === WORKSTACK_ARENA_RUN_RESULT_SCHEMA,
    at(source, "run_id") === receipt.run_id,
    at(source, "arena_integrity_digest") === at(receipt, "integrity", "digest"),
    at(source, "workstack_id") === at(receipt, "workstack_ref", "workstack_id"),
    at(source, "candidate_id") === at(receipt, "candidate", "id"),
    at(source, "submission_digest") === at(receipt, "submission", "digest"),
    at(source, "static_checks_passed") === 7,
    at(source, "browser_checks_passed") === 39,
    at(body, "scope") === "signed_public_receipt_only",
    at(body, "reviewer_role") === "local_human_operator",
    at(body, "reason_code") === contract.reason,
    at(body, "status") === contract.status,
    at(body, "receipt_metrics_reviewed") === true,
    at(body, "limitations_reviewed") === true,
    at(body, "artifact_visual_inspected") === false,
    at(body, "artifact_quality_approved") === false,
    Object.entries(contract.consequences).every(([key, value]) => at(consequences, key) === value),
    AUTHORIZED.every((key) => at(consequences, key) === false),
    SECURITY.every((key) => at(security, key) === false),
    isHex64(at(review, "integrity", "digest")),
  ];
  return checks.every(Boolean) ? review : null;
}

export function workstackReviewButtons({ inShell, busy, receipt, accepted, decision, receiptAck, limitsAck }) {
  return {
    record: Boolean(inShell && !busy && receipt && !accepted && workstackReviewDecisionContract(decision) && receiptAck && limitsAck),
    copy: Boolean(accepted),
    clear: Boolean(!busy && accepted),
    locked: Boolean(busy || accepted),
  };
}

export function workstackReviewView({ inShell, busy, error, accepted, receiptAck, limitsAck }) {
  if (!inShell) return { badge: "app native requise", text: "La décision signée est disponible uniquement dans l'application Windows/Linux." };
  if (busy) return { badge: "signature locale", text: "Validation du reçu et création de la décision bornée. Aucun worker n'est relancé." };
  if (error) return { badge: "revue refusée", strong: "Aucune décision enregistrée", text: error };
  if (accepted) {
    const label = workstackReviewStatusLabel(at(accepted, "review", "status"));
    return {
      badge: label.toLocaleLowerCase("fr"),
      verdict: {
        head: label,
        scope: "Portée : reçu public signé uniquement · aucune capture ou code conservé",
        flags: [
          ["Comparaison", at(accepted, "consequences", "comparison_eligible") === true ? "autorisée" : "bloquée"],
          ["Livraison", "interdite"],
          ["Gagnant", "non déclaré"],
        ],
      },
    };
  }
  return {
    badge: receiptAck && limitsAck ? "prête à signer" : "2 accusés requis",
    strong: "Décision sans effet automatique",
    text: "Elle qualifie seulement ce reçu pour une comparaison future, un nouveau run manuel ou un rejet.",
  };
}
