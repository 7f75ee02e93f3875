// The experiment step: the benchmark, the claim level, the seeds and the
// candidate stacks (with the local model of "ollama-local" that the
// candidate step's select names), compiled by the core from the composer's
// plan and the router's result, and shown, copied as JSON or as its
// Markdown protocol. The compile result lives only here.
import { inShell } from "../../lib/commands.js";
import { currentScan } from "../../lib/facts.js";
import { latestOnly } from "../../lib/latest.js";
import { node } from "../../lib/view.js";
import { keepPlace, placeChanged, fieldValues, restoreFieldValues } from "../../lib/place.js";
import { scanInstalledModels } from "../../shared/model-refs.js";
import { trialWorksExperimentOllamaCandidate } from "../trialworks-candidate/rules.js";
import {
  DEFAULT_CLAIM,
  DEFAULT_SEED_COUNT,
  LEDGER_SOURCE,
  LOCAL_STACK,
  acceptTrialWorksCompileAnswer,
  trialWorksCompileRequest,
  trialWorksCompileStatus,
  trialWorksControls,
  trialWorksMarkdown,
  trialWorksStaleLine,
  trialWorksView,
} from "./rules.js";


function experimentNodes(view) {
  return [
    node("div", "trialworks-summary", node("strong", "", view.title), node("span", "", view.protocolLine), node("span", "", view.readinessLine)),
    node("div", "trialworks-score-policy", view.scores.map((score) => node("div", "", node("strong", "", score.value), node("span", "", score.label)))),
    view.blockers ? node("p", "trialworks-warning", view.blockers) : null,
    view.hiddenWarning ? node("p", "trialworks-warning", view.hiddenWarning) : null,
    node(
      "div",
      "trialworks-stack-list",
      view.stacks.map((stack) =>
        node(
          "div",
          "trialworks-stack-row " + (stack.available ? "available" : "unavailable"),
          node("strong", "", stack.label),
          node("span", "", stack.bindings),
          node("small", "", stack.detail),
        ),
      ),
    ),
    node("p", "trialworks-truth", view.truth),
  ];
}

// ---- What the step reads ----

function experimentPlan(step) {
  return step.registry.lookup("workstackComposerPlan")?.() ?? null;
}

function experimentRouting(step) {
  return step.registry.lookup("capabilityRouterResult")?.() ?? null;
}

function experimentStackBoxes(step) {
  return step.els.trialWorksStacks?.querySelectorAll('input[name="trialWorksStack"]') ?? [];
}

function selectedExperimentStacks(step) {
  return Array.from(experimentStackBoxes(step))
    .filter((box) => box.checked)
    .map((box) => box.value)
    .filter(Boolean);
}

// The local model the candidate step keeps selected (it refills its select
// from the router first), "" when none.
function experimentCandidateId(step) {
  return step.registry.lookup("syncTrialWorksCandidateModelControl")?.() ?? "";
}

function experimentFacts(step) {
  const stacks = selectedExperimentStacks(step);
  const candidateId = experimentCandidateId(step);
  const { native, busy, error, result } = step;
  const stale = step.stale?.text ?? "";
  const scan = currentScan();
  const scanHeld = scan !== null && typeof scan === "object";
  const scannedModels = scanHeld ? scanInstalledModels(scan).length : 0;
  return { native, busy, error, plan: experimentPlan(step), routing: experimentRouting(step), result, stacks, candidateId, stale, scanHeld, scannedModels };
}

// What the later steps hold, through their own page checks.
function experimentLaterResults(step) {
  const read = (name) => step.registry.lookup(name)?.() ?? null;
  return {
    sandboxReceipt: read("trialWorksSandboxReceipt"),
    sandboxMatches: read("trialWorksSandboxMatchesExperiment"),
    isolation: read("trialWorksIsolationResult"),
    runtime: read("trialWorksRuntimeResult"),
    pilot: read("trialWorksReferencePilotResult"),
    candidate: read("trialWorksOllamaCandidateResult"),
  };
}

// ---- What it draws ----

