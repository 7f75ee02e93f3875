// The "Pont Vantrel" panel: the read-only profile of the local AI runtime
// that Vantrel imports, computed afresh at each use, shown, copied as JSON
// or Markdown and downloaded as Vantrel's import file.
import { currentScan } from "../../lib/facts.js";
import { machineNode } from "../../lib/dom.js";
import { askOffered } from "../../lib/registry.js";
import { gigabytesFigure, isPlainObject } from "../../lib/values.js";
import {
  actionableOllamaRef,
  defaultOllamaRuntime,
  formatVram,
  hasUsableOllamaRuntime,
  modelTitle,
  ollamaRuntimeCommandLabel,
  ollamaRuntimeLabel,
} from "../../shared/model-refs.js";
import { successfulBenchmarkFor } from "../../shared/model-rules.js";
import { ARENA_OBJECTIVE_PROTOCOL, readArenaRun } from "../arena/arena.js";
import { arenaCandidatePool } from "../arena/candidates.js";
import { arenaCandidateRoles } from "../arena/markdown.js";
import { arenaWinners } from "../arena/scoring.js";
import { modelLine } from "../machine/model-line.js";
import { preferredModelCommand } from "../models/cards.js";
import { downloadTextFile } from "../measurement/measurement.js";
import { recommendationReportSnapshot } from "../models/recommendation.js";
import { setStatus } from "../status/status.js";
import { PUBLIC_DOWNLOAD_URL, capabilityPassportSummary } from "../passport/passport.js";
import { localCapabilityBridgeIsRunning, localCapabilityBridgeSummary } from "../local-bridge/local-bridge.js";
import { VANTREL_FILE, VANTREL_TEST_MODEL, vantrelMarkdown, vantrelProfile } from "./rules.js";
import { copyText } from "../../lib/clipboard.js";

let own = {};

function candidates() {
  try {
    const pool = arenaCandidatePool().slice(0, 6);
    const roles = arenaCandidateRoles(pool);
    return pool.map((model, index) => {
      const ref = actionableOllamaRef(model);
      return {
        name: modelTitle(model),
        ollama: ref,
        role: roles[index],
        reason: modelLine(model),
        actionable_text: Boolean(ref),
        source: ref ? "korvanta_ollama_text" : "korvanta_compatibility_only",
      };
    });
  } catch {
    return [];
  }
}

function driverOf(scan) {
  const doctor = askOffered("hardwareDoctorSnapshot", scan);
  const driver = isPlainObject(doctor) && isPlainObject(doctor.runtime) ? doctor.runtime.driver_intelligence : null;
  return isPlainObject(driver) ? driver : null;
}

export function vantrelReadiness() {
  const scan = isPlainObject(currentScan()) ? currentScan() : null;
  const benchmark = successfulBenchmarkFor(VANTREL_TEST_MODEL);
  const arenaRun = readArenaRun();
  const preferred = scan ? preferredModelCommand() : null;
  const runtime = defaultOllamaRuntime();
  return vantrelProfile({
    scan,
    hasUsableOllama: scan ? hasUsableOllamaRuntime(scan) : false,
    benchmark,
    runtime,
    runtimeLabel: scan ? ollamaRuntimeLabel(scan) : "",
    commandPrefix: runtime === "wsl" ? "wsl.exe ollama" : "ollama",
    recommendation: recommendationReportSnapshot(),
    preferredRef: preferred && preferred.reference,
    winners: arenaWinners(isPlainObject(arenaRun) ? arenaRun.results : []),
    candidates: scan ? candidates() : [],
    arenaRun,
    objectiveProtocol: ARENA_OBJECTIVE_PROTOCOL,
    driver: scan ? driverOf(scan) : null,
    autopilot: askOffered("modelAutopilotSnapshot"),
    measuredDecision: isPlainObject(benchmark) ? benchmark.measured_decision_v1 ?? benchmark.measured_decision ?? null : null,
    flightRecorder: askOffered("flightRecorderSummary"),
    digitalTwin: askOffered("digitalTwinSummary"),
    passportSummary: capabilityPassportSummary(),
    bridgeSummary: localCapabilityBridgeSummary(),
    publicDownload: PUBLIC_DOWNLOAD_URL,
    now: new Date().toISOString(),
  });
}

// The active autopilot profile's tuning as the autopilot names it.
function tuningLabel(autopilot) {
  const active = isPlainObject(autopilot) && isPlainObject(autopilot.active) ? autopilot.active : {};
  return String(active.tuning_label || (isPlainObject(active.tuning) && active.tuning.label) || "réglages du profil");
}

