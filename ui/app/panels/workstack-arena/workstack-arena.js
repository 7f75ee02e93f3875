// The workstack arena ("Lancer le pilote"): once the plan, the routing and
// the TrialWorks steps are all in place and both consents ticked, one
// run_workstack_arena_codex_pilot request after the page's yes/no; the
// answer is kept only when it holds against those same states. The
// consents are for one run: both are unticked after every run.
import { inShell } from "../../lib/commands.js";
import { KEPT, keptNote, keptRun, keptSaid, onKeptAnswer } from "../../lib/kept.js";
import { latestOnly } from "../../lib/latest.js";
import { runningLine } from "../../lib/running.js";
import { fill, node, showBadgeAndBox } from "../../lib/view.js";
import { failureMessage } from "../workstack-composer/rules.js";
import { installReview } from "./review.js";
import { workstackReviewDecisionContract, workstackReviewStatusLabel } from "./review-rules.js";
import {
  ARENA_CONFIRM,
  DEFAULT_DURATION,
  WORKSTACK_ARENA_DURATIONS,
  WORKSTACK_ARENA_REFUSED,
  workstackArenaButtons,
  workstackArenaCandidateOptions,
  workstackArenaMissingSteps,
  workstackArenaReceiptMarkdown,
  workstackArenaRequest,
  workstackArenaResult,
  workstackArenaView,
} from "./rules.js";
import { copyText } from "../../lib/clipboard.js";

const KEPT_NOTE = keptNote("ce pilote");
const DURATION_LABELS = { 180: "3 minutes", 300: "5 minutes", 600: "10 minutes" };

