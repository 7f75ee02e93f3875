// The readiness report: what every panel knows about this PC, gathered in one
// object, with its Markdown, its comparison label and its short summary. It
// is rebuilt from the page state each time; nothing of it is kept.

import { extractModels, verdictDocument } from "../../lib/verdict.js";
import { currentBuildInfo, currentScan, currentVerdict, lastMeasurement } from "../../lib/facts.js";
import { gpuDiagnostic } from "../../lib/commands.js";
import {
  actionableOllamaRef,
  formatGb,
  isOllamaModelInstalledInScan,
  modelTitle,
  ollamaRuntimeCommandLabel,
  ollamaRuntimeLabel,
} from "../../shared/model-refs.js";
import { memoryDisplayLabel, runtimeReadinessState, successfulBenchmarkFor } from "../../shared/model-rules.js";
import {
  imageDurationLabel,
  offered,
  readinessArenaLines,
  readinessArenaLabel,
  readinessBenchmarkLine,
  readinessBottleneckLines,
  readinessDecisionLines,
  readinessFigure,
  readinessFlightRecorder,
  readinessHook,
  readinessImageLines,
  readinessOuiNon,
  readinessPrivateLines,
  readinessProofCardLine,
  readinessRecommendationLines,
  readinessText,
  readinessVram,
  sectionOf,
} from "./sections.js";
import { provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { finiteNumber, gigabytesFigure, isPlainObject, nonEmptyText } from "../../lib/values.js";
import { benchmarkPlacementLabel } from "../../shared/benchmark-labels.js";
import { gpuDisplayLabel } from "../../shared/doctor-probes.js";
import { machineScoreReason, verdictScoreOf } from "../../shared/machine-score.js";
import { machineSummaryLines } from "../../shared/machine-summary.js";

// " (reason)" after an absent score, "" when the report has no reason.
export function scoreReasonAfter(report) {
  return nonEmptyText(report && report.score_reason) ? " (" + report.score_reason + ")" : "";
}

// The shared readers, for the panels that read them from here.
export { readinessArenaLabel, readinessFigure, readinessFlightRecorder, readinessHook, readinessText, readinessVram } from "./sections.js";

function readinessVerdict(root, scan) {
  const scoreObject = isPlainObject(root.score) ? root.score : {};
  for (const candidate of [root.summary, root.verdict, root.recommendation, scoreObject.summary, scoreObject.label]) {
    if (nonEmptyText(candidate)) return String(candidate);
  }
  if (isPlainObject(scan)) return readinessText(offered("fallbackVerdict")(scan));
  return "";
}

export function readinessRelease() {
  const proof = readinessHook("releaseProof");
  const source = isPlainObject(proof) ? proof : {};
  const info = isPlainObject(currentBuildInfo()) ? currentBuildInfo() : {};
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
  const profile = offered("currentUsageProfile")();
  const pack = readinessHook("usageProfilePack", profile.key);
  const test = offered("usageTestProfile")(profile.test);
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
        reason: readinessText(offered("modelLineText")(model)),
      };
    });
}

