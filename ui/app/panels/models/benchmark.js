// The measured benchmark: its display, the preflight box and the model
// options, the run with its stop button, and the sync to the account.

import { afterTypedKeys } from "../../shared/typed-keys.js";
import { machineNode } from "../../lib/dom.js";
import { runningLine } from "../../lib/running.js";
import { placeChanged } from "../../lib/place.js";
import { currentScan } from "../../lib/facts.js";
import { callCore, ui } from "./elements.js";
import { createWorkspaceLink, revealWorkspacePanel } from "../navigation/navigation.js";
import { appendOperationLine, finishOperationMonitor, resetOperationConsole, setOperationFocus, setStatus } from "../status/status.js";
import {
  actionableOllamaRef,
  defaultOllamaRuntime,
  installedModelTitle,
  isOllamaModelInstalled,
  isOllamaModelInstalling,
  normalizeOllamaRef,
  ollamaActionRef,
  ollamaRuntimePayload,
  ollamaVersionBlocker,
  scanInstalledModels,
  verdictModelLists,
} from "../../shared/model-refs.js";
import {
  benchmarkModelDisplayLabel,
  benchmarkOutcomeLabel,
  benchmarkPreflightSnapshot,
  benchmarkRate,
  benchmarkTimedOut,
  benchmarkTimeoutSeconds,
  friendlyBenchmarkError,
  isCudaBenchmarkFailure,
  ollamaFailureFields,
  saveBenchmarkHistoryEntry,
} from "../../shared/model-rules.js";
import { greyWithReason, modelActionButton, ungrey } from "./cards.js";
import {
  benchmarkDetailsLabel,
  benchmarkExecutionLabel,
  benchmarkGpuShareLabel,
  benchmarkLongContextSummary,
  benchmarkMethodLabel,
  benchmarkPlacementLabel,
  benchmarkQualityVerdict,
  benchmarkSpeedLabel,
} from "../../shared/benchmark-labels.js";
import { dropOtherInstallFailure, installRecommendedModel, modelResultArea, redrawModelPanels, renderWslRuntime, setModelFields, showVersionBlocker } from "./installs.js";
import { activeModelAutopilotTuning } from "../autopilot/autopilot.js";
import { recordActivationMilestone } from "../activation-funnel/activation-funnel.js";
import { lookup, provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { attachBenchmarkEvidence } from "./proof-evidence.js";
import { finiteNumber, frenchNumber, frenchRate, isPlainObject, nonEmptyText, rejectionText } from "../../lib/values.js";
import { BEFORE_RELOAD, KEPT, keptOutcome, keptRun } from "../../lib/kept.js";

// The benchmark shown, held here; others read it through the registry.
const held = { benchmark: null };
provide({
  currentBenchmark: () => held.benchmark,
  replaceBenchmark: (result) => {
    held.benchmark = result ?? null;
  },
});

const BENCHMARK_PROTOCOL_ID = "korvanta.benchmark_protocol.v2";
const BENCHMARK_CANCEL_CODE = "benchmark_cancelled_by_user";
const DEFAULT_LONG_CONTEXT_SIZE = 8192;

// ---- Benchmark display ----

export function renderBenchmark(result = held.benchmark) {
  const box = ui.benchmarkResult;
  if (!box || !isPlainObject(result)) return;
  const ref = normalizeOllamaRef(result.model);
  const source = result.measurement_source;
  const card = machineNode("div", "benchmark-card-result " + (result.success === true ? "is-ok" : "is-bad"));
  card.appendChild(machineNode("strong", "", benchmarkOutcomeLabel(result) + " - " + benchmarkModelDisplayLabel(ref)));
  const elapsed = finiteNumber(result.elapsed_ms) ?? 0;
  const lines = [
    "Temps de réponse : " + frenchNumber(elapsed) + " ms" + (benchmarkTimedOut(result) ? " - test interrompu" : ""),
    benchmarkSpeedLabel(source) + " : " + frenchRate(benchmarkRate(result)) + " tok/s",
    "Méthode : " + benchmarkMethodLabel(source),
    benchmarkDetailsLabel(result) ? "Détails : " + benchmarkDetailsLabel(result) : "",
    benchmarkGpuShareLabel(result),
    benchmarkLongContextSummary(result),
    "Exécution : " + benchmarkExecutionLabel(result.execution_mode),
    benchmarkPlacementLabel(result),
    benchmarkQualityVerdict(result),
  ];
  for (const line of lines) if (line) card.appendChild(machineNode("p", "", line));
  const fold = machineNode("details", "benchmark-answer");
  if (result.success === true) {
    fold.append(machineNode("summary", "", "Réponse du modèle · non vérifiée"), machineNode("pre", "", nonEmptyText(result.output_preview) || "Sortie vide"));
  } else {
    fold.open = true;
    fold.append(machineNode("summary", "", "Détail de l'erreur"), machineNode("pre", "", friendlyBenchmarkError(result)));
  }
  card.appendChild(fold);
  const actions = machineNode("div", "row-actions");
  actions.append(modelActionButton("Garder", "keep", ref), modelActionButton("Supprimer", "delete", ref));
  if (ref) actions.appendChild(modelActionButton("Comparer", "compare", ref));
  actions.append(modelActionButton("Copier le rapport", "copy-report", ref), modelActionButton("Signaler un résultat", "report-result", ref));
  if (isCudaBenchmarkFailure(result)) actions.appendChild(modelActionButton("Retester sans GPU", "retest-cpu", ref));
  card.appendChild(actions);
  // The session's record is exported from the history panel.
  const exportWay = machineNode("p", "benchmark-export-way", "Relevé de la séance : ");
  exportWay.appendChild(createWorkspaceLink("tests", ".benchmark-history-panel", "Historique des mesures › Exporter le relevé"));
  card.appendChild(exportWay);
  box.replaceChildren(card);
}

function appendBenchmarkToConsole(result) {
  const source = result.measurement_source;
  const tone = result.success === true ? "ok" : benchmarkTimedOut(result) ? "alerte" : "erreur";
  appendOperationLine(benchmarkOutcomeLabel(result) + " : " + benchmarkModelDisplayLabel(result.model), tone);
  appendOperationLine(
    "Temps: " + (finiteNumber(result.elapsed_ms) ?? 0) + " ms · " + benchmarkSpeedLabel(source) + ": " + frenchRate(benchmarkRate(result)) +
      " tok/s · " + benchmarkMethodLabel(source) + " · Mode: " + (result.execution_mode === "cpu" ? "CPU seul" : "automatique"),
    "bench",
  );
  for (const line of [benchmarkDetailsLabel(result), benchmarkGpuShareLabel(result), benchmarkLongContextSummary(result), benchmarkPlacementLabel(result)]) {
    if (line) appendOperationLine(line, "bench");
  }
  if (result.success === true) appendOperationLine(nonEmptyText(result.output_preview) || "Sortie vide", "réponse");
  else appendOperationLine(friendlyBenchmarkError(result), "erreur");
}

// ---- Benchmark preflight box ----

// A button's label changed in its own text node: a press on the button
// while the box is redrawn (the field's typing pause) still ends in a
// click, which a replaced node would cancel.
function relabel(button, label) {
  const only = button.childNodes && button.childNodes.length === 1 ? button.childNodes[0] : null;
  if (only && only.nodeType === 3) {
    if (only.nodeValue !== label) only.nodeValue = label;
  } else if (button.textContent !== label) {
    button.textContent = label;
  }
}

export function renderBenchmarkPreflight() {
  const box = ui.benchmarkPreflight;
  const snapshot = benchmarkPreflightSnapshot(ui.benchmarkModelInput ? ui.benchmarkModelInput.value : "");
  dropOtherInstallFailure(ui.benchmarkModelInput ? ui.benchmarkModelInput.value : "");
  if (ui.benchmarkBtn && !store.benchmarkBusy) relabel(ui.benchmarkBtn, snapshot ? snapshot.test_label : "Tester");
  if (!box) return snapshot;
  box.className = "benchmark-preflight" + (snapshot ? " tone-" + snapshot.tone : "");
  if (!snapshot) {
    box.replaceChildren(machineNode("p", "", "Choisis un modèle pour voir le runtime, la taille et la durée du test avant de le lancer."));
    return snapshot;
  }
  const head = machineNode("div", "preflight-head");
  head.append(machineNode("strong", "", snapshot.label), machineNode("span", "mini-pill", snapshot.status_label));
  const facts = machineNode("div", "preflight-facts");
  for (const [label, value] of [
    ["Runtime", snapshot.runtime_label],
    ["Taille", snapshot.size_label],
    ["Mémoire", snapshot.memory_label],
    ["Fenêtre", snapshot.timeout_seconds + " s"],
  ]) {
    const cell = machineNode("div", "");
    cell.append(machineNode("span", "", label), machineNode("strong", "", value));
    facts.appendChild(cell);
  }
  box.replaceChildren(head, facts, machineNode("p", "", snapshot.detail));
  return snapshot;
}

function renderBenchmarkModelOptions() {
  const list = ui.benchmarkModelOptions;
  if (!list) return;
  const seen = new Set();
  const refs = [];
  for (const ref of [
    ...scanInstalledModels().map(installedModelTitle),
    ...verdictModelLists().models.map(actionableOllamaRef).filter(Boolean),
  ]) {
    const action = ollamaActionRef(ref);
    if (!action || seen.has(action)) continue;
    seen.add(action);
    refs.push(action);
  }
  refs.sort((a, b) => a.localeCompare(b));
  list.replaceChildren(
    ...refs.map((ref) => {
      const option = document.createElement("option");
      option.value = ref;
      option.textContent = benchmarkModelDisplayLabel(ref);
      return option;
    }),
  );
}

// The redraw the machine panels call after a scan or a verdict.
export function renderBenchmarkOptions() {
  renderBenchmarkModelOptions();
  renderBenchmarkPreflight();
  renderWslRuntime();
}

// ---- Benchmark run ----

export function prepareBenchmarkForConsent(model) {
  const ref = ollamaActionRef(model);
  if (!ref) {
    setStatus("Modèle Ollama requis pour préparer le benchmark", "bad");
    return false;
  }
  setModelFields(ref);
  renderBenchmarkPreflight();
  if (ui.benchmarkPanel) {
    revealWorkspacePanel("tests", ui.benchmarkPanel);
    ui.benchmarkPanel.classList.add("is-highlighted");
    setTimeout(() => ui.benchmarkPanel.classList.remove("is-highlighted"), 280);
  }
  setStatus(
    ref + " prêt dans Mesurer un modèle. Vérifie le runtime et la durée, puis clique sur le bouton de test pour lancer le benchmark.",
    "ok",
  );
  if (ui.benchmarkBtn) ui.benchmarkBtn.focus();
  return true;
}

// The tuning applied to this model (the benchmark field's model when none is named).
export function activeTuning(model) {
  const tuning = model ? activeModelAutopilotTuning(model) : activeModelAutopilotTuning();
  return isPlainObject(tuning) ? tuning : null;
}

export function benchmarkFailureTimedOut(text) {
  const lower = String(text).toLowerCase();
  return ["timeout", "timed out", "stopp", "délai", "delai"].some((word) => lower.includes(word));
}

// The finished run, successful or failed, with its proofs; without them
// when the page cannot digest (the console says why).
async function withEvidence(result, plan) {
  try {
    return await attachBenchmarkEvidence(result, { runtime: plan.runtime, prompt: plan.prompt, force_cpu: plan.forceCpu });
  } catch (error) {
    appendOperationLine("Preuves de la mesure non calculées : " + rejectionText(error), "alerte");
    return result;
  }
}

async function completeBenchmark(record) {
  lookup("invalidateCapabilityPassport")?.();
  held.benchmark = record;
  if (record.success === true) recordActivationMilestone("first_benchmark_success");
  renderBenchmark(record);
  appendBenchmarkToConsole(record);
  saveBenchmarkHistoryEntry(record);
  redrawModelPanels([
    "renderPrimaryAction", "renderFirstTest", "renderPreparePanel", "renderReadiness", "renderArena", "renderPrivateWorkload",
    "renderStrategyBridge", "renderFieldTest", "renderModelAutopilot", "renderFlightRecorder",
    "renderCommandList", "renderChatPresets", "refreshAccountState",
  ]);
  return record;
}

// The stop button of the benchmark under way: the core stops a model's
// running benchmark through the model operations' cancel command.
function showBenchmarkStop(ref) {
  const stop = { asked: false };
  const button = machineNode("button", "", "Arrêter le benchmark");
  button.type = "button";
  button.addEventListener("click", async () => {
    button.disabled = true;
    appendOperationLine("Arrêt du benchmark demandé : " + ref, "alerte");
    try {
      const answer = await callCore("cancel_ollama_install", { model: ref });
      stop.asked = isPlainObject(answer) && answer.cancelled === true;
      setStatus((isPlainObject(answer) && nonEmptyText(answer.message)) || "Arrêt demandé", stop.asked ? "warn" : "bad");
    } catch (error) {
      setStatus(rejectionText(error), "bad");
    }
    button.disabled = stop.asked;
  });
  // as the live box's title, it holds for the whole run: the page does not
  // see the moment the person confirms in the native dialog
  modelResultArea("Benchmark en cours : " + ref, ["Confirmation système, puis mesure : le résultat s'affiche ici à la fin."], [button]);
  return stop;
}

// Whether REF can be measured now: its fields and preflight drawn, no
// version blocker, not downloading, installed first when it is missing.
async function benchmarkModelReady(ref) {
  setModelFields(ref);
  renderBenchmarkPreflight();
  const blocker = ollamaVersionBlocker(ref);
  if (blocker) {
    showVersionBlocker(ref, blocker);
    return false;
  }
  if (isOllamaModelInstalling(ref)) {
    const text = ref + " est encore en téléchargement. Attends la fin du pull avant de lancer le benchmark.";
    appendOperationLine(text, "alerte");
    setStatus(text, "warn");
    return false;
  }
  if (!isOllamaModelInstalled(ref)) {
    appendOperationLine(ref + " n'est pas encore installé. Korvanta l'installe avant de lancer le benchmark.", "info");
    setStatus("Installation préalable de " + ref + "...");
    await installRecommendedModel(ref);
    if (!isOllamaModelInstalled(ref)) {
      const text = ref + " n'est pas confirmé dans Ollama. Relance le scan ou termine le téléchargement avant le benchmark.";
      appendOperationLine(text, "alerte");
      setStatus(text, "warn");
      return false;
    }
  }
  return true;
}

// The console told what the run of PLAN will do, before the native dialog.
function announceBenchmark(ref, plan) {
  const { forceCpu, tuning, timeout, prompt, longContext, longSize } = plan;
  resetOperationConsole((forceCpu ? "Retest CPU" : "Benchmark Ollama") + " préparé : " + ref);
  // The title holds for the whole run: the page does not see the moment the
  // person confirms in the native dialog, and the run follows at once.
  setOperationFocus((forceCpu ? "Retest CPU " : "Benchmark ") + ref + " : confirmation système, puis mesure", [
    "Aucune mesure ne démarre avant votre validation dans la boîte de dialogue native.",
    forceCpu
      ? "Ollama force num_gpu=0 pour isoler le pilote GPU."
      : "Chargement du modèle (non compté), puis 3 mesures identiques : la vitesse retenue est la médiane.",
    tuning ? "Profil actif : " + (tuning.label || tuning.profile || "réglage") + " · " + (tuning.tuning_label || "réglage Ollama") + "." : "Réglages Ollama par défaut.",
    timeout > 45 ? "Modèle lourd détecté : fenêtre de mesure étendue à " + timeout + " secondes." : "Fenêtre de mesure courte : 45 secondes.",
    longContext
      ? "Contexte long " + (longSize >= 32768 ? "32k" : "8k") + " demandé en plus : il recharge le modèle et peut échouer sans annuler la mesure courte."
      : "Le résultat séparera chargement, préremplissage et débit de génération quand l'API Ollama les expose.",
    "Reste sur cet écran : le suivi direct apparaît ici.",
  ]);
  if (timeout > 45) appendOperationLine("Modèle lourd : Korvanta autorise " + timeout + " secondes pour le chargement et l'offload RAM.", "alerte");
  appendOperationLine("Prompt : " + (prompt || "prompt court par défaut"), "info");
}

// A run refused in the native dialog or stopped: the previous result drawn
// again and the console told which.
function benchmarkCancelled(ref, stop, previous) {
  if (ui.benchmarkResult && previous.nodes.length) ui.benchmarkResult.replaceChildren(...previous.nodes);
  else if (ui.benchmarkResult) ui.benchmarkResult.textContent = previous.text;
  if (stop.asked) {
    appendOperationLine("Benchmark arrêté : " + ref, "alerte");
    finishOperationMonitor("Benchmark arrêté");
    setStatus("Benchmark arrêté à ta demande, aucune mesure enregistrée", "warn");
    return;
  }
  appendOperationLine("Benchmark annulé avant exécution : " + ref, "info");
  finishOperationMonitor("Benchmark annulé avant exécution");
  setStatus("Benchmark annulé dans la boîte de dialogue système", "warn");
}

// The record of a run that failed with TEXT.
function failedBenchmarkRecord(ref, plan, failure, elapsedMs) {
  const { forceCpu, tuning, runtime, machineKey } = plan;
  const text = rejectionText(failure);
  return {
    model: ref,
    elapsed_ms: elapsedMs,
    estimated_tokens: 0,
    estimated_tokens_per_second: 0,
    success: false,
    timed_out: benchmarkFailureTimedOut(text),
    output_preview: "",
    error: text,
    ...ollamaFailureFields(failure),
    runtime,
    execution_mode: forceCpu ? "cpu" : "auto",
    machine_key: machineKey,
    measurement_source: "unavailable",
    autopilot_active_profile: tuning ? tuning.label || tuning.profile || null : null,
    tuning,
  };
}

// The machine the runs are of: the current scan's key, "" without one.
const scanMachineKey = () => (isPlainObject(currentScan()) && nonEmptyText(currentScan().machine_key)) || "";

// What the run of REF asks: the tuning, the time-out, the prompt, the long
// context, the runtime and the machine.
function benchmarkPlan(ref, forceCpu) {
  return {
    forceCpu,
    tuning: forceCpu ? null : activeTuning(ref),
    timeout: benchmarkTimeoutSeconds(ref),
    prompt: ui.benchmarkPromptInput ? ui.benchmarkPromptInput.value.trim() : "",
    longContext: Boolean(ui.benchmarkLongContext && ui.benchmarkLongContext.checked),
    longSize: Number(ui.benchmarkLongContextSize && ui.benchmarkLongContextSize.value) || DEFAULT_LONG_CONTEXT_SIZE,
    runtime: defaultOllamaRuntime(ref),
    machineKey: scanMachineKey(),
  };
}

// the run, under the benchmark's button
const measuring = runningLine(() => ui.benchmarkBtn);

// A finished run, answered ({ ok, value }) to this page or kept by the core
// for it (taken: the page that asked was gone): its record drawn, saved in
// the history and told.
async function recordBenchmarkAnswer(ref, plan, outcome, { taken = false } = {}) {
  const told = (label) => (taken ? keptOutcome("Benchmark de " + ref, label) : label);
  if (outcome.ok) {
    const answer = isPlainObject(outcome.value) ? outcome.value : {};
    const result = {
      ...answer,
      machine_key: plan.machineKey,
      runtime: plan.runtime,
      execution_mode: nonEmptyText(answer.execution_mode) || (plan.forceCpu ? "cpu" : "auto"),
      autopilot_active_profile: plan.tuning ? plan.tuning.label || plan.tuning.profile || null : null,
      tuning: plan.tuning,
    };
    const record = await completeBenchmark(await withEvidence(result, plan));
    const label = benchmarkOutcomeLabel(record);
    finishOperationMonitor(label);
    setStatus(told(label), record.success === true ? "ok" : benchmarkTimedOut(record) ? "warn" : "bad");
    return record;
  }
  const failed = failedBenchmarkRecord(ref, plan, outcome.value, outcome.elapsedMs ?? 0);
  const record = await completeBenchmark(await withEvidence(failed, plan));
  finishOperationMonitor(benchmarkOutcomeLabel(record));
  setStatus(told(friendlyBenchmarkError(record)), record.timed_out ? "warn" : "bad");
  return record;
}

// What the run asked, read back from its request (a later page has only that).
function planOfRequest(ref, request) {
  const forceCpu = request.force_cpu === true;
  return {
    forceCpu,
    tuning: !forceCpu && isPlainObject(request.tuning) ? request.tuning : null,
    timeout: finiteNumber(request.timeout_seconds) ?? benchmarkTimeoutSeconds(ref),
    prompt: typeof request.prompt === "string" ? request.prompt : "",
    longContext: request.long_context === true,
    longSize: finiteNumber(request.long_context_size) ?? DEFAULT_LONG_CONTEXT_SIZE,
    runtime: request.runtime === "wsl" ? "wsl" : defaultOllamaRuntime(ref),
    machineKey: scanMachineKey(),
  };
}

// A run a page gone since had started: recorded here as that page would
// have; one the person refused in the native dialog records nothing.
export async function takeKeptBenchmark({ args, ok, value, elapsedMs, tooLarge }) {
  const request = isPlainObject(args?.request) ? args.request : {};
  const ref = ollamaActionRef(nonEmptyText(request.model) || "");
  if (!ref) return;
  // the benchmark's field only: the chat's stays with its own answer
  const shown = () => {
    if (ui.benchmarkModelInput) ui.benchmarkModelInput.value = ref;
    placeChanged();
    renderBenchmarkPreflight();
  };
  if (tooLarge) {
    shown();
    setStatus("Le benchmark de " + ref + " lancé " + BEFORE_RELOAD + " a donné un résultat trop volumineux pour être gardé : relance-le pour l'enregistrer", "warn");
    return;
  }
  if (!ok && rejectionText(value).includes(BENCHMARK_CANCEL_CODE)) {
    setStatus("Le benchmark de " + ref + " lancé " + BEFORE_RELOAD + " a été annulé : aucune mesure enregistrée", "warn");
    return;
  }
  shown();
  await recordBenchmarkAnswer(ref, planOfRequest(ref, request), { ok, value, elapsedMs }, { taken: true });
  if (ui.benchmarkResult) revealWorkspacePanel("tests", ui.benchmarkResult);
}

// A run a page gone since had started and that still runs: drawn running
// with the fields of its request, its button greyed, until its answer is
// taken (takeKeptBenchmark draws it).
export function drawKeptBenchmark({ args, elapsedMs, settled }) {
  const request = isPlainObject(args?.request) ? args.request : {};
  const ref = ollamaActionRef(nonEmptyText(request.model) || "");
  if (!ref) return;
  if (ui.benchmarkModelInput) ui.benchmarkModelInput.value = ref;
  if (ui.benchmarkPromptInput && typeof request.prompt === "string" && request.prompt) ui.benchmarkPromptInput.value = request.prompt;
  if (ui.benchmarkLongContext) ui.benchmarkLongContext.checked = request.long_context === true;
  if (ui.benchmarkLongContextSize) {
    const size = finiteNumber(request.long_context_size);
    if (size !== null && Array.from(ui.benchmarkLongContextSize.options ?? []).some((option) => Number(option.value) === size)) {
      ui.benchmarkLongContextSize.value = String(size);
    }
    ui.benchmarkLongContextSize.disabled = request.long_context !== true;
  }
  store.benchmarkBusy = true;
  if (ui.benchmarkBtn) greyWithReason(ui.benchmarkBtn, "Benchmark de " + ref + " en cours : attends son résultat.");
  renderBenchmarkPreflight();
  const label = (request.force_cpu === true ? "Retest CPU de " : "Benchmark de ") + ref + " en cours";
  measuring
    .during(label, () => settled, { since: Date.now() - elapsedMs })
    .finally(() => {
      store.benchmarkBusy = false;
      if (ui.benchmarkBtn) ungrey(ui.benchmarkBtn);
      renderBenchmarkPreflight();
    });
}

export async function runBenchmark({ forceCpu = false } = {}) {
  if (store.benchmarkBusy) {
    setStatus("Un benchmark est déjà en cours", "warn");
    return null;
  }
  // The press is taken at once, so the last run's outcome never stands for
  // this one; the field is read once the keys typed before it have landed.
  store.benchmarkBusy = true;
  if (ui.benchmarkBtn) greyWithReason(ui.benchmarkBtn, "Le test démarre dès que le modèle saisi est lu.");
  await afterTypedKeys();
  store.benchmarkBusy = false;
  if (ui.benchmarkBtn) ungrey(ui.benchmarkBtn);
  const ref = ollamaActionRef(ui.benchmarkModelInput ? ui.benchmarkModelInput.value : "");
  if (!ref) {
    setStatus("Modèle Ollama requis pour le benchmark", "bad");
    return null;
  }
  if (!(await benchmarkModelReady(ref))) return null;
  store.benchmarkBusy = true;
  if (ui.benchmarkBtn) greyWithReason(ui.benchmarkBtn, "Benchmark de " + ref + " en cours : attends son résultat.");
  const plan = benchmarkPlan(ref, forceCpu);
  const { tuning, timeout, prompt, longContext, longSize } = plan;
  announceBenchmark(ref, plan);
  const previous = {
    nodes: ui.benchmarkResult ? Array.from(ui.benchmarkResult.childNodes || ui.benchmarkResult.children || []) : [],
    text: ui.benchmarkResult ? ui.benchmarkResult.textContent : "",
  };
  const stop = showBenchmarkStop(ref);
  setStatus("Confirme le " + (forceCpu ? "retest CPU" : "benchmark") + " " + ref + " dans la boîte de dialogue système");
  const started = Date.now();
  const request = {
    model: ref,
    prompt,
    timeout_seconds: timeout,
    force_cpu: forceCpu,
    protocol: BENCHMARK_PROTOCOL_ID,
    long_context: longContext,
    long_context_size: longSize,
    ...(tuning ? { tuning } : {}),
    ...ollamaRuntimePayload(ref),
  };
  try {
    return await keptRun(
      KEPT.benchmark,
      (keep) =>
        measuring.during((forceCpu ? "Retest CPU de " : "Benchmark de ") + ref + " en cours", () => callCore("benchmark_ollama", { request }, { keep }), {
          asks: true,
        }),
      async (ok, answer) => {
        let value = answer;
        if (ok) {
          try {
            return await recordBenchmarkAnswer(ref, plan, { ok, value });
          } catch (error) {
            value = error;
          }
        }
        if (rejectionText(value).includes(BENCHMARK_CANCEL_CODE)) {
          benchmarkCancelled(ref, stop, previous);
          return null;
        }
        return recordBenchmarkAnswer(ref, plan, { ok: false, value, elapsedMs: Date.now() - started });
      },
    );
  } finally {
    store.benchmarkBusy = false;
    if (ui.benchmarkBtn) ungrey(ui.benchmarkBtn);
    renderBenchmarkPreflight();
    redrawModelPanels(["renderModelAutopilot", "renderFlightRecorder"]);
  }
}

// The button under the benchmark result: the account panel syncs the current
// benchmark (and disables that button while it runs).
provide({ renderBenchmarkPreflight, renderBenchmarkOptions });
