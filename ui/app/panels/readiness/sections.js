// The readiness report's shared readers and the lines of its Markdown
// sections: the local proof, the comparison, the recommendation, the private
// tests and the image section. Each takes the report and answers its lines.

import { lookup } from "../../lib/registry.js";
import { finiteNumber, frenchRate, frenchSignedPercent, gigabytesFigure, isPlainObject, nonEmptyText } from "../../lib/values.js";
import { benchmarkExecutionLabel, benchmarkMethodLabel } from "../../shared/benchmark-labels.js";

// Another panel's snapshot when that panel is on the page, else null.
export function readinessHook(name, ...args) {
  const hook = lookup(name);
  if (!hook) return null;
  try {
    const value = hook(...args);
    return value === undefined ? null : value;
  } catch (error) {
    return null;
  }
}

// A function another panel offers through the registry: the report cannot be
// built without it, so its absence is an error that names it.
export function offered(name) {
  const fn = lookup(name);
  if (!fn) throw new Error("Bilan indisponible : " + name + " absent de la page.");
  return fn;
}

// A measured figure in French (decimal comma, one decimal at most); the
// fallback when there is no number.
export function readinessFigure(value, fallback = "0") {
  const number = typeof value === "number" ? value : value === null || value === undefined || value === "" ? NaN : Number(value);
  return Number.isFinite(number) ? frenchRate(number) : fallback;
}

export function readinessOuiNon(value) {
  return value ? "oui" : "non";
}

// The Flight Recorder summary as the report reads it: its verdict lives under
// `comparison`, null until a comparison ran with the active reference. None
// without a summary (no active reference).
export function readinessFlightRecorder(report) {
  const summary = isPlainObject(report.flight_recorder) ? report.flight_recorder : null;
  if (!summary) return null;
  const comparison = isPlainObject(summary.comparison) ? summary.comparison : {};
  return {
    headline: readinessText(comparison.headline, "Référence prête"),
    comparable: comparison.comparable === true,
    confidence: readinessText(comparison.confidence, "faible"),
    metrics: Array.isArray(comparison.metrics) ? comparison.metrics.filter(isPlainObject) : [],
    possible_causes: Array.isArray(comparison.possible_causes) ? comparison.possible_causes.filter((cause) => typeof cause === "string") : [],
    history_count: finiteNumber(summary.history_count) ?? 0,
  };
}

// A memory label followed by "VRAM", unless it already says it
// ("VRAM non déterminée").
export function readinessVram(label) {
  return /\bVRAM\b/.test(label) ? label : label + " VRAM";
}

// TEXT as a sentence: a full stop added when it ends without punctuation.
export function readinessSentence(text) {
  const trimmed = String(text ?? "").trim();
  return !trimmed || /[.!?…:]$/.test(trimmed) ? trimmed : trimmed + ".";
}

export function readinessText(value, fallback = "") {
  const text = value === undefined || value === null ? "" : String(value).trim();
  return text || fallback;
}

// ---- Comparison label ----

export function readinessArenaLabel(report) {
  const arena = isPlainObject(report.arena) ? report.arena : null;
  if (!arena || !nonEmptyText(arena.compromise)) return "Comparaison locale non lancée";
  const role = (word, model) => (nonEmptyText(model) ? word + " " + model : "");
  return [
    arena.objective ? "preuve objective v1" : "protocole estimatif",
    role("rapide", arena.fastest),
    role("assistant", arena.assistant),
    role("code", arena.code),
    role("mémoire", arena.memory),
    role("raisonnement", arena.reasoning),
    "compromis " + arena.compromise + " (" + (arena.compromise_score ?? 0) + "/100)",
  ]
    .filter(Boolean)
    .join(" · ");
}

// ---- Markdown ----

