// The Zovadidi Vorade: the readiness score of the scanned PC, its checks and
// actions, the benchmark evidence and the detail grid, computed in the page.

import { machineNode } from "../../lib/dom.js";
import { hardwareDoctorAnalysis, doctorGpuValues, memoryClock } from "./analysis.js";
import { hardwareDoctorSnapshot, hardwareDoctorSummaryLines } from "./snapshot.js";
import { runtimeDriverIntelligence } from "../../shared/runtime-driver.js";
import {
  doctorProbes,
  doctorRuntimeEvidence,
  doctorRuntimeLabel,
  formatDoctorNumber,
  gpuConfidenceLabel,
  gpuDisplayLabel,
  memoryChannelLabel,
  memoryConfidenceLabel,
  motherboardRamAdvice,
  wslStateTitle,
} from "../../shared/doctor-probes.js";
import { finiteNumber, frenchPercent, isPlainObject, nonEmptyText } from "../../lib/values.js";

const DOCTOR_SHOWN_CHECKS = 8;

// The panel's elements, set at install.
let elements = {};

// ---- Panel ----

function doctorGridRows(scan, analysis) {
  const { gpu: probe, memory } = doctorProbes(scan);
  const rows = [
    ["Confiance GPU", gpuConfidenceLabel(scan, probe)],
    ["Confiance RAM", memoryConfidenceLabel(memory)],
  ];
  const add = (label, value) => {
    if (value !== "" && value !== null && value !== undefined) rows.push([label, String(value)]);
  };
  add("Driver", nonEmptyText(probe.driver_version));
  add("CUDA driver max", nonEmptyText(probe.cuda_version));
  add("ROCm", nonEmptyText(probe.rocm_version));
  add("Vulkan", nonEmptyText(probe.vulkan_version));
  add("Pilote noyau", nonEmptyText(probe.kernel_driver));
  add("Date pilote", nonEmptyText(probe.driver_date));
  if (finiteNumber(probe.memory_used_mb) !== null) add("VRAM utilisée au scan", formatDoctorNumber(probe.memory_used_mb, " Mo"));
  add("État GPU", nonEmptyText(probe.performance_state));
  add("Resizable BAR", nonEmptyText(probe.rebar_status));
  const evidence = analysis.runtimeEvidence;
  if (evidence.status.endsWith("-proven")) {
    add("Offload Ollama", evidence.processor + " · " + frenchPercent(evidence.gpu_offload_percent) + " GPU");
  }
  add("Carte mère", motherboardRamAdvice(scan).row);
  const gpu = doctorGpuValues(probe);
  add("Température", formatDoctorNumber(gpu.temperature ?? NaN, " °C"));
  if (finiteNumber(probe.utilization_percent) !== null) add("Charge GPU", frenchPercent(probe.utilization_percent));
  if (gpu.draw !== null) {
    add(
      "Puissance",
      gpu.limit !== null
        ? formatDoctorNumber(gpu.draw, " W") + " / " + formatDoctorNumber(gpu.limit, " W")
        : formatDoctorNumber(gpu.draw, " W"),
    );
  }
  if (gpu.widthCurrent !== null || gpu.widthMax !== null) {
    add("PCIe", (gpu.widthCurrent !== null ? "x" + gpu.widthCurrent : "x?") + (gpu.widthMax !== null ? " / x" + gpu.widthMax : ""));
  }
  const modules = finiteNumber(memory.module_count);
  const clock = memoryClock(memory);
  if (modules !== null || clock) {
    add(
      "Mémoire",
      (nonEmptyText(memory.memory_type) || "type inconnu") + " · " + (modules === null ? "?" : modules) + " module(s) · " +
        memoryChannelLabel(memory) + (clock ? " · " + clock + " MT/s" : ""),
    );
  }
  return rows;
}

