// Benchmark lookups, runtime readiness, size budgets and install-safety
// verdicts, benchmark windows and labels, and the French explanations of
// Ollama failures.

import { currentBenchmark, currentInstallPreflight, currentScan } from "../lib/facts.js";
import { inShell } from "../lib/commands.js";
import { doctorRuntimeEvidence } from "./doctor-probes.js";
import { runtimeDriverAccelerationExpected } from "./runtime-driver.js";
import {
  STARTER_MODEL,
  actionableOllamaRef,
  apiServerUnreachable,
  defaultOllamaRuntime,
  formatGb,
  hasUsableOllamaRuntime,
  installedModelTitle,
  isOllamaModelInstalled,
  isOllamaModelInstalling,
  modelTitle,
  normalizeOllamaRef,
  ollamaActionRef,
  nativeOllamaLabel,
  ollamaApiLabel,
  ollamaRuntimePayload,
  preferredInstallRef,
  sameOllamaModel,
  scanInstalledModels,
  verdictModelLists,
} from "./model-refs.js";
import { emit } from "../lib/bus.js";
import { lookup, provide } from "../lib/registry.js";
import { finiteNumber, frenchGigabytes, frenchPercent, frenchRate, isPlainObject, nonEmptyText, rejectionText } from "../lib/values.js";

const BENCHMARK_HISTORY_KEY = "korvanta.localHelmora.benchmarkHistory.v1";
const BENCHMARK_HISTORY_CAP = 80;
const INSTALL_PREFLIGHT_SCHEMA = "korvanta.install_safety_preflight.v1";
const INSTALL_PREFLIGHT_LIMITATIONS = Object.freeze([
  "La taille de téléchargement reste une estimation tant qu'Ollama n'expose pas le manifeste complet avant le pull.",
  "Le préflight ne prouve ni la vitesse du modèle ni son offload GPU.",
]);
// The explanation of each kind of Ollama failure the core names.
const FRIENDLY_OLLAMA_ERRORS = Object.freeze({
  gpu_runtime:
    "Ollama a planté côté CUDA sur ce GPU/driver. Utilise « Retester sans GPU » : si le modèle marche en CPU, le pilote/runtime GPU est bien la cause et le matériel principal reste utilisable.",
  unreachable:
    "Le serveur Ollama local n'est pas joignable. Vérifie qu'il est démarré ; avec Docker, vérifie aussi la publication du port 11434, puis actualise le scan.",
  command_missing:
    "La commande Ollama est introuvable et aucun serveur local accessible n'a permis cette opération. Vérifie le runtime indiqué par le scan avant de réinstaller quoi que ce soit.",
  interrupted:
    "Téléchargement interrompu : connexion lente ou modèle trop lourd. Réessaie avec un modèle plus petit ou augmente le délai.",
  model_not_found: "Modèle introuvable dans Ollama. Le catalogue doit être corrigé ou le nom du modèle a changé.",
});

function roundOne(value) {
  return Math.round(value * 10) / 10;
}

// A refusal of the command channel itself (a command this build does not
// bind) is no Ollama failure: it is shown as it is.
const UNBOUND_COMMAND_TEXT = /^Command \S+ not found/;

// The kind the core gave a failure (a record's or a rejection's
// error_kind), "" when it gave none: a failure of another road, or a record
// stored before failures had kinds.
export function ollamaFailureKind(failure) {
  const kind = isPlainObject(failure) ? failure.error_kind : null;
  return typeof kind === "string" && Object.hasOwn(FRIENDLY_OLLAMA_ERRORS, kind) ? kind : "";
}

// The kind of a rejection, as the members a failure record made of it takes.
export function ollamaFailureFields(failure) {
  const kind = ollamaFailureKind(failure);
  return kind ? { error_kind: kind } : {};
}

// A failure's own text: a rejection's message, a record's error.
function ollamaFailureText(failure) {
  if (typeof failure === "string") return failure;
  if (isPlainObject(failure) && !("message" in failure)) return nonEmptyText(failure.error);
  return rejectionText(failure);
}