export function readinessBenchmarkLine(report) {
  const benchmark = report.benchmark;
  if (!isPlainObject(benchmark)) return "- Aucun benchmark lancé.";
  return (
    "- Benchmark" +
    (report.benchmark_status === "historical_model_absent" ? " historique, modèle absent du scan actuel" : "") +
    " : " +
    [
      readinessText(benchmark.model),
      readinessFigure(benchmark.estimated_tokens_per_second) + " tok/s",
      readinessFigure(benchmark.elapsed_ms) + " ms",
      benchmarkMethodLabel(benchmark.measurement_source),
      benchmarkExecutionLabel(benchmark.execution_mode),
      "succès " + readinessOuiNon(benchmark.success === true),
    ].join(" - ")
  );
}

export function readinessDecisionLines(report) {
  const decision = isPlainObject(report.measured_decision) ? report.measured_decision : null;
  if (!decision) return [];
  const trend = isPlainObject(decision.trend) ? decision.trend : {};
  const action = isPlainObject(decision.action) ? decision.action : {};
  const purchase = isPlainObject(decision.purchase) ? decision.purchase : {};
  const delta = finiteNumber(Number(trend.delta_percent));
  // the texts come from the measured decision, some already ending with a full stop
  return [
    "- Décision mesurée : " + readinessText(decision.headline, "mesure requise"),
    "- Tendance : " +
      readinessText(trend.label, "aucune référence comparable") +
      (delta !== null ? " · " + frenchSignedPercent(delta) : ""),
    "- Action minimale : " +
      readinessText(action.label, "mesurer avant d'agir") +
      " · " +
      readinessText(action.reason, "aucune action matérielle automatique"),
    "- Achat : " + readinessText(purchase.headline, "aucun achat avant preuve supplémentaire"),
  ].map(readinessSentence);
}

export function readinessBottleneckLines(report) {
  const explainer = report.bottleneck_explainer;
  if (!isPlainObject(explainer)) return [];
  const primary = isPlainObject(explainer.primary) ? explainer.primary : {};
  const purchase = isPlainObject(explainer.purchase) ? explainer.purchase : {};
  const list = (name) => (Array.isArray(explainer[name]) ? explainer[name].map((item) => readinessText(isPlainObject(item) ? item.text ?? item.label : item)) : []);
  return [
    readinessSentence("- Goulot principal : " + readinessText(primary.label, "non mesuré") + " · confiance " + readinessText(explainer.confidence, "aucune")),
    "- Décision achat : " + readinessText(purchase.headline, "Mesurer avant achat") + " · " + readinessText(purchase.summary, "Aucun achat déduit sans preuve."),
    ...list("facts").map((item) => "- Fait mesuré : " + item),
    ...list("hypotheses").map((item) => "- Hypothèse : " + item),
    ...list("unknowns").map((item) => "- Inconnu : " + item),
    ...list("next_tests").map((item) => "- Test suivant : " + item),
  ];
}

export function readinessProofCardLine(report) {
  const card = report.proof_card;
  if (!isPlainObject(card)) return "- Carte de preuve : lancer une nouvelle mesure Ollama API avec le protocole v2.";
  const badge = isPlainObject(card.badge) ? card.badge : {};
  const eligible = card.public_aggregate_eligible === true || (isPlainObject(card.eligibility) && card.eligibility.public_aggregate === true);
  return (
    "- Carte de preuve : " +
    readinessText(badge.label ?? card.badge_label, "carte") +
    " · protocole " +
    readinessText(card.protocol_version ?? card.version, "v2") +
    " · identité non attestée · " +
    (eligible ? "éligible au contrôle serveur standard" : "hors comparaison publique standard") +
    "."
  );
}

export function readinessArenaLines(report) {
  const arena = isPlainObject(report.arena) ? report.arena : null;
  if (!arena || !nonEmptyText(arena.compromise)) return ["- Comparaison locale : non lancée."];
  const m = (value) => readinessText(value, "n/a");
  const lines = [
    "- Comparaison locale : " +
      (arena.objective ? "protocole objectif v1" : "ancien protocole estimatif") +
      ", compromis " +
      arena.compromise +
      " (" +
      (arena.compromise_score ?? 0) +
      "/100), plus rapide " +
      m(arena.fastest) +
      ", assistant " +
      m(arena.assistant) +
      ", code " +
      m(arena.code) +
      ", mémoire " +
      m(arena.memory) +
      ", français " +
      m(arena.french) +
      ", portable " +
      m(arena.light_laptop) +
      ", rappel de contexte " +
      m(arena.long_context) +
      ", qualité " +
      m(arena.quality),
  ];
  for (const result of Array.isArray(arena.proof_results) ? arena.proof_results : []) {
    lines.push(
      "- Preuve Comparaison " +
        readinessText(result.model) +
        " : " +
        readinessText(result.checks, "ancien protocole") +
        (finiteNumber(result.score) !== null ? ", " + result.score + "/100" : ""),
    );
  }
  return lines;
}

