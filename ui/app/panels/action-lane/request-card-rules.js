// What a lane request's card shows, read from its request view: the action
// and state labels, the target lines, the plan line, the result line, the
// note and the buttons of the decisions it still allows; and the status
// line each decision ends with.
import { frenchGigabytes, frenchRate, rejectionText } from "../../lib/values.js";

const ACTION_LABELS = {
  install_model: "Installer un modèle Ollama",
  benchmark_model: "Benchmarker un modèle installé",
  export_report: "Exporter le rapport figé",
};

const STATE_LABELS = {
  awaiting_human: "En attente de votre décision",
  approved: "Autorisé pendant 2 minutes",
  executing: "Exécution en cours",
  completed: "Terminé",
  failed: "Échec borné",
  rejected: "Refusé",
  cancelled: "Annulé par le client",
  expired: "Autorisation expirée",
};

const AWAITING_NOTE =
  "Le client doit afficher cette cible et son SHA-256 dans la conversation. Votre réponse GO autorise ce plan une fois. Les boutons ci-dessous restent un parcours manuel de repli.";
const APPROVED_NOTE = "Une seconde boîte de dialogue système est obligatoire avant de consommer la capacité.";

const own = (object, key) => (object && typeof object === "object" && Object.hasOwn(object, key) ? object[key] : undefined);
const text = (value) => (typeof value === "string" ? value : "");
const isNumber = (value) => typeof value === "number" && Number.isFinite(value);
const figure = (value, missing) => (isNumber(value) ? frenchRate(value) : missing);

export function localActionLabel(action) {
  const value = text(action);
  return Object.hasOwn(ACTION_LABELS, value) ? ACTION_LABELS[value] : value || "Action locale";
}

export function localActionStateLabel(state) {
  const value = text(state);
  return Object.hasOwn(STATE_LABELS, value) ? STATE_LABELS[value] : value || "Inconnu";
}

function targetLines(action, plan) {
  const target = own(plan, "target");
  if (action === "export_report") {
    const digest = text(own(target, "content_sha256"));
    return [
      "Fichier : " + (text(own(target, "filename")) || "rapport.md"),
      "Destination : " + (own(target, "destination") === "downloads" ? "Téléchargements / Korvanta" : "Dossier sécurisé Korvanta"),
      "Contenu figé : SHA-256 " + digest.slice(0, 16) + "…",
    ];
  }
  const lines = [
    "Modèle : " + (text(own(target, "model")) || "inconnu"),
    "Runtime : " + (own(target, "runtime") === "wsl" ? "Ollama WSL" : "Ollama natif"),
  ];
  const preflight = own(plan, "preflight");
  if (action === "install_model") {
    lines.push("Téléchargement haut : " + (isNumber(own(preflight, "estimated_upper_gb")) ? frenchGigabytes(own(preflight, "estimated_upper_gb")) : "inconnu"));
    lines.push(
      own(preflight, "native_preflight_required_before_execution") === true
        ? "Runtime et espace disque : contrôlés après la confirmation système, avant tout téléchargement"
        : "Espace libre : " + (isNumber(own(preflight, "storage_free_gb")) ? frenchGigabytes(own(preflight, "storage_free_gb")) : "non mesuré"),
    );
  } else if (action === "benchmark_model") {
    const limit = own(own(plan, "limits"), "timeout_seconds");
    lines.push("Délai maximal : " + (isNumber(limit) ? limit : 45) + " s");
    lines.push("Téléchargement : aucun");
  }
  return lines;
}

// The decision's channel as the core names it, in words.
const CHANNEL_WORDS = {
  none: "décision en attente",
  os_native_dialog: "décidé dans le dialogue système",
  mcp_conversation_go: "GO déclaré dans la conversation",
};

function planLine(request) {
  const digest = text(own(request, "plan_sha256"));
  const excerpt = digest ? digest.slice(0, 12) + "…" + digest.slice(-8) : "empreinte absente";
  const channel = text(own(request, "decision_channel"));
  return "Plan SHA-256 " + excerpt + " · " + (CHANNEL_WORDS[channel] ?? (channel ? "canal " + channel : "décision en attente"));
}

function resultLine(action, state, result) {
  if (state === "failed") return "Le noyau a arrêté ou refusé l'opération.";
  if (state !== "completed") return "";
  if (action === "benchmark_model") {
    return figure(own(result, "estimated_tokens_per_second"), "--") + " tok/s · " + figure(own(result, "elapsed_ms"), "--") + " ms";
  }
  if (action === "export_report") return figure(own(result, "bytes_written"), "0") + " octets écrits";
  return figure(own(result, "elapsed_ms"), "--") + " ms";
}

