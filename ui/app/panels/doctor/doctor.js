// The Zovadidi Vorade: the readiness score of the scanned PC, its checks and
// actions, the benchmark evidence and the detail grid, computed in the page.

import { machineNode } from "../../lib/dom.js";
import { els, state } from "../../00-bootstrap.js";
import {
  detectedGpuVendor,
  gpuProbeIsUnknown,
  modelMemoryBudget,
  parseMajorVersion,
  runtimeDriverIntelligence,
} from "./runtime-driver.js";
import {
  hasUsableOllamaRuntime,
  ollamaRuntimeLabel,
  runtimeEntryInstalled,
  sameModelName,
  scanRuntimes,
} from "../models/refs.js";
import { lookup, provide } from "../../lib/registry.js";
import { finiteNumber, isPlainObject, nonEmptyText } from "../../lib/values.js";

export const DOCTOR_DEFAULT_MODEL = "qwen3:0.6b";
const DOCTOR_ACTION_LIMIT = 4;
const DOCTOR_SHOWN_CHECKS = 8;

export function doctorProbes(scan) {
  const raw = isPlainObject(scan) && isPlainObject(scan.raw_scan) ? scan.raw_scan : {};
  const pick = (name) => (isPlainObject(raw[name]) ? raw[name] : {});
  return { gpu: pick("gpu_probe"), memory: pick("memory_probe"), board: pick("motherboard_probe") };
}

// ---- Labels ----

export function formatDoctorNumber(value, suffix = "") {
  if (typeof value !== "number" || !Number.isFinite(value)) return "";
  const rounded = Math.floor(value * 10 + 0.5) / 10;
  return String(rounded) + suffix;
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
  if (runtimeEntryInstalled(runtimes.ollama)) return "Windows natif prêt";
  return "WSL non installé";
}

