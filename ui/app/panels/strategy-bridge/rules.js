// The Vantrel readiness profile: the ladder, the document Vantrel imports,
// built from the page's facts given as one `sources` object, and its
// Markdown.
import { finiteNumber, frenchFigure, gigabytesFigure, isPlainObject, nonEmptyText, numberOrNull, objectOr } from "../../lib/values.js";
import { modelLabel } from "../../shared/model-label.js";

export const VANTREL_SCHEMA = "korvanta.vantrel_readiness.v1";
export const VANTREL_CONTRACT = "2026-07-04";
export const VANTREL_FILE = "korvanta-vantrel-profile.json";
export const VANTREL_LABEL = "Modèles locaux disponibles via Korvanta";
export const VANTREL_TEST_MODEL = "qwen3:0.6b";
const PRODUCER = "Korvanta Vovaz Helmora";

export const VANTREL_LADDER = Object.freeze([
  { status: "scan_required", label: "scan requis", next_action: "Scanner la machine avec Korvanta avant d'ouvrir le mode local dans Vantrel." },
  { status: "ollama_required", label: "Ollama requis", next_action: "Installer Ollama Windows ou préparer Ollama dans WSL, puis relancer le scan." },
  { status: "model_required", label: "modèle requis", next_action: "Installer un modèle local conseillé, par exemple qwen3:0.6b pour valider le flux." },
  { status: "benchmark_recommended", label: "prêt à tester", next_action: "Lancer un benchmark Korvanta pour indiquer à Vantrel quel modèle local est le plus fiable." },
  { status: "ready", label: "profil prêt", next_action: "Vantrel peut consommer ce profil local pour proposer un mode Vovaz Quant, puis valider par backtest côté Vantrel." },
]);

export const SEPARATION_RULES = Object.freeze({
  korvanta: "diagnostique, installe, teste et organise les modèles IA locaux",
  vantrel: "génère, backteste, optimise et valide les stratégies",
  forbidden_in_korvanta: Object.freeze(["generation_strategie", "backtest_financier", "optimisation_quant", "export_pine"]),
  validation_rule: "Le modèle local propose; Vantrel compile, backteste, optimise et valide.",
});

const ROLES = ["fastest", "assistant", "code", "memory", "french", "quality", "compromise"];
const text = (value, fallback = "") => (nonEmptyText(value) ? String(value) : fallback);

function scanModels(scan) {
  return Array.isArray(objectOr(scan).installed_models) ? scan.installed_models.filter(isPlainObject) : [];
}

// The first rung the page has not reached.
export function vantrelStep({ scan, hasUsableOllama, benchmark }) {
  if (!isPlainObject(scan)) return VANTREL_LADDER[0];
  if (!hasUsableOllama) return VANTREL_LADDER[1];
  if (!scanModels(scan).length) return VANTREL_LADDER[2];
  if (!isPlainObject(benchmark) || benchmark.success !== true) return VANTREL_LADDER[3];
  return VANTREL_LADDER[4];
}

export function gpuReadiness(scan) {
  const own = objectOr(scan);
  if (nonEmptyText(own.gpu_name)) return "gpu_detected";
  const vram = numberOrNull(own.vram_gb);
  if (vram === null) return "gpu_unknown";
  return vram === 0 ? "cpu_only_reported" : "gpu_detected_without_name";
}

function roleModel(winners, role) {
  const own = objectOr(winners);
  const pick = role === "fastest" ? own.fastest : objectOr(own.profiles)[role];
  return text(objectOr(pick).model);
}

function driverIntelligence(driver) {
  if (!isPlainObject(driver)) return null;
  return {
    schema: driver.schema,
    matrix_version: driver.matrix_version,
    vendor: driver.vendor,
    family: driver.family,
    backend: driver.backend,
    driver_status: objectOr(driver.driver).status,
    api_signal: driver.api_signal,
    actual_execution: driver.actual_execution,
    verdict: driver.verdict,
    read_only: true,
  };
}

function scored(result) {
  if (!isPlainObject(result)) return null;
  return {
    model: result.model ?? null,
    score: finiteNumber(result.profile_score) ?? finiteNumber(result.score) ?? null,
    tokens_per_second: finiteNumber(result.estimated_tokens_per_second) ?? null,
  };
}