function driverLine(driver) {
  if (!isPlainObject(driver)) return "";
  const label = (value) => (isPlainObject(value) ? value.label : value) || "?";
  return label(driver.verdict) + " · backend " + label(driver.backend) + " · matrice " + (driver.matrix_version || "?") + " · lecture seule";
}

export function strategyBridgeMarkdown(profile = vantrelReadiness()) {
  return vantrelMarkdown(profile, {
    tuningLabel: () => tuningLabel(profile.model_autopilot),
    driverLine: driverLine(profile.runtime_driver_intelligence),
  });
}

function copyProfile(text, done) {
  return copyText(text, setStatus, done, { failedTone: "warn" });
}

const hasScan = () => isPlainObject(currentScan());

export function copyStrategyBridgeJson() {
  if (!hasScan()) return setStatus("Scan requis avant copie du profil Vantrel", "warn");
  return copyProfile(JSON.stringify(vantrelReadiness(), null, 2), "Profil Vantrel JSON copié");
}

export function downloadStrategyBridgeJson() {
  if (!hasScan()) return setStatus("Scan requis avant téléchargement du profil Vantrel", "warn");
  const profile = vantrelReadiness();
  downloadTextFile(profile.import_file || VANTREL_FILE, JSON.stringify(profile, null, 2) + "\n", "application/json;charset=utf-8");
  return setStatus("Profil Vantrel téléchargé", "ok");
}

export function copyStrategyBridgeMarkdown() {
  if (!hasScan()) return setStatus("Scan requis avant copie du résumé Vantrel", "warn");
  return copyProfile(strategyBridgeMarkdown(), "Résumé Vantrel copié");
}

export function renderStrategyBridge() {
  const scan = currentScan();
  const buttons = ["copyStrategyBridgeJsonBtn", "downloadStrategyBridgeJsonBtn", "copyStrategyBridgeMdBtn"];
  for (const id of buttons) if (own[id]) own[id].disabled = !isPlainObject(scan);
  const box = own.strategyBridgeBox;
  const state = own.strategyBridgeState;
  if (!box || !state) return;
  if (!isPlainObject(scan)) {
    state.textContent = "scan requis";
    box.className = "strategy-bridge-box empty";
    box.textContent = "Scanne la machine pour préparer un profil local lisible par Vantrel.";
    return;
  }
  const profile = vantrelReadiness();
  const machine = profile.machine;
  const autopilot = profile.model_autopilot && profile.model_autopilot.active;
  const recorder = profile.flight_recorder && profile.flight_recorder.comparison;
  const twin = profile.upgrade_digital_twin && profile.upgrade_digital_twin.decision;
  state.textContent = profile.label;
  box.className = "strategy-bridge-box";
  const line = (value, className = "") => machineNode("p", className, value);
  const rules = machineNode("ul", "bridge-rules");
  for (const rule of [
    "Korvanta prépare les modèles locaux.",
    "Vantrel exploite ce profil pour stratégies, backtests et CUDA.",
    "Aucun backtest ni génération de stratégie dans Korvanta.",
  ]) {
    rules.append(machineNode("li", "", rule));
  }
  box.replaceChildren(
    machineNode("strong", "", profile.label + " - " + (machine.gpu || "GPU non détecté")),
    line(formatVram(machine.vram_gb) + " - " + gigabytesFigure(machine.ram_gb ?? 0) + " RAM - " + profile.runtime_label),
    line(profile.installed_models.length + " modèle(s) installé(s), " + profile.candidate_models.length + " candidat(s) Korvanta."),
    line(profile.next_action),
    line("Commande modèle : " + ollamaRuntimeCommandLabel() + " run <modele>"),
    ...(autopilot && autopilot.label
      ? [line("Profil Ollama : " + autopilot.label + " · " + tuningLabel(profile.model_autopilot))]
      : []),
    ...(recorder && recorder.headline ? [line("Flight Recorder : " + recorder.headline + " · lecture seule")] : []),
    ...(twin && twin.label ? [line("Upgrade Digital Twin : " + twin.label + " · lecture seule")] : []),
    line("Passerelle locale : " + (localCapabilityBridgeIsRunning() ? "active sur 127.0.0.1" : "désactivée") + " · lecture seule"),
    rules,
  );
}

export function installStrategyBridgePanel(context) {
  own = context.elements;
  own.copyStrategyBridgeJsonBtn?.addEventListener("click", copyStrategyBridgeJson);
  own.downloadStrategyBridgeJsonBtn?.addEventListener("click", downloadStrategyBridgeJson);
  own.copyStrategyBridgeMdBtn?.addEventListener("click", copyStrategyBridgeMarkdown);
  context.bus.on("scan-changed", renderStrategyBridge);
  context.registry.provide({ vantrelReadiness, strategyBridgeMarkdown, renderStrategyBridge });
  renderStrategyBridge();
}
