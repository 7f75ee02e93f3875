// The image runtime card's rules without the document: the requests built
// from the scan and the port field, the normalised views of the core's
// readiness report and probe result, the labels, and the verdict, hand-off
// plan and probe answer of the browser preview (no core).
import { finiteNumber, frenchGigabytes, frenchRate, isPlainObject, listOf, numberOr, numberOrNull } from "../../lib/values.js";
import { KORVANTA_ORIGIN } from "../../lib/site.js";

export const READINESS_SCHEMA = "korvanta.image_readiness.v1";
export const HANDOFF_SCHEMA = "korvanta.image_install_handoff.v1";
export const RECEIPT_SCHEMA = "korvanta.image_install_handoff_receipt.v1";
export const PROBE_SCHEMA = "korvanta.comfyui_runtime_probe.v1";

export const COMFY_DOCS_ORIGIN = "https://docs.comfy.org";
export const COMFY_DOWNLOAD_ORIGIN = "https://download.comfy.org";
export const DEFAULT_DOCS_URL = COMFY_DOCS_ORIGIN + "/installation/system_requirements";
export const STABLE_DIFFUSION_GUIDE_URL = KORVANTA_ORIGIN + "/blog/stable-diffusion-local";

// JSON text with object keys sorted, for comparing two views.
export function canonicalJson(value) {
  if (Array.isArray(value)) return "[" + value.map(canonicalJson).join(",") + "]";
  if (isPlainObject(value)) {
    return "{" + Object.keys(value).sort().map((key) => JSON.stringify(key) + ":" + canonicalJson(value[key])).join(",") + "}";
  }
  return JSON.stringify(value ?? null);
}

const text = (value, fallback = "") => (typeof value === "string" && value !== "" ? value : fallback);
const exactlyTrue = (value) => value === true;
// A table's own entry for KEY (never an inherited member such as "toString").
export const ownEntry = (table, key) => (typeof key === "string" && Object.hasOwn(table, key) ? table[key] : undefined);
const present = (value) => value !== undefined && value !== null && value !== false && value !== "";

// ---- Readiness ----

// The readiness request of a scan: each member from the scan, else from the
// raw GPU probe, else null.
export function imageReadinessRequest(scan) {
  const machine = isPlainObject(scan) ? scan : {};
  const raw = isPlainObject(machine.raw_scan) ? machine.raw_scan : {};
  const probe = isPlainObject(raw.gpu_probe) ? raw.gpu_probe : {};
  const first = (...values) => {
    for (const value of values) if (present(value)) return value;
    return null;
  };
  return {
    os_name: first(machine.os_name),
    ram_gb: numberOrNull(machine.ram_gb),
    gpu_name: first(machine.gpu_name, probe.name),
    gpu_vendor: first(machine.gpu_vendor, probe.vendor),
    gpu_category: first(machine.gpu_category, probe.category),
    vram_gb: numberOrNull(machine.vram_gb),
    unified_memory: machine.unified_memory === true,
    storage_free_gb: numberOrNull(machine.storage_free_gb),
    driver_version: first(probe.driver_version),
    cuda_version: first(probe.cuda_version),
    rocm_version: first(probe.rocm_version),
    kernel_driver: first(probe.kernel_driver),
    vram_confidence: first(probe.vram_confidence),
  };
}

// The normalised copy of a readiness report that other panels read; null for
// another document.
export function imageReadinessSummary(report) {
  if (!isPlainObject(report) || report.schema_version !== READINESS_SCHEMA) return null;
  const path = isPlainObject(report.installation_path) ? report.installation_path : {};
  const evidence = isPlainObject(report.evidence) ? report.evidence : {};
  return {
    schema_version: report.schema_version,
    status: text(report.status, "unknown"),
    title: text(report.title, "IA Image"),
    headline: text(report.headline, "Diagnostic IA Image"),
    summary: text(report.summary),
    installation_path: {
      key: text(path.key),
      label: text(path.label, "Parcours à déterminer"),
      support_level: text(path.support_level, "unknown"),
      detail: text(path.detail),
      documentation_url: text(path.documentation_url),
    },
    checks: listOf(report.checks).slice(0, 6).map(normalisedCheck),
    next_actions: listOf(report.next_actions)
      .slice(0, 3)
      .map((action) => {
        const item = isPlainObject(action) ? action : {};
        return { key: text(item.key), label: text(item.label), detail: text(item.detail) };
      }),
    limits: listOf(report.limits).slice(0, 6).map((limit) => String(limit ?? "")),
    installation_available: exactlyTrue(report.installation_available),
    benchmark_available: exactlyTrue(report.benchmark_available),
    evidence: {
      source: text(evidence.source, "local_hardware_scan"),
      support_ruleset: text(evidence.support_ruleset),
      support_checked_on: text(evidence.support_checked_on),
      image_performance_measured: exactlyTrue(evidence.image_performance_measured),
      raw_files_scanned: exactlyTrue(evidence.raw_files_scanned),
      model_download_started: exactlyTrue(evidence.model_download_started),
      compatibility_is_estimate: evidence.compatibility_is_estimate !== false,
    },
  };
}