// What the page says of a failed Ollama operation: FAILURE is the command's
// rejection or its failed record; a failure of a kind the core named is
// explained, any other says its own text (else FALLBACK).
export function friendlyOllamaError(failure, fallback = "") {
  const text = nonEmptyText(ollamaFailureText(failure)) || fallback;
  if (UNBOUND_COMMAND_TEXT.test(text)) return text;
  return FRIENDLY_OLLAMA_ERRORS[ollamaFailureKind(failure)] ?? text;
}

// ---- Benchmark history and lookups ----

export function readBenchmarkHistory() {
  try {
    const parsed = JSON.parse(localStorage.getItem(BENCHMARK_HISTORY_KEY) || "[]");
    return Array.isArray(parsed) ? parsed.filter(isPlainObject) : [];
  } catch (error) {
    return [];
  }
}

// Saves one measured result in the history, through the wrappers other
// panels added (wrapSaveBenchmarkHistoryEntry).
export function saveBenchmarkHistoryEntry(...args) {
  return saveBenchmarkHistoryEntryNow(...args);
}

// Replaces the saver by wrap(current saver).
export function wrapSaveBenchmarkHistoryEntry(wrap) {
  saveBenchmarkHistoryEntryNow = wrap(saveBenchmarkHistoryEntryNow);
}

let saveBenchmarkHistoryEntryNow = saveBenchmarkHistoryEntryAsIs;

function saveBenchmarkHistoryEntryAsIs(result) {
  if (!isPlainObject(result)) return;
  const history = [result, ...readBenchmarkHistory()].slice(0, BENCHMARK_HISTORY_CAP);
  try {
    localStorage.setItem(BENCHMARK_HISTORY_KEY, JSON.stringify(history));
  } catch (error) {
    // A full or refused storage keeps the current result only.
  }
  emit("benchmark-measured", result);
}

export function successfulBenchmarkFor(model) {
  const ref = normalizeOllamaRef(model);
  const same = (entry) => isPlainObject(entry) && entry.success === true && sameOllamaModel(entry.model, ref);
  if (same(currentBenchmark())) return currentBenchmark();
  return readBenchmarkHistory().find(same) || null;
}

export function hasSuccessfulBenchmarkFor(model) {
  return Boolean(successfulBenchmarkFor(model));
}

function latestBenchmarkFor(model, mode) {
  const ref = normalizeOllamaRef(model);
  const matches = (entry) =>
    isPlainObject(entry) &&
    sameOllamaModel(entry.model, ref) &&
    (!mode || (nonEmptyText(entry.execution_mode) || "auto") === mode);
  if (matches(currentBenchmark())) return currentBenchmark();
  return readBenchmarkHistory().find(matches) || null;
}

export function isCudaBenchmarkFailure(result) {
  return isPlainObject(result) && result.success !== true && ollamaFailureKind(result) === "gpu_runtime";
}

export function benchmarkTimedOut(result) {
  if (!isPlainObject(result)) return false;
  if (result.timed_out === true) return true;
  const text = (String(result.error ?? "") + " " + String(result.output_preview ?? "")).toLowerCase();
  return ["timeout", "timed out", "stopp", "délai dépassé", "delai depasse"].some((word) => text.includes(word));
}

export function benchmarkRate(result) {
  return (isPlainObject(result) && finiteNumber(result.estimated_tokens_per_second)) || 0;
}

// ---- Runtime readiness ----

