// The hidden-suite step: five private seeds sealed in the application's
// local vault by the core, of which the page only ever sees the receipt
// (counts and digests). Sealing, replacing or clearing the suite forgets the
// experiment compiled against the old receipt.
import { inShell } from "../../lib/commands.js";
import { node } from "../../lib/view.js";
import {
  CLEAR_QUESTION,
  REPLACE_QUESTION,
  experimentReceiptDigest,
  stackPlanReceiptDigest,
  trialWorksVaultReceipt,
  vaultClearAccepted,
  vaultControls,
  vaultReceiptDigest,
  vaultSealRequest,
  vaultStatusFault,
  vaultStatusFromSeal,
  vaultView,
} from "./vault-rules.js";


export function installVaultStep({ call, registry, elements: els }, tools, experiment) {
  const native = inShell;
  let status = null;
  const op = tools.operation(() => render());

  function render() {
    const facts = { native, busy: op.busy, error: op.error, status };
    const controls = vaultControls(facts);
    if (els.sealTrialWorksVaultBtn) {
      els.sealTrialWorksVaultBtn.disabled = !controls.seal;
      els.sealTrialWorksVaultBtn.textContent = controls.sealLabel;
    }
    if (els.refreshTrialWorksVaultBtn) els.refreshTrialWorksVaultBtn.disabled = !controls.refresh;
    if (els.clearTrialWorksVaultBtn) els.clearTrialWorksVaultBtn.disabled = !controls.clear;
    const view = vaultView(facts);
    tools.show(els.trialWorksVaultState, els.trialWorksVaultBox, "trialworks-vault-box", view, "Suite cachée non fiable", () => [
      node("strong", "", view.receipt.title),
      node("p", "", view.receipt.counts),
      node("small", "", view.receipt.limits),
    ]);
  }

  function redrawAll() {
    render();
    experiment.render();
    tools.redraw([
      "renderTrialWorksSandboxPanel", "renderTrialWorksIsolationPanel", "renderTrialWorksRunnerPanel",
      "renderTrialWorksCandidatePanel", "renderTrialWorksStackArena", "renderEvidenceLedgerPanel",
    ]);
  }

  // What a new receipt makes stale: the experiment, and the stack plan.
  function forgetAll() {
    experiment.forget();
    registry.lookup("invalidateTrialWorksStackPlan")?.();
  }

  async function load(silent) {
    if (!native || op.busy) return;
    if (!silent) tools.status("Vérification de la suite cachée locale...");
    const failed = await op.run(async () => {
      const answer = await call("get_trialworks_hidden_suite_status");
      const fault = vaultStatusFault(answer);
      if (fault) throw new Error(fault);
      const current = vaultReceiptDigest(answer);
      const held = experiment.held();
      if (held && experimentReceiptDigest(held) !== current) experiment.forget();
      const plan = registry.lookup("trialWorksStackPlan")?.();
      if (plan && stackPlanReceiptDigest(plan) !== current) registry.lookup("invalidateTrialWorksStackPlan")?.();
      status = answer;
      if (!silent) {
        if (answer.exists === true) tools.status("Suite cachée locale vérifiée", "ok");
        else tools.status("Aucune suite cachée locale", "warn");
      }
    }, "Vault local illisible");
    if (failed) {
      status = null;
      if (!silent) tools.status("Hidden Suite : " + failed, "bad");
    }
    redrawAll();
  }

  async function seal() {
    if (!native || op.busy) return;
    const replace = Boolean(trialWorksVaultReceipt(status));
    if (replace && !window.confirm(REPLACE_QUESTION)) return;
    tools.status(replace ? "Remplacement de la suite cachée..." : "Scellement de la suite cachée...");
    const failed = await op.run(async () => {
      const answer = await call("seal_trialworks_hidden_suite", { request: vaultSealRequest(replace) });
      const next = vaultStatusFromSeal(answer);
      if (!next) throw new Error("réponse native de scellement non conforme");
      status = next;
      forgetAll();
      tools.status(answer.replaced === true ? "Suite cachée remplacée" : "Suite cachée scellée localement", "ok");
    }, "Scellement impossible");
    if (failed) tools.status("Hidden Suite : " + failed, "bad");
    redrawAll();
  }

  async function clear() {
    if (!vaultControls({ native, busy: op.busy, error: op.error, status }).clear) return;
    if (!window.confirm(CLEAR_QUESTION)) return;
    const failed = await op.run(async () => {
      const answer = await call("clear_trialworks_hidden_suite");
      if (!vaultClearAccepted(answer)) throw new Error("suppression native incomplète");
      status = answer;
      forgetAll();
      tools.status("Suite cachée locale effacée", "ok");
    }, "Suppression impossible");
    if (failed) tools.status("Hidden Suite : " + failed, "bad");
    redrawAll();
  }

  els.sealTrialWorksVaultBtn?.addEventListener("click", () => seal());
  els.refreshTrialWorksVaultBtn?.addEventListener("click", () => load(false));
  els.clearTrialWorksVaultBtn?.addEventListener("click", () => clear());

  registry.provide({
    trialWorksVaultReceipt: (held = status) => trialWorksVaultReceipt(held),
    renderTrialWorksVaultPanel: render,
    loadTrialWorksVault: (silent = false) => load(silent === true),
  });
  render();
  // the start-up's silent load, inside the application
  if (native) load(true);
}