function doctorRam(scan, memory) {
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
  const rowItems = [label, max > 0 ? "max " + max + " Go" : "max RAM à confirmer"];
  if (slots > 0) rowItems.push((modules > 0 ? modules : "?") + "/" + slots + " slots");
  else if (modules > 0) rowItems.push(modules + " module(s)");
  if (nonEmptyText(board.bios_version)) rowItems.push("BIOS " + board.bios_version);
  const row = rowItems.filter(Boolean).join(" · ");
  if (max > 0 && ram >= max) {
    return {
      state: "warn",
      detail: label + " : RAM actuelle proche du plafond détecté (" + ram + " Go / " + max + " Go).",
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
      label + " : " + (max > 0 ? max + " Go max détectés" : "plafond à confirmer") + (slots > 0 ? ", " + slots + " slot(s)" : "") + ".";
    return { state: "ok", detail, row, action: "" };
  }
  return { state: "warn", detail: label + " détectée, mais plafond RAM non confirmé.", row, action: "Vérifier manuel/QVL avant upgrade RAM." };
}

// ---- Benchmark evidence ----

export function sameDoctorModel(a, b) {
  return sameModelName(a, b);
  return String(a ?? "").trim().toLowerCase() === String(b ?? "").trim().toLowerCase();
}

function doctorBenchmarkHistory() {
  const history = lookup("readBenchmarkHistory")?.();
  return Array.isArray(history) ? history : [];
}

function latestDoctorRun(model, mode) {
  const matches = (entry) =>
    isPlainObject(entry) && sameDoctorModel(entry.model, model) && (nonEmptyText(entry.execution_mode) || "auto") === mode;
  if (matches(state.benchmark)) return state.benchmark;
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

// ---- Score and checks ----

function doctorGpuValues(probe) {
  const value = (name) => finiteNumber(probe[name]);
  return {
    temperature: value("temperature_c"),
    draw: value("power_draw_w"),
    limit: value("power_limit_w"),
    widthCurrent: value("pcie_link_width_current"),
    widthMax: value("pcie_link_width_max"),
    genCurrent: value("pcie_link_gen_current"),
    genMax: value("pcie_link_gen_max"),
  };
}

function pcieGenText(gpu) {
  if (!gpu.genCurrent) return "";
  return " Gen" + gpu.genCurrent + (gpu.genMax ? "/" + gpu.genMax : "");
}

function memoryClock(memory) {
  return finiteNumber(memory.configured_clock_mhz) || finiteNumber(memory.speed_mhz) || 0;
}

export function hardwareDoctorAnalysis(scan) {
  const machine = isPlainObject(scan) ? scan : {};
  const { gpu: probe, memory, board } = doctorProbes(machine);
  const vram = finiteNumber(machine.vram_gb) ?? finiteNumber(probe.vram_gb) ?? 0;
  const ram = finiteNumber(machine.ram_gb) ?? 0;
  const budget = modelMemoryBudget(machine) ?? 0;
  const suffix = vramConfidenceSuffix(machine, probe);
  const vendor = detectedGpuVendor(machine, probe);
  const unknownGpu = gpuProbeIsUnknown(machine, probe);
  const evidence = doctorRuntimeEvidence(machine);
  const driver = runtimeDriverIntelligence(machine, { runtimeEvidence: evidence });
  const checks = [];
  const actions = [];
  let score = 35;
  const check = (label, stateName, detail, points, action) => {
    checks.push({ label, state: stateName, detail });
    score += points;
    if (action) addAction(action);
  };
  const addAction = (action) => {
    if (action && !actions.includes(action)) actions.push(action);
  };
  const go = (value) => value + " Go";

  if (machine.unified_memory === true && ram >= 64) {
    check(
      "Mémoire unifiée",
      "ok",
      go(ram) + " partagés · enveloppe utile estimée " + go(budget) + " pour modèles quantifiés.",
      18,
      vendor === "amd" ? "Benchmarker le runtime AMD/ROCm/Vulkan avant de comparer à une RTX CUDA." : "",
    );
  } else if (machine.unified_memory === true) {
    check(
      "Mémoire unifiée",
      "warn",
      go(ram) + " partagés : utilisable, mais marge limitée pour gros modèles.",
      8,
      "Tester un modèle léger puis valider le backend GPU/CPU.",
    );
  }

  if (unknownGpu) {
    check(
      "VRAM",
      "warn",
      "GPU et VRAM non déterminés : le scan ne conclut pas que la machine est CPU-only.",
      0,
      "Vérifier le pilote GPU puis relancer l'analyse avant toute recommandation d'achat.",
    );
  } else if (vram >= 24) {
    check("VRAM", "ok", go(vram) + " " + suffix + " : gros modèles quantifiés et contexte confortable.", 22);
  } else if (vram >= 16) {
    check("VRAM", "ok", go(vram) + " " + suffix + " : très bon palier 7B-14B, certains 32B à valider.", 18);
  } else if (vram >= 12) {
    check("VRAM", "ok", go(vram) + " " + suffix + " : ticket sérieux pour 7B/8B et plusieurs 14B quantifiés.", 14);
  } else if (vram >= 8) {
    check(
      "VRAM",
      "warn",
      go(vram) + " " + suffix + " : utile, mais il faut rester sur petits modèles ou quantization agressive.",
      8,
      "Tester un 7B/8B avant tout achat.",
    );
  } else {
    check(
      "VRAM",
      "bad",
      vram > 0 ? go(vram) + " " + suffix + " : limite pour gros LLM." : "Aucune VRAM dédiée fiable détectée.",
      1,
      "Commencer par qwen3:0.6b ou CPU/RAM, puis envisager 12-16 Go VRAM.",
    );
  }

  if (ram >= 64) check("RAM", "ok", go(ram) + " : bon niveau RAG, multitâche, offload CPU.", 12);
  else if (ram >= 32) check("RAM", "ok", go(ram) + " : suffisant pour helmora local et modèles courants.", 9);
  else if (ram >= 16) {
    check(
      "RAM",
      "warn",
      go(ram) + " : utilisable, mais attention aux gros contextes.",
      5,
      "Fermer les apps lourdes pendant les benchmarks.",
    );
  } else check("RAM", "bad", go(ram) + " : faible pour IA locale confortable.", 1, "Viser 32 Go RAM si le PC le permet.");

  const mode = String(memory.channel_mode || "");
  const clock = memoryClock(memory);
  const clockPart = clock ? " · " + clock + " MT/s" : "";
  if (mode === "multiple_modules_detected") {
    const modules = finiteNumber(memory.module_count);
    check(
      "Canal mémoire",
      "warn",
      (modules === null ? "?" : modules) + " barrettes détectées" + clockPart + ", mais le mode single/dual/quad n'est pas exposé par le système.",
      0,
    );
  } else if (mode === "single_module_detected") {
    check(
      "Canal mémoire",
      "warn",
      "Une barrette détectée" + clockPart + " ; le mode canal reste à confirmer.",
      0,
      "Vérifier le mode canal dans le BIOS ou un outil constructeur avant d'acheter de la RAM.",
    );
  } else if (mode.includes("channel_estimated")) {
    check(
      "Canal mémoire",
      "warn",
      memoryChannelLabel(memory) + " : ancienne estimation conservée, pas une mesure matérielle.",
      0,
    );
  } else if (nonEmptyText(memory.source)) {
    check("Canal mémoire", "warn", "Canal non confirmé par le système.", 0);
  }

  const verdict = driver.verdict;
  const runtimeLabel =
    { nvidia: "NVIDIA/CUDA", amd: "AMD runtime", intel: "Intel/Vulkan" }[driver.vendor] || "Pilote/runtime GPU";
  const tier = driver.backend.ollama_support_tier;
  let runtimePoints = { stable: 10, legacy_supported: 6, experimental: 2 }[tier] || 0;
  if (verdict.tone === "ok") runtimePoints = 16;
  else if (verdict.key === "driver_below_minimum") runtimePoints = -8;
  check(
    runtimeLabel,
    verdict.tone === "ok" ? "ok" : verdict.tone === "bad" ? "bad" : "warn",
    verdict.label + " · " + verdict.detail,
    runtimePoints,
  );
  if (driver.family && driver.family.id === "pascal") {
    check(
      "GTX/Pascal",
      "warn",
      "CUDA toolkit 12.x maximum · dernière branche pilote R580 selon NVIDIA ; ne pas conseiller CUDA 13.",
      -1,
    );
  }
  if (driver.remediation.recommended) {
    addAction((driver.driver.official_label || "Pilote officiel") + " : ouvrir la page constructeur, puis relancer le benchmark.");
  } else if (tier === "experimental") {
    addAction(driver.backend.label + " est expérimental dans Ollama : mesurer avant toute conclusion ou achat.");
  } else if (unknownGpu) {
    addAction("Relancer l'analyse après vérification du pilote ; l'état GPU reste inconnu.");
  }

  const gpu = doctorGpuValues(probe);
  if (gpu.temperature !== null && gpu.temperature >= 84) {
    check(
      "Thermique au scan",
      "warn",
      formatDoctorNumber(gpu.temperature, " °C") + " instantanés : risque à confirmer sous charge longue.",
      -8,
      "Surveiller température/ventilation avant un gros modèle.",
    );
  } else if (gpu.temperature !== null && gpu.temperature > 0) {
    check(
      "Thermique au scan",
      "ok",
      formatDoctorNumber(gpu.temperature, " °C") + " instantanés : aucun signal critique au moment de la mesure.",
      8,
    );
  }
  if (gpu.draw > 0 && gpu.limit > 0) {
    const power = formatDoctorNumber(gpu.draw, " W") + " / " + formatDoctorNumber(gpu.limit, " W");
    if (gpu.draw / gpu.limit >= 0.92) {
      check("Puissance", "warn", power + " : faible marge.", -4, "Éviter de lancer plusieurs gros tests en parallèle.");
    } else check("Puissance", "ok", power + " : marge disponible.", 5);
  }
  if (gpu.widthCurrent && gpu.widthMax) {
    const link = "x" + gpu.widthCurrent + "/x" + gpu.widthMax + pcieGenText(gpu);
    if (gpu.widthCurrent < gpu.widthMax) {
      check(
        "PCIe",
        "warn",
        link + " : lien réduit détecté.",
        -4,
        "Vérifier slot PCIe, BIOS ou économie d'énergie si les perfs sont basses.",
      );
    } else check("PCIe", "ok", link + " : lien cohérent.", 5);
  }
  if (probe.rebar_status === "enabled") check("Resizable BAR", "ok", "Activé selon nvidia-smi.", 3);
  else if (probe.rebar_status === "disabled") {
    check(
      "Resizable BAR",
      "warn",
      "Désactivé selon nvidia-smi ; le gain dépend du GPU et du runtime.",
      -1,
      "Vérifier ReBAR dans le BIOS seulement si la carte mère et le GPU le supportent.",
    );
  } else if (probe.rebar_status === "reported_unconfirmed") {
    check("Resizable BAR", "warn", "Section détectée, état non confirmé : aucune conclusion automatique.", 0);
  }

  const usable = hasUsableOllamaRuntime(machine);
  if (usable) check("Runtime IA", "ok", ollamaRuntimeLabel(machine) + " prêt.", 10);
  else check(
    "Runtime IA",
    "bad",
    "Ollama non prêt pour lancer un modèle.",
    -8,
    "Installer Ollama Windows ou préparer Ollama dans WSL.",
  );

  const percent = (evidence.gpu_offload_percent || 0).toFixed(1);
  if (evidence.status === "gpu-proven") check("Offload Ollama", "ok", percent + " % du modèle observés en VRAM via /api/ps.", 8);
  else if (evidence.status === "hybrid-proven") {
    check(
      "Offload Ollama",
      "warn",
      percent + " % en VRAM : exécution hybride CPU/GPU mesurée.",
      4,
      "Réduire modèle ou contexte si tu veux augmenter l'offload GPU.",
    );
  } else if (evidence.status === "cpu-proven" && (finiteNumber(machine.vram_gb) ?? 0) > 0) {
    check(
      "Offload Ollama",
      "bad",
      "0 % en VRAM : Ollama a exécuté le modèle sur CPU malgré le GPU détecté.",
      -8,
      "Vérifier pilote et runtime GPU, puis relancer le benchmark automatique.",
    );
  } else if (evidence.status === "automatic-only") {
    check("Offload Ollama", "warn", "Benchmark réussi, allocation GPU non prouvée par /api/ps.", 1);
  } else if (usable) {
    check("Offload Ollama", "warn", "Non mesuré : lancer le benchmark léger pour distinguer CPU, hybride et GPU.", 0);
  }
  if (evidence.speedup_vs_cpu > 0) {
    const fast = evidence.speedup_vs_cpu >= 1.2;
    check(
      "Gain automatique/CPU",
      fast ? "ok" : "warn",
      "x" + evidence.speedup_vs_cpu.toFixed(2) + " sur le même modèle (" + evidence.automatic_tokens_per_second.toFixed(1) + " vs " +
        evidence.cpu_tokens_per_second.toFixed(1) + " tok/s).",
      fast ? 4 : 0,
    );
  }

  const wsl = isPlainObject(scanRuntimes(machine).wsl) ? scanRuntimes(machine).wsl : {};
  const wslInstalled = wsl.installed === true;
  if (wslOllamaReady(machine)) check("WSL", "ok", "Ollama WSL prêt pour workflows Linux.", 4);
  else if (wslInstalled) check("WSL", "warn", "WSL détecté, Ollama WSL à préparer si besoin.", 1);
  else if (!usable) addAction("Optionnel : installer WSL pour workflows Linux.");
  if (wslInstalled) {
    if (wsl.gpu_bridge === "available") {
      check("Pont GPU WSL", "ok", "/dev/dxg exposé par WSL ; l'offload reste à prouver dans Ollama.", 2);
    } else if (wsl.gpu_bridge === "missing") {
      check(
        "Pont GPU WSL",
        "warn",
        "WSL répond, mais /dev/dxg n'est pas exposé dans la distribution testée.",
        -2,
        "Mettre WSL et le pilote hôte à jour avant de conclure sur le GPU dans WSL.",
      );
    } else check("Pont GPU WSL", "warn", "État /dev/dxg non mesuré ; aucun accès GPU WSL n'est affirmé.", 0);
  }

  const advice = motherboardRamAdvice(machine);
  const boardSource = nonEmptyText(board.source);
  if (boardSource && boardSource !== "not_detected") {
    check("Carte mère/RAM", advice.state, advice.detail, advice.state === "ok" ? 4 : -1, advice.action);
  } else if (ram >= 16) {
    check("Carte mère/RAM", "warn", advice.detail, 0, advice.action);
  }
  addAction(advice.action);

  const cudaMajor = parseMajorVersion(probe.cuda_version);
  if (cudaMajor >= 1 && cudaMajor <= 11) {
    check(
      "CUDA",
      "warn",
      "CUDA driver max " + probe.cuda_version + " : compatible selon runtime, mais à surveiller.",
      -2,
      "Mettre à jour le driver NVIDIA si un modèle échoue côté GPU.",
    );
  }

  const finalScore = Math.min(100, Math.max(0, Math.round(score)));
  const [headline, summary] =
    finalScore >= 85
      ? ["Machine mature", "Le matériel expose assez de signaux pour recommander, tester et comparer proprement."]
      : finalScore >= 70
        ? ["Base solide", "La machine est exploitable, avec quelques points à vérifier selon les gros modèles."]
        : finalScore >= 50
          ? ["À cadrer", "Le diagnostic peut fonctionner, mais il faut valider par benchmark court avant d'acheter."]
          : ["Mode prudent", "Korvanta doit privilégier les petits modèles et les recommandations prudentes."];
  const probeSource = nonEmptyText(probe.source);
  let confidence = "estimated";
  if (evidence.status.endsWith("-proven") && probeSource === "nvidia-smi") confidence = "measured";
  else if (evidence.automatic_success || (probeSource && !unknownGpu)) confidence = "mixed";
  return {
    score: finalScore,
    headline,
    summary,
    checks,
    actions: actions.slice(0, DOCTOR_ACTION_LIMIT),
    source: probeSource || "scan système",
    confidence,
    runtimeEvidence: evidence,
    runtimeDriver: driver,
  };
}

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
  if (finiteNumber(probe.memory_used_mb) !== null) add("VRAM utilisée au scan", probe.memory_used_mb + " Mo");
  add("État GPU", nonEmptyText(probe.performance_state));
  add("Resizable BAR", nonEmptyText(probe.rebar_status));
  const evidence = analysis.runtimeEvidence;
  if (evidence.status.endsWith("-proven")) {
    add("Offload Ollama", evidence.processor + " · " + evidence.gpu_offload_percent.toFixed(1) + " % GPU");
  }
  add("Carte mère", motherboardRamAdvice(scan).row);
  const gpu = doctorGpuValues(probe);
  add("Température", formatDoctorNumber(gpu.temperature ?? NaN, " °C"));
  if (finiteNumber(probe.utilization_percent) !== null) add("Charge GPU", probe.utilization_percent + " %");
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
  const box = els.hardwareDoctorBox;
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
        evidence.gpu_offload_percent.toFixed(1) + " % GPU via Ollama /api/ps"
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

// ---- Snapshot for reports ----

export function hardwareDoctorSnapshot(scan = state.scan) {
  if (!isPlainObject(scan)) return null;
  if (!["machine_key", "cpu_name", "gpu_name", "ram_gb"].some((name) => scan[name] !== undefined && scan[name] !== null)) {
    return null;
  }
  const analysis = hardwareDoctorAnalysis(scan);
  const { gpu: probe, memory, board } = doctorProbes(scan);
  const driver = analysis.runtimeDriver;
  const number = (value) => finiteNumber(value) ?? 0;
  const text = (value) => (nonEmptyText(value) ? value : "");
  const configured = finiteNumber(memory.configured_clock_mhz);
  const speed = finiteNumber(memory.speed_mhz);
  const clock = configured || speed;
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
    ram: {
      total_gb: doctorRam(scan, memory),
      module_count: number(memory.module_count),
      memory_type: text(memory.memory_type),
      channel_mode: memoryChannelLabel(memory),
      configured_clock_mhz: number(configured),
      speed_mhz: number(speed),
      effective_clock_label: clock ? clock + " MT/s" : "fréquence non confirmée",
      confidence: memoryConfidenceLabel(memory),
      source: text(memory.source) || "scan système",
    },
    gpu: {
      unified_memory: scan.unified_memory === true,
      effective_model_memory_gb: modelMemoryBudget(scan) ?? 0,
      confidence: gpuConfidenceLabel(scan, probe),
      source: text(probe.source) || "scan système",
      vram_confidence: text(probe.vram_confidence) || "unknown",
      driver_version: text(probe.driver_version),
      cuda_version: text(probe.cuda_version),
      rocm_version: text(probe.rocm_version),
      memory_used_mb: number(probe.memory_used_mb),
      performance_state: text(probe.performance_state),
      rebar_status: text(probe.rebar_status) || "unknown",
      driver_url: driver.driver.official_url,
      driver_label: driver.driver.official_label,
      driver_date: text(probe.driver_date),
      driver_provider: text(probe.driver_provider),
      kernel_driver: text(probe.kernel_driver),
      pnp_device_id: text(probe.pnp_device_id),
      vulkan_version: text(probe.vulkan_version),
      temperature_c: number(probe.temperature_c),
      utilization_percent: number(probe.utilization_percent),
      power_draw_w: number(probe.power_draw_w),
      power_limit_w: number(probe.power_limit_w),
      pcie_link_width_current: number(probe.pcie_link_width_current),
      pcie_link_width_max: number(probe.pcie_link_width_max),
      pcie_link_gen_current: number(probe.pcie_link_gen_current),
      pcie_link_gen_max: number(probe.pcie_link_gen_max),
    },
    runtime: {
      ollama: ollamaRuntimeLabel(scan),
      wsl: wslStateTitle(scan) || text(wsl.state) || "non détecté",
      evidence: analysis.runtimeEvidence,
      driver_intelligence: driver,
    },
    motherboard: {
      label: motherboardLabel(board),
      manufacturer: text(board.manufacturer),
      product: text(board.product),
      version: text(board.version),
      bios_version: text(board.bios_version),
      max_memory_gb: number(board.max_memory_gb),
      memory_slots: number(board.memory_slots),
      source: text(board.source),
      advice: motherboardRamAdvice(scan).detail,
    },
  };
}

export function hardwareDoctorSummaryLines(snapshot) {
  if (!isPlainObject(snapshot)) return ["Zovadidi Vorade: scan requis."];
  const { ram, gpu, motherboard, runtime } = snapshot;
  const known = (value) => (value ? String(value) : "?");
  const lines = [
    "Zovadidi Vorade 2.0: " + snapshot.score + "/100 - " + snapshot.headline + " - confiance " + snapshot.confidence,
    "RAM: " + known(ram.total_gb) + " Go - " + (ram.memory_type || "type inconnu") + " - " + known(ram.module_count) +
      " module(s) - " + ram.channel_mode + " - " + ram.effective_clock_label,
    "GPU: " + gpu.confidence + (gpu.unified_memory ? " - mémoire unifiée utile estimée " + known(gpu.effective_model_memory_gb) + " Go" : "") +
      (gpu.driver_version ? " - driver " + gpu.driver_version : "") + (gpu.cuda_version ? " - CUDA driver max " + gpu.cuda_version : "") +
      (gpu.rocm_version ? " - ROCm " + gpu.rocm_version : "") + (gpu.vulkan_version ? " - Vulkan " + gpu.vulkan_version : ""),
  ];
  if (motherboard.source && motherboard.source !== "not_detected") {
    lines.push(
      "Carte mère: " + motherboard.label + (motherboard.max_memory_gb ? " - max RAM " + motherboard.max_memory_gb + " Go" : "") +
        (motherboard.memory_slots ? " - " + known(ram.module_count) + "/" + motherboard.memory_slots + " slots" : ""),
    );
  }
  lines.push("Runtime: " + runtime.ollama + (runtime.wsl ? " - WSL " + runtime.wsl : ""));
  const intelligence = runtime.driver_intelligence;
  if (intelligence) {
    lines.push(
      "Runtime & Driver Intelligence " + intelligence.matrix_version + ": " + intelligence.verdict.label + " - backend " +
        intelligence.backend.label + " (" + intelligence.backend.ollama_support_tier + ")",
    );
  }
  const evidence = runtime.evidence;
  if (evidence && String(evidence.status).endsWith("-proven")) {
    lines.push(
      "Offload Ollama: " + evidence.processor + " - " + (evidence.gpu_offload_percent || 0).toFixed(1) + " % GPU - preuve " + evidence.source,
    );
  }
  if (gpu.rebar_status && gpu.rebar_status !== "unknown") lines.push("ReBAR: " + gpu.rebar_status);
  if (gpu.temperature_c) lines.push("Thermique: " + formatDoctorNumber(gpu.temperature_c, " °C"));
  if (gpu.pcie_link_width_current || gpu.pcie_link_width_max) {
    lines.push("PCIe: x" + known(gpu.pcie_link_width_current) + "/x" + known(gpu.pcie_link_width_max));
  }
  if (snapshot.actions.length) lines.push("Action doctor: " + snapshot.actions[0]);
  return lines.filter(Boolean);
}

provide({ doctorRuntimeEvidence, hardwareDoctorSnapshot });
