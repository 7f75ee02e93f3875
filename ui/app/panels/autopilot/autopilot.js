// Runtime tuning panel: three bounded Ollama tunings (context, batch, threads)
// of one installed model measured with the same short prompt, scored for the
// usage profile; the person applies the recommended one, which later
// benchmarks and chats of that model send, and can restore the former one.

import { currentScan } from "../../lib/facts.js";
import { PANEL_NOT_INSTALLED } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
import {
  appendOperationLine,
  finishOperationMonitor,
  resetOperationConsole,
  setOperationFocus,
  setStatus,
} from "../status/status.js";
import {
  defaultOllamaRuntime,
  isOllamaModelInstalled,
  normalizeOllamaRef,
  ollamaActionRef,
  ollamaRuntimePayload,
  sameOllamaModel,
} from "../../shared/model-refs.js";
import {
  benchmarkTimeoutSeconds,
  friendlyBenchmarkError,
  modelInstallSizeBudget,
  ollamaFailureFields,
  saveBenchmarkHistoryEntry,
} from "../../shared/model-rules.js";
import { activeUsageProfile } from "../../shared/usage-profiles.js";
import { arenaNode, arenaNumber, arenaRate } from "../arena/arena.js";
import { lookup, provide, redrawOffered } from "../../lib/registry.js";
import { finiteNumber, isPlainObject, nonEmptyText, rejectionText } from "../../lib/values.js";

// The command call: the context's, from the panel's install on.
let call = () => Promise.reject(PANEL_NOT_INSTALLED);

// The last autopilot run (forgotten on a new scan).
const held = { modelAutopilotRun: null };
provide({
  currentAutopilotRun: () => held.modelAutopilotRun,
  replaceAutopilotRun: (run) => {
    held.modelAutopilotRun = run ?? null;
  },
  forgetAutopilotRun: () => {
    held.modelAutopilotRun = null;
  },
});

// The panel's elements, set at install.
let elements = {};
// each profile's measure, under the run button
const measuring = runningLine(() => elements.runModelAutopilotBtn);

export const MODEL_AUTOPILOT_PROTOCOL = "korvanta.autopilot.v1";
const MODEL_AUTOPILOT_STORE_KEY = "korvanta.localHelmora.modelAutopilotProfiles.v1";
const MODEL_AUTOPILOT_STORE_SCHEMA = "korvanta.model_autopilot.profiles.v1";
const MODEL_AUTOPILOT_PROMPT = "Réponds uniquement sur une ligne : AUTO-42 | VRAM | benchmark local.";
const MODEL_AUTOPILOT_MIN_TIMEOUT = 55;

function modelAutopilotTuningLabel(tuning) {
  const value = isPlainObject(tuning) ? tuning : {};
  return "ctx " + value.num_ctx + " · batch " + value.num_batch + " · threads " + value.num_thread;
}

// The three candidate tunings for `model` on the scanned machine.
export function modelAutopilotProfiles(model, scan = currentScan()) {
  const machine = isPlainObject(scan) ? scan : {};
  const cores = Math.min(64, Math.max(1, Math.round(finiteNumber(machine.cpu_cores) ?? 4)));
  const ram = finiteNumber(machine.ram_gb);
  const vram = finiteNumber(machine.vram_gb) ?? 0;
  const size = finiteNumber(modelInstallSizeBudget(model).estimated_download_gb);
  const constrained = (ram !== null && ram >= 1 && ram <= 12) || (ram !== null && size !== null && size > 0 && size >= 0.65 * ram);
  const qualityContext = constrained ? 4096 : (ram ?? 0) >= 32 || vram >= 12 ? 8192 : 6144;
  const balancedContext = qualityContext <= 4096 ? 3072 : 4096;
  const balancedBatch = vram >= 8 || machine.unified_memory === true ? 256 : 128;
  return [
    { key: "fast", label: "Rapide", detail: "Contexte court et charge mémoire contenue.", tuning: { num_ctx: 2048, num_batch: 128, num_thread: Math.min(cores, 8) } },
    { key: "balanced", label: "Équilibré", detail: "Réglage quotidien entre débit et contexte.", tuning: { num_ctx: balancedContext, num_batch: balancedBatch, num_thread: Math.min(cores, 12) } },
    { key: "quality", label: "Qualité / contexte", detail: "Plus de contexte ; la quantification du modèle reste inchangée.", tuning: { num_ctx: qualityContext, num_batch: 128, num_thread: Math.min(cores, 16) } },
  ];
}

