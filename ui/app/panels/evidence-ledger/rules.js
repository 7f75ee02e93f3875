// The evidence ledger's rules: labels, the steps the person may record and
// their source documents, the acceptance of the core's answers, and what the
// badge and the box say. Pure functions of the values they are given.
import { at, isPlainObject, member, rejectionText } from "../../lib/values.js";

export const EVIDENCE_APPEND_REQUEST_SCHEMA = "korvanta.evidence_append_request.v1";
export const EVIDENCE_APPEND_RESULT_SCHEMA = "korvanta.evidence_append_result.v1";
export const EVIDENCE_LEDGER_SCHEMA = "korvanta.evidence_ledger.v2";

export const EVIDENCE_LOAD_REFUSED = "chaîne locale non conforme";
export const EVIDENCE_APPEND_REFUSED = "réponse native Evidence Ledger incomplète";
export const EVIDENCE_CLEAR_REFUSED = "réinitialisation native incomplète";
export const EVIDENCE_NO_STEP = "Aucune étape disponible à enregistrer";
export const EVIDENCE_DEFAULT_STEP = "board_observed";
export const EVIDENCE_DEFAULT_FILE = "korvanta-evidence-ledger";

const EVENT_LABELS = Object.freeze({
  board_observed: "Board observé",
  workstack_compiled: "Vodavarur compilée",
  capability_routing_proposed: "Routage proposé",
  trialworks_experiment_compiled: "Expérience TrialWorks préparée",
  trialworks_isolation_probed: "Isolation TrialWorks testée",
  trialworks_reference_pilot_verified: "Pilote TrialWorks vérifié",
  trialworks_ollama_candidate_verified: "Candidat Ollama vérifié",
  trialworks_stack_run_verified: "Run d'arrangement vérifié",
  trialworks_stack_failure_recorded: "Tentative d'arrangement non acceptée",
  trialworks_stack_scoreboard_compiled: "Tableau d'arrangements compilé",
  trialworks_stack_compass_compiled: "Boussole d'arrangements compilée",
  trialworks_stack_finish_review_recorded: "Finition propriétaire observée",
  workstack_arena_codex_pilot_verified: "Pilote Codex vérifié",
  workstack_human_review_recorded: "Décision humaine enregistrée",
  local_action_execution_recorded: "Action locale exécutée",
  local_action_decision_recorded: "Action locale refusée",
});

const ACTOR_LABELS = Object.freeze({
  board_observer: "Board Observer",
  workstack_composer: "Vodavarur Composer",
  capability_router: "Zuderorire Rerude",
  trialworks: "TrialWorks",
  trialworks_isolation: "TrialWorks Isolation",
  trialworks_runner: "TrialWorks Runner",
  trialworks_candidate_runner: "TrialWorks Candidat local",
  trialworks_stack_arena: "TrialWorks Stack Arena",
  trialworks_stack_compass: "TrialWorks Boussole",
  workstack_arena: "Vodavarur Arena",
  local_action_lane: "Vovaz Action Lane",
  local_owner: "Propriétaire local",
});

// The steps of the selector, in its display order.
export const EVIDENCE_STEPS = Object.freeze([
  "board_observed",
  "workstack_compiled",
  "capability_routing_proposed",
  "trialworks_experiment_compiled",
  "trialworks_isolation_probed",
  "trialworks_reference_pilot_verified",
  "trialworks_stack_run_verified",
  "trialworks_stack_failure_recorded",
  "trialworks_stack_scoreboard_compiled",
  "trialworks_stack_compass_compiled",
  "trialworks_stack_finish_review_recorded",
  "trialworks_ollama_candidate_verified",
  "workstack_arena_codex_pilot_verified",
  "workstack_human_review_recorded",
]);

// The same steps, most advanced first: the one chosen when the selected step
// has no source.
export const EVIDENCE_PREFERENCE = Object.freeze([
  "trialworks_stack_compass_compiled",
  "trialworks_stack_scoreboard_compiled",
  "trialworks_stack_finish_review_recorded",
  "trialworks_stack_failure_recorded",
  "trialworks_stack_run_verified",
  "workstack_human_review_recorded",
  "workstack_arena_codex_pilot_verified",
  "trialworks_ollama_candidate_verified",
  "trialworks_reference_pilot_verified",
  "trialworks_isolation_probed",
  "trialworks_experiment_compiled",
  "capability_routing_proposed",
  "workstack_compiled",
  "board_observed",
]);