export function runtimeReadinessState(model = STARTER_MODEL) {
  const scan = currentScan();
  const row = (key, label, detail, tone, evidence) => (evidence ? { key, label, detail, tone, evidence } : { key, label, detail, tone });
  if (!isPlainObject(scan)) return row("unscanned", "À analyser", "Aucun runtime vérifié.", "neutral");
  if (!hasUsableOllamaRuntime(scan)) return row("missing", "Ollama absent", "Installe le moteur local avant le test.", "bad");
  const expected = runtimeDriverAccelerationExpected(scan);
  const automatic = latestBenchmarkFor(model, "auto");
  if (automatic && automatic.success === true) {
    const evidence = doctorRuntimeEvidence(scan, model);
    const rate = frenchRate(benchmarkRate(automatic));
    const share = frenchPercent(finiteNumber(evidence.gpu_offload_percent) ?? 0);
    if (evidence.status === "gpu-proven") {
      return row("ready", "Accélération GPU observée", rate + " tok/s · " + share + " du modèle en VRAM selon Ollama /api/ps.", "ok", evidence);
    }
    if (evidence.status === "hybrid-proven") {
      return row("ready", "Exécution hybride observée", rate + " tok/s · " + share + " du modèle en VRAM, reste sur CPU."
, "ok", evidence);
    }
    const cpuDetail = rate + " tok/s · Ollama /api/ps observe 0\u00a0% du modèle en VRAM.";
    if (evidence.status === "cpu-proven") {
      return expected
        ? row("cpu-only", "Runtime automatique sur CPU", cpuDetail, "warn", evidence)
        : row("ready", "Exécution CPU observée", cpuDetail, "ok", evidence);
    }
    return row(
      "ready",
      "Runtime automatique validé · GPU non prouvé",
      rate + " tok/s, sans preuve d'allocation CPU/GPU renvoyée par Ollama /api/ps.",
      "warn",
      evidence,
    );
  }
  const cpuRun = (entry) => isPlainObject(entry) && entry.success === true && entry.execution_mode === "cpu" && sameOllamaModel(entry.model, model);
  const cpu = readBenchmarkHistory().find(cpuRun) || (cpuRun(currentBenchmark()) ? currentBenchmark() : null);
  if (cpu) {
    const rate = frenchRate(benchmarkRate(cpu));
    return expected
      ? row(
          "cpu-only",
          "CPU validé · accélération GPU à vérifier",
          rate + " tok/s sans GPU. Le modèle fonctionne ; pilote et backend restent à vérifier sans conclure trop vite.",
          "warn",
        )
      : row("ready", "Exécution CPU validée", rate + " tok/s sur CPU. Aucun GPU accélérateur attendu n'est affirmé.", "ok");
  }
  if (isCudaBenchmarkFailure(automatic)) {
    return row("cuda-blocked", "GPU/CUDA bloqué", "Reteste sans GPU pour isoler le pilote du reste de la machine.", "bad");
  }
  return row("untested", "À mesurer", "Lance le modèle léger pour vérifier la chaîne locale.", "neutral");
}

// The machine panels' runtime cell.
export function runtimeReadiness() {
  return runtimeReadinessState(STARTER_MODEL);
}

// ---- Machine memory ----

export function effectiveModelMemoryGb(scan = currentScan()) {
  if (!isPlainObject(scan)) return 0;
  const vram = finiteNumber(scan.vram_gb) ?? 0;
  if (scan.unified_memory !== true) return vram;
  const ram = finiteNumber(scan.ram_gb) ?? 0;
  const floor = ram >= 128 ? 48 : ram >= 96 ? 36 : ram >= 64 ? 24 : ram >= 32 ? 12 : 0;
  return Math.max(vram, floor);
}

export function memoryDisplayLabel(scan = currentScan()) {
  if (!isPlainObject(scan)) return "VRAM non déterminée";
  if (scan.unified_memory === true) return formatGb(finiteNumber(scan.ram_gb) ?? 0) + " unifiée";
  const vram = finiteNumber(scan.vram_gb);
  return vram === null ? "VRAM non déterminée" : formatGb(vram);
}

// ---- Size budget ----

function catalogModelForOllamaRef(ref) {
  return verdictModelLists().models.find((entry) => {
    const actionable = actionableOllamaRef(entry);
    return actionable && sameOllamaModel(actionable, ref);
  }) || null;
}

export function modelRequiredVram(model) {
  if (!isPlainObject(model)) return 0;
  for (const name of ["vram_q4", "vram", "vram_gb"]) {
    const value = model[name];
    if (typeof value === "number" && Number.isFinite(value) && value > 0) return value;
  }
  return 0;
}

function parameterCountEstimate(ref) {
  const text = normalizeOllamaRef(ref);
  if (/0[._-]?6b/.test(text)) return 0.6;
  if (text.includes("8x7b")) return 26;
  const match = /(?:^|[:/_-])(\d+(?:\.\d+)?)b(?:$|[^a-z0-9])/.exec(text) || /(\d+(?:\.\d+)?)b/.exec(text);
  if (!match) return null;
  const number = Number(match[1]);
  if (!(number > 0)) return null;
  return Math.max(0.5, roundOne(number * 0.64));
}

