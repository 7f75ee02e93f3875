// The readiness report: what every panel knows about this PC, gathered in one
// object, with its Markdown, its comparison label and its short summary. It
// is rebuilt from the page state each time; nothing of it is kept.

import { extractModels, verdictDocument } from "../../lib/verdict.js";
import { state } from "../../00-bootstrap.js";
import { gpuDiagnostic } from "../../lib/commands.js";
import {
  effectiveUpgradeList,
  fallbackVerdict,
  modelLineText,
  twinSuppressesPurchases,
  verdictUpgrades,
} from "../machine/machine.js";
import { gpuDisplayLabel, hardwareDoctorSummaryLines } from "../doctor/doctor.js";
import {
  actionableOllamaRef,
  formatGb,
  isOllamaModelInstalledInScan,
  modelTitle,
  ollamaRuntimeCommandLabel,
  ollamaRuntimeLabel,
} from "../models/refs.js";
import { memoryDisplayLabel, runtimeReadinessState, successfulBenchmarkFor } from "../models/rules.js";
import { currentUsageProfile } from "../models/cards.js";
import { benchmarkExecutionLabel, benchmarkMethodLabel, benchmarkPlacementLabel } from "../models/actions.js";
import { comparisonCandidateCount, journeyProofBenchmark, prepareFlowState, proofCardFor } from "../models/journey.js";
import { buildBuyingLinks } from "../models/catalog.js";
import { usageTestProfile } from "../models/usage-packs.js";
import { lookup, provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { finiteNumber, isPlainObject, nonEmptyText } from "../../lib/values.js";

// Another panel's snapshot when that panel is on the page, else null.
export function readinessHook(name, ...args) {
  const hook = lookup(name);
  if (typeof hook !== "function") return null;
  try {
    const value = hook(...args);
    return value === undefined ? null : value;
  } catch (error) {
    return null;
  }
}

// A measured figure in French (decimal comma, one decimal at most); the
// fallback when there is no number.
export function readinessFigure(value, fallback = "0") {
  const number = typeof value === "number" ? value : value === null || value === undefined || value === "" ? NaN : Number(value);
  if (!Number.isFinite(number)) return fallback;
  return new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 1 }).format(number);
}

