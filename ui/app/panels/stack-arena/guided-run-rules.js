// The guided run's rules: the stopwatch (elapsed time, which of its buttons
// may be clicked), the observation form (bounds, cross rules, the autonomy
// and cost observation it yields), when the final folder may be evaluated
// and the run request sent. Pure functions of the values they are given.
import { frenchDecimal } from "../../lib/values.js";
import { boundedIntegerValue, formatTrialWorksStackDuration, optionalFiniteValue, trialWorksStackPlanSuiteSealed } from "./rules.js";

export const TRIALWORKS_STACK_RUN_REQUEST_SCHEMA = "korvanta.trialworks_stack_run_request.v1";
export const TRIALWORKS_STACK_TICK_MS = 1000;

export const TRIALWORKS_STACK_QUOTA_UNITS = Object.freeze([
  Object.freeze({ value: "unknown", label: "Inconnue" }),
  Object.freeze({ value: "percent", label: "Pourcentage" }),
  Object.freeze({ value: "credits", label: "Crédits" }),
  Object.freeze({ value: "messages", label: "Messages" }),
  Object.freeze({ value: "minutes", label: "Minutes" }),
  Object.freeze({ value: "requests", label: "Requêtes" }),
]);

const INTERVENTIONS_MAX = 100;
const PERMISSION_CLICKS_MAX = 1000;
const QUOTA_MAX = 1_000_000_000;
const API_OVERAGE_MAX = 10000;
const ENERGY_WH_MAX = 1_000_000;
const TARIFF_MAX = 10;

const UNSEALED_SUITE_HINT =
  "Cet arrangement a été scellé sans suite cachée : « Évaluer le dossier final » la demande. Scelle d'abord la suite " +
  "(Suite cachée locale, « Sceller 5 seeds privés »), puis l'arrangement à nouveau, avant « Démarrer » : " +
  "la sceller plus tard oublie l'arrangement, son kit et le temps mesuré.";

export const trialWorksStackStarted = (timing) => timing.startedAtMs > 0;
export const trialWorksStackRunning = (timing) => timing.startedAtMs > 0 && !(timing.endedAtMs > 0);

// Milliseconds worked: 0 before the start, up to the end (or NOW while
// running), never negative.
export function trialWorksStackElapsedMs(timing, now) {
  if (!trialWorksStackStarted(timing)) return 0;
  const end = trialWorksStackRunning(timing) ? now : timing.endedAtMs;
  return Math.max(0, end - timing.startedAtMs);
}

export const trialWorksStackElapsedText = (timing, now) => formatTrialWorksStackDuration(trialWorksStackElapsedMs(timing, now));

// Which stopwatch buttons may be clicked: { start, stop, reset }. READY: a
// checked plan of the track whose kit is exported.
export function trialWorksStackStopwatchButtons({ busy, ready, timing }) {
  const running = trialWorksStackRunning(timing);
  return { start: !busy && ready && !running, stop: !busy && running, reset: !busy && trialWorksStackStarted(timing) };
}

// Why "Démarrer" waits, "" when it does not: the stopwatch times the work on
// the exported kit of a sealed arrangement. { busy, shown, exported, timing }.
// An arrangement sealed before the hidden suite can never be evaluated, and
// sealing the suite later drops it with its time: said before the start and
// after it, while "Évaluer" stays greyed for that reason.
export function trialWorksStackStopwatchHint({ busy, shown, exported, timing }) {
  if (busy) return "";
  if (shown && !trialWorksStackPlanSuiteSealed(shown)) return UNSEALED_SUITE_HINT;
  if (trialWorksStackStarted(timing)) return "";
  if (!shown) return "« Démarrer » attend un arrangement scellé (« Sceller l'arrangement ») et son kit exporté.";
  if (!exported) return "« Démarrer » attend le kit de départ : « Exporter le kit », puis donne-le à l'arrangement.";
  return "";
}

// A counter's text: empty counts as 0, else a whole number within 0 and MAX.
function counterValue(text, max) {
  return String(text ?? "").trim() === "" ? 0 : boundedIntegerValue(text, max);
}