export function modelInstallSizeBudget(ref) {
  let size = null;
  let source = "unknown";
  const installed = scanInstalledModels().find((model) => sameOllamaModel(installedModelTitle(model), ref));
  const installedSize = installed ? finiteNumber(installed.size_gb) : null;
  const catalogue = catalogModelForOllamaRef(ref);
  const q4 = catalogue ? finiteNumber(catalogue.vram_q4) : null;
  if (installedSize !== null && installedSize > 0) {
    size = installedSize;
    source = "installed_model_size";
  } else if (q4 !== null && q4 > 0) {
    size = q4;
    source = "catalog_q4_proxy";
  } else {
    const estimate = parameterCountEstimate(ref);
    if (estimate !== null) {
      size = estimate;
      source = "parameter_count_estimate";
    }
  }
  if (size === null) {
    return { estimated_download_gb: null, estimated_upper_gb: null, reserve_gb: 8, required_free_gb: null, source };
  }
  const upper = roundOne(Math.max(size + 0.4, size * 1.18));
  const reserve = size <= 1 ? 3 : size <= 10 ? 6 : 10;
  return {
    estimated_download_gb: roundOne(size),
    estimated_upper_gb: upper,
    reserve_gb: reserve,
    required_free_gb: roundOne(upper + reserve),
    source,
  };
}

// ---- Install-safety verdict ----

function runtimeReadyLabel(runtime) {
  return runtime === "ollama-wsl" || runtime === "wsl" ? "Ollama WSL" : "Ollama";
}

export function evaluateInstallSafetyPreflight(model, facts = {}) {
  const ref = normalizeOllamaRef(model);
  const probe = isPlainObject(facts) ? facts : {};
  const rawFree = probe.storage_free_gb;
  const free = typeof rawFree === "number" && Number.isFinite(rawFree) && rawFree >= 0 ? roundOne(rawFree) : null;
  const probeRuntime = nonEmptyText(probe.runtime) || defaultOllamaRuntime(ref);
  const runtime = probeRuntime === "ollama-wsl" ? "wsl" : probeRuntime;
  const runtimeReady = probe.runtime_ready !== false;
  const alreadyInstalled = probe.model_already_installed === true || isOllamaModelInstalled(ref);
  const budget = modelInstallSizeBudget(ref);
  const scope = nonEmptyText(probe.storage_scope) || "unknown_model_store";
  const source = nonEmptyText(probe.storage_source) || "unknown";

  const blockers = [];
  if (!runtimeReady) {
    blockers.push(
      apiServerUnreachable()
        ? "Le conteneur Ollama tourne, mais son port 11434 n'est pas publié : publie 11434:11434 dans Docker, puis relance le scan."
        : "Le runtime " + runtimeReadyLabel(probeRuntime) + " ne répond pas.",
    );
  }
  if (free !== null && budget.required_free_gb !== null && free < budget.required_free_gb) {
    blockers.push(frenchGigabytes(free) + " libres mesurés, " + frenchGigabytes(budget.required_free_gb) + " requis avec réserve.");
  }
  const warnings = [];
  if (source === "ollama_api_no_local_store") {
    warnings.push(
      "Serveur sans programme ollama sur ce PC : l'espace du volume de modèles (conteneur Docker par exemple) n'est pas mesurable d'ici.",
    );
  } else if (free === null) {
    warnings.push("L'espace du volume Ollama n'a pas pu être mesuré.");
  }
  if (scope === "system_volume_fallback") {
    warnings.push("Le volume système est utilisé comme repli ; un dossier Ollama personnalisé reste à confirmer.");
  }
  if (budget.estimated_download_gb === null) warnings.push("La taille du modèle est inconnue dans le catalogue local.");
  const catalogue = catalogModelForOllamaRef(ref);
  const q4 = catalogue ? finiteNumber(catalogue.vram_q4) ?? 0 : 0;
  const memory = effectiveModelMemoryGb();
  if (q4 > 0 && memory > 0 && q4 > memory) {
    warnings.push(frenchGigabytes(q4) + " estimés en Q4 pour " + frenchGigabytes(memory) + " de mémoire modèle disponible ; offload CPU ou échec possible.");
  }
  const verdict = alreadyInstalled ? "already_installed" : blockers.length ? "blocked" : warnings.length ? "warning" : "ready";
  const checkedMs = finiteNumber(probe.checked_at_ms);
  return {
    schema: INSTALL_PREFLIGHT_SCHEMA,
    checked_at: new Date(checkedMs !== null ? checkedMs : Date.now()).toISOString(),
    machine_key: (isPlainObject(currentScan()) && nonEmptyText(currentScan().machine_key)) || "",
    model: ref,
    runtime,
    verdict,
    allowed: verdict !== "blocked",
    requires_confirmation: verdict === "warning" && ref !== STARTER_MODEL,
    runtime_ready: runtimeReady,
    model_already_installed: alreadyInstalled,
    storage_free_gb: free,
    storage_scope: scope,
    storage_source: source,
    storage_path_exposed: false,
    estimated_download_gb: budget.estimated_download_gb,
    estimated_upper_gb: budget.estimated_upper_gb,
    reserve_gb: budget.reserve_gb,
    required_free_gb: budget.required_free_gb,
    source: budget.source,
    blockers,
    warnings,
    limitations: [...INSTALL_PREFLIGHT_LIMITATIONS],
  };
}

