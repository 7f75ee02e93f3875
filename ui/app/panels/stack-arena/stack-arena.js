// The stack arena's composer ("Ring des arrangements"): the task and preset
// choice, the arrangement's form and cost profile, the seal through
// compile_trialworks_stack_plan, the kit export through
// export_trialworks_stack_starter (the core asks for the parent folder), the
// brief's copy, and the plan box; then the attempts and scoreboard boxes.
// The plan and the export record live in memory only. The guided run
// (guided-run.js) and the scoreboard (scoreboard.js) work on them; the
// compass and the finish review are reached by name.
import { inShell } from "../../lib/commands.js";
import { TYPING_PAUSE_MS } from "../../lib/dom.js";
import { drawnView, fill, formOfItsOwn, heightFloor, node, setDisabled, setText } from "../../lib/view.js";
import { runningLine } from "../../lib/running.js";
import { fieldValues, keepPlace, placeChanged, restoreFieldValues } from "../../lib/place.js";
import { installTrialWorksStackGuidedRun } from "./guided-run.js";
import { trialWorksStackElapsedText, trialWorksStackStarted } from "./guided-run-rules.js";
import { installTrialWorksStackScoreboard } from "./scoreboard.js";
import {
  TRIALWORKS_STACK_DEFAULT_PRESET,
  TRIALWORKS_STACK_PRESETS,
  TRIALWORKS_STACK_PROVIDERS,
  TRIALWORKS_STACK_ROLES,
  TRIALWORKS_STACK_TASK_NOTICES,
  TRIALWORKS_STACK_TASK_OPTIONS,
  TRIALWORKS_STACK_LEGACY_TASK_ID,
  formatTrialWorksStackDuration,
  trialWorksStackAttemptsForTask,
  trialWorksStackCompileRequest,
  trialWorksStackConfigReady,
  trialWorksStackCostLabel,
  trialWorksStackCostProblem,
  trialWorksStackDraftReady,
  trialWorksStackExportAccepted,
  trialWorksStackExportRequest,
  trialWorksStackExported,
  trialWorksStackFailureLabel,
  trialWorksStackKeptSetUp,
  trialWorksStackPlanBoxView,
  trialWorksStackPlanResult,
  trialWorksStackPreset,
  trialWorksStackRefusalText,
  trialWorksStackRunsView,
  trialWorksStackScoreboardView,
  trialWorksStackSelectedTaskId,
  trialWorksStackShownPlan,
  trialWorksStackStateText,
  trialWorksStackSuiteDropText,
  trialWorksStackTaskProfile,
  trialWorksStackTaskResult,
} from "./rules.js";
import { copyText } from "../../lib/clipboard.js";

const IDENTITY_MAX = 160;
const VERSION_MAX = 96;
const LABEL_MAX = 96;
const STAGE_FIELDS = ["role", "provider", "identity", "version"];

function option(value, label) {
  const element = document.createElement("option");
  element.value = value;
  element.textContent = label;
  return element;
}

function stageControl(kind, field, values) {
  const control = document.createElement(kind);
  control.setAttribute("data-stack-stage-field", field);
  if (values) for (const entry of values) control.append(option(entry.value, entry.label));
  return control;
}

function textControl(field, max, placeholder) {
  const input = stageControl("input", field);
  input.type = "text";
  input.maxLength = max;
  input.placeholder = placeholder;
  input.autocomplete = "off";
  return input;
}

function labelled(text, control) {
  const label = node("label", "field", node("span", "", text));
  label.append(control);
  return label;
}

// One draft stage as its row (renderTrialWorksStackStages). Each text field
// has a form of its own, kept in the row (and so gone with it), so a key in
// it has that field alone read by Chromium's form filler, not the row's
// four controls with their labels and the selects' options.
function stageRow(row, index) {
  const element = document.createElement("div");
  element.className = "trialworks-stack-stage";
  element.setAttribute("data-stack-stage", String(index));
  element.setAttribute("data-provider", row.provider);
  const identity = textControl("identity", IDENTITY_MAX, "ex. Grok Code");
  const version = textControl("version", VERSION_MAX, "obligatoire");
  const forms = [identity, version].map((input) =>
    formOfItsOwn(input, `trialWorksStackStage${index}-${input.getAttribute("data-stack-stage-field")}`),
  );
  element.append(
    labelled("Étape " + (index + 1), stageControl("select", "role", TRIALWORKS_STACK_ROLES)),
    labelled("Outil", stageControl("select", "provider", TRIALWORKS_STACK_PROVIDERS)),
    labelled("Modèle / client exact", identity),
    labelled("Version exacte", version),
    ...forms,
  );
  return element;
}