export function installWorkstackArena(context) {
  const { call, registry, elements: els } = context;
  // basis: the documents of a result taken back after a restart; taken: the
  // panel shows the outcome of a run of the page before a restart
  const held = { result: null, busy: false, error: "", latest: latestOnly(), basis: null, taken: false };
  const piloting = runningLine(() => els.runWorkstackArenaBtn);
  const lookup = (name) => registry.lookup(name);
  const ask = (name) => lookup(name)?.() ?? null;
  const status = (text, tone = "") => lookup("setStatus")?.(text, tone);
  const redrawLedger = () => lookup("renderEvidenceLedgerPanel")?.();

  if (els.workstackArenaDuration && !els.workstackArenaDuration.options?.length) {
    for (const seconds of WORKSTACK_ARENA_DURATIONS) {
      const option = node("option", "", DURATION_LABELS[seconds]);
      option.value = String(seconds);
      els.workstackArenaDuration.append(option);
    }
    els.workstackArenaDuration.value = String(DEFAULT_DURATION);
  }

  const sources = () => ({
    plan: ask("workstackComposerPlan"),
    routing: ask("capabilityRouterResult"),
    trialWorks: ask("trialWorksCompileResult"),
    pilot: ask("trialWorksReferencePilotResult"),
  });

  // A result taken back after a restart is checked against the documents
  // its run was asked with (held.basis): the new page holds none of them.
  function accepted(value = held.result) {
    return value ? workstackArenaResult(value, held.basis ?? sources()) : null;
  }

  const review = installReview(context, () => accepted());

  function syncCandidate() {
    const select = els.workstackArenaCandidate;
    const { routing, trialWorks } = sources();
    const options = workstackArenaCandidateOptions(routing, trialWorks);
    if (!select) return options[0].value;
    const previous = select.value;
    const shown = [...(select.options || [])].map((option) => option.value + "\n" + option.textContent).join("\n\n");
    const wanted = options.map((option) => option.value + "\n" + option.label).join("\n\n");
    if (shown !== wanted) {
      select.replaceChildren(
        ...options.map((entry) => {
          const option = node("option", "", entry.label);
          option.value = entry.value;
          return option;
        }),
      );
    }
    select.value = options.some((option) => option.value === previous) ? previous : options[0].value;
    return select.value;
  }

  function missingSteps(selected = syncCandidate()) {
    const facts = sources();
    return workstackArenaMissingSteps({
      ...facts,
      selected,
      sandboxMatches: lookup("trialWorksSandboxMatchesExperiment")?.() === true,
      isolation: ask("trialWorksIsolationResult"),
      runtime: ask("trialWorksRuntimeResult"),
      quotaConsent: Boolean(els.workstackArenaQuotaConsent?.checked),
      executionConsent: Boolean(els.workstackArenaExecutionConsent?.checked),
    });
  }

  function render() {
    const selected = syncCandidate();
    review.render();
    const missing = missingSteps(selected);
    const shown = accepted();
    const facts = { inShell, busy: held.busy, error: held.error, accepted: shown, missing, hasCandidate: Boolean(selected) };
    const buttons = workstackArenaButtons(facts);
    if (els.runWorkstackArenaBtn) els.runWorkstackArenaBtn.disabled = !buttons.run;
    if (els.copyWorkstackArenaBtn) els.copyWorkstackArenaBtn.disabled = !buttons.copy;
    if (els.clearWorkstackArenaBtn) els.clearWorkstackArenaBtn.disabled = !buttons.clear;
    if (els.workstackArenaCandidate) els.workstackArenaCandidate.disabled = !buttons.candidate;
    if (els.workstackArenaDuration) els.workstackArenaDuration.disabled = !buttons.duration;
    const view = workstackArenaView(facts);
    const box = showBadgeAndBox(els.workstackArenaState, els.workstackArenaBox, "workstack-arena-box", view, view.summary);
    if (!box) return;
    const { summary } = view;
    fill(
      box,
      node("div", "workstack-arena-summary", node("strong", "", summary.head), node("span", "", summary.line)),
      node(
        "div",
        "workstack-arena-proof-grid",
        summary.tiles.map(([caption, value, note]) => node("div", "workstack-arena-proof", node("span", "", caption), node("strong", "", value), node("small", "", note))),
      ),
      node("p", "workstack-arena-warning", summary.warning),
    );
    if (held.taken) box.append(node("p", "workstack-arena-note", KEPT_NOTE));
  }

  function untickConsents() {
    for (const id of ["workstackArenaQuotaConsent", "workstackArenaExecutionConsent"]) if (els[id]) els[id].checked = false;
  }

  async function run() {
    const selected = syncCandidate();
    if (!inShell || held.busy || !selected || missingSteps(selected).length) return;
    if (!window.confirm(ARENA_CONFIRM)) return;
    const facts = sources();
    const request = workstackArenaRequest({
      ...facts,
      isolation: ask("trialWorksIsolationResult"),
      candidateId: selected,
      duration: els.workstackArenaDuration?.value,
    });
    held.busy = true;
    const ticket = held.latest.next();
    forgetHeld();
    review.clear(true);
    render();
    redrawLedger();
    status("Pilote Vodavarur Arena : Codex construit Dezize Dara...");
    await keptRun(
      KEPT.workstackPilot,
      (keep) => piloting.during("Pilote Codex en cours", () => call("run_workstack_arena_codex_pilot", { request }, { keep })),
      (ok, value) => {
        held.busy = false;
        if (held.latest.isCurrent(ticket)) settle(ok, value);
      },
    );
    untickConsents();
    render();
    redrawLedger();
  }

  // What a run's answer leaves (ok: it answered VALUE, else it was refused
  // with VALUE). KEPT: the answer of a run that the page before a restart
  // started, said so.
  function settle(ok, value, kept = false) {
    const said = keptSaid(kept);
    const failure = !ok ? failureMessage(value, "Pilote Codex impossible") : accepted(value) ? null : WORKSTACK_ARENA_REFUSED;
    held.taken = kept;
    if (failure === null) {
      held.result = value;
      lookup("setEvidenceLedgerSource")?.("workstack_arena_codex_pilot_verified");
      status(said("Pilote Codex vérifié dans Vodavarur Arena"), "ok");
    } else {
      held.basis = null;
      held.error = failure;
      status(said("Vodavarur Arena : " + failure), "bad");
    }
  }

  // A run of the page before a restart: taken when the arena holds nothing
  // and runs nothing, checked against the documents it was asked with.
  onKeptAnswer(KEPT.workstackPilot, ({ args, ok, value }) => {
    if (held.busy || held.result !== null || held.error) return;
    const request = args?.request;
    if (ok) held.basis = { plan: request?.workstack ?? null, routing: request?.capability_routing ?? null, trialWorks: request?.trialworks_result ?? null, pilot: request?.reference_pilot_result ?? null };
    settle(ok, value, true);
    render();
    redrawLedger();
  });

  async function copy() {
    const shown = accepted();
    if (!shown) return;
    await copyText(workstackArenaReceiptMarkdown(shown) + "\n", status, "Reçu Vodavarur Arena copié", { failed: "Copie Vodavarur Arena impossible : " });
  }

  function forgetHeld() {
    held.result = null;
    held.error = "";
    held.basis = null;
    held.taken = false;
  }

  function clear(options = {}) {
    const silent = options === true || options?.silent === true;
    held.latest.drop();
    forgetHeld();
    review.clear(true);
    untickConsents();
    if (!silent) {
      if (els.workstackArenaDuration) els.workstackArenaDuration.value = String(DEFAULT_DURATION);
      status("Vodavarur Arena effacée", "ok");
    }
    render();
    redrawLedger();
  }

  function forgetSilently() {
    held.latest.drop();
    forgetHeld();
    review.clear(true);
    render();
  }

  for (const id of ["workstackArenaQuotaConsent", "workstackArenaExecutionConsent"]) els[id]?.addEventListener("change", render);
  els.workstackArenaCandidate?.addEventListener("change", forgetSilently);
  els.workstackArenaDuration?.addEventListener("change", forgetSilently);
  els.runWorkstackArenaBtn?.addEventListener("click", run);
  els.copyWorkstackArenaBtn?.addEventListener("click", copy);
  els.clearWorkstackArenaBtn?.addEventListener("click", () => clear());
  registry.provide({
    renderWorkstackArenaPanel: render,
    runWorkstackArenaCodexPilot: run,
    clearWorkstackArena: clear,
    workstackArenaResult: () => accepted(),
    workstackArenaReceiptMarkdown: () => (accepted() ? workstackArenaReceiptMarkdown(accepted()) : ""),
    workstackArenaMissingSteps: () => missingSteps(),
    renderWorkstackHumanReviewPanel: review.render,
    recordWorkstackHumanReview: review.record,
    clearWorkstackHumanReview: review.clear,
    workstackHumanReviewResult: () => review.accepted(),
    workstackReviewDecisionContract,
    workstackReviewStatusLabel,
  });
  render();
}