export function normalisedCheck(check) {
  const item = isPlainObject(check) ? check : {};
  return {
    key: text(item.key),
    label: text(item.label, text(item.key, "Signal")),
    status: text(item.status, "unknown"),
    detail: text(item.detail),
  };
}

const READINESS_CHIPS = {
  ready: { text: "prête pour commencer", tone: "ok" },
  conditional: { text: "sous conditions", tone: "warn" },
  constrained: { text: "machine contrainte", tone: "bad" },
  cpu_only: { text: "CPU seulement", tone: "bad" },
};

// The chip of a report status: its text and tone ("" for none).
export function readinessChip(status) {
  return ownEntry(READINESS_CHIPS, status) || { text: "à confirmer", tone: "" };
}

// A report status in French, as its chip reads it.
export function imageReadinessStatusLabel(status) {
  return readinessChip(status).text;
}

const SUPPORT_LEVELS = {
  official_beta: "Officiel · bêta",
  official_manual: "Officiel · manuel",
  experimental_limited: "Expérimental · limité",
  hardware_dependent: "Dépend du matériel",
  unknown: "À déterminer",
};

export function supportLevelLabel(level) {
  const value = typeof level === "string" ? level : "";
  if (value === "") return "À déterminer";
  return ownEntry(SUPPORT_LEVELS, value) || value.replaceAll("_", " ");
}

// The check tile's style: its status when known, else unknown.
export function checkTone(status) {
  return ["ok", "warn", "bad"].includes(status) ? status : "unknown";
}

export const BOUNDARY_INITIAL = "Aucune exécution d'installateur, aucun modèle téléchargé et aucune performance d'image inventée.";
export const BOUNDARY_NO_REPORT = "Aucune installation, aucun modèle téléchargé et aucune performance d'image inventée.";

// The boundary line under a held report.
export function readinessBoundary(summary) {
  const checked = summary ? summary.evidence.support_checked_on : "";
  const date = /^(\d{4})-(\d{2})-(\d{2})$/.exec(checked);
  return (
    "Installation dans l'app : indisponible dans ce candidat · benchmark image : non mesuré · " +
    (date ? "matrice officielle vérifiée le " + date[3] + "/" + date[2] + "/" + date[1] : "date de matrice non confirmée") +
    "."
  );
}

// ---- Readiness without the core (browser preview) ----

const PATHS = {
  comfyui_desktop_windows_nvidia: ["ComfyUI Desktop Windows", "official_beta", "Parcours officiel le plus direct pour Windows avec GPU NVIDIA/CUDA.", "/installation/desktop/windows"],
  comfyui_windows_amd_experimental: ["ComfyUI manuel/portable AMD", "experimental_limited", "Le support AMD Windows reste expérimental et dépend du GPU exact.", "/installation/comfyui_portable_windows"],
  comfyui_manual_intel_xpu: ["Installation manuelle Intel XPU", "hardware_dependent", "Le parcours Intel Arc passe par PyTorch XPU et doit être validé sur le GPU exact.", "/installation/manual_install"],
  comfyui_manual_intel_check: ["Installation manuelle à vérifier", "hardware_dependent", "Le GPU Intel détecté n'est pas identifié comme Arc ; vérifiez l'accélération avant installation.", "/installation/manual_install"],
  comfyui_manual_linux_cuda: ["Installation manuelle Linux CUDA", "official_manual", "Le parcours Linux reste manuel.", "/installation/desktop/linux"],
  comfyui_manual_linux_rocm: ["Installation manuelle Linux ROCm", "hardware_dependent", "Le parcours ROCm dépend du GPU AMD et de la pile Linux réellement disponibles.", "/installation/manual_install"],
  comfyui_manual_linux_xpu: ["Installation manuelle Linux XPU", "hardware_dependent", "Le parcours Intel utilise PyTorch XPU et doit être confirmé sur le matériel exact.", "/installation/manual_install"],
  comfyui_manual_apple_silicon: ["Installation manuelle Apple Silicon", "official_manual", "ComfyUI documente Apple Silicon ; Vovaz Helmora n'est pas distribué pour macOS dans ce palier.", "/installation/manual_install"],
  comfyui_manual_review: ["Parcours manuel à déterminer", "unknown", "Le scan ne permet pas de choisir honnêtement un backend ComfyUI.", "/installation/system_requirements"],
};

