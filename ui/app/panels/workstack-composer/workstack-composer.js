// The workstack composer ("Composer le plan"): a card chosen on the board
// observer is compiled by compile_work_card into a sealed plan-only
// workstack, held in memory for the router, TrialWorks and the arena, which
// read it by name. Every change of its inputs clears the router silently,
// which clears everything after it. The local context field is emptied
// after each compilation, on each card choice and on clearing.
import { inShell } from "../../lib/commands.js";
import { latestOnly } from "../../lib/latest.js";
import { fill, fillOptions, forgottenHeight, node, showBadgeAndBox } from "../../lib/view.js";
import { revealWorkspaceFeature } from "../navigation/navigation.js";
import {
  DEFAULT_PRIORITY,
  PRIORITY_LABELS,
  SELECTED_CARD_EMPTY,
  WORKSTACK_COMPILE_INCOMPLETE,
  failureMessage,
  jsonCopyText,
  selectedCardView,
  workstackCompileAccepted,
  workstackCompiledNotice,
  workstackCompileRequest,
  workstackComposerButtons,
  workstackComposerView,
  workstackMarkdown,
  workstackStaleLine,
} from "./rules.js";
import { copyText } from "../../lib/clipboard.js";
import { keepPlace, neverKept, placeChanged } from "../../lib/place.js";