// Where the stale line stands: after the step whose action made the
// experiment stale, or none when there is no line or that was another panel
// (the box says it).
function staleAnchor(step) {
  const anchor = step.stale?.anchor;
  if (anchor === "vault") return step.els.trialWorksVaultBox?.parentElement ?? null;
  if (anchor === "stacks") return step.els.trialWorksStacks ?? null;
  return null;
}

// The stale line: what made the experiment stale and the compile action,
// where that happened; with why the compile waits when it cannot run. A line
// that goes leaves its place to an empty block of its height, so the steps
// under it stay under the pointer.
function renderStaleLine(step, controls, view) {
  const { element } = step.line;
  const { place } = step;
  const anchor = staleAnchor(step);
  if (!anchor) {
    const height = element.hidden ? 0 : element.offsetHeight;
    if (height > 0) {
      place.style.height = height + "px";
      place.hidden = false;
      element.after(place);
    }
    element.hidden = true;
    return;
  }
  const waits = !controls.compile && view.hint && !step.busy ? " " + view.hint : "";
  step.line.draw({ text: step.stale.text + waits, action: { label: "Préparer l'expérience", run: "compileTrialWorksExperiment", enabled: controls.compile } });
  place.hidden = true;
  element.hidden = false;
  if (element.parentElement !== anchor) anchor.append(element);
}

function renderExperiment(step) {
  const { registry, els, tools } = step;
  if (registry.lookup("renderWorkstackArenaPanel")) setTimeout(() => registry.lookup("renderWorkstackArenaPanel")?.(), 0);
  const current = experimentFacts(step);
  const controls = trialWorksControls(current);
  if (els.compileTrialWorksBtn) els.compileTrialWorksBtn.disabled = !controls.compile;
  if (els.copyTrialWorksJsonBtn) els.copyTrialWorksJsonBtn.disabled = !controls.copy;
  if (els.copyTrialWorksProtocolBtn) els.copyTrialWorksProtocolBtn.disabled = !controls.copy;
  if (els.clearTrialWorksBtn) els.clearTrialWorksBtn.disabled = !controls.clear;
  const view = trialWorksView(current);
  tools.show(els.trialWorksState, els.trialWorksBox, "trialworks-box", view, "Expérience non préparée", () =>
    experimentNodes(view.experiment),
  );
  if (view.local && els.trialWorksBox) els.trialWorksBox.append(localModelRow(step, view.local.first));
  renderStaleLine(step, controls, view);
  // the workspaces' text says whether the stale line stands, and their line
  // offers this step's compile: they are redrawn here, on every render
  tools.redraw(["renderTrialWorksSandboxPanel"]);
}

// The row under the local model's hint: the control of the first thing to
// do, then the one that opens the candidate step at its model select. Made
// once; its first control follows the hint.
function localModelRow(step, first) {
  if (!step.localRow) {
    const show = node("button", "", "Choisir le modèle local");
    show.type = "button";
    show.id = "showTrialWorksCandidateModelBtn";
    show.addEventListener("click", () => step.registry.lookup("showTrialWorksCandidateModel")?.());
    step.localRow = { element: node("div", "row-actions trialworks-local-model-actions"), show, first: null, drawn: "" };
  }
  const row = step.localRow;
  const drawn = JSON.stringify(first);
  if (row.drawn !== drawn) {
    row.drawn = drawn;
    row.first = firstStepControl(step, first);
    row.element.replaceChildren(row.first, row.show);
  }
  return row.element;
}

function firstStepControl(step, first) {
  if (first.tab) {
    const link = node("a", "ghost-btn", first.label);
    link.href = "#";
    link.setAttribute("data-goto-tab", first.tab);
    return link;
  }
  const button = node("button", "", first.label);
  button.type = "button";
  if (first.feature) button.setAttribute("data-open-feature", first.feature);
  else button.addEventListener("click", () => step.registry.lookup(first.run)?.());
  return button;
}

// ---- What it does ----