export const READINESS_LIMITS = [
  "Ce diagnostic n'installe ni ComfyUI, ni modèle, ni custom node.",
  "Aucune vitesse de génération ni qualité d'image n'a été mesurée.",
  "La mémoire nécessaire varie selon le modèle, la résolution, le batch et les optimisations.",
  "La compatibilité exacte doit être confirmée par un premier rendu local.",
];

// The page's own GPU vendor guess: nvidia, amd, intel, apple or "".
export function guessGpuVendor(vendorText, nameText) {
  const vendor = String(vendorText ?? "").toLowerCase();
  const name = String(nameText ?? "").toLowerCase();
  if (vendor.includes("nvidia") || /\b(rtx|gtx|quadro|tesla|geforce|nvidia)\b/.test(name)) return "nvidia";
  if (vendor.includes("amd") || vendor.includes("radeon") || /\b(radeon|rx\s?\d|instinct|amd)\b/.test(name)) return "amd";
  if (vendor.includes("intel") || name.includes("intel")) return "intel";
  if (vendor.includes("apple") || name.includes("apple")) return "apple";
  return "";
}

function demoPathKey(vendor, os, name) {
  if (vendor === "nvidia" && os === "windows") return "comfyui_desktop_windows_nvidia";
  if (vendor === "nvidia" && os === "linux") return "comfyui_manual_linux_cuda";
  if (vendor === "amd" && os === "windows") return "comfyui_windows_amd_experimental";
  if (vendor === "intel" && os === "windows") return name.includes("arc") ? "comfyui_manual_intel_xpu" : "comfyui_manual_intel_check";
  if (vendor === "amd" && os === "linux") return "comfyui_manual_linux_rocm";
  if (vendor === "intel" && os === "linux") return "comfyui_manual_linux_xpu";
  if (vendor === "apple" && os === "macos") return "comfyui_manual_apple_silicon";
  return "comfyui_manual_review";
}

function demoOs(osName) {
  const os = String(osName ?? "").toLowerCase();
  if (os.includes("windows")) return "windows";
  if (os.includes("linux")) return "linux";
  if (os.includes("mac") || os.includes("darwin")) return "macos";
  return "";
}