const own = (table, value) => (typeof value === "string" && Object.hasOwn(table, value) ? table[value] : String(value));

export const evidenceEventLabel = (value) => own(EVENT_LABELS, value);
export const evidenceActorLabel = (value) => own(ACTOR_LABELS, value);

const present = (value) => value !== undefined && value !== null;
const newest = (items, accepts) => {
  if (!Array.isArray(items)) return null;
  for (let index = items.length - 1; index >= 0; index -= 1) if (accepts(items[index])) return items[index];
  return null;
};

// The document sent for STEP, or null when there is none. SOURCES holds what
// the other panels offer: the held results (boardObserver, workstackComposer,
// capabilityRouter, trialWorks), the results their own checks accept
// (isolation, pilot, candidate, scoreboard, compass, arena, humanReview), the
// attempts of the selected task with the run and failure checks, the selected
// task, and the finish reviews: the one of the run chosen in its panel, the
// stored ones with their check and source-run reader.
export function evidenceSourceDocument(step, sources = {}) {
  const task = sources.selectedTaskId ?? null;
  const accepted = (check) => (item) => typeof check === "function" && present(check(item));
  let document = null;
  switch (step) {
    case "board_observed":
      document = sources.boardObserver;
      break;
    case "workstack_compiled":
      document = member(sources.workstackComposer, "plan");
      break;
    case "capability_routing_proposed":
      document = sources.capabilityRouter;
      break;
    case "trialworks_experiment_compiled":
      document = sources.trialWorks;
      break;
    case "trialworks_isolation_probed":
      document = sources.isolation;
      break;
    case "trialworks_reference_pilot_verified":
      document = sources.pilot;
      break;
    case "trialworks_ollama_candidate_verified":
      document = sources.candidate;
      break;
    case "trialworks_stack_run_verified":
      document = newest(sources.attempts, accepted(sources.runCheck));
      break;
    case "trialworks_stack_failure_recorded":
      document = newest(sources.attempts, accepted(sources.failureCheck));
      break;
    case "trialworks_stack_scoreboard_compiled":
      document = present(task) && at(sources.scoreboard, "task", "id") === task ? sources.scoreboard : null;
      break;
    case "trialworks_stack_compass_compiled":
      document = present(task) && at(sources.compass, "scope", "task_id") === task ? sources.compass : null;
      break;
    case "trialworks_stack_finish_review_recorded":
      document =
        sources.chosenFinishReview ??
        newest(
          sources.finishReviews,
          (review) =>
            accepted(sources.finishReviewCheck)(review) &&
            typeof sources.finishReviewRunTask === "function" &&
            present(task) &&
            sources.finishReviewRunTask(review) === task,
        );
      break;
    case "workstack_arena_codex_pilot_verified":
      document = sources.arena;
      break;
    case "workstack_human_review_recorded":
      document = sources.humanReview;
      break;
    default:
      document = null;
  }
  return present(document) ? document : null;
}

// The steps with a source document, most advanced first.
export function evidenceAvailableTypes(sources = {}) {
  return EVIDENCE_PREFERENCE.filter((step) => evidenceSourceDocument(step, sources) !== null);
}

// The selector after a sync: { disabled: the steps without a source, value:
// the step to select, step: the selected step when it has a source, else "" }.
export function evidenceSourceSelection(selected, available) {
  const disabled = EVIDENCE_STEPS.filter((step) => !available.includes(step));
  const value = available.includes(selected) ? selected : (available[0] ?? EVIDENCE_DEFAULT_STEP);
  return { disabled, value, step: available.includes(value) ? value : "" };
}

const chainValid = (ledger) => at(ledger, "verification", "chain_valid") === true;

// A ledger document the page keeps: the current schema and a chain the core
// reports valid.
export const evidenceLedgerAccepted = (ledger) => member(ledger, "schema") === EVIDENCE_LEDGER_SCHEMA && chainValid(ledger);

export const evidenceAppendAccepted = (answer) =>
  member(answer, "schema") === EVIDENCE_APPEND_RESULT_SCHEMA && chainValid(member(answer, "ledger"));

export const evidenceLedgerChainValid = (ledger) => chainValid(ledger);

export function evidenceAppendRequest(step, document) {
  return { schema: EVIDENCE_APPEND_REQUEST_SCHEMA, event_type: step, source_document: document };
}

const entriesOf = (ledger) => (Array.isArray(member(ledger, "entries")) ? member(ledger, "entries") : []);
export const evidenceEntryCount = (ledger) => entriesOf(ledger).length;