// Scores the results in place for the usage profile and gives the recommended one.
export function scoreModelAutopilotResults(results, usage = "") {
  const successes = results.filter((result) => result.success === true);
  const rate = (result) => finiteNumber(result.estimated_tokens_per_second) ?? 0;
  const prompt = (result) => finiteNumber(result.prompt_tokens_per_second) ?? 0;
  const context = (result) => finiteNumber(result.tuning?.num_ctx) ?? 0;
  const maxSpeed = Math.max(1, ...successes.map(rate));
  const maxPrompt = Math.max(1, ...successes.map(prompt));
  const maxContext = Math.max(1, ...successes.map(context));
  const minContext = successes.length ? Math.min(...successes.map(context)) : 0;
  const balanced = successes.find((result) => result.autopilot_profile === "balanced");
  const target = usage === "portable" ? minContext : usage === "memory" ? maxContext : balanced ? context(balanced) : maxContext;
  const weights = usage === "portable" ? [0.55, 0.2, 0.15, 0.1] : usage === "memory" ? [0.28, 0.12, 0.5, 0.1] : [0.42, 0.18, 0.3, 0.1];
  let recommended = null;
  for (const result of results) {
    if (result.success !== true) {
      result.autopilot_score = 0;
      continue;
    }
    const speed = rate(result) / maxSpeed;
    const promptPart = prompt(result) > 0 ? prompt(result) / maxPrompt : speed;
    const contextPart = Math.max(0, 1 - Math.abs(context(result) - target) / Math.max(target, 1));
    const proof = result.autopilot_proof_ok === true ? 1 : 0.4;
    const sum = weights[0] * speed + weights[1] * promptPart + weights[2] * contextPart + weights[3] * proof;
    result.autopilot_score = Math.min(100, Math.max(0, Math.round(100 * sum)));
    if (!recommended || result.autopilot_score > recommended.autopilot_score) recommended = result;
  }
  return recommended;
}

// ---- Stored tunings ----

export function readModelAutopilotStore() {
  try {
    const parsed = JSON.parse(localStorage.getItem(MODEL_AUTOPILOT_STORE_KEY) || "null");
    if (isPlainObject(parsed) && parsed.schema === MODEL_AUTOPILOT_STORE_SCHEMA && isPlainObject(parsed.profiles)) return parsed;
  } catch (error) {
    // An unreadable store reads as empty.
  }
  return { schema: MODEL_AUTOPILOT_STORE_SCHEMA, profiles: {} };
}

function writeModelAutopilotStore(store) {
  try {
    localStorage.setItem(MODEL_AUTOPILOT_STORE_KEY, JSON.stringify(store));
    return true;
  } catch (error) {
    return false;
  }
}

function modelAutopilotBindingKey(model) {
  const machine = (isPlainObject(currentScan()) && nonEmptyText(currentScan().machine_key)) || "unscanned";
  return machine + "|" + defaultOllamaRuntime(model) + "|" + normalizeOllamaRef(model);
}

export function modelAutopilotPanelModel() {
  return ollamaActionRef(lookup("benchmarkFormText")?.("model") ?? "");
}

export function activeModelAutopilotProfile(model = modelAutopilotPanelModel()) {
  if (!model) return null;
  const binding = readModelAutopilotStore().profiles[modelAutopilotBindingKey(model)];
  return isPlainObject(binding) && isPlainObject(binding.active) ? binding.active : null;
}