// The verdict computed in the page when the core is absent.
export function demoImageReadiness(request) {
  const req = isPlainObject(request) ? request : {};
  const vendor = guessGpuVendor(req.gpu_vendor, req.gpu_name);
  const os = demoOs(req.os_name);
  const name = String(req.gpu_name ?? "").toLowerCase();
  const pathKey = demoPathKey(vendor, os, name);
  const [label, supportLevel, detail, docs] = PATHS[pathKey];
  const vram = finiteNumber(req.vram_gb);
  const ram = finiteNumber(req.ram_gb);
  const storage = finiteNumber(req.storage_free_gb);
  const unified = req.unified_memory === true;
  const cpuOnly = !unified && /cpu[-_ ]?only/.test(String(req.gpu_category ?? "").toLowerCase());
  const gpuUnknown = vendor === "" && !present(req.gpu_name) && vram === null;
  const memory = vram === null ? (unified ? "warn" : "unknown") : vram >= 8 ? "ok" : vram >= 6 ? "warn" : "bad";
  const disk = storage === null ? "unknown" : storage >= 30 ? "ok" : storage >= 15 ? "warn" : "bad";
  const driverKnown = [req.driver_version, req.cuda_version, req.rocm_version, req.kernel_driver].some(present);
  const driver = vendor === "nvidia" && driverKnown ? "ok" : "warn";
  let status = "conditional";
  if (cpuOnly) status = "cpu_only";
  else if (supportLevel === "unknown") status = "unknown";
  else if (memory === "bad" || disk === "bad") status = "constrained";
  else if (vendor === "nvidia" && memory === "ok" && disk === "ok" && driver === "ok") status = "ready";
  const gpuName = present(req.gpu_name) ? String(req.gpu_name) : "";
  const texts = {
    ready: ["Prête pour commencer en IA Image", gpuName + ", " + frenchGigabytes(vram) + " de VRAM. La performance reste à mesurer sur un premier rendu."],
    conditional: ["Compatible sous conditions", (gpuName || "GPU détecté") + ". " + detail + " Aucun résultat d'image n'est encore mesuré."],
    constrained: ["Possible, mais la machine est contrainte", "Corrigez les alertes mémoire ou stockage avant de compter sur un usage fluide."],
    cpu_only: ["Mode CPU seulement", "Un test manuel reste possible, mais il serait lent."],
    unknown: ["Diagnostic IA Image incomplet", "Le scan ne confirme pas assez de faits pour choisir un backend."],
  };
  const unifiedStandsIn = vram === null && unified;
  const memoryDetail = unifiedStandsIn
    ? ram === null
      ? "Mémoire unifiée détectée · capacité non confirmée · ce n'est pas une VRAM dédiée"
      : frenchGigabytes(ram) + " de mémoire unifiée · ce n'est pas une VRAM dédiée"
    : vram === null
      ? "VRAM non confirmée"
      : frenchGigabytes(vram) + " de VRAM · estimation matérielle";
  return {
    schema_version: READINESS_SCHEMA,
    status,
    title: "IA Image",
    headline: texts[status][0],
    summary: texts[status][1],
    installation_path: { key: pathKey, label, support_level: supportLevel, detail, documentation_url: COMFY_DOCS_ORIGIN + docs },
    checks: [
      { key: "gpu", label: "GPU", status: gpuUnknown ? "unknown" : cpuOnly ? "bad" : vendor === "nvidia" ? "ok" : "warn", detail: gpuName || "GPU non confirmé" },
      { key: "memory", label: unifiedStandsIn ? "Mémoire unifiée" : "Mémoire graphique", status: memory, detail: memoryDetail },
      { key: "storage", label: "Stockage", status: disk, detail: storage === null ? "Espace libre non confirmé" : frenchGigabytes(storage) + " libres" },
      { key: "driver", label: "Accélération", status: driver, detail: driverKnown ? "Pilote ou API signalé · premier rendu requis" : "Pilote/API non confirmé" },
    ],
    next_actions: [
      { key: "review_installation_path", label: "Suivre le parcours " + label, detail: "Lire le guide avant tout téléchargement ou changement du système." },
    ],
    limits: [...READINESS_LIMITS],
    installation_available: false,
    benchmark_available: false,
    evidence: {
      source: "browser_fixture_hardware_scan",
      support_ruleset: "comfyui.official_docs.2026-08-08",
      support_checked_on: "2026-08-08",
      image_performance_measured: false,
      compatibility_is_estimate: true,
      raw_files_scanned: false,
      model_download_started: false,
    },
  };
}

// ---- Install hand-off ----

const HANDOFF_KEYS = ["os_name", "gpu_name", "gpu_vendor", "vram_gb", "storage_free_gb", "driver_version", "cuda_version"];

// The hand-off request: seven members of the readiness request.
export function imageInstallHandoffRequest(readinessRequest) {
  const req = isPlainObject(readinessRequest) ? readinessRequest : {};
  return Object.fromEntries(HANDOFF_KEYS.map((key) => [key, req[key] ?? null]));
}

const HANDOFF_BADGES = {
  eligible: { text: "prêt", tone: "ok" },
  eligible_with_warning: { text: "avec réserve", tone: "warn" },
  review_required: { text: "à vérifier", tone: "warn" },
  blocked: { text: "bloqué", tone: "bad" },
  guide_only: { text: "guide requis", tone: "" },
};

