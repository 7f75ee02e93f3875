// Model references and runtime choice: which Ollama serves a model, how it is
// labelled, whether a reference names an installed model, and the identity of
// a catalogue entry. Pure functions of the scan, the verdict and the installs,
// asked of the panels that hold them.

import { lookup } from "../lib/registry.js";
import { extractModels, verdictDocument } from "../lib/verdict.js";
import { currentScan, currentVerdict, installingModels, optimisticModels } from "../lib/facts.js";
import { finiteNumber, frenchGigabytes, isPlainObject, knownGigabytes, nonEmptyText } from "../lib/values.js";
import { modelLabel } from "./model-label.js";

export const STARTER_MODEL = "qwen3:0.6b";
const HERMES_COMMUNITY_NAMESPACE = "adrienbrault";
const HERMES_COMMUNITY_NAME = "nous-hermes2theta-llama3-8b";
const HERMES_COMMUNITY_REFS = Object.freeze([
  HERMES_COMMUNITY_NAMESPACE + "/" + HERMES_COMMUNITY_NAME + ":q4",
  HERMES_COMMUNITY_NAMESPACE + "/" + HERMES_COMMUNITY_NAME,
]);
const FIXED_MODEL_ALIASES = Object.freeze({
  "mistral:latest": "mistral:7b",
  "qwen2.5:latest": "qwen2.5:7b",
  "llama3.1:latest": "llama3.1:8b",
});
export const OLLAMA_INSTALL_SCRIPT_URL = "https://ollama.com/install.sh";
export const OLLAMA_DOWNLOAD_PAGE_URL = "https://ollama.com/download";
export const DEFAULT_WSL_INSTALL_COMMAND = "wsl.exe --install";
const DEFAULT_WSL_OLLAMA_INSTALL_COMMAND = 'wsl.exe sh -lc "curl -fsSL ' + OLLAMA_INSTALL_SCRIPT_URL + ' | sh"';
const DEFAULT_WSL_TEST_COMMAND = "wsl.exe ollama run qwen3:0.6b";
const OLLAMA_TAGS_ADDRESS = "http://127.0.0.1:11434/api/tags";

export const formatGb = (value) => knownGigabytes(value);

export function formatVram(value) {
  return finiteNumber(value) === null ? "VRAM non confirmée" : frenchGigabytes(value) + " VRAM";
}

// ---- Model references ----

export function normalizeOllamaRef(ref) {
  return String(ref ?? "").trim().toLowerCase();
}

function ollamaRefAliases(ref) {
  const normal = normalizeOllamaRef(ref);
  if (!normal) return [];
  const aliases = new Set([normal]);
  const colon = normal.indexOf(":");
  const base = colon < 0 ? normal : normal.slice(0, colon);
  const tag = colon < 0 ? "" : normal.slice(colon + 1);
  if (base && (tag === "" || tag === "latest")) aliases.add(base);
  if (FIXED_MODEL_ALIASES[normal]) aliases.add(FIXED_MODEL_ALIASES[normal]);
  if (normal === "hermes3:8b" || normal.includes(HERMES_COMMUNITY_NAME)) {
    for (const alias of ["hermes3:8b", "hermes3", ...HERMES_COMMUNITY_REFS]) aliases.add(alias);
  }
  return Array.from(aliases);
}

export function sameOllamaModel(a, b) {
  const first = ollamaRefAliases(a);
  return ollamaRefAliases(b).some((alias) => first.includes(alias));
}

// The name other panels compare models with.
export function sameModelName(a, b) {
  return sameOllamaModel(a, b);
}

export function installedModelTitle(model) {
  return isPlainObject(model) ? modelLabel(model) : String(model ?? "modèle");
}

export function scanInstalledModels(scan = currentScan()) {
  return isPlainObject(scan) && Array.isArray(scan.installed_models) ? scan.installed_models : [];
}

export function installedOllamaRefs({ includeOptimistic = true } = {}) {
  const refs = new Set();
  for (const model of scanInstalledModels()) for (const alias of ollamaRefAliases(installedModelTitle(model))) refs.add(alias);
  if (includeOptimistic) {
    for (const ref of optimisticModels() || []) for (const alias of ollamaRefAliases(ref)) refs.add(alias);
  }
  return refs;
}