export function renderHardwareDoctor(scan) {
  const box = elements.hardwareDoctorBox;
  if (!box) return;
  if (!isPlainObject(scan)) {
    box.className = "hardware-doctor-box";
    box.replaceChildren(
      machineNode("span", "doctor-label", "Zovadidi Vorade"),
      machineNode("strong", "doctor-headline", "Scan requis"),
      machineNode(
        "p",
        "",
        "Korvanta vérifiera les signaux GPU fiables : driver, CUDA, température, charge et puissance quand la machine les expose.",
      ),
    );
    return;
  }
  const analysis = hardwareDoctorAnalysis(scan);
  const warning = analysis.checks.some((check) => check.state === "warn" || check.state === "bad");
  box.className = "hardware-doctor-box " + (warning ? "is-warning" : "is-ready");

  const head = machineNode("div", "hardware-doctor-head");
  const score = machineNode("div", "doctor-score");
  score.appendChild(machineNode("strong", "", analysis.score + "/100"));
  const titles = machineNode("div", "doctor-titles");
  titles.append(
    machineNode("span", "doctor-label", "Zovadidi Vorade 2.0"),
    machineNode("strong", "doctor-headline", analysis.headline),
    machineNode("p", "", analysis.summary),
  );
  head.append(score, titles);

  const status = machineNode("div", "doctor-status-row");
  status.append(
    machineNode("span", "doctor-source", analysis.source + " · confiance " + analysis.confidence),
    machineNode("span", "doctor-action", analysis.actions[0] || "Aucune action urgente détectée."),
  );

  const rows = doctorGridRows(scan, analysis);
  const details = machineNode("details", "hardware-doctor-details");
  const summary = machineNode("summary", "");
  summary.append(
    machineNode("span", "", "Voir les contrôles, le runtime et le pilote"),
    machineNode("small", "", analysis.checks.length + " contrôles · " + rows.length + " mesures"),
  );
  details.appendChild(summary);
  const checks = machineNode("div", "doctor-checks");
  for (const check of analysis.checks.slice(0, DOCTOR_SHOWN_CHECKS)) {
    const line = machineNode("div", "doctor-check " + check.state);
    line.append(machineNode("strong", "", check.label), machineNode("span", "", check.detail));
    checks.appendChild(line);
  }
  details.appendChild(checks);
  details.appendChild(runtimeDriverBlock(analysis.runtimeDriver, analysis.runtimeEvidence));
  const grid = machineNode("dl", "doctor-grid");
  for (const [label, value] of rows) grid.append(machineNode("dt", "", label), machineNode("dd", "", value));
  details.appendChild(grid);

  box.replaceChildren(head, status, details);
}

function runtimeDriverBlock(driver, evidence) {
  const block = machineNode("div", "doctor-runtime-driver");
  block.appendChild(machineNode("strong", "", "Runtime & Driver Intelligence v1"));
  const line =
    driver.vendor_label + (driver.family ? " · " + driver.family.label : "") + " · " + driver.backend.label + " · " +
    driver.backend.ollama_support_tier;
  block.appendChild(machineNode("p", "", line));
  const api = driver.api_signal;
  let apiLine = "API GPU non confirmée";
  if (api.status === "reported") {
    apiLine = evidence.status.endsWith("-proven")
      ? api.label + " " + api.value + " signalé par le pilote · placement " + evidence.processor + " mesuré à " +
        frenchPercent(evidence.gpu_offload_percent) + " GPU via Ollama /api/ps"
      : api.label + " " + api.value + " signalé par le pilote · allocation Ollama non mesurée";
  }
  block.appendChild(machineNode("p", "", apiLine));
  block.appendChild(machineNode("p", "", driver.memory.note));
  block.appendChild(
    machineNode(
      "small",
      "",
      "Matrice " + driver.matrix_version + " · revue " + driver.matrix_updated_at + " · installation pilote automatique désactivée",
    ),
  );
  if (driver.driver.official_url) {
    const button = machineNode("button", "doctor-driver-btn", driver.driver.official_label);
    button.type = "button";
    button.setAttribute("data-open-url", driver.driver.official_url);
    block.appendChild(button);
  }
  return block;
}

// What other panels read of the doctor until they look it up by name.
export { gpuDisplayLabel, wslStateTitle, doctorRuntimeEvidence } from "../../shared/doctor-probes.js";
export { hardwareDoctorSummaryLines } from "./snapshot.js";

export function installDoctor(context) {
  elements = context.elements;
  context.registry.provide({
    doctorRuntimeEvidence,
    hardwareDoctorSnapshot,
    hardwareDoctorSummaryLines,
    gpuDisplayLabel,
    renderHardwareDoctor,
    runtimeDriverIntelligence,
    // the runtime words of the scanned system, for the panels that name it
    doctorRuntimeLabel,
    wslStateTitle,
  });
}