export function handoffBadge(status) {
  return ownEntry(HANDOFF_BADGES, status) || { text: "à vérifier", tone: "" };
}

// The four facts of a plan, as [label, value] pairs.
export function handoffFacts(plan) {
  const source = isPlainObject(plan.source) ? plan.source : {};
  const preflight = isPlainObject(plan.preflight) ? plan.preflight : {};
  const storage = finiteNumber(preflight.storage_free_gb);
  const vram = finiteNumber(preflight.dedicated_vram_gb);
  return [
    ["Source", text(source.publisher, "Comfy Org") + " · bêta"],
    ["Stockage", (storage === null ? "non confirmé" : frenchGigabytes(storage) + " libres") + " · minimum 15 Go"],
    ["VRAM", (vram === null ? "non confirmée" : frenchGigabytes(vram)) + " · vitesse non mesurée"],
    ["Pilote", preflight.driver_confirmed === true ? "confirmé par le scan" : "non confirmé"],
  ];
}

export const HANDOFF_BOUNDARY = {
  error: "Aucune installation n'est attestée. Korvanta n'a exécuté aucun installateur et n'a téléchargé aucun modèle.",
  opened: "Navigateur ouvert après confirmation native · installation non attestée · aucun modèle ou custom node ajouté par Korvanta.",
  empty: BOUNDARY_INITIAL,
  available: "Relais officiel disponible après confirmation native · l'installateur reste externe · aucun modèle ou custom node ajouté.",
  unavailable: "Relais officiel bloqué ou remplacé par un guide · aucune modification du système.",
};

// The hand-off plan computed in the page when the core is absent, by the
// core's rules with the page's own vendor guess.
export function demoHandoffPlan(request) {
  const req = isPlainObject(request) ? request : {};
  const trimmed = (value) => (typeof value === "string" ? value.trim() : "");
  const guessed = guessGpuVendor(req.gpu_vendor, req.gpu_name);
  const vendor = ["nvidia", "amd", "intel"].includes(guessed) ? guessed : "unknown";
  const osSupported = trimmed(req.os_name).toLowerCase().includes("windows");
  const gpuSupported = vendor === "nvidia";
  const driverConfirmed = trimmed(req.driver_version) !== "" || trimmed(req.cuda_version) !== "";
  const storage = finiteNumber(req.storage_free_gb);
  const vram = finiteNumber(req.vram_gb);
  const warnings = [
    "ComfyUI Desktop pour Windows est encore distribué comme version bêta.",
    "Le lien officiel vise la dernière version disponible : Korvanta ne fige ni la version ni son SHA-256 dans ce palier.",
  ];
  const blockers = [];
  if (!osSupported) blockers.push("Le relais Desktop automatique est réservé à Windows ; utilisez le guide adapté à votre système.");
  if (!gpuSupported) blockers.push("Le relais Desktop Windows n'est proposé qu'avec un GPU NVIDIA confirmé.");
  if (storage === null) blockers.push("L'espace disque libre n'est pas confirmé ; le téléchargement reste bloqué.");
  else if (storage < 15) blockers.push("Il faut au moins 15 Go libres pour préparer ComfyUI Desktop.");
  else if (storage < 30) warnings.push("Moins de 30 Go sont libres : l'application peut tenir, mais les modèles demanderont davantage d'espace.");
  if (!driverConfirmed) blockers.push("Le pilote NVIDIA/CUDA n'est pas confirmé par le scan courant.");
  if (vram === null) warnings.push("La VRAM dédiée n'est pas confirmée ; aucune fluidité de génération n'est promise.");
  else if (vram < 6) warnings.push("Moins de 6 Go de VRAM sont détectés : le parcours peut être très contraint selon le modèle et la résolution.");
  let row;
  if (!(osSupported && gpuSupported)) row = ["guide_only", "Guide adapté requis", "Cette configuration ne correspond pas au parcours Desktop Windows NVIDIA borné."];
  else if (storage !== null && storage < 15) row = ["blocked", "Téléchargement bloqué par le préflight", "Libérez de l'espace disque puis relancez le scan avant de continuer."];
  else if (storage === null || !driverConfirmed) row = ["review_required", "Vérification incomplète", "Le scan doit confirmer le stockage et le pilote avant d'ouvrir le téléchargement."];
  else if (warnings.length < 3) row = ["eligible", "Téléchargement officiel disponible", "Le préflight local autorise le relais vers ComfyUI Desktop Windows."];
  else row = ["eligible_with_warning", "Téléchargement possible avec réserve", "Le relais officiel est disponible, mais les avertissements doivent être lus avant de continuer."];
  const available = row[0] === "eligible" || row[0] === "eligible_with_warning";
  return {
    schema_version: HANDOFF_SCHEMA,
    status: row[0],
    title: "Installation guidée IA Image",
    headline: row[1],
    summary: row[2],
    action_available: available,
    action_label: available ? "Ouvrir le téléchargement officiel" : "Téléchargement indisponible",
    source: {
      product: "ComfyUI Desktop Windows",
      publisher: "Comfy Org",
      origin: COMFY_DOWNLOAD_ORIGIN,
      download_url: COMFY_DOWNLOAD_ORIGIN + "/windows/nsis/x64",
      documentation_url: COMFY_DOCS_ORIGIN + "/installation/desktop/windows",
      release_channel: "beta",
      version_policy: "official_latest_unpinned",
      artifact_sha256_verified_by_korvanta: false,
      support_ruleset: "comfyui.desktop.windows.official.2026-08-08",
      support_checked_on: "2026-08-08",
    },
    preflight: {
      os_name: trimmed(req.os_name) || "Système non confirmé",
      os_supported: osSupported,
      gpu_name: trimmed(req.gpu_name) || "GPU non confirmé",
      gpu_vendor: vendor,
      gpu_supported: gpuSupported,
      dedicated_vram_gb: vram,
      driver_confirmed: driverConfirmed,
      storage_free_gb: storage,
      storage_minimum_gb: 15,
      storage_sufficient: storage !== null && storage >= 15,
      network_required: true,
    },
    warnings,
    blockers,
    boundaries: {
      browser_handoff_only: true,
      user_supplied_url_allowed: false,
      installer_executed_by_korvanta: false,
      application_install_confirmed: false,
      model_download_started: false,
      custom_node_install_started: false,
      driver_change_started: false,
      personal_files_scanned: false,
    },
  };
}

