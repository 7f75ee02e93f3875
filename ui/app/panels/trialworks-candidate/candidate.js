// The local candidate step "Candidat Ollama local": the routed local model
// that plays the worker, a time budget, and on the person's consent one run
// of the core's candidate (generation, static gate, visible browser gate,
// hidden holdout). The answer is checked against what the suite's steps
// hold before it is shown; it lives only here, in memory.
import { panelContext } from "../../lib/context.js";
import { inShell } from "../../lib/commands.js";
import { KEPT, keptNote, keptRun, keptSaid, onKeptAnswer } from "../../lib/kept.js";
import { keepPlace, placeChanged } from "../../lib/place.js";
import { latestOnly } from "../../lib/latest.js";
import { runningLine } from "../../lib/running.js";
import { fill, node } from "../../lib/view.js";
import { currentScan } from "../../lib/facts.js";
import { actionableOllamaRef, scanInstalledModels } from "../../shared/model-refs.js";
import { IDS } from "./ids.js";
import {
  CANDIDATE_FALLBACK_ERROR,
  LOCAL_STACK,
  CANDIDATE_LEDGER_SOURCE,
  NO_LOCAL_MODEL,
  REFUSAL_TITLE,
  REFUSED_ANSWER,
  chooseTrialWorksCandidate,
  trialWorksCandidateControls,
  trialWorksCandidateDuration,
  trialWorksCandidateModelRef,
  trialWorksCandidateQuestion,
  trialWorksCandidateReady,
  trialWorksCandidateRequest,
  trialWorksCandidateView,
  trialWorksLocalModelCandidates,
  trialWorksOllamaCandidateResult,
} from "./rules.js";

const KEPT_NOTE = keptNote("ce candidat");

// ---- What the step reads ----

// What another panel offers under NAME, null when none does.
const read = (name, step) => step.registry.lookup(name)?.() ?? null;

// What the suite's steps hold, each through its own page check.
function heldDocuments(step) {
  return {
    compile: read("trialWorksCompileResult", step),
    isolation: read("trialWorksIsolationResult", step),
    runtime: read("trialWorksRuntimeResult", step),
    sandboxReceipt: read("trialWorksSandboxReceipt", step),
    sandboxMatches: read("trialWorksSandboxMatchesExperiment", step),
    pilot: read("trialWorksReferencePilotResult", step),
    vaultReceipt: read("trialWorksVaultReceipt", step),
  };
}

const offeredModels = (step) => trialWorksLocalModelCandidates(read("capabilityRouterResult", step));

function recommendedRef(step) {
  const model = read("recommendedModel", step);
  return model ? actionableOllamaRef(model) : "";
}

// Refills the model select from the router's local models; answers the
// identity it keeps selected, "" when none is offered.
function syncModel(step) {
  const select = step.els.trialWorksCandidateModel;
  if (!select) return "";
  const candidates = offeredModels(step);
  // the model kept with the page's place, once the router offers it again
  const kept = candidates.some((candidate) => candidate.id === step.kept) ? step.kept : "";
  if (kept) step.kept = "";
  const previous = kept || select.value;
  const listed = JSON.stringify(candidates);
  if (listed !== step.shownCandidates) {
    step.shownCandidates = listed;
    const options = candidates.length ? candidates : [{ id: "", label: NO_LOCAL_MODEL }];
    select.replaceChildren(
      ...options.map((candidate) => {
        const option = select.ownerDocument.createElement("option");
        option.value = candidate.id;
        option.textContent = candidate.label;
        return option;
      }),
    );
  }
  const chosen = chooseTrialWorksCandidate(candidates, previous, recommendedRef(step));
  select.value = chosen;
  return chosen;
}

function selectedId(step) {
  const value = step.els.trialWorksCandidateModel?.value ?? "";
  return offeredModels(step).some((candidate) => candidate.id === value) ? value : "";
}

const checkedResult = (value, held) => trialWorksOllamaCandidateResult(value, held);

// What the held result is checked against: the suite's documents, or for a
// result taken back after a restart the experiment, isolation and pilot its
// run was asked with (the new page holds none of them), with the batch's
// receipt that the core keeps.
const resultBasis = (step) => (step.basis ? { ...heldDocuments(step), ...step.basis } : heldDocuments(step));
const heldResult = (step, value = step.result) => checkedResult(value, resultBasis(step));

