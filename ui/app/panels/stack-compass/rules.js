// The stack compass's rules: the page's check of the compass the core
// answers, the compile request, the texts of a lens card and what the state
// text and the box say. Pure functions of the values they are given.
import { agreeingNoun, at, frenchMoney, frenchPercent, isHex64, member } from "../../lib/values.js";
import { TRIALWORKS_STACK_GREENFIELD_TASK_ID, formatTrialWorksStackDuration, trialWorksStackTaskResult } from "../stack-arena/rules.js";
import { trialWorksStackScoreboardResult } from "../stack-arena/scoreboard-rules.js";

export const TRIALWORKS_STACK_COMPASS_REQUEST_SCHEMA = "korvanta.trialworks_stack_compass_request.v1";
export const TRIALWORKS_STACK_COMPASS_SCHEMA = "korvanta.trialworks_stack_compass.v1";
export const TRIALWORKS_STACK_COMPASS_LEDGER_SOURCE = "trialworks_stack_compass_compiled";
const GREENFIELD_FAMILY = "greenfield_browser_game";
const READY = "monthly_compass_ready";
const STATUSES = Object.freeze([READY, "needs_two_monthly_arrangements"]);

const finite = (value) => typeof value === "number" && Number.isFinite(value);
const allExactly = (object, keys, expected) => keys.every((key) => member(object, key) === expected);

// A compass the page keeps, else null. The digest is not recomputed here.
export function trialWorksStackCompassResult(value) {
  const scoreboard = trialWorksStackScoreboardResult(at(value, "evidence", "scoreboard"));
  const claims = member(value, "claims");
  const antiFomo = member(value, "anti_fomo");
  const security = member(value, "security");
  const holds =
    member(value, "schema") === TRIALWORKS_STACK_COMPASS_SCHEMA &&
    STATUSES.includes(value.status) &&
    isHex64(at(value, "integrity", "digest")) &&
    at(value, "integrity", "kind") === "integrity_digest_not_signature" &&
    at(value, "integrity", "provenance_authenticated") === false &&
    scoreboard !== null &&
    scoreboard.integrity.digest === at(value, "source_ref", "scoreboard_digest") &&
    trialWorksStackTaskResult(scoreboard.task, TRIALWORKS_STACK_GREENFIELD_TASK_ID) !== null &&
    at(value, "scope", "task_id") === TRIALWORKS_STACK_GREENFIELD_TASK_ID &&
    at(value, "scope", "task_family") === GREENFIELD_FAMILY &&
    member(claims, "valid_for_task_family") === GREENFIELD_FAMILY &&
    Array.isArray(value.eligible_arrangements) &&
    Array.isArray(value.excluded_arrangements) &&
    allExactly(claims, ["single_global_winner_declared", "scientific_superiority_claimed", "hidden_composite_score_used", "human_finish_review_used"], false) &&
    member(claims, "ties_preserved") === true &&
    typeof member(antiFomo, "lower_declared_commitment_passed_objective_gate") === "boolean" &&
    typeof member(antiFomo, "more_expensive_not_proven_necessary_for_objective_pass") === "boolean" &&
    allExactly(antiFomo, ["subscription_purchase_recommended", "subscription_cancellation_recommended", "overall_sufficiency_claimed", "reliability_equivalence_claimed"], false) &&
    member(security, "read_only_derivation") === true &&
    allExactly(security, ["execution_started", "network_used", "subscription_automation", "human_finish_review_read"], false);
  return holds ? value : null;
}

export function trialWorksStackCompassRequest(scoreboard) {
  return { schema: TRIALWORKS_STACK_COMPASS_REQUEST_SCHEMA, scoreboard };
}

// The arrangements of a scoreboard ready for a monthly reading.
export function trialWorksStackCompassReadyCount(scoreboard) {
  const rows = member(scoreboard, "arrangements");
  if (!Array.isArray(rows)) return 0;
  return rows.filter((row) => member(row, "monthly_compass_ready") === true && at(row, "reliability", "reliability_monthly_ready") === true).length;
}

// The value text of a lens.
export function trialWorksStackCompassValue(lens) {
  if (member(lens, "status") !== "available") return "preuve insuffisante";
  const value = lens.value;
  switch (lens.metric) {
    case "declared_monthly_subscription_eur":
      return finite(value) ? frenchMoney(value) + "/mois déclarés" : "preuve insuffisante";
    case "median_wall_clock_ms":
      return formatTrialWorksStackDuration(value);
    case "median_autonomy_index":
      return String(value) + "/100";
    case "observed_success_rate_percent":
      return finite(value) ? frenchPercent(value) + " observés" : "preuve insuffisante";
    default:
      return "frontière non dominée";
  }
}

// The arrangement labels of a lens.
export function trialWorksStackCompassNames(lens) {
  if (member(lens, "status") !== "available") return "Indisponible";
  const rows = Array.isArray(lens.arrangements) ? lens.arrangements : [];
  if (!rows.length) return "Arrangement versionné";
  return rows.map((row) => (typeof member(row, "label") === "string" ? row.label : "Arrangement versionné")).join(" · ");
}

function evidenceText(lens) {
  let text;
  if (member(lens, "status") === "available" && Array.isArray(lens.arrangements)) {
    text = lens.arrangements
      .map((row) => String(member(row, "accepted_runs") ?? 0) + " runs · " + String(member(row, "conclusive_attempts") ?? 0) + " conclusifs")
      .join(" · ");
  } else {
    const reason = member(lens, "reason");
    text = typeof reason === "string" && reason ? reason : "preuve insuffisante";
  }
  return member(lens, "tie") === true ? text + " · ex æquo conservés" : text;
}

