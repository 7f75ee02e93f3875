// The isolation step: the core runs a bounded bubblewrap canary (no agent,
// no credential, no hidden test) and answers which backend isolates a
// worker. The kept result is handed back unchanged to the Chromium step and
// the pilot, and read by the other panels only through its page check.
import { inShell } from "../../lib/commands.js";
import { KEPT, keptRun, keptSaid, onKeptAnswer } from "../../lib/kept.js";
import { runningLine } from "../../lib/running.js";
import { at } from "../../lib/values.js";
import { KEPT_NOTE } from "./step-tools.js";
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

  // taken: what the step shows is the answer of a probe of the page before a restart
  let taken = false;

  const facts = () => ({ native, busy, error, result, workspacesReady: workspaces.matches() });

  function render() {
    const current = facts();
    if (els.probeTrialWorksIsolationBtn) els.probeTrialWorksIsolationBtn.disabled = !isolationControls(current).probe;
    const view = isolationView(current);
    if (taken && !current.busy) view.notes = [...(view.notes ?? []), KEPT_NOTE];
    tools.show(els.trialWorksIsolationState, els.trialWorksIsolationBox, "trialworks-isolation-box", view, "Isolation non vérifiée");
  }

  const LATER_PANELS = ["renderTrialWorksRuntimePanel", "renderTrialWorksRunnerPanel", "renderTrialWorksCandidatePanel"];

  // What the probe's answer leaves (ok: it answered VALUE, else it was
  // refused with VALUE). KEPT: the answer of a probe that the page before a
  // restart started, said so.
  function settle(ok, value, kept = false) {
    const said = keptSaid(kept);
    try {
      if (!ok) throw value;
      if (!trialWorksIsolationResult(value)) throw new Error("résultat natif du préflight non conforme");
      result = value;
      registry.lookup("setEvidenceLedgerSource")?.(ISOLATION_LEDGER_SOURCE);
      tools.redraw(["renderEvidenceLedgerPanel"]);
      const shown = isolationProbeStatus(value);
      tools.status(said(shown.text), shown.tone);
    } catch (failure) {
      error = tools.failureText(failure) || "Préflight d'isolation impossible";
      tools.status(said("Isolation TrialWorks : " + error), "bad");
    } finally {
      busy = false;
      taken = kept;
      render();
      tools.redraw([...LATER_PANELS, "renderWorkstackArenaPanel"]);
    }
  }

  async function probe() {
    if (!isolationControls(facts()).probe) return;
    busy = true;
    error = "";
    taken = false;
    tools.forget("isolation_probe", { isolation: () => (result = null) });
    render();
    tools.redraw(LATER_PANELS);
    tools.status("Test du backend d'isolation TrialWorks...");
    await keptRun(
      KEPT.isolation,
      (keep) => probing.during("Test de l'isolation en cours", () => call("probe_trialworks_isolation", { request: isolationProbeRequest() }, { keep })),
      settle,
    );
  }

  // The result a later step's run rested on, taken back with that run's
  // answer: held when the step holds nothing and runs nothing. Answers
  // whether the step now holds that very result.
  function adopt(value) {
    const checked = trialWorksIsolationResult(value);
    if (!checked) return false;
    if (!busy && !error && result === null) {
      result = checked;
      taken = true;
      render();
    }
    return result !== null && at(result, "integrity", "digest") === at(checked, "integrity", "digest");
  }

  onKeptAnswer(KEPT.isolation, ({ ok, value }) => {
    if (busy || result !== null || error) return;
    settle(ok, value, true);
  });

  els.probeTrialWorksIsolationBtn?.addEventListener("click", () => probe());

  registry.provide({
    trialWorksIsolationResult: (held = result) => trialWorksIsolationResult(held),
    renderTrialWorksIsolationPanel: render,
  });
  render();

  return { render, held: () => result, adopt };
}