// The active tuning of `model` as the request's tuning, with its names.
export function activeModelAutopilotTuning(model = modelAutopilotPanelModel()) {
  const active = activeModelAutopilotProfile(model);
  if (!active || !isPlainObject(active.tuning)) return null;
  return { ...active.tuning, profile: active.key, label: active.label, tuning_label: modelAutopilotTuningLabel(active.tuning) };
}

export function modelAutopilotTuningPayload(model) {
  const active = activeModelAutopilotProfile(model);
  return active && isPlainObject(active.tuning) ? { tuning: active.tuning } : {};
}

export function modelAutopilotSnapshot(model = modelAutopilotPanelModel()) {
  const run = isPlainObject(held.modelAutopilotRun) && (!model || sameOllamaModel(held.modelAutopilotRun.model, model)) ? held.modelAutopilotRun : null;
  const active = activeModelAutopilotProfile(model || run?.model);
  if (!run && !active) return null;
  const recommended = run ? run.recommended : null;
  return {
    schema: MODEL_AUTOPILOT_PROTOCOL,
    model: run ? run.model : normalizeOllamaRef(model),
    runtime: run ? run.runtime : defaultOllamaRuntime(model),
    measured_at: run ? run.measured_at : null,
    budget: run ? run.budget : { profiles: 3, timeout_seconds_each: MODEL_AUTOPILOT_MIN_TIMEOUT, downloads: 0 },
    recommended: recommended
      ? {
          key: recommended.autopilot_profile,
          label: recommended.autopilot_label,
          score: recommended.autopilot_score,
          tuning: recommended.tuning,
          tokens_per_second: finiteNumber(recommended.estimated_tokens_per_second) ?? 0,
          prompt_tokens_per_second: finiteNumber(recommended.prompt_tokens_per_second) ?? 0,
        }
      : null,
    active: active
      ? { key: active.key, label: active.label, tuning: active.tuning, applied_at: active.applied_at, measured_tokens_per_second: active.measured_tokens_per_second }
      : null,
    results: (run ? run.results : []).map((result) => ({
      key: result.autopilot_profile,
      label: result.autopilot_label,
      success: result.success === true,
      score: result.autopilot_score ?? 0,
      tuning: result.tuning,
      tokens_per_second: finiteNumber(result.estimated_tokens_per_second) ?? 0,
      prompt_tokens_per_second: finiteNumber(result.prompt_tokens_per_second) ?? 0,
      elapsed_ms: finiteNumber(result.elapsed_ms) ?? 0,
      measurement_source: result.measurement_source ?? null,
      runtime_processor: nonEmptyText(result.runtime_processor) || "unknown",
      gpu_offload_percent: finiteNumber(result.runtime_gpu_offload_percent),
    })),
  };
}

// ---- Campaign ----

let modelAutopilotBusy = false;

function modelAutopilotUsageKey() {
  const profile = activeUsageProfile();
  return isPlainObject(profile) ? profile.key : "";
}

