// The Chromium step: with the kept isolation result the core starts a
// headless Chromium once on a minimal page under bubblewrap (no network, no
// candidate code) and reports whether the runtime is ready. When it is not,
// the report may carry an install command, which the page only copies:
// nothing here runs it.
import { inShell } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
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

  const facts = () => ({ native, busy, error, result, isolation: isolation.held() });

  function render() {
    const current = facts();
    const controls = runtimeControls(current);
    if (els.probeTrialWorksRuntimeBtn) els.probeTrialWorksRuntimeBtn.disabled = !controls.probe;
    if (els.copyTrialWorksRuntimeCommandBtn) {
      els.copyTrialWorksRuntimeCommandBtn.hidden = !controls.copyShown;
      els.copyTrialWorksRuntimeCommandBtn.disabled = !controls.copy;
    }
    tools.show(els.trialWorksRuntimeState, els.trialWorksRuntimeBox, "trialworks-runtime-box", runtimeView(current), "Runtime non vérifié");
  }

  function forget() {
    latest.drop();
    result = null;
    error = "";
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
    try {
      const answer = await probing.during("Vérification de Chromium en cours", () =>
        call("probe_trialworks_runtime", { request: runtimeProbeRequest(checked) }),
      );
      if (!latest.isCurrent(ticket)) return;
      if (!trialWorksRuntimeResult(answer, isolation.held())) throw new Error("résultat natif du préflight Chromium non conforme");
      result = answer;
      const shown = runtimeProbeStatus(answer);
      tools.status(shown.text, shown.tone);
    } catch (failure) {
      if (!latest.isCurrent(ticket)) return;
      error = tools.failureText(failure) || "Préflight Chromium impossible";
      tools.status("Chromium TrialWorks : " + error, "bad");
    } finally {
      busy = false;
      render();
      tools.redraw(LATER_PANELS);
    }
  }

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
