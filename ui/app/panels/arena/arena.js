// Comparison panel: one objective micro-test run on two or three installed
// models one after the other through benchmark_ollama, six deterministic
// checks per answer, the overall and per-profile ranking, the last campaign
// in local storage and its Markdown report.

import { currentScan } from "../../lib/facts.js";
import { PANEL_NOT_INSTALLED } from "../../lib/commands.js";
import { KEPT, keptOutcome, keptRun, onKeptAnswer, onKeptRunning } from "../../lib/kept.js";
import { keepPlace, placeChanged } from "../../lib/place.js";
import { runningLine } from "../../lib/running.js";
import { appendOperationLine, clipboardText, finishOperationMonitor, resetOperationConsole, setStatus } from "../status/status.js";
import { STARTER_MODEL, defaultOllamaRuntime, ollamaRuntimePayload } from "../../shared/model-refs.js";
import {
  benchmarkModelDisplayLabel,
  benchmarkTimedOut,
  benchmarkTimeoutSeconds,
  friendlyBenchmarkError,
  friendlyOllamaError,
  hasSuccessfulBenchmarkFor,
  ollamaFailureFields,
  saveBenchmarkHistoryEntry,
} from "../../shared/model-rules.js";
import { lookup, redrawOffered } from "../../lib/registry.js";
import { revealWorkspacePanel } from "../navigation/navigation.js";
import {
  ARENA_OBJECTIVE_PROMPT,
  ARENA_OBJECTIVE_PROTOCOL,
  ARENA_PROTOCOL_LABEL,
  ARENA_RUN_KEY,
  ARENA_SELECTION_SHOWN,
  arenaNumber,
  arenaProfileWinner,
  arenaRankedResults,
  arenaRate,
  arenaReportSummary,
  arenaScoreResult,
  arenaWinners,
  evaluateArenaObjective,
  localComparisonHasResults,
  readArenaRun,
  writeArenaRun,
} from "./scoring.js";
import {
  arenaCandidatePool,
  arenaConfirmationText,
  arenaPreflightEvidence,
  arenaPreflightFields,
  arenaPreflightState,
  localComparisonCandidateCount,
} from "./candidates.js";
import { arenaCandidateRoles, arenaMarkdown, arenaRunMarkdown } from "./markdown.js";
import { finiteNumber, isPlainObject, nonEmptyText, rejectionText } from "../../lib/values.js";

// The command call: the context's, from the panel's install on.
let call = () => Promise.reject(PANEL_NOT_INSTALLED);

// The panel's elements, set at install.
let elements = {};
// each model's micro-test, under the run button
const measuring = runningLine(() => elements.runArenaBtn);
// A campaign is running.
let arenaBusy = false;

// ---- Campaign ----

let arenaProgress = null;
// A campaign the page's end cut: { refs, results: [{ model, text }], running
// (the model whose micro-test still runs in the core, or "") }, drawn on the
// panel until the next campaign.
let arenaCut = null;

// One model's outcome as the progress says it.
function arenaOutcomeText(result) {
  if (result.success === true) return arenaNumber(arenaRate(result)) + " tok/s";
  return benchmarkTimedOut(result) ? "délai dépassé" : "erreur";
}

// The campaign as the page's place keeps it: the one running, else the cut
// one still shown; null without either.
function arenaPlace() {
  if (arenaProgress) {
    return { refs: arenaProgress.refs, results: arenaProgress.results.map((result) => ({ model: result.model, text: arenaOutcomeText(result) })) };
  }
  return arenaCut ? { refs: arenaCut.refs, results: arenaCut.results } : null;
}

// A kept campaign given back: it was cut by the page's end.
function restoreArenaPlace(kept) {
  const refs = Array.isArray(kept?.refs) ? kept.refs.map((ref) => nonEmptyText(ref)).filter(Boolean) : [];
  if (!refs.length) return false;
  const results = (Array.isArray(kept.results) ? kept.results : [])
    .filter((result) => nonEmptyText(result?.model) && typeof result.text === "string")
    .map((result) => ({ model: result.model, text: result.text }));
  arenaCut = { refs, results, running: "" };
  return true;
}