async function runModelAutopilotProfile(model, profile, timeout) {
  appendOperationLine(profile.label + " · " + modelAutopilotTuningLabel(profile.tuning), "info");
  setStatus("Zoziz Avuzizora " + profile.label + " : " + model + "...");
  const started = Date.now();
  const fields = { autopilot_profile: profile.key, autopilot_label: profile.label, tuning: profile.tuning };
  const runtime = defaultOllamaRuntime(model);
  const machineKey = (isPlainObject(currentScan()) && nonEmptyText(currentScan().machine_key)) || "";
  let result;
  try {
    const answer = await measuring.during("Profil " + profile.label + " de " + model + " en cours", () =>
      call("benchmark_ollama", {
        request: {
          model,
          prompt: MODEL_AUTOPILOT_PROMPT,
          timeout_seconds: timeout,
          protocol: MODEL_AUTOPILOT_PROTOCOL,
          tuning: profile.tuning,
          ...ollamaRuntimePayload(model),
        },
      }),
      { asks: true },
    );
    const record = isPlainObject(answer) ? answer : {};
    const preview = String(record.output_preview ?? "").toLowerCase();
    result = {
      ...record,
      machine_key: machineKey,
      runtime,
      benchmark_protocol: MODEL_AUTOPILOT_PROTOCOL,
      protocol: MODEL_AUTOPILOT_PROTOCOL,
      ...fields,
      autopilot_proof_ok: preview.includes("auto-42") && preview.includes("vram"),
    };
  } catch (error) {
    const text = nonEmptyText(rejectionText(error)) || "Zoziz Avuzizora Ollama interrompu.";
    result = {
      model,
      success: false,
      timed_out: lookup("benchmarkFailureTimedOut")?.(text) === true,
      elapsed_ms: Math.max(0, Date.now() - started),
      error: text,
      ...ollamaFailureFields(error),
      ...fields,
      autopilot_score: 0,
    };
  }
  appendOperationLine(
    result.success === true ? profile.label + ": " + arenaNumber(arenaRate(result)) + " tok/s" : friendlyBenchmarkError(result),
    result.success === true ? "ok" : "alerte",
  );
  return result;
}

async function runModelAutopilot() {
  if (modelAutopilotBusy) return null;
  const model = modelAutopilotPanelModel();
  if (!isPlainObject(currentScan()) || !model || !isOllamaModelInstalled(model)) {
    setStatus("Zoziz Avuzizora exige un modèle déjà installé", "warn");
    return null;
  }
  const profiles = modelAutopilotProfiles(model);
  const timeout = Math.max(MODEL_AUTOPILOT_MIN_TIMEOUT, benchmarkTimeoutSeconds(model));
  const minutes = Math.max(1, Math.ceil((profiles.length * timeout) / 60));
  const question =
    "Tester " + profiles.length + " profils Ollama sur " + model + " ?\n\nBudget maximum : " + minutes + " minute" +
    (minutes > 1 ? "s" : "") + ". Aucun modèle ne sera téléchargé et aucun réglage ne sera appliqué sans votre confirmation.";
  if (!window.confirm(question)) {
    setStatus("Campagne Zoziz Avuzizora annulée", "warn");
    return null;
  }
  modelAutopilotBusy = true;
  lookup("invalidateCapabilityPassport")?.();
  const run = {
    schema: MODEL_AUTOPILOT_PROTOCOL,
    model,
    runtime: defaultOllamaRuntime(model),
    running: true,
    measured_at: null,
    budget: { profiles: profiles.length, timeout_seconds_each: timeout, downloads: 0 },
    results: [],
    recommended: null,
  };
  held.modelAutopilotRun = run;
  try {
    resetOperationConsole("Zoziz Avuzizora · " + model);
    setOperationFocus("Zoziz Avuzizora : " + model, [
      "Trois profils bornés, un seul modèle déjà installé.",
      "Aucun téléchargement et aucune modification silencieuse.",
      "Chaque test exige les métriques de l'API Ollama.",
    ]);
    renderModelAutopilot();
    for (const profile of profiles) {
      run.results.push(await runModelAutopilotProfile(model, profile, timeout));
      renderModelAutopilot();
    }
    run.recommended = scoreModelAutopilotResults(run.results, modelAutopilotUsageKey());
    run.running = false;
    run.measured_at = new Date().toISOString();
    finishOperationMonitor(run.recommended ? "Zoziz Avuzizora terminé" : "Zoziz Avuzizora sans profil valide");
    if (run.recommended) setStatus(run.recommended.autopilot_label + " recommandé, application manuelle requise", "ok");
    else setStatus("Aucun profil Autopilot validé", "warn");
    return run;
  } finally {
    run.running = false;
    modelAutopilotBusy = false;
    redrawOffered(["renderModelAutopilot", "renderFlightRecorder", "renderReadiness"]);
  }
}

