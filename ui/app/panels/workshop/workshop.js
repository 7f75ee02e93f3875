// Workshop session: proposes a ladder of text models sized to the scanned
// machine, then installs, measures and unloads them one after another.
// The ladder and the run loop live in workshop.js (WORKSHOP).

import { frenchRate, gigabytesFigure, rejectionText } from "../../lib/values.js";
import { WORKSHOP } from "../../lib/helpers.js";
import { extractModels, verdictDocument } from "../../lib/verdict.js";
import { currentScan, currentVerdict } from "../../lib/facts.js";
import { PANEL_NOT_INSTALLED, inShell } from "../../lib/commands.js";
import { KEPT, keptOutcome, keptRun, onKeptAnswer } from "../../lib/kept.js";
import { keepPlace, placeChanged } from "../../lib/place.js";
import { runningLine } from "../../lib/running.js";
import { appendOperationLine, finishOperationMonitor, resetOperationConsole, setStatus } from "../status/status.js";
import { ensureCompatibilityLoaded } from "../machine/machine.js";
import {
  installedOllamaRefs,
  isOllamaModelInstalled,
  ollamaRuntimePayload,
  ollamaVersionBlocker,
} from "../../shared/model-refs.js";
import { friendlyOllamaError, saveBenchmarkHistoryEntry } from "../../shared/model-rules.js";
import { benchmarkGpuShareLabel, benchmarkLongContextSummary } from "../../shared/benchmark-labels.js";
import { installRecommendedModel } from "../models/installs.js";
import { currentSessionBenchmarks, exportMeasurement, resetMeasurementSession } from "../measurement/measurement.js";
import { panelContext } from "../../lib/context.js";
import { lookup } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { IDS } from "./ids.js";

// The command call: the context's, from the panel's install on.
let call = () => Promise.reject(PANEL_NOT_INSTALLED);

// The panel's own elements, set at install.
let own = {};
// each model's measure, under the session's buttons
const measuring = runningLine(() => own.workshopStartBtn);

const WORKSHOP_DEMO_WARNING =
  "Séance atelier indisponible en démo navigateur : lancez l'application de bureau pour installer et mesurer les modèles.";
const WORKSHOP_DEFAULT_CONTEXT_RULE =
  "Contexte long : 32k dès 24 Go de VRAM (ou de mémoire unifiée utilisable) et 32 Go de RAM, sinon 8k, pour que le cache du contexte ne fasse pas déborder les plus gros modèles.";
const WORKSHOP_CONTEXT_RULES = Object.freeze({
  "32k-unified":
    "Contexte long de cette séance : 32k — mémoire unifiée d'au moins 24 Go utilisable pour les modèles.",
  "32k-dedicated": "Contexte long de cette séance : 32k — la machine a au moins 24 Go de VRAM et 32 Go de RAM.",
  "8k-unified":
    "Contexte long de cette séance : 8k — moins de 24 Go utilisables en mémoire unifiée, 32k ferait déborder les plus gros modèles.",
  "8k-dedicated":
    "Contexte long de cette séance : 8k — sous 24 Go de VRAM ou 32 Go de RAM, 32k ferait déborder les plus gros modèles.",
});
const WORKSHOP_STATUS_VIEWS = Object.freeze({
  start: ["en cours", "is-running"],
  install: ["installation", "is-running"],
  measuring: ["mesure en cours", "is-running"],
  ok: ["mesuré", "is-ok"],
  failed: ["échec", "is-failed"],
  skipped: ["ignoré", "is-failed"],
  done: ["déchargé", "is-ok"],
});
const WORKSHOP_PROCESSED_STATES = ["ok", "failed", "skipped", "done"];
const WORKSHOP_BENCHMARK_TIMEOUT_SECONDS = 300;

// A speed: one decimal, decimal comma, no trailing ",0" (sizes: gigabytesFigure).
export function workshopGbLabel(value) {
  const number = Number(value);
  if (!Number.isFinite(number)) return "0";
  return frenchRate(number);
}

function workshopContextLabel(size) {
  return Number(size) === 32768 ? "32k" : "8k";
}

