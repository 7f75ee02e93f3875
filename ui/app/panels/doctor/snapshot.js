// The Zovadidi Vorade for the reports: the snapshot document and its lines.

import { currentScan } from "../../lib/facts.js";
import { modelMemoryBudget } from "../../shared/runtime-driver.js";
import { hardwareDoctorAnalysis } from "./analysis.js";
import {
  doctorProbes,
  doctorRam,
  doctorRuntimeLabel,
  formatDoctorNumber,
  gpuConfidenceLabel,
  memoryChannelLabel,
  memoryConfidenceLabel,
  motherboardLabel,
  motherboardRamAdvice,
  scanRunsLinux,
  wslPresent,
  wslStateTitle,
} from "../../shared/doctor-probes.js";
import { scanRuntimes } from "../../shared/model-refs.js";
import { finiteNumber, frenchPercent, frenchRate, gigabytesFigure, isPlainObject, nonEmptyText } from "../../lib/values.js";

function snapshotNumber(value) {
  return finiteNumber(value) ?? 0;
}

function snapshotText(value) {
  return nonEmptyText(value) ? value : "";
}

function doctorSnapshotRam(scan, memory) {
  const configured = finiteNumber(memory.configured_clock_mhz);
  const speed = finiteNumber(memory.speed_mhz);
  const clock = configured || speed;
  return {
    total_gb: doctorRam(scan, memory),
    module_count: snapshotNumber(memory.module_count),
    memory_type: snapshotText(memory.memory_type),
    channel_mode: memoryChannelLabel(memory),
    configured_clock_mhz: snapshotNumber(configured),
    speed_mhz: snapshotNumber(speed),
    effective_clock_label: clock ? clock + " MT/s" : "fréquence non confirmée",
    confidence: memoryConfidenceLabel(memory),
    source: snapshotText(memory.source) || "scan système",
  };
}

function doctorSnapshotGpu(scan, probe, driver) {
  return {
    unified_memory: scan.unified_memory === true,
    effective_model_memory_gb: modelMemoryBudget(scan) ?? 0,
    confidence: gpuConfidenceLabel(scan, probe),
    source: snapshotText(probe.source) || "scan système",
    vram_confidence: snapshotText(probe.vram_confidence) || "unknown",
    driver_version: snapshotText(probe.driver_version),
    cuda_version: snapshotText(probe.cuda_version),
    rocm_version: snapshotText(probe.rocm_version),
    memory_used_mb: snapshotNumber(probe.memory_used_mb),
    performance_state: snapshotText(probe.performance_state),
    rebar_status: snapshotText(probe.rebar_status) || "unknown",
    driver_url: driver.driver.official_url,
    driver_label: driver.driver.official_label,
    driver_date: snapshotText(probe.driver_date),
    driver_provider: snapshotText(probe.driver_provider),
    kernel_driver: snapshotText(probe.kernel_driver),
    pnp_device_id: snapshotText(probe.pnp_device_id),
    vulkan_version: snapshotText(probe.vulkan_version),
    temperature_c: snapshotNumber(probe.temperature_c),
    utilization_percent: snapshotNumber(probe.utilization_percent),
    power_draw_w: snapshotNumber(probe.power_draw_w),
    power_limit_w: snapshotNumber(probe.power_limit_w),
    pcie_link_width_current: snapshotNumber(probe.pcie_link_width_current),
    pcie_link_width_max: snapshotNumber(probe.pcie_link_width_max),
    pcie_link_gen_current: snapshotNumber(probe.pcie_link_gen_current),
    pcie_link_gen_max: snapshotNumber(probe.pcie_link_gen_max),
  };
}

function doctorSnapshotMotherboard(scan, board) {
  return {
    label: motherboardLabel(board),
    manufacturer: snapshotText(board.manufacturer),
    product: snapshotText(board.product),
    version: snapshotText(board.version),
    bios_version: snapshotText(board.bios_version),
    max_memory_gb: snapshotNumber(board.max_memory_gb),
    memory_slots: snapshotNumber(board.memory_slots),
    source: snapshotText(board.source),
    advice: motherboardRamAdvice(scan).detail,
  };
}