export function readinessRecommendationLines(report) {
  const engine = isPlainObject(report.recommendation_engine) ? report.recommendation_engine : null;
  if (!engine) return ["- Recommendation Engine v2 : non lancé."];
  const lines = ["- Recommendation Engine v2 (" + engine.profile_label + ") : " + engine.verdict + " · confiance " + engine.confidence];
  for (const result of engine.results || []) {
    const resources = isPlainObject(result.resources) ? result.resources : {};
    lines.push(
      "- Candidat " +
        result.model +
        ": score " +
        (result.recommendation_score ?? 0) +
        "/100 · preuves " +
        readinessText(result.checks, "0/7") +
        " · " +
        readinessFigure(result.tokens_per_second) +
        " tok/s · " +
        readinessFigure(result.elapsed_ms) +
        " ms · " +
        (finiteNumber(resources.vram_required_q4_gb) !== null ? gigabytesFigure(resources.vram_required_q4_gb) + " VRAM Q4 estimés" : "VRAM à confirmer") +
        " · " +
        readinessText(resources.storage_label, "stockage à confirmer"),
    );
  }
  for (const limit of engine.limits || []) lines.push("- Limite Recommendation Engine : " + limit);
  return lines;
}

export function readinessPrivateLines(report) {
  const pack = isPlainObject(report.private_workload_pack) ? report.private_workload_pack : null;
  if (!pack || !isPlainObject(pack.winner)) return ["- Tests privés : non lancés."];
  const lines = [
    "- Tests privés (" +
      readinessText(pack.pack_label ?? pack.pack) +
      "): gagnant " +
      pack.winner.model +
      " · " +
      (pack.winner.score ?? 0) +
      "/100 · confiance " +
      readinessText(pack.confidence) +
      " · aucun contenu brut exporté",
  ];
  for (const result of pack.results || []) {
    lines.push("- Preuve privée " + result.model + " : " + (result.score ?? 0) + "/100 · " + readinessText(result.checks) + " checks · sortie SHA-256 " + readinessText(result.output_sha256));
  }
  return lines;
}

// The image panels' labels; the raw value when the panel is not on the page.
const imageStatusLabel = (status) => readinessHook("imageReadinessStatusLabel", status) ?? readinessText(status);
export const imageDurationLabel = (ms) => readinessHook("imageBenchmarkDurationLabel", ms) ?? "non mesuré";
export const sectionOf = (value) => (isPlainObject(value) ? value : {});

// The model library's report snapshot: its inventory, its last download and
// its last workflow export, each line with its fallback when absent.
function readinessImageLibraryLines(library) {
  const snapshot = sectionOf(library);
  const inventory = isPlainObject(snapshot.inventory) ? snapshot.inventory : null;
  const download = isPlainObject(snapshot.active_or_last_download) ? snapshot.active_or_last_download : null;
  const exported = isPlainObject(snapshot.last_workflow_export) ? snapshot.last_workflow_export : null;
  const categories = inventory && Array.isArray(inventory.categories) ? inventory.categories.filter(isPlainObject) : [];
  const files = categories.reduce((sum, category) => sum + (finiteNumber(Number(category.count)) ?? 0), 0);
  return [
    inventory
      ? "- Bibliothèque modèles : " + readinessText(inventory.status) + " · " + files + " fichiers bornés · noms personnalisés exclus du rapport."
      : "- Bibliothèque modèles : inventaire non lancé.",
    download
      ? "- Dernière installation image : " +
        readinessText(download.model_id) +
        " · " +
        readinessText(download.status) +
        " · taille vérifiée " +
        readinessOuiNon(download.size_verified === true) +
        " · SHA-256 vérifié " +
        readinessOuiNon(download.sha256_verified === true) +
        "."
      : "- Installation de modèle image : aucune action enregistrée.",
    exported
      ? "- Workflow ComfyUI : " +
        readinessText(exported.pack_id) +
        " exporté · nœuds Core " +
        readinessOuiNon(exported.core_nodes_only === true) +
        " · exécuté " +
        readinessOuiNon(exported.workflow_executed === true) +
        "."
      : "- Workflow ComfyUI : aucun pack exporté.",
  ];
}