export function isOllamaModelInstalled(ref) {
  const refs = installedOllamaRefs({ includeOptimistic: true });
  return ollamaRefAliases(ref).some((alias) => refs.has(alias));
}

export function isOllamaModelInstalledInScan(ref) {
  const refs = installedOllamaRefs({ includeOptimistic: false });
  return ollamaRefAliases(ref).some((alias) => refs.has(alias));
}

export function preferredInstallRef(ref) {
  const normal = normalizeOllamaRef(ref);
  return normal.includes(HERMES_COMMUNITY_NAME) ? "hermes3:8b" : normal;
}

function installedOllamaCanonicalRef(ref) {
  const labels = [...scanInstalledModels().map(installedModelTitle), ...(optimisticModels() || [])];
  const found = labels.find((label) => sameOllamaModel(label, ref));
  return found ? normalizeOllamaRef(found) : "";
}

export function ollamaActionRef(ref) {
  const preferred = preferredInstallRef(ref);
  return installedOllamaCanonicalRef(preferred) || preferred;
}

export function isOllamaModelInstalling(ref) {
  const running = installingModels();
  return Object.keys(running).some((key) => running[key] && sameOllamaModel(key, ref));
}

export function hasActiveInstall() {
  const running = installingModels();
  return Object.keys(running).some((key) => running[key]);
}

// The model being installed, empty when none.
export function activeInstallRef() {
  const running = installingModels();
  return Object.keys(running).find((key) => running[key]) || "";
}

export function markOllamaModelInstalled(ref) {
  const reference = preferredInstallRef(ref);
  if (!reference) return;
  const wasInstalled = isOllamaModelInstalled(reference);
  if (!isPlainObject(currentScan())) lookup("replaceScan")?.({ installed_models: [] });
  const scan = currentScan();
  if (!Array.isArray(scan.installed_models)) scan.installed_models = [];
  const optimistic = optimisticModels();
  if (!optimistic.some((known) => normalizeOllamaRef(known) === reference)) {
    lookup("replaceOptimisticModels")?.([...optimistic, reference]);
  }
  if (!wasInstalled) {
    scan.installed_models.push({ name: reference, source: "ollama", runtime: "ollama" });
    lookup("clearCapabilityRouter")?.({ silent: true });
  }
}

export function unmarkOllamaModelInstalled(ref) {
  lookup("replaceOptimisticModels")?.(optimisticModels().filter((known) => !sameOllamaModel(known, ref)));
  const scan = currentScan();
  if (isPlainObject(scan) && Array.isArray(scan.installed_models)) {
    scan.installed_models = scan.installed_models.filter((model) => !sameOllamaModel(installedModelTitle(model), ref));
  }
  lookup("clearCapabilityRouter")?.({ silent: true });
}

// ---- Runtimes of the scan ----

export function scanRuntimes(scan = currentScan()) {
  return isPlainObject(scan) && isPlainObject(scan.runtimes) ? scan.runtimes : {};
}

export function runtimeEntryInstalled(entry) {
  return isPlainObject(entry) && entry.installed === true;
}

export function ollamaApiLabel(scan = currentScan()) {
  const ollama = scanRuntimes(scan).ollama;
  if (!runtimeEntryInstalled(ollama)) return "";
  const source = String(ollama.source ?? "").toLowerCase();
  const version = nonEmptyText(ollama.version);
  if (source.includes("docker") && ollama.reachable === false) {
    return version || "Ollama Docker trouvé, port 11434 non publié vers l'hôte";
  }
  if (source.includes("docker") || source.includes("api")) return version || "Ollama Docker (port 11434)";
  return "";
}

export function apiServerUnreachable(scan = currentScan()) {
  return Boolean(ollamaApiLabel(scan)) && scanRuntimes(scan).ollama.reachable === false;
}

