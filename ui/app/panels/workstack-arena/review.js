// The human review section of the arena: one decision on the receipt the
// arena accepted, recorded by record_workstack_human_review and kept only
// when it names that receipt. Cleared by the arena at each run and clear.
import { inShell } from "../../lib/commands.js";
import { latestOnly } from "../../lib/latest.js";
import { fill, node, showBadgeAndBox } from "../../lib/view.js";
import { failureMessage, jsonCopyText } from "../workstack-composer/rules.js";
import {
  DEFAULT_DECISION,
  INVALID_DECISION,
  WORKSTACK_REVIEW_DECISIONS,
  WORKSTACK_REVIEW_REFUSED,
  workstackHumanReviewResult,
  workstackReviewButtons,
  workstackReviewDecisionContract,
  workstackReviewRequest,
  workstackReviewStatusLabel,
  workstackReviewView,
} from "./review-rules.js";
import { copyText } from "../../lib/clipboard.js";

// receipt(): the receipt the arena accepts now, or null.
export function installReview({ call, registry, elements: els }, receipt) {
  const held = { result: null, busy: false, error: "", latest: latestOnly() };
  const lookup = (name) => registry.lookup(name);
  const status = (text, tone = "") => lookup("setStatus")?.(text, tone);
  const redrawLedger = () => lookup("renderEvidenceLedgerPanel")?.();
  const decision = () => els.workstackReviewDecision?.value ?? "";

  if (els.workstackReviewDecision && !els.workstackReviewDecision.options?.length) {
    for (const [value, entry] of Object.entries(WORKSTACK_REVIEW_DECISIONS)) {
      const option = node("option", "", entry.label);
      option.value = value;
      els.workstackReviewDecision.append(option);
    }
    els.workstackReviewDecision.value = DEFAULT_DECISION;
  }

  function syncReason() {
    const select = els.workstackReviewReason;
    if (!select) return "";
    const contract = workstackReviewDecisionContract(decision());
    const option = node("option", "", contract ? contract.reasonLabel : INVALID_DECISION);
    option.value = contract ? contract.reason : "";
    select.replaceChildren(option);
    select.value = option.value;
    select.disabled = true;
    return option.value;
  }

  function accepted() {
    return held.result ? workstackHumanReviewResult(held.result, receipt()) : null;
  }

  function render() {
    const panel = els.workstackReviewPanel;
    const shown = accepted();
    const current = receipt();
    if (panel) panel.hidden = !current && !shown;
    const facts = {
      inShell,
      busy: held.busy,
      receipt: current,
      accepted: shown,
      error: held.error,
      decision: decision(),
      receiptAck: Boolean(els.workstackReviewReceiptAck?.checked),
      limitsAck: Boolean(els.workstackReviewLimitsAck?.checked),
    };
    const buttons = workstackReviewButtons(facts);
    for (const id of ["workstackReviewDecision", "workstackReviewReceiptAck", "workstackReviewLimitsAck"]) if (els[id]) els[id].disabled = buttons.locked;
    if (els.workstackReviewReason) els.workstackReviewReason.disabled = true;
    if (els.recordWorkstackReviewBtn) els.recordWorkstackReviewBtn.disabled = !buttons.record;
    if (els.copyWorkstackReviewBtn) els.copyWorkstackReviewBtn.disabled = !buttons.copy;
    if (els.clearWorkstackReviewBtn) els.clearWorkstackReviewBtn.disabled = !buttons.clear;
    const view = workstackReviewView(facts);
    const box = showBadgeAndBox(els.workstackReviewState, els.workstackReviewBox, "workstack-review-box", view, view.verdict);
    if (!box) return;
    const { verdict } = view;
    if (panel) panel.open = true;
    fill(
      box,
      node("div", "workstack-review-verdict", node("strong", "", verdict.head), node("span", "", verdict.scope)),
      node("div", "workstack-review-flags", verdict.flags.map(([caption, value]) => node("div", "workstack-review-flag", node("span", "", caption), node("strong", "", value)))),
    );
  }

  async function record() {
    const current = receipt();
    const chosen = decision();
    const ticked = els.workstackReviewReceiptAck?.checked && els.workstackReviewLimitsAck?.checked;
    if (!inShell || held.busy || !current || !workstackReviewDecisionContract(chosen) || !ticked) return;
    held.busy = true;
    held.error = "";
    held.result = null;
    const ticket = held.latest.ticket();
    render();
    let failure = null;
    let answer;
    try {
      answer = await call("record_workstack_human_review", { request: workstackReviewRequest(current, chosen) });
      if (!workstackHumanReviewResult(answer, current)) failure = WORKSTACK_REVIEW_REFUSED;
    } catch (error) {
      failure = failureMessage(error, "Décision impossible");
    }
    held.busy = false;
    if (held.latest.isCurrent(ticket)) {
      if (failure === null) {
        held.result = answer;
        lookup("setEvidenceLedgerSource")?.("workstack_human_review_recorded");
        status("Revue humaine : " + workstackReviewStatusLabel(answer.review.status), "ok");
      } else {
        held.error = failure;
        status("Revue humaine : " + failure, "bad");
      }
    }
    render();
    redrawLedger();
  }

  async function copy() {
    const shown = accepted();
    if (!shown) return;
    await copyText(jsonCopyText(shown), status, "Décision humaine copiée", { failed: "Copie de la décision impossible : " });
  }

  function clear(options = {}) {
    const silent = options === true || options?.silent === true;
    held.latest.drop();
    held.result = null;
    held.error = "";
    if (els.workstackReviewDecision) els.workstackReviewDecision.value = DEFAULT_DECISION;
    for (const id of ["workstackReviewReceiptAck", "workstackReviewLimitsAck"]) if (els[id]) els[id].checked = false;
    syncReason();
    render();
    redrawLedger();
    if (!silent) status("Revue humaine effacée", "ok");
  }

  els.workstackReviewDecision?.addEventListener("change", () => {
    held.latest.drop();
    held.result = null;
    held.error = "";
    syncReason();
    render();
  });
  for (const id of ["workstackReviewReceiptAck", "workstackReviewLimitsAck"]) els[id]?.addEventListener("change", render);
  els.recordWorkstackReviewBtn?.addEventListener("click", record);
  els.copyWorkstackReviewBtn?.addEventListener("click", copy);
  els.clearWorkstackReviewBtn?.addEventListener("click", () => clear());
  syncReason();
  return { render, clear, record, accepted };
}