// Drops the experiment and everything made from it, with the errors. With
// CAUSE (a key of the stale lines), an experiment held or being compiled is
// said to be stale where CAUSE happened, with what it had made; without,
// the line goes.
function forgetExperiment(step, cause = "") {
  const dropped = step.result !== null || step.busy;
  const later = {
    workspaces: step.registry.lookup("trialWorksSandboxMatchesExperiment")?.() === true,
    pilot: Boolean(step.registry.lookup("trialWorksReferencePilotResult")?.()),
  };
  step.latest.drop();
  step.result = null;
  placeChanged();
  step.error = "";
  // the stale line first: forgetting the later steps draws the workspaces,
  // whose text says whether it stands
  if (!cause) step.stale = null;
  else if (dropped) step.stale = trialWorksStaleLine(cause, later);
  step.tools.forgetLater();
}

// The form field that changed, as a stale line's cause: ticking the local
// stack is named, since the candidate step asks for it.
function formCause(id, target) {
  if (id !== "trialWorksStacks") return { trialWorksBenchmark: "benchmark", trialWorksClaimLevel: "claim", trialWorksSeedCount: "seeds" }[id];
  return target?.value === LOCAL_STACK && target.checked ? "local_stack" : "stacks";
}

// A changed form field: the held experiment no longer matches it.
function invalidateExperiment(step, cause) {
  forgetExperiment(step, cause);
  renderExperiment(step);
  step.tools.redraw([
    "renderTrialWorksIsolationPanel", "renderTrialWorksRuntimePanel", "renderTrialWorksRunnerPanel",
    "renderTrialWorksCandidatePanel", "renderEvidenceLedgerPanel",
  ]);
}

// The compile button: the core compiles the form's experiment; an answer
// that arrives after the experiment was forgotten is dropped.
async function compileExperiment(step) {
  const { call, registry, els, tools } = step;
  const current = experimentFacts(step);
  if (!trialWorksControls(current).compile) return;
  const request = trialWorksCompileRequest(
    {
      benchmark: els.trialWorksBenchmark?.value,
      claim: els.trialWorksClaimLevel?.value,
      seeds: els.trialWorksSeedCount?.value,
      stacks: current.stacks,
      candidateId: current.candidateId,
    },
    current.plan,
    current.routing,
  );
  step.busy = true;
  forgetExperiment(step);
  const ticket = step.latest.ticket();
  renderExperiment(step);
  tools.redraw(["renderTrialWorksRunnerPanel", "renderTrialWorksCandidatePanel", "renderEvidenceLedgerPanel"]);
  tools.status("Préparation du protocole TrialWorks...");
  try {
    const answer = await call("compile_trialworks_experiment", { request });
    if (!step.latest.isCurrent(ticket)) return;
    if (!acceptTrialWorksCompileAnswer(answer)) throw new Error("réponse native TrialWorks non conforme au préflight");
    step.result = answer;
    placeChanged();
    registry.lookup("setEvidenceLedgerSource")?.(LEDGER_SOURCE);
    const shown = trialWorksCompileStatus(answer);
    tools.status(shown.text, shown.tone);
  } catch (failure) {
    if (!step.latest.isCurrent(ticket)) return;
    step.result = null;
    step.error = tools.failureText(failure) || "Préflight impossible";
    tools.status("TrialWorks : " + step.error, "bad");
  } finally {
    step.busy = false;
    renderExperiment(step);
    tools.redraw([
      "renderTrialWorksIsolationPanel", "renderTrialWorksRunnerPanel", "renderTrialWorksCandidatePanel",
      "renderWorkstackArenaPanel", "renderEvidenceLedgerPanel",
    ]);
  }
}

// The clear button (silent: only the experiment, the form kept).
function clearExperiment(step, silent) {
  const { els, tools } = step;
  // silent: another panel changed what the experiment was made from
  forgetExperiment(step, silent ? "elsewhere" : "");
  if (!silent) {
    if (els.trialWorksClaimLevel) els.trialWorksClaimLevel.value = DEFAULT_CLAIM;
    if (els.trialWorksSeedCount) els.trialWorksSeedCount.value = DEFAULT_SEED_COUNT;
    for (const box of experimentStackBoxes(step)) box.checked = box.value !== LOCAL_STACK;
  }
  renderExperiment(step);
  tools.redraw(["renderTrialWorksIsolationPanel", "renderTrialWorksRunnerPanel", "renderTrialWorksCandidatePanel", "renderEvidenceLedgerPanel"]);
  if (!silent) tools.status("TrialWorks effacé", "ok");
}

