// The workspaces step: one fresh worker workspace per stack and public seed,
// made by the core from the held experiment's starter. The page sees only
// the batch's receipt; the workspaces are ready for the later steps while
// that receipt names the held experiment.
import { inShell } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
import {
  SANDBOX_CLEAR_QUESTION,
  SANDBOX_REPLACE_QUESTION,
  protocolReady,
  sandboxClearAccepted,
  sandboxControls,
  sandboxPrepareRequest,
  sandboxStatusFault,
  sandboxStatusFromPrepare,
  sandboxView,
  trialWorksSandboxMatchesExperiment,
  trialWorksSandboxReceipt,
} from "./sandbox-rules.js";

const LOAD_REDRAWS = ["renderTrialWorksIsolationPanel", "renderTrialWorksRunnerPanel", "renderTrialWorksCandidatePanel"];
const CHANGE_REDRAWS = [...LOAD_REDRAWS, "renderWorkstackArenaPanel"];

function workspacesFacts(step) {
  const { experiment, registry } = step;
  return {
    native: step.native,
    busy: step.op.busy,
    error: step.op.error,
    status: step.status,
    result: experiment.held(),
    // what a batch of another experiment needs made again
    board: Boolean(registry.lookup("boardObserverResult")?.()),
    card: Boolean(registry.lookup("workstackSelectedCard")?.()),
    plan: Boolean(registry.lookup("workstackComposerPlan")?.()),
    routing: Boolean(registry.lookup("capabilityRouterResult")?.()),
    canCompile: experiment.canCompile(),
    staleShown: experiment.staleShown(),
    // a verified pilot this batch replaced, until a pilot is verified again
    pilotDropped: step.pilotDropped && !registry.lookup("trialWorksReferencePilotResult")?.(),
    pilotCanRun: registry.lookup("trialWorksPilotCanRun")?.() === true,
  };
}

function workspacesReceipt(step, held = step.status) {
  return trialWorksSandboxReceipt(held);
}

function workspacesMatch(step, receipt = workspacesReceipt(step)) {
  return trialWorksSandboxMatchesExperiment(receipt, step.experiment.held());
}

// Draws the step's buttons and its receipt.
function renderWorkspaces(step) {
  const { els, tools } = step;
  const current = workspacesFacts(step);
  const controls = sandboxControls(current);
  if (els.prepareTrialWorksSandboxBtn) els.prepareTrialWorksSandboxBtn.disabled = !controls.prepare;
  if (els.refreshTrialWorksSandboxBtn) els.refreshTrialWorksSandboxBtn.disabled = !controls.refresh;
  if (els.clearTrialWorksSandboxBtn) els.clearTrialWorksSandboxBtn.disabled = !controls.clear;
  tools.show(els.trialWorksSandboxState, els.trialWorksSandboxBox, "trialworks-sandbox-box", sandboxView(current), "Espaces non fiables");
}

// Reads the batch's receipt from the core; step.loading is the last read,
// for a step that waits for the receipt before checking its own answer.
function loadWorkspaces(step, silent) {
  if (!step.native || step.op.busy) return step.loading;
  step.loading = readWorkspaces(step, silent);
  return step.loading;
}

async function readWorkspaces(step, silent) {
  const { call, tools, op } = step;
  if (!silent) tools.status("Vérification des workspaces TrialWorks...");
  const failed = await op.run(async () => {
    const answer = await call("get_trialworks_worker_sandbox_status");
    const fault = sandboxStatusFault(answer);
    if (fault) throw new Error(fault);
    step.status = answer;
    if (!silent) {
      if (answer.exists === true) tools.status("Workspaces TrialWorks vérifiés", "ok");
      else tools.status("Aucun workspace TrialWorks", "warn");
    }
  }, "Sandbox TrialWorks illisible");
  if (failed) {
    step.status = null;
    if (!silent) tools.status("Sandbox TrialWorks : " + failed, "bad");
  }
  renderWorkspaces(step);
  tools.redraw(LOAD_REDRAWS);
}

