// The isolation step: the core runs a bounded bubblewrap canary (no agent,
// no credential, no hidden test) and answers which backend isolates a
// worker. The kept result is handed back unchanged to the Chromium step and
// the pilot, and read by the other panels only through its page check.
import { inShell } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
import {
  ISOLATION_LEDGER_SOURCE,
  isolationControls,
  isolationProbeRequest,
  isolationProbeStatus,
  isolationView,
  trialWorksIsolationResult,
} from "./isolation-rules.js";

export function installIsolationStep({ call, registry, elements: els }, tools, workspaces) {
  const native = inShell;
  let result = null;
  let busy = false;
  let error = "";
  const probing = runningLine(() => els.probeTrialWorksIsolationBtn);

  const facts = () => ({ native, busy, error, result, workspacesReady: workspaces.matches() });

  function render() {
    const current = facts();
    if (els.probeTrialWorksIsolationBtn) els.probeTrialWorksIsolationBtn.disabled = !isolationControls(current).probe;
    tools.show(els.trialWorksIsolationState, els.trialWorksIsolationBox, "trialworks-isolation-box", isolationView(current), "Isolation non vérifiée");
  }

  const LATER_PANELS = ["renderTrialWorksRuntimePanel", "renderTrialWorksRunnerPanel", "renderTrialWorksCandidatePanel"];

  async function probe() {
    if (!isolationControls(facts()).probe) return;
    busy = true;
    error = "";
    tools.forget("isolation_probe", { isolation: () => (result = null) });
    render();
    tools.redraw(LATER_PANELS);
    tools.status("Test du backend d'isolation TrialWorks...");
    try {
      const answer = await probing.during("Test de l'isolation en cours", () => call("probe_trialworks_isolation", { request: isolationProbeRequest() }));
      if (!trialWorksIsolationResult(answer)) throw new Error("résultat natif du préflight non conforme");
      result = answer;
      registry.lookup("setEvidenceLedgerSource")?.(ISOLATION_LEDGER_SOURCE);
      tools.redraw(["renderEvidenceLedgerPanel"]);
      const shown = isolationProbeStatus(answer);
      tools.status(shown.text, shown.tone);
    } catch (failure) {
      error = tools.failureText(failure) || "Préflight d'isolation impossible";
      tools.status("Isolation TrialWorks : " + error, "bad");
    } finally {
      busy = false;
      render();
      tools.redraw([...LATER_PANELS, "renderWorkstackArenaPanel"]);
    }
  }

  els.probeTrialWorksIsolationBtn?.addEventListener("click", () => probe());

  registry.provide({
    trialWorksIsolationResult: (held = result) => trialWorksIsolationResult(held),
    renderTrialWorksIsolationPanel: render,
  });
  render();

  return { render, held: () => result };
}
