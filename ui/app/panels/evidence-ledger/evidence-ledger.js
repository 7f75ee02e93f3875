// The evidence ledger ("Vérifier les preuves"): loads and shows the local
// ledger that the core verified, adds one step the person chose from what
// the other panels produced, copies or downloads the ledger as JSON and
// resets it after a question. Every change goes through the ledger's three
// commands; the panel only shows what they answer.
import { inShell } from "../../lib/commands.js";
import { fill, node } from "../../lib/view.js";
import { downloadTextFile } from "../measurement/measurement.js";
import { trialWorksStackFailureReceiptResult, trialWorksStackRunResult } from "../stack-arena/attempts.js";
import { trialWorksStackAttemptTaskId } from "../stack-arena/rules.js";
import {
  EVIDENCE_APPEND_REFUSED,
  EVIDENCE_CLEAR_REFUSED,
  EVIDENCE_LOAD_REFUSED,
  EVIDENCE_NO_STEP,
  EVIDENCE_STEPS,
  evidenceAppendAccepted,
  evidenceAppendRequest,
  evidenceAvailableTypes,
  evidenceClearQuestion,
  evidenceEntryCount,
  evidenceEventLabel,
  evidenceFailureText,
  evidenceLedgerAccepted,
  evidenceLedgerButtons,
  evidenceLedgerChainValid,
  evidenceLedgerFileName,
  evidenceLedgerText,
  evidenceLedgerView,
  evidenceSourceDocument,
  evidenceSourceSelection,
} from "./rules.js";
import { copyText } from "../../lib/clipboard.js";

// A refusal carrying TEXT as its message.
const refusal = (text) => new Error(text);