// ---- Runtime probe ----

// The probe request from the port field's text (undefined: no field).
export function imageRuntimeProbeRequest(fieldText) {
  const value = fieldText === undefined || fieldText === null ? "8188" : String(fieldText).trim();
  return { port: /^[0-9]+$/.test(value) ? Number(value) : 0 };
}

export const portIsValid = (port) => Number.isInteger(port) && port >= 1 && port <= 65535;

const textOrNull = (value) => (typeof value === "string" ? value : null);

// The normalised probe result that this card and the benchmark card read;
// null for another document.
export function imageRuntimeProbeSummary(result) {
  if (!isPlainObject(result) || result.schema_version !== PROBE_SCHEMA) return null;
  const endpoint = isPlainObject(result.endpoint) ? result.endpoint : {};
  const response = isPlainObject(result.response) ? result.response : {};
  const evidence = isPlainObject(result.evidence) ? result.evidence : {};
  const runtime = isPlainObject(result.runtime) ? result.runtime : null;
  const flags = Object.fromEntries(
    Object.entries(evidence)
      .filter(([key]) => key !== "source" && key !== "network_scope")
      .map(([key, value]) => [key, exactlyTrue(value)]),
  );
  return {
    schema_version: result.schema_version,
    status: result.status === "detected" ? "detected" : "not_detected",
    title: text(result.title, "Runtime ComfyUI local"),
    headline: text(result.headline, "Runtime ComfyUI local"),
    summary: text(result.summary),
    observed_at_ms: numberOr(result.observed_at_ms, 0),
    endpoint: {
      host_class: endpoint.host_class === "loopback_ipv4" ? "loopback_ipv4" : "unknown",
      port: numberOr(endpoint.port, 0),
      path: endpoint.path === "/system_stats" ? "/system_stats" : "",
      method: endpoint.method === "GET" ? "GET" : "",
      redirects_allowed: exactlyTrue(endpoint.redirects_allowed),
    },
    runtime: runtime && {
      comfyui_version: textOrNull(runtime.comfyui_version),
      os_family: text(runtime.os_family, "other"),
      python_version: textOrNull(runtime.python_version),
      pytorch_version: textOrNull(runtime.pytorch_version),
      embedded_python: typeof runtime.embedded_python === "boolean" ? runtime.embedded_python : null,
    },
    devices: (Array.isArray(result.devices) ? result.devices : []).slice(0, 8).map((device) => {
      const item = isPlainObject(device) ? device : {};
      return {
        name: text(item.name, "Périphérique non nommé"),
        device_type: text(item.device_type, "unknown"),
        index: finiteNumber(item.index),
        vram_total_bytes: finiteNumber(item.vram_total_bytes),
        vram_free_bytes: finiteNumber(item.vram_free_bytes),
        torch_vram_total_bytes: finiteNumber(item.torch_vram_total_bytes),
        torch_vram_free_bytes: finiteNumber(item.torch_vram_free_bytes),
      };
    }),
    response: {
      http_status: finiteNumber(response.http_status),
      elapsed_ms: numberOr(response.elapsed_ms, 0),
      bytes_read: numberOr(response.bytes_read, 0),
      content_type_json: exactlyTrue(response.content_type_json),
      failure_class: textOrNull(response.failure_class),
    },
    evidence: {
      source: text(evidence.source, "comfyui_system_stats_loopback"),
      ...flags,
      network_scope: text(evidence.network_scope),
    },
    limits: (Array.isArray(result.limits) ? result.limits : []).slice(0, 6).map((limit) => String(limit ?? "")),
  };
}