export function topRuntimeOllama(scan = currentScan()) {
  const runtimes = scanRuntimes(scan);
  const api = ollamaApiLabel(scan);
  const extras = [];
  if (runtimeEntryInstalled(runtimes.ollama_wsl)) extras.push("Ollama WSL");
  else if (runtimeEntryInstalled(runtimes.wsl)) extras.push("WSL détecté");
  if (runtimeEntryInstalled(runtimes.docker)) extras.push("Docker");
  const withExtras = (label) => (extras.length ? label + " · " + extras.join(" · ") : label);
  if (api && runtimes.ollama.reachable === false) return "Docker vu · port 11434 fermé";
  if (api) return withExtras("Serveur prêt");
  const native = runtimeEntryInstalled(runtimes.ollama);
  if (runtimeEntryInstalled(runtimes.ollama_wsl) && !native) return withExtras("WSL prêt");
  if (!native) return withExtras("Non détecté");
  return withExtras("Prêt");
}

function modelRuntimeFromSource(source) {
  const text = String(source ?? "").trim().toLowerCase();
  if (text.includes("wsl")) return "wsl";
  return text.includes("ollama") ? "native" : "";
}

// The system the native Ollama runs on: "windows" when the scan names it, or
// names no system, or shows WSL (a Windows feature); "linux" when it names
// Linux; else "other".
export function scanHostSystem(scan = currentScan()) {
  if (!isPlainObject(scan)) return "windows";
  const os = (String(scan.os_name ?? "") + " " + String(scan.os_version ?? "")).toLowerCase();
  if (os.includes("windows")) return "windows";
  if (os.includes("linux")) return "linux";
  const runtimes = scanRuntimes(scan);
  if (!os.trim() || runtimeEntryInstalled(runtimes.wsl) || runtimeEntryInstalled(runtimes.ollama_wsl)) return "windows";
  return "other";
}

// The name of the native Ollama on this machine.
export function nativeOllamaLabel(scan = currentScan()) {
  const system = scanHostSystem(scan);
  if (system === "linux") return "Ollama Linux";
  return system === "windows" ? "Ollama Windows" : "Ollama (ce PC)";
}

// Replaces the hardware doctor's reading: the core names an API-only server
// in the source of the "ollama" entry.
export function ollamaRuntimeLabel(scan = currentScan()) {
  const api = ollamaApiLabel(scan);
  if (api) return api;
  const runtimes = scanRuntimes(scan);
  const native = runtimeEntryInstalled(runtimes.ollama);
  const wsl = runtimeEntryInstalled(runtimes.ollama_wsl);
  if (native && wsl) {
    const kinds = scanInstalledModels(scan).map((model) =>
      modelRuntimeFromSource(isPlainObject(model) ? model.source || model.runtime : ""),
    );
    const inWsl = kinds.includes("wsl");
    const inWindows = kinds.includes("native");
    const host = nativeOllamaLabel(scan);
    if (inWsl && !inWindows) return host === "Ollama Windows" ? "Ollama WSL · Windows prêt" : "Ollama WSL · " + host + " prêt";
    if (inWindows && !inWsl) return host + " · WSL prêt";
    return host + " + WSL";
  }
  if (native) return nativeOllamaLabel(scan);
  if (wsl) return "Ollama WSL";
  if (runtimeEntryInstalled(runtimes.wsl)) return "WSL détecté, Ollama absent";
  return "Ollama non détecté";
}

function installedOllamaRuntimeFor(ref) {
  for (const model of scanInstalledModels()) {
    if (!sameOllamaModel(installedModelTitle(model), ref)) continue;
    const runtime = modelRuntimeFromSource(isPlainObject(model) ? model.source || model.runtime : "");
    if (runtime) return runtime;
  }
  return "";
}

export function defaultOllamaRuntime(ref) {
  const installed = installedOllamaRuntimeFor(ref);
  if (installed) return installed;
  const runtimes = scanRuntimes();
  if (runtimeEntryInstalled(runtimes.ollama)) return "native";
  if (runtimeEntryInstalled(runtimes.ollama_wsl)) return "wsl";
  return "native";
}

export function hasUsableOllamaRuntime(scan = currentScan()) {
  const runtimes = scanRuntimes(scan);
  return runtimeEntryInstalled(runtimes.ollama) || runtimeEntryInstalled(runtimes.ollama_wsl);
}

export function ollamaRuntimePayload(ref) {
  return defaultOllamaRuntime(ref) === "wsl" ? { runtime: "wsl" } : {};
}

export function ollamaRuntimeCommandLabel(ref) {
  return defaultOllamaRuntime(ref) === "wsl" ? "wsl.exe ollama" : "ollama";
}