export function installEvidenceLedger({ call, registry, elements: els }) {
  const held = { ledger: null, busy: false, error: "" };
  const lookup = (name) => registry.lookup(name);
  const ask = (name, ...args) => lookup(name)?.(...args) ?? null;
  const status = (text, tone = "") => lookup("setStatus")?.(text, tone);

  // What the other panels hold, read when it is needed.
  function sources() {
    const finishRun = ask("selectedTrialWorksFinishRun");
    return {
      boardObserver: ask("boardObserverResult"),
      workstackComposer: ask("workstackComposerResult"),
      capabilityRouter: ask("capabilityRouterResult"),
      trialWorks: ask("trialWorksCompileResult"),
      isolation: ask("trialWorksIsolationResult"),
      pilot: ask("trialWorksReferencePilotResult"),
      candidate: ask("trialWorksOllamaCandidateResult"),
      attempts: ask("trialWorksStackAttemptsForTask") ?? [],
      runCheck: trialWorksStackRunResult,
      failureCheck: trialWorksStackFailureReceiptResult,
      selectedTaskId: ask("trialWorksStackSelectedTaskId"),
      scoreboard: ask("trialWorksStackScoreboardResult"),
      compass: ask("trialWorksStackCompassResult"),
      chosenFinishReview: finishRun ? ask("trialWorksFinishReviewForRun", finishRun) : null,
      finishReviews: ask("trialWorksStackFinishReviews") ?? [],
      finishReviewCheck: (review) => ask("trialWorksFinishReviewResult", review),
      finishReviewRunTask: (review) => {
        const run = ask("trialWorksFinishReviewSourceRun", review);
        return run ? trialWorksStackAttemptTaskId(run) : null;
      },
      arena: ask("workstackArenaResult"),
      humanReview: ask("workstackHumanReviewResult"),
    };
  }

  // Disables the steps without a source, moves the selection off them, and
  // answers the selected step with its document, or null.
  function syncSource() {
    const current = sources();
    const available = evidenceAvailableTypes(current);
    const select = els.evidenceLedgerSource;
    const selection = evidenceSourceSelection(select?.value ?? "", available);
    if (select) {
      for (const option of select.querySelectorAll("option")) option.disabled = selection.disabled.includes(option.value);
      select.value = selection.value;
    }
    if (!selection.step) return null;
    const document = evidenceSourceDocument(selection.step, current);
    return document ? { step: selection.step, document } : null;
  }

  function render() {
    const redrawExport = registry.lookup("renderBrevantProofExport");
    if (redrawExport) setTimeout(redrawExport, 0);
    const source = syncSource();
    const buttons = evidenceLedgerButtons({ inShell, busy: held.busy, ledger: held.ledger, sourceReady: Boolean(source) });
    const enable = { appendEvidenceBtn: buttons.append, refreshEvidenceLedgerBtn: buttons.refresh, copyEvidenceLedgerBtn: buttons.copy, downloadEvidenceLedgerBtn: buttons.download, clearEvidenceLedgerBtn: buttons.clear };
    for (const [id, on] of Object.entries(enable)) if (els[id]) els[id].disabled = !on;
    const view = evidenceLedgerView({ inShell, busy: held.busy, error: held.error, ledger: held.ledger, sourceStep: source?.step ?? "" });
    if (els.evidenceLedgerState) els.evidenceLedgerState.textContent = view.badge;
    const box = els.evidenceLedgerBox;
    if (!box) return;
    box.className = "evidence-ledger-box" + (view.empty ? " empty" : "");
    if (view.empty) {
      if (view.strong) fill(box, node("strong", "", view.strong), node("p", "", view.text));
      else fill(box, view.text);
      return;
    }
    fill(
      box,
      node(
        "div",
        "evidence-ledger-summary",
        node("strong", "", view.summary.title),
        node("span", "", view.summary.count),
        node("span", "", view.summary.head),
      ),
      node(
        "div",
        "evidence-ledger-list",
        view.rows.map((row) =>
          node("div", "evidence-ledger-entry", node("strong", "", row.title), node("span", "", row.meta), node("small", "", row.digest)),
        ),
      ),
    );
  }

  // Runs BODY as the one ledger command under way.
  async function busyWith(body) {
    held.busy = true;
    held.error = "";
    render();
    try {
      await body();
    } finally {
      held.busy = false;
      render();
    }
  }

  async function load(silent = false) {
    if (!inShell || held.busy) return;
    const quiet = silent === true;
    if (!quiet) status("Vérification Evidence Ledger...");
    await busyWith(async () => {
      try {
        const answer = await call("get_evidence_ledger");
        if (!evidenceLedgerAccepted(answer)) throw refusal(EVIDENCE_LOAD_REFUSED);
        held.ledger = answer;
        if (!quiet) status("Evidence Ledger vérifié : " + evidenceEntryCount(answer) + " preuve(s)", "ok");
      } catch (failure) {
        held.ledger = null;
        held.error = evidenceFailureText(failure, "Journal local illisible");
        if (!quiet) status("Evidence Ledger : " + held.error, "bad");
      }
    });
  }

  async function append() {
    if (!inShell || held.busy) return;
    const source = syncSource();
    if (!source) {
      status(EVIDENCE_NO_STEP, "warn");
      return;
    }
    const label = evidenceEventLabel(source.step);
    await busyWith(async () => {
      status("Validation de la preuve : " + label + "...");
      try {
        const answer = await call("append_evidence_entry", { request: evidenceAppendRequest(source.step, source.document) });
        if (!evidenceAppendAccepted(answer)) throw refusal(EVIDENCE_APPEND_REFUSED);
        held.ledger = answer.ledger;
        if (answer.appended === true) status(label + " ajouté au Ledger", "ok");
        else status("Cette preuve est déjà dans le Ledger", "warn");
      } catch (failure) {
        held.error = evidenceFailureText(failure, "Ajout impossible");
        status("Evidence Ledger : " + held.error, "bad");
      }
    });
  }

  async function copy() {
    if (!held.ledger) return;
    await copyText(evidenceLedgerText(held.ledger), status, "Evidence Ledger copié", { failed: "Copie Evidence Ledger impossible : " });
  }

  function download() {
    if (!held.ledger) return;
    downloadTextFile(evidenceLedgerFileName(held.ledger), evidenceLedgerText(held.ledger), "application/json;charset=utf-8");
    status("Evidence Ledger téléchargé", "ok");
  }

  async function clear() {
    if (!inShell || held.busy) return;
    if (!window.confirm(evidenceClearQuestion(held.ledger))) return;
    await busyWith(async () => {
      try {
        const answer = await call("clear_evidence_ledger");
        if (!evidenceLedgerAccepted(answer)) throw refusal(EVIDENCE_CLEAR_REFUSED);
        held.ledger = answer;
        status("Evidence Ledger réinitialisé", "ok");
      } catch (failure) {
        held.error = evidenceFailureText(failure, "Réinitialisation impossible");
        status("Evidence Ledger : " + held.error, "bad");
      }
    });
  }

  els.appendEvidenceBtn?.addEventListener("click", append);
  els.refreshEvidenceLedgerBtn?.addEventListener("click", () => load(false));
  els.copyEvidenceLedgerBtn?.addEventListener("click", copy);
  els.downloadEvidenceLedgerBtn?.addEventListener("click", download);
  els.clearEvidenceLedgerBtn?.addEventListener("click", clear);
  els.evidenceLedgerSource?.addEventListener("change", render);
  registry.provide({
    renderEvidenceLedgerPanel: render,
    refreshEvidenceLedger: () => load(true),
    setEvidenceLedgerSource: (step) => {
      if (els.evidenceLedgerSource && EVIDENCE_STEPS.includes(step)) els.evidenceLedgerSource.value = step;
    },
    evidenceLedgerDocument: () => held.ledger,
    evidenceLedgerChainValid: () => evidenceLedgerChainValid(held.ledger),
  });
  render();
  if (inShell) load(true);
}
