// Runtime and driver intelligence: from the scan alone, which backend should
// carry Ollama, how well it is supported, whether the driver is too old and
// whether a benchmark proves GPU use. Reads RUNTIME_DRIVER_MATRIX; never
// installs anything, at most points to the vendor's official page.

import { DOCTOR_DEFAULT_MODEL, doctorProbes, doctorRuntimeEvidence, runtimeDriverOsKey } from "./doctor-probes.js";
import { scanRuntimes } from "./model-refs.js";
import { RUNTIME_DRIVER_MATRIX } from "../lib/helpers.js";
import { finiteNumber, frenchPercent, isPlainObject, nonEmptyText } from "../lib/values.js";

const RUNTIME_DRIVER_LIMITATIONS = Object.freeze([
  "Une API signalée n'est pas une preuve d'exécution GPU.",
  "Le support framework ROCm Windows ne vaut pas automatiquement support stable Ollama.",
  "La mémoire unifiée reste distincte de la VRAM dédiée.",
  "Aucun pilote n'est téléchargé ou installé automatiquement dans Runtime & Driver Intelligence v1.",
]);

function driverGpuProbe(scan) {
  return doctorProbes(scan).gpu;
}

function matrixVendor(vendor) {
  const vendors = RUNTIME_DRIVER_MATRIX.vendors || {};
  return vendor && isPlainObject(vendors[vendor]) ? vendors[vendor] : {};
}

function matrixBackend(backend) {
  const backends = RUNTIME_DRIVER_MATRIX.backends || {};
  return backend && isPlainObject(backends[backend]) ? backends[backend] : {};
}

function matrixSource(id) {
  const sources = RUNTIME_DRIVER_MATRIX.sources || {};
  return id && isPlainObject(sources[id]) ? sources[id] : null;
}

export function parseMajorVersion(text) {
  const match = /\d+/.exec(String(text ?? ""));
  return match ? Number(match[0]) : 0;
}

export function gpuProbeIsUnknown(scan, probe = driverGpuProbe(scan)) {
  const machine = isPlainObject(scan) ? scan : {};
  const source = String(probe.source || "").toLowerCase();
  const noVram = machine.vram_gb === null || machine.vram_gb === undefined;
  return !nonEmptyText(machine.gpu_name) && noVram && (source === "" || source === "not_detected" || source === "none");
}

export function detectedGpuVendor(scan, probe = driverGpuProbe(scan)) {
  const machine = isPlainObject(scan) ? scan : {};
  const vendor = String(nonEmptyText(probe.vendor) || machine.gpu_vendor || "").toLowerCase();
  const name = String(nonEmptyText(probe.name) || machine.gpu_name || "").toLowerCase();
  if (vendor.includes("nvidia") || /\b(rtx|gtx|quadro|tesla)\b/.test(name)) return "nvidia";
  if (vendor.includes("amd") || vendor.includes("radeon") || /\b(radeon|rx\s?\d|instinct)\b/.test(name)) return "amd";
  if (vendor.includes("intel") || name.includes("intel")) return "intel";
  if (name.includes("apple")) return "apple";
  return "";
}

function runtimeDriverFamily(scan, vendor) {
  const machine = isPlainObject(scan) ? scan : {};
  const text = (String(machine.gpu_name ?? "") + " " + String(machine.cpu_name ?? "")).toLowerCase();
  const families = Array.isArray(matrixVendor(vendor).families) ? matrixVendor(vendor).families : [];
  return (
    families.find(
      (family) => Array.isArray(family.match_contains) && family.match_contains.some((entry) => text.includes(entry)),
    ) || null
  );
}

