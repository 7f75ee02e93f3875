// The finish review's rules: the page's check of the record the core
// answers, the stored list (its key, its bound, its reading, what clearing a
// track removes), the record of a run and the run of a record, the rubric
// read from the form, the request, and what the selector, the state text and
// the box say. Pure functions of the values they are given.
import { at, frenchNumber, isHex64, isPlainObject } from "../../lib/values.js";
import { TRIALWORKS_STACK_RUN_RESULT_SCHEMA, restoredCheckedList, trialWorksStackRunResult } from "../stack-arena/attempts.js";
import { trialWorksStackTaskProfile } from "../stack-arena/rules.js";

export const TRIALWORKS_STACK_FINISH_REVIEW_REQUEST_SCHEMA = "korvanta.trialworks_stack_finish_review_request.v1";
export const TRIALWORKS_STACK_FINISH_REVIEW_SCHEMA = "korvanta.trialworks_stack_finish_review.v1";
export const TRIALWORKS_STACK_FINISH_REVIEWS_KEY = "korvanta.localHelmora.trialWorksStackFinishReviews.v1";
export const TRIALWORKS_STACK_FINISH_REVIEWS_MAX = 100;
export const TRIALWORKS_STACK_FINISH_REVIEW_LEDGER_SOURCE = "trialworks_stack_finish_review_recorded";
const CONTRACT_VERSION = "2026-07-29";
const OBJECTIVE_CHECKS = 51;

// The five axes: their selector and rubric member, in the request's order.
export const TRIALWORKS_FINISH_AXES = Object.freeze([
  ["trialWorksFinishVisualCoherence", "visual_coherence"],
  ["trialWorksFinishInteractionClarity", "interaction_clarity"],
  ["trialWorksFinishDesktop", "desktop_finish"],
  ["trialWorksFinishMobile", "mobile_finish"],
  ["trialWorksFinishResponsiveness", "perceived_responsiveness"],
]);

const SHAPES = Object.freeze({
  record: ["schema", "contract_version", "review_id", "recorded_at_ms", "source_ref", "assessment", "consequences", "security", "integrity"],
  source_ref: ["schema", "run_id", "run_integrity_digest", "plan_id", "plan_digest", "artifact_digest", "benchmark_id", "task_id", "task_family",
    "objective_checks_passed", "objective_checks_total"],
  assessment: ["scope", "reviewer_role", "method", "scale", "axes", "owner_finish_mean_tenths", "owner_finish_band", "artifact_visual_inspected",
    "desktop_checked", "mobile_checked", "blind_review", "independent_reviewer", "repeated_review"],
  scale: ["minimum", "maximum", "meaning"],
  axes: TRIALWORKS_FINISH_AXES.map(([, name]) => name),
  consequences: ["objective_score_modified", "scoreboard_quality_modified", "comparison_eligible", "pareto_eligible", "scientific_eligible",
    "winner_declared", "delivery_authorized", "publish_authorized"],
  security: ["source_result_stored", "raw_artifact_stored", "screenshot_stored", "code_stored", "free_text_stored", "personal_path_stored",
    "credentials_read", "network_used", "execution_started", "native_confirmation_recorded"],
  integrity: ["algorithm", "canonicalization", "scope", "digest", "kind", "provenance_authenticated"],
});

const startsWith = (value, prefix) => typeof value === "string" && value.startsWith(prefix);
const sameNames = (value, names) => {
  if (!isPlainObject(value)) return false;
  const own = Object.keys(value).sort();
  const wanted = [...names].sort();
  return own.length === wanted.length && own.every((name, index) => name === wanted[index]);
};
const allExactly = (object, names, expected) => names.every((name) => object[name] === expected);

// The band of a mean in tenths.
export function trialWorksFinishBand(tenths) {
  if (tenths <= 9) return "not_usable";
  if (tenths <= 19) return "rough";
  if (tenths <= 29) return "acceptable";
  if (tenths <= 35) return "polished";
  return "excellent";
}

const BAND_LABELS = Object.freeze({ not_usable: "inutilisable", rough: "très brut", acceptable: "acceptable", polished: "soigné", excellent: "excellent" });
export const trialWorksFinishBandLabel = (band) => (typeof band === "string" && Object.hasOwn(BAND_LABELS, band) ? BAND_LABELS[band] : "non classé");