// The card of one request view, as data.
export function localActionRequestCard(request) {
  const action = text(own(request, "action"));
  const state = text(own(request, "state"));
  const client = text(own(request, "client_label")) || text(own(request, "client_id")) || "Client local";
  const card = {
    requestId: text(own(request, "request_id")),
    state,
    actionLabel: localActionLabel(action),
    clientLine: client + " · " + text(own(request, "request_id")),
    stateLabel: localActionStateLabel(state),
    targetLines: targetLines(action, own(request, "plan")),
    planLine: planLine(request),
    resultLine: resultLine(action, state, own(request, "result")),
    note: "",
    buttons: [],
  };
  if (state === "awaiting_human") {
    card.note = AWAITING_NOTE;
    card.buttons = [
      { kind: "approve", label: "Vérifier et autoriser" },
      { kind: "reject", label: "Refuser" },
    ];
  } else if (state === "approved") {
    card.note = APPROVED_NOTE;
    card.buttons = [
      { kind: "execute", label: "Confirmer l'exécution" },
      { kind: "reject", label: "Révoquer" },
    ];
  }
  return card;
}

// Which decisions a request in STATE allows.
export const localActionDecisionAllowed = (kind, state) =>
  (kind === "approve" && state === "awaiting_human") ||
  (kind === "reject" && (state === "awaiting_human" || state === "approved")) ||
  (kind === "execute" && state === "approved");

const ledgerWritten = (answer) => {
  const ledger = own(answer, "ledger");
  return own(ledger, "appended") === true || own(ledger, "duplicate") === true;
};

const errorText = (error) => (error === undefined || error === null ? "" : rejectionText(error));

// The status line [text, tone] a decision ends with: its answer, or the
// error it was refused with.
export function localActionDecisionStatus(kind, { answer, error } = {}) {
  if (error !== undefined) {
    const prefix = { approve: "Autorisation non accordée : ", reject: "Refus non confirmé : ", execute: "Exécution locale non confirmée : " }[kind];
    return [prefix + errorText(error), "warn"];
  }
  if (kind === "approve") return ["Plan autorisé par le dialogue système pendant 2 minutes · pas encore exécuté", "warn"];
  if (kind === "reject") {
    return ledgerWritten(answer) ? ["Demande refusée et reçu ajouté au Ledger", "ok"] : ["Demande refusée · reçu Ledger non écrit", "warn"];
  }
  const success = own(answer, "success") === true;
  const message = text(own(answer, "message")) || (success ? "Action locale terminée" : "Action locale terminée avec erreur");
  if (ledgerWritten(answer)) return [message, success ? "ok" : "bad"];
  return [message + " · reçu Ledger non écrit", "warn"];
}

// Why the lane stopped after its last request: the action it ran changed
// the machine's proofs, so the capability snapshot the session froze was
// dropped. ACTION is the request's action.
export function localActionStopReason(action) {
  const change = {
    benchmark_model: "un nouveau benchmark",
    install_model: "un nouveau modèle, à scanner",
  }[text(action)];
  return (
    "Arrêt de sécurité : l'action exécutée a changé les preuves de cette machine" +
    (change ? " (" + change + ")" : "") +
    ". La voie d'action est arrêtée pour ne pas agir sur un instantané périmé ; génère un instantané à jour pour la rouvrir."
  );
}

// What a stop made of the requests still waiting (a decision or an
// execution): each one is cancelled, and nothing it planned ran. "" when
// none waited.
export function localActionCancelledByStop(requests) {
  const waiting = (Array.isArray(requests) ? requests : []).filter((request) => ["awaiting_human", "approved"].includes(text(own(request, "state"))));
  if (!waiting.length) return "";
  const named = waiting.map((request) => {
    const model = text(own(own(own(request, "plan"), "target"), "model"));
    return "« " + localActionLabel(own(request, "action")) + (model ? " · " + model : "") + " »";
  });
  return (
    (named.length > 1 ? "Les demandes " + named.join(", ") + " ont été annulées" : "La demande " + named[0] + " a été annulée") +
    " par l'arrêt de la voie d'action ; rien de ce qu'elle" + (named.length > 1 ? "s prévoyaient" : " prévoyait") + " n'a été exécuté."
  );
}
