// The memory document's benchmark cards: one card per history entry with the
// evidence the entry carries (objective proof, its checks, the comparison
// runtime, the placement, the recommendation proof, the resources), then the
// reading of the last comparison run and the measured recommendation.

import { finiteNumber, frenchFigure, gigabytesFigure, isPlainObject, nonEmptyText } from "../../lib/values.js";

const COMPARISON_PREFLIGHT_SCHEMA = "korvanta.arena.preflight.v1";
const CARDS_SHOWN = 8;

function text(value) {
  return value === undefined || value === null ? "" : String(value);
}

function numberOr(value, fallback) {
  const number = finiteNumber(value);
  return number === null ? fallback : number;
}

// A score rounded and bounded to 0..100; anything else counts as 0.
function scoreOf(value) {
  const number = finiteNumber(value);
  return number === null ? 0 : Math.min(100, Math.max(0, Math.round(number)));
}

function proofCounts(proof, total) {
  return numberOr(proof.passed_count, 0) + "/" + numberOr(proof.total_count, total) + " (" + scoreOf(proof.score) + "/100)";
}

function objectiveLines(entry) {
  const objective = isPlainObject(entry.arena_objective) ? entry.arena_objective : null;
  const checks = objective && Array.isArray(objective.checks) ? objective.checks.filter(isPlainObject) : null;
  return [
    objective ? "- Preuve Comparaison objective : " + proofCounts(objective, 6) : "",
    checks
      ? "- Vérifications : " + checks.map((check) => text(check.label) + (check.passed === true ? " OK" : " NON")).join(" · ")
      : "",
  ];
}

function comparisonRuntimeLine(entry) {
  if (entry.arena_preflight_schema !== COMPARISON_PREFLIGHT_SCHEMA) return "";
  return (
    "- Runtime Comparaison : " + (nonEmptyText(entry.arena_runtime_label) || "Runtime non confirmé") + " · " +
    (nonEmptyText(entry.arena_installed_size_label) || "Taille non confirmée") + " · délai " +
    numberOr(entry.arena_timeout_seconds, 0) + " s"
  );
}

function recommendationLine(entry) {
  const proof = isPlainObject(entry.recommendation_proof) ? entry.recommendation_proof : null;
  if (!proof) return "";
  const profile = nonEmptyText(proof.profile_label) || nonEmptyText(proof.profile);
  return "- Recommendation Engine " + profile + " : " + proofCounts(proof, 7);
}

function resourcesLine(entry) {
  const resources = isPlainObject(entry.resource_estimates) ? entry.resource_estimates : null;
  if (!resources) return "";
  return (
    "- Ressources : " + gigabytesFigure(resources.vram_required_q4_gb) + " VRAM Q4 estimés · " +
    gigabytesFigure(resources.machine_ram_gb) + " RAM disponibles · " +
    (nonEmptyText(resources.storage_label) || "stockage à confirmer")
  );
}

// One card; labels gives the page's speed, measurement and placement labels
// of an entry.
function benchmarkCard(entry, labels, now) {
  const created = numberOr(entry.created_at_ms, now);
  const placement = text(labels.placement(entry));
  return [
    "",
    "## Benchmark " + (nonEmptyText(entry.model) || "modèle local"),
    "",
    "- Date : " + new Date(created).toISOString(),
    "- Succès : " + (entry.success === true ? "oui" : "non"),
    "- " + text(labels.speed(entry)) + " : " + frenchFigure(entry.estimated_tokens_per_second ?? 0) + " tok/s",
    "- Méthode : " + text(labels.method(entry)),
    "- Latence : " + frenchFigure(entry.elapsed_ms ?? 0) + " ms",
    "- Tokens : " + (entry.estimated_tokens ?? 0),
    ...objectiveLines(entry),
    comparisonRuntimeLine(entry),
    placement ? "- " + placement : "",
    recommendationLine(entry),
    resourcesLine(entry),
    nonEmptyText(entry.error) ? "- Erreur : " + entry.error : "",
    "",
    "```text",
    text(entry.output_preview),
    "```",
  ];
}

// The last comparison run as the comparison panel summarises it (winners by
// model reference), or nothing without a run.
function comparisonLines(summary) {
  if (!isPlainObject(summary)) return [];
  const winner = (key) => nonEmptyText(summary[key]) || "aucun";
  return [
    "",
    "## Lecture Comparaison",
    "",
    "- Plus rapide : " + winner("fastest"),
    "- Assistant : " + winner("assistant"),
    "- Code : " + winner("code"),
    "- Mémoire / Obsidian : " + winner("memory"),
    "- Protocole : " + (summary.objective === true ? "Comparaison objective v1" : "ancien protocole estimatif"),
    "- Raisonnement court : " + winner("reasoning"),
    "- Compromis : " + winner("compromise"),
  ];
}

function recommendationLines(snapshot) {
  if (!isPlainObject(snapshot)) return [];
  const winner = isPlainObject(snapshot.winner) ? snapshot.winner : null;
  const results = Array.isArray(snapshot.results) ? snapshot.results.filter(isPlainObject) : [];
  const limits = Array.isArray(snapshot.limits) ? snapshot.limits : [];
  return [
    "",
    "## Décision Recommendation Engine v2",
    "",
    "- Profil : " + text(snapshot.profile_label),
    "- Verdict : " + text(snapshot.verdict),
    "- Confiance : " + text(snapshot.confidence),
    winner
      ? "- Modèle à garder : " + text(winner.model) + " (" + text(winner.score) + "/100, " + text(winner.checks) + " preuves)"
      : "- Aucun modèle validé.",
    ...results.map(
      (result) =>
        "- " + text(result.model) + " : " + numberOr(result.recommendation_score, 0) + "/100 · " +
        (nonEmptyText(result.checks) || "0/7") + " · " + frenchFigure(numberOr(result.tokens_per_second, 0)) + " tok/s · " +
        frenchFigure(numberOr(result.elapsed_ms, 0)) + " ms",
    ),
    ...limits.map((limit) => "- Limite : " + text(limit)),
  ];
}

// history: the local benchmark history, newest first; comparison: the
// comparison panel's summary of its last run (or null); recommendation: the
// measured recommendation's report snapshot (or null); labels: { speed,
// method, placement }, each a function of an entry giving a text.
export function benchmarkCardsMarkdown({ history = [], comparison = null, recommendation = null, labels, now = Date.now() }) {
  const entries = (Array.isArray(history) ? history : []).filter(isPlainObject).slice(0, CARDS_SHOWN);
  const lines = [
    "# Fiches benchmarks locaux",
    "",
    entries.length
      ? "Chaque fiche conserve le modèle, la vitesse, la latence et la lecture utile."
      : "Aucun benchmark local sauvegardé pour l'instant.",
  ];
  for (const entry of entries) lines.push(...benchmarkCard(entry, labels, now));
  lines.push(...comparisonLines(comparison), ...recommendationLines(recommendation));
  return lines.join("\n");
}