function sourceHolds(source) {
  const profile = typeof source.task_id === "string" ? trialWorksStackTaskProfile(source.task_id) : null;
  return (
    source.schema === TRIALWORKS_STACK_RUN_RESULT_SCHEMA &&
    startsWith(source.run_id, "twsr-") &&
    startsWith(source.plan_id, "twsa-") &&
    isHex64(source.run_integrity_digest) &&
    isHex64(source.plan_digest) &&
    isHex64(source.artifact_digest) &&
    source.benchmark_id === "dezize-dara-v1" &&
    profile !== null &&
    source.task_family === profile.family &&
    source.objective_checks_passed === OBJECTIVE_CHECKS &&
    source.objective_checks_total === OBJECTIVE_CHECKS
  );
}

function assessmentHolds(assessment) {
  const axes = Object.values(assessment.axes);
  if (!axes.every((value) => Number.isInteger(value) && value >= 0 && value <= 4)) return false;
  const tenths = 2 * axes.reduce((sum, value) => sum + value, 0);
  return (
    assessment.scope === "owner_observed_artifact_finish_v1" &&
    assessment.reviewer_role === "local_owner" &&
    assessment.method === "structured_non_blind_owner_review" &&
    assessment.scale.minimum === 0 &&
    assessment.scale.maximum === 4 &&
    assessment.scale.meaning === "owner_observed_finish_not_objective_quality" &&
    assessment.owner_finish_mean_tenths === tenths &&
    assessment.owner_finish_band === trialWorksFinishBand(tenths) &&
    allExactly(assessment, ["artifact_visual_inspected", "desktop_checked", "mobile_checked"], true) &&
    allExactly(assessment, ["blind_review", "independent_reviewer", "repeated_review"], false)
  );
}

// A finish review the page keeps, else null. The digest is not recomputed.
export function trialWorksFinishReviewResult(value) {
  const shaped =
    sameNames(value, SHAPES.record) &&
    sameNames(value.source_ref, SHAPES.source_ref) &&
    sameNames(value.assessment, SHAPES.assessment) &&
    sameNames(value.assessment.scale, SHAPES.scale) &&
    sameNames(value.assessment.axes, SHAPES.axes) &&
    sameNames(value.consequences, SHAPES.consequences) &&
    sameNames(value.security, SHAPES.security) &&
    sameNames(value.integrity, SHAPES.integrity);
  if (!shaped) return null;
  const recordedAt = Number(value.recorded_at_ms);
  const { integrity, security } = value;
  const holds =
    value.schema === TRIALWORKS_STACK_FINISH_REVIEW_SCHEMA &&
    value.contract_version === CONTRACT_VERSION &&
    typeof value.review_id === "string" &&
    /^twsfr-[0-9a-f]{24}$/i.test(value.review_id) &&
    Number.isInteger(recordedAt) &&
    recordedAt > 0 &&
    sourceHolds(value.source_ref) &&
    assessmentHolds(value.assessment) &&
    allExactly(value.consequences, SHAPES.consequences, false) &&
    allExactly(security, SHAPES.security.filter((name) => name !== "native_confirmation_recorded"), false) &&
    security.native_confirmation_recorded === true &&
    integrity.algorithm === "SHA-256" &&
    integrity.canonicalization === "recursive-key-sort-json-v1" &&
    integrity.scope === "canonical_document_without_integrity" &&
    isHex64(integrity.digest) &&
    integrity.kind === "integrity_digest_not_signature" &&
    integrity.provenance_authenticated === false;
  return holds ? value : null;
}

export const trialWorksFinishKeptReviews = (reviews) => reviews.slice(-TRIALWORKS_STACK_FINISH_REVIEWS_MAX);

// The stored reviews as read at start-up: those that pass the check, the
// last 100; anything unreadable gives an empty list.
export const restoredTrialWorksFinishReviews = (text) => restoredCheckedList(text, trialWorksFinishReviewResult, TRIALWORKS_STACK_FINISH_REVIEWS_MAX);

// The reviews left once the runs RUNIDS are removed.
export function trialWorksFinishReviewsWithout(reviews, runIds) {
  const removed = new Set(runIds);
  return reviews.filter((review) => !removed.has(at(review, "source_ref", "run_id")));
}