export function readinessImageLines(report) {
  const lines = ["## IA Image"];
  const image = isPlainObject(report.image_readiness) ? report.image_readiness : null;
  if (image) {
    const path = sectionOf(image.installation_path);
    const available = (value) => (value === true ? "disponible" : "indisponible");
    lines.push(
      "- Verdict : " + readinessText(image.headline) + " (" + imageStatusLabel(image.status) + ").",
      "- Parcours conseillé : " + readinessText(path.label) + " · support " + readinessText(path.support_level).replaceAll("_", " ") + ".",
      "- Preuve : estimation matérielle · rendu mesuré " + readinessOuiNon(sectionOf(image.evidence).image_performance_measured === true) + ".",
      "- Actions dans l'app : installation " + available(image.installation_available) + " · benchmark image " + available(image.benchmark_available) + ".",
    );
    for (const check of Array.isArray(image.checks) ? image.checks : []) {
      lines.push("- " + readinessText(check.label) + " : " + readinessText(check.detail) + " (" + readinessText(check.status) + ").");
    }
    for (const limit of Array.isArray(image.limits) ? image.limits : []) lines.push("- Limite IA Image : " + limit);
  } else {
    lines.push("- Diagnostic : non lancé.");
  }
  const probe = isPlainObject(report.image_runtime_probe) ? report.image_runtime_probe : null;
  if (probe) {
    const port = readinessText(sectionOf(probe.endpoint).port);
    const evidence = sectionOf(probe.evidence);
    lines.push(
      "- Runtime ComfyUI : " +
        (probe.status === "detected"
          ? "observé en lecture seule · version " + readinessText(sectionOf(probe.runtime).comfyui_version, "non publiée") + " · port local " + port
          : "non détecté sur le port local " + port + " · installation non conclue") +
        ".",
      "- Frontière runtime : workflow lu " +
        readinessOuiNon(evidence.workflow_read === true) +
        " · modèles lus " +
        readinessOuiNon(evidence.model_list_read === true) +
        " · image générée " +
        readinessOuiNon(evidence.image_generated === true) +
        " · performance mesurée " +
        readinessOuiNon(evidence.image_performance_measured === true) +
        ".",
    );
  } else {
    lines.push("- Runtime ComfyUI : sonde non lancée.");
  }
  const bench = isPlainObject(report.image_benchmark) ? report.image_benchmark : null;
  if (bench) {
    const evidence = sectionOf(bench.evidence);
    lines.push(
      "- Benchmark image : " +
        [readinessText(bench.headline), readinessText(sectionOf(bench.checkpoint).label), imageDurationLabel(sectionOf(bench.metrics).total_elapsed_ms)].join(" · ") +
        " · qualité non notée.",
      "- Frontière benchmark : image lue " +
        readinessOuiNon(evidence.image_bytes_read_by_korvanta === true) +
        " · autre historique lu " +
        readinessOuiNon(evidence.other_history_read === true) +
        " · cloud " +
        readinessOuiNon(evidence.cloud_api_used === true) +
        " · modèle téléchargé " +
        readinessOuiNon(evidence.model_download_started === true) +
        ".",
    );
  } else {
    lines.push("- Benchmark image : aucun rendu standard mesuré.");
  }
  lines.push(...readinessImageLibraryLines(report.image_model_library));
  return lines;
}