export function gpuDriverLink(scan, probe = driverGpuProbe(scan)) {
  const vendor = detectedGpuVendor(scan, probe);
  const entry = matrixVendor(vendor);
  const source = matrixSource(entry.official_driver_source_id);
  if (!source || !nonEmptyText(source.url)) return null;
  const vendorLabel = nonEmptyText(entry.label) || vendor.toUpperCase();
  return {
    label: vendor === "intel" ? "Pilote Intel officiel · vérifier OEM" : "Pilote " + vendorLabel + " officiel",
    url: source.url,
    source_id: entry.official_driver_source_id,
    checked_at: nonEmptyText(source.checked_at) || "",
    automatic_install: false,
    explicit_consent_required: true,
    oem_warning: vendor === "intel",
  };
}

export function runtimeDriverAccelerationExpected(scan) {
  const machine = isPlainObject(scan) ? scan : {};
  const probe = driverGpuProbe(machine);
  if (gpuProbeIsUnknown(machine, probe)) return false;
  const vendor = detectedGpuVendor(machine, probe);
  if (vendor === "nvidia" || vendor === "apple") return true;
  const family = runtimeDriverFamily(machine, vendor);
  if (vendor === "amd") {
    const vram = finiteNumber(machine.vram_gb) ?? finiteNumber(probe.vram_gb) ?? 0;
    return machine.unified_memory === true || vram > 0 || Boolean(family);
  }
  if (vendor === "intel") return Boolean(family && family.id === "arc");
  return false;
}

function nvidiaPublicDriverMajor(probe) {
  if (!isPlainObject(probe) || !nonEmptyText(probe.driver_version)) return null;
  const major = parseMajorVersion(probe.driver_version);
  if (!major) return null;
  return probe.source === "nvidia-smi" || major >= 100 ? major : null;
}

// The unified-memory model budget (or the VRAM of a dedicated card).
export function modelMemoryBudget(scan) {
  const machine = isPlainObject(scan) ? scan : {};
  const vram = finiteNumber(machine.vram_gb);
  if (machine.unified_memory !== true) return vram;
  const ram = finiteNumber(machine.ram_gb) ?? 0;
  const floor = ram >= 128 ? 48 : ram >= 96 ? 36 : ram >= 64 ? 24 : ram >= 32 ? 12 : null;
  if (floor === null) return vram;
  return Math.max(vram ?? 0, floor);
}

