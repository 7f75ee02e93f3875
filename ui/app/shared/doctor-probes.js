// The Zovadidi Vorade's readings of the scan: the probes, their labels, the
// WSL state, the board's RAM advice and the benchmark evidence of the default
// model.

import { currentBenchmark } from "../lib/facts.js";
import { ollamaRuntimeLabel, runtimeEntryInstalled, sameModelName, scanRuntimes } from "./model-refs.js";
import { lookup } from "../lib/registry.js";
import { finiteNumber, frenchGigabytes, frenchRate, isPlainObject, nonEmptyText } from "../lib/values.js";

export const DOCTOR_DEFAULT_MODEL = "qwen3:0.6b";

export function doctorProbes(scan) {
  const raw = isPlainObject(scan) && isPlainObject(scan.raw_scan) ? scan.raw_scan : {};
  const pick = (name) => (isPlainObject(raw[name]) ? raw[name] : {});
  return { gpu: pick("gpu_probe"), memory: pick("memory_probe"), board: pick("motherboard_probe") };
}

// ---- Labels ----

export function formatDoctorNumber(value, suffix = "") {
  if (typeof value !== "number" || !Number.isFinite(value)) return "";
  return frenchRate(value) + suffix;
}

export function gpuDisplayLabel(scan) {
  const machine = isPlainObject(scan) ? scan : {};
  if (nonEmptyText(machine.gpu_name)) return machine.gpu_name;
  if (machine.vram_gb === 0 && String(machine.gpu_category || "").toLowerCase() === "cpu-only") {
    return "Aucun GPU dédié déclaré";
  }
  return "GPU non déterminé";
}

export function gpuConfidenceLabel(scan, probe = doctorProbes(scan).gpu) {
  const source = String(probe.source || "").toLowerCase();
  if (source === "nvidia-smi") return "GPU NVIDIA mesuré par nvidia-smi";
  if (source.includes("videocontroller")) {
    return probe.vram_confidence === "unknown_win32_32bit_limit"
      ? "GPU détecté par Windows, VRAM inconnue (limite Win32 32 bits)"
      : "GPU détecté par Windows, VRAM estimée";
  }
  if (source.startsWith("lspci")) return "GPU détecté par Linux, VRAM à confirmer";
  if (source === "system_profiler") {
    return isPlainObject(scan) && scan.unified_memory === true
      ? "Mémoire unifiée détectée, VRAM dédiée non applicable"
      : "GPU macOS détecté, mémoire à confirmer";
  }
  if (source === "not_detected" || source === "none") return "Détection GPU non concluante, état CPU/GPU inconnu";
  if (source) return "Source " + probe.source + ", à confirmer par benchmark";
  return "Source GPU inconnue";
}

export function vramConfidenceSuffix(scan, probe = doctorProbes(scan).gpu) {
  const source = String(probe.source || "").toLowerCase();
  if (source === "nvidia-smi") return "mesurés";
  if (isPlainObject(scan) && scan.unified_memory === true) return "mémoire unifiée";
  if (probe.vram_confidence === "unknown_win32_32bit_limit") return "non mesurés (limite Win32)";
  if (source.includes("videocontroller")) return "estimés";
  if (source === "not_detected" || source === "none") return "non mesurés";
  return "à confirmer";
}

const MEMORY_CHANNEL_LABELS = Object.freeze({
  multiple_modules_detected: "canal inconnu · plusieurs modules",
  single_module_detected: "canal inconnu · un module",
  dual_channel_estimated: "dual estimé historique · non confirmé",
  multi_channel_estimated: "multi estimé historique · non confirmé",
  single_channel_estimated: "single estimé historique · non confirmé",
});

export function memoryChannelLabel(memory) {
  const mode = isPlainObject(memory) ? memory.channel_mode : "";
  return Object.prototype.hasOwnProperty.call(MEMORY_CHANNEL_LABELS, mode) ? MEMORY_CHANNEL_LABELS[mode] : "canal inconnu";
}

const MEMORY_CONFIDENCE_LABELS = Object.freeze({
  estimated_from_populated_modules: "Canal/fréquence estimés depuis les barrettes détectées",
  module_layout_only: "Barrettes et fréquence détectées, mode canal non confirmé",
  capacity_only: "Capacité RAM seule, canal et fréquence non confirmés",
});

