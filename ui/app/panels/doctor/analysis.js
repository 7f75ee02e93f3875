// The Zovadidi Vorade's score, checks and actions, computed from the scan and
// the benchmark evidence.

import {
  detectedGpuVendor,
  gpuProbeIsUnknown,
  modelMemoryBudget,
  parseMajorVersion,
  runtimeDriverIntelligence,
} from "../../shared/runtime-driver.js";
import {
  doctorProbes,
  doctorRuntimeEvidence,
  formatDoctorNumber,
  memoryChannelLabel,
  doctorRuntimeLabel,
  motherboardRamAdvice,
  scanRunsLinux,
  vramConfidenceSuffix,
  wslOllamaReady,
} from "../../shared/doctor-probes.js";
import { hasUsableOllamaRuntime, scanRuntimes } from "../../shared/model-refs.js";
import { finiteNumber, frenchGigabytes, frenchNumber, frenchPercent, frenchRate, isPlainObject, nonEmptyText } from "../../lib/values.js";

const DOCTOR_ACTION_LIMIT = 4;

// ---- Score and checks ----

export function doctorGpuValues(probe) {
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

export function memoryClock(memory) {
  return finiteNumber(memory.configured_clock_mhz) || finiteNumber(memory.speed_mhz) || 0;
}

// Collects the checks and actions in order; each check moves the score.
function doctorTally() {
  const tally = { checks: [], actions: [], score: 35 };
  tally.addAction = (action) => {
    if (action && !tally.actions.includes(action)) tally.actions.push(action);
  };
  tally.check = (label, stateName, detail, points, action) => {
    tally.checks.push({ label, state: stateName, detail });
    tally.score += points;
    if (action) tally.addAction(action);
  };
  return tally;
}

// Unified memory, then the VRAM tier.
function unifiedMemoryAndVramChecks({ check }, { machine, ram, budget, vendor, unknownGpu, vram, suffix }) {
  if (machine.unified_memory === true && ram >= 64) {
    check(
      "Mémoire unifiée",
      "ok",
      frenchGigabytes(ram) + " partagés · enveloppe utile estimée " + frenchGigabytes(budget) + " pour modèles quantifiés.",
      18,
      vendor === "amd" ? "Benchmarker le runtime AMD/ROCm/Vulkan avant de comparer à une RTX CUDA." : "",
    );
  } else if (machine.unified_memory === true) {
    check(
      "Mémoire unifiée",
      "warn",
      frenchGigabytes(ram) + " partagés : utilisable, mais marge limitée pour gros modèles.",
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
    check("VRAM", "ok", frenchGigabytes(vram) + " " + suffix + " : gros modèles quantifiés et contexte confortable.", 22);
  } else if (vram >= 16) {
    check("VRAM", "ok", frenchGigabytes(vram) + " " + suffix + " : très bon palier 7B-14B, certains 32B à valider.", 18);
  } else if (vram >= 12) {
    check("VRAM", "ok", frenchGigabytes(vram) + " " + suffix + " : ticket sérieux pour 7B/8B et plusieurs 14B quantifiés.", 14);
  } else if (vram >= 8) {
    check(
      "VRAM",
      "warn",
      frenchGigabytes(vram) + " " + suffix + " : utile, mais il faut rester sur petits modèles ou quantization agressive.",
      8,
      "Tester un 7B/8B avant tout achat.",
    );
  } else {
    check(
      "VRAM",
      "bad",
      vram > 0 ? frenchGigabytes(vram) + " " + suffix + " : limite pour gros LLM." : "Aucune VRAM dédiée fiable détectée.",
      1,
      "Commencer par qwen3:0.6b ou CPU/RAM, puis envisager 12-16 Go VRAM.",
    );
  }
}

// RAM size, then the memory channel layout.
function ramAndChannelChecks({ check }, { ram, memory }) {
  if (ram >= 64) check("RAM", "ok", frenchGigabytes(ram) + " : bon niveau RAG, multitâche, offload CPU.", 12);
  else if (ram >= 32) check("RAM", "ok", frenchGigabytes(ram) + " : suffisant pour helmora local et modèles courants.", 9);
  else if (ram >= 16) {
    check(
      "RAM",
      "warn",
      frenchGigabytes(ram) + " : utilisable, mais attention aux gros contextes.",
      5,
      "Fermer les apps lourdes pendant les benchmarks.",
    );
  } else check("RAM", "bad", frenchGigabytes(ram) + " : faible pour IA locale confortable.", 1, "Viser 32 Go RAM si le PC le permet.");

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
}

// The driver/runtime verdict and its remediation action.
function runtimeDriverChecks({ check, addAction }, { driver, unknownGpu }) {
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
}

// Temperature, power, PCIe link and Resizable BAR at scan time.
function gpuTelemetryChecks({ check }, { probe }) {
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
}

// Whether Ollama is ready, and what the benchmark proved about GPU offload.
function ollamaRuntimeChecks({ check }, { machine, evidence, usable, linux }) {
  if (usable) check("Runtime IA", "ok", doctorRuntimeLabel(machine) + " prêt.", 10);
  else check(
    "Runtime IA",
    "bad",
    "Ollama non prêt pour lancer un modèle.",
    -8,
    linux ? "Installer Ollama, puis relancer le scan." : "Installer Ollama Windows ou préparer Ollama dans WSL.",
  );

  const percent = frenchPercent(evidence.gpu_offload_percent || 0);
  if (evidence.status === "gpu-proven") check("Offload Ollama", "ok", percent + " du modèle observés en VRAM via /api/ps.", 8);
  else if (evidence.status === "hybrid-proven") {
    check(
      "Offload Ollama",
      "warn",
      percent + " en VRAM : exécution hybride CPU/GPU mesurée.",
      4,
      "Réduire modèle ou contexte si tu veux augmenter l'offload GPU.",
    );
  } else if (evidence.status === "cpu-proven" && (finiteNumber(machine.vram_gb) ?? 0) > 0) {
    check(
      "Offload Ollama",
      "bad",
      frenchPercent(0) + " en VRAM : Ollama a exécuté le modèle sur CPU malgré le GPU détecté.",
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
      "x" + frenchNumber(evidence.speedup_vs_cpu, 2) + " sur le même modèle (" + frenchRate(evidence.automatic_tokens_per_second) + " vs " +
        frenchRate(evidence.cpu_tokens_per_second) + " tok/s).",
      fast ? 4 : 0,
    );
  }
}

// WSL, its Ollama and its GPU bridge.
function wslChecks({ check, addAction }, { machine, usable, linux }) {
  const wsl = isPlainObject(scanRuntimes(machine).wsl) ? scanRuntimes(machine).wsl : {};
  const wslInstalled = wsl.installed === true;
  if (wslOllamaReady(machine)) check("WSL", "ok", "Ollama WSL prêt pour workflows Linux.", 4);
  else if (wslInstalled) check("WSL", "warn", "WSL détecté, Ollama WSL à préparer si besoin.", 1);
  else if (!usable && !linux) addAction("Optionnel : installer WSL pour workflows Linux.");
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
}

// Motherboard/RAM advice, then an old CUDA driver.
function boardAndCudaChecks({ check, addAction }, { machine, board, ram, probe }) {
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
}

function doctorHeadline(finalScore) {
  return finalScore >= 85
    ? ["Machine mature", "Le matériel expose assez de signaux pour recommander, tester et comparer proprement."]
    : finalScore >= 70
      ? ["Base solide", "La machine est exploitable, avec quelques points à vérifier selon les gros modèles."]
      : finalScore >= 50
        ? ["À cadrer", "Le diagnostic peut fonctionner, mais il faut valider par benchmark court avant d'acheter."]
        : ["Mode prudent", "Korvanta doit privilégier les petits modèles et les recommandations prudentes."];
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
  const usable = hasUsableOllamaRuntime(machine);
  const linux = scanRunsLinux(machine);
  const facts = { machine, probe, memory, board, vram, ram, budget, suffix, vendor, unknownGpu, evidence, driver, usable, linux };
  const tally = doctorTally();
  unifiedMemoryAndVramChecks(tally, facts);
  ramAndChannelChecks(tally, facts);
  runtimeDriverChecks(tally, facts);
  gpuTelemetryChecks(tally, facts);
  ollamaRuntimeChecks(tally, facts);
  wslChecks(tally, facts);
  boardAndCudaChecks(tally, facts);
  const { checks, actions, score } = tally;

  const finalScore = Math.min(100, Math.max(0, Math.round(score)));
  const [headline, summary] = doctorHeadline(finalScore);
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
