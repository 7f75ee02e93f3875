// Field test panel: the page's state as a one-machine field-test sheet. The
// machine class, one of five hardware campaign profiles, seven required
// proofs, a Markdown checklist, and the JSON sheet once every proof holds.
// Nothing is sent anywhere.

import { currentBenchmark, currentChatResult, currentScan } from "../../lib/facts.js";
import { clipboardText, setStatus } from "../status/status.js";
import {
  STARTER_MODEL,
  actionableOllamaRef,
  formatGb,
  formatVram,
  hasUsableOllamaRuntime,
  ollamaRuntimeLabel,
  scanInstalledModels,
} from "../../shared/model-refs.js";
import {
  effectiveModelMemoryGb,
  hasSuccessfulBenchmarkFor,
  readBenchmarkHistory,
  successfulBenchmarkFor,
} from "../../shared/model-rules.js";
import { downloadTextFile } from "../measurement/measurement.js";
import { machineNode } from "../../lib/dom.js";
import { lookup, provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { KORVANTA_ORIGIN } from "../../lib/site.js";
import { finiteNumber, frenchGigabytes, frenchRate, isPlainObject, nonEmptyText } from "../../lib/values.js";
import { benchmarkExecutionLabel } from "../../shared/benchmark-labels.js";

const FIELD_TEST_PROFILE_KEY = "korvanta.localHelmora.fieldTestProfile.v1";
const FIELD_TEST_EXPORT_SCHEMA = "korvanta.local_helmora_field_tests.v1";
const FIELD_TEST_PROFILES = Object.freeze([
  ["auto", "Auto selon le scan"],
  ["old_laptop", "Vieux laptop / portable modeste"],
  ["core_i7_gtx_1080_ti", "Core i7 + GTX 1080 Ti 11 Go"],
  ["rtx_3060_12gb", "RTX 3060 12 Go"],
  ["rtx_4080_4090", "RTX 4080 / RTX 4090"],
  ["cpu_only", "Machine CPU-only"],
  ["unmatched", "Hors des cinq profils de campagne"],
]);
const FIELD_TEST_DEDICATED_GPU = /nvidia|geforce|quadro|tesla|rtx|gtx|radeon\s*(rx|pro|vii)|firepro|instinct|\barc\s*[ab]\d{2,4}/i;

function fieldTestProfileLabel(key) {
  const row = FIELD_TEST_PROFILES.find(([own]) => own === key);
  return row ? row[1] : "Profil terrain";
}

function fieldTestStoredProfile() {
  try {
    const value = localStorage.getItem(FIELD_TEST_PROFILE_KEY);
    return FIELD_TEST_PROFILES.some(([key]) => key === value && key !== "unmatched") ? value : "auto";
  } catch (error) {
    return "auto";
  }
}

export function setFieldTestProfile(key) {
  const value = FIELD_TEST_PROFILES.some(([own]) => own === key && own !== "unmatched") ? key : "auto";
  try {
    localStorage.setItem(FIELD_TEST_PROFILE_KEY, value);
  } catch (error) {
    // The choice stays for this page only.
  }
  renderFieldTestPanel();
  return value;
}

// ---- Machine class, actions and profiles ----

export function fieldTestMachineClass(scan = currentScan()) {
  if (!isPlainObject(scan)) return ["Machine à scanner", "Scanne la machine pour obtenir un plan d'essai."];
  const gpu = String(scan.gpu_name ?? "").toLowerCase();
  const vram = finiteNumber(scan.vram_gb) ?? 0;
  const ram = finiteNumber(scan.ram_gb) ?? 0;
  if (scan.unified_memory === true) {
    return [
      "Mémoire unifiée IA locale",
      formatGb(ram) + " de mémoire unifiée détectés · enveloppe modèle prudente " + formatGb(effectiveModelMemoryGb(scan)) +
        " selon le runtime. Le benchmark doit confirmer le backend et la vitesse.",
    ];
  }
  if (gpu.includes("1080 ti") || gpu.includes("1080ti")) {
    return ["Vieux GPU intéressant", "GTX 1080 Ti : très bon cas de test terrain. Vise d'abord les petits modèles et compare CPU/GPU selon Ollama."];
  }
  if (vram >= 24) return ["Grosse VRAM", "Machine forte : teste le modèle léger, puis un modèle qualité/Hermes/Qwen plus ambitieux."];
  if (vram >= 16) {
    return ["Très bon PC IA locale", "Très bon niveau : " + formatGb(vram) + " VRAM ouvrent des 7B/8B confortables et plusieurs 14B quantifiés selon le runtime."];
  }
  if (vram >= 12) return ["Bon PC IA locale", "Bon ticket d'entrée : " + formatGb(vram) + " VRAM ouvrent des modèles utiles sans acheter tout de suite."];
  if (vram > 0) return ["GPU limité mais utile", "GPU détecté mais VRAM limitée : commence léger, évite les gros modèles, regarde si RAM/SSD suffisent."];
  if (ram >= 32) return ["CPU/RAM à tester", "Pas de GPU exploitable détecté, mais assez de RAM pour tester des modèles légers en local."];
  return ["Machine débutant", "Commence par le modèle test. Si ça rame, le diagnostic dira quel composant bloque vraiment."];
}

// The step without a usable Ollama. A Linux machine installs Ollama on this
// PC itself, and WSL is named there only when the scan found it.
export function fieldTestRuntimeAction(scan = currentScan()) {
  const machine = isPlainObject(scan) ? scan : {};
  if (!/linux|ubuntu|debian/i.test(String(machine.os_name ?? ""))) {
    return "Installer Ollama Windows ou préparer Ollama dans WSL, puis relancer le scan.";
  }
  const runtimes = isPlainObject(machine.runtimes) ? machine.runtimes : {};
  const wsl = isPlainObject(runtimes.wsl) && runtimes.wsl.installed === true;
  return "Installer Ollama sur ce PC" + (wsl ? " ou préparer Ollama dans WSL" : "") + ", puis relancer le scan.";
}

function fieldTestNextActions(scan = currentScan()) {
  const actions = [];
  if (!isPlainObject(scan)) actions.push("Scanner ce PC.");
  else if (!hasUsableOllamaRuntime(scan)) actions.push(fieldTestRuntimeAction(scan));
  else if (scanInstalledModels(scan).length === 0) actions.push("Installer qwen3:0.6b pour valider le flux local.");
  else if (!hasSuccessfulBenchmarkFor(STARTER_MODEL)) actions.push("Lancer un benchmark court sur le modèle installé.");
  else actions.push("Comparer un modèle recommandé avec le modèle test dans Comparaison locale.");
  const preferred = isPlainObject(scan) ? (borrowed("topRecommendedModel") ?? null) : null;
  const ref = preferred ? actionableOllamaRef(preferred) : "";
  if (ref) actions.push((hasSuccessfulBenchmarkFor(ref) ? "Retester" : "Tester") + " le modèle recommandé : " + ref + ".");
  actions.push("Copier le rapport Comparaison ou sauvegarder la machine dans le compte.");
  return actions.slice(0, 3);
}

export function inferFieldTestProfile(scan = currentScan()) {
  const machine = isPlainObject(scan) ? scan : {};
  const gpu = String(machine.gpu_name ?? "").toLowerCase();
  const cpu = String(machine.cpu_name ?? "").toLowerCase();
  const os = [machine.os_name, machine.os_version].filter(Boolean).join(" ").toLowerCase();
  const vram = finiteNumber(machine.vram_gb);
  const ram = finiteNumber(machine.ram_gb);
  if (gpu.includes("cpu only") || gpu.includes("aucun") || vram === 0) return "cpu_only";
  if (vram === null) return "unmatched";
  if (gpu.includes("1080 ti") || gpu.includes("1080ti")) return "core_i7_gtx_1080_ti";
  if (gpu.includes("3060") && vram >= 10 && vram <= 13) return "rtx_3060_12gb";
  if (gpu.includes("4080") || gpu.includes("4090")) return "rtx_4080_4090";
  if (os.includes("laptop") || cpu.includes("mobile") || gpu.includes("laptop") || vram <= 6 || (ram !== null && ram <= 16)) return "old_laptop";
  return "unmatched";
}

export function fieldTestEffectiveProfile(scan = currentScan()) {
  const selected = fieldTestStoredProfile();
  const inferred = inferFieldTestProfile(scan);
  const profile = selected === "auto" ? inferred : selected;
  return { selected, inferred, profile, source: selected === "auto" ? "auto" : "manual", label: fieldTestProfileLabel(profile) };
}

export function fieldTestProfileCoherent(entry) {
  const gpu = String(entry.gpu ?? "").toLowerCase();
  const cpu = String(entry.cpu ?? "").toLowerCase();
  const os = String(entry.os ?? "").toLowerCase();
  const vram = finiteNumber(entry.vram_gb);
  const ram = finiteNumber(entry.ram_gb);
  switch (entry.profile) {
    case "old_laptop":
      return vram !== null && vram <= 8 &&
        ((ram !== null && ram <= 24) || vram <= 6 || gpu.includes("laptop") || cpu.includes("mobile") || os.includes("laptop"));
    case "core_i7_gtx_1080_ti":
      return gpu.includes("1080") && gpu.includes("ti") && vram !== null && vram >= 10 && vram <= 12 && (cpu.includes("i7") || cpu.includes("core"));
    case "rtx_3060_12gb":
      return gpu.includes("3060") && vram !== null && vram >= 10 && vram <= 13;
    case "rtx_4080_4090":
      return (gpu.includes("4080") || gpu.includes("4090")) && vram !== null && vram >= 16;
    case "cpu_only":
      return entry.profile_source === "manual" && entry.benchmark_runtime_processor === "cpu" &&
        entry.benchmark_runtime_evidence_source === "ollama_api_ps" && entry.benchmark_gpu_offload_percent === 0 &&
        (vram === null || vram <= 4) && !FIELD_TEST_DEDICATED_GPU.test(String(entry.gpu ?? ""));
    default:
      return false;
  }
}

// ---- Entry ----

const ARENA_OBJECTIVE_PROTOCOL = "korvanta.arena.objective.v1";

// What another panel offers through the registry, called with args;
// undefined when that panel is not on the page.
function borrowed(name, ...args) {
  return lookup(name)?.(...args);
}

function fieldText(value) {
  return typeof value === "string" ? value.trim() : typeof value === "number" && Number.isFinite(value) ? String(value) : "";
}

// A figure in French, at most one decimal; 0 for no number.
function fieldNumber(value) {
  const number = typeof value === "number" && Number.isFinite(value) ? value : 0;
  return frenchRate(number);
}

function fieldRate(result) {
  return (isPlainObject(result) && finiteNumber(result.estimated_tokens_per_second)) || 0;
}

export function fieldTestHook(name, ...args) {
  const hook = lookup(name);
  if (!hook) return null;
  try {
    return hook(...args);
  } catch (error) {
    return null;
  }
}

function fieldTestBenchmark() {
  if (isPlainObject(currentBenchmark()) && currentBenchmark().success === true) return currentBenchmark();
  return readBenchmarkHistory().find((entry) => entry.success === true) || (isPlainObject(currentBenchmark()) ? currentBenchmark() : null);
}

function fieldTestArena() {
  const run = borrowed("readArenaRun") ?? null;
  const results = run ? run.results.filter(isPlainObject) : [];
  const objective = run ? run.protocol === ARENA_OBJECTIVE_PROTOCOL : false;
  let best = null;
  for (const result of results) {
    if (result.success !== true || !isPlainObject(result.arena_objective)) continue;
    if (!best || result.arena_objective.score > best.arena_objective.score) best = result;
  }
  return {
    arena_ok: results.some((result) => result.success === true),
    arena_protocol: (run && nonEmptyText(run.protocol)) || "legacy_estimate",
    arena_objective: objective,
    arena_preflight_schema: (run && isPlainObject(run.preflight) && run.preflight.schema) || "",
    arena_preflight_budget_minutes: (run && isPlainObject(run.preflight) && finiteNumber(run.preflight.budget_minutes)) || 0,
    arena_preflight_downloads: (run && isPlainObject(run.preflight) && finiteNumber(run.preflight.downloads)) || 0,
    arena_preflight_runtimes: (run && isPlainObject(run.preflight) && Array.isArray(run.preflight.candidates) ? run.preflight.candidates : [])
      .map((candidate) => candidate.model + ":" + (nonEmptyText(candidate.runtime) || "unknown"))
      .join(","),
    arena_objective_best_model: best ? best.model : "",
    arena_objective_best_score: best ? best.arena_objective.score : 0,
    arena_objective_best_checks: best ? best.arena_objective.passed_count + "/" + best.arena_objective.total_count : "",
  };
}

function fieldTestDoctorEntry(doctor) {
  if (!isPlainObject(doctor)) return null;
  const ram = isPlainObject(doctor.ram) ? doctor.ram : {};
  const gpu = isPlainObject(doctor.gpu) ? doctor.gpu : {};
  const board = isPlainObject(doctor.motherboard) ? doctor.motherboard : {};
  const runtime = isPlainObject(doctor.runtime) ? doctor.runtime : {};
  const side = (value) => (finiteNumber(value) !== null ? String(value) : "?");
  const current = finiteNumber(gpu.pcie_link_width_current);
  const max = finiteNumber(gpu.pcie_link_width_max);
  const intelligence = isPlainObject(runtime.driver_intelligence) ? runtime.driver_intelligence : null;
  const label = (value) => (isPlainObject(value) ? fieldText(value.key || value.label) : fieldText(value));
  return {
    schema: fieldText(doctor.schema) || "korvanta.hardware_doctor.v1",
    score: doctor.score,
    headline: doctor.headline,
    summary: doctor.summary,
    ram_total_gb: ram.total_gb ?? null,
    ram_modules: ram.module_count ?? null,
    ram_type: ram.memory_type || "",
    ram_channel: ram.channel_mode || "",
    ram_clock: ram.effective_clock_label || "",
    ram_confidence: ram.confidence || "",
    gpu_confidence: gpu.confidence || "",
    gpu_driver: gpu.driver_version || "",
    cuda_driver_max: gpu.cuda_version || "",
    rocm_version: gpu.rocm_version || "",
    driver_url: gpu.driver_url || "",
    motherboard: board.label || "",
    motherboard_max_memory_gb: board.max_memory_gb ?? null,
    motherboard_slots: board.memory_slots ?? null,
    motherboard_bios: board.bios || "",
    temperature_c: gpu.temperature_c ?? null,
    pcie: current === null && max === null ? "" : "x" + side(current) + "/x" + side(max),
    ollama_runtime: runtime.ollama || "",
    wsl_runtime: runtime.wsl || "",
    runtime_driver_intelligence: intelligence
      ? {
          schema: intelligence.schema || "",
          matrix_version: intelligence.matrix_version || "",
          vendor: label(intelligence.vendor),
          family: label(intelligence.family),
          backend: label(intelligence.backend),
          ollama_support_tier: (isPlainObject(intelligence.backend) && intelligence.backend.ollama_support_tier) || "unknown",
          driver_status: label(intelligence.driver_status) || "unknown",
          api_signal_status: label(intelligence.api_signal_status) || "not_detected",
          actual_execution_status: label(intelligence.actual_execution_status) || "untested",
          verdict: label(intelligence.verdict) || "unknown",
          automatic_driver_install_supported: false,
        }
      : null,
    first_action: Array.isArray(doctor.actions) && doctor.actions.length ? fieldText(doctor.actions[0].title || doctor.actions[0].label || doctor.actions[0]) : "",
  };
}

function fieldTestShareLinkValid(url) {
  return typeof url === "string" && url.startsWith(KORVANTA_ORIGIN + "/r/");
}

// The entry's bottleneck and proof-card fields, read from the readiness report.
export function fieldTestReportProofs(report) {
  const explainer = isPlainObject(report) && isPlainObject(report.bottleneck_explainer) ? report.bottleneck_explainer : {};
  const primary = isPlainObject(explainer.primary) ? explainer.primary : {};
  const purchase = isPlainObject(explainer.purchase) ? explainer.purchase : {};
  const card = isPlainObject(report) && isPlainObject(report.proof_card) ? report.proof_card : null;
  const badge = card && isPlainObject(card.badge) ? card.badge : {};
  return {
    bottleneck_key: nonEmptyText(primary.key) || "unknown",
    bottleneck_label: nonEmptyText(primary.label) || "Non mesuré",
    bottleneck_confidence: nonEmptyText(primary.confidence) || "none",
    bottleneck_purchase_decision: nonEmptyText(purchase.decision) || "measure_first",
    proof_card_schema: (card && nonEmptyText(card.schema)) || "",
    proof_card_badge: (card && (nonEmptyText(badge.key) || nonEmptyText(badge.label) || nonEmptyText(card.badge_label))) || "",
    proof_card_identity_verified: false,
  };
}

// The entry's measured-recommendation fields, from the report's summary.
export function fieldTestReportEngine(report) {
  const engine = isPlainObject(report) && isPlainObject(report.recommendation_engine) ? report.recommendation_engine : null;
  const winner = engine && isPlainObject(engine.winner) ? engine.winner : null;
  return {
    recommendation_engine_ok: Boolean(winner),
    recommendation_engine_protocol: (engine && nonEmptyText(engine.protocol)) || "",
    recommendation_engine_profile: (engine && nonEmptyText(engine.profile)) || "",
    recommendation_engine_winner: (winner && nonEmptyText(winner.model)) || "",
    recommendation_engine_score: (winner && finiteNumber(winner.score)) ?? 0,
    recommendation_engine_confidence: (engine && nonEmptyText(engine.confidence)) || "",
    recommendation_engine_checks: (winner && nonEmptyText(winner.checks)) || "",
  };
}

// The recommended model and the first upgrade, as the readiness report gives them.
export function fieldTestReportChoices(report, fallbackModel) {
  const recommended = isPlainObject(report) && isPlainObject(report.recommended_model) ? report.recommended_model : null;
  const models = isPlainObject(report) && Array.isArray(report.models) ? report.models.filter(isPlainObject) : [];
  const upgrades = isPlainObject(report) && Array.isArray(report.upgrades) ? report.upgrades.filter(isPlainObject) : [];
  return {
    recommended_model:
      (recommended && nonEmptyText(recommended.ref)) ||
      (models.length && nonEmptyText(models[0].title)) ||
      (isPlainObject(report) && nonEmptyText(report.test_model)) ||
      fallbackModel,
    upgrade_recommendation: (upgrades.length && nonEmptyText(upgrades[0].title)) || "Aucun achat prioritaire avant benchmark terrain complet",
  };
}

// The page's primary action label, else the first next action.
export function fieldTestFirstAction(actions) {
  const primary = fieldTestHook("primaryActionState");
  return (isPlainObject(primary) && nonEmptyText(primary.label)) || actions[0] || "";
}

// Score and runtime readiness from the readiness report, and the runtime
// evidence: the report's, else the doctor's for the benchmark's model, the
// report's test model or the starter model.
export function fieldTestReportReadiness(report, bench, scan = currentScan()) {
  const readiness = isPlainObject(report) && isPlainObject(report.runtime_readiness) ? report.runtime_readiness : null;
  let evidence = readiness && isPlainObject(readiness.evidence) ? readiness.evidence : null;
  if (!evidence && isPlainObject(scan)) {
    const model = nonEmptyText(bench && bench.model) || (isPlainObject(report) && nonEmptyText(report.test_model)) || STARTER_MODEL;
    evidence = fieldTestHook("doctorRuntimeEvidence", scan, model);
  }
  return {
    score: isPlainObject(report) ? finiteNumber(report.score) : null,
    key: (readiness && nonEmptyText(readiness.key)) || "untested",
    label: (readiness && nonEmptyText(readiness.label)) || "À mesurer",
    evidence: isPlainObject(evidence) ? evidence : {},
  };
}

// The snapshot, Autopilot, Flight Recorder and Digital Twin fields.
function fieldTestModuleKeys(passport, autopilot, flight, twin) {
  return {
    capability_passport_ok: Boolean(passport),
    capability_passport_schema: (passport && fieldText(passport.schema)) || "",
    capability_passport_digest: (passport && fieldText(passport.digest || passport.passport_digest)) || "",
    model_autopilot_ok: Boolean(autopilot),
    model_autopilot_profile: autopilot ? autopilot.key : "",
    model_autopilot_num_ctx: autopilot ? autopilot.tuning.num_ctx : 0,
    model_autopilot_num_batch: autopilot ? autopilot.tuning.num_batch : 0,
    model_autopilot_num_thread: autopilot ? autopilot.tuning.num_thread : 0,
    flight_recorder_reference_ok: Boolean(flight),
    flight_recorder_overall: (flight && flight.comparison && flight.comparison.overall) || "not_measured",
    flight_recorder_comparable: Boolean(flight && flight.comparison && flight.comparison.comparable),
    flight_recorder_confidence: (flight && flight.comparison && flight.comparison.confidence) || "none",
    flight_recorder_physical_proof: false,
    upgrade_digital_twin_ok: Boolean(twin),
    upgrade_digital_twin_decision: (twin && fieldText(isPlainObject(twin.decision) ? twin.decision.status : twin.decision)) || "not_simulated",
    upgrade_digital_twin_compatibility: (twin && twin.compatibility && twin.compatibility.status) || "unknown",
    upgrade_digital_twin_confidence: (twin && twin.compatibility && twin.compatibility.confidence) || "none",
    upgrade_digital_twin_physical_proof: false,
  };
}

// The benchmark's figures, runtime evidence and protocol.
function fieldTestBenchmarkKeys(bench, tps, evidence, protocol) {
  return {
    benchmark_model: nonEmptyText(bench.model),
    benchmark_tokens_per_second: tps,
    benchmark_elapsed_ms: finiteNumber(bench.elapsed_ms) ?? 0,
    benchmark_execution_mode: nonEmptyText(bench.execution_mode) || "auto",
    benchmark_measurement_source: nonEmptyText(bench.measurement_source) || "legacy_history",
    benchmark_runtime_processor: nonEmptyText(bench.runtime_processor) || nonEmptyText(evidence.processor) || "unknown",
    benchmark_gpu_offload_percent: finiteNumber(bench.runtime_gpu_offload_percent) ?? finiteNumber(evidence.gpu_offload_percent) ?? 0,
    benchmark_runtime_evidence_source: nonEmptyText(bench.runtime_evidence_source) || nonEmptyText(evidence.source),
    benchmark_runtime_model_size_bytes: finiteNumber(bench.runtime_model_size_bytes) ?? finiteNumber(evidence.model_size_bytes) ?? 0,
    benchmark_runtime_vram_bytes: finiteNumber(bench.runtime_vram_bytes) ?? finiteNumber(evidence.vram_bytes) ?? 0,
    benchmark_load_duration_ms: finiteNumber(bench.load_duration_ms) ?? 0,
    benchmark_prompt_tokens_per_second: finiteNumber(bench.prompt_tokens_per_second) ?? 0,
    benchmark_eval_duration_ms: finiteNumber(bench.eval_duration_ms) ?? 0,
    benchmark_protocol_schema: nonEmptyText(protocol.schema),
    benchmark_protocol_version: protocol.protocol_version ?? "",
    benchmark_prompt_sha256: isPlainObject(protocol.binding) ? nonEmptyText(protocol.binding.prompt_sha256) : "",
    benchmark_standard_comparison_eligible: Boolean(isPlainObject(protocol.eligibility) && protocol.eligibility.standard_comparison === true),
  };
}

// What a first-time user sees in the first 30 seconds.
function fieldTestFirst30s(scan, machine, gpuName, vram, score, recommended, bench, tps, doctor, entry) {
  return {
    hardware_visible: Boolean(nonEmptyText(machine.cpu_name) && (finiteNumber(machine.ram_gb) ?? 0) > 0 && (gpuName || vram !== null)),
    score_visible: score !== null,
    recommended_model_visible: Boolean(recommended),
    benchmark_cta_or_proof_visible: (bench.success === true && tps > 0) || /bench|test|tester|lancer/i.test(entry.first_action),
    upgrade_visible: true,
    summary: [
      isPlainObject(scan) ? (gpuName || "GPU") + " · " + formatVram(vram) + " · " + frenchGigabytes(finiteNumber(machine.ram_gb) ?? 0) + " RAM" : "matériel à confirmer",
      score !== null ? "score " + score + "/100" : "score absent",
      recommended ? "modèle " + recommended : "modèle absent",
      bench.success === true && tps > 0
        ? "preuve " + bench.model + " à " + fieldNumber(tps) + " tok/s (" + benchmarkExecutionLabel(bench.execution_mode) + ")"
        : "benchmark à lancer",
      doctor ? "doctor " + doctor.score + "/100" : "doctor absent",
      "upgrade: " + entry.upgrade_recommendation,
    ].join(" | "),
  };
}

function fieldTestNotes(machineClass, profile, verdict, proofs) {
  return [
    machineClass,
    "Profil terrain: " + profile.label + " (" + profile.source + ").",
    verdict,
    proofs.complete
      ? "Parcours prêt."
      : "Parcours encore incomplet : compléter benchmark, LineCrafter, dialogue, Comparaison et rapport avant import final.",
  ].join(" ");
}

export function fieldTestMachineEntry(scan = currentScan(), now = new Date()) {
  const machine = isPlainObject(scan) ? scan : {};
  const profile = fieldTestEffectiveProfile(scan);
  const [machineClass, verdict] = fieldTestMachineClass(scan);
  const doctor = isPlainObject(scan) ? fieldTestHook("hardwareDoctorSnapshot", scan) : null;
  const benchmark = fieldTestBenchmark();
  const bench = isPlainObject(benchmark) ? benchmark : {};
  const protocol = isPlainObject(bench.benchmark_protocol_v2) ? bench.benchmark_protocol_v2 : {};
  const autopilot = (borrowed("activeModelAutopilotProfile", bench.model || borrowed("modelAutopilotPanelModel")) ?? null);
  const flight = fieldTestHook("flightRecorderSummary");
  const vram = finiteNumber(machine.vram_gb);
  const gpuName = nonEmptyText(machine.gpu_name);
  const gpu = gpuName || (vram === null ? "GPU non déterminé" : vram > 0 ? "GPU détecté" : "CPU only / aucun GPU dédié");
  const crafter = fieldTestHook("currentLineCrafterResult");
  const chat = isPlainObject(currentChatResult()) ? currentChatResult() : null;
  const reportOk = Boolean(isPlainObject(scan) && bench.success === true && fieldTestShareLinkValid(store.lastShareReportUrl));
  const actions = fieldTestNextActions(scan);
  const report = isPlainObject(scan) ? fieldTestHook("buildReadinessReport") : null;
  const preferred = isPlainObject(scan) ? (borrowed("topRecommendedModel") ?? null) : null;
  const choices = fieldTestReportChoices(report, (preferred && actionableOllamaRef(preferred)) || STARTER_MODEL);
  const recommended = choices.recommended_model;
  const tps = finiteNumber(bench.estimated_tokens_per_second) ?? 0;
  // the capability passport is not in this version
  const passport = null;
  const twin = fieldTestHook("digitalTwinSummary");
  const readiness = fieldTestReportReadiness(report, bench, scan);
  const evidence = readiness.evidence;
  const score = readiness.score;
  const funnel = fieldTestHook("activationFunnelSnapshot");
  const entry = {
    profile: profile.profile,
    tested_at: now.toISOString(),
    app_version: "",
    build_id: "",
    release_channel: "",
    source_commit: "",
    profile_source: profile.source,
    profile_inferred: profile.inferred,
    machine_label: nonEmptyText(machine.name) || [gpuName, nonEmptyText(machine.cpu_name)].filter(Boolean).join(" / ") || "Machine Korvanta",
    os: [nonEmptyText(machine.os_name), nonEmptyText(machine.os_version)].filter(Boolean).join(" ") || "non renseigné",
    cpu: nonEmptyText(machine.cpu_name) || "non renseigné",
    gpu,
    ram_gb: finiteNumber(machine.ram_gb),
    vram_gb: vram,
    hardware_provenance: {
      ram_gb: finiteNumber(machine.ram_gb) === null ? "not_detected" : (doctor && doctor.ram && doctor.ram.source) || "scan",
      vram_gb: vram === null ? "not_detected" : (doctor && doctor.gpu && doctor.gpu.source) || "scan",
    },
    hardware_doctor: fieldTestDoctorEntry(doctor),
    ...fieldTestModuleKeys(passport, autopilot, flight, twin),
    scan_ok: isPlainObject(scan),
    score: score ?? 0,
    score_label: borrowed("scoreLabel", score) ?? "",
    runtime_readiness: readiness.key,
    runtime_readiness_label: readiness.label,
    recommended_model: recommended,
    first_action: fieldTestFirstAction(actions),
    upgrade_recommendation: choices.upgrade_recommendation,
    ...fieldTestBenchmarkKeys(bench, tps, evidence, protocol),
    ...fieldTestReportProofs(report),
    linecrafter_ok: Boolean(
      isPlainObject(crafter) && nonEmptyText(crafter.optimized_prompt || crafter.optimizedPrompt || crafter.optimized || crafter.after),
    ),
    dialogue_ok: Boolean(chat && chat.success === true && nonEmptyText(chat.output_preview || chat.answer)),
    ...fieldTestArena(),
    ...fieldTestReportEngine(report),
    report_ok: reportOk,
    activation_funnel: isPlainObject(funnel) ? funnel : null,
  };
  const proofs = fieldTestProofStatus({ ...entry, share_url: store.lastShareReportUrl || "" });
  entry.first_30s = fieldTestFirst30s(scan, machine, gpuName, vram, score, recommended, bench, tps, doctor, entry);
  entry.share_url = store.lastShareReportUrl || "";
  entry.notes = fieldTestNotes(machineClass, profile, verdict, proofs);
  return entry;
}

export function fieldTestProofStatus(entry) {
  const proofs = [
    ["scan", "Matériel analysé", "Analyser ce PC", entry.scan_ok === true],
    ["profile", "Profil matériel cohérent", "Vérifier le profil terrain", fieldTestProfileCoherent(entry)],
    ["benchmark", "Benchmark mesuré", "Ouvrir le benchmark", entry.benchmark_tokens_per_second > 0 && entry.benchmark_elapsed_ms >= 200],
    ["linecrafter", "Prompt amélioré", "Ouvrir LineCrafter", entry.linecrafter_ok === true],
    ["dialogue", "Dialogue local réussi", "Ouvrir le dialogue", entry.dialogue_ok === true],
    ["arena", "Comparaison locale réussie", "Ouvrir Comparaison", entry.arena_ok === true],
    ["report", "Rapport partagé", "Ouvrir le bilan à partager", entry.report_ok === true && fieldTestShareLinkValid(entry.share_url)],
  ].map(([key, label, action, done]) => ({ key, label, action, done: Boolean(done) }));
  const missing = proofs.filter((proof) => !proof.done);
  return { proofs, missing, complete: missing.length === 0, next: missing[0] || null };
}

export function fieldTestEntryPayload(entry = fieldTestMachineEntry(), now = new Date()) {
  return {
    schema: FIELD_TEST_EXPORT_SCHEMA,
    generated_at: now.toISOString(),
    app_version: entry.app_version || "0.1.1",
    build_id: entry.build_id,
    release_channel: entry.release_channel,
    source_commit: entry.source_commit,
    source: "korvanta-local-helmora-single-machine-export",
    machines: [entry],
    notes: "Fiche terrain unitaire. Réunir les cinq profils requis dans FIELD-TESTS.json avant import final.",
  };
}

export function fieldTestFileName(profile) {
  const clean = String(profile ?? "").toLowerCase().replace(/[^a-z0-9_-]+/g, "-");
  return "korvanta-field-test-" + (clean || "machine") + ".json";
}

export function fieldTestMarkdown(scan = currentScan(), now = new Date()) {
  const machine = isPlainObject(scan) ? scan : {};
  const profile = fieldTestEffectiveProfile(scan);
  const [machineClass, verdict] = fieldTestMachineClass(scan);
  const doctor = isPlainObject(scan) ? fieldTestHook("hardwareDoctorSnapshot", scan) : null;
  const starter = successfulBenchmarkFor(STARTER_MODEL) || fieldTestBenchmark();
  return [
    "# Checklist test terrain Korvanta Vovaz Helmora",
    "- Date : " + now.toISOString(),
    "- Machine : " + (nonEmptyText(machine.name) || "non scannée"),
    "- Profil terrain exporté : " + profile.profile + " (" + profile.source + ")",
    "- Profil inféré : " + profile.inferred,
    "- Classe : " + machineClass,
    "- Verdict : " + verdict,
    "- CPU : " + (nonEmptyText(machine.cpu_name) || "non détecté"),
    "- RAM : " + formatGb(finiteNumber(machine.ram_gb)),
    "- GPU : " + (nonEmptyText(machine.gpu_name) || "non détecté"),
    "- VRAM : " + formatVram(finiteNumber(machine.vram_gb)),
    "",
    "## Zovadidi Vorade",
    ...(borrowed("hardwareDoctorSummaryLines", doctor) ?? []).map((line) => "- " + line),
    "- Ollama : " + (hasUsableOllamaRuntime(scan) ? "prêt" : "à installer"),
    "- Modèles installés : " + scanInstalledModels(scan).length,
    "- Benchmark : " +
      (isPlainObject(starter) && starter.success === true ? starter.model + " - " + fieldNumber(fieldRate(starter)) + " tok/s" : "non lancé"),
    "",
    "## Prochaines étapes",
    ...fieldTestNextActions(scan).map((action) => "- " + action),
    "",
    "## Règle",
    "- Korvanta sert à savoir quoi faire tourner, installer et tester sur cette machine.",
    "- Les usages quant/backtests restent dans Vantrel.",
  ].join("\n");
}

// ---- Actions ----

// Where a person completes the sheet's next step: its own profile field, or
// the step's place, which the panel that owns it shows.
function revealFieldTestPlace(key) {
  if (key === "profile") return borrowed("revealWorkspacePanel", "machine", el.fieldTestProfileSelect);
  if (key === "benchmark") return borrowed("revealBenchmarkResult");
  if (key === "linecrafter") return borrowed("revealPromptLibrary");
  if (key === "dialogue") return borrowed("revealChatResult");
  if (key === "arena") return borrowed("revealArena");
  return borrowed("revealReadinessBox");
}

async function continueFieldTest() {
  if (!isPlainObject(currentScan())) {
    await borrowed("prepareLocalAiFlow");
    return null;
  }
  const status = fieldTestProofStatus(fieldTestMachineEntry());
  if (status.complete) {
    setStatus("La fiche terrain est prête à télécharger", "ok");
    return status;
  }
  revealFieldTestPlace(status.next.key);
  setStatus(status.next.label + " : ouvre l'étape indiquée pour compléter la fiche terrain", "warn");
  return status;
}

function fieldTestExportReady(noScanText) {
  if (!isPlainObject(currentScan())) {
    setStatus(noScanText, "warn");
    return null;
  }
  const entry = fieldTestMachineEntry();
  const status = fieldTestProofStatus(entry);
  if (!status.complete) {
    setStatus("Fiche terrain incomplète : " + (status.next ? status.next.label : "preuve manquante"), "warn");
    return null;
  }
  return entry;
}

function copyFieldTestJson() {
  const entry = fieldTestExportReady("Scan requis avant copie de la fiche terrain");
  if (!entry) return Promise.resolve(false);
  return clipboardText(JSON.stringify(fieldTestEntryPayload(entry), null, 2), "Fiche terrain JSON copiée");
}

export function downloadFieldTestJson() {
  const entry = fieldTestExportReady("Scan requis avant téléchargement de la fiche terrain");
  if (!entry) return false;
  downloadTextFile(fieldTestFileName(entry.profile), JSON.stringify(fieldTestEntryPayload(entry), null, 2), "application/json");
  setStatus("Fiche terrain téléchargée", "ok");
  return true;
}

function copyFieldTestMarkdown() {
  if (!isPlainObject(currentScan())) {
    setStatus("Scan requis avant copie de la checklist terrain", "warn");
    return Promise.resolve(false);
  }
  return clipboardText(fieldTestMarkdown(), "Checklist terrain copiée");
}

// ---- Panel ----

// The panel's own elements, from its context at install.
let el = {};

function renderFieldTestProfileOptions() {
  const select = el.fieldTestProfileSelect;
  if (!select) return;
  if (!select.options || select.options.length !== FIELD_TEST_PROFILES.length - 1) {
    select.replaceChildren(
      ...FIELD_TEST_PROFILES.filter(([key]) => key !== "unmatched").map(([key, label]) => {
        const option = document.createElement("option");
        option.value = key;
        option.textContent = label;
        return option;
      }),
    );
  }
  select.value = fieldTestStoredProfile();
}

function renderFieldTestPanel() {
  if (!el.fieldTestBox) return;
  renderFieldTestProfileOptions();
  const box = el.fieldTestBox;
  const setJson = (enabled) => {
    for (const name of ["copyFieldTestJsonBtn", "downloadFieldTestJsonBtn"]) if (el[name]) el[name].disabled = !enabled;
  };
  if (!isPlainObject(currentScan())) {
    if (el.fieldTestState) el.fieldTestState.textContent = "scan requis";
    box.replaceChildren(
      machineNode(
        "p",
        "",
        "Scanne un portable, un vieux Core i7, une GTX 1080 Ti ou une RTX récente : Korvanta dira quoi tenter, quoi éviter et quelle preuve locale obtenir.",
      ),
    );
    if (el.continueFieldTestBtn) {
      el.continueFieldTestBtn.textContent = "Analyser ce PC";
      el.continueFieldTestBtn.disabled = false;
    }
    if (el.copyFieldTestBtn) el.copyFieldTestBtn.disabled = true;
    setJson(false);
    return;
  }
  const entry = fieldTestMachineEntry();
  const status = fieldTestProofStatus(entry);
  const profile = fieldTestEffectiveProfile();
  const [machineClass, verdict] = fieldTestMachineClass();
  if (el.fieldTestState) el.fieldTestState.textContent = status.complete ? "fiche prête" : status.missing.length + " preuve(s) manquante(s)";
  const children = [
    machineNode("strong", "", machineClass),
    machineNode("p", "", verdict),
    machineNode(
      "p",
      "",
      "Profil exporté : " + profile.label + " · source : " + profile.source +
        (profile.source === "manual" ? " · auto aurait choisi " + fieldTestProfileLabel(profile.inferred) : ""),
    ),
  ];
  const doctor = fieldTestHook("hardwareDoctorSnapshot", currentScan());
  const ram = isPlainObject(doctor) && isPlainObject(doctor.ram) ? doctor.ram : null;
  children.push(
    machineNode(
      "p",
      "field-test-doctor",
      ram && finiteNumber(doctor.score) !== null
        ? "Doctor : " + doctor.score + "/100 · " + (ram.module_count ?? "?") + " module(s) RAM · " + ram.channel_mode + " · " + ram.effective_clock_label
        : "Doctor : signaux à confirmer",
    ),
  );
  children.push(machineNode("p", "field-test-runtime", fieldTestRuntimeLine(entry)));
  children.push(machineNode("p", "field-test-activation", fieldTestActivationLine(entry.activation_funnel)));
  const steps = machineNode("ul", "field-test-steps");
  fieldTestNextActions().forEach((action, index) => steps.append(machineNode("li", "", "Étape " + (index + 1) + " : " + action)));
  children.push(steps);
  const proofs = machineNode("ul", "field-test-proofs");
  for (const proof of status.proofs) {
    const item = machineNode("li", proof.done ? "done" : "");
    item.append(machineNode("span", "", proof.label), machineNode("em", "", proof.done ? "fait" : "à faire"));
    proofs.append(item);
  }
  children.push(proofs);
  children.push(
    machineNode(
      "p",
      "field-test-export",
      status.complete
        ? "Les sept contrôles sont validés. La fiche JSON peut être exportée puis vérifiée."
        : "Export bloqué : prochaine étape, " + status.next.label + ".",
    ),
  );
  box.replaceChildren(...children);
  if (el.continueFieldTestBtn) {
    el.continueFieldTestBtn.textContent = status.complete ? "Toutes les preuves sont prêtes" : status.next.action;
    el.continueFieldTestBtn.disabled = status.complete;
  }
  if (el.copyFieldTestBtn) el.copyFieldTestBtn.disabled = false;
  setJson(status.complete);
}

// "Runtime : <runtime> · <readiness>" for the panel.
export function fieldTestRuntimeLine(entry, scan = currentScan()) {
  const runtime = hasUsableOllamaRuntime(scan) ? ollamaRuntimeLabel(scan) : "Ollama à installer";
  return "Runtime : " + runtime + " · " + entry.runtime_readiness_label;
}

const FIELD_TEST_MILESTONES = Object.freeze([
  ["scan_success", "scan"],
  ["recommended_model_ready", "modèle conseillé"],
  ["first_benchmark_success", "premier benchmark"],
]);

// The three activation milestones kept on this machine, for the panel.
export function fieldTestActivationLine(funnel) {
  const milestones = isPlainObject(funnel) && isPlainObject(funnel.milestones) ? funnel.milestones : null;
  if (!milestones) return "Activation : étapes non suivies sur cette machine. Aucune télémétrie.";
  const parts = FIELD_TEST_MILESTONES.map(
    ([key, label]) => label + " " + (isPlainObject(milestones[key]) && milestones[key].reached === true ? "fait" : "à faire"),
  );
  return "Activation : " + parts.join(" · ") + ". Aucune télémétrie.";
}

// The page redraws this panel under its shorter name.
export function renderFieldTest() {
  renderFieldTestPanel();
}

export function installFieldTestPanel(context) {
  el = context.elements;
  if (el.continueFieldTestBtn) el.continueFieldTestBtn.addEventListener("click", () => continueFieldTest());
  if (el.copyFieldTestBtn) el.copyFieldTestBtn.addEventListener("click", () => copyFieldTestMarkdown());
  if (el.copyFieldTestJsonBtn) el.copyFieldTestJsonBtn.addEventListener("click", () => copyFieldTestJson());
  if (el.downloadFieldTestJsonBtn) el.downloadFieldTestJsonBtn.addEventListener("click", () => downloadFieldTestJson());
  if (el.fieldTestProfileSelect) el.fieldTestProfileSelect.addEventListener("change", () => setFieldTestProfile(el.fieldTestProfileSelect.value));
  renderFieldTestPanel();
}


provide({ setFieldTestProfile, fieldTestMachineClass, fieldTestEffectiveProfile, renderFieldTest });
