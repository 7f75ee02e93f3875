// The Chromium step: with the kept isolation result the core starts a
// headless Chromium once on a minimal page under bubblewrap (no network, no
// candidate code) and reports whether the runtime is ready. When it is not,
// the report may carry an install command, which the page only copies:
// nothing here runs it.
import { inShell } from "../../lib/commands.js";
import { KEPT, keptRun, keptSaid, onKeptAnswer } from "../../lib/kept.js";
import { runningLine } from "../../lib/running.js";
import { KEPT_NOTE } from "./step-tools.js";
import { latestOnly } from "../../lib/latest.js";
import {
  runtimeControls,
  runtimeInstallCommand,
  runtimeProbeRequest,
  runtimeProbeStatus,
  runtimeView,
  trialWorksRuntimeResult,
} from "./runtime-rules.js";
import { trialWorksIsolationResult } from "./isolation-rules.js";

// What reads the report: redrawn when the preflight starts and ends.
const LATER_PANELS = ["renderTrialWorksCandidatePanel", "renderWorkstackArenaPanel"];

export function installRuntimeStep({ call, registry, elements: els }, tools, isolation) {
  const native = inShell;
  let result = null;
  let busy = false;
  let error = "";
  // Dropped whenever the held report is forgotten: an answer that arrives
  // after that rests on an isolation result that changed.
  const latest = latestOnly();
  const probing = runningLine(() => els.probeTrialWorksRuntimeBtn);

  // taken: what the step shows is the answer of a preflight of the page before a restart
  let taken = false;

  const facts = () => ({ native, busy, error, result, isolation: isolation.held() });

  function render() {
    const current = facts();
    const controls = runtimeControls(current);
    const view = runtimeView(current);
    if (taken && !current.busy) view.notes = [...(view.notes ?? []), KEPT_NOTE];
    if (els.probeTrialWorksRuntimeBtn) els.probeTrialWorksRuntimeBtn.disabled = !controls.probe;
    if (els.copyTrialWorksRuntimeCommandBtn) {
      els.copyTrialWorksRuntimeCommandBtn.hidden = !controls.copyShown;
      els.copyTrialWorksRuntimeCommandBtn.disabled = !controls.copy;
    }
    tools.show(els.trialWorksRuntimeState, els.trialWorksRuntimeBox, "trialworks-runtime-box", view, "Runtime non vérifié");
  }

  function forget() {
    latest.drop();
    result = null;
    error = "";
    taken = false;
  }

  // What the preflight's answer leaves (ok: it answered VALUE, else it was
  // refused with VALUE). KEPT: the answer of a preflight that the page
  // before a restart started, said so.
  function settle(ok, value, kept = false) {
    const said = keptSaid(kept);
    try {
      if (!ok) throw value;
      if (!trialWorksRuntimeResult(value, isolation.held())) throw new Error("résultat natif du préflight Chromium non conforme");
      result = value;
      const shown = runtimeProbeStatus(value);
      tools.status(said(shown.text), shown.tone);
    } catch (failure) {
      error = tools.failureText(failure) || "Préflight Chromium impossible";
      tools.status(said("Chromium TrialWorks : " + error), "bad");
    } finally {
      busy = false;
      taken = kept;
      render();
      tools.redraw(LATER_PANELS);
    }
  }

  async function probe() {
    const current = facts();
    if (!runtimeControls(current).probe) return;
    const checked = trialWorksIsolationResult(current.isolation);
    busy = true;
    tools.forget("runtime_probe", { runtime: forget });
    const ticket = latest.ticket();
    render();
    tools.redraw(LATER_PANELS);
    tools.status("Vérification de Chromium dans le runtime isolé...");
    await keptRun(
      KEPT.runtime,
      (keep) =>
        probing.during("Vérification de Chromium en cours", () => call("probe_trialworks_runtime", { request: runtimeProbeRequest(checked) }, { keep })),
      (ok, value) => {
        // an answer that rests on an isolation result forgotten meanwhile is dropped
        if (latest.isCurrent(ticket)) settle(ok, value);
        else {
          busy = false;
          render();
          tools.redraw(LATER_PANELS);
        }
      },
    );
  }

  // A preflight of the page before a restart: taken when this step holds
  // nothing and runs nothing, on the isolation result it was asked with
  // (held again here when the isolation step holds none).
  onKeptAnswer(KEPT.runtime, ({ args, ok, value }) => {
    if (busy || result !== null || error) return;
    if (!isolation.adopt(args?.request?.isolation_result)) return;
    settle(ok, value, true);
  });

  function copyCommand() {
    const command = runtimeInstallCommand(result, isolation.held());
    if (!command) return;
    tools.copy(command, "Commande d'installation Chromium copiée", "Copie de la commande impossible : ");
  }

  els.probeTrialWorksRuntimeBtn?.addEventListener("click", () => probe());
  els.copyTrialWorksRuntimeCommandBtn?.addEventListener("click", copyCommand);

  registry.provide({
    trialWorksRuntimeResult: (held = result) => trialWorksRuntimeResult(held, isolation.held()),
    renderTrialWorksRuntimePanel: render,
    forgetTrialWorksRuntime: () => {
      forget();
      render();
    },
  });
  render();
}