export function applyModelAutopilotRecommendation() {
  const run = held.modelAutopilotRun;
  const recommended = isPlainObject(run) ? run.recommended : null;
  if (!recommended || recommended.success !== true) {
    setStatus("Aucun profil Zoziz Avuzizora valide à appliquer", "warn");
    return false;
  }
  const store = readModelAutopilotStore();
  const key = modelAutopilotBindingKey(run.model);
  const former = isPlainObject(store.profiles[key]) ? store.profiles[key].active || null : null;
  const next = {
    ...store,
    profiles: {
      ...store.profiles,
      [key]: {
        machine_key: (isPlainObject(currentScan()) && nonEmptyText(currentScan().machine_key)) || "unscanned",
        model: normalizeOllamaRef(run.model),
        runtime: defaultOllamaRuntime(run.model),
        active: {
          key: recommended.autopilot_profile,
          label: recommended.autopilot_label,
          tuning: recommended.tuning,
          applied_at: new Date().toISOString(),
          measured_tokens_per_second: finiteNumber(recommended.estimated_tokens_per_second) ?? 0,
          measurement_source: nonEmptyText(recommended.measurement_source) || "ollama_api",
        },
        previous: former,
        rollback_available: true,
      },
    },
  };
  if (!writeModelAutopilotStore(next)) {
    setStatus("Impossible d'enregistrer le profil Zoziz Avuzizora", "bad");
    return false;
  }
  const applied = { ...recommended, autopilot_applied: true };
  lookup("replaceBenchmark")?.(applied);
  saveBenchmarkHistoryEntry(applied);
  lookup("invalidateCapabilityPassport")?.();
  redrawOffered(["renderModelAutopilot", "renderFlightRecorder", "renderReadiness", "renderFieldTest"]);
  setStatus("Profil " + recommended.autopilot_label + " appliqué à " + run.model + " dans Korvanta", "ok");
  return true;
}

export function rollbackModelAutopilotProfile(model = modelAutopilotPanelModel()) {
  const store = readModelAutopilotStore();
  const key = modelAutopilotBindingKey(model);
  const binding = store.profiles[key];
  if (!isPlainObject(binding) || binding.rollback_available !== true) {
    setStatus("Aucun profil précédent à restaurer", "warn");
    return false;
  }
  const profiles = { ...store.profiles };
  const previous = isPlainObject(binding.previous) ? binding.previous : null;
  if (previous) profiles[key] = { ...binding, active: previous, previous: null, rollback_available: false };
  else delete profiles[key];
  if (!writeModelAutopilotStore({ ...store, profiles })) {
    setStatus("Impossible d'enregistrer le profil Zoziz Avuzizora", "bad");
    return false;
  }
  lookup("invalidateCapabilityPassport")?.();
  redrawOffered(["renderModelAutopilot", "renderFlightRecorder", "renderReadiness"]);
  setStatus(previous ? "Profil " + previous.label + " restauré" : "Réglages Ollama par défaut restaurés", "ok");
  return true;
}

// ---- Panel ----

function sameModelAutopilotTuning(a, b) {
  const canonical = (tuning) => JSON.stringify(Object.keys(tuning || {}).sort().map((name) => [name, tuning[name]]));
  return isPlainObject(a) && isPlainObject(b) && a.key === b.autopilot_profile && canonical(a.tuning) === canonical(b.tuning);
}

