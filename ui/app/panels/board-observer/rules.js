// The board observer's rules: the request, the page's acceptance of the
// answer, the labels of contract gaps and board warnings, and what the badge
// and the box say. Pure functions of the values they are given.
import { at, member } from "../../lib/values.js";

export const BOARD_OBSERVER_REQUEST_SCHEMA = "korvanta.board_observer_request.v1";
export const BOARD_OBSERVER_RESULT_SCHEMA = "korvanta.board_observer_result.v1";
export const BOARD_OBSERVER_TIMEOUT_SECONDS = 12;
export const BOARD_OBSERVER_INCOMPLETE = "réponse native incomplète";
export const BOARD_OBSERVER_MAX_ROWS = 6;

const GAP_LABELS = Object.freeze({
  context: "contexte",
  acceptance_checks: "critères d'acceptation",
  permission_boundary: "limites d'autorisation",
});

const WARNING_LABELS = Object.freeze({
  unmapped_lanes: "colonnes non reconnues",
  ready_for_agent_lane_missing: "colonne Ready for Agent absente",
  review_lane_missing: "colonne Review absente",
  done_lane_missing: "colonne Done absente",
  incomplete_card_contracts: "contrats de carte incomplets",
});

const own = (table, code) => (Object.prototype.hasOwnProperty.call(table, code) ? table[code] : String(code));

export const boardGapLabel = (code) => own(GAP_LABELS, code);
export const boardWarningLabel = (code) => own(WARNING_LABELS, code);

// The three fields, trimmed.
export function boardObserverFields({ url, boardId, apiKey }) {
  return { url: String(url ?? "").trim(), boardId: String(boardId ?? "").trim(), apiKey: String(apiKey ?? "").trim() };
}

export const boardObserverFieldsFilled = (fields) => Boolean(fields.url && fields.boardId && fields.apiKey);

export function boardObserverRequest(fields) {
  return {
    schema: BOARD_OBSERVER_REQUEST_SCHEMA,
    adapter: "planka",
    instance_url: fields.url,
    board_id: fields.boardId,
    api_key: fields.apiKey,
    timeout_seconds: BOARD_OBSERVER_TIMEOUT_SECONDS,
  };
}

// An answer the page keeps: a read-only result document with its snapshot.
export function boardObserverAccepted(answer) {
  return (
    member(answer, "schema") === BOARD_OBSERVER_RESULT_SCHEMA &&
    member(answer, "read_only") === true &&
    member(answer, "snapshot") !== undefined &&
    member(answer, "snapshot") !== null
  );
}

const figure = (value) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const text = (value, fallback) => (typeof value === "string" && value ? value : fallback);

export const boardReadyCount = (result) => figure(at(result, "snapshot", "states", "ready_for_agent"));

export const boardObservedNotice = (result) => "Board observé : " + figure(at(result, "snapshot", "counts", "cards")) + " carte(s), aucune écriture";

// The digest as shown: its first 14 and last 8 characters.
export function shortDigest(digest, missing) {
  return typeof digest === "string" && digest ? digest.slice(0, 14) + "…" + digest.slice(-8) : missing;
}

function contractText(card) {
  const contract = member(card, "contract");
  if (member(contract, "status") === "complete") return "contrat complet";
  const missing = member(contract, "missing");
  if (Array.isArray(missing) && missing.length) return "contrat incomplet, manque : " + missing.map(boardGapLabel).join(", ");
  return "contrat";
}

// The summary of a held result: { head, figures, rows, warnings }.
export function boardObserverSummary(result) {
  const snapshot = member(result, "snapshot");
  const cards = member(snapshot, "cards");
  const ready = (Array.isArray(cards) ? cards : []).filter((card) => member(card, "work_state") === "ready_for_agent");
  const warnings = member(snapshot, "warnings");
  return {
    head:
      text(at(snapshot, "board", "name"), "Board Planka") +
      " · " +
      text(at(snapshot, "source", "instance_url"), "instance locale") +
      " · SHA-256 " +
      shortDigest(at(snapshot, "evidence", "source_response_sha256"), "non disponible"),
    figures: [
      // each count says what it counts: the ready cards are among all the
      // cards, and an incomplete contract may be in any column, ready or not
      [figure(at(snapshot, "counts", "lanes")), "colonnes"],
      [figure(at(snapshot, "counts", "cards")), "cartes en tout"],
      [figure(at(snapshot, "states", "ready_for_agent")), "en Ready for Agent"],
      [figure(at(snapshot, "counts", "incomplete_contracts")), "au contrat incomplet, toutes colonnes"],
    ],
    rows: ready.slice(0, BOARD_OBSERVER_MAX_ROWS).map((card) => ({
      name: text(member(card, "name"), "Carte sans titre"),
      sourceKey: String(member(card, "source_key") ?? ""),
      contract: contractText(card),
    })),
    warnings: Array.isArray(warnings) && warnings.length ? "À vérifier : " + warnings.map(boardWarningLabel).join(" · ") : "",
  };
}

export const BOARD_NO_READY_CARD = "Aucune carte n'est actuellement dans une colonne Ready for Agent reconnue.";

// The badge and the box: { badge, empty, strong, text } or, for a held
// result, { badge, summary }.
export function boardObserverView({ inShell, busy, error, result }) {
  if (!inShell) {
    return { badge: "app native requise", text: "Le Board Observer est disponible uniquement dans l'application Windows/Linux, jamais dans la page web." };
  }
  if (busy) return { badge: "lecture en cours", text: "Lecture locale du board et vérification des contrats. Aucune écriture distante n'est autorisée." };
  if (error) return { badge: "lecture refusée", strong: "Board non observé", text: error };
  if (!result) {
    return {
      badge: "non configuré",
      text: "Renseigne l'adresse de l'instance Planka (HTTPS, ou HTTP sur cette machine), un board et une clé API. Le snapshot local indiquera les cartes prêtes, bloquées ou incomplètes sans retourner leur description brute.",
    };
  }
  const ready = boardReadyCount(result);
  // where the cards are, as the summary counts them: a card in that column
  // may still have an incomplete contract
  return { badge: ready + " en Ready for Agent · lecture seule", summary: boardObserverSummary(result) };
}

// The buttons' enabled states.
// TYPED: some field holds any character, blanks included.
export function boardObserverButtons({ inShell, busy, error, result, fields, typed }) {
  return {
    observe: inShell && !busy && boardObserverFieldsFilled(fields),
    copy: Boolean(result),
    clear: !busy && Boolean(result || error || typed),
  };
}

// The failure as the box keeps it: the core's message as it came, a raised
// error as its text ("Error: …").
export function boardObserverFailureText(failure) {
  const text = typeof failure === "string" ? failure : failure === undefined || failure === null ? "" : String(failure);
  return text || "Lecture impossible";
}

export const boardSnapshotCopyText = (result) => JSON.stringify(result, null, 2) + "\n";