// The verdict after a failed preflight command: unknown storage, the probe's
// own warning first, and a confirmation unless the verdict blocks.
export function substitutePreflightVerdict(model) {
  const verdict = evaluateInstallSafetyPreflight(model, {
    runtime: defaultOllamaRuntime(model),
    runtime_ready: hasUsableOllamaRuntime(),
    model_already_installed: isOllamaModelInstalled(model),
    storage_scope: "unknown_model_store",
    storage_source: "preflight_command_unavailable",
  });
  verdict.warnings.unshift("La sonde native du volume Ollama est indisponible ; vérification manuelle requise.");
  if (verdict.verdict !== "already_installed") verdict.verdict = verdict.blockers.length ? "blocked" : "warning";
  verdict.allowed = verdict.verdict !== "blocked";
  verdict.requires_confirmation = verdict.allowed && verdict.verdict !== "already_installed" && verdict.model !== STARTER_MODEL;
  return verdict;
}

export function installSafetyPreflightSummary() {
  const verdict = currentInstallPreflight();
  const key = (isPlainObject(currentScan()) && nonEmptyText(currentScan().machine_key)) || "";
  if (!isPlainObject(verdict) || !key || verdict.machine_key !== key) return null;
  return {
    schema: verdict.schema,
    checked_at: verdict.checked_at,
    model: verdict.model,
    runtime: verdict.runtime,
    verdict: verdict.verdict,
    allowed: verdict.allowed,
    storage_free_gb: verdict.storage_free_gb,
    estimated_download_gb: verdict.estimated_download_gb,
    required_free_gb: verdict.required_free_gb,
    reserve_gb: verdict.reserve_gb,
    storage_scope: verdict.storage_scope,
    storage_source: verdict.storage_source,
    storage_path_exposed: false,
    blockers: [...verdict.blockers],
    warnings: [...verdict.warnings],
  };
}

function preflightRuntimeLabel(runtime) {
  if (runtime === "wsl") return "Ollama WSL";
  if (ollamaApiLabel()) return "serveur Ollama";
  return nativeOllamaLabel();
}

// The console lines of a verdict: [text, tone] pairs.
export function installSafetyPreflightLines(verdict) {
  const free = verdict.storage_free_gb === null ? "espace inconnu" : frenchGigabytes(verdict.storage_free_gb) + " libres";
  const required = verdict.required_free_gb === null ? "besoin inconnu" : frenchGigabytes(verdict.required_free_gb) + " requis avec réserve";
  const tone = verdict.verdict === "blocked" ? "erreur" : verdict.verdict === "warning" ? "alerte" : "ok";
  return [
    ["Préflight " + preflightRuntimeLabel(verdict.runtime) + " : " + free + " · " + required + ".", tone],
    ...verdict.blockers.map((text) => [text, "erreur"]),
    ...verdict.warnings.map((text) => [text, "alerte"]),
  ];
}

// The probe of the demonstration: made up from the last scan.
function demoPreflightFacts(ref) {
  const scan = isPlainObject(currentScan()) ? currentScan() : {};
  const free = finiteNumber(scan.storage_free_gb);
  return {
    schema: INSTALL_PREFLIGHT_SCHEMA,
    model: ref,
    runtime: defaultOllamaRuntime(ref) === "wsl" ? "ollama-wsl" : "ollama",
    runtime_ready: hasUsableOllamaRuntime(),
    model_already_installed: isOllamaModelInstalled(ref),
    storage_free_gb: free === null ? undefined : free,
    storage_scope: "system_volume_fallback",
    storage_source: "browser_demo",
    storage_path_exposed: false,
    checked_at_ms: Date.now(),
  };
}

