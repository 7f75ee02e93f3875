// The workspaces step: one fresh worker workspace per stack and public seed,
// made by the core from the held experiment's starter. The page sees only
// the batch's receipt; the workspaces are ready for the later steps while
// that receipt names the held experiment.
import { inShell } from "../../lib/commands.js";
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

export function installWorkspacesStep({ call, registry, elements: els }, tools, experiment) {
  const native = inShell;
  let status = null;
  const op = tools.operation(() => render());

  const facts = () => ({ native, busy: op.busy, error: op.error, status, result: experiment.held() });
  const receiptOf = (held = status) => trialWorksSandboxReceipt(held);
  const matches = (receipt = receiptOf()) => trialWorksSandboxMatchesExperiment(receipt, experiment.held());

  function render() {
    const current = facts();
    const controls = sandboxControls(current);
    if (els.prepareTrialWorksSandboxBtn) els.prepareTrialWorksSandboxBtn.disabled = !controls.prepare;
    if (els.refreshTrialWorksSandboxBtn) els.refreshTrialWorksSandboxBtn.disabled = !controls.refresh;
    if (els.clearTrialWorksSandboxBtn) els.clearTrialWorksSandboxBtn.disabled = !controls.clear;
    tools.show(els.trialWorksSandboxState, els.trialWorksSandboxBox, "trialworks-sandbox-box", sandboxView(current), "Espaces non fiables");
  }

  const LOAD_REDRAWS = ["renderTrialWorksIsolationPanel", "renderTrialWorksRunnerPanel", "renderTrialWorksCandidatePanel"];
  const CHANGE_REDRAWS = [...LOAD_REDRAWS, "renderWorkstackArenaPanel"];

  async function load(silent) {
    if (!native || op.busy) return;
    if (!silent) tools.status("Vérification des workspaces TrialWorks...");
    const failed = await op.run(async () => {
      const answer = await call("get_trialworks_worker_sandbox_status");
      const fault = sandboxStatusFault(answer);
      if (fault) throw new Error(fault);
      status = answer;
      if (!silent) {
        if (answer.exists === true) tools.status("Workspaces TrialWorks vérifiés", "ok");
        else tools.status("Aucun workspace TrialWorks", "warn");
      }
    }, "Sandbox TrialWorks illisible");
    if (failed) {
      status = null;
      if (!silent) tools.status("Sandbox TrialWorks : " + failed, "bad");
    }
    render();
    tools.redraw(LOAD_REDRAWS);
  }

  async function prepare() {
    const held = experiment.held();
    if (!native || op.busy || !protocolReady(held)) return;
    const replace = Boolean(receiptOf());
    if (replace && !window.confirm(SANDBOX_REPLACE_QUESTION)) return;
    tools.status(replace ? "Remplacement des workspaces TrialWorks..." : "Préparation des workspaces TrialWorks...");
    const failed = await op.run(async () => {
      const answer = await call("prepare_trialworks_worker_sandbox", { request: sandboxPrepareRequest(held, replace) });
      const next = sandboxStatusFromPrepare(answer);
      if (next.fault) throw new Error(next.fault);
      status = next.status;
      tools.forget("workspaces_prepared");
      tools.status(answer.replaced === true ? "Workspaces TrialWorks remplacés" : "Workspaces TrialWorks préparés", "ok");
    }, "Préparation du sandbox impossible");
    if (failed) tools.status("Sandbox TrialWorks : " + failed, "bad");
    render();
    tools.redraw(CHANGE_REDRAWS);
  }

  async function clear() {
    if (!sandboxControls(facts()).clear) return;
    if (!window.confirm(SANDBOX_CLEAR_QUESTION)) return;
    const failed = await op.run(async () => {
      const answer = await call("clear_trialworks_worker_sandbox");
      if (!sandboxClearAccepted(answer)) throw new Error("suppression native incomplète");
      status = answer;
      tools.forget("workspaces_cleared");
      tools.status("Workspaces TrialWorks effacés", "ok");
    }, "Suppression impossible");
    if (failed) tools.status("Sandbox TrialWorks : " + failed, "bad");
    render();
    tools.redraw(CHANGE_REDRAWS);
  }

  els.prepareTrialWorksSandboxBtn?.addEventListener("click", () => prepare());
  els.refreshTrialWorksSandboxBtn?.addEventListener("click", () => load(false));
  els.clearTrialWorksSandboxBtn?.addEventListener("click", () => clear());

  registry.provide({
    trialWorksSandboxReceipt: (held = status) => receiptOf(held),
    trialWorksSandboxMatchesExperiment: (receipt = receiptOf()) => matches(receipt),
    renderTrialWorksSandboxPanel: render,
    loadTrialWorksSandbox: (silent = false) => load(silent === true),
  });
  render();
  // the start-up's silent load, inside the application
  if (native) load(true);

  return { render, matches: () => matches() };
}