export function hardwareDoctorSnapshot(scan = currentScan()) {
  if (!isPlainObject(scan)) return null;
  if (!["machine_key", "cpu_name", "gpu_name", "ram_gb"].some((name) => scan[name] !== undefined && scan[name] !== null)) {
    return null;
  }
  const analysis = hardwareDoctorAnalysis(scan);
  const { gpu: probe, memory, board } = doctorProbes(scan);
  const driver = analysis.runtimeDriver;
  const wsl = isPlainObject(scanRuntimes(scan).wsl) ? scanRuntimes(scan).wsl : {};
  return {
    schema: "korvanta.hardware_doctor.v2",
    measured_at: new Date().toISOString(),
    score: analysis.score,
    headline: analysis.headline,
    summary: analysis.summary,
    source: analysis.source,
    confidence: analysis.confidence,
    checks: analysis.checks,
    actions: analysis.actions,
    ram: doctorSnapshotRam(scan, memory),
    gpu: doctorSnapshotGpu(scan, probe, driver),
    runtime: {
      ollama: doctorRuntimeLabel(scan),
      wsl: scanRunsLinux(scan) && !wslPresent(scan) ? "" : wslStateTitle(scan) || snapshotText(wsl.state) || "non détecté",
      evidence: analysis.runtimeEvidence,
      driver_intelligence: driver,
    },
    motherboard: doctorSnapshotMotherboard(scan, board),
  };
}

export function hardwareDoctorSummaryLines(snapshot) {
  if (!isPlainObject(snapshot)) return ["Zovadidi Vorade : scan requis."];
  const { ram, gpu, motherboard, runtime } = snapshot;
  const known = (value) => (typeof value === "number" && value ? frenchRate(value) : value ? String(value) : "?");
  const size = (value) => gigabytesFigure(value || null, value ? String(value) : "?");
  const lines = [
    "Zovadidi Vorade 2.0 : " + snapshot.score + "/100 - " + snapshot.headline + " - confiance " + snapshot.confidence,
    "RAM : " + size(ram.total_gb) + " - " + (ram.memory_type || "type inconnu") + " - " + known(ram.module_count) +
      " module(s) - " + ram.channel_mode + " - " + ram.effective_clock_label,
    "GPU : " + gpu.confidence + (gpu.unified_memory ? " - mémoire unifiée utile estimée " + size(gpu.effective_model_memory_gb) : "") +
      (gpu.driver_version ? " - driver " + gpu.driver_version : "") + (gpu.cuda_version ? " - CUDA driver max " + gpu.cuda_version : "") +
      (gpu.rocm_version ? " - ROCm " + gpu.rocm_version : "") + (gpu.vulkan_version ? " - Vulkan " + gpu.vulkan_version : ""),
  ];
  if (motherboard.source && motherboard.source !== "not_detected") {
    lines.push(
      "Carte mère : " + motherboard.label + (motherboard.max_memory_gb ? " - max RAM " + size(motherboard.max_memory_gb) : "") +
        (motherboard.memory_slots ? " - " + known(ram.module_count) + "/" + motherboard.memory_slots + " slots" : ""),
    );
  }
  lines.push("Runtime : " + runtime.ollama + (runtime.wsl ? " - WSL " + runtime.wsl : ""));
  const intelligence = runtime.driver_intelligence;
  if (intelligence) {
    lines.push(
      "Runtime & Driver Intelligence " + intelligence.matrix_version + " : " + intelligence.verdict.label + " - backend " +
        intelligence.backend.label + " (" + intelligence.backend.ollama_support_tier + ")",
    );
  }
  const evidence = runtime.evidence;
  if (evidence && String(evidence.status).endsWith("-proven")) {
    lines.push(
      "Offload Ollama : " + evidence.processor + " - " + frenchPercent(evidence.gpu_offload_percent || 0) + " GPU - preuve " + evidence.source,
    );
  }
  if (gpu.rebar_status && gpu.rebar_status !== "unknown") lines.push("ReBAR : " + gpu.rebar_status);
  if (gpu.temperature_c) lines.push("Thermique : " + formatDoctorNumber(gpu.temperature_c, " °C"));
  if (gpu.pcie_link_width_current || gpu.pcie_link_width_max) {
    lines.push("PCIe : x" + known(gpu.pcie_link_width_current) + "/x" + known(gpu.pcie_link_width_max));
  }
  if (snapshot.actions.length) lines.push("Action doctor : " + snapshot.actions[0]);
  return lines.filter(Boolean);
}