function readinessUpgrades(root, scan) {
  const upgrades = offered("effectiveUpgradeList")(offered("verdictUpgrades")(root), scan).slice(0, 3);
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
  const intel = isPlainObject(runtime.driver_intelligence) ? runtime.driver_intelligence : readinessHook("runtimeDriverIntelligence", currentScan());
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
      const intel = readinessHook("runtimeDriverIntelligence", currentScan());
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
  if (flow.chatReady && !flow.arenaReady && offered("comparisonCandidateCount")() >= 2) {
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
  const scan = isPlainObject(currentScan()) ? currentScan() : null;
  const root = verdictDocument(currentVerdict());
  const flow = offered("prepareFlowState")();
  const runtime = runtimeReadinessState(flow.testModel);
  const doctor = readinessHook("hardwareDoctorSnapshot", scan);
  const remediation = readinessDriverRemediation(doctor);
  const ready = Boolean(flow.scanned && flow.ollamaReady && flow.modelReady && flow.benchmarkReady && runtime.key === "ready");
  const score = verdictScoreOf(root);
  let status;
  if (ready) status = "prêt";
  else if (runtime.key === "cpu-only") status = remediation ? "CPU prêt · pilote GPU à vérifier" : "CPU prêt · accélération GPU non validée";
  else status = flow.status;
  // the last measure, as the home names it, before an older run of the model tested
  const benchmark = offered("journeyProofBenchmark")() || lastMeasurement() || successfulBenchmarkFor(flow.testModel) || null;
  const bottleneck = isPlainObject(benchmark) && isPlainObject(benchmark.bottleneck_explainer) ? benchmark.bottleneck_explainer : null;
  const proofCard = benchmark ? offered("proofCardFor")(benchmark) : null;
  const measured =
    (benchmark && offered("measuredDecisionForBenchmark")(benchmark, bottleneck ?? undefined)) ||
    (isPlainObject(proofCard) && isPlainObject(proofCard.decision) && proofCard.decision) ||
    null;
  const recommended = readinessRecommendedModel(flow);
  const suppressed = offered("twinSuppressesPurchases")();
  const upgrades = readinessUpgrades(root, scan);
  return {
    generated_at: new Date().toISOString(),
    title: readinessTitle(ready, runtime.key, remediation, flow, score),
    status,
    ready,
    score,
    // why there is no score, "" with one
    score_reason: score === null ? machineScoreReason(scan, currentVerdict()) : "",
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
    buying_links: suppressed ? [] : offered("buildBuyingLinks")(currentVerdict(), upgrades),
    account_ready: Boolean(store.lastSyncedMachineId),
    chat_ready: flow.chatReady,
    share_url: readinessText(store.lastShareReportUrl),
    next: readinessNextActions(flow, runtime.key, remediation, recommended, ready),
  };
}

// ---- Markdown ----

// Title, status, runtime, snapshot, bridge, preflight and the machine.
function markdownHeadLines(report) {
  const m = report.machine;
  const runtime = report.runtime_readiness || {};
  const passport = isPlainObject(report.capability_passport) ? report.capability_passport : null;
  const bridge = isPlainObject(report.local_capability_bridge) ? report.local_capability_bridge : null;
  const preflight = isPlainObject(report.install_safety_preflight) ? report.install_safety_preflight : null;
  return [
    "# " + report.title,
    "- Date : " + report.generated_at,
    "- Statut : " + report.status,
    "- Potentiel matériel : " + (report.score === null ? "non calculé" + scoreReasonAfter(report) : report.score + "/100"),
    "- État du runtime : " + readinessText(runtime.label, "non vérifié") + " - " + readinessText(runtime.detail),
    "- Instantané de capacités IA : " + (passport && nonEmptyText(passport.sha256) ? "checksum SHA-256 " + passport.sha256 : "non généré ou à régénérer"),
    "- Passerelle locale : " +
      (bridge && bridge.running === true ? "active en lecture seule jusqu'à " + readinessText(bridge.expires_at) : "désactivée par défaut"),
    preflight
      ? "- Préflight installation : " +
        readinessText(preflight.model) +
        " · " +
        readinessText(preflight.verdict_label ?? preflight.verdict) +
        " · " +
        (finiteNumber(preflight.free_gb) === null ? "espace inconnu" : gigabytesFigure(preflight.free_gb) + " libres") +
        " · aucun chemin personnel exporté"
      : "- Préflight installation : non lancé.",
    ...machineSummaryLines(m),
  ];
}

// The doctor's summary and signals, then the image lines.
function markdownDoctorLines(report) {
  const doctor = isPlainObject(report.hardware_doctor) ? report.hardware_doctor : null;
  return [
    "## Zovadidi Vorade",
    ...(doctor ? offered("hardwareDoctorSummaryLines")(doctor).map((line) => "- " + line) : []),
    ...(doctor && Array.isArray(doctor.checks) && doctor.checks.length
      ? ["### Signaux", ...doctor.checks.slice(0, 8).map((check) => "- " + readinessText(check.label) + " : " + readinessText(check.detail))]
      : []),
    ...readinessImageLines(report),
  ];
}

// The usage profile and the models to test.
function markdownRecommendationLines(report) {
  const profile = report.usage_profile || {};
  const recommended = report.recommended_model;
  return [
    "## Recommandation locale",
    "- Profil d'usage : " + profile.label + (nonEmptyText(profile.recommended_model) ? " - " + profile.recommended_model : ""),
    "- Modèle test : " + report.test_model,
    recommended ? "- Deuxième modèle recommandé : " + recommended.ref + " (" + (recommended.installed ? "installé" : "à installer") + ")" : "",
  ];
}

// The build that runs and the public release.
function markdownReleaseLines(report) {
  const release = report.release;
  return [
    "## Build et release",
    "- App : " + readinessText(release.app_version, "0.1.1") + " (" + readinessText(release.channel, "beta") + ")",
    "- Build réellement lancé : " + readinessText(release.build_id, "non chargé"),
    "- Commit source : " + readinessText(release.source_commit, "non embarqué"),
    "- Release publique : " + readinessText(release.release_label, "non chargée"),
    "- Build public : " + readinessText(release.public_build_id, "non chargé"),
    "- Build lancé = public : " + readinessOuiNon(release.build_matches_public),
    "- Installateur : " + readinessText(release.file_name, "non chargé"),
    "- SHA256 : " + readinessText(release.sha256, "non chargé"),
    "- Date release : " + readinessText(release.published_at, "non chargée"),
  ];
}

// The local proof: benchmark, decisions, autopilot, flight recorder, dialogue, LineCrafter, comparisons.
function markdownProofLines(report) {
  const autopilot = isPlainObject(report.model_autopilot) ? report.model_autopilot : null;
  const flight = readinessFlightRecorder(report);
  const crafter = report.lineCrafter;
  const benchmark = report.benchmark;
  const recommended = report.recommended_model;
  return [
    "## Preuve locale",
    readinessBenchmarkLine(report),
    isPlainObject(benchmark) && nonEmptyText(benchmarkPlacementLabel(benchmark)) ? "- " + benchmarkPlacementLabel(benchmark) : "",
    ...readinessDecisionLines(report),
    ...readinessBottleneckLines(report),
    readinessProofCardLine(report),
    autopilot && autopilot.active
      ? "- Zoziz Avuzizora : profil " + readinessText(autopilot.label) + " actif - " + readinessText(autopilot.tuning_label)
      : autopilot && autopilot.recommended
        ? "- Zoziz Avuzizora : " + readinessText(autopilot.label) + " recommandé, non appliqué"
        : "- Zoziz Avuzizora : non mesuré.",
    flight
      ? "- Flight Recorder : " + readinessText(flight.headline) + " · comparable " + readinessOuiNon(flight.comparable === true) + " · confiance " + readinessText(flight.confidence)
      : "- Flight Recorder : aucune référence locale.",
    ...(flight && Array.isArray(flight.metrics)
      ? flight.metrics.map((metric) => "- Flight Recorder " + metric.label + " : " + metric.reference + " -> " + metric.current + " " + readinessText(metric.unit) + " (" + readinessText(metric.status) + ")")
      : []),
    ...(flight && Array.isArray(flight.possible_causes) ? flight.possible_causes.map((cause) => "- Cause possible Flight Recorder : " + cause) : []),
    isPlainObject(benchmark) && nonEmptyText(benchmark.output_preview)
      ? "- Réponse non vérifiée (exactitude non évaluée) : " + String(benchmark.output_preview).replace(/\s+/g, " ").trim()
      : "",
    "- Dialogue local : " + (report.chat_ready ? "réponse reçue" : "non validé"),
    crafter
      ? "- LineCrafter, grille heuristique locale : " + crafter.before_score + "/100 -> " + crafter.after_score + "/100 (" + crafter.model + ")"
      : "- LineCrafter : non utilisé.",
    ...readinessArenaLines(report),
    ...readinessRecommendationLines(report),
    ...readinessPrivateLines(report),
    recommended ? "- Modèle sérieux suivant : " + (recommended.title || recommended.ref) + " - " + readinessText(recommended.fit, "à comparer après le modèle test") : "",
  ];
}

// The upgrade simulation.
function markdownTwinLines(report) {
  const twin = isPlainObject(report.upgrade_digital_twin) ? report.upgrade_digital_twin : null;
  return [
    "## Simulation d'upgrade - aucune preuve physique",
    twin && isPlainObject(twin.decision)
      ? "- Upgrade Digital Twin : " +
        readinessText(twin.decision.label) +
        " · compatibilité " +
        readinessText(twin.compatibility && twin.compatibility.status) +
        " · confiance " +
        readinessText(twin.confidence ?? (twin.compatibility && twin.compatibility.confidence)) +
        " · budget " +
        (twin.cost ? (twin.cost.min ?? 0) + "-" + (twin.cost.max ?? 0) : "0-0") +
        " EUR non temps réel"
      : "- Upgrade Digital Twin : aucun scénario calculé.",
    "- Portée : simulation locale uniquement ; aucune preuve terrain physique et aucun achat automatique.",
    ...(twin && Array.isArray(twin.newly_reachable_models)
      ? twin.newly_reachable_models.map((model) => "- Modèle potentiellement débloqué par le Digital Twin : " + (isPlainObject(model) ? model.title ?? model.name : model))
      : []),
  ];
}

// Prompt, models, upgrades, sharing and next actions.
function markdownClosingLines(report) {
  const crafter = report.lineCrafter;
  return [
    "## Prompt optimisé",
    ...(crafter && nonEmptyText(crafter.optimized) ? ["```text", crafter.optimized, "```"] : ["- Aucun prompt optimisé sauvegardé dans ce rapport."]),
    "## Modèles conseillés",
    ...(report.models.length
      ? report.models.map((model) => "- " + model.title + (model.command ? ": `" + model.command + "`" : "") + " - " + model.reason)
      : ["- Aucun modèle conseillé exporté."]),
    "## Upgrade utile",
    ...(report.upgrades.length
      ? report.upgrades.map((upgrade) => "- " + upgrade.title + (upgrade.reason ? ": " + upgrade.reason : ""))
      : ["- Aucun achat prioritaire : mesurer davantage avant d'acheter."]),
    "## Partage",
    report.account_ready
      ? "- Machine synchronisée : créer ou copier le rapport partageable depuis le compte Korvanta."
      : "- Connecter le compte Korvanta puis cliquer sur Sauver ce PC pour générer un rapport partageable.",
    "## Prochaines actions",
    ...report.next.map((action) => "- " + action),
  ];
}

export function readinessMarkdown(report = readinessReport()) {
  const entries = [
    ...markdownHeadLines(report),
    ...markdownDoctorLines(report),
    ...markdownRecommendationLines(report),
    ...markdownReleaseLines(report),
    ...markdownProofLines(report),
    ...markdownTwinLines(report),
    ...markdownClosingLines(report),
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
    "Machine : " + m.gpu + " / " + readinessVram(m.vram) + " / " + m.ram + " RAM",
    "Score : " + (report.score === null ? "non calculé" + scoreReasonAfter(report) : report.score + "/100"),
    "Zovadidi Vorade : " + (doctorScore !== null ? doctorScore + "/100 - " + readinessText(doctor.headline) : "non calculé"),
    "IA Image : " +
      (imageBench && sectionOf(imageBench.metrics).performance_measured === true
        ? readinessText(sectionOf(imageBench.checkpoint).label) + " · " + imageDurationLabel(imageBench.metrics.total_elapsed_ms) + " mesuré"
        : image
          ? readinessText(image.headline) + " · " + readinessText(sectionOf(image.installation_path).label) + " · rendu non mesuré"
          : "diagnostic non lancé"),
    "Build : " + readinessText(report.release.build_id || report.release.app_version, "non chargé"),
    "Preuve locale : " +
      (benchmark
        ? benchmark.model + " à " + readinessFigure(benchmark.estimated_tokens_per_second, "--") + " tok/s (" + readinessFigure(benchmark.elapsed_ms, "--") + " ms)"
        : "benchmark non lancé"),
    "Goulot expliqué : " + readinessText(primary.label, "non mesuré") + " (confiance " + readinessText(explainer.confidence, "aucune") + ")",
    "Décision achat : " + readinessText(purchase.headline, "mesurer avant achat"),
    "Carte de preuve : " + (card ? readinessText(badge.label ?? card.badge_label, "carte") + " · identité non attestée" : "non disponible"),
    "Deuxième modèle : " + (recommended ? recommended.ref + " - " + (recommended.installed ? "installé" : "à installer") : "non déterminé"),
    "Prompt : " + (crafter ? "LineCrafter, grille heuristique " + crafter.before_score + "/100 -> " + crafter.after_score + "/100" : "LineCrafter non lancé"),
    "Comparaison : " + readinessArenaLabel(report),
    "Recommandation mesurée : " +
      (engine && engine.winner ? engine.verdict + " (" + engine.winner.score + "/100, confiance " + engine.confidence + ")" : "non lancée"),
    "Flight Recorder : " + (flight ? readinessText(flight.headline) + " (confiance " + readinessText(flight.confidence) + ")" : "aucune référence"),
    "Upgrade Digital Twin : " +
      (twin && isPlainObject(twin.decision)
        ? readinessText(twin.decision.label) +
          " (" +
          readinessText(twin.compatibility && twin.compatibility.status) +
          ", confiance " +
          readinessText(twin.confidence ?? (twin.compatibility && twin.compatibility.confidence)) +
          ")"
        : "aucun scénario"),
    "Instantané de capacités IA : " + (passport && nonEmptyText(passport.sha256) ? "checksum SHA-256 " + passport.sha256 : "non généré"),
    "Passerelle locale : " + (bridge && bridge.running === true ? "active · 127.0.0.1 · lecture seule" : "désactivée"),
    "Préflight installation : " + (preflight ? readinessText(preflight.model) + " · " + readinessText(preflight.verdict_label ?? preflight.verdict) : "non lancé"),
    "Upgrade utile : " + (upgrade ? upgrade.title + (upgrade.reason ? " (" + upgrade.reason + ")" : "") : "aucun achat prioritaire"),
    "Prochaine action : " + (report.next[0] || "sauvegarder le rapport"),
  ];
  if (nonEmptyText(report.share_url)) lines.push("Rapport partagé : " + report.share_url);
  return lines.join("\n");
}

provide({ readinessReportMarkdown, buildReadinessReport, readinessRelease });