// Runs the core's probe and keeps the verdict; a failed command rejects.
// call: the command call of the panel that asks.
export async function runInstallSafetyPreflight(model, call) {
  const ref = preferredInstallRef(model);
  const facts = inShell
    ? await call("preflight_ollama_install", { request: { model: ref, ...ollamaRuntimePayload(ref) } })
    : demoPreflightFacts(ref);
  const verdict = evaluateInstallSafetyPreflight(ref, facts);
  storeInstallSafetyPreflight(verdict);
  return verdict;
}

export function storeInstallSafetyPreflight(verdict) {
  lookup("replaceInstallPreflight")?.(verdict);
  lookup("invalidateCapabilityPassport")?.();
}

// ---- Benchmark window and labels ----

export function benchmarkTimeoutSeconds(model) {
  const size = modelInstallSizeBudget(model).estimated_download_gb ?? 0;
  const memory = effectiveModelMemoryGb();
  if (size >= 24 && memory > 0 && size > memory * 0.9) return 120;
  if (size >= 20) return 90;
  return 45;
}

const SIZE_LABEL_RULES = Object.freeze([
  [(ref) => ref.includes("nous-hermes2-mixtral") || ref.includes("8x7b"), "26 Go (Q4_0)"],
  [(ref) => ref.startsWith("qwen3.8:27b"), "18 Go (MTP Q4_K_M officiel)"],
  [(ref) => ref.includes("70b"), "40 Go ou plus"],
  [(ref) => ref.includes("35b"), "20-26 Go"],
  [(ref) => ref.includes("32b"), "18-24 Go"],
  [(ref) => ref.includes("30b") || ref.includes("27b"), "18-20 Go"],
  [(ref) => ref.includes("14b"), "8-12 Go"],
  [(ref) => ref.includes("0.6b") || ref.includes("1.7b"), "moins de 2 Go"],
  [(ref) => ref.includes("8b") || ref.includes("7b"), "4-6 Go"],
  [(ref) => ref.includes("4b"), "2-4 Go"],
  [(ref) => ref.includes("3b") || ref.includes("1.5b"), "1-3 Go"],
]);

export function estimatedModelSizeLabel(ref) {
  const text = normalizeOllamaRef(ref);
  const rule = SIZE_LABEL_RULES.find(([test]) => test(text));
  return rule ? rule[1] : "taille variable";
}

export function benchmarkModelIdentityKey(ref) {
  if (sameOllamaModel(ref, "hermes3:8b")) return "hermes3:8b";
  if (sameOllamaModel(ref, "nous-hermes2-mixtral:8x7b")) return "nous-hermes2-mixtral:8x7b";
  return normalizeOllamaRef(ref);
}

export function benchmarkModelDisplayLabel(ref) {
  const normal = normalizeOllamaRef(ref);
  if (!normal) return "modèle local";
  const identity = benchmarkModelIdentityKey(normal);
  if (identity === "hermes3:8b") return "Hermes 3 8B · " + normal;
  if (identity === "nous-hermes2-mixtral:8x7b") return "Nous Hermes 2 Mixtral 8x7B · " + normal;
  const catalogue = catalogModelForOllamaRef(normal);
  return catalogue ? modelTitle(catalogue) + " · " + normal : normal;
}

export function benchmarkOutcomeLabel(result) {
  if (isPlainObject(result) && result.success === true) return "Test réussi";
  if (benchmarkTimedOut(result)) return "Test incomplet · délai dépassé";
  if (isCudaBenchmarkFailure(result)) return "Test bloqué · GPU/CUDA";
  return "Test terminé avec erreur";
}

