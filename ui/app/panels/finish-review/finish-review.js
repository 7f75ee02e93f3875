// The finish review of the stack arena ("Finition observée"): the owner
// picks an accepted run of the selected track, rates its finish on five axes
// and confirms three limits; record_trialworks_stack_finish_review asks for a
// native confirmation and answers a sealed record, which is checked and kept
// in local storage (the last 100). One review per run; nothing here edits or
// deletes one, but clearing a track's attempts removes their reviews. The
// attempts of the selected track are asked of the stack arena by name.
import { inShell } from "../../lib/commands.js";
import { drawnView, fill, node, setClass, setDisabled, setHidden, setText } from "../../lib/view.js";
import { trialWorksStackCopyText, trialWorksStackRunResult } from "../stack-arena/attempts.js";
import { trialWorksStackRefusalText } from "../stack-arena/rules.js";
import {
  TRIALWORKS_FINISH_AXES,
  TRIALWORKS_STACK_FINISH_REVIEWS_KEY,
  TRIALWORKS_STACK_FINISH_REVIEW_LEDGER_SOURCE,
  restoredTrialWorksFinishReviews,
  trialWorksFinishKeptReviews,
  trialWorksFinishRecordedNotice,
  trialWorksFinishReviewForRun,
  trialWorksFinishReviewRequest,
  trialWorksFinishReviewResult,
  trialWorksFinishReviewSourceRun,
  trialWorksFinishReviewView,
  trialWorksFinishReviewsWithout,
  trialWorksFinishRubric,
  trialWorksFinishRunOptions,
} from "./rules.js";
import { copyText } from "../../lib/clipboard.js";

const ACKS = ["trialWorksFinishArtifactAck", "trialWorksFinishLimitsAck", "trialWorksFinishScoreAck"];

function readStoredReviews() {
  try {
    return restoredTrialWorksFinishReviews(localStorage.getItem(TRIALWORKS_STACK_FINISH_REVIEWS_KEY));
  } catch {
    return [];
  }
}