// A value as text for markup: & < > " and ' escaped.
function escapeHtml(value) {
  return String(value ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function workshopBenchmarkPrompt() {
  return String(lookup("benchmarkFormText")?.("prompt") || "").trim();
}

// Each workshop run starts a new measurement session, which then holds that
// run's results: the export waits for the run's end and one result.
function workshopExportPossible() {
  const running = Boolean(store.workshopSession && store.workshopSession.status === "running");
  return !running && currentSessionBenchmarks().length > 0;
}

// The model-install flow reports its own refusals and failures and never
// throws.
async function workshopInstallModel(ref) {
  await installRecommendedModel(ref);
}

function workshopVersionBlocker(ref) {
  return ollamaVersionBlocker(ref);
}

function workshopSelectedModels() {
  if (!store.workshopSession) return [];
  return store.workshopSession.models.filter((model) => store.workshopSession.selected.has(WORKSHOP.normalizeRef(model.ref)));
}

export function refreshWorkshopInstalledFlags() {
  if (!store.workshopSession) return;
  for (const model of store.workshopSession.models) model.installed = isOllamaModelInstalled(model.ref);
}

function buildWorkshopProposal() {
  const memory = WORKSHOP.workshopMemory(currentScan());
  const models = WORKSHOP.chooseWorkshopModels({
    compatibility: currentVerdict(),
    memory,
    installedRefs: Array.from(installedOllamaRefs({ includeOptimistic: false })),
    installedModels: WORKSHOP.installedModelsFromScan(currentScan()),
  });
  return {
    models,
    selected: new Set(models.map((model) => WORKSHOP.normalizeRef(model.ref))),
    memory,
    contextSize: WORKSHOP.longContextSizeForMemory(memory),
    status: "proposed",
    results: [],
    skipped: [],
    progress: {},
    currentIndex: -1,
    startedAt: 0,
    finishedAt: 0,
    stopRequested: false,
  };
}

export async function proposeWorkshopSession() {
  if (!currentScan()) {
    setStatus("Scanne la machine avant de proposer une séance", "warn");
    renderWorkshopPanel();
    return;
  }
  if (own.workshopProposeBtn) own.workshopProposeBtn.disabled = true;
  try {
    await ensureCompatibilityLoaded();
    store.workshopSession = buildWorkshopProposal();
    const count = store.workshopSession.models.length;
    if (extractModels(verdictDocument(currentVerdict())).length > 0) {
      setStatus("Séance proposée : " + count + " modèles", "ok");
    } else {
      setStatus("Séance proposée depuis les modèles installés : " + count + " modèles", "warn");
    }
    appendOperationLine(
      "Séance atelier proposée : " + store.workshopSession.models.map((model) => model.ref).join(", "),
      "info",
    );
  } catch (error) {
    setStatus(rejectionText(error), "bad");
  }
  renderWorkshopPanel();
}

function workshopFailureResult(ref, message, prompt = workshopBenchmarkPrompt()) {
  return { ...WORKSHOP.defaultFailure(ref, message || "échec de mesure"), prompt };
}

// The record of one measure, from the call's outcome ({ ok, value } as a kept
// answer gives it), saved in the history: a refusal becomes a failure record.
function recordWorkshopMeasure(request, outcome) {
  const prompt = String(request.prompt ?? "");
  const runtime = request.runtime === "wsl" ? "wsl" : "native";
  const record = outcome.ok
    ? { ...outcome.value, prompt, runtime, execution_mode: (outcome.value && outcome.value.execution_mode) || "auto" }
    : workshopFailureResult(request.model, friendlyOllamaError(outcome.value), prompt);
  saveBenchmarkHistoryEntry(record, runtime);
  return record;
}

// One benchmark with the session's protocol. Never throws: an error becomes
// a failure record, kept in the history like a result.
async function workshopMeasureModel(ref) {
  const contextSize = store.workshopSession ? store.workshopSession.contextSize : 8192;
  const request = {
    model: ref,
    prompt: workshopBenchmarkPrompt(),
    timeout_seconds: WORKSHOP_BENCHMARK_TIMEOUT_SECONDS,
    long_context: true,
    long_context_size: contextSize,
    protocol: "korvanta.benchmark_protocol.v2",
    ...ollamaRuntimePayload(ref),
  };
  return keptRun(
    KEPT.workshop,
    (keep) => measuring.during("Mesure de " + ref + " en cours", () => call("benchmark_ollama", { request }, { keep }), { asks: true }),
    (ok, value) => recordWorkshopMeasure(request, { ok, value }),
  );
}

// A measure that a page gone since had started: it joins the history (and the
// measurement session, whose id is stored) as the session would have saved
// it; the session ended with that page, its other models are not measured.
function takeKeptWorkshopMeasure({ args, ok, value }) {
  const request = args && typeof args.request === "object" && args.request ? args.request : {};
  const ref = String(request.model ?? "").trim();
  if (!ref) return;
  const record = recordWorkshopMeasure({ ...request, model: ref }, { ok, value });
  const success = record && record.success === true;
  const outcome = success
    ? workshopGbLabel(record.estimated_tokens_per_second) + " tok/s"
    : "échec (" + String(record.error || "raison non fournie").replace(/\.$/, "") + ")";
  setStatus(
    keptOutcome("Mesure atelier de " + ref, outcome, { feminine: true }) +
      ". La séance s'est arrêtée là : propose-la de nouveau pour mesurer les modèles suivants.",
    success ? "ok" : "warn",
  );
}
onKeptAnswer(KEPT.workshop, takeKeptWorkshopMeasure);

function workshopProgressHandler(event) {
  const session = store.workshopSession;
  if (!session || !event) return;
  const ref = String(event.ref || "");
  const key = WORKSHOP.normalizeRef(ref);
  const context = workshopContextLabel(session.contextSize);
  const setProgress = (progressState, detail) => {
    session.progress[key] = { state: progressState, detail };
  };
  switch (event.type) {
    case "start":
      session.currentIndex = event.index;
      setProgress("start", "en attente");
      appendOperationLine("Séance atelier : " + ref, "cmd");
      break;
    case "install": {
      const model = event.model || {};
      session.currentIndex = event.index;
      setProgress("install", "téléchargement " + gigabytesFigure(model.downloadGb || model.sizeGb, "0"));
      appendOperationLine("Installation " + ref + " avant mesure", "info");
      break;
    }
    case "measuring":
      session.currentIndex = event.index;
      setProgress("measuring", "chauffe, 3 passages, contexte long");
      appendOperationLine("Mesure " + ref + " : chauffe, 3 passages, contexte long " + context, "info");
      break;
    case "measured":
    case "failed": {
      const result = event.result || {};
      if (event.type === "measured" && result.success === true) {
        const speed = workshopGbLabel(result.estimated_tokens_per_second) + " tok/s";
        setProgress("ok", speed);
        appendOperationLine(ref + " : " + speed, "ok");
      } else {
        setProgress("failed", result.error || "échec");
        appendOperationLine(ref + " : échec (" + (result.error || "raison non fournie") + ")", "erreur");
      }
      break;
    }
    case "skipped":
      setProgress("skipped", event.error || "non installé");
      appendOperationLine(ref + " ignoré : " + (event.error || "non installé"), "alerte");
      break;
    case "unloaded": {
      const current = session.progress[key];
      if (!current || (current.state !== "ok" && current.state !== "failed")) setProgress("done", "déchargé");
      break;
    }
    case "unload-error":
      appendOperationLine(ref + " : déchargement non confirmé (" + (event.error || "") + ")", "alerte");
      break;
    case "stopped":
      appendOperationLine("Séance atelier : arrêt demandé, modèle suivant non lancé.", "alerte");
      break;
    default:
      break;
  }
  renderWorkshopPanel();
}

function workshopOutcomeCounts(session) {
  const successes = session.results.filter((result) => result && result.success === true).length;
  return { successes, failures: session.results.length - successes, skipped: session.skipped.length };
}

export async function startWorkshopSession() {
  const session = store.workshopSession;
  if (!session || session.status === "running") return;
  const selected = workshopSelectedModels();
  if (!selected.length) {
    setStatus("Coche au moins un modèle pour lancer la séance", "warn");
    return;
  }
  if (!currentScan()) {
    setStatus("Scanne la machine avant de lancer la séance", "warn");
    return;
  }
  if (!inShell) {
    setStatus(WORKSHOP_DEMO_WARNING, "warn");
    return;
  }

  resetMeasurementSession();
  Object.assign(session, {
    status: "running",
    stopRequested: false,
    results: [],
    skipped: [],
    progress: {},
    currentIndex: -1,
    startedAt: Date.now(),
    finishedAt: 0,
  });
  renderWorkshopPanel();

  const refs = selected.map((model) => model.ref);
  resetOperationConsole("Séance atelier : " + refs.join(", "));
  appendOperationLine(
    "Protocole identique pour tous : chauffe + 3 passages (médiane), part sur la carte, contexte long " +
      workshopContextLabel(session.contextSize) +
      ", puis déchargement keep_alive 0.",
    "info",
  );
  setStatus("Séance atelier en cours : " + selected.length + " modèle(s)");

  try {
    const outcome = await WORKSHOP.runWorkshopSession({
      models: selected,
      isInstalled: isOllamaModelInstalled,
      install: async (ref) => {
        const blocker = workshopVersionBlocker(ref);
        if (blocker) throw new Error("Ollama " + blocker.required + " requis, " + blocker.current + " installé");
        await workshopInstallModel(ref);
        refreshWorkshopInstalledFlags();
      },
      measure: (ref) => workshopMeasureModel(ref),
      unload: (ref) => call("unload_ollama_model", { model: ref, ...ollamaRuntimePayload(ref) }),
      shouldStop: () => session.stopRequested,
      onProgress: workshopProgressHandler,
      makeFailure: (ref, message) => workshopFailureResult(ref, message),
    });
    session.results = outcome.results;
    session.skipped = outcome.skipped;
    session.status = outcome.stopped ? "stopped" : "done";
    session.finishedAt = Date.now();
    const { successes, failures, skipped } = workshopOutcomeCounts(session);
    const word = outcome.stopped ? "arrêtée" : "terminée";
    const failureText = failures > 0 ? ", " + failures + " échec(s)" : "";
    appendOperationLine(
      "Séance atelier " + word + " : " + successes + " mesure(s) réussie(s)" + failureText +
        (skipped > 0 ? ", " + skipped + " ignoré(s)" : "") + ".",
      failures > 0 || skipped > 0 ? "alerte" : "ok",
    );
    finishOperationMonitor("Séance atelier " + word);
    setStatus("Séance " + word + " : " + successes + " mesure(s) réussie(s)" + failureText, failures > 0 ? "warn" : "ok");
  } catch (error) {
    session.status = "stopped";
    session.finishedAt = Date.now();
    appendOperationLine("Séance atelier interrompue : " + rejectionText(error), "erreur");
    finishOperationMonitor("Séance atelier en erreur");
    setStatus(rejectionText(error), "bad");
  }
  renderWorkshopPanel();
}

export function stopWorkshopSession() {
  if (!store.workshopSession || store.workshopSession.status !== "running") return;
  store.workshopSession.stopRequested = true;
  appendOperationLine("Arrêt demandé : le modèle en cours se termine, le suivant ne démarre pas.", "alerte");
  setStatus("Arrêt de la séance demandé", "warn");
  renderWorkshopPanel();
}

// The record of the measurement session, saved by the page's one record
// export (panels/measurement).
export async function exportWorkshopMeasurement() {
  await exportMeasurement();
  renderWorkshopPanel();
}

function workshopModelStatus(model) {
  const session = store.workshopSession;
  const progress = session ? session.progress[WORKSHOP.normalizeRef(model.ref)] : null;
  if (progress && WORKSHOP_STATUS_VIEWS[progress.state]) {
    const [label, className] = WORKSHOP_STATUS_VIEWS[progress.state];
    return { label, detail: progress.state === "start" ? "démarrage" : progress.detail || "", className };
  }
  if (model.installed) {
    return { label: "installé", detail: "VRAM Q4 ≈ " + gigabytesFigure(model.sizeGb, "0"), className: "" };
  }
  const download = gigabytesFigure(model.downloadGb || model.sizeGb, "0");
  return {
    label: (model.sizeEstimated ? "≈ " : "") + download,
    detail: "à télécharger après votre accord",
    className: "",
  };
}

function workshopModelRow(model, running) {
  const session = store.workshopSession;
  const key = WORKSHOP.normalizeRef(model.ref);
  const status = workshopModelStatus(model);
  const origin = model.reference ? " · référence commune" : model.inCatalog ? "" : " · hors catalogue";
  const provenance = model.installed
    ? "Déjà installé"
    : model.sizeEstimated
      ? "Téléchargement estimé depuis la VRAM Q4"
      : "Téléchargement catalogue";
  const classes = ["workshop-model", "list-item", status.className].filter(Boolean).join(" ");
  return (
    `<div class="${classes}">` +
    `<input type="checkbox" data-workshop-model="${escapeHtml(key)}" aria-label="${escapeHtml(model.ref)}"` +
    `${session.selected.has(key) ? " checked" : ""}${running ? " disabled" : ""}>` +
    `<div class="workshop-model-main"><strong>${escapeHtml(model.label || model.ref)}</strong>` +
    `<div>${escapeHtml(model.ref + origin)}</div>` +
    `<div>${escapeHtml(provenance + " · VRAM Q4 ≈ " + gigabytesFigure(model.sizeGb, "0"))}</div></div>` +
    `<div class="workshop-model-side"><strong>${escapeHtml(status.label)}</strong>` +
    `<div>${escapeHtml(status.detail)}</div></div>` +
    `</div>`
  );
}

function workshopResultLine(result) {
  const success = result && result.success === true;
  const details = [success ? workshopGbLabel(result.estimated_tokens_per_second) + " tok/s" : "échec"];
  details.push(benchmarkGpuShareLabel(result));
  details.push(benchmarkLongContextSummary(result));
  let line = String((result && result.model) || "") + " · " + details.filter(Boolean).join(" · ");
  if (!success) line += " : " + ((result && result.error) || "raison non fournie");
  return line;
}

function workshopResultHtml(session, tickedCount) {
  const line = (text) => `<p>${escapeHtml(text)}</p>`;
  if (session.status === "running") {
    const processed = Object.values(session.progress).filter((item) =>
      WORKSHOP_PROCESSED_STATES.includes(item.state),
    ).length;
    return (
      "<strong>Séance en cours</strong>" +
      line(
        processed + " / " + tickedCount +
          " modèle(s) traité(s). Le bouton Arrêter termine le modèle en cours puis s'arrête ; chaque modèle est déchargé avant le suivant.",
      )
    );
  }
  if (session.status === "done" || session.status === "stopped") {
    const { successes, failures, skipped } = workshopOutcomeCounts(session);
    const summary =
      (session.status === "stopped" ? "Séance arrêtée" : "Séance terminée") + " : " + successes +
      " mesure(s) réussie(s)" + (failures > 0 ? ", " + failures + " échec(s)" : "") +
      (skipped > 0 ? ", " + skipped + " modèle(s) ignoré(s)" : "") + ".";
    return (
      `<strong>${escapeHtml(summary)}</strong>` +
      session.results.map((result) => line(workshopResultLine(result))).join("") +
      session.skipped.map((item) => line(item.ref + " · non mesuré : " + item.error)).join("") +
      (workshopExportPossible()
        ? line("Relevé prêt : cliquez sur « Exporter le relevé », puis envoyez le fichier .json à Korvanta.")
        : "")
    );
  }
  return (
    "<strong>Séance proposée</strong>" +
    line(
      "Décochez ce que vous ne voulez pas installer ni mesurer. Le lancement démarre une nouvelle séance de mesure, installe les modèles cochés manquants, puis mesure chaque modèle avec le même protocole et un contexte long " +
        workshopContextLabel(session.contextSize) + ".",
    )
  );
}

// The session as the page's place keeps it: the proposal with its ticks,
// and what a session measured; null without one.
function workshopPlace() {
  const session = store.workshopSession;
  if (!session) return null;
  return { ...session, selected: Array.from(session.selected), stopRequested: false };
}

// A kept session given back: a session the page's end cut is stopped there.
function restoreWorkshopPlace(kept) {
  if (!kept || !Array.isArray(kept.models) || !kept.models.length || !Array.isArray(kept.selected)) return false;
  if (!kept.models.every((model) => model && typeof model.ref === "string")) return false;
  const list = (value) => (Array.isArray(value) ? value : []);
  store.workshopSession = {
    ...kept,
    selected: new Set(kept.selected.filter((ref) => typeof ref === "string")),
    results: list(kept.results),
    skipped: list(kept.skipped),
    progress: kept.progress && typeof kept.progress === "object" ? kept.progress : {},
    status: kept.status === "running" ? "stopped" : String(kept.status ?? "proposed"),
    stopRequested: false,
  };
  refreshWorkshopInstalledFlags();
  return true;
}

export function renderWorkshopPanel() {
  placeChanged();
  const session = store.workshopSession;
  const running = Boolean(session && session.status === "running");
  const ticked = workshopSelectedModels();

  if (own.workshopProposeBtn) own.workshopProposeBtn.disabled = !currentScan() || running;
  if (own.workshopStartBtn) own.workshopStartBtn.disabled = !session || running || ticked.length === 0;
  if (own.workshopStopBtn) own.workshopStopBtn.disabled = !(running && !session.stopRequested);
  if (own.workshopExportBtn) own.workshopExportBtn.disabled = !workshopExportPossible();

  if (own.workshopTotal) {
    if (!session) {
      own.workshopTotal.textContent = "Aucun modèle sélectionné";
    } else if (!ticked.length) {
      own.workshopTotal.textContent = "Aucun modèle coché";
    } else {
      const total = WORKSHOP.workshopDownloadTotal(ticked);
      const count = ticked.length;
      own.workshopTotal.textContent =
        count + " modèle" + (count > 1 ? "s" : "") + " · " + gigabytesFigure(total.totalGb, "0") + " à télécharger" +
        (total.estimatedGb > 0 ? " (dont ≈ " + gigabytesFigure(total.estimatedGb, "0") + " estimés)" : "");
    }
  }

  if (own.workshopState) {
    let text;
    if (!session) text = currentScan() ? "à proposer" : "scan requis";
    else if (running) {
      text = session.stopRequested
        ? "arrêt demandé"
        : "en cours " + Math.max(session.currentIndex + 1, 1) + "/" + ticked.length;
    } else text = { done: "terminée", stopped: "arrêtée" }[session.status] || "proposée";
    own.workshopState.textContent = text;
  }

  if (own.workshopContextRule) {
    own.workshopContextRule.textContent = session
      ? WORKSHOP_CONTEXT_RULES[
          workshopContextLabel(session.contextSize) + (session.memory && session.memory.unified ? "-unified" : "-dedicated")
        ]
      : WORKSHOP_DEFAULT_CONTEXT_RULE;
  }

  if (own.workshopBox) {
    if (!session) {
      own.workshopBox.className = "workshop-box empty";
      own.workshopBox.textContent = currentScan()
        ? "L'app propose une échelle de modèles adaptée à cette machine, avec le total à télécharger. Rien n'est téléchargé avant votre clic sur « Lancer la séance »."
        : "Scanne la machine puis propose une séance : l'app choisit l'échelle et affiche le téléchargement avant tout accord.";
    } else {
      own.workshopBox.className = "workshop-box";
      own.workshopBox.innerHTML = session.models.map((model) => workshopModelRow(model, running)).join("");
    }
  }

  if (own.workshopResult) {
    if (!session) own.workshopResult.textContent = "";
    else own.workshopResult.innerHTML = workshopResultHtml(session, ticked.length);
  }
}

function handleWorkshopTickChange(event) {
  const target = event.target;
  if (!store.workshopSession || !target || !target.matches || !target.matches("input[data-workshop-model]")) return;
  const key = target.getAttribute("data-workshop-model");
  if (target.checked) store.workshopSession.selected.add(key);
  else store.workshopSession.selected.delete(key);
  renderWorkshopPanel();
}

let workshopControlsWired = false;

// Wires the four buttons and the tick boxes (once), then draws the panel.
export function installWorkshopSession(context = panelContext(IDS)) {
  call = context.call;
  if (workshopControlsWired) {
    renderWorkshopPanel();
    return;
  }
  workshopControlsWired = true;
  own = context.elements;
  own.workshopProposeBtn?.addEventListener("click", () => proposeWorkshopSession());
  own.workshopStartBtn?.addEventListener("click", () => startWorkshopSession());
  own.workshopStopBtn?.addEventListener("click", () => stopWorkshopSession());
  own.workshopExportBtn?.addEventListener("click", () => exportWorkshopMeasurement());
  own.workshopBox?.addEventListener("change", handleWorkshopTickChange);
  // the session's results follow the scan, the benchmarks and the measurement session
  for (const notice of ["scan-changed", "benchmark-measured", "session-started", "session-exported"]) context.bus.on(notice, () => renderWorkshopPanel());
  keepPlace("workshop", { label: "la séance atelier et ses modèles cochés", read: workshopPlace, restore: restoreWorkshopPlace });
  renderWorkshopPanel();
}