function arenaMachine(scan = currentScan()) {
  const machine = isPlainObject(scan) ? scan : {};
  return {
    name: nonEmptyText(machine.name) || "Machine IA locale",
    gpu_name: nonEmptyText(machine.gpu_name),
    vram_gb: finiteNumber(machine.vram_gb) ?? 0,
    ram_gb: finiteNumber(machine.ram_gb) ?? 0,
    machine_key: nonEmptyText(machine.machine_key),
  };
}

function setArenaButtonsDisabled(disabled) {
  for (const name of ["runArenaBtn", "copyArenaBtn", "clearArenaRunBtn"]) if (elements[name]) elements[name].disabled = disabled;
}

// The result of one micro-test, from the call's outcome ({ ok, value } as a
// kept answer gives it), saved in the benchmark history and drawn as the
// benchmark. elapsedMs: how long a refused call ran, null when unknown.
function recordArenaModel(request, outcome, preflight, elapsedMs) {
  const ref = request.model;
  const fields = { ...arenaPreflightFields(preflight, ref), benchmark_protocol: ARENA_OBJECTIVE_PROTOCOL };
  const machineKey = arenaMachine().machine_key;
  const runtime = defaultOllamaRuntime(ref);
  let result;
  if (outcome.ok) {
    const record = isPlainObject(outcome.value) ? outcome.value : {};
    result = {
      ...record,
      machine_key: nonEmptyText(record.machine_key) || machineKey,
      runtime: nonEmptyText(record.runtime) || runtime,
      ...fields,
      arena_objective: evaluateArenaObjective(record.output_preview),
    };
  } else {
    const text = nonEmptyText(rejectionText(outcome.value)) || "Comparaison Ollama interrompue.";
    const timedOut = lookup("benchmarkFailureTimedOut")?.(text) === true;
    result = {
      model: ref,
      prompt: ARENA_OBJECTIVE_PROMPT,
      elapsed_ms: elapsedMs ?? (timedOut ? (finiteNumber(request.timeout_seconds) ?? 0) * 1000 : 0),
      estimated_tokens: 0,
      estimated_tokens_per_second: 0,
      success: false,
      timed_out: timedOut,
      output_preview: "",
      error: text,
      ...ollamaFailureFields(outcome.value),
      created_at_ms: Date.now(),
      machine_key: machineKey,
      runtime,
      ...fields,
      arena_objective: evaluateArenaObjective(""),
    };
  }
  lookup("invalidateCapabilityPassport")?.();
  lookup("replaceBenchmark")?.(result);
  saveBenchmarkHistoryEntry(result);
  lookup("renderBenchmark")?.(result);
  appendOperationLine(
    result.success === true
      ? ref + ": " + result.arena_objective.summary + ", " + arenaNumber(arenaRate(result)) + " tok/s"
      : friendlyBenchmarkError(result),
    result.success === true ? "ok" : "alerte",
  );
  return result;
}

async function runArenaModel(ref, preflight) {
  const timeout = Math.max(60, benchmarkTimeoutSeconds(ref));
  appendOperationLine("Micro-test objectif Comparaison : " + ref + " · délai " + timeout + " s", "info");
  const started = Date.now();
  const request = {
    model: ref,
    prompt: ARENA_OBJECTIVE_PROMPT,
    timeout_seconds: timeout,
    protocol: ARENA_OBJECTIVE_PROTOCOL,
    ...ollamaRuntimePayload(ref),
  };
  return keptRun(
    KEPT.arena,
    (keep) => measuring.during("Micro-test de " + ref + " en cours", () => call("benchmark_ollama", { request }, { keep }), { asks: true }),
    (ok, value) => recordArenaModel(request, { ok, value }, preflight, Math.max(0, Date.now() - started)),
  );
}