export function memoryConfidenceLabel(memory) {
  const confidence = isPlainObject(memory) ? nonEmptyText(memory.confidence) : "";
  if (!confidence) return "Confiance mémoire inconnue";
  if (Object.prototype.hasOwnProperty.call(MEMORY_CONFIDENCE_LABELS, confidence)) {
    return MEMORY_CONFIDENCE_LABELS[confidence];
  }
  return confidence.replaceAll("_", " ");
}

export function motherboardLabel(board) {
  const parts = isPlainObject(board)
    ? [board.manufacturer, board.product, board.version].map((part) => String(part ?? "").trim()).filter(Boolean)
    : [];
  return parts.length ? parts.join(" ") : "carte mère non identifiée";
}

function dockerOllamaServer(runtimes) {
  const docker = runtimes.docker;
  if (!isPlainObject(docker) || !isPlainObject(docker.ollama)) return null;
  return docker.ollama;
}

export function wslOllamaReady(scan) {
  const runtimes = scanRuntimes(scan);
  return runtimeEntryInstalled(runtimes.ollama_wsl) || (isPlainObject(runtimes.wsl) && runtimes.wsl.ollama_ready === true);
}

export function wslStateTitle(scan) {
  if (!isPlainObject(scan)) return "Scan requis";
  const runtimes = scanRuntimes(scan);
  const served = dockerOllamaServer(runtimes);
  if (served && served.found === true) return served.reachable === false ? "Ollama Docker, port fermé" : "Serveur Ollama prêt";
  const wsl = isPlainObject(runtimes.wsl) ? runtimes.wsl : {};
  const distribution = nonEmptyText(wsl.default_distribution) ? " · " + wsl.default_distribution : "";
  if (wslOllamaReady(scan)) return "WSL prêt" + distribution;
  if (wsl.installed === true) return "WSL détecté" + distribution;
  const linux = scanRunsLinux(scan);
  if (runtimeEntryInstalled(runtimes.ollama)) return linux ? "Ollama Linux prêt" : "Windows natif prêt";
  return linux ? "Ollama non détecté" : "WSL non installé";
}

export function runtimeDriverOsKey(scan) {
  const machine = isPlainObject(scan) ? scan : {};
  const text = (String(machine.os_name ?? "") + " " + String(machine.os_version ?? "")).toLowerCase();
  if (text.includes("windows")) return "windows";
  if (text.includes("linux") || text.includes("ubuntu") || text.includes("debian")) return "linux";
  if (text.includes("mac") || text.includes("darwin")) return "macos";
  return "unknown";
}

// The scanned machine runs Linux: its Ollama is the native one, and WSL (a
// Windows feature) is named only where the scan shows it.
export function scanRunsLinux(scan) {
  return runtimeDriverOsKey(scan) === "linux";
}

export function wslPresent(scan) {
  const wsl = scanRuntimes(scan).wsl;
  return wslOllamaReady(scan) || (isPlainObject(wsl) && wsl.installed === true);
}

// The Ollama runtime as the doctor names it: the native one of a Linux
// machine is "Ollama Linux".
export function doctorRuntimeLabel(scan) {
  const label = ollamaRuntimeLabel(scan);
  return label === "Ollama Windows" && scanRunsLinux(scan) ? "Ollama Linux" : label;
}

export function doctorRam(scan, memory) {
  return finiteNumber(isPlainObject(scan) ? scan.ram_gb : null) ?? finiteNumber(memory.total_gb) ?? 0;
}