function runtimeDriverBackendAndTier(scan, vendor, family, os, probe) {
  const entry = matrixVendor(vendor);
  let backend = nonEmptyText(entry.default_backend) || "cpu";
  let tier = backend === "cpu" ? "stable" : "unknown";
  let frameworkTier = "not_assessed";
  let note = "Compatibilité non déterminée : le benchmark local reste nécessaire.";
  let minimumMajor = null;
  let driverStatus = nonEmptyText(probe.driver_version) ? "detected" : "unknown";
  const ollama = isPlainObject(entry.ollama) ? entry.ollama : {};
  const gpuName = String((isPlainObject(scan) && scan.gpu_name) || "").toLowerCase();
  if (vendor === "nvidia") {
    const forOs = isPlainObject(ollama[os]) ? ollama[os] : {};
    const windows = isPlainObject(ollama.windows) ? ollama.windows : {};
    minimumMajor = finiteNumber(forOs.minimum_driver_major) ?? finiteNumber(windows.minimum_driver_major);
    tier = (family && nonEmptyText(family.support_tier)) || nonEmptyText(forOs.tier) || "stable";
    note =
      (family && nonEmptyText(family.note)) ||
      "CUDA est documenté par Ollama pour les GPU NVIDIA compatibles ; l'offload doit encore être mesuré.";
    const major = nvidiaPublicDriverMajor(probe);
    if (major !== null && minimumMajor !== null && major < minimumMajor) driverStatus = "below_minimum";
  } else if (vendor === "amd" && family && family.id === "strix_halo") {
    if (os === "linux") {
      backend = nonEmptyText(family.preferred_linux_backend) || "rocm";
      tier = nonEmptyText(family.linux_ollama_tier) || "stable_on_listed_hardware";
    } else {
      backend = nonEmptyText(family.preferred_windows_backend) || "vulkan";
      tier = nonEmptyText(family.windows_ollama_tier) || "experimental";
      frameworkTier = nonEmptyText(family.windows_framework_rocm_tier) || "not_assessed";
    }
    note = nonEmptyText(family.note) || note;
  } else if (
    vendor === "amd" &&
    os === "windows" &&
    (Array.isArray(entry.windows_stable_match_contains) ? entry.windows_stable_match_contains : []).some((item) =>
      gpuName.includes(item),
    )
  ) {
    backend = "rocm";
    tier = "stable_on_listed_hardware";
    note = "Cette famille apparaît dans la liste ROCm Windows stable d'Ollama ; le benchmark doit confirmer l'offload.";
  } else if (vendor === "amd" && os === "linux" && nonEmptyText(probe.rocm_version)) {
    backend = "rocm";
    tier = "runtime_detected_hardware_unverified";
    note = "ROCm est détecté, mais la présence du runtime ne prouve ni la liste matérielle Ollama ni l'offload du modèle.";
  } else if (vendor === "amd") {
    backend = "vulkan";
    tier = "experimental";
    note =
      "Vulkan étend le support AMD ; il est activé par défaut depuis Ollama 0.30.0 (si votre Ollama est plus ancien, mettez-le à jour). Le benchmark doit confirmer l'offload.";
  } else if (vendor === "intel") {
    backend = "vulkan";
    tier = "experimental";
    note =
      "Ollama classe Vulkan comme expérimental ; il est activé par défaut depuis Ollama 0.30.0 (si votre Ollama est plus ancien, mettez-le à jour). Le pilote OEM peut être préférable au pilote générique Intel.";
  } else if (vendor === "apple") {
    backend = "metal";
    tier = "stable";
    note = "Metal est le backend stable Ollama sur Apple Silicon.";
  } else if (vendor === "cpu") {
    backend = "cpu";
    tier = "stable";
    note = "Le chemin CPU est valide ; aucune accélération GPU ne doit être inventée.";
  } else {
    backend = "cpu";
    tier = "unknown";
  }
  return { backend, tier, frameworkTier, note, minimumMajor, driverStatus };
}

function runtimeDriverApiValue(backend, probe) {
  const text = (value) => (nonEmptyText(value) ? value : "");
  if (backend === "cuda") return text(probe.cuda_version);
  if (backend === "rocm") return text(probe.rocm_version);
  if (backend === "vulkan") return text(probe.vulkan_version);
  if (backend === "metal") return "plateforme macOS";
  return "";
}

function runtimeDriverVerdict(vendor, context, evidence, accelerationExpected, apiValue, backendLabel) {
  let verdict;
  if (vendor === "unknown") verdict = { key: "unknown", label: "GPU/runtime inconnus", tone: "warn" };
  else if (vendor === "cpu") verdict = { key: "cpu_path", label: "Chemin CPU valide", tone: "neutral" };
  else verdict = { key: "supported_unverified", label: "Support documenté · à mesurer", tone: "neutral" };
  verdict.detail = context.note;
  const actualGpu = evidence.status === "gpu-proven" || evidence.status === "hybrid-proven";
  const cpuFallback = evidence.status === "cpu-proven" || evidence.status === "cpu-fallback-only";
  const make = (key, label, detail, tone) => ({ key, label, detail, tone });
  if (actualGpu) {
    return make(
      evidence.status,
      evidence.status === "gpu-proven" ? "GPU réellement utilisé" : "CPU/GPU réellement utilisés",
      frenchPercent(finiteNumber(evidence.gpu_offload_percent) ?? 0) + " du modèle observés en VRAM via Ollama /api/ps.",
      "ok",
    );
  }
  if (context.driverStatus === "below_minimum") {
    return make(
      "driver_below_minimum",
      "Pilote NVIDIA trop ancien pour la règle Ollama",
      "Pilote " + context.driverVersion + "; seuil documenté " + context.minimumMajor + "+ pour cette matrice.",
      "bad",
    );
  }
  if (cpuFallback && accelerationExpected) {
    const experimental = context.tier === "experimental";
    return make(
      "cpu_fallback",
      experimental ? "CPU observé · backend GPU expérimental" : "CPU observé malgré un GPU compatible",
      experimental
        ? context.note + " Aucun défaut de pilote n'est affirmé sans autre preuve."
        : "Le modèle fonctionne, mais Ollama n'a pas alloué de VRAM lors de la mesure.",
      "warn",
    );
  }
  if (context.tier === "legacy_supported") return make("legacy_supported", "GPU legacy encore pris en charge", context.note, "warn");
  if (context.tier === "experimental") return make("experimental_unverified", "Backend expérimental · à mesurer", context.note, "warn");
  if (apiValue) {
    return make(
      "api_reported_runtime_unverified",
      backendLabel + " signalé · offload non prouvé",
      nonEmptyText(matrixBackend(context.backend).reported_signal_meaning) || context.note,
      "neutral",
    );
  }
  return verdict;
}

