// The hidden-suite step's rules: the page's checks of the core's answers,
// the receipt it trusts, which controls are enabled and what the badge and
// box say. Pure functions of the values they are given.
import { at, countOr0, isHex64, member } from "../../lib/values.js";

export const TRIALWORKS_HIDDEN_SUITE_SEAL_REQUEST_SCHEMA = "korvanta.trialworks_hidden_suite_seal_request.v1";
export const TRIALWORKS_HIDDEN_SUITE_SEAL_RESULT_SCHEMA = "korvanta.trialworks_hidden_suite_seal_result.v1";
export const TRIALWORKS_HIDDEN_SUITE_STATUS_SCHEMA = "korvanta.trialworks_hidden_suite_status.v1";
export const TRIALWORKS_HIDDEN_SUITE_RECEIPT_SCHEMA = "korvanta.trialworks_hidden_suite_receipt.v1";

export const HIDDEN_SEED_COUNT = 5;
export const REPLACE_QUESTION =
  "Remplacer la suite cachée locale ? Les expériences liées à son ancienne empreinte devront être recréées.";
export const CLEAR_QUESTION =
  "Effacer la suite cachée locale ? Cette empreinte ne pourra plus être utilisée pour reproduire ses cas privés.";


// A digest as the boxes show it: its first 12 characters, "…" and its last 8.
export function shortDigest(digest) {
  const text = String(digest ?? "");
  return text.length > 20 ? text.slice(0, 12) + "…" + text.slice(-8) : text;
}

// The receipt of a hidden-suite status when the page can trust it, else null.
export function trialWorksVaultReceipt(status) {
  if (member(status, "exists") !== true) return null;
  const receipt = status.receipt;
  if (member(receipt, "schema") !== TRIALWORKS_HIDDEN_SUITE_RECEIPT_SCHEMA) return null;
  const falseFlags = [
    ["privacy", "suite_contents_returned"],
    ["privacy", "hidden_seeds_returned"],
    ["security", "encrypted_at_rest"],
    ["security", "worker_access_blocked"],
    ["readiness", "scientific_eligible"],
  ];
  if (falseFlags.some((path) => at(receipt, ...path) !== false)) return null;
  return isHex64(receipt.suite_digest) ? receipt : null;
}

// The digest of the receipt a status holds, and those an experiment and a
// stack plan were compiled with; null when there is none.
export const vaultReceiptDigest = (status) => at(status, "receipt", "integrity", "digest") ?? null;
export const experimentReceiptDigest = (result) => at(result, "experiment", "protocol", "hidden_suite", "receipt_digest") ?? null;
export const stackPlanReceiptDigest = (plan) => at(plan, "hidden_suite_ref", "receipt_digest") ?? null;

// The refusal of a status answer, or "" when the page keeps it.
export function vaultStatusFault(answer) {
  if (
    member(answer, "schema") !== TRIALWORKS_HIDDEN_SUITE_STATUS_SCHEMA ||
    answer.contents_returned !== false ||
    answer.vault_path_returned !== false
  ) {
    return "statut natif Hidden Suite non conforme";
  }
  return answer.exists === true && !trialWorksVaultReceipt(answer) ? "reçu Hidden Suite invalide" : "";
}

export function vaultSealRequest(replace) {
  return {
    schema: TRIALWORKS_HIDDEN_SUITE_SEAL_REQUEST_SCHEMA,
    benchmark_id: "dezize-dara-v1",
    hidden_seed_count: HIDDEN_SEED_COUNT,
    replace_existing: replace,
  };
}

// The status the page keeps after a seal, or null when the answer is not a
// seal result it accepts.
export function vaultStatusFromSeal(answer) {
  if (
    member(answer, "schema") !== TRIALWORKS_HIDDEN_SUITE_SEAL_RESULT_SCHEMA ||
    answer.contents_returned !== false ||
    at(answer, "receipt", "schema") !== TRIALWORKS_HIDDEN_SUITE_RECEIPT_SCHEMA
  ) {
    return null;
  }
  return {
    schema: TRIALWORKS_HIDDEN_SUITE_STATUS_SCHEMA,
    exists: true,
    receipt: answer.receipt,
    contents_returned: false,
    vault_path_returned: false,
  };
}

export const vaultClearAccepted = (answer) =>
  member(answer, "schema") === TRIALWORKS_HIDDEN_SUITE_STATUS_SCHEMA && answer.exists === false;

// facts: { native, busy, error, status }. Clearing is also offered while the
// step shows a refusal: a damaged vault refuses every other command, and the
// core's clear removes it without reading it.
export function vaultControls(facts) {
  const receipt = trialWorksVaultReceipt(facts.status);
  const open = facts.native && !facts.busy;
  return {
    seal: open,
    refresh: open,
    clear: open && (Boolean(receipt) || facts.error !== ""),
    sealLabel: receipt ? "Remplacer la suite" : "Sceller 5 seeds privés",
  };
}

// The badge and the box: { badge, hint }, { badge, error } or { badge, receipt }.
export function vaultView(facts) {
  if (!facts.native) {
    return { badge: "app native requise", hint: "Le vault local est disponible uniquement dans l'application Windows/Linux." };
  }
  if (facts.busy) {
    return { badge: "opération locale", hint: "Génération ou vérification locale. Aucun seed privé n'est renvoyé à l'interface." };
  }
  if (facts.error) return { badge: "vault refusé", error: facts.error };
  const receipt = trialWorksVaultReceipt(facts.status);
  if (!receipt) {
    return {
      badge: "non scellée",
      hint: "Génère cinq seeds privés dans les données locales de l'application. Le reçu expose seulement leur nombre et une empreinte.",
    };
  }
  return {
    badge: "scellée localement",
    receipt: {
      title: typeof receipt.suite_id === "string" && receipt.suite_id !== "" ? receipt.suite_id : "Suite cachée",
      counts:
        countOr0(receipt.hidden_seeds_total) + " seeds privés · " + countOr0(receipt.private_checks_total) +
        " familles de checks · SHA-256 " + (receipt.suite_digest ? shortDigest(receipt.suite_digest) : "absente"),
      limits:
        "Contenu non renvoyé · stockage local non chiffré · non monté dans le pilote ou Codex · lu seulement après gel du code pour le holdout Ollama",
    },
  };
}