function readinessOuiNon(value) {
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

export function readinessText(value, fallback = "") {
  const text = value === undefined || value === null ? "" : String(value).trim();
  return text || fallback;
}

function readinessScore(root) {
  const raw = finiteNumber(Number(root.score)) ?? finiteNumber(Number(root.compatibility_score));
  if (raw === null) {
    if (isPlainObject(root.score) && finiteNumber(Number(root.score.score)) !== null) return readinessScoreRange(Number(root.score.score));
    return null;
  }
  return readinessScoreRange(raw);
}

function readinessScoreRange(value) {
  const scaled = value > 0 && value <= 1 ? value * 100 : value;
  return Math.max(0, Math.min(100, Math.round(scaled)));
}

function readinessVerdict(root, scan) {
  const scoreObject = isPlainObject(root.score) ? root.score : {};
  for (const candidate of [root.summary, root.verdict, root.recommendation, scoreObject.summary, scoreObject.label]) {
    if (nonEmptyText(candidate)) return String(candidate);
  }
  if (isPlainObject(scan)) return readinessText(fallbackVerdict(scan));
  return "";
}

export function readinessRelease() {
  const proof = readinessHook("releaseProof");
  const source = isPlainObject(proof) ? proof : {};
  const info = isPlainObject(state.appBuildInfo) ? state.appBuildInfo : {};
  const pick = (...values) => values.find((value) => nonEmptyText(value)) ?? "";
  return {
    app_version: pick(source.app_version, info.app_version, info.version),
    channel: pick(source.channel, info.channel),
    build_id: pick(source.build_id, info.build_id),
    source_commit: pick(source.source_commit, info.source_commit),
    release_label: pick(source.release_label),
    public_build_id: pick(source.public_build_id),
    build_matches_public: source.build_matches_public === true,
    file_name: pick(source.file_name),
    sha256: pick(source.sha256),
    published_at: pick(source.published_at),
  };
}

function readinessMachine(scan) {
  const machine = isPlainObject(scan) ? scan : {};
  const os = [machine.os_name, machine.os_version].filter((part) => nonEmptyText(part)).join(" ");
  return {
    name: readinessText(machine.name ?? machine.machine_name, "Machine IA locale"),
    cpu: readinessText(machine.cpu_name, "non scanné"),
    ram: formatGb(finiteNumber(machine.ram_gb)),
    gpu: gpuDisplayLabel(scan),
    vram: memoryDisplayLabel(scan),
    os: os || "non scanné",
    ollama: isPlainObject(scan) ? readinessText(ollamaRuntimeLabel(scan), "non détecté") : "non détecté",
  };
}

function readinessUsageProfile() {
  const profile = currentUsageProfile();
  const pack = readinessHook("usageProfilePack", profile.key);
  const test = usageTestProfile(profile.test);
  return {
    key: profile.key,
    label: profile.label,
    detail: readinessText(profile.detail),
    recommended_model: readinessText(readinessHook("usageProfileModelRef", profile.key)),
    arena_profile: readinessText(profile.arena),
    benchmark_test: readinessText(test && test.label),
    context: readinessText(pack && pack.context),
    quantization: readinessText(pack && pack.quantization),
  };
}

function readinessRecommendedModel(flow) {
  const recommended = flow.recommended;
  if (!recommended || !nonEmptyText(recommended.reference)) return null;
  const model = isPlainObject(recommended.model) ? recommended.model : {};
  return {
    title: readinessText(recommended.title),
    ref: recommended.reference,
    installed: recommended.installed === true,
    benchmarked: recommended.benchmarked === true,
    strength: readinessText(model.strength ?? model.use_case),
    fit: readinessText(model.fit ?? model.reason),
    limit: readinessText(model.limit ?? model.warning),
  };
}

function readinessLineCrafter() {
  const result = readinessHook("currentLineCrafterResult");
  if (!isPlainObject(result)) return null;
  return {
    model: readinessText(result.model),
    score_method: "heuristique_locale_v1",
    before_score: finiteNumber(Number(result.before_score ?? result.beforeScore)) ?? 0,
    after_score: finiteNumber(Number(result.after_score ?? result.afterScore)) ?? 0,
    optimized: readinessText(result.optimized_prompt ?? result.optimizedPrompt ?? result.optimized),
  };
}

function readinessModels(root) {
  return extractModels(root)
    .filter((model) => isPlainObject(model))
    .slice(0, 5)
    .map((model) => {
      const ref = actionableOllamaRef(model);
      return {
        title: modelTitle(model),
        command: ref ? ollamaRuntimeCommandLabel() + " run " + ref : "",
        reason: readinessText(modelLineText(model)),
      };
    });
}

function readinessUpgrades(root, scan) {
  const upgrades = effectiveUpgradeList(verdictUpgrades(root), scan).slice(0, 3);
  return upgrades.map((item) => {
    if (!isPlainObject(item)) return { title: readinessText(item), reason: "", price: "", avoid: "", url: "" };
    return {
      title: readinessText(item.title ?? item.label ?? item.name, "Upgrade"),
      reason: readinessText(item.reason ?? item.price_range_eur),
      price: readinessText(item.price ?? item.price_range_eur),
      avoid: readinessText(item.avoid ?? item.warning),
      url: readinessText(item.guide_url ?? item.url),
    };
  });
}

function readinessDriverRemediation(doctor) {
  const runtime = isPlainObject(doctor) && isPlainObject(doctor.runtime) ? doctor.runtime : {};
  const intel = isPlainObject(runtime.driver_intelligence) ? runtime.driver_intelligence : readinessHook("runtimeDriverIntelligence", state.scan);
  if (!isPlainObject(intel)) return false;
  const verdict = isPlainObject(intel.verdict) ? intel.verdict : intel;
  return verdict.remediation === true || verdict.recommend_remediation === true || verdict.key === "driver_update";
}

function readinessLevel(score) {
  if (score !== null && score >= 80) return "Matériel très solide";
  if (score !== null && score >= 50) return "Matériel compatible";
  return "Matériel détecté";
}

function readinessTitle(ready, runtimeKey, remediation, flow, score) {
  if (ready) return "Machine prête pour l'IA locale";
  if (runtimeKey === "cpu-only") {
    return remediation ? "IA locale validée en CPU · pilote GPU à vérifier" : "IA locale validée en CPU · backend GPU à mesurer";
  }
  if (runtimeKey === "cuda-blocked") return "Modèle prêt, accélération GPU bloquée";
  const level = readinessLevel(score);
  if (!flow.ollamaReady) return level + ", Ollama à préparer";
  if (!flow.modelReady) return level + ", modèle test à installer";
  if (!flow.benchmarkReady) return level + ", benchmark à lancer";
  return "Benchmark obtenu, runtime à confirmer";
}

function readinessNextActions(flow, runtimeKey, remediation, recommended, ready) {
  const next = [];
  if (!flow.scanned) next.push("Scanner la machine.");
  if (flow.scanned && !flow.ollamaReady) next.push("Installer Ollama puis relancer le scan.");
  if (flow.ollamaReady && !flow.modelReady) next.push("Installer " + flow.testModel + ".");
  if (flow.modelReady && !flow.benchmarkReady) next.push("Lancer le benchmark " + flow.testModel + ".");
  if (runtimeKey === "cpu-only") {
    if (remediation) {
      next.push("Ouvrir la page officielle du pilote, vérifier la version, puis relancer le benchmark automatique.");
    } else {
      const intel = readinessHook("runtimeDriverIntelligence", state.scan);
      const backend = isPlainObject(intel) && isPlainObject(intel.backend) ? intel.backend : {};
      next.push(
        "Consulter Runtime & Driver Intelligence : " +
          readinessText(backend.label, "backend GPU") +
          " reste " +
          readinessText(backend.ollama_support_tier ?? backend.tier, "à mesurer") +
          ", sans défaut pilote affirmé.",
      );
    }
  }
  if (runtimeKey === "ready" && flow.benchmarkReady && recommended && !recommended.installed) {
    next.push("Installer le deuxième modèle recommandé : " + recommended.ref + ".");
  }
  if (runtimeKey === "ready" && recommended && recommended.installed && !recommended.benchmarked) {
    next.push("Benchmarker le deuxième modèle recommandé : " + recommended.ref + ".");
  }
  if (flow.benchmarkReady && !flow.chatReady) next.push("Poser une première question au modèle local.");
  if (flow.chatReady && !flow.arenaReady && comparisonCandidateCount() >= 2) {
    next.push("Lancer la Comparaison locale pour comparer les modèles installés.");
  }
  if (flow.benchmarkReady && !flow.promptReady) next.push("Optionnel : améliorer un prompt avec LineCrafter.");
  if (ready) next.push("Sauvegarder dans RecallSmith, exporter Obsidian ou comparer d'autres modèles dans la Comparaison locale.");
  return next;
}

// The GPU diagnostic panel's last receipt, as it is.
function readinessGpuDiagnostic() {
  try {
    return typeof gpuDiagnostic === "object" && gpuDiagnostic && typeof gpuDiagnostic.snapshot === "function"
      ? gpuDiagnostic.snapshot() ?? null
      : null;
  } catch (error) {
    return null;
  }
}

export function readinessReport() {
  const scan = isPlainObject(state.scan) ? state.scan : null;
  const root = verdictDocument(state.compatibility);
  const flow = prepareFlowState();
  const runtime = runtimeReadinessState(flow.testModel);
  const doctor = readinessHook("hardwareDoctorSnapshot", scan);
  const remediation = readinessDriverRemediation(doctor);
  const ready = Boolean(flow.scanned && flow.ollamaReady && flow.modelReady && flow.benchmarkReady && runtime.key === "ready");
  const score = readinessScore(root);
  let status;
  if (ready) status = "prêt";
  else if (runtime.key === "cpu-only") status = remediation ? "CPU prêt · pilote GPU à vérifier" : "CPU prêt · accélération GPU non validée";
  else status = flow.status;
  const benchmark = journeyProofBenchmark() || successfulBenchmarkFor(flow.testModel) || null;
  const bottleneck = isPlainObject(benchmark) && isPlainObject(benchmark.bottleneck_explainer) ? benchmark.bottleneck_explainer : null;
  const proofCard = benchmark ? proofCardFor(benchmark) : null;
  const measured =
    (isPlainObject(benchmark) && isPlainObject(benchmark.measured_decision) && benchmark.measured_decision) ||
    (isPlainObject(proofCard) && isPlainObject(proofCard.decision) && proofCard.decision) ||
    null;
  const recommended = readinessRecommendedModel(flow);
  const suppressed = twinSuppressesPurchases();
  const upgrades = readinessUpgrades(root, scan);
  return {
    generated_at: new Date().toISOString(),
    title: readinessTitle(ready, runtime.key, remediation, flow, score),
    status,
    ready,
    score,
    runtime_readiness: { key: runtime.key, label: runtime.label, detail: runtime.detail },
    verdict: readinessVerdict(root, scan),
    release: readinessRelease(),
    machine: readinessMachine(scan),
    hardware_doctor: doctor,
    gpu_diagnostic: readinessGpuDiagnostic(),
    image_readiness: readinessHook("imageReadinessSummary"),
    image_runtime_probe: readinessHook("imageRuntimeProbeSummary"),
    image_benchmark: readinessHook("imageBenchmarkRunSummary"),
    image_model_library: readinessHook("imageModelLibrarySummary"),
    bottleneck_explainer: bottleneck,
    measured_decision: measured,
    proof_card: proofCard,
    flight_recorder: readinessHook("flightRecorderSummary"),
    upgrade_digital_twin: readinessHook("digitalTwinSummary"),
    purchases_suppressed_by_digital_twin: suppressed,
    capability_passport: readinessHook("capabilityPassportSummary"),
    local_capability_bridge: readinessHook("localCapabilityBridgeSummary"),
    install_safety_preflight: readinessHook("installSafetyPreflightSummary"),
    model_autopilot: readinessHook("modelAutopilotSnapshot"),
    usage_profile: readinessUsageProfile(),
    test_model: flow.testModel,
    recommended_model: recommended,
    benchmark,
    benchmark_status: !benchmark ? "missing" : isOllamaModelInstalledInScan(benchmark.model) ? "current" : "historical_model_absent",
    lineCrafter: readinessLineCrafter(),
    arena: readinessHook("arenaReportSummary"),
    recommendation_engine: readinessHook("recommendationReportSnapshot"),
    private_workload_pack: readinessHook("privateWorkloadPackSummary"),
    models: readinessModels(root),
    upgrades,
    buying_links: suppressed ? [] : buildBuyingLinks(state.compatibility, upgrades),
    account_ready: Boolean(store.lastSyncedMachineId),
    chat_ready: flow.chatReady,
    share_url: readinessText(store.lastShareReportUrl),
    next: readinessNextActions(flow, runtime.key, remediation, recommended, ready),
  };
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

function readinessBenchmarkLine(report) {
  const benchmark = report.benchmark;
  if (!isPlainObject(benchmark)) return "- Aucun benchmark lancé.";
  return (
    "- Benchmark" +
    (report.benchmark_status === "historical_model_absent" ? " historique, modèle absent du scan actuel" : "") +
    ": " +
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

function readinessDecisionLines(report) {
  const decision = isPlainObject(report.measured_decision) ? report.measured_decision : null;
  if (!decision) return [];
  const trend = isPlainObject(decision.trend) ? decision.trend : {};
  const action = isPlainObject(decision.action) ? decision.action : {};
  const purchase = isPlainObject(decision.purchase) ? decision.purchase : {};
  const delta = finiteNumber(Number(trend.delta_percent));
  return [
    "- Décision mesurée: " + readinessText(decision.headline, "mesure requise") + ".",
    "- Tendance: " +
      readinessText(trend.label, "aucune référence comparable") +
      (delta !== null ? " · " + (delta > 0 ? "+" : "") + delta + " %" : "") +
      ".",
    "- Action minimale: " +
      readinessText(action.label, "mesurer avant d'agir") +
      " · " +
      readinessText(action.reason, "aucune action matérielle automatique") +
      ".",
    "- Achat: " + readinessText(purchase.headline, "aucun achat avant preuve supplémentaire") + ".",
  ];
}

function readinessBottleneckLines(report) {
  const explainer = report.bottleneck_explainer;
  if (!isPlainObject(explainer)) return [];
  const primary = isPlainObject(explainer.primary) ? explainer.primary : {};
  const purchase = isPlainObject(explainer.purchase) ? explainer.purchase : {};
  const list = (name) => (Array.isArray(explainer[name]) ? explainer[name].map((item) => readinessText(isPlainObject(item) ? item.text ?? item.label : item)) : []);
  return [
    "- Goulot principal: " + readinessText(primary.label, "non mesuré") + " · confiance " + readinessText(explainer.confidence, "aucune") + ".",
    "- Décision achat: " + readinessText(purchase.headline, "Mesurer avant achat") + " · " + readinessText(purchase.summary, "Aucun achat déduit sans preuve."),
    ...list("facts").map((item) => "- Fait mesuré: " + item),
    ...list("hypotheses").map((item) => "- Hypothèse: " + item),
    ...list("unknowns").map((item) => "- Inconnu: " + item),
    ...list("next_tests").map((item) => "- Test suivant: " + item),
  ];
}

function readinessProofCardLine(report) {
  const card = report.proof_card;
  if (!isPlainObject(card)) return "- Carte de preuve: lancer une nouvelle mesure Ollama API avec le protocole v2.";
  const badge = isPlainObject(card.badge) ? card.badge : {};
  const eligible = card.public_aggregate_eligible === true || (isPlainObject(card.eligibility) && card.eligibility.public_aggregate === true);
  return (
    "- Carte de preuve: " +
    readinessText(badge.label ?? card.badge_label, "carte") +
    " · protocole " +
    readinessText(card.protocol_version ?? card.version, "v2") +
    " · identité non attestée · " +
    (eligible ? "éligible au contrôle serveur standard" : "hors comparaison publique standard") +
    "."
  );
}

function readinessArenaLines(report) {
  const arena = isPlainObject(report.arena) ? report.arena : null;
  if (!arena || !nonEmptyText(arena.compromise)) return ["- Comparaison locale: non lancée."];
  const m = (value) => readinessText(value, "n/a");
  const lines = [
    "- Comparaison locale: " +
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
        ": " +
        readinessText(result.checks, "ancien protocole") +
        (finiteNumber(result.score) !== null ? ", " + result.score + "/100" : ""),
    );
  }
  return lines;
}

function readinessRecommendationLines(report) {
  const engine = isPlainObject(report.recommendation_engine) ? report.recommendation_engine : null;
  if (!engine) return ["- Recommendation Engine v2: non lancé."];
  const lines = ["- Recommendation Engine v2 (" + engine.profile_label + "): " + engine.verdict + " · confiance " + engine.confidence];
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
        (finiteNumber(resources.vram_required_q4_gb) !== null ? resources.vram_required_q4_gb + " Go VRAM Q4 estimés" : "VRAM à confirmer") +
        " · " +
        readinessText(resources.storage_label, "stockage à confirmer"),
    );
  }
  for (const limit of engine.limits || []) lines.push("- Limite Recommendation Engine: " + limit);
  return lines;
}

function readinessPrivateLines(report) {
  const pack = isPlainObject(report.private_workload_pack) ? report.private_workload_pack : null;
  if (!pack || !isPlainObject(pack.winner)) return ["- Tests privés: non lancés."];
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
    lines.push("- Preuve privée " + result.model + ": " + (result.score ?? 0) + "/100 · " + readinessText(result.checks) + " checks · sortie SHA-256 " + readinessText(result.output_sha256));
  }
  return lines;
}