function runtimeDriverApiCapabilities(vendor, os, probe) {
  const capability = (status, value, ollamaBackend, extra = {}) => ({
    status,
    value,
    ollama_backend: ollamaBackend,
    is_runtime_proof: false,
    ...extra,
  });
  const text = (value) => (nonEmptyText(value) ? value : "");
  const reported = (value, found, vendorMatch) => (value ? found : vendorMatch ? "not_detected" : "not_applicable");
  const cuda = text(probe.cuda_version);
  const rocm = text(probe.rocm_version);
  const vulkan = text(probe.vulkan_version);
  return {
    cuda: capability(reported(cuda, "reported_driver_max", vendor === "nvidia"), cuda, vendor === "nvidia"),
    rocm_hip: capability(reported(rocm, "runtime_reported", vendor === "amd"), rocm, vendor === "amd"),
    vulkan: capability(
      reported(vulkan, "loader_reported", vendor === "amd" || vendor === "intel"),
      vulkan,
      vendor === "amd" || vendor === "intel",
      { ollama_support_tier: "experimental" },
    ),
    directml: capability(os === "windows" ? "not_probed" : "not_applicable", "", false, {
      note: "DirectML n'est pas utilisé comme backend Ollama dans cette matrice.",
    }),
    metal: capability(
      vendor === "apple" ? "platform_available" : "not_applicable",
      vendor === "apple" ? "macOS" : "",
      vendor === "apple",
    ),
  };
}

function runtimeDriverMemory(scan, vendor, probe) {
  const machine = isPlainObject(scan) ? scan : {};
  const measured = finiteNumber(machine.vram_gb) ?? finiteNumber(probe.vram_gb);
  const unified = machine.unified_memory === true;
  const dedicated = unified || measured === null || measured <= 0 ? null : measured;
  const model = unified ? "unified" : dedicated !== null ? "dedicated" : vendor === "cpu" ? "none" : "unknown";
  return {
    model,
    dedicated_vram_gb: dedicated,
    shared_system_memory_gb: unified ? finiteNumber(machine.ram_gb) : null,
    estimated_model_budget_gb: unified ? modelMemoryBudget(machine) : dedicated,
    dedicated_vram_claimed_from_shared_memory: false,
    vram_confidence: nonEmptyText(probe.vram_confidence) || (dedicated !== null ? "scan_reported" : "unknown"),
    note: unified
      ? "La RAM partagée n'est pas déclarée comme VRAM dédiée ; seul un budget prudent de modèle est estimé."
      : dedicated !== null
        ? "VRAM dédiée issue du scan matériel."
        : "Budget GPU non déterminé.",
  };
}

function runtimeDriverSources(backendEntry, family, vendorEntry, os, wslInstalled) {
  const ids = [
    ...(Array.isArray(backendEntry.source_ids) ? backendEntry.source_ids : []),
    ...(family && Array.isArray(family.source_ids) ? family.source_ids : []),
    vendorEntry.official_driver_source_id,
    vendorEntry.oem_driver_warning_source_id,
    os === "windows" && wslInstalled ? "microsoft_wsl_gpu" : "",
  ];
  const seen = new Set();
  const sources = [];
  for (const id of ids) {
    const entry = matrixSource(id);
    if (!entry || seen.has(id)) continue;
    seen.add(id);
    sources.push({ id, ...entry });
  }
  return sources;
}