// The observation's figures in the form's order: its key, its reader, its
// bound and what the line says when the text is not such a figure.
const wholeProblem = (label, max) => label + " : un nombre entier de 0 à " + frenchDecimal(max) + ".";
const OBSERVATION_FIGURES = Object.freeze([
  ["interventions", counterValue, INTERVENTIONS_MAX, wholeProblem("Corrections demandées", INTERVENTIONS_MAX)],
  ["manualEdits", counterValue, INTERVENTIONS_MAX, wholeProblem("Éditions humaines", INTERVENTIONS_MAX)],
  ["permissionClicks", counterValue, PERMISSION_CLICKS_MAX, wholeProblem("Clics de permission", PERMISSION_CLICKS_MAX)],
  ["quotaBefore", optionalFiniteValue, QUOTA_MAX, "Quota avant : un nombre positif, par exemple 80 ou 12,5."],
  ["quotaAfter", optionalFiniteValue, QUOTA_MAX, "Quota après : un nombre positif, par exemple 62 ou 10,5."],
  ["apiOverage", optionalFiniteValue, API_OVERAGE_MAX, "Dépassement API : un montant de 0 à " + frenchDecimal(API_OVERAGE_MAX) + " €, par exemple 0,35."],
  ["energyWh", optionalFiniteValue, ENERGY_WH_MAX, "Énergie locale : de 0 à " + frenchDecimal(ENERGY_WH_MAX) + " Wh, par exemple 12."],
  ["energyRate", optionalFiniteValue, TARIFF_MAX, "Électricité : un tarif de 0 à " + frenchDecimal(TARIFF_MAX) + " €/kWh, par exemple 0,2516."],
]);
const observationFigures = (form) => OBSERVATION_FIGURES.map(([key, read, max]) => read(form[key], max));

// The observation form's texts ({ interventions, manualEdits,
// permissionClicks, quotaUnit, quotaBefore, quotaAfter, apiOverage,
// energyWh, energyRate }) as { autonomy, cost_observation }, or null when a
// field is out of bounds or a cross rule fails (trialWorksStackObservationProblem
// says which) or the quota unit is not one of the list's.
export function trialWorksStackObservation(form) {
  const figures = observationFigures(form);
  if (observationProblem(form, figures) !== "") return null;
  const unit = String(form.quotaUnit ?? "");
  if (!TRIALWORKS_STACK_QUOTA_UNITS.some((entry) => entry.value === unit)) return null;
  const [interventions, edits, clicks, before, after, overage, energy, rate] = figures;
  return {
    autonomy: { semantic_interventions: interventions, manual_edits: edits, permission_clicks: clicks },
    cost_observation: {
      quota_unit: unit,
      quota_before: before,
      quota_after: after,
      api_overage_eur: overage,
      local_energy_wh: energy,
      electricity_eur_per_kwh: rate,
    },
  };
}

// Why the observation form yields nothing, "" when it yields one: the first
// field that is not a figure within its bounds, then the first cross rule
// that fails, each in the words of the form's labels.
export const trialWorksStackObservationProblem = (form) => observationProblem(form, observationFigures(form));

// The same from the form's figures as observationFigures reads them.
function observationProblem(form, figures) {
  const unreadable = figures.findIndex((value) => Number.isNaN(value));
  if (unreadable >= 0) return OBSERVATION_FIGURES[unreadable][3];
  const [, , , before, after, , energy, rate] = figures;
  if ((before === null) !== (after === null)) return "Quota avant et Quota après vont ensemble : renseigne les deux, ou aucun.";
  if (before !== null && String(form.quotaUnit ?? "") === "unknown") return "Unité du quota : choisis celle de Quota avant et Quota après.";
  if (before !== null && after > before) return "Quota après ne peut pas dépasser Quota avant.";
  if ((energy === null) !== (rate === null)) return "Énergie locale et Électricité vont ensemble : renseigne les deux, ou aucune.";
  return "";
}

// Whether "Évaluer le dossier final" may be clicked.
export function trialWorksStackEvaluationReady({ busy, native, plan, exported, timing, observation, consent }) {
  return (
    !busy &&
    native &&
    trialWorksStackPlanSuiteSealed(plan) &&
    exported &&
    timing.startedAtMs > 0 &&
    timing.endedAtMs > timing.startedAtMs &&
    observation !== null &&
    consent === true
  );
}

export function trialWorksStackRunRequest(plan, timing, observation) {
  return {
    schema: TRIALWORKS_STACK_RUN_REQUEST_SCHEMA,
    stack_plan: plan,
    timing: { started_at_ms: timing.startedAtMs, ended_at_ms: timing.endedAtMs },
    autonomy: observation.autonomy,
    cost_observation: observation.cost_observation,
    consent: {
      scope: "guided_stack_artifact_import_v1",
      confirmed: true,
      folder_selected_by_user: true,
      artifact_copy_allowed: true,
      generated_code_execution_allowed: true,
      hidden_holdout_allowed_after_artifact_freeze: true,
      subscription_automation_allowed: false,
      network_access_allowed: false,
      publish_allowed: false,
    },
  };
}