// The image panels' labels; the raw value when the panel is not on the page.
const imageStatusLabel = (status) => readinessHook("imageReadinessStatusLabel", status) ?? readinessText(status);
const imageDurationLabel = (ms) => readinessHook("imageBenchmarkDurationLabel", ms) ?? "non mesuré";
const sectionOf = (value) => (isPlainObject(value) ? value : {});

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
      ? "- Bibliothèque modèles: " + readinessText(inventory.status) + " · " + files + " fichiers bornés · noms personnalisés exclus du rapport."
      : "- Bibliothèque modèles: inventaire non lancé.",
    download
      ? "- Dernière installation image: " +
        readinessText(download.model_id) +
        " · " +
        readinessText(download.status) +
        " · taille vérifiée " +
        readinessOuiNon(download.size_verified === true) +
        " · SHA-256 vérifié " +
        readinessOuiNon(download.sha256_verified === true) +
        "."
      : "- Installation de modèle image: aucune action enregistrée.",
    exported
      ? "- Workflow ComfyUI: " +
        readinessText(exported.pack_id) +
        " exporté · nœuds Core " +
        readinessOuiNon(exported.core_nodes_only === true) +
        " · exécuté " +
        readinessOuiNon(exported.workflow_executed === true) +
        "."
      : "- Workflow ComfyUI: aucun pack exporté.",
  ];
}