function stepFacts(step) {
  const held = heldDocuments(step);
  const chosen = syncModel(step);
  const scan = currentScan();
  const scannedModels = scanInstalledModels(scan).length;
  const scanHeld = scan !== null && typeof scan === "object";
  const localTicked = (step.registry.lookup("trialWorksSelectedStacks")?.() ?? []).includes(LOCAL_STACK);
  return { native: inShell, busy: step.busy, error: step.error, result: heldResult(step), selectedId: chosen, scannedModels, scanHeld, localTicked, ...held };
}

// ---- What it draws ----

function render(step) {
  const { els } = step;
  const box = els.trialWorksCandidateBox;
  if (!box) return;
  const current = stepFacts(step);
  const controls = trialWorksCandidateControls(current, offeredModels(step).length);
  if (els.runTrialWorksCandidateBtn) els.runTrialWorksCandidateBtn.disabled = !controls.run;
  if (els.trialWorksCandidateModel) els.trialWorksCandidateModel.disabled = !controls.model;
  if (els.trialWorksCandidateDuration) els.trialWorksCandidateDuration.disabled = !controls.duration;
  const view = trialWorksCandidateView(current);
  if (els.trialWorksCandidateState) els.trialWorksCandidateState.textContent = view.badge;
  // "empty" while it shows a plain message, as the suite's other boxes
  box.className = view.message ? "trialworks-candidate-box empty" : "trialworks-candidate-box";
  if (view.message) fill(box, view.message);
  else if (view.error) fill(box, node("strong", "", REFUSAL_TITLE), node("p", "trialworks-error", view.error));
  else {
    const { title, timings, visible, holdout } = view.summary;
    fill(box, node("strong", "", title), node("p", "", timings), node("p", "", visible), node("small", "", holdout));
  }
  if (step.taken && !view.message) box.append(node("p", "trialworks-note", KEPT_NOTE));
}

// ---- What it does ----

function forget(step) {
  step.latest.drop();
  step.result = null;
  step.error = "";
  step.basis = null;
  step.taken = false;
}

const status = (step, text, tone = "") => step.registry.lookup("setStatus")?.(text, tone);

// The core's message as it came (a rejection is its French text), or the
// error's own text ("Error: ...") for a fault of the page.
function failureText(failure) {
  if (typeof failure === "string") return failure;
  return failure === undefined || failure === null ? "" : String(failure);
}

// What a run's answer leaves (ok: it answered VALUE, else it was refused
// with VALUE); answers the checked result, null when the run failed. KEPT:
// the answer of a run that the page before a restart started, said so.
function settle(step, ok, value, kept = false, modelRef = String(value?.candidate?.model_ref ?? "")) {
  const said = keptSaid(kept);
  step.busy = false;
  step.taken = kept;
  try {
    if (!ok) throw value;
    if (!heldResult(step, value)) throw new Error(REFUSED_ANSWER);
    step.result = value;
    step.registry.lookup("setEvidenceLedgerSource")?.(CANDIDATE_LEDGER_SOURCE);
    step.registry.lookup("renderEvidenceLedgerPanel")?.();
    status(step, said("Gameplay visible et holdout de " + modelRef + " vérifiés sans réseau"), "ok");
    return value;
  } catch (failure) {
    step.basis = null;
    step.error = failureText(failure) || CANDIDATE_FALLBACK_ERROR;
    status(step, said("Candidat TrialWorks : " + step.error), "bad");
    return null;
  } finally {
    render(step);
  }
}