export function installWorkstackComposer({ call, registry, elements: els }) {
  // latest is dropped whenever the card, the inputs or the result are
  // dropped: a compile answer asked before that is stale and dropped.
  // stale: the line of what an edit after the compilation made stale, until
  // the next compilation, card or clearing.
  const held = { card: null, result: null, busy: false, error: "", latest: latestOnly(), stale: "" };
  // The plan box keeps its height while the stale line stands and during the
  // compilation it asks.
  const planBoxHeight = forgottenHeight();
  const lookup = (name) => registry.lookup(name);
  const status = (text, tone = "") => lookup("setStatus")?.(text, tone);
  const clearRouter = () => lookup("clearCapabilityRouter")?.({ silent: true });
  const redrawLater = () => {
    lookup("renderCapabilityRouterPanel")?.();
    lookup("renderEvidenceLedgerPanel")?.();
  };

  // The stale line stands below the buttons, so it moves none of them when
  // it comes or goes.
  const staleText = node("p", "", "");
  const staleButton = node("button", "", "Compiler à nouveau");
  staleButton.type = "button";
  staleButton.addEventListener("click", () => compile());
  const staleLine = node("div", "workstack-stale", staleText, staleButton);
  staleLine.hidden = true;
  staleLine.setAttribute("role", "status");
  els.clearWorkstackBtn?.closest(".row-actions")?.after(staleLine);

  fillOptions(els.workstackPriority, PRIORITY_LABELS, DEFAULT_PRIORITY);

  function forgetResult() {
    held.latest.drop();
    held.result = null;
    held.error = "";
    clearRouter();
  }

  function render() {
    placeChanged();
    const facts = { inShell, busy: held.busy, card: held.card, result: held.result, error: held.error };
    const buttons = workstackComposerButtons(facts);
    if (els.compileWorkstackBtn) els.compileWorkstackBtn.disabled = !buttons.compile;
    if (els.copyWorkstackJsonBtn) els.copyWorkstackJsonBtn.disabled = !buttons.copy;
    if (els.copyWorkstackMarkdownBtn) els.copyWorkstackMarkdownBtn.disabled = !buttons.copy;
    if (els.clearWorkstackBtn) els.clearWorkstackBtn.disabled = !buttons.clear;
    const stale = held.stale && !held.result && !held.busy ? held.stale : "";
    if (staleText.textContent !== stale) staleText.textContent = stale;
    staleButton.disabled = !buttons.compile;
    staleLine.hidden = stale === "";
    const card = selectedCardView(held.card);
    if (els.workstackSelectedCard) {
      els.workstackSelectedCard.className = "workstack-selected-card" + (card ? "" : " empty");
      if (card) fill(els.workstackSelectedCard, node("strong", "", card.name), node("span", "", card.line));
      else fill(els.workstackSelectedCard, SELECTED_CARD_EMPTY);
    }
    const view = workstackComposerView(facts);
    planBoxHeight.hold(els.workstackComposerBox, Boolean(held.stale) && !held.result);
    const box = showBadgeAndBox(els.workstackComposerState, els.workstackComposerBox, "workstack-composer-box", view, view.plan);
    if (!box) return;
    const { plan } = view;
    fill(
      box,
      node("div", "workstack-plan-summary", node("strong", "", plan.id), node("span", "", plan.mode), node("span", "workstack-plan-digest", plan.digest)),
      node("p", "workstack-plan-blockers" + (plan.blocked ? " blocked" : ""), plan.blockers),
      node(
        "ol",
        "workstack-plan-stages",
        plan.stages.map((stage) => node("li", "workstack-plan-stage", node("strong", "", stage.head), node("span", "", stage.action), node("small", "", stage.status))),
      ),
    );
  }

  function emptyContext() {
    if (els.workstackLocalContext) els.workstackLocalContext.value = "";
  }

  function select(sourceKey) {
    const cards = lookup("boardObserverResult")?.()?.snapshot?.cards;
    const card = Array.isArray(cards) ? cards.find((entry) => entry && entry.source_key === sourceKey) : undefined;
    if (!card) {
      status("Carte du board introuvable", "warn");
      return;
    }
    held.card = JSON.parse(JSON.stringify(card));
    held.stale = "";
    forgetResult();
    emptyContext();
    render();
    redrawLater();
    revealWorkspaceFeature("workstack");
    status("Carte préparée : " + (card.name || card.source_key), "ok");
  }

  async function compile() {
    if (!inShell || held.busy || !held.card) return;
    held.busy = true;
    forgetResult();
    const ticket = held.latest.ticket();
    render();
    status("Compilation du plan Vodavarur...");
    const request = workstackCompileRequest({ card: held.card, localContext: els.workstackLocalContext?.value, priority: els.workstackPriority?.value });
    let answer;
    let failure = null;
    try {
      answer = await call("compile_work_card", { request });
      if (!workstackCompileAccepted(answer)) failure = WORKSTACK_COMPILE_INCOMPLETE;
    } catch (error) {
      failure = failureMessage(error, "Compilation impossible");
    }
    held.busy = false;
    if (held.latest.isCurrent(ticket)) {
      if (failure === null) {
        held.result = answer;
        held.stale = "";
        status(...workstackCompiledNotice(answer));
      } else {
        held.error = failure;
        status("Vodavarur Composer : " + failure, "bad");
      }
    }
    emptyContext();
    render();
    redrawLater();
  }

  async function copy(text, done, failed) {
    if (held.result) await copyText(text(), status, done, { failed });
  }

  function clear({ silent = false } = {}) {
    held.card = null;
    held.stale = "";
    forgetResult();
    emptyContext();
    if (els.workstackPriority) els.workstackPriority.value = DEFAULT_PRIORITY;
    render();
    redrawLater();
    if (!silent) status("Vodavarur Composer effacé", "ok");
  }

  // What the held plan had made, read before the router forgets it all.
  function madeFromPlan() {
    const made = (name) => Boolean(lookup(name)?.());
    return {
      routing: made("capabilityRouterResult"),
      experiment: made("trialWorksCompileResult"),
      workspaces: lookup("trialWorksSandboxMatchesExperiment")?.() === true,
      isolation: made("trialWorksIsolationResult"),
      chromium: made("trialWorksRuntimeResult"),
      pilot: made("trialWorksReferencePilotResult"),
    };
  }

  function inputChanged(event) {
    if (!held.result && !held.error && !held.busy) return;
    if (held.result) {
      held.stale = workstackStaleLine(event?.target === els.workstackPriority ? "priority" : "context", madeFromPlan());
      planBoxHeight.remember(els.workstackComposerBox);
    }
    forgetResult();
    render();
    redrawLater();
  }

  els.workstackPriority?.addEventListener("change", inputChanged);
  els.workstackLocalContext?.addEventListener("input", inputChanged);
  els.compileWorkstackBtn?.addEventListener("click", compile);
  els.copyWorkstackJsonBtn?.addEventListener("click", () =>
    copy(() => jsonCopyText(held.result), "Plan Vodavarur copié, sans contexte brut", "Copie Vodavarur impossible : "),
  );
  els.copyWorkstackMarkdownBtn?.addEventListener("click", () =>
    copy(() => workstackMarkdown(held.result) + "\n", "Résumé Vodavarur copié", "Copie du résumé impossible : "),
  );
  els.clearWorkstackBtn?.addEventListener("click", () => clear());
  registry.provide({
    selectWorkstackCard: select,
    compileSelectedWorkstack: compile,
    renderWorkstackComposerPanel: render,
    clearWorkstackComposer: clear,
    workstackComposerResult: () => held.result,
    workstackComposerPlan: () => held.result?.plan ?? null,
    workstackSelectedCard: () => held.card,
  });
  // the card and its compiled plan, kept with the page's place (the local
  // context, never: the plan keeps only its digest)
  neverKept("le contexte local de la carte");
  keepPlace("workstack-composer", {
    label: "le plan compilé",
    read: () => (held.card ? { card: held.card, result: held.result, priority: els.workstackPriority?.value ?? "" } : null),
    restore: (kept) => {
      if (!kept?.card || typeof kept.card !== "object") return false;
      held.card = kept.card;
      held.result = workstackCompileAccepted(kept.result) ? kept.result : null;
      if (els.workstackPriority && typeof kept.priority === "string" && kept.priority) els.workstackPriority.value = kept.priority;
      return true;
    },
  });
  render();
}