// The stored review of RUN, else null.
export function trialWorksFinishReviewForRun(reviews, run) {
  if (!isPlainObject(run)) return null;
  const digest = at(run, "integrity", "digest");
  return (
    reviews.find(
      (review) =>
        trialWorksFinishReviewResult(review) !== null && review.source_ref.run_id === run.run_id && review.source_ref.run_integrity_digest === digest,
    ) ?? null
  );
}

// The stored attempt a review was made for, else null.
export function trialWorksFinishReviewSourceRun(runs, review) {
  if (!trialWorksFinishReviewResult(review)) return null;
  const source = review.source_ref;
  return (
    runs.find(
      (run) =>
        trialWorksStackRunResult(run) !== null &&
        run.run_id === source.run_id &&
        at(run, "integrity", "digest") === source.run_integrity_digest &&
        at(run, "plan_ref", "plan_digest") === source.plan_digest &&
        at(run, "artifact", "digest") === source.artifact_digest &&
        at(run, "task", "id") === source.task_id &&
        at(run, "task", "task_family") === source.task_family,
    ) ?? null
  );
}

// The form's rubric ({ member: 0..4 }) from the five selectors' texts by
// selector id, null while one is missing.
export function trialWorksFinishRubric(values) {
  const rubric = {};
  for (const [id, name] of TRIALWORKS_FINISH_AXES) {
    const text = String(values[id] ?? "").trim();
    const value = text === "" ? NaN : Number(text);
    if (!Number.isInteger(value) || value < 0 || value > 4) return null;
    rubric[name] = value;
  }
  return rubric;
}

export function trialWorksFinishReviewRequest(run, rubric) {
  return {
    schema: TRIALWORKS_STACK_FINISH_REVIEW_REQUEST_SCHEMA,
    run_result: run,
    rubric,
    acknowledgements: {
      artifact_opened_by_owner: true,
      desktop_view_checked: true,
      mobile_view_checked: true,
      subjective_non_blind_review_understood: true,
      objective_score_unchanged: true,
    },
  };
}

// The selector's options, newest run first: [{ value, text }].
export function trialWorksFinishRunOptions(runs, reviews) {
  return [...runs].reverse().map((run) => {
    const label = at(run, "plan_ref", "label");
    return {
      value: String(at(run, "integrity", "digest")),
      text: (typeof label === "string" && label ? label : "Arrangement") + " · " + String(run.run_id).slice(-8) +
        (trialWorksFinishReviewForRun(reviews, run) ? " · revu" : ""),
    };
  });
}

export const trialWorksFinishMeanText = (review) => frenchNumber(review.assessment.owner_finish_mean_tenths / 10, 1);

// The state text and the box: { state, empty, strong, lines }. FACTS: {
// busy, error, review (of the chosen run), run (chosen), rubric, acked }.
export function trialWorksFinishReviewView({ busy, error, review, run, rubric, acked }) {
  if (busy) return { state: "confirmation native", empty: true, strong: "", lines: ["Korvanta vérifie le run et prépare un reçu local sans conserver l'artefact."] };
  if (error) return { state: "revue refusée", empty: true, strong: "Aucun reçu créé", lines: [error] };
  if (review) {
    const mean = trialWorksFinishMeanText(review);
    return {
      state: mean + "/4 · propriétaire",
      empty: false,
      strong: mean + "/4 · " + trialWorksFinishBandLabel(review.assessment.owner_finish_band),
      lines: [
        "Revue subjective du propriétaire · non aveugle · non indépendante · artefact et captures non conservés",
        "Score objectif 51/51 inchangé · comparaison, Pareto, gagnant et publication interdits",
      ],
    };
  }
  return {
    state: !rubric ? "5 axes requis" : acked ? "prête à confirmer" : "3 limites requises",
    empty: true,
    strong: "Observation séparée de la mesure",
    lines: [run ? "Ce run a bien passé 51/51 checks. Votre regard décrit sa finition sans réécrire ce résultat." : "Sélectionnez un run accepté."],
  };
}

export const trialWorksFinishRecordedNotice = (review) => "Finition observée : " + trialWorksFinishMeanText(review) + "/4, hors score objectif";
