// The pilot step: on the person's consent the core runs a deterministic
// reference worker (no AI, no network, no paid API) in a verified copy of
// the first workspace, then a separate read-only evaluator, both under the
// isolation backend the kept isolation result names.
import { inShell } from "../../lib/commands.js";
import { KEPT, keptRun, keptSaid, onKeptAnswer } from "../../lib/kept.js";
import { runningLine } from "../../lib/running.js";
import { KEPT_NOTE } from "./step-tools.js";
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

  // taken: what the step shows is the answer of a pilot of the page before a restart
  let taken = false;

  const facts = () => ({ native, busy, error, result, isolation: isolation.held(), workspacesReady: workspaces.matches() });

  function render() {
    const current = facts();
    if (els.runTrialWorksPilotBtn) els.runTrialWorksPilotBtn.disabled = !pilotControls(current).run;
    const view = pilotView(current);
    if (taken && !current.busy) view.notes = [...(view.notes ?? []), KEPT_NOTE];
    tools.show(els.trialWorksRunnerState, els.trialWorksRunnerBox, "trialworks-runner-box", view, "Exécution non prouvée");
    // the workspaces' line offers this step's run
    tools.redraw(["renderTrialWorksSandboxPanel"]);
  }

  function forget() {
    latest.drop();
    result = null;
    error = "";
    taken = false;
  }

  // What the pilot's answer leaves (ok: it answered VALUE, else it was
  // refused with VALUE). KEPT: the answer of a pilot that the page before a
  // restart started, said so.
  function settle(ok, value, kept = false) {
    const said = keptSaid(kept);
    try {
      if (!ok) throw value;
      if (!trialWorksReferencePilotResult(value)) throw new Error("preuve native du pilote non conforme");
      result = value;
      registry.lookup("setEvidenceLedgerSource")?.(PILOT_LEDGER_SOURCE);
      tools.redraw(["renderEvidenceLedgerPanel"]);
      tools.status(said("Pilote isolé TrialWorks vérifié"), "ok");
    } catch (failure) {
      error = tools.failureText(failure) || "Pilote TrialWorks impossible";
      tools.status(said("Runner TrialWorks : " + error), "bad");
    } finally {
      busy = false;
      taken = kept;
      settled();
    }
  }

  function settled() {
    render();
    tools.redraw(["renderTrialWorksCandidatePanel", "renderWorkstackArenaPanel"]);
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
    await keptRun(
      KEPT.pilot,
      (keep) => running.during("Pilote en cours", () => call("run_trialworks_reference_pilot", { request: pilotRequest(checked) }, { keep })),
      (ok, value) => {
        // an answer that rests on an isolation result or workspaces forgotten meanwhile is dropped
        if (latest.isCurrent(ticket)) settle(ok, value);
        else {
          busy = false;
          settled();
        }
      },
    );
  }

  // A pilot of the page before a restart: taken when this step holds
  // nothing and runs nothing, on the isolation result it was asked with
  // (held again by the isolation step when it holds none).
  onKeptAnswer(KEPT.pilot, ({ args, ok, value }) => {
    if (busy || result !== null || error) return;
    if (!isolation.adopt(args?.request?.isolation_result)) return;
    settle(ok, value, true);
  });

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