// A micro-test that a page gone since had started: its result joins the
// history as the campaign would have saved it; the campaign itself ended
// with that page, so it is neither ranked nor stored as a run.
function takeKeptArenaModel({ args, ok, value }) {
  const request = isPlainObject(args?.request) ? args.request : {};
  const ref = nonEmptyText(request.model);
  if (!ref) return;
  const preflight = isPlainObject(currentScan()) ? arenaPreflightState() : null;
  const result = recordArenaModel({ ...request, model: ref }, { ok, value }, preflight, null);
  if (arenaCut) {
    if (!arenaCut.refs.includes(ref)) arenaCut.refs.push(ref);
    arenaCut.results = [...arenaCut.results.filter((kept) => kept.model !== ref), { model: ref, text: arenaOutcomeText(result) }];
    placeChanged();
    renderArena();
  }
  const outcome =
    result.success === true ? arenaNumber(arenaRate(result)) + " tok/s" : "échec (" + friendlyBenchmarkError(result).replace(/\.$/, "") + ")";
  setStatus(
    keptOutcome("Micro-test Comparaison de " + ref, outcome) +
      ". La campagne s'est arrêtée là : relance la comparaison pour classer les modèles.",
    result.success === true ? "ok" : "warn",
  );
}
onKeptAnswer(KEPT.arena, takeKeptArenaModel);

// A micro-test a page gone since had started and that still runs: drawn
// running, the campaign's buttons off, until its answer is taken.
function drawKeptArenaModel({ args, elapsedMs, settled }) {
  const ref = nonEmptyText(isPlainObject(args?.request) ? args.request.model : "");
  if (!ref || arenaBusy) return;
  if (!arenaCut) arenaCut = { refs: [ref], results: [], running: "" };
  if (!arenaCut.refs.includes(ref)) arenaCut.refs.push(ref);
  arenaCut.running = ref;
  arenaBusy = true;
  setArenaButtonsDisabled(true);
  renderArena();
  measuring
    .during("Micro-test de " + ref + " en cours", () => settled, { since: Date.now() - elapsedMs })
    .finally(() => {
      arenaBusy = false;
      if (arenaCut) arenaCut.running = "";
      setArenaButtonsDisabled(false);
      renderArena();
    });
}
onKeptRunning(KEPT.arena, drawKeptArenaModel);

export async function runAutomaticArena() {
  if (arenaBusy) {
    setStatus("Une campagne de comparaison est déjà en cours", "warn");
    return null;
  }
  if (!isPlainObject(currentScan())) {
    setStatus("Scan requis avant Comparaison", "warn");
    return null;
  }
  const preflight = arenaPreflightState();
  if (!preflight.allowed) {
    setStatus(preflight.reason || "Préflight Comparaison incomplet", "warn");
    return null;
  }
  if (!window.confirm(arenaConfirmationText(preflight))) {
    setStatus("Campagne Comparaison annulée avant exécution", "warn");
    return null;
  }
  const refs = preflight.candidates.map((candidate) => candidate.model);
  arenaCut = null;
  arenaBusy = true;
  setArenaButtonsDisabled(true);
  const results = [];
  try {
    setStatus("Comparaison automatique: " + refs.length + " modèles...");
    resetOperationConsole("Comparaison automatique : " + refs.join(", "));
    for (const [index, ref] of refs.entries()) {
      arenaProgress = { refs, done: index, results };
      placeChanged();
      renderArena();
      results.push(await runArenaModel(ref, preflight));
    }
    const now = Date.now();
    const run = {
      id: "arena-" + now,
      created_at_ms: now,
      protocol: ARENA_OBJECTIVE_PROTOCOL,
      protocol_label: ARENA_PROTOCOL_LABEL,
      preflight: arenaPreflightEvidence(preflight),
      prompt: ARENA_OBJECTIVE_PROMPT,
      machine: arenaMachine(),
      results,
    };
    writeArenaRun(run);
    arenaProgress = null;
    redrawOffered([
      "renderFirstTest", "renderPreparePanel", "renderPrimaryAction", "renderReadiness",
      "renderStrategyBridge", "renderFieldTest",
    ]);
    const winner = arenaWinners(results).recommended;
    finishOperationMonitor(winner ? "Comparaison terminée" : "Comparaison terminée sans gagnant");
    if (winner) setStatus("Comparaison terminée: " + winner.model + " gagne", "ok");
    else setStatus("Comparaison terminée sans gagnant", "warn");
    return run;
  } catch (error) {
    const text = friendlyOllamaError(error);
    finishOperationMonitor("Comparaison interrompue");
    appendOperationLine(text, "erreur");
    setStatus(text, "bad");
    return null;
  } finally {
    arenaBusy = false;
    arenaProgress = null;
    placeChanged();
    setArenaButtonsDisabled(false);
    renderArena();
  }
}

