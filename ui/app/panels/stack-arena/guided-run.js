// The stack arena's guided run: the stopwatch of the person's work, the
// observation form, the evaluation of the final folder through
// evaluate_trialworks_stack_artifact (the core asks for the folder and a
// confirmation), the stored attempts (local storage, the last 100 that pass
// the page's checks), the copy of the newest attempt and the clearing of a
// track's attempts. It works on the composer's plan, export record, busy
// flag, refusal and stopwatch instants (ARENA); the scoreboard, the
// finish reviews and the evidence ledger are reached by name.
import { inShell } from "../../lib/commands.js";
import { TYPING_PAUSE_MS } from "../../lib/dom.js";
import { heightFloor, node, setDisabled, setHidden, setText } from "../../lib/view.js";
import { runningLine } from "../../lib/running.js";
import {
  TRIALWORKS_STACK_RUNS_KEY,
  restoredTrialWorksStackRuns,
  trialWorksStackAttemptNotice,
  trialWorksStackAttemptResult,
  trialWorksStackClearQuestion,
  trialWorksStackClearTrack,
  trialWorksStackClearedNotice,
  trialWorksStackCopyText,
  trialWorksStackKeptRuns,
  trialWorksStackLedgerSource,
  trialWorksStackRunResult,
} from "./attempts.js";
import {
  TRIALWORKS_STACK_QUOTA_UNITS,
  TRIALWORKS_STACK_TICK_MS,
  trialWorksStackElapsedText,
  trialWorksStackEvaluationReady,
  trialWorksStackObservation,
  trialWorksStackObservationProblem,
  trialWorksStackRunRequest,
  trialWorksStackRunning,
  trialWorksStackStopwatchButtons,
  trialWorksStackStopwatchHint,
} from "./guided-run-rules.js";
import { trialWorksStackRefusalText } from "./rules.js";
import { copyText } from "../../lib/clipboard.js";
import { BEFORE_RELOAD, KEPT, keptRun, onKeptAnswer, onKeptRunning } from "../../lib/kept.js";

const KEPT_PREFIX = "Tu avais lancé cette évaluation " + BEFORE_RELOAD + ", son résultat est repris : ";

const OBSERVATION_FIELDS = Object.freeze({
  interventions: "trialWorksStackInterventions",
  manualEdits: "trialWorksStackManualEdits",
  permissionClicks: "trialWorksStackPermissionClicks",
  quotaUnit: "trialWorksStackQuotaUnit",
  quotaBefore: "trialWorksStackQuotaBefore",
  quotaAfter: "trialWorksStackQuotaAfter",
  apiOverage: "trialWorksStackApiCost",
  energyWh: "trialWorksStackEnergyWh",
  energyRate: "trialWorksStackEnergyRate",
});

// Two attempts are one when their run or attempt id and digest are the same.
const attemptKey = (attempt) => [attempt?.run_id ?? attempt?.attempt_id, attempt?.integrity?.digest].join("\n");
const sameAttempt = (one, other) => attemptKey(one) === attemptKey(other);

function readStoredRuns() {
  try {
    return restoredTrialWorksStackRuns(localStorage.getItem(TRIALWORKS_STACK_RUNS_KEY));
  } catch {
    return [];
  }
}