export function motherboardRamAdvice(scan) {
  const { memory, board } = doctorProbes(scan);
  const ram = doctorRam(scan, memory);
  const max = finiteNumber(board.max_memory_gb) ?? 0;
  const slots = finiteNumber(board.memory_slots) ?? 0;
  const modules = finiteNumber(memory.module_count) ?? 0;
  const source = nonEmptyText(board.source);
  if (!source || source === "not_detected") {
    return {
      state: "warn",
      detail: "Carte mère non confirmée : vérifier manuel/QVL avant achat RAM.",
      row: "",
      action: "Vérifier la capacité RAM maximale de la carte mère avant d'acheter.",
    };
  }
  const label = motherboardLabel(board);
  const rowItems = [label, max > 0 ? "max " + frenchGigabytes(max) : "max RAM à confirmer"];
  if (slots > 0) rowItems.push((modules > 0 ? modules : "?") + "/" + slots + " slots");
  else if (modules > 0) rowItems.push(modules + " module(s)");
  if (nonEmptyText(board.bios_version)) rowItems.push("BIOS " + board.bios_version);
  const row = rowItems.filter(Boolean).join(" · ");
  if (max > 0 && ram >= max) {
    return {
      state: "warn",
      detail: label + " : RAM actuelle proche du plafond détecté (" + frenchGigabytes(ram) + " / " + frenchGigabytes(max) + ").",
      row,
      action: "Ne pas acheter plus de RAM sans vérifier la fiche carte mère.",
    };
  }
  if (slots > 0 && modules >= slots && max > 0 && ram < max) {
    return {
      state: "warn",
      detail: label + " : tous les slots semblent occupés, upgrade RAM = remplacer le kit.",
      row,
      action: "Prévoir un kit RAM complet plutôt qu'une barrette ajoutée.",
    };
  }
  if (max > 0 || slots > 0) {
    const detail =
      label + " : " + (max > 0 ? frenchGigabytes(max) + " max détectés" : "plafond à confirmer") + (slots > 0 ? ", " + slots + " slot(s)" : "") + ".";
    return { state: "ok", detail, row, action: "" };
  }
  return { state: "warn", detail: label + " détectée, mais plafond RAM non confirmé.", row, action: "Vérifier manuel/QVL avant upgrade RAM." };
}

// ---- Benchmark evidence ----

export function sameDoctorModel(a, b) {
  return sameModelName(a, b);
}

function doctorBenchmarkHistory() {
  const history = lookup("readBenchmarkHistory")?.();
  return Array.isArray(history) ? history : [];
}

function latestDoctorRun(model, mode) {
  const matches = (entry) =>
    isPlainObject(entry) && sameDoctorModel(entry.model, model) && (nonEmptyText(entry.execution_mode) || "auto") === mode;
  if (matches(currentBenchmark())) return currentBenchmark();
  return doctorBenchmarkHistory().find(matches) || null;
}

export function doctorRuntimeEvidence(scan, model = DOCTOR_DEFAULT_MODEL) {
  const automatic = latestDoctorRun(model, "auto");
  const cpu = latestDoctorRun(model, "cpu");
  const automaticSuccess = Boolean(automatic && automatic.success === true);
  const cpuSuccess = Boolean(cpu && cpu.success === true);
  const processor = automatic ? String(automatic.runtime_processor || "").toLowerCase() : "";
  const proven =
    automaticSuccess && automatic.runtime_evidence_source === "ollama_api_ps" && ["gpu", "hybrid", "cpu"].includes(processor);
  let status = "untested";
  if (proven) status = processor + "-proven";
  else if (automaticSuccess) status = "automatic-only";
  else if (cpuSuccess) status = "cpu-fallback-only";
  const rate = (run) => (run ? finiteNumber(run.estimated_tokens_per_second) ?? 0 : 0);
  const automaticRate = rate(automatic);
  const cpuRate = rate(cpu);
  const number = (run, name) => (run ? finiteNumber(run[name]) ?? 0 : 0);
  return {
    status,
    model,
    processor: proven ? processor : "unknown",
    gpu_offload_percent: proven ? number(automatic, "runtime_gpu_offload_percent") : 0,
    model_size_bytes: number(automatic, "runtime_model_size_bytes"),
    vram_bytes: number(automatic, "runtime_vram_bytes"),
    source: proven ? "ollama_api_ps" : (automatic && nonEmptyText(automatic.measurement_source)) || "",
    runtime: (automatic && nonEmptyText(automatic.runtime)) || (cpu && nonEmptyText(cpu.runtime)) || "",
    automatic_tokens_per_second: automaticRate,
    cpu_tokens_per_second: cpuRate,
    automatic_success: automaticSuccess,
    cpu_success: cpuSuccess,
    speedup_vs_cpu: automaticSuccess && cpuSuccess && cpuRate > 0 ? Math.round((automaticRate / cpuRate) * 100) / 100 : 0,
    measured_at_ms: number(automatic, "created_at_ms") || number(cpu, "created_at_ms"),
    limitation: proven
      ? "Allocation observée via Ollama /api/ps après le benchmark."
      : automaticSuccess
        ? "Benchmark automatique réussi, mais Ollama /api/ps n'a pas fourni de preuve d'allocation CPU/GPU."
        : "Aucun benchmark automatique réussi : l'accélération n'est pas mesurée.",
  };
}