// One lens card: { axis, strong, names, small }.
export function trialWorksStackCompassLens(title, lens, axis) {
  return { axis, strong: title + " · " + trialWorksStackCompassValue(lens), names: trialWorksStackCompassNames(lens), small: evidenceText(lens) };
}

const LENSES = Object.freeze([
  ["Engagement mensuel minimal", "minimum_declared_monthly_commitment", "fixed_commitment"],
  ["Plus rapide", "fastest_wall_clock", "speed"],
  ["Plus autonome", "highest_autonomy", "autonomy"],
  ["Plus fiable observé", "highest_observed_reliability", "reliability"],
  ["Compromis Pareto", "pareto_shortlist", "trade_off"],
]);

const GUARD_LINE =
  "Dezize Dara v1 uniquement · qualité 51/51 comme seuil d'entrée · aucun score composite caché · aucun gagnant global · " +
  "aucune recommandation d'achat ou de résiliation. La finition propriétaire n'est ni lue ni utilisée.";

function antiFomoLine(compass) {
  const antiFomo = member(compass, "anti_fomo");
  if (member(antiFomo, "lower_declared_commitment_passed_objective_gate") === true && member(antiFomo, "more_expensive_not_proven_necessary_for_objective_pass") === true) {
    return "Signal anti-FOMO : un engagement mensuel plus bas a franchi le même seuil objectif 51/51 sur cinq runs acceptés. Cela ne prouve ni une fiabilité équivalente ni une suffisance globale.";
  }
  if (at(compass, "lenses", "minimum_declared_monthly_commitment", "status") !== "available") {
    return "Coût incomplet : Korvanta ne transforme aucune inconnue en zéro et ne conclut rien sur l'engagement minimal.";
  }
  return "Lecture anti-FOMO bornée : les engagements observés ne déclenchent aucun conseil d'achat ou de résiliation.";
}

function versionsLine(compass) {
  const items = compass.eligible_arrangements.map((row) => {
    const stages = at(row, "arrangement", "stages");
    const text = Array.isArray(stages) ? stages.map((stage) => String(member(stage, "identity") ?? "") + " " + String(member(stage, "version") ?? "")).join(" → ") : "";
    return String(member(row, "label") ?? "") + " : " + text;
  });
  return "Versions évaluées : " + items.join(" · ");
}

const eligibleCount = (compass) => {
  const count = at(compass, "readiness", "eligible_arrangements");
  return count === undefined || count === null ? 0 : count;
};

// What the panel shows: { state, empty, title, text, lenses, antiFomo,
// versions, guard } from the selected task, the track's checked scoreboard
// and compass (null when none), the busy flag and the last refusal.
export function trialWorksStackCompassView({ taskId, scoreboard, compass, busy, error }) {
  const message = (state, title, text) => ({ state, empty: true, title, text });
  if (taskId !== TRIALWORKS_STACK_GREENFIELD_TASK_ID) {
    return message(
      "réservée à la construction",
      "Piste maintenance séparée",
      "La Boussole V1 compare uniquement les arrangements qui construisent Dezize Dara depuis le même squelette. Les réparations ne sont jamais fusionnées avec ces résultats.",
    );
  }
  if (busy) return message("compilation locale", "", "Dérivation locale des cinq lectures, sans appel réseau ni exécution d'IA.");
  if (error) return message("boussole refusée", "", error);
  const ready = trialWorksStackCompassReadyCount(scoreboard);
  if (!compass) {
    const state = ready + "/2 " + agreeingNoun(ready, "arrangement mensuel", "arrangements mensuels");
    if (scoreboard) {
      return message(
        state,
        ready + "/2 " + agreeingNoun(ready, "arrangement prêt", "arrangements prêts"),
        "Cinq runs acceptés et cinq tentatives conclusives par arrangement. Compilez pour obtenir les cinq lectures sans déclarer de vainqueur.",
      );
    }
    return message(state, "Tableau requis", "La Boussole lit uniquement un tableau TrialWorks local valide.");
  }
  const count = eligibleCount(compass);
  if (compass.status !== READY) {
    const items = compass.excluded_arrangements.map((row) => {
      const label = member(row, "label");
      const blockers = member(row, "blockers");
      return (typeof label === "string" && label ? label : "Arrangement") + " : " + (Array.isArray(blockers) ? blockers.join(", ") : "");
    });
    return message(count + "/2 " + agreeingNoun(count, "éligible", "éligibles"), "Comparaison mensuelle encore bornée", items.length ? items.join(" · ") : "Deux arrangements éligibles sont requis.");
  }
  return {
    state: count + " arrangements · 5 lectures",
    empty: false,
    lenses: LENSES.map(([title, key, axis]) => trialWorksStackCompassLens(title, at(compass, "lenses", key), axis)),
    antiFomo: antiFomoLine(compass),
    versions: versionsLine(compass),
    guard: GUARD_LINE,
  };
}

// What the status line says of a kept compass: [text, tone].
export function trialWorksStackCompassNotice(compass) {
  return compass.status === READY
    ? ["Boussole compilée : cinq lectures séparées, aucun gagnant global", "ok"]
    : ["Boussole compilée : preuves mensuelles encore insuffisantes", "warn"];
}