// ARENA: { held (busy, error, timing), view() ({ taskId, shown, exported }),
// attemptsForTask(taskId), render() }.
export function installTrialWorksStackGuidedRun({ call, registry, elements: els }, arena) {
  const { held } = arena;
  const guided = { runs: readStoredRuns(), tick: 0 };
  const lookup = (name) => registry.lookup(name);
  const status = (text, tone = "") => lookup("setStatus")?.(text, tone);
  const redraw = (names) => {
    for (const name of names) registry.lookup(name)?.();
  };
  const consent = els.trialWorksStackArtifactConsent;
  // the evaluation's line, under its button, over the attempts
  const evaluating = runningLine(() => els.evaluateTrialWorksStackBtn);
  const observedForm = () => Object.fromEntries(Object.entries(OBSERVATION_FIELDS).map(([key, id]) => [key, els[id]?.value ?? ""]));
  const observation = () => trialWorksStackObservation(observedForm());
  // Why the form yields no observation, under its fields; its place is kept
  // while it is empty (the sheet), so the consent and "Évaluer" stay put.
  const fields = els.trialWorksStackInterventions?.closest?.(".trialworks-stack-observations");
  const problemLine = fields ? node("p", "trialworks-stack-observation-hint") : null;
  if (problemLine) {
    problemLine.id = "trialWorksStackObservationHint";
    problemLine.setAttribute("aria-live", "polite");
    problemLine.hidden = true;
    fields.after(problemLine);
  }

  // A failed write is ignored: the evidence ledger is the durable record.
  function persist() {
    guided.runs = trialWorksStackKeptRuns(guided.runs);
    try {
      localStorage.setItem(TRIALWORKS_STACK_RUNS_KEY, JSON.stringify(guided.runs));
    } catch {
      // storage refused or full
    }
  }

  function stopTick() {
    if (!guided.tick) return;
    clearInterval(guided.tick);
    guided.tick = 0;
  }

  // The line says why the form yields nothing once the person pauses or
  // leaves the field: a text half typed ("0,") is not yet a fault, and a line
  // drawn under a key would hold the next keys behind it.
  let lineTimer = 0;
  function renderProblem() {
    clearTimeout(lineTimer);
    lineTimer = 0;
    if (!problemLine) return;
    const problem = trialWorksStackObservationProblem(observedForm());
    if (problem !== "") setText(problemLine, problem);
    setHidden(problemLine, problem === "");
  }

  // A key in an observation field changes only whether "Évaluer" may be
  // clicked; the line waits for a pause.
  function observationTyped() {
    renderEvaluate();
    clearTimeout(lineTimer);
    lineTimer = setTimeout(renderProblem, TYPING_PAUSE_MS);
  }

  function renderEvaluate({ shown, exported } = arena.view()) {
    setDisabled(
      els.evaluateTrialWorksStackBtn,
      !trialWorksStackEvaluationReady({ busy: held.busy, native: inShell, plan: shown, exported, timing: held.timing, observation: observation(), consent: consent?.checked === true }),
    );
  }

  const keepHintHeight = heightFloor();
  function renderTimer() {
    const view = arena.view();
    const { shown, exported } = view;
    const busy = held.busy;
    const timing = held.timing;
    const buttons = trialWorksStackStopwatchButtons({ busy, ready: Boolean(shown) && exported, timing });
    setText(els.trialWorksStackTimer, trialWorksStackElapsedText(timing, Date.now()));
    setDisabled(els.startTrialWorksStackTimerBtn, !buttons.start);
    const hint = trialWorksStackStopwatchHint({ busy, shown, exported, timing });
    // a hint gone keeps its last text, hidden in its place (the sheet), and
    // a shorter one the place of the longest
    if (hint !== "") setText(els.trialWorksStackTimerHint, hint);
    setHidden(els.trialWorksStackTimerHint, hint === "");
    keepHintHeight(els.trialWorksStackTimerHint);
    setDisabled(els.stopTrialWorksStackTimerBtn, !buttons.stop);
    setDisabled(els.resetTrialWorksStackTimerBtn, !buttons.reset);
    for (const id of Object.values(OBSERVATION_FIELDS)) setDisabled(els[id], busy);
    if (!lineTimer) renderProblem();
    setDisabled(consent, busy);
    renderEvaluate(view);
    if (!trialWorksStackRunning(timing)) stopTick();
    else if (!guided.tick) guided.tick = setInterval(() => renderTimer(), TRIALWORKS_STACK_TICK_MS);
  }

  function untickConsent() {
    if (consent) consent.checked = false;
  }

  function resetStopwatch() {
    held.timing = { startedAtMs: 0, endedAtMs: 0 };
    untickConsent();
    stopTick();
  }

  function start() {
    const { shown, exported } = arena.view();
    if (!trialWorksStackStopwatchButtons({ busy: held.busy, ready: Boolean(shown) && exported, timing: held.timing }).start) return;
    held.timing = { startedAtMs: Date.now(), endedAtMs: 0 };
    untickConsent();
    arena.render();
    status("Chronomètre TrialWorks démarré");
  }

  function stop() {
    if (held.busy || !trialWorksStackRunning(held.timing)) return;
    held.timing = { ...held.timing, endedAtMs: Date.now() };
    arena.render();
    status("Travail terminé en " + trialWorksStackElapsedText(held.timing, Date.now()));
  }

  function reset() {
    if (held.busy || !(held.timing.startedAtMs > 0)) return;
    resetStopwatch();
    arena.render();
  }

  // What an evaluation's answer leaves: the attempt stored (a kept one
  // once: nothing when it is already held), the stopwatch reset, the
  // scoreboard compiled again; a refusal as the arena's error. KEPT: the
  // answer of an evaluation the page before a restart started, said so; it
  // leaves this page's stopwatch, busy flag and error as they are.
  async function settleEvaluation(ok, value, kept = false) {
    const said = (text) => (kept ? KEPT_PREFIX + text : text);
    try {
      if (!ok) throw value;
      const attempt = trialWorksStackAttemptResult(value);
      if (!attempt) throw new Error("reçu de tentative Stack Arena non conforme");
      // a kept attempt already held was taken before
      if (kept && guided.runs.some((stored) => sameAttempt(stored, attempt))) return;
      guided.runs.push(attempt);
      persist();
      // a kept one drawn running was this set-up's, given back by the place
      if (!kept || guided.drawnKept) resetStopwatch();
      lookup("setEvidenceLedgerSource")?.(trialWorksStackLedgerSource(attempt));
      await lookup("compileTrialWorksStackScoreboard")?.();
      const [text, tone] = trialWorksStackAttemptNotice(attempt);
      status(said(text), tone);
    } catch (failure) {
      const refusal = trialWorksStackRefusalText(failure, "Évaluation Stack Arena impossible");
      if (!kept) held.error = refusal;
      status(said("Évaluation Stack Arena : " + refusal), "bad");
    } finally {
      if (!kept) held.busy = false;
      arena.render();
      redraw(["renderEvidenceLedgerPanel"]);
    }
  }

  async function evaluate() {
    const { shown, exported } = arena.view();
    const observed = observation();
    const ready = trialWorksStackEvaluationReady({
      busy: held.busy, native: inShell, plan: shown, exported, timing: held.timing, observation: observed, consent: consent?.checked === true,
    });
    if (!ready) return;
    const request = trialWorksStackRunRequest(shown, held.timing, observed);
    held.busy = true;
    held.error = "";
    arena.render();
    await keptRun(
      KEPT.stackEvaluation,
      (keep) => evaluating.during("Évaluation en cours", () => call("evaluate_trialworks_stack_artifact", { request }, { keep }), { asks: true }),
      (ok, value) => settleEvaluation(ok, value),
    );
  }

  // An evaluation of the page before a restart: its attempt is recorded as
  // its own answer would have been.
  onKeptAnswer(KEPT.stackEvaluation, ({ ok, value }) => settleEvaluation(ok, value, true));
  // One that still runs: drawn running, the arena busy, until its answer
  // is taken; the folds that hold its line open, as they were when it was
  // started.
  onKeptRunning(KEPT.stackEvaluation, ({ elapsedMs, settled }) => {
    if (held.busy) return;
    held.busy = true;
    guided.drawnKept = true;
    for (let fold = els.evaluateTrialWorksStackBtn?.closest?.("details"); fold; fold = fold.parentElement?.closest?.("details")) {
      fold.open = true;
    }
    arena.render();
    evaluating
      .during("Évaluation en cours", () => settled, { since: Date.now() - elapsedMs })
      .finally(() => {
        held.busy = false;
        guided.drawnKept = false;
        arena.render();
      });
  });

  async function copyNewest() {
    const newest = arena.attemptsForTask(arena.view().taskId).at(-1);
    if (!newest) return;
    await copyText(trialWorksStackCopyText(newest), status, "Dernier reçu TrialWorks copié", { failed: "Copie du reçu impossible : " });
  }

  function clearTrack() {
    const { taskId } = arena.view();
    if (held.busy || arena.attemptsForTask(taskId).length === 0) return;
    if (!window.confirm(trialWorksStackClearQuestion(taskId))) return;
    const { kept, runIds } = trialWorksStackClearTrack(guided.runs, taskId);
    guided.runs = kept;
    lookup("dropTrialWorksStackScoreboard")?.();
    lookup("forgetTrialWorksFinishReviews")?.(runIds);
    persist();
    arena.render();
    redraw(["renderEvidenceLedgerPanel"]);
    status(trialWorksStackClearedNotice(taskId));
  }

  if (els.trialWorksStackQuotaUnit) {
    els.trialWorksStackQuotaUnit.replaceChildren(
      ...TRIALWORKS_STACK_QUOTA_UNITS.map((unit) => {
        const element = document.createElement("option");
        element.value = unit.value;
        element.textContent = unit.label;
        return element;
      }),
    );
    els.trialWorksStackQuotaUnit.value = TRIALWORKS_STACK_QUOTA_UNITS[0].value;
  }
  for (const id of Object.values(OBSERVATION_FIELDS)) {
    els[id]?.addEventListener("input", observationTyped);
    els[id]?.addEventListener("change", () => {
      clearTimeout(lineTimer);
      lineTimer = 0;
      renderTimer();
    });
  }
  consent?.addEventListener("change", () => renderTimer());
  els.startTrialWorksStackTimerBtn?.addEventListener("click", start);
  els.stopTrialWorksStackTimerBtn?.addEventListener("click", stop);
  els.resetTrialWorksStackTimerBtn?.addEventListener("click", reset);
  els.evaluateTrialWorksStackBtn?.addEventListener("click", evaluate);
  els.copyTrialWorksStackRunBtn?.addEventListener("click", copyNewest);
  els.clearTrialWorksStackRunsBtn?.addEventListener("click", clearTrack);

  registry.provide({
    trialWorksStackRuns: () => [...guided.runs],
    trialWorksStackRunResult: (value) => trialWorksStackRunResult(value),
    trialWorksStackAttemptResult: (value) => trialWorksStackAttemptResult(value),
    stopTrialWorksStackTimerLoop: stopTick,
    renderTrialWorksStackTimer: () => renderTimer(),
  });
  // the scoreboard of the stored attempts, once every panel is installed
  if (inShell && guided.runs.length) Promise.resolve().then(() => lookup("compileTrialWorksStackScoreboard")?.());
}