// A byte count in 1024³ units with one decimal, ",0" dropped.
export function runtimeMemoryLabel(bytes) {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "non mesurée";
  return frenchGigabytes(bytes / 1024 ** 3);
}

// The probe card's facts, as [label, value] pairs.
export function probeFacts(summary) {
  if (summary.status !== "detected" || !summary.runtime) {
    return [
      ["Port", summary.endpoint.port > 0 ? String(summary.endpoint.port) : "à vérifier"],
      ["Portée", "PC local uniquement"],
      ["Écriture", "Aucune"],
      ["Installation", "Non attestée"],
    ];
  }
  const device = summary.devices[0];
  return [
    ["Version", summary.runtime.comfyui_version || "non publiée"],
    ["Périphérique", device ? device.name : "non nommé"],
    ["VRAM libre", runtimeMemoryLabel(device?.vram_free_bytes) + " / " + runtimeMemoryLabel(device?.vram_total_bytes)],
    ["Réponse", frenchRate(summary.response.elapsed_ms) + " ms · lecture seule"],
  ];
}

// The probe answer of the browser preview: a detected runtime on the port.
export function demoProbeResult(port) {
  return {
    schema_version: PROBE_SCHEMA,
    status: "detected",
    title: "Runtime ComfyUI local",
    headline: "ComfyUI répond en local",
    summary: "Version 0.3.50 observée sur cuda:0 NVIDIA GeForce RTX 4080 SUPER. Aucun workflow, modèle ou fichier n'a été lu.",
    observed_at_ms: Date.now(),
    endpoint: { host_class: "loopback_ipv4", port, path: "/system_stats", method: "GET", redirects_allowed: false },
    runtime: { comfyui_version: "0.3.50", os_family: "windows", python_version: "3.12.9", pytorch_version: "2.7.1+cu128", embedded_python: true },
    devices: [
      {
        name: "cuda:0 NVIDIA GeForce RTX 4080 SUPER",
        device_type: "cuda",
        index: 0,
        vram_total_bytes: 17171480576,
        vram_free_bytes: 15869083648,
        torch_vram_total_bytes: 0,
        torch_vram_free_bytes: 0,
      },
    ],
    response: { http_status: 200, elapsed_ms: 12, bytes_read: 612, content_type_json: true, failure_class: null },
    evidence: { source: "comfyui_system_stats_loopback", runtime_observed: true, network_scope: "127.0.0.1_only" },
    limits: [
      "La sonde observe un runtime qui répond maintenant ; elle n'atteste pas son installation.",
      "Aucun workflow, prompt, historique, modèle, custom node, image ou fichier utilisateur n'est lu.",
    ],
  };
}