// Which buttons are on, from the panel's state.
export function evidenceLedgerButtons({ inShell, busy, ledger, sourceReady }) {
  const idle = Boolean(inShell) && !busy;
  return {
    append: idle && Boolean(sourceReady),
    refresh: idle,
    copy: chainValid(ledger),
    download: chainValid(ledger),
    clear: idle && evidenceEntryCount(ledger) > 0,
  };
}

const shortDigest = (value, head, tail, none) =>
  typeof value === "string" && value !== "" ? value.slice(0, head) + "…" + value.slice(-tail) : none;
const text = (value, fallback) => (typeof value === "string" && value !== "" ? value : fallback);

// The time of an entry as the person reads it (fr-FR local date and time).
export function evidenceEntryTime(ms, now = Date.now()) {
  const time = Number.isFinite(ms) ? ms : now;
  return new Date(time).toLocaleString("fr-FR");
}

// What the badge and the box show: { badge, empty, strong, text } for the
// cases without entries, { badge, empty: false, summary, rows } with them.
export function evidenceLedgerView({ inShell, busy, error, ledger, sourceStep, now = Date.now() }) {
  const plain = (badge, line, strong = "") => ({ badge, empty: true, strong, text: line });
  if (!inShell) return plain("app native requise", "Le journal persistant est disponible uniquement dans l'application Windows/Linux.");
  if (busy) return plain("vérification locale", "Validation des contrats, empreintes et maillons. Aucun contenu brut n'est écrit.");
  if (error) return plain("chaîne refusée", error, "Evidence Ledger non fiable");
  if (!isPlainObject(ledger)) return plain("non chargé", "Charge le journal local avant d'ajouter une preuve.");
  const entries = entriesOf(ledger);
  if (!entries.length) {
    return plain(
      "0 preuve · chaîne valide",
      sourceStep
        ? evidenceEventLabel(sourceStep) + " est disponible. L'ajout restera volontaire et ne conservera que ses métriques et empreintes."
        : "Aucune preuve enregistrée. Observe un board, compile une Vodavarur, propose un routage ou prépare TrialWorks.",
    );
  }
  const count = entries.length;
  const badge = count + (count > 1 ? " preuves" : " preuve") + " · " + (chainValid(ledger) ? "chaîne valide" : "chaîne invalide");
  const summary = {
    title: text(member(ledger, "ledger_id"), "Evidence Ledger"),
    count: count + " entrée(s) vérifiée(s) · ajouts chaînés uniquement entre deux réinitialisations",
    head: "Aucun contenu brut · tête SHA-256 " + shortDigest(member(ledger, "head_digest"), 14, 8, "aucune"),
  };
  const rows = [...entries].reverse().map((entry) => {
    const type = member(entry, "event_type");
    return {
      title: String(member(entry, "sequence") ?? "") + ". " + (text(type, "") ? evidenceEventLabel(type) : "preuve"),
      meta: evidenceActorLabel(text(at(entry, "actor", "id"), "inconnu")) + " · " + evidenceEntryTime(member(entry, "recorded_at_ms"), now),
      digest: "SHA-256 " + shortDigest(at(entry, "integrity", "digest"), 12, 8, "absente"),
    };
  });
  return { badge, empty: false, summary, rows };
}

// The JSON text copied and downloaded: two-space indentation and a final line feed.
export const evidenceLedgerText = (ledger) => JSON.stringify(ledger, null, 2) + "\n";

// The reset question, naming what the reset deletes from this machine: the
// entries and the ledger they chain.
export function evidenceClearQuestion(ledger) {
  const count = evidenceEntryCount(ledger);
  const id = text(member(ledger, "ledger_id"), "");
  const lost = count === 1 ? "La preuve" : "Les " + count + " preuves";
  const verb = count === 1 ? " sera effacée" : " seront effacées";
  return (
    "Réinitialiser le journal de preuves local ? " +
    lost +
    (id ? " du journal " + id : " du journal") +
    verb +
    " de cet appareil. Le fichier exporté restera votre seule copie."
  );
}

export const evidenceLedgerFileName = (ledger) => text(member(ledger, "ledger_id"), EVIDENCE_DEFAULT_FILE) + ".json";

// The failure text of a rejected call: the core's message, else FALLBACK.
export function evidenceFailureText(error, fallback) {
  const message = error === undefined || error === null ? "" : rejectionText(error);
  return message.trim() ? message : fallback;
}