// ---- Version blockers ----

function parseOllamaVersion(text) {
  const match = /(\d+)\.(\d+)\.(\d+)/.exec(String(text ?? ""));
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

function compareOllamaVersions(a, b) {
  for (let index = 0; index < 3; index += 1) {
    if (a[index] !== b[index]) return a[index] < b[index] ? -1 : 1;
  }
  return 0;
}

export function verdictModelLists(payload = currentVerdict()) {
  const verdict = verdictDocument(payload);
  return {
    models: extractModels(verdict),
    blocked: Array.isArray(verdict.blocked_next) ? verdict.blocked_next : [],
    fresh: Array.isArray(verdict.new) ? verdict.new : Array.isArray(verdict.new_models) ? verdict.new_models : [],
  };
}

function catalogModelForRef(ref) {
  const normal = normalizeOllamaRef(ref);
  const { models, blocked, fresh } = verdictModelLists();
  return (
    [...models, ...blocked, ...fresh].find(
      (entry) =>
        isPlainObject(entry) &&
        (normalizeOllamaRef(entry.ollama) === normal || normalizeOllamaRef(entry.ollama_resolved_tag) === normal) &&
        normal !== "",
    ) || null
  );
}

export function ollamaVersionBlocker(ref) {
  const entry = catalogModelForRef(ref);
  const required = entry ? parseOllamaVersion(entry.ollama_min_version) : null;
  if (!required) return null;
  const runtime = defaultOllamaRuntime(ref);
  const runtimes = scanRuntimes();
  const current = parseOllamaVersion((runtime === "wsl" ? runtimes.ollama_wsl : runtimes.ollama)?.version);
  if (!current || compareOllamaVersions(current, required) >= 0) return null;
  return { runtime, required: required.join("."), current: current.join(".") };
}

// ---- WSL box ----

export function wslRuntimeInfo(scan = currentScan()) {
  const runtimes = scanRuntimes(scan);
  const wsl = isPlainObject(runtimes.wsl) ? runtimes.wsl : {};
  const installCommand = nonEmptyText(wsl.install_command) || DEFAULT_WSL_INSTALL_COMMAND;
  const ollamaInstallCommand = nonEmptyText(wsl.ollama_install_command) || DEFAULT_WSL_OLLAMA_INSTALL_COMMAND;
  const testCommand = nonEmptyText(wsl.ollama_test_command) || DEFAULT_WSL_TEST_COMMAND;
  const distributions = Array.isArray(wsl.distributions) ? wsl.distributions : [];
  const distribution = nonEmptyText(wsl.default_distribution) || nonEmptyText(distributions[0]);
  const withDistribution = (title) => (distribution ? title + " · " + distribution : title);
  const row = (kind, title, detail, command, install, copy) => ({ kind, title, detail, command, install, copy });
  if (!isPlainObject(scan)) {
    return row("idle", "Scan requis", "Korvanta vérifiera si Windows natif ou WSL peut lancer Ollama.", installCommand, false, false);
  }
  if (ollamaApiLabel(scan) && runtimes.ollama.reachable === false) {
    return row(
      "warning",
      "Ollama Docker, port fermé",
      "Le conteneur Ollama tourne, mais ce PC ne joint pas le port 11434. Publie 11434:11434 dans Docker, puis relance le scan.",
      OLLAMA_TAGS_ADDRESS,
      false,
      true,
    );
  }
  if (ollamaApiLabel(scan)) {
    return row(
      "ready",
      "Serveur Ollama prêt",
      "Ollama répond sur http://127.0.0.1:11434, sans programme ollama sur ce PC. Installation, mesure et dialogue passent par cette API.",
      OLLAMA_TAGS_ADDRESS,
      false,
      true,
    );
  }
  if (runtimeEntryInstalled(runtimes.ollama_wsl) || wsl.ollama_ready === true) {
    return row("ready", withDistribution("WSL prêt"), "Ollama est accessible via WSL. Commande test : " + testCommand, testCommand, false, true);
  }
  if (wsl.installed === true) {
    return row(
      "warning",
      withDistribution("WSL détecté"),
      "Installe Ollama dans ta distribution WSL si tu veux lancer les modèles côté Linux. Commande : " + ollamaInstallCommand,
      ollamaInstallCommand,
      false,
      true,
    );
  }
  if (scanHostSystem(scan) !== "windows") {
    // WSL belongs to Windows: elsewhere the box speaks of the native runtime only.
    const native = nativeOllamaLabel(scan);
    const result = runtimeEntryInstalled(runtimes.ollama)
      ? row("ready", native + " prêt", "Ollama tourne directement sur ce PC, sans WSL.", "", false, false)
      : row("missing", native + " absent", "Installe Ollama sur ce PC, puis relance le scan.", "", false, false);
    return { ...result, wsl: false };
  }
  if (runtimeEntryInstalled(runtimes.ollama)) {
    return row(
      "ready",
      "Windows natif prêt",
      "Ollama Windows fonctionne. WSL reste optionnel pour les workflows Linux, scripts dev et certains outils.",
      installCommand,
      true,
      true,
    );
  }
  return row(
    "missing",
    "WSL non installé",
    "Optionnel : installer WSL pour lancer Ollama et scripts Linux depuis Windows. Commande : " + installCommand,
    installCommand,
    true,
    true,
  );
}

// ---- Model identity ----

export function modelTitle(model) {
  if (!isPlainObject(model)) return String(model ?? "modèle");
  const name = nonEmptyText(model.name) || nonEmptyText(model.model_name) || nonEmptyText(model.model) || "modèle";
  return (name + " " + String(model.params ?? "")).trim();
}

export function modelOllamaRef(model) {
  if (typeof model === "string") return model;
  if (!isPlainObject(model)) return "";
  const direct = nonEmptyText(model.ollama) || nonEmptyText(model.ollama_ref);
  if (direct) return direct;
  const command = nonEmptyText(model.command);
  if (!command) return "";
  return command.replace(/^wsl\.exe ollama run /, "").replace(/^ollama run /, "").trim();
}

function modelKindWords(model) {
  if (!isPlainObject(model)) return "";
  const explicit = nonEmptyText(model.kind) || nonEmptyText(model.type) || nonEmptyText(model.modality);
  return [modelTitle(model), String(model.params ?? ""), explicit].join(" ").toLowerCase();
}

export function modelKind(model) {
  const text = modelKindWords(model);
  const word = (pattern) => new RegExp("(^|[^a-z0-9])(" + pattern + ")($|[^a-z0-9])").test(text);
  if (word("video|wan")) return "video";
  if (word("image|stable diffusion|sdxl|flux")) return "image";
  if (word("audio|whisper")) return "audio";
  return "texte";
}

export function modelKindLabel(kind) {
  return { video: "Vidéo", image: "Image", audio: "Audio" }[kind] || "Texte";
}

function isActionableTextModel(model) {
  if (!isPlainObject(model)) return true;
  for (const flag of [model.actionable_text, model.actionable_ollama_text]) {
    if (flag === false) return false;
  }
  if (model.actionable_text === true || model.actionable_ollama_text === true) return true;
  return modelKind(model) === "texte";
}

export function isWatchlistRuntime(model) {
  const status = isPlainObject(model) ? model.runtime_status : "";
  return ["ollama_watchlist", "frontier_watchlist", "ollama_frontier_available"].includes(status);
}

function isPilotableTextRuntime(model) {
  if (!isPlainObject(model)) return true;
  if (model.pilotable_text === false || model.pilotable_ollama_text === false) return false;
  if (model.pilotable_text === true || model.pilotable_ollama_text === true) return true;
  return !isWatchlistRuntime(model);
}

export function hasValidOllamaRefFormat(ref) {
  const normal = normalizeOllamaRef(ref);
  return normal !== "" && normal !== "whisper-large-v3" && /^[a-z0-9][a-z0-9._/-]*(?::[a-z0-9][a-z0-9._-]*)?$/.test(normal);
}

export function actionableOllamaRef(model) {
  const ref = modelOllamaRef(model);
  if (!hasValidOllamaRefFormat(ref)) return "";
  if (isPlainObject(model) && (!isActionableTextModel(model) || !isPilotableTextRuntime(model))) return "";
  return ollamaActionRef(ref);
}

export function isStarterModelRef(ref) {
  return normalizeOllamaRef(ref) === STARTER_MODEL;
}