function arenaProof(run, objectiveProtocol) {
  if (!isPlainObject(run)) return null;
  const results = Array.isArray(run.results) ? run.results.filter(isPlainObject) : [];
  return {
    protocol: text(run.protocol, "legacy_estimate"),
    objective: run.protocol === objectiveProtocol,
    model_count: results.length,
    results: results.map((result) => {
      const checks = objectOr(result.objective_checks);
      const passed = finiteNumber(checks.passed);
      const total = finiteNumber(checks.total);
      return {
        model: result.model ?? null,
        success: result.success === true,
        objective_score: finiteNumber(result.objective_score) ?? null,
        objective_checks: passed !== null && total !== null ? passed + "/" + total : null,
        tokens_per_second: finiteNumber(result.estimated_tokens_per_second) ?? null,
      };
    }),
  };
}

// The profile. sources: scan, hasUsableOllama, benchmark (the successful
// qwen3:0.6b one, or null), runtime ("native" | "wsl"), runtimeLabel,
// commandPrefix, recommendation (report snapshot), preferredRef, winners
// (arena winners), candidates (already shaped), arenaRun, objectiveProtocol,
// driver, autopilot, measuredDecision, flightRecorder, digitalTwin,
// passportSummary, bridgeSummary, publicDownload, now.
export function vantrelProfile(sources) {
  const scan = isPlainObject(sources.scan) ? sources.scan : null;
  const step = vantrelStep(sources);
  const recommendation = isPlainObject(sources.recommendation) ? sources.recommendation : null;
  const winner = objectOr(recommendation?.winner);
  const recommended =
    text(winner.model) ||
    text(sources.preferredRef) ||
    roleModel(sources.winners, "compromise") ||
    roleModel(sources.winners, "assistant") ||
    roleModel(sources.winners, "fastest");
  const models = scanModels(scan);
  const benchmark = isPlainObject(sources.benchmark) ? sources.benchmark : null;
  const machine = objectOr(scan);
  const prefix = text(sources.commandPrefix, "ollama");
  const bestOf = objectOr(sources.winners);
  const capabilities = {
    list_installed_models: true,
    list_candidate_models: true,
    expose_recommended_roles: true,
    expose_local_capability_bridge_read_only: true,
    expose_runtime_command_prefix: true,
    install_or_delete_models_inside_vantrel: false,
    run_backtests_inside_korvanta: false,
    expose_benchmark_proof: Boolean(benchmark),
    expose_measured_decision_read_only: Boolean(sources.measuredDecision),
    expose_usage_recommendation: Boolean(recommendation?.winner),
    expose_model_autopilot_profile: Boolean(objectOr(sources.autopilot).active),
    expose_flight_recorder_summary_read_only: Boolean(sources.flightRecorder),
    expose_upgrade_digital_twin_summary_read_only: Boolean(sources.digitalTwin),
    expose_runtime_driver_intelligence_read_only: Boolean(sources.driver),
  };
  return {
    schema: VANTREL_SCHEMA,
    contract_version: VANTREL_CONTRACT,
    generated_at: sources.now,
    status: step.status,
    label: step.label,
    next_action: step.next_action,
    import_file: VANTREL_FILE,
    source_app: { name: PRODUCER, role: "prepare_local_ai_runtime", public_download: sources.publicDownload },
    allowed_use: [
      "select_local_model",
      "generate_strategy_draft_inside_vantrel",
      "explain_backtest_inside_vantrel",
      "critique_strategy_inside_vantrel",
      "document_strategy_inside_vantrel",
    ],
    runtime_recommended: sources.runtime === "wsl" ? "wsl" : "native",
    runtime_label: text(sources.runtimeLabel),
    runtime_command_prefix: prefix,
    recommended_model: recommended,
    local_models_available_via_korvanta: models.length > 0,
    bridge_summary: "Modèles locaux disponibles via Korvanta; Vantrel consomme le profil et valide par compilation/backtest.",
    handoff_manifest: {
      file_name: VANTREL_FILE,
      producer: PRODUCER,
      consumer: "Vantrel",
      import_label: VANTREL_LABEL,
      version: VANTREL_CONTRACT,
      capabilities,
    },
    vantrel_import: {
      mode: "Vovaz Quant Mode",
      profile_kind: "korvanta_local_runtime_profile",
      expected_file: VANTREL_FILE,
      local_model_provider: "ollama",
      command_prefix: prefix,
      display_label: VANTREL_LABEL,
      can_generate_strategy_draft: step.status === "ready",
      must_validate_with_backtest: true,
      must_not_manage_ollama_installation: true,
      must_not_install_or_delete_models: true,
      suggested_next_step: step.next_action,
    },
    vantrel_contract: {
      input_kind: "local_ai_runtime_profile",
      owner: PRODUCER,
      consumer: "Vantrel",
      handoff_rule: "Korvanta prépare les modèles locaux; Vantrel les utilise pour workflows quant et valide par backtest.",
      no_trading_execution_in_korvanta: true,
      no_model_management_in_vantrel: true,
      required_vantrel_label: VANTREL_LABEL,
    },
    separation_rules: { ...SEPARATION_RULES, forbidden_in_korvanta: [...SEPARATION_RULES.forbidden_in_korvanta] },
    machine: {
      name: text(machine.name),
      machine_key: text(machine.machine_key),
      os: [machine.os_name, machine.os_version].filter((part) => nonEmptyText(part)).join(" "),
      cpu: text(machine.cpu_name),
      gpu: text(machine.gpu_name),
      gpu_vendor: text(machine.gpu_vendor),
      cpu_cores: numberOrNull(machine.cpu_cores),
      ram_gb: numberOrNull(machine.ram_gb),
      vram_gb: numberOrNull(machine.vram_gb),
      storage_free_gb: numberOrNull(machine.storage_free_gb),
      gpu_readiness: gpuReadiness(scan),
    },
    runtimes: isPlainObject(machine.runtimes) ? machine.runtimes : {},
    runtime_driver_intelligence: driverIntelligence(sources.driver),
    installed_models: models.map((model) => ({
      name: modelLabel(model),
      size_gb: numberOrNull(model.size_gb),
      runtime: text(model.source) || text(model.runtime) || "ollama",
    })),
    candidate_models: Array.isArray(sources.candidates) ? sources.candidates.slice(0, 6) : [],
    best_models: {
      fastest: isPlainObject(bestOf.fastest)
        ? {
            model: bestOf.fastest.model ?? null,
            tokens_per_second: finiteNumber(bestOf.fastest.estimated_tokens_per_second) ?? null,
            elapsed_ms: finiteNumber(bestOf.fastest.elapsed_ms) ?? null,
          }
        : null,
      assistant: scored(objectOr(bestOf.profiles).assistant),
      compromise: scored(objectOr(bestOf.profiles).compromise),
    },
    arena_proof: arenaProof(sources.arenaRun, sources.objectiveProtocol),
    recommendation_engine: recommendation
      ? {
          protocol: recommendation.protocol,
          profile: recommendation.profile,
          profile_label: recommendation.profile_label,
          verdict: recommendation.verdict,
          confidence: recommendation.confidence,
          winner: recommendation.winner,
          candidate_refs: recommendation.candidate_refs,
          results: recommendation.results,
        }
      : null,
    model_autopilot: sources.autopilot ?? null,
    measured_decision: sources.measuredDecision ?? null,
    flight_recorder: sources.flightRecorder ?? null,
    upgrade_digital_twin: sources.digitalTwin ?? null,
    capability_passport: sources.passportSummary ?? null,
    local_capability_bridge: sources.bridgeSummary ?? null,
    recommended_roles: Object.fromEntries(ROLES.map((role) => [role, roleModel(sources.winners, role)])),
    benchmark: benchmark
      ? {
          model: benchmark.model,
          success: benchmark.success,
          elapsed_ms: benchmark.elapsed_ms,
          estimated_tokens_per_second: benchmark.estimated_tokens_per_second,
          created_at_ms: benchmark.created_at_ms,
        }
      : null,
  };
}