// A text, or "" for anything else.
function textOrEmpty(value) {
  return nonEmptyText(value) ? value : "";
}

function runtimeDriverFamilyEntry(family, context) {
  return family
    ? {
        id: family.id,
        label: family.label,
        support_tier: textOrEmpty(family.support_tier) || context.tier,
        compute_capability: textOrEmpty(family.compute_capability),
        cuda_toolkit_max: textOrEmpty(family.cuda_toolkit_max),
        last_driver_branch: textOrEmpty(family.last_driver_branch),
        memory_model: textOrEmpty(family.memory_model),
      }
    : null;
}

function runtimeDriverBackendEntry(context, backendEntry, backendLabel) {
  return {
    recommended: context.backend,
    label: backendLabel,
    ollama_support_tier: context.tier,
    framework_support_tier: context.frameworkTier,
    opt_in_environment: textOrEmpty(backendEntry.opt_in_environment),
    enabled_by_default_since_ollama: textOrEmpty(backendEntry.enabled_by_default_since_ollama),
  };
}

// The manual, official-source steps: never installed by the app.
function runtimeDriverInstallationPlan(vendor) {
  return {
    mode: "manual_official_source",
    preflight: [
      "Noter la version actuelle et fermer les charges IA.",
      vendor === "intel"
        ? "Vérifier d'abord si le constructeur du PC fournit un pilote OEM personnalisé."
        : "Confirmer le modèle exact du GPU sur la page constructeur.",
      "Créer un point de restauration ou identifier la procédure de retour arrière du système.",
    ],
    verification: [
      "Télécharger uniquement depuis la source officielle.",
      "Vérifier l'éditeur de la signature du paquet ; utiliser le hash constructeur lorsqu'il est publié.",
      "Relancer le scan puis le même benchmark pour comparer avant/après.",
    ],
    rollback:
      "Restaurer le pilote précédent via le système ou le gestionnaire de paquets si stabilité ou performances régressent.",
    artifact_url: "",
    artifact_sha256: "",
    elevation_requested_by_korvanta: false,
  };
}

function runtimeDriverDriverEntry(context, probe, link, vendor) {
  return {
    status: context.driverStatus,
    version: textOrEmpty(probe.driver_version),
    date: textOrEmpty(probe.driver_date),
    provider: textOrEmpty(probe.driver_provider),
    kernel_driver: textOrEmpty(probe.kernel_driver),
    minimum_major: context.minimumMajor,
    official_url: link ? link.url : "",
    official_label: link ? link.label : "",
    automatic_install_supported: false,
    explicit_consent_required: true,
    silent_elevation: false,
    oem_warning: Boolean(link && link.oem_warning),
    installation_plan: runtimeDriverInstallationPlan(vendor),
  };
}

function runtimeDriverApiSignal(context, backendEntry, backendLabel, apiValue) {
  return {
    key: context.backend,
    label: backendLabel,
    status: apiValue ? "reported" : "not_detected",
    value: apiValue,
    is_runtime_proof: false,
    meaning:
      nonEmptyText(backendEntry.reported_signal_meaning) ||
      "Signal de plateforme uniquement ; le benchmark reste nécessaire.",
  };
}

function runtimeDriverExecution(evidence) {
  return {
    status: evidence.status,
    processor: evidence.processor,
    gpu_offload_percent: evidence.gpu_offload_percent,
    source: evidence.source,
    runtime: evidence.runtime || "",
    is_proven: String(evidence.status).endsWith("-proven"),
  };
}

function runtimeDriverWsl(wsl, os) {
  return {
    installed: wsl.installed === true,
    gpu_bridge: nonEmptyText(wsl.gpu_bridge) || "unknown",
    gpu_bridge_source: nonEmptyText(wsl.gpu_bridge_source) || "",
    host_driver_required: os === "windows" && wsl.installed === true,
  };
}