export function installTrialWorksFinishReview({ call, registry, elements: els }) {
  const held = { reviews: readStoredReviews(), busy: false, error: "" };
  // the run list and the box are drawn again only when their view changed
  const drawn = { options: drawnView(), box: drawnView() };
  const lookup = (name) => registry.lookup(name);
  const status = (text, tone = "") => lookup("setStatus")?.(text, tone);
  const redrawLedger = () => lookup("renderEvidenceLedgerPanel")?.();
  const acceptedRuns = () => (lookup("trialWorksStackAttemptsForTask")?.() ?? []).filter((attempt) => trialWorksStackRunResult(attempt) !== null);
  const reviewFor = (run) => trialWorksFinishReviewForRun(held.reviews, run);
  const rubric = () => trialWorksFinishRubric(Object.fromEntries(TRIALWORKS_FINISH_AXES.map(([id]) => [id, els[id]?.value ?? ""])));
  const acked = () => ACKS.every((id) => els[id]?.checked === true);

  function selectedRun() {
    const digest = els.trialWorksFinishReviewRun?.value ?? "";
    return acceptedRuns().find((run) => run.integrity.digest === digest) ?? null;
  }

  // A failed write is ignored: the evidence ledger is the durable proof.
  function persist() {
    held.reviews = trialWorksFinishKeptReviews(held.reviews);
    try {
      localStorage.setItem(TRIALWORKS_STACK_FINISH_REVIEWS_KEY, JSON.stringify(held.reviews));
    } catch {
      // storage refused or full
    }
  }

  function resetForm() {
    for (const [id] of TRIALWORKS_FINISH_AXES) if (els[id]) els[id].value = "";
    for (const id of ACKS) if (els[id]) els[id].checked = false;
  }

  function fillForm(review) {
    for (const [id, name] of TRIALWORKS_FINISH_AXES) {
      const value = String(review.assessment.axes[name]);
      if (els[id] && els[id].value !== value) els[id].value = value;
    }
    for (const id of ACKS) if (els[id] && !els[id].checked) els[id].checked = true;
  }

  function renderSelector(runs) {
    const select = els.trialWorksFinishReviewRun;
    if (!select) return;
    const previous = select.value;
    const options = trialWorksFinishRunOptions(runs, held.reviews);
    if (!drawn.options(options)) return;
    select.replaceChildren(
      ...options.map((entry) => {
        const option = document.createElement("option");
        option.value = entry.value;
        option.textContent = entry.text;
        return option;
      }),
    );
    select.value = options.some((entry) => entry.value === previous) ? previous : (options[0]?.value ?? "");
  }

  function render() {
    const details = els.trialWorksFinishReviewDetails;
    const box = els.trialWorksFinishReviewBox;
    if (!details || !box) return;
    const runs = acceptedRuns();
    setHidden(details, runs.length === 0);
    if (!runs.length) return;
    renderSelector(runs);
    const run = selectedRun();
    const review = run ? reviewFor(run) : null;
    if (review) fillForm(review);
    const locked = held.busy || Boolean(review);
    setDisabled(els.trialWorksFinishReviewRun, held.busy);
    for (const id of [...TRIALWORKS_FINISH_AXES.map(([axis]) => axis), ...ACKS]) setDisabled(els[id], locked);
    const form = rubric();
    setDisabled(els.recordTrialWorksFinishReviewBtn, !inShell || held.busy || !run || Boolean(review) || !form || !acked());
    setDisabled(els.copyTrialWorksFinishReviewBtn, !review);
    const view = trialWorksFinishReviewView({ busy: held.busy, error: held.error, review, run, rubric: form, acked: acked() });
    setText(els.trialWorksFinishReviewState, view.state);
    if (!drawn.box(view)) return;
    setClass(box, "trialworks-finish-review-box" + (view.empty ? " empty" : ""));
    fill(box, view.strong ? node("strong", "", view.strong) : null, ...view.lines.map((line) => node("p", "", line)));
  }

  // Answers the kept record, null when none.
  async function record() {
    const run = selectedRun();
    const form = rubric();
    if (!inShell || held.busy || !run || !form || reviewFor(run) || !acked()) return null;
    held.busy = true;
    held.error = "";
    render();
    let kept = null;
    try {
      const answer = await call("record_trialworks_stack_finish_review", { request: trialWorksFinishReviewRequest(run, form) });
      if (!trialWorksFinishReviewResult(answer)) throw new Error("reçu natif de finition non conforme");
      held.reviews.push(answer);
      persist();
      kept = answer;
      lookup("setEvidenceLedgerSource")?.(TRIALWORKS_STACK_FINISH_REVIEW_LEDGER_SOURCE);
      status(trialWorksFinishRecordedNotice(answer), "ok");
    } catch (failure) {
      held.error = trialWorksStackRefusalText(failure, "Revue de finition impossible");
      status("Finition TrialWorks : " + held.error, "bad");
    } finally {
      held.busy = false;
      render();
      redrawLedger();
    }
    return kept;
  }

  async function copy() {
    const run = selectedRun();
    const review = run ? reviewFor(run) : null;
    if (!review) return;
    await copyText(trialWorksStackCopyText(review), status, "Reçu de finition copié", { failed: "Copie du reçu de finition impossible : " });
  }

  function formChanged() {
    held.error = "";
    render();
    redrawLedger();
  }

  els.trialWorksFinishReviewRun?.addEventListener("change", () => {
    resetForm();
    formChanged();
  });
  for (const id of [...TRIALWORKS_FINISH_AXES.map(([axis]) => axis), ...ACKS]) els[id]?.addEventListener("change", formChanged);
  els.recordTrialWorksFinishReviewBtn?.addEventListener("click", record);
  els.copyTrialWorksFinishReviewBtn?.addEventListener("click", copy);
  registry.provide({
    renderTrialWorksFinishReviewPanel: render,
    resetTrialWorksFinishReviewForm: () => {
      resetForm();
      held.error = "";
    },
    forgetTrialWorksFinishReviews: (runIds) => {
      held.reviews = trialWorksFinishReviewsWithout(held.reviews, Array.isArray(runIds) ? runIds : []);
      persist();
    },
    trialWorksStackFinishReviews: () => [...held.reviews],
    trialWorksFinishReviewResult: (value) => trialWorksFinishReviewResult(value),
    trialWorksFinishReviewForRun: (run) => reviewFor(run),
    trialWorksFinishReviewSourceRun: (review) => trialWorksFinishReviewSourceRun(lookup("trialWorksStackRuns")?.() ?? [], review),
    selectedTrialWorksFinishRun: selectedRun,
  });
  render();
}
