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

// Draws the step's buttons and its receipt.
function renderVault(step) {
  const { els, tools } = step;
  const facts = { native: step.native, busy: step.op.busy, error: step.op.error, status: step.status };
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

function redrawVaultAndLater(step) {
  renderVault(step);
  // the experiment's render draws the workspaces
  step.experiment.render();
  step.tools.redraw([
    "renderTrialWorksIsolationPanel", "renderTrialWorksRunnerPanel", "renderTrialWorksCandidatePanel",
    "renderTrialWorksStackArena", "renderEvidenceLedgerPanel",
  ]);
}

// What a new receipt makes stale: the experiment (CAUSE says why, where
// the step is), and the stack plan.
function forgetVaultDependents(step, cause) {
  step.experiment.forget(cause);
  step.registry.lookup("invalidateTrialWorksStackPlan")?.("suite");
}

// Reads the vault's receipt; what was made against another receipt is forgotten.
async function loadVault(step, silent) {
  const { call, registry, tools, experiment, op } = step;
  if (!step.native || op.busy) return;
  if (!silent) tools.status("Vérification de la suite cachée locale...");
  const failed = await op.run(async () => {
    const answer = await call("get_trialworks_hidden_suite_status");
    const fault = vaultStatusFault(answer);
    if (fault) throw new Error(fault);
    const current = vaultReceiptDigest(answer);
    const held = experiment.held();
    if (held && experimentReceiptDigest(held) !== current) experiment.forget("vault_changed");
    const plan = registry.lookup("trialWorksStackPlan")?.();
    if (plan && stackPlanReceiptDigest(plan) !== current) registry.lookup("invalidateTrialWorksStackPlan")?.("suite");
    step.status = answer;
    if (!silent) {
      if (answer.exists === true) tools.status("Suite cachée locale vérifiée", "ok");
      else tools.status("Aucune suite cachée locale", "warn");
    }
  }, "Vault local illisible");
  if (failed) {
    step.status = null;
    if (!silent) tools.status("Hidden Suite : " + failed, "bad");
  }
  redrawVaultAndLater(step);
}

// The seal button: seals a new suite, or replaces the held one once confirmed.
async function sealVault(step) {
  const { call, tools, op } = step;
  if (!step.native || op.busy) return;
  const replace = Boolean(trialWorksVaultReceipt(step.status));
  if (replace && !window.confirm(REPLACE_QUESTION)) return;
  tools.status(replace ? "Remplacement de la suite cachée..." : "Scellement de la suite cachée...");
  const failed = await op.run(async () => {
    const answer = await call("seal_trialworks_hidden_suite", { request: vaultSealRequest(replace) });
    const next = vaultStatusFromSeal(answer);
    if (!next) throw new Error("réponse native de scellement non conforme");
    step.status = next;
    forgetVaultDependents(step, answer.replaced === true ? "replace" : "seal");
    tools.status(answer.replaced === true ? "Suite cachée remplacée" : "Suite cachée scellée localement", "ok");
  }, "Scellement impossible");
  if (failed) tools.status("Hidden Suite : " + failed, "bad");
  redrawVaultAndLater(step);
}

// The clear button, once confirmed.
async function clearVault(step) {
  const { call, tools, op } = step;
  if (!vaultControls({ native: step.native, busy: op.busy, error: op.error, status: step.status }).clear) return;
  if (!window.confirm(CLEAR_QUESTION)) return;
  const failed = await op.run(async () => {
    const answer = await call("clear_trialworks_hidden_suite");
    if (!vaultClearAccepted(answer)) throw new Error("suppression native incomplète");
    step.status = answer;
    forgetVaultDependents(step, "vault_clear");
    tools.status("Suite cachée locale effacée", "ok");
  }, "Suppression impossible");
  if (failed) tools.status("Hidden Suite : " + failed, "bad");
  redrawVaultAndLater(step);
}

export function installVaultStep({ call, registry, elements: els }, tools, experiment) {
  // status: the vault's last receipt, null until read
  const step = { call, registry, els, tools, experiment, native: inShell, status: null, op: null };
  step.op = tools.operation(() => renderVault(step));

  els.sealTrialWorksVaultBtn?.addEventListener("click", () => sealVault(step));
  els.refreshTrialWorksVaultBtn?.addEventListener("click", () => loadVault(step, false));
  els.clearTrialWorksVaultBtn?.addEventListener("click", () => clearVault(step));

  registry.provide({
    trialWorksVaultReceipt: (held = step.status) => trialWorksVaultReceipt(held),
    renderTrialWorksVaultPanel: () => renderVault(step),
    loadTrialWorksVault: (silent = false) => loadVault(step, silent === true),
  });
  renderVault(step);
  // the start-up's silent load, inside the application
  if (step.native) loadVault(step, true);
}