function runtimeDriverRemediation(recommended, verdict, link) {
  return {
    recommended,
    kind: recommended ? "open_official_driver_page" : "none",
    reason: recommended ? verdict.detail : "Aucune mise à jour pilote n'est imposée sans preuve suffisante.",
    official_url: recommended ? link.url : "",
    requires_explicit_user_action: true,
    automatic_install_supported: false,
  };
}

export function runtimeDriverIntelligence(scan, options = {}) {
  const machine = isPlainObject(scan) ? scan : {};
  const probe = driverGpuProbe(machine);
  const unknownGpu = gpuProbeIsUnknown(machine, probe);
  const detected = detectedGpuVendor(machine, probe);
  const vendor = detected || (unknownGpu ? "unknown" : "cpu");
  const vendorEntry = matrixVendor(vendor);
  const os = runtimeDriverOsKey(machine);
  const family = runtimeDriverFamily(machine, vendor);
  const link = gpuDriverLink(machine, probe);
  const evidence = isPlainObject(options.runtimeEvidence)
    ? options.runtimeEvidence
    : doctorRuntimeEvidence(machine, nonEmptyText(options.model) || DOCTOR_DEFAULT_MODEL);
  const context = runtimeDriverBackendAndTier(machine, vendor, family, os, probe);
  context.driverVersion = nonEmptyText(probe.driver_version) || "";
  const backendEntry = matrixBackend(context.backend);
  const backendLabel = nonEmptyText(backendEntry.label) || context.backend.toUpperCase();
  const apiValue = runtimeDriverApiValue(context.backend, probe);
  const accelerationExpected = runtimeDriverAccelerationExpected(machine);
  const verdict = runtimeDriverVerdict(vendor, context, evidence, accelerationExpected, apiValue, backendLabel);
  const cpuFallback = evidence.status === "cpu-proven" || evidence.status === "cpu-fallback-only";
  const recommended =
    Boolean(link) &&
    accelerationExpected &&
    (context.driverStatus === "below_minimum" ||
      (!nonEmptyText(probe.driver_version) && context.backend !== "vulkan") ||
      (cpuFallback && context.tier !== "experimental"));
  const wsl = isPlainObject(scanRuntimes(machine).wsl) ? scanRuntimes(machine).wsl : {};
  return {
    schema: "korvanta.runtime_driver_intelligence.v1",
    matrix_schema: RUNTIME_DRIVER_MATRIX.schema,
    matrix_version: RUNTIME_DRIVER_MATRIX.version,
    matrix_updated_at: RUNTIME_DRIVER_MATRIX.updated_at,
    matrix_review_after: RUNTIME_DRIVER_MATRIX.review_after,
    assessed_at: new Date().toISOString(),
    vendor,
    vendor_label: nonEmptyText(vendorEntry.label) || (vendor === "unknown" ? "Inconnu" : vendor.toUpperCase()),
    family: runtimeDriverFamilyEntry(family, context),
    os,
    backend: runtimeDriverBackendEntry(context, backendEntry, backendLabel),
    driver: runtimeDriverDriverEntry(context, probe, link, vendor),
    api_signal: runtimeDriverApiSignal(context, backendEntry, backendLabel, apiValue),
    api_capabilities: runtimeDriverApiCapabilities(vendor, os, probe),
    actual_execution: runtimeDriverExecution(evidence),
    memory: runtimeDriverMemory(machine, vendor, probe),
    wsl: runtimeDriverWsl(wsl, os),
    acceleration_expected: accelerationExpected,
    verdict,
    remediation: runtimeDriverRemediation(recommended, verdict, link),
    limitations: [...RUNTIME_DRIVER_LIMITATIONS],
    sources: runtimeDriverSources(backendEntry, family, vendorEntry, os, wsl.installed === true),
  };
}

export { runtimeDriverOsKey } from "./doctor-probes.js";