// The run button: answers the checked result, null when nothing ran or the
// run failed. An answer that arrives after the step was forgotten is dropped.
async function runCandidate(step) {
  const { call } = step;
  const duration = trialWorksCandidateDuration(step.els.trialWorksCandidateDuration?.value);
  const current = stepFacts(step);
  if (step.busy || !trialWorksCandidateReady(current) || !current.compile || duration === null) return null;
  const modelRef = trialWorksCandidateModelRef(current.selectedId);
  if (!window.confirm(trialWorksCandidateQuestion(modelRef, duration))) return null;
  step.busy = true;
  forget(step);
  const ticket = step.latest.ticket();
  render(step);
  status(step, "TrialWorks interroge " + modelRef + " via Ollama local...");
  return keptRun(
    KEPT.candidate,
    (keep) =>
      step.running.during("Candidat local en cours", () =>
        call("run_trialworks_ollama_candidate", { request: trialWorksCandidateRequest(current, duration) }, { keep }),
      ),
    (ok, value) => {
      if (step.latest.isCurrent(ticket)) return settle(step, ok, value, false, modelRef);
      step.busy = false;
      render(step);
      return null;
    },
  );
}

// A run of the page before a restart: taken when the step holds nothing
// and runs nothing, checked against the documents it was asked with once
// the batch's receipt is read.
async function takeKeptRun(step, { args, ok, value }) {
  const idle = () => !step.busy && step.result === null && !step.error;
  if (!idle()) return;
  await step.registry.lookup("trialWorksSandboxLoaded")?.();
  if (!idle()) return;
  const request = args?.request;
  if (ok) step.basis = { compile: request?.trialworks_result ?? null, isolation: request?.isolation_result ?? null, pilot: request?.reference_pilot_result ?? null };
  settle(step, ok, value, true);
}

// The step brought to the person from elsewhere (the experiment's hint):
// its folded block opened, the model select in view and focused; while the
// select holds no model (greyed), the box under it, which says what to do
// first, takes the focus.
function showModelSelect(step) {
  const { els } = step;
  const select = els.trialWorksCandidateModel;
  if (!select) return;
  render(step);
  const block = select.closest("details");
  if (block) block.open = true;
  const target = select.disabled ? els.trialWorksCandidateBox : select;
  if (!target) return;
  if (target !== select) target.tabIndex = -1;
  target.scrollIntoView({ block: "center" });
  target.focus({ preventScroll: true });
}

// Another model: the experiment signed the old identity, so it goes with
// its pilot (the experiment's clear forgets this step too).
function changeModel(step) {
  forget(step);
  const clearExperiment = step.registry.lookup("clearTrialWorks");
  if (clearExperiment) clearExperiment(true);
  else render(step);
}

export function installTrialWorksCandidate({ call, registry, bus, elements: els } = panelContext(IDS)) {
  // result: the last answer of the core, read only through the page check.
  const step = {
    call, registry, els, result: null, busy: false, error: "", latest: latestOnly(), shownCandidates: "",
    // basis: the documents a result taken back after a restart is checked
    // against; taken: the step shows such a result
    basis: null, taken: false,
    running: runningLine(() => els.runTrialWorksCandidateBtn),
  };

  els.trialWorksCandidateModel?.addEventListener("change", () => {
    step.kept = "";
    placeChanged();
    changeModel(step);
  });
  els.trialWorksCandidateDuration?.addEventListener("change", () => {
    forget(step);
    render(step);
  });
  els.runTrialWorksCandidateBtn?.addEventListener("click", () => runCandidate(step));
  onKeptAnswer(KEPT.candidate, (answer) => takeKeptRun(step, answer));
  // the hint speaks of the scan
  bus?.on("scan-changed", () => render(step));

  registry.provide({
    renderTrialWorksCandidatePanel: () => render(step),
    forgetTrialWorksOllamaCandidate: () => {
      forget(step);
      render(step);
    },
    trialWorksOllamaCandidateResult: (value = step.result) => heldResult(step, value),
    syncTrialWorksCandidateModelControl: () => syncModel(step),
    showTrialWorksCandidateModel: () => showModelSelect(step),
    trialWorksSelectedCandidateId: () => selectedId(step),
    runTrialWorksOllamaCandidate: () => runCandidate(step),
    trialWorksCandidateBadgeText: () => els.trialWorksCandidateState?.textContent ?? "",
  });
  // kept: the local model chosen before a reload, chosen again once offered
  keepPlace("trialworks-candidate", {
    label: "le modèle local choisi",
    read: () => step.kept || selectedId(step) || null,
    restore: (id) => {
      if (typeof id !== "string" || !id) return false;
      step.kept = id;
      return true;
    },
  });
  render(step);
}
