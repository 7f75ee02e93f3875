// The pilot step: on the person's consent the core runs a deterministic
// reference worker (no AI, no network, no paid API) in a verified copy of
// the first workspace, then a separate read-only evaluator, both under the
// isolation backend the kept isolation result names.
import { inShell } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
import { latestOnly } from "../../lib/latest.js";
import { trialWorksIsolationResult } from "./isolation-rules.js";
import {
  PILOT_LEDGER_SOURCE,
  PILOT_QUESTION,
  pilotControls,
  pilotRequest,
  pilotView,
  trialWorksReferencePilotResult,
} from "./pilot-rules.js";

export function installPilotStep({ call, registry, elements: els }, tools, workspaces, isolation) {
  const native = inShell;
  let result = null;
  let busy = false;
  let error = "";
  // Dropped whenever the held pilot is forgotten: an answer that arrives
  // after that rests on an isolation result or workspaces that changed.
  const latest = latestOnly();
  const running = runningLine(() => els.runTrialWorksPilotBtn);

  const facts = () => ({ native, busy, error, result, isolation: isolation.held(), workspacesReady: workspaces.matches() });

  function render() {
    const current = facts();
    if (els.runTrialWorksPilotBtn) els.runTrialWorksPilotBtn.disabled = !pilotControls(current).run;
    tools.show(els.trialWorksRunnerState, els.trialWorksRunnerBox, "trialworks-runner-box", pilotView(current), "Exécution non prouvée");
    // the workspaces' line offers this step's run
    tools.redraw(["renderTrialWorksSandboxPanel"]);
  }

  function forget() {
    latest.drop();
    result = null;
    error = "";
  }

  async function runPilot() {
    const current = facts();
    if (!pilotControls(current).run) return;
    const checked = trialWorksIsolationResult(current.isolation);
    if (!window.confirm(PILOT_QUESTION)) return;
    busy = true;
    tools.forget("pilot_run", { pilot: forget });
    const ticket = latest.ticket();
    render();
    tools.redraw(["renderTrialWorksCandidatePanel"]);
    tools.status("Exécution du pilote isolé TrialWorks...");
    try {
      const answer = await running.during("Pilote en cours", () => call("run_trialworks_reference_pilot", { request: pilotRequest(checked) }));
      if (!latest.isCurrent(ticket)) return;
      if (!trialWorksReferencePilotResult(answer)) throw new Error("preuve native du pilote non conforme");
      result = answer;
      registry.lookup("setEvidenceLedgerSource")?.(PILOT_LEDGER_SOURCE);
      tools.redraw(["renderEvidenceLedgerPanel"]);
      tools.status("Pilote isolé TrialWorks vérifié", "ok");
    } catch (failure) {
      if (!latest.isCurrent(ticket)) return;
      error = tools.failureText(failure) || "Pilote TrialWorks impossible";
      tools.status("Runner TrialWorks : " + error, "bad");
    } finally {
      busy = false;
      render();
      tools.redraw(["renderTrialWorksCandidatePanel", "renderWorkstackArenaPanel"]);
    }
  }

  els.runTrialWorksPilotBtn?.addEventListener("click", () => runPilot());

  registry.provide({
    trialWorksReferencePilotResult: (held = result) => trialWorksReferencePilotResult(held),
    runTrialWorksReferencePilot: () => runPilot(),
    trialWorksPilotCanRun: () => pilotControls(facts()).run,
    renderTrialWorksRunnerPanel: render,
    forgetTrialWorksReferencePilot: () => {
      forget();
      render();
    },
  });
  render();
}