const yesNo = (value) => (value ? "oui" : "non");

// The Markdown summary; labels: autopilotLabel (tuning text), driverLabel
// (the runtime/driver line or "").
export function vantrelMarkdown(profile, { tuningLabel = () => "", driverLine = "" } = {}) {
  const machine = profile.machine;
  const autopilot = objectOr(objectOr(profile.model_autopilot).active);
  const recorder = objectOr(objectOr(profile.flight_recorder).comparison);
  const twin = objectOr(profile.upgrade_digital_twin);
  const passport = objectOr(profile.capability_passport);
  const bridge = objectOr(profile.local_capability_bridge);
  const manifest = profile.handoff_manifest.capabilities;
  const roles = profile.recommended_roles;
  const benchmark = profile.benchmark;
  const section = (title, lines) => ["", title, "", ...lines];
  const lines = [
    "# Profil local pour Vantrel",
    "",
    "- Date : " + profile.generated_at,
    "- Statut : " + profile.label,
    "- Machine : " + text(machine.name, "non scannée"),
    "- CPU : " + text(machine.cpu, "non scanné"),
    "- RAM : " + gigabytesFigure(machine.ram_gb),
    "- GPU : " + text(machine.gpu, "non détecté"),
    "- VRAM : " + gigabytesFigure(machine.vram_gb),
    "- Runtime IA : " + profile.runtime_label,
    "- Runtime/driver : " + (driverLine || "non évalué"),
    "- Préfixe commande : " + profile.runtime_command_prefix,
    "- Import Vantrel : " + profile.handoff_manifest.import_label,
    "- Fichier attendu : " + profile.import_file,
    "- Résumé : " + profile.bridge_summary,
    "- Instantané de capacités IA : " + (passport.digest ? passport.schema + " · checksum SHA-256 " + passport.digest : "non généré"),
    "- Passerelle locale : " + (bridge.running ? "active sur 127.0.0.1 · lecture seule" : "désactivée par défaut"),
    "- Zoziz Avuzizora : " + (nonEmptyText(autopilot.label) ? autopilot.label + " · " + tuningLabel(autopilot.tuning) : "profil Ollama par défaut"),
    "- Flight Recorder : " +
      (nonEmptyText(recorder.headline) ? recorder.headline + " · confiance " + text(recorder.confidence, "?") + " · lecture seule" : "aucune référence"),
    "- Upgrade Digital Twin : " +
      (isPlainObject(profile.upgrade_digital_twin)
        ? text(objectOr(twin.decision).label) + " · compatibilité " + text(objectOr(twin.compatibility).status) + " · lecture seule"
        : "aucun scénario"),
    ...section(
      "## Modèles installés",
      profile.installed_models.length
        ? profile.installed_models.map((model) => "- " + model.name + (model.size_gb !== null ? " (" + gigabytesFigure(model.size_gb) + ")" : ""))
        : ["- Aucun modèle installé détecté."],
    ),
    ...section(
      "## Candidats Korvanta",
      profile.candidate_models.length
        ? profile.candidate_models.map((model) => "- " + model.name + " (" + model.role + "): " + (model.ollama || "commande absente"))
        : ["- Aucun candidat."],
    ),
    ...section("## Rôles recommandés", [
      "- Plus rapide : " + (roles.fastest || "à tester"),
      "- Assistant : " + (roles.assistant || "à tester"),
      "- Code : " + (roles.code || "à tester"),
      "- Mémoire : " + (roles.memory || "à tester"),
      "- Français : " + (roles.french || "à tester"),
      "- Qualité : " + (roles.quality || "à tester"),
      "- Compromis : " + (roles.compromise || "à tester"),
    ]),
    ...section("## Dernier benchmark", [
      benchmark
        ? "- " + benchmark.model + " : " + frenchFigure(benchmark.estimated_tokens_per_second) + " tok/s, " + frenchFigure(benchmark.elapsed_ms) + " ms"
        : "- Aucun benchmark lancé.",
    ]),
    ...section("## Séparation produit", [
      "- Korvanta diagnostique, installe, teste et organise les modèles IA locaux.",
      "- Vantrel génère, backteste, optimise et valide les stratégies.",
      "- Korvanta ne génère pas et ne backteste pas de stratégies financières.",
      "- Vantrel ne gère pas l'installation, la suppression ou le benchmark généraliste des modèles.",
      "- Règle de validation : " + profile.separation_rules.validation_rule,
    ]),
    ...section("## Capacités exposées", [
      "- Modèles installés : " + yesNo(manifest.list_installed_models),
      "- Modèles candidats : " + yesNo(manifest.list_candidate_models),
      "- Rôles recommandés : " + yesNo(manifest.expose_recommended_roles),
      "- Preuve benchmark : " + yesNo(manifest.expose_benchmark_proof),
      "- Profil Zoziz Avuzizora : " + yesNo(manifest.expose_model_autopilot_profile),
      "- Gestion modèles dans Vantrel : " + yesNo(manifest.install_or_delete_models_inside_vantrel),
      "- Backtests dans Korvanta : " + yesNo(manifest.run_backtests_inside_korvanta),
    ]),
    ...section("## Prochaine action", ["- " + profile.next_action]),
  ];
  return lines.join("\n");
}
