// The capability router ("Affecter les rôles"): the composer's plan is sent
// to route_workstack_capabilities with the models of the last scan; the
// answer is kept only when it is a pure simulation. Held in memory for
// TrialWorks and the arena, which read it by name. Its silent clear, which
// every upstream change calls, clears the TrialWorks experiment and so the
// arena and its review.
import { inShell } from "../../lib/commands.js";
import { latestOnly } from "../../lib/latest.js";
import { runningLine } from "../../lib/running.js";
import { currentScan } from "../../lib/facts.js";
import { fill, fillOptions, forgottenHeight, node, showBadgeAndBox } from "../../lib/view.js";
import { failureMessage, jsonCopyText } from "../workstack-composer/rules.js";
import {
  CAPABILITY_ROUTER_REFUSED,
  DEFAULT_OBJECTIVE,
  OBJECTIVE_LABELS,
  capabilityRouterAccepted,
  capabilityRouterButtons,
  capabilityRouterInstalledModels,
  capabilityRouterMarkdown,
  capabilityRouterNotice,
  capabilityRouterRequest,
  capabilityRouterView,
} from "./rules.js";
import { copyText } from "../../lib/clipboard.js";
import { keepPlace, placeChanged } from "../../lib/place.js";

export function installCapabilityRouter({ call, registry, elements: els }) {
  // latest is dropped whenever the result is dropped: a routing answer
  // asked before that was made for another plan and is dropped.
  // edited: the routing was forgotten by a change of the mission's type, and
  // none came since; its box keeps its height meanwhile.
  const held = { result: null, busy: false, error: "", latest: latestOnly(), edited: false };
  const routing = runningLine(() => els.routeCapabilitiesBtn);
  const routingBoxHeight = forgottenHeight();
  const lookup = (name) => registry.lookup(name);
  const status = (text, tone = "") => lookup("setStatus")?.(text, tone);
  const plan = () => lookup("workstackComposerPlan")?.() ?? null;
  const clearExperiment = () => lookup("clearTrialWorks")?.(true);
  const redrawLedger = () => lookup("renderEvidenceLedgerPanel")?.();

  fillOptions(els.capabilityRouterObjective, OBJECTIVE_LABELS, DEFAULT_OBJECTIVE);

  function forget() {
    held.latest.drop();
    held.result = null;
    held.error = "";
    clearExperiment();
  }

  function render() {
    placeChanged();
    setTimeout(() => lookup("renderWorkstackArenaPanel")?.(), 0);
    const facts = { inShell, busy: held.busy, plan: plan(), result: held.result, error: held.error };
    const buttons = capabilityRouterButtons(facts);
    if (els.routeCapabilitiesBtn) els.routeCapabilitiesBtn.disabled = !buttons.route;
    if (els.copyCapabilityRouterJsonBtn) els.copyCapabilityRouterJsonBtn.disabled = !buttons.copy;
    if (els.copyCapabilityRouterMarkdownBtn) els.copyCapabilityRouterMarkdownBtn.disabled = !buttons.copy;
    if (els.clearCapabilityRouterBtn) els.clearCapabilityRouterBtn.disabled = !buttons.clear;
    const view = capabilityRouterView(facts);
    routingBoxHeight.hold(els.capabilityRouterBox, held.edited && !held.result);
    const box = showBadgeAndBox(els.capabilityRouterState, els.capabilityRouterBox, "capability-router-box", view, view.routing);
    if (!box) return;
    const { routing } = view;
    fill(
      box,
      node("div", "capability-router-summary", routing.summary.map((line, index) => node(index ? "span" : "strong", "", line))),
      routing.warning ? node("p", "capability-router-warning", routing.warning) : null,
      node("h3", "", "Affectations proposées"),
      routing.assignments.length
        ? node(
            "div",
            "capability-assignments",
            routing.assignments.map((row) => node("div", "capability-assignment", node("strong", "", row.role), node("span", "", row.candidate), node("small", "", row.score))),
          )
        : node("p", "capability-router-none", "Aucune affectation."),
      node("h3", "", "Capacités détectées"),
      routing.candidates.length
        ? node(
            "div",
            "capability-candidates",
            routing.candidates.map((row) =>
              node(
                "div",
                "capability-candidate " + (row.available ? "available" : "unavailable"),
                node("strong", "", row.label),
                node("span", "", row.environment),
                node("small", "", row.state),
              ),
            ),
          )
        : node("p", "capability-router-none", "Aucune capacité détectée."),
    );
  }

  async function route() {
    const workstack = plan();
    if (!inShell || held.busy || !workstack) return null;
    held.busy = true;
    forget();
    const ticket = held.latest.ticket();
    render();
    status("Détection locale des capacités...");
    const request = capabilityRouterRequest({ plan: workstack, objective: els.capabilityRouterObjective?.value, scan: currentScan() });
    let answer;
    let failure = null;
    try {
      answer = await routing.during("Détection des capacités en cours", () => call("route_workstack_capabilities", { request }));
      if (!capabilityRouterAccepted(answer)) failure = CAPABILITY_ROUTER_REFUSED;
    } catch (error) {
      failure = failureMessage(error, "Détection impossible");
    }
    held.busy = false;
    const current = held.latest.isCurrent(ticket);
    if (current && failure === null) {
      held.result = answer;
      held.edited = false;
      status(...capabilityRouterNotice(answer));
    } else if (current) {
      held.error = failure;
      status("Zuderorire Rerude : " + failure, "bad");
    }
    render();
    lookup("renderTrialWorksPanel")?.();
    // the local candidate offers the routed local models
    lookup("renderTrialWorksCandidatePanel")?.();
    redrawLedger();
    return current ? held.result : null;
  }

  async function copy(text, done, failed) {
    if (held.result) await copyText(text(), status, done, { failed });
  }

  function clear(options = {}) {
    const silent = options === true || options?.silent === true;
    held.edited = false;
    forget();
    if (els.capabilityRouterObjective) els.capabilityRouterObjective.value = DEFAULT_OBJECTIVE;
    render();
    redrawLedger();
    if (!silent) status("Zuderorire Rerude effacé", "ok");
  }

  els.capabilityRouterObjective?.addEventListener("change", () => {
    if (held.result) {
      held.edited = true;
      routingBoxHeight.remember(els.capabilityRouterBox);
    }
    forget();
    render();
    redrawLedger();
  });
  els.routeCapabilitiesBtn?.addEventListener("click", route);
  els.copyCapabilityRouterJsonBtn?.addEventListener("click", () =>
    copy(() => jsonCopyText(held.result), "Proposition Zuderorire Rerude copiée", "Copie Zuderorire Rerude impossible : "),
  );
  els.copyCapabilityRouterMarkdownBtn?.addEventListener("click", () =>
    copy(() => capabilityRouterMarkdown(held.result) + "\n", "Résumé Zuderorire Rerude copié", "Copie du résumé impossible : "),
  );
  els.clearCapabilityRouterBtn?.addEventListener("click", () => clear());
  registry.provide({
    routeWorkstackCapabilities: route,
    renderCapabilityRouterPanel: render,
    clearCapabilityRouter: clear,
    capabilityRouterResult: () => held.result,
    capabilityRouterInstalledModels: () => capabilityRouterInstalledModels(currentScan()),
    capabilityRouterMarkdown: (result = held.result) => capabilityRouterMarkdown(result),
  });
  // the routing, kept with the page's place, for the plan it was made for
  keepPlace("capability-router", {
    label: "le routage",
    read: () => (held.result ? { result: held.result, objective: els.capabilityRouterObjective?.value ?? "" } : null),
    restore: (kept) => {
      if (!plan() || !capabilityRouterAccepted(kept?.result)) return false;
      held.result = kept.result;
      if (els.capabilityRouterObjective && typeof kept.objective === "string" && kept.objective) els.capabilityRouterObjective.value = kept.objective;
      // the experiment and the local candidate read the routing
      lookup("renderTrialWorksPanel")?.();
      lookup("renderTrialWorksCandidatePanel")?.();
      return true;
    },
  });
  render();
}