function readinessImageLines(report) {
  const lines = ["## IA Image"];
  const image = isPlainObject(report.image_readiness) ? report.image_readiness : null;
  if (image) {
    const path = sectionOf(image.installation_path);
    const available = (value) => (value === true ? "disponible" : "indisponible");
    lines.push(
      "- Verdict: " + readinessText(image.headline) + " (" + imageStatusLabel(image.status) + ").",
      "- Parcours conseillé: " + readinessText(path.label) + " · support " + readinessText(path.support_level).replaceAll("_", " ") + ".",
      "- Preuve: estimation matérielle · rendu mesuré " + readinessOuiNon(sectionOf(image.evidence).image_performance_measured === true) + ".",
      "- Actions dans l'app: installation " + available(image.installation_available) + " · benchmark image " + available(image.benchmark_available) + ".",
    );
    for (const check of Array.isArray(image.checks) ? image.checks : []) {
      lines.push("- " + readinessText(check.label) + ": " + readinessText(check.detail) + " (" + readinessText(check.status) + ").");
    }
    for (const limit of Array.isArray(image.limits) ? image.limits : []) lines.push("- Limite IA Image: " + limit);
  } else {
    lines.push("- Diagnostic: non lancé.");
  }
  const probe = isPlainObject(report.image_runtime_probe) ? report.image_runtime_probe : null;
  if (probe) {
    const port = readinessText(sectionOf(probe.endpoint).port);
    const evidence = sectionOf(probe.evidence);
    lines.push(
      "- Runtime ComfyUI: " +
        (probe.status === "detected"
          ? "observé en lecture seule · version " + readinessText(sectionOf(probe.runtime).comfyui_version, "non publiée") + " · port local " + port
          : "non détecté sur le port local " + port + " · installation non conclue") +
        ".",
      "- Frontière runtime: workflow lu " +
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
    lines.push("- Runtime ComfyUI: sonde non lancée.");
  }
  const bench = isPlainObject(report.image_benchmark) ? report.image_benchmark : null;
  if (bench) {
    const evidence = sectionOf(bench.evidence);
    lines.push(
      "- Benchmark image: " +
        [readinessText(bench.headline), readinessText(sectionOf(bench.checkpoint).label), imageDurationLabel(sectionOf(bench.metrics).total_elapsed_ms)].join(" · ") +
        " · qualité non notée.",
      "- Frontière benchmark: image lue " +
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
    lines.push("- Benchmark image: aucun rendu standard mesuré.");
  }
  lines.push(...readinessImageLibraryLines(report.image_model_library));
  return lines;
}

export function readinessMarkdown(report = readinessReport()) {
  const m = report.machine;
  const release = report.release;
  const runtime = report.runtime_readiness || {};
  const passport = isPlainObject(report.capability_passport) ? report.capability_passport : null;
  const bridge = isPlainObject(report.local_capability_bridge) ? report.local_capability_bridge : null;
  const preflight = isPlainObject(report.install_safety_preflight) ? report.install_safety_preflight : null;
  const doctor = isPlainObject(report.hardware_doctor) ? report.hardware_doctor : null;
  const autopilot = isPlainObject(report.model_autopilot) ? report.model_autopilot : null;
  const flight = readinessFlightRecorder(report);
  const twin = isPlainObject(report.upgrade_digital_twin) ? report.upgrade_digital_twin : null;
  const crafter = report.lineCrafter;
  const benchmark = report.benchmark;
  const profile = report.usage_profile || {};
  const recommended = report.recommended_model;
  const entries = [
    "# " + report.title,
    "- Date: " + report.generated_at,
    "- Statut: " + report.status,
    "- Potentiel matériel: " + (report.score === null ? "non calculé" : report.score + "/100"),
    "- État du runtime: " + readinessText(runtime.label, "non vérifié") + " - " + readinessText(runtime.detail),
    "- Instantané de capacités IA: " + (passport && nonEmptyText(passport.sha256) ? "checksum SHA-256 " + passport.sha256 : "non généré ou à régénérer"),
    "- Passerelle locale: " +
      (bridge && bridge.running === true ? "active en lecture seule jusqu'à " + readinessText(bridge.expires_at) : "désactivée par défaut"),
    preflight
      ? "- Préflight installation: " +
        readinessText(preflight.model) +
        " · " +
        readinessText(preflight.verdict_label ?? preflight.verdict) +
        " · " +
        (finiteNumber(preflight.free_gb) === null ? "espace inconnu" : preflight.free_gb + " Go libres") +
        " · aucun chemin personnel exporté"
      : "- Préflight installation: non lancé.",
    "- Machine: " + m.name,
    "- CPU: " + m.cpu,
    "- RAM: " + m.ram,
    "- GPU: " + m.gpu,
    "- VRAM: " + m.vram,
    "- OS: " + m.os,
    "- Ollama: " + m.ollama,
    "## Zovadidi Vorade",
    ...(doctor ? hardwareDoctorSummaryLines(doctor).map((line) => "- " + line) : []),
    ...(doctor && Array.isArray(doctor.checks) && doctor.checks.length
      ? ["### Signaux", ...doctor.checks.slice(0, 8).map((check) => "- " + readinessText(check.label) + ": " + readinessText(check.detail))]
      : []),
    ...readinessImageLines(report),
    "## Recommandation locale",
    "- Profil d'usage: " + profile.label + (nonEmptyText(profile.recommended_model) ? " - " + profile.recommended_model : ""),
    "- Modèle test: " + report.test_model,
    recommended ? "- Deuxième modèle recommandé: " + recommended.ref + " (" + (recommended.installed ? "installé" : "à installer") + ")" : "",
    "## Build et release",
    "- App: " + readinessText(release.app_version, "0.1.1") + " (" + readinessText(release.channel, "beta") + ")",
    "- Build réellement lancé: " + readinessText(release.build_id, "non chargé"),
    "- Commit source: " + readinessText(release.source_commit, "non embarqué"),
    "- Release publique: " + readinessText(release.release_label, "non chargée"),
    "- Build public: " + readinessText(release.public_build_id, "non chargé"),
    "- Build lancé = public: " + readinessOuiNon(release.build_matches_public),
    "- Installateur: " + readinessText(release.file_name, "non chargé"),
    "- SHA256: " + readinessText(release.sha256, "non chargé"),
    "- Date release: " + readinessText(release.published_at, "non chargée"),
    "## Preuve locale",
    readinessBenchmarkLine(report),
    isPlainObject(benchmark) && nonEmptyText(benchmarkPlacementLabel(benchmark)) ? "- " + benchmarkPlacementLabel(benchmark) : "",
    ...readinessDecisionLines(report),
    ...readinessBottleneckLines(report),
    readinessProofCardLine(report),
    autopilot && autopilot.active
      ? "- Zoziz Avuzizora: profil " + readinessText(autopilot.label) + " actif - " + readinessText(autopilot.tuning_label)
      : autopilot && autopilot.recommended
        ? "- Zoziz Avuzizora: " + readinessText(autopilot.label) + " recommandé, non appliqué"
        : "- Zoziz Avuzizora: non mesuré.",
    flight
      ? "- Flight Recorder: " + readinessText(flight.headline) + " · comparable " + readinessOuiNon(flight.comparable === true) + " · confiance " + readinessText(flight.confidence)
      : "- Flight Recorder: aucune référence locale.",
    ...(flight && Array.isArray(flight.metrics)
      ? flight.metrics.map((metric) => "- Flight Recorder " + metric.label + ": " + metric.reference + " -> " + metric.current + " " + readinessText(metric.unit) + " (" + readinessText(metric.status) + ")")
      : []),
    ...(flight && Array.isArray(flight.possible_causes) ? flight.possible_causes.map((cause) => "- Cause possible Flight Recorder: " + cause) : []),
    isPlainObject(benchmark) && nonEmptyText(benchmark.output_preview)
      ? "- Réponse non vérifiée (exactitude non évaluée): " + String(benchmark.output_preview).replace(/\s+/g, " ").trim()
      : "",
    "- Dialogue local: " + (report.chat_ready ? "réponse reçue" : "non validé"),
    crafter
      ? "- LineCrafter, grille heuristique locale: " + crafter.before_score + "/100 -> " + crafter.after_score + "/100 (" + crafter.model + ")"
      : "- LineCrafter: non utilisé.",
    ...readinessArenaLines(report),
    ...readinessRecommendationLines(report),
    ...readinessPrivateLines(report),
    recommended ? "- Modèle sérieux suivant: " + (recommended.title || recommended.ref) + " - " + readinessText(recommended.fit, "à comparer après le modèle test") : "",
    "## Simulation d'upgrade - aucune preuve physique",
    twin && isPlainObject(twin.decision)
      ? "- Upgrade Digital Twin: " +
        readinessText(twin.decision.label) +
        " · compatibilité " +
        readinessText(twin.compatibility && twin.compatibility.status) +
        " · confiance " +
        readinessText(twin.confidence ?? (twin.compatibility && twin.compatibility.confidence)) +
        " · budget " +
        (twin.cost ? (twin.cost.min ?? 0) + "-" + (twin.cost.max ?? 0) : "0-0") +
        " EUR non temps réel"
      : "- Upgrade Digital Twin: aucun scénario calculé.",
    "- Portée: simulation locale uniquement ; aucune preuve terrain physique et aucun achat automatique.",
    ...(twin && Array.isArray(twin.newly_reachable_models)
      ? twin.newly_reachable_models.map((model) => "- Modèle potentiellement débloqué par le Digital Twin: " + (isPlainObject(model) ? model.title ?? model.name : model))
      : []),
    "## Prompt optimisé",
    ...(crafter && nonEmptyText(crafter.optimized) ? ["```text", crafter.optimized, "```"] : ["- Aucun prompt optimisé sauvegardé dans ce rapport."]),
    "## Modèles conseillés",
    ...(report.models.length
      ? report.models.map((model) => "- " + model.title + (model.command ? ": `" + model.command + "`" : "") + " - " + model.reason)
      : ["- Aucun modèle conseillé exporté."]),
    "## Upgrade utile",
    ...(report.upgrades.length
      ? report.upgrades.map((upgrade) => "- " + upgrade.title + (upgrade.reason ? ": " + upgrade.reason : ""))
      : ["- Aucun achat prioritaire: mesurer davantage avant d'acheter."]),
    "## Partage",
    report.account_ready
      ? "- Machine synchronisée: créer ou copier le rapport partageable depuis le compte Korvanta."
      : "- Connecter le compte Korvanta puis cliquer sur Sauver ce PC pour générer un rapport partageable.",
    "## Prochaines actions",
    ...report.next.map((action) => "- " + action),
  ];
  return entries
    .flatMap((entry) => String(entry ?? "").split("\n"))
    .filter((line) => line.trim() !== "")
    .join("\n");
}

// The name the memory document asks for.
export function readinessReportMarkdown(report) {
  return readinessMarkdown(isPlainObject(report) && report.generated_at ? report : readinessReport());
}

export function buildReadinessReport() {
  return readinessReport();
}

// ---- Summary ----

export function readinessSummaryText(report = readinessReport()) {
  const m = report.machine;
  const doctor = isPlainObject(report.hardware_doctor) ? report.hardware_doctor : null;
  const benchmark = isPlainObject(report.benchmark) ? report.benchmark : null;
  const explainer = isPlainObject(report.bottleneck_explainer) ? report.bottleneck_explainer : {};
  const primary = isPlainObject(explainer.primary) ? explainer.primary : {};
  const purchase = isPlainObject(explainer.purchase) ? explainer.purchase : {};
  const card = isPlainObject(report.proof_card) ? report.proof_card : null;
  const badge = card && isPlainObject(card.badge) ? card.badge : {};
  const recommended = report.recommended_model;
  const crafter = report.lineCrafter;
  const engine = isPlainObject(report.recommendation_engine) ? report.recommendation_engine : null;
  const flight = readinessFlightRecorder(report);
  const twin = isPlainObject(report.upgrade_digital_twin) ? report.upgrade_digital_twin : null;
  const passport = isPlainObject(report.capability_passport) ? report.capability_passport : null;
  const bridge = isPlainObject(report.local_capability_bridge) ? report.local_capability_bridge : null;
  const preflight = isPlainObject(report.install_safety_preflight) ? report.install_safety_preflight : null;
  const image = isPlainObject(report.image_readiness) ? report.image_readiness : null;
  const imageBench = isPlainObject(report.image_benchmark) ? report.image_benchmark : null;
  const upgrade = report.upgrades[0];
  const doctorScore = doctor ? finiteNumber(Number(doctor.score)) : null;
  const lines = [
    "Résumé Korvanta Vovaz Helmora",
    "Machine: " + m.gpu + " / " + m.vram + " VRAM / " + m.ram + " RAM",
    "Score: " + (report.score === null ? "non calculé" : report.score + "/100"),
    "Zovadidi Vorade: " + (doctorScore !== null ? doctorScore + "/100 - " + readinessText(doctor.headline) : "non calculé"),
    "IA Image: " +
      (imageBench && sectionOf(imageBench.metrics).performance_measured === true
        ? readinessText(sectionOf(imageBench.checkpoint).label) + " · " + imageDurationLabel(imageBench.metrics.total_elapsed_ms) + " mesuré"
        : image
          ? readinessText(image.headline) + " · " + readinessText(sectionOf(image.installation_path).label) + " · rendu non mesuré"
          : "diagnostic non lancé"),
    "Build: " + readinessText(report.release.build_id || report.release.app_version, "non chargé"),
    "Preuve locale: " +
      (benchmark
        ? benchmark.model + " à " + readinessFigure(benchmark.estimated_tokens_per_second, "--") + " tok/s (" + readinessFigure(benchmark.elapsed_ms, "--") + " ms)"
        : "benchmark non lancé"),
    "Goulot expliqué: " + readinessText(primary.label, "non mesuré") + " (confiance " + readinessText(explainer.confidence, "aucune") + ")",
    "Décision achat: " + readinessText(purchase.headline, "mesurer avant achat"),
    "Carte de preuve: " + (card ? readinessText(badge.label ?? card.badge_label, "carte") + " · identité non attestée" : "non disponible"),
    "Deuxième modèle: " + (recommended ? recommended.ref + " - " + (recommended.installed ? "installé" : "à installer") : "non déterminé"),
    "Prompt: " + (crafter ? "LineCrafter, grille heuristique " + crafter.before_score + "/100 -> " + crafter.after_score + "/100" : "LineCrafter non lancé"),
    "Comparaison: " + readinessArenaLabel(report),
    "Recommandation mesurée: " +
      (engine && engine.winner ? engine.verdict + " (" + engine.winner.score + "/100, confiance " + engine.confidence + ")" : "non lancée"),
    "Flight Recorder: " + (flight ? readinessText(flight.headline) + " (confiance " + readinessText(flight.confidence) + ")" : "aucune référence"),
    "Upgrade Digital Twin: " +
      (twin && isPlainObject(twin.decision)
        ? readinessText(twin.decision.label) +
          " (" +
          readinessText(twin.compatibility && twin.compatibility.status) +
          ", confiance " +
          readinessText(twin.confidence ?? (twin.compatibility && twin.compatibility.confidence)) +
          ")"
        : "aucun scénario"),
    "Instantané de capacités IA: " + (passport && nonEmptyText(passport.sha256) ? "checksum SHA-256 " + passport.sha256 : "non généré"),
    "Passerelle locale: " + (bridge && bridge.running === true ? "active · 127.0.0.1 · lecture seule" : "désactivée"),
    "Préflight installation: " + (preflight ? readinessText(preflight.model) + " · " + readinessText(preflight.verdict_label ?? preflight.verdict) : "non lancé"),
    "Upgrade utile: " + (upgrade ? upgrade.title + (upgrade.reason ? " (" + upgrade.reason + ")" : "") : "aucun achat prioritaire"),
    "Prochaine action: " + (report.next[0] || "sauvegarder le rapport"),
  ];
  if (nonEmptyText(report.share_url)) lines.push("Rapport partagé: " + report.share_url);
  return lines.join("\n");
}

provide({ readinessReportMarkdown, buildReadinessReport, readinessRelease });