export function friendlyBenchmarkError(result) {
  const record = isPlainObject(result) ? result : {};
  if (!benchmarkTimedOut(record)) return friendlyOllamaError(record, nonEmptyText(record.output_preview) || "Sortie vide");
  const seconds = Math.max(1, Math.round((finiteNumber(record.elapsed_ms) ?? 0) / 1000));
  const size = modelInstallSizeBudget(record.model).estimated_download_gb ?? 0;
  const memory = effectiveModelMemoryGb();
  const label = benchmarkOutcomeLabel(record);
  if (size >= 20 && memory > 0 && size > memory * 0.9) {
    return (
      label + " : délai de test atteint après " + seconds + " s. Le modèle pèse environ " + formatGb(size) + " pour " +
      formatGb(memory) +
      " de mémoire GPU disponible et utilise l'offload RAM. Le test est incomplet, pas une preuve d'incompatibilité. Relance « Bench long » ou teste Hermes 3 8B."
    );
  }
  return (
    label + " : délai de test atteint après " + seconds +
    " s avant une réponse complète. Ce résultat est incomplet, pas une preuve que le modèle est incompatible. Relance le test ou essaie un modèle plus léger."
  );
}

// ---- Benchmark preflight snapshot ----

export function benchmarkPreflightSnapshot(model) {
  const ref = ollamaActionRef(model);
  if (!ref) return null;
  const budget = modelInstallSizeBudget(ref);
  const size = budget.estimated_download_gb ?? 0;
  const memory = effectiveModelMemoryGb();
  const installed = isOllamaModelInstalled(ref);
  const installing = isOllamaModelInstalling(ref);
  const timeout = benchmarkTimeoutSeconds(ref);
  const scan = isPlainObject(currentScan()) ? currentScan() : null;
  const runtime = scan ? defaultOllamaRuntime(ref) : "";
  const runtimeLabel =
    runtime === "wsl"
      ? "Ollama WSL"
      : runtime === "native"
        ? ollamaApiLabel()
          ? "Serveur Ollama (API 11434)"
          : nativeOllamaLabel()
        : "À confirmer après scan";
  const sourceLabel =
    {
      installed_model_size: "taille installée",
      catalog_q4_proxy: "estimation Q4",
      parameter_count_estimate: "estimation paramètres",
    }[budget.source] || "taille non confirmée";
  const sizeLabel = size > 0 ? frenchGigabytes(size) + " · " + sourceLabel : "Taille non confirmée";
  const unified = Boolean(scan && scan.unified_memory === true);
  const memoryLabel = unified
    ? memory > 0
      ? formatGb(memory) + " de budget modèle unifié estimé"
      : "Budget mémoire unifiée non confirmé"
    : memory > 0
      ? formatGb(memory) + " de VRAM détectée"
      : "VRAM non confirmée";
  let tone = "neutral";
  let detail;
  const ram = scan ? finiteNumber(scan.ram_gb) ?? 0 : 0;
  if (size > 0 && memory > 0 && size > memory) {
    tone = "warning";
    detail =
      formatGb(size) + " pour " + formatGb(memory) + " de mémoire modèle : offload " +
      (ram > 0 ? "vers les " + formatGb(ram) + " de RAM " : "RAM ") + "probable. Le premier chargement peut être long.";
  } else if (size > 0 && memory > 0 && size > memory * 0.85) {
    tone = "warning";
    detail = formatGb(size) + " pour " + formatGb(memory) + " disponibles : marge faible, à confirmer par la mesure Ollama.";
  } else if (size > 0 && memory > 0) {
    tone = "ready";
    detail = formatGb(size) + " pour " + formatGb(memory) + " disponibles : placement GPU plausible, à confirmer par Ollama pendant le test.";
  } else if (scan) {
    detail = "La mémoire GPU ou la taille du modèle n'est pas confirmée ; le benchmark restera la preuve d'exécution.";
  } else {
    detail = "Le scan matériel précisera si le modèle peut rester sur le GPU ou doit utiliser la RAM.";
  }
  return {
    model: ref,
    label: benchmarkModelDisplayLabel(ref),
    installed,
    installing,
    status_label: installing ? "Téléchargement en cours" : installed ? "Installé" : "Installation préalable",
    runtime,
    runtime_label: runtimeLabel,
    size_gb: size > 0 ? size : null,
    size_label: sizeLabel,
    available_model_memory_gb: memory > 0 ? memory : null,
    memory_label: memoryLabel,
    timeout_seconds: timeout,
    test_label: (timeout > 45 ? "Test long · " : "Tester · ") + timeout + " s",
    tone,
    detail,
  };
}

provide({ installSafetyPreflightSummary, readBenchmarkHistory });