export function installStackArena(context) {
  const { call, registry, elements: els } = context;
  const held = {
    draft: [],
    plan: null,
    exportRecord: null,
    // the guided run's stopwatch, reset whenever the plan is dropped
    timing: { startedAtMs: 0, endedAtMs: 0 },
    busy: false,
    error: "",
    // what a new hidden suite made the arena forget, said in the plan box
    dropped: "",
    redrawRows: true,
  };
  // What each box drew last: a key typed in a field redraws the panel, which
  // writes only what changed.
  const drawn = { planBox: drawnView(), runs: drawnView(), scoreboard: drawnView() };
  const lookup = (name) => registry.lookup(name);
  const status = (text, tone = "") => lookup("setStatus")?.(text, tone);
  const redraw = (names) => {
    for (const name of names) registry.lookup(name)?.();
  };
  const selectedTaskId = () => trialWorksStackSelectedTaskId(els.trialWorksStackTask?.value);
  const form = () => ({
    taskId: els.trialWorksStackTask?.value ?? "",
    label: els.trialWorksStackLabel?.value ?? "",
    targetRuns: els.trialWorksStackTargetRuns?.value ?? "",
    monthlyCost: els.trialWorksStackMonthlyCost?.value ?? "",
    hardwareCost: els.trialWorksStackHardwareCost?.value ?? "",
  });
  const formReady = () => trialWorksStackConfigReady(form(), held.draft);
  // the kit's export: the folder asked natively, then the kit written
  const exporting = runningLine(() => els.exportTrialWorksStackBtn);
  const planResult = (value = held.plan) => trialWorksStackPlanResult(value);

  // The stored attempts of the guided run that pass its attempt check.
  function storedAttempts() {
    const runs = lookup("trialWorksStackRuns")?.() ?? [];
    const check = lookup("trialWorksStackAttemptResult");
    return { runs, check };
  }
  function attemptsForTask(taskId = selectedTaskId()) {
    const { runs, check } = storedAttempts();
    return trialWorksStackAttemptsForTask(runs, check, taskId);
  }

  function invalidate() {
    held.plan = null;
    held.exportRecord = null;
    held.timing = { startedAtMs: 0, endedAtMs: 0 };
    held.error = "";
    held.dropped = "";
    if (els.trialWorksStackArtifactConsent?.checked) els.trialWorksStackArtifactConsent.checked = false;
    lookup("stopTrialWorksStackTimerLoop")?.();
  }

  // The rows are drawn again only for a new draft (a preset), so typing in
  // a row keeps its focus; otherwise each control takes its draft value.
  function renderStages() {
    const box = els.trialWorksStackStages;
    if (!box) return;
    if (held.redrawRows || box.querySelectorAll(".trialworks-stack-stage").length !== held.draft.length) {
      held.redrawRows = false;
      box.replaceChildren(...[box.querySelector(".trialworks-stack-stages-head")].filter(Boolean), ...held.draft.map(stageRow));
    }
    box.querySelectorAll(".trialworks-stack-stage").forEach((element, index) => {
      const row = held.draft[index];
      if (element.getAttribute("data-provider") !== row.provider) element.setAttribute("data-provider", row.provider);
      for (const field of STAGE_FIELDS) {
        const control = element.querySelector(`[data-stack-stage-field="${field}"]`);
        if (!control) continue;
        if (control.value !== row[field]) control.value = row[field];
        setDisabled(control, held.busy);
      }
    });
  }

  // The plan box never grows shorter at one width: a sealed plan dropped
  // (a version changed, a refusal) keeps its height, so "Démarrer" and the
  // fields under it stay where the pointer found them.
  const keepPlanBoxHeight = heightFloor();

  function renderPlanBox(shown, exported) {
    const box = els.trialWorksStackPlanBox;
    if (!box) return;
    const view = trialWorksStackPlanBoxView({
      error: held.error,
      shown,
      exported,
      draftReady: trialWorksStackDraftReady(held.draft),
      stages: held.draft,
      taskId: selectedTaskId(),
      suiteSealed: Boolean(lookup("trialWorksVaultReceipt")?.()),
      costProblem: trialWorksStackCostProblem(form()),
      dropped: held.dropped,
    });
    if (!drawn.planBox(view)) return;
    box.className = view.className;
    fill(box, node("strong", "", view.strong), ...view.lines.map((line) => node("p", "", line)), view.small ? node("small", "", view.small) : null);
    keepPlanBoxHeight(box);
  }

  function renderRuns(attempts, taskId) {
    const box = els.trialWorksStackRunsBox;
    if (!box) return;
    const { runs, check } = storedAttempts();
    const legacy = trialWorksStackAttemptsForTask(runs, check, TRIALWORKS_STACK_LEGACY_TASK_ID).length;
    const view = trialWorksStackRunsView(attempts, legacy, taskId, lookup("trialWorksStackRunResult"));
    if (!drawn.runs(view)) return;
    box.className = view.className;
    if (!view.items.length) return fill(box, view.text);
    fill(box, ...view.items.map((item) =>
      node("div", item.className, node("strong", "", item.title), node("span", "", item.task), node("span", "", item.status),
        node("span", "", item.duration), node("span", "", item.interventions), node("small", "", item.cost))));
  }

  function renderScoreboard(scoreboard, taskId) {
    const box = els.trialWorksStackScoreboardBox;
    if (!box) return;
    const view = trialWorksStackScoreboardView(scoreboard, taskId);
    if (!drawn.scoreboard(view)) return;
    box.className = view.className;
    if (!view.cards) return fill(box, view.text);
    fill(
      box,
      node("div", "trialworks-stack-pareto", view.head),
      ...view.cards.map((card) =>
        node("div", "trialworks-stack-card", node("strong", "", card.title), ...card.lines.map((line) => node("span", "", line)), node("small", "", card.small))),
      node("div", "trialworks-stack-pareto", view.foot),
    );
  }

  function render() {
    const taskId = selectedTaskId();
    const shown = trialWorksStackShownPlan(held.plan, taskId);
    const exported = trialWorksStackExported(held.exportRecord, shown);
    const attempts = attemptsForTask(taskId);
    const checkedScoreboard = lookup("trialWorksStackScoreboardResult")?.() ?? null;
    const scoreboard = checkedScoreboard && checkedScoreboard.task?.id === taskId ? checkedScoreboard : null;
    const busy = held.busy;
    setDisabled(els.compileTrialWorksStackBtn, busy || !inShell || !formReady());
    setDisabled(els.exportTrialWorksStackBtn, busy || !inShell || !shown);
    setDisabled(els.copyTrialWorksStackBriefBtn, !shown);
    setDisabled(els.copyTrialWorksStackRunBtn, attempts.length === 0);
    setDisabled(els.copyTrialWorksStackScoreboardBtn, busy || !scoreboard);
    setDisabled(els.clearTrialWorksStackRunsBtn, busy || attempts.length === 0);
    for (const id of ["trialWorksStackTask", "trialWorksStackPreset", "trialWorksStackLabel", "trialWorksStackTargetRuns", "trialWorksStackMonthlyCost", "trialWorksStackHardwareCost"]) {
      setDisabled(els[id], busy);
    }
    renderStages();
    if (els.trialWorksStackArenaState) {
      setText(els.trialWorksStackArenaState, trialWorksStackStateText({
        busy,
        error: held.error,
        native: inShell,
        timing: held.timing,
        attempts: attempts.length,
        mode: trialWorksStackTaskProfile(taskId).mode,
        shown,
        exported,
        ready: formReady(),
      }));
    }
    renderPlanBox(shown, exported);
    renderRuns(attempts, taskId);
    renderScoreboard(scoreboard, taskId);
    redraw(["renderTrialWorksStackCompass", "renderTrialWorksFinishReviewPanel", "renderTrialWorksStackTimer"]);
    placeChanged();
  }

  function applyPreset(key, silent = false) {
    const preset = trialWorksStackPreset(key);
    held.draft = preset.stages;
    if (els.trialWorksStackPreset) els.trialWorksStackPreset.value = preset.key;
    if (els.trialWorksStackLabel) els.trialWorksStackLabel.value = preset.label;
    if (els.trialWorksStackMonthlyCost) els.trialWorksStackMonthlyCost.value = "";
    if (els.trialWorksStackHardwareCost) els.trialWorksStackHardwareCost.value = "";
    invalidate();
    held.redrawRows = true;
    render();
    if (!silent) status("Arrangement chargé : renseigne les versions exactes");
  }

  async function compile() {
    if (!inShell || held.busy || !formReady()) return;
    const request = trialWorksStackCompileRequest(form(), held.draft);
    held.busy = true;
    invalidate();
    render();
    try {
      const answer = await call("compile_trialworks_stack_plan", { request });
      if (!planResult(answer)) throw new Error("plan natif Stack Arena non conforme");
      held.plan = answer;
      status("Arrangement TrialWorks scellé sans lancer les IA", "ok");
    } catch (failure) {
      held.plan = null;
      held.error = trialWorksStackRefusalText(failure, "Arrangement TrialWorks impossible");
      status("Stack Arena : " + held.error, "bad");
    } finally {
      held.busy = false;
      render();
      redraw(["renderEvidenceLedgerPanel"]);
    }
  }

  async function exportStarter() {
    const plan = planResult();
    if (!inShell || held.busy || !plan) return;
    held.busy = true;
    held.error = "";
    held.exportRecord = null;
    render();
    try {
      const answer = await exporting.during("Export du kit en cours", () =>
        call("export_trialworks_stack_starter", { request: trialWorksStackExportRequest(plan) }),
        { asks: true },
      );
      if (!trialWorksStackExportAccepted(answer, plan)) throw new Error("reçu d'export Stack Arena non conforme");
      held.exportRecord = answer;
      status("Kit " + String(answer.folder_name) + " exporté", "ok");
    } catch (failure) {
      held.error = trialWorksStackRefusalText(failure, "Export TrialWorks impossible");
      status("Export Stack Arena : " + held.error, "bad");
    } finally {
      held.busy = false;
      render();
      redraw(["renderEvidenceLedgerPanel"]);
    }
  }

  async function copyBrief() {
    const plan = trialWorksStackShownPlan(held.plan, selectedTaskId());
    if (!plan) return;
    await copyText(String(plan.handoff?.brief_markdown ?? ""), status, "Brief de l'arrangement copié", { failed: "Copie du brief impossible : " });
  }

  function changeTask() {
    invalidate();
    lookup("forgetTrialWorksStackTrack")?.();
    render();
    status(TRIALWORKS_STACK_TASK_NOTICES[trialWorksStackTaskProfile(selectedTaskId()).mode]);
  }

  // A key drops at once what it makes stale (the plan, the kit, a refusal),
  // which is drawn at once; what only follows the draft (the seal's button,
  // the plan box's hint) is drawn once the person pauses or leaves the field,
  // so a key costs no redraw of the arena, its compass, review and stopwatch.
  let typingTimer = 0;
  function formChanged(event) {
    const dropped = Boolean(held.plan || held.exportRecord || held.error);
    invalidate();
    clearTimeout(typingTimer);
    typingTimer = 0;
    if (dropped || event?.type !== "input") {
      render();
      return;
    }
    typingTimer = setTimeout(() => {
      typingTimer = 0;
      render();
    }, TYPING_PAUSE_MS);
  }

  function stageChanged(event) {
    const control = event.target;
    const field = control?.getAttribute?.("data-stack-stage-field");
    const rowElement = control?.closest?.("[data-stack-stage]");
    if (!rowElement || !STAGE_FIELDS.includes(field)) return;
    const row = held.draft[Number(rowElement.getAttribute("data-stack-stage"))];
    if (!row) return;
    if (row[field] !== control.value) {
      row[field] = control.value;
      formChanged(event);
    } else if (event.type === "change" && typingTimer) {
      // the field left (a click on the seal, say): drawn now
      formChanged(event);
    }
  }

  if (els.trialWorksStackTask) {
    els.trialWorksStackTask.replaceChildren(...TRIALWORKS_STACK_TASK_OPTIONS.map(([value, label]) => option(value, label)));
    els.trialWorksStackTask.addEventListener("change", changeTask);
  }
  if (els.trialWorksStackPreset) {
    els.trialWorksStackPreset.replaceChildren(...Object.entries(TRIALWORKS_STACK_PRESETS).map(([key, preset]) => option(key, preset.option)));
    els.trialWorksStackPreset.addEventListener("change", () => applyPreset(els.trialWorksStackPreset.value));
  }
  if (els.trialWorksStackLabel) els.trialWorksStackLabel.maxLength = LABEL_MAX;
  for (const id of ["trialWorksStackLabel", "trialWorksStackTargetRuns", "trialWorksStackMonthlyCost", "trialWorksStackHardwareCost"]) {
    els[id]?.addEventListener("input", formChanged);
    els[id]?.addEventListener("change", formChanged);
  }
  els.trialWorksStackStages?.addEventListener("input", stageChanged);
  els.trialWorksStackStages?.addEventListener("change", stageChanged);
  els.compileTrialWorksStackBtn?.addEventListener("click", compile);
  els.exportTrialWorksStackBtn?.addEventListener("click", exportStarter);
  els.copyTrialWorksStackBriefBtn?.addEventListener("click", copyBrief);

  const arena = {
    held,
    view: () => {
      const taskId = selectedTaskId();
      const shown = trialWorksStackShownPlan(held.plan, taskId);
      return { taskId, shown, exported: trialWorksStackExported(held.exportRecord, shown) };
    },
    attemptsForTask,
    render,
  };
  // the stopwatch, the observations, the evaluation and the stored attempts
  installTrialWorksStackGuidedRun(context, arena);
  // the scoreboard of the track's attempts
  installTrialWorksStackScoreboard(context, arena);
  registry.provide({
    applyTrialWorksStackPreset: (key, silent = false) => applyPreset(key, silent === true),
    renderTrialWorksStackArena: render,
    // CAUSE "suite": the hidden suite changed under the plan, which says so
    invalidateTrialWorksStackPlan: (cause) => {
      const { shown, exported } = arena.view();
      const dropped =
        cause === "suite" && shown
          ? trialWorksStackSuiteDropText({ exported, elapsed: trialWorksStackStarted(held.timing) ? trialWorksStackElapsedText(held.timing, Date.now()) : "" })
          : "";
      invalidate();
      held.dropped = dropped;
      render();
    },
    trialWorksStackPlan: () => planResult(),
    trialWorksStackPlanResult: (value = held.plan) => planResult(value),
    trialWorksStackTaskResult: (task, expected) => trialWorksStackTaskResult(task, expected),
    trialWorksStackExport: () => held.exportRecord,
    trialWorksStackTiming: () => ({ ...held.timing }),
    trialWorksStackBusy: () => held.busy,
    trialWorksStackError: () => held.error,
    trialWorksStackSelectedTaskId: selectedTaskId,
    trialWorksStackAttemptsForTask: (taskId) => attemptsForTask(taskId ?? selectedTaskId()),
    trialWorksStackCostLabel,
    trialWorksStackFailureLabel,
    formatTrialWorksStackDuration,
  });
  applyPreset(TRIALWORKS_STACK_DEFAULT_PRESET, true);
  keepSetUp();

  // The set-up kept with the page's place: the form, the stages with their
  // versions, the sealed plan and its kit, the stopwatch, the observations
  // and the consent. What no longer holds is left: the vault's first read
  // drops a plan sealed against another hidden suite, and says so.
  function keepSetUp() {
    const kept = {
      task: els.trialWorksStackTask, preset: els.trialWorksStackPreset, label: els.trialWorksStackLabel,
      targetRuns: els.trialWorksStackTargetRuns, monthlyCost: els.trialWorksStackMonthlyCost,
      hardwareCost: els.trialWorksStackHardwareCost, consent: els.trialWorksStackArtifactConsent,
      interventions: els.trialWorksStackInterventions, manualEdits: els.trialWorksStackManualEdits,
      permissionClicks: els.trialWorksStackPermissionClicks, quotaUnit: els.trialWorksStackQuotaUnit,
      quotaBefore: els.trialWorksStackQuotaBefore, quotaAfter: els.trialWorksStackQuotaAfter,
      apiCost: els.trialWorksStackApiCost, energyWh: els.trialWorksStackEnergyWh, energyRate: els.trialWorksStackEnergyRate,
    };
    const setUp = () => ({ form: fieldValues(kept), draft: held.draft, plan: held.plan, exportRecord: held.exportRecord, timing: held.timing });
    // the page's own set-up, kept only once the person changed it
    const fresh = JSON.stringify(setUp());
    const changed = keepPlace("stack-arena", {
      label: "l'arrangement de l'arène, ses versions et son chronomètre",
      read: () => {
        const now = setUp();
        return JSON.stringify(now) === fresh ? null : now;
      },
      restore: (value) => {
        const back = trialWorksStackKeptSetUp(value);
        if (!back) return false;
        const { consent, ...rest } = kept;
        restoreFieldValues(rest, back.form);
        held.draft = back.draft;
        held.redrawRows = true;
        held.plan = back.plan;
        held.exportRecord = back.exportRecord;
        held.timing = back.timing;
        // the consent holds only for the kit it was given for
        if (back.exportRecord) restoreFieldValues({ consent }, back.form);
        render();
        return true;
      },
    });
    for (const control of Object.values(kept)) control?.addEventListener("change", changed);
    for (const control of Object.values(kept)) control?.addEventListener("input", changed);
    els.trialWorksStackStages?.addEventListener("input", changed);
  }
}