function copyExperimentJson(step) {
  if (!step.result) return;
  step.tools.copy(JSON.stringify(step.result, null, 2) + "\n", "Préflight TrialWorks copié", "Copie TrialWorks impossible : ");
}

function copyExperimentProtocol(step) {
  if (!step.result) return;
  step.tools.copy(trialWorksMarkdown(step.result, experimentLaterResults(step)) + "\n", "Protocole TrialWorks copié", "Copie du protocole impossible : ");
}

// The form and the compiled experiment, kept with the page's place; the
// vault's first read drops an experiment compiled against another suite,
// and says so.
function keepExperiment(step) {
  const { els } = step;
  const fields = () => ({
    benchmark: els.trialWorksBenchmark,
    claim: els.trialWorksClaimLevel,
    seeds: els.trialWorksSeedCount,
    ...Object.fromEntries(Array.from(experimentStackBoxes(step), (box) => ["stack:" + box.value, box])),
  });
  const changed = keepPlace("trialworks-experiment", {
    label: "l'expérience TrialWorks et ses stacks cochées",
    read: () => ({ form: fieldValues(fields()), result: step.result }),
    restore: (kept) => {
      const back = restoreFieldValues(fields(), kept?.form) > 0;
      if (!acceptTrialWorksCompileAnswer(kept?.result)) return back;
      step.result = kept.result;
      return true;
    },
  });
  for (const id of ["trialWorksBenchmark", "trialWorksClaimLevel", "trialWorksSeedCount", "trialWorksStacks"]) els[id]?.addEventListener("change", changed);
}

export function installExperimentStep({ call, registry, bus, elements: els }, tools) {
  // result: the compiled experiment, held only here. latest is dropped
  // whenever it is forgotten: a compile answer that arrives after that was
  // made from a stale form or vault.
  // stale: the line of what made the last experiment stale ({ anchor, text }),
  // null once compiled again or cleared; whether the line stands is read
  // from it. line: its row, moved to where that happened; place: the block
  // that keeps its place once it has gone.
  const step = { call, registry, els, tools, native: inShell, result: null, busy: false, error: "", latest: latestOnly(), stale: null, line: tools.actionRow() };
  step.line.element.hidden = true;
  step.place = node("div", "trialworks-stale-place");
  step.place.hidden = true;
  step.place.setAttribute("aria-hidden", "true");

  els.compileTrialWorksBtn?.addEventListener("click", () => compileExperiment(step));
  els.copyTrialWorksJsonBtn?.addEventListener("click", () => copyExperimentJson(step));
  els.copyTrialWorksProtocolBtn?.addEventListener("click", () => copyExperimentProtocol(step));
  els.clearTrialWorksBtn?.addEventListener("click", () => clearExperiment(step, false));
  for (const id of ["trialWorksBenchmark", "trialWorksClaimLevel", "trialWorksSeedCount", "trialWorksStacks"]) {
    els[id]?.addEventListener("change", (event) => invalidateExperiment(step, formCause(id, event?.target)));
  }
  // the local model's hint speaks of the scan
  bus?.on("scan-changed", () => renderExperiment(step));

  registry.provide({
    renderTrialWorksPanel: () => renderExperiment(step),
    clearTrialWorks: (silent = false) => clearExperiment(step, silent === true),
    compileTrialWorksExperiment: () => compileExperiment(step),
    trialWorksCompileResult: () => step.result,
    trialWorksMarkdown: () => trialWorksMarkdown(step.result, experimentLaterResults(step)),
    trialWorksExperimentOllamaCandidate: () => trialWorksExperimentOllamaCandidate(step.result),
    trialWorksSelectedStacks: () => selectedExperimentStacks(step),
  });
  keepExperiment(step);
  renderExperiment(step);

  return {
    render: () => renderExperiment(step),
    forget: (cause = "") => forgetExperiment(step, cause),
    held: () => step.result,
    // whether the compile can run now, and whether a stale line already offers it
    canCompile: () => trialWorksControls(experimentFacts(step)).compile,
    staleShown: () => staleAnchor(step) !== null,
  };
}