// The prepare button: makes the workspaces, or replaces them once confirmed.
async function prepareWorkspaces(step) {
  const { call, tools, experiment, op } = step;
  const held = experiment.held();
  if (!step.native || op.busy || !protocolReady(held)) return;
  const replace = Boolean(workspacesReceipt(step));
  if (replace && !window.confirm(SANDBOX_REPLACE_QUESTION)) return;
  tools.status(replace ? "Remplacement des workspaces TrialWorks..." : "Préparation des workspaces TrialWorks...");
  const failed = await op.run(async () => {
    const answer = await step.preparing.during(replace ? "Remplacement des espaces en cours" : "Préparation des espaces en cours", () =>
      call("prepare_trialworks_worker_sandbox", { request: sandboxPrepareRequest(held, replace) }),
    );
    const next = sandboxStatusFromPrepare(answer);
    if (next.fault) throw new Error(next.fault);
    step.status = next.status;
    step.pilotDropped = Boolean(step.registry.lookup("trialWorksReferencePilotResult")?.());
    tools.forget("workspaces_prepared");
    tools.status(answer.replaced === true ? "Workspaces TrialWorks remplacés" : "Workspaces TrialWorks préparés", "ok");
  }, "Préparation du sandbox impossible");
  if (failed) tools.status("Sandbox TrialWorks : " + failed, "bad");
  renderWorkspaces(step);
  tools.redraw(CHANGE_REDRAWS);
}

// The clear button, once confirmed.
async function clearWorkspaces(step) {
  const { call, tools, op } = step;
  if (!sandboxControls(workspacesFacts(step)).clear) return;
  if (!window.confirm(SANDBOX_CLEAR_QUESTION)) return;
  const failed = await op.run(async () => {
    const answer = await call("clear_trialworks_worker_sandbox");
    if (!sandboxClearAccepted(answer)) throw new Error("suppression native incomplète");
    step.status = answer;
    step.pilotDropped = false;
    tools.forget("workspaces_cleared");
    tools.status("Workspaces TrialWorks effacés", "ok");
  }, "Suppression impossible");
  if (failed) tools.status("Sandbox TrialWorks : " + failed, "bad");
  renderWorkspaces(step);
  tools.redraw(CHANGE_REDRAWS);
}

export function installWorkspacesStep({ call, registry, elements: els }, tools, experiment) {
  // status: the batch's last receipt, null until read
  // pilotDropped: the last prepare replaced the batch of a verified pilot
  const step = { call, registry, els, tools, experiment, native: inShell, status: null, op: null, pilotDropped: false, loading: Promise.resolve() };
  step.op = tools.operation(() => renderWorkspaces(step));
  step.preparing = runningLine(() => els.prepareTrialWorksSandboxBtn);

  els.prepareTrialWorksSandboxBtn?.addEventListener("click", () => prepareWorkspaces(step));
  els.refreshTrialWorksSandboxBtn?.addEventListener("click", () => loadWorkspaces(step, false));
  els.clearTrialWorksSandboxBtn?.addEventListener("click", () => clearWorkspaces(step));

  registry.provide({
    trialWorksSandboxReceipt: (held = step.status) => workspacesReceipt(step, held),
    trialWorksSandboxMatchesExperiment: (receipt = workspacesReceipt(step)) => workspacesMatch(step, receipt),
    renderTrialWorksSandboxPanel: () => renderWorkspaces(step),
    loadTrialWorksSandbox: (silent = false) => loadWorkspaces(step, silent === true),
    // settles once the last read of the receipt has ended
    trialWorksSandboxLoaded: () => step.loading,
  });
  renderWorkspaces(step);
  // the start-up's silent load, inside the application
  if (step.native) loadWorkspaces(step, true);

  return { render: () => renderWorkspaces(step), matches: () => workspacesMatch(step) };
}