async function copyArenaReport() {
  if (!isPlainObject(currentScan()) && !readArenaRun()) {
    setStatus("Scan requis avant copie Comparaison", "warn");
    return false;
  }
  const run = readArenaRun();
  return clipboardText(run ? arenaRunMarkdown(run) : arenaMarkdown(), "Rapport de comparaison copié");
}

function clearArenaRun() {
  if (!window.confirm("Vider le dernier run Comparaison automatique ?")) return false;
  try {
    localStorage.removeItem(ARENA_RUN_KEY);
  } catch (error) {
    // Nothing stored to remove.
  }
  renderArena();
  redrawOffered(["renderPrimaryAction", "renderPreparePanel", "renderFirstTest", "renderFieldTest"]);
  setStatus("Run Comparaison vidé", "ok");
  return true;
}

// ---- Panel ----

export function arenaNode(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function arenaProgressView(progress) {
  const box = arenaNode("div", "arena-progress");
  box.append(
    arenaNode("strong", "", "Comparaison automatique en cours"),
    arenaNode("p", "", "Micro-test objectif : " + progress.done + " / " + progress.refs.length + " modèle(s) terminé(s)."),
  );
  const list = arenaNode("ul", "arena-progress-list");
  progress.refs.forEach((ref, index) => {
    const result = progress.results[index];
    const text = result ? arenaOutcomeText(result) : index === progress.done ? "test en cours" : "en attente";
    const item = arenaNode("li", "");
    item.append(arenaNode("span", "", ref), arenaNode("em", "", text));
    list.append(item);
  });
  box.append(list);
  return box;
}

// Where a campaign cut by the page's end stopped, and how to go on.
function arenaCutView(cut) {
  const box = arenaNode("div", "arena-progress arena-cut");
  const measured = cut.results.length;
  box.append(
    arenaNode("strong", "", "Comparaison arrêtée par la relance de la page"),
    arenaNode("p", "", "Arrêtée après " + measured + " / " + cut.refs.length + " modèle(s) mesuré(s)."),
  );
  const list = arenaNode("ul", "arena-progress-list");
  for (const ref of cut.refs) {
    const result = cut.results.find((kept) => kept.model === ref);
    const text = result ? result.text : ref === cut.running ? "test en cours" : "non mesuré";
    const item = arenaNode("li", "");
    item.append(arenaNode("span", "", ref), arenaNode("em", "", text));
    list.append(item);
  }
  box.append(list);
  box.append(
    arenaNode(
      "p",
      "arena-cut-next",
      cut.running
        ? "Le micro-test de " + cut.running + ", lancé avant la relance, continue : son résultat s'ajoute ici. Relance ensuite la comparaison pour classer les modèles."
        : "Pour classer les modèles, relance la comparaison : elle mesure de nouveau chaque modèle.",
    ),
  );
  return box;
}

function arenaSelectionView(pool) {
  const roles = arenaCandidateRoles(pool);
  const box = arenaNode("div", "arena-selection");
  box.append(arenaNode("strong", "", "Sélection Comparaison"));
  const list = arenaNode("ul", "arena-candidates");
  pool.forEach((candidate, index) => {
    const item = arenaNode("li", "");
    item.append(
      arenaNode("span", "arena-candidate-name", (candidate.name + " " + candidate.params).trim()),
      arenaNode("code", "", candidate.ref),
      arenaNode("em", "arena-role", roles[index]),
    );
    list.append(item);
  });
  box.append(list);
  return box;
}

function arenaResultsView(run) {
  const results = run.results.filter(isPlainObject);
  const winners = arenaWinners(results);
  const box = arenaNode("div", "arena-results");
  const head = winners.recommended
    ? "Meilleur compromis : " + winners.recommended.model + " · " + arenaScoreResult(winners.recommended).score + "/100"
    : "Comparaison terminée sans gagnant";
  box.append(arenaNode("strong", "", head));
  const list = arenaNode("ol", "arena-ranking");
  for (const result of arenaRankedResults(results)) {
    const overall = arenaScoreResult(result);
    const item = arenaNode("li", "arena-result" + (result.success === true ? "" : " failed"));
    item.append(
      arenaNode("span", "arena-result-model", benchmarkModelDisplayLabel(result.model)),
      arenaNode("b", "", overall.score + "/100 · " + overall.label),
      arenaNode("small", "", overall.reason),
    );
    list.append(item);
  }
  box.append(list);
  const created = finiteNumber(run.created_at_ms);
  if (created !== null) {
    box.append(arenaNode("p", "arena-run-date", "Dernier run : " + new Date(created).toLocaleString("fr-FR")));
  }
  return box;
}

export function renderArena() {
  if (!elements.arenaBox) return;
  const run = readArenaRun();
  if (elements.clearArenaRunBtn) elements.clearArenaRunBtn.disabled = arenaBusy || !run;
  if (!isPlainObject(currentScan())) {
    if (elements.arenaState) elements.arenaState.textContent = "scan requis";
    elements.arenaBox.replaceChildren(
      ...(arenaCut ? [arenaCutView(arenaCut)] : []),
      arenaNode("p", "", "Scanne un PC fixe, portable ou vieille config pour obtenir une sélection de modèles à comparer."),
    );
    if (elements.runArenaBtn) elements.runArenaBtn.disabled = true;
    if (elements.copyArenaBtn) elements.copyArenaBtn.disabled = true;
    return;
  }
  const preflight = arenaPreflightState();
  if (elements.arenaState) {
    elements.arenaState.textContent = arenaBusy ? "run en cours" : hasSuccessfulBenchmarkFor(STARTER_MODEL) ? "preuve locale" : "à comparer";
  }
  if (elements.runArenaBtn) {
    elements.runArenaBtn.textContent = preflight.allowed ? "Lancer la comparaison · ≤ " + preflight.budget_minutes + " min" : "2 modèles requis";
    elements.runArenaBtn.disabled = arenaBusy || !preflight.allowed;
  }
  if (elements.copyArenaBtn) elements.copyArenaBtn.disabled = arenaBusy;
  const children = [];
  if (arenaProgress) children.push(arenaProgressView(arenaProgress));
  else if (arenaCut) children.push(arenaCutView(arenaCut));
  else if (run) children.push(arenaResultsView(run));
  children.push(arenaSelectionView(arenaCandidatePool().slice(0, ARENA_SELECTION_SHOWN)));
  if (!preflight.allowed) children.push(arenaNode("p", "arena-blocker", preflight.reason));
  elements.arenaBox.replaceChildren(...children);
}

// The arena's box shown in its workspace.
export function revealArena() {
  if (elements.arenaBox) revealWorkspacePanel("tests", elements.arenaBox);
}

// CARD first in the arena's box when the box shows a comparison (a card
// placed earlier taken out); false, and the box left, when it shows none.
export function placeBeforeArenaRun(card) {
  const arena = elements.arenaBox;
  if (!(arena && arena.children.length && arena.querySelector(".arena-result, .arena-results"))) return false;
  const earlier = arena.querySelector(".model-sheet-card");
  if (earlier) earlier.remove();
  arena.replaceChildren(card, ...Array.from(arena.children));
  return true;
}

export function installArenaPanel(context) {
  call = context.call;
  elements = context.elements;
  if (elements.runArenaBtn) elements.runArenaBtn.addEventListener("click", () => runAutomaticArena());
  if (elements.copyArenaBtn) elements.copyArenaBtn.addEventListener("click", () => copyArenaReport());
  if (elements.clearArenaRunBtn) elements.clearArenaRunBtn.addEventListener("click", () => clearArenaRun());
  context.registry.provide({
    revealArena,
    arenaProfileWinner,
    arenaReportSummary,
    localComparisonHasResults,
    localComparisonCandidateCount,
    arenaRunMarkdown,
    readArenaRun,
    renderArena,
  });
  keepPlace("comparison", { label: "la comparaison en cours", read: arenaPlace, restore: restoreArenaPlace });
  renderArena();
}

// What other panels read of the comparison until they look it up by name.
export {
  ARENA_OBJECTIVE_PROTOCOL,
  arenaNumber,
  arenaProfileScore,
  arenaProfileWinner,
  arenaRate,
  evaluateArenaObjective,
  normalizeArenaAnswer,
  parseArenaObjectiveJson,
  readArenaRun,
} from "./scoring.js";
export { arenaInstalledCandidates } from "./candidates.js";
export { arenaRunMarkdown } from "./markdown.js";