export function renderModelAutopilot() {
  if (!elements.modelAutopilotBox) return;
  const box = elements.modelAutopilotBox;
  const model = modelAutopilotPanelModel();
  const setButtons = (run, apply, rollback) => {
    if (elements.runModelAutopilotBtn) elements.runModelAutopilotBtn.disabled = !run;
    if (elements.applyModelAutopilotBtn) elements.applyModelAutopilotBtn.disabled = !apply;
    if (elements.rollbackModelAutopilotBtn) elements.rollbackModelAutopilotBtn.disabled = !rollback;
  };
  const simple = (stateText, text) => {
    if (elements.modelAutopilotState) elements.modelAutopilotState.textContent = stateText;
    box.classList.add("empty");
    box.replaceChildren(arenaNode("p", "", text));
    setButtons(false, false, false);
  };
  if (!isPlainObject(currentScan())) return simple("scan requis", "Scannez la machine avant de mesurer les réglages Ollama.");
  if (!model) return simple("choix du modèle requis", "Choisissez un modèle Ollama déjà installé dans Benchmark.");
  if (!isOllamaModelInstalled(model)) {
    return simple("modèle non installé", model + " doit déjà être installé. Zoziz Avuzizora ne télécharge aucun modèle.");
  }
  const run = isPlainObject(held.modelAutopilotRun) && sameOllamaModel(held.modelAutopilotRun.model, model) ? held.modelAutopilotRun : null;
  const active = activeModelAutopilotProfile(model);
  const binding = readModelAutopilotStore().profiles[modelAutopilotBindingKey(model)];
  const recommended = run && !run.running ? run.recommended : null;
  if (elements.modelAutopilotState) {
    elements.modelAutopilotState.textContent = run?.running ? "mesure en cours" : active ? "profil actif" : recommended ? "comparaison prête" : "prêt";
  }
  const usage = activeUsageProfile();
  const headline = run?.running
    ? "Campagne en cours · " + model
    : recommended
      ? recommended.autopilot_label + " recommandé pour le profil " + (isPlainObject(usage) ? usage.label : "Polyvalent")
      : model + " prêt · trois réglages bornés";
  const detail = recommended
    ? modelAutopilotTuningLabel(recommended.tuning) + " · mesure API Ollama · aucune application automatique."
    : "Rapide, Équilibré et Qualité / contexte. Le modèle et sa quantification ne changent pas.";
  const children = [arenaNode("strong", "", headline), arenaNode("p", "", detail)];
  if (active) children.push(arenaNode("p", "model-autopilot-active", "Actif dans Korvanta · " + active.label + " · " + modelAutopilotTuningLabel(active.tuning)));
  if (run && run.results.length) {
    const list = arenaNode("ul", "model-autopilot-results");
    for (const result of run.results) {
      const item = arenaNode("li", result.success === true ? "" : "failed");
      item.append(
        arenaNode("span", "", result.autopilot_label + (result === recommended ? " · recommandé" : "")),
        arenaNode("code", "", modelAutopilotTuningLabel(result.tuning)),
        arenaNode(
          "small",
          "",
          result.success === true
            ? arenaNumber(arenaRate(result)) + " tok/s · score " + (result.autopilot_score ?? 0) + "/100"
            : friendlyBenchmarkError(result),
        ),
      );
      list.append(item);
    }
    children.push(list);
  }
  box.classList.remove("empty");
  box.replaceChildren(...children);
  const appliedAlready = Boolean(recommended && active && sameModelAutopilotTuning(active, recommended));
  if (elements.applyModelAutopilotBtn) elements.applyModelAutopilotBtn.textContent = appliedAlready ? "Profil appliqué" : "Appliquer le profil";
  setButtons(!modelAutopilotBusy, Boolean(recommended) && !appliedAlready && !modelAutopilotBusy, isPlainObject(binding) && binding.rollback_available === true);
}

export function installModelAutopilotPanel(context) {
  call = context.call;
  elements = context.elements;
  context.registry.provide({
    activeModelAutopilotProfile,
    modelAutopilotPanelModel,
    modelAutopilotSnapshot,
    renderModelAutopilot,
  });
  if (elements.runModelAutopilotBtn) elements.runModelAutopilotBtn.addEventListener("click", () => runModelAutopilot());
  if (elements.applyModelAutopilotBtn) elements.applyModelAutopilotBtn.addEventListener("click", () => applyModelAutopilotRecommendation());
  if (elements.rollbackModelAutopilotBtn) elements.rollbackModelAutopilotBtn.addEventListener("click", () => rollbackModelAutopilotProfile());
  lookup("onBenchmarkModelTyped")?.(renderModelAutopilot);
  renderModelAutopilot();
}
