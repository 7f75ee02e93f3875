// The experiment step: the benchmark, the claim level, the seeds and the
// candidate stacks (with the local model of "ollama-local"), compiled by the
// core from the composer's plan and the router's result, and shown, copied
// as JSON or as its Markdown protocol. The compile result lives only here.
import { inShell } from "../../lib/commands.js";
import { node } from "../../lib/view.js";
import { actionableOllamaRef } from "../../shared/model-refs.js";
import {
  DEFAULT_CLAIM,
  DEFAULT_SEED_COUNT,
  LEDGER_SOURCE,
  LOCAL_STACK,
  NO_LOCAL_MODEL,
  acceptTrialWorksCompileAnswer,
  chooseTrialWorksCandidate,
  trialWorksCompileRequest,
  trialWorksCompileStatus,
  trialWorksControls,
  trialWorksExperimentOllamaCandidate,
  trialWorksLocalModelCandidates,
  trialWorksMarkdown,
  trialWorksView,
} from "./rules.js";


function experimentNodes(view) {
  return [
    node("div", "trialworks-summary", node("strong", "", view.title), node("span", "", view.protocolLine), node("span", "", view.readinessLine)),
    node("div", "trialworks-score-policy", view.scores.map((score) => node("div", "", node("strong", "", score.value), node("span", "", score.label)))),
    view.blockers ? node("p", "trialworks-warning", view.blockers) : null,
    view.hiddenWarning ? node("p", "trialworks-warning", view.hiddenWarning) : null,
    node(
      "div",
      "trialworks-stack-list",
      view.stacks.map((stack) =>
        node(
          "div",
          "trialworks-stack-row " + (stack.available ? "available" : "unavailable"),
          node("strong", "", stack.label),
          node("span", "", stack.bindings),
          node("small", "", stack.detail),
        ),
      ),
    ),
    node("p", "trialworks-truth", view.truth),
  ];
}

export function installExperimentStep({ call, registry, elements: els }, tools) {
  const native = inShell;
  let result = null;
  let busy = false;
  let error = "";
  // Bumped whenever the held experiment is forgotten: a compile answer that
  // arrives after that was made from a stale form or vault.
  let generation = 0;
  let shownCandidates = "";

  const plan = () => registry.lookup("workstackComposerPlan")?.() ?? null;
  const routing = () => registry.lookup("capabilityRouterResult")?.() ?? null;
  const stackBoxes = () => els.trialWorksStacks?.querySelectorAll('input[name="trialWorksStack"]') ?? [];

  function selectedStacks() {
    return Array.from(stackBoxes())
      .filter((box) => box.checked)
      .map((box) => box.value)
      .filter(Boolean);
  }

  function recommendedRef() {
    const model = registry.lookup("recommendedModel")?.();
    return model ? actionableOllamaRef(model) : "";
  }

  // Refills the model select from the router's local models; answers the id
  // it keeps selected, "" when none is offered.
  function syncCandidateModel() {
    const select = els.trialWorksCandidateModel;
    if (!select) return "";
    const candidates = trialWorksLocalModelCandidates(routing());
    const previous = select.value;
    const listed = JSON.stringify(candidates);
    if (listed !== shownCandidates) {
      shownCandidates = listed;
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
    const chosen = chooseTrialWorksCandidate(candidates, previous, recommendedRef());
    select.value = chosen;
    return chosen;
  }

  function selectedCandidateId() {
    const value = els.trialWorksCandidateModel?.value ?? "";
    return trialWorksLocalModelCandidates(routing()).some((candidate) => candidate.id === value) ? value : "";
  }

  function facts() {
    const stacks = selectedStacks();
    const candidateId = syncCandidateModel();
    return { native, busy, error, plan: plan(), routing: routing(), result, stacks, candidateId };
  }

  function render() {
    if (registry.lookup("renderWorkstackArenaPanel")) setTimeout(() => registry.lookup("renderWorkstackArenaPanel")?.(), 0);
    const current = facts();
    const controls = trialWorksControls(current);
    if (els.compileTrialWorksBtn) els.compileTrialWorksBtn.disabled = !controls.compile;
    if (els.copyTrialWorksJsonBtn) els.copyTrialWorksJsonBtn.disabled = !controls.copy;
    if (els.copyTrialWorksProtocolBtn) els.copyTrialWorksProtocolBtn.disabled = !controls.copy;
    if (els.clearTrialWorksBtn) els.clearTrialWorksBtn.disabled = !controls.clear;
    const view = trialWorksView(current);
    tools.show(els.trialWorksState, els.trialWorksBox, "trialworks-box", view, "Expérience non préparée", () =>
      experimentNodes(view.experiment),
    );
  }

  // Drops the experiment and everything made from it, with the errors.
  function forget() {
    generation += 1;
    result = null;
    error = "";
    tools.forgetLater();
  }

  function invalidate() {
    forget();
    render();
    tools.redraw([
      "renderTrialWorksSandboxPanel", "renderTrialWorksIsolationPanel", "renderTrialWorksRuntimePanel",
      "renderTrialWorksRunnerPanel", "renderTrialWorksCandidatePanel", "renderEvidenceLedgerPanel",
    ]);
  }

  async function compile() {
    const current = facts();
    if (!trialWorksControls(current).compile) return;
    const request = trialWorksCompileRequest(
      {
        benchmark: els.trialWorksBenchmark?.value,
        claim: els.trialWorksClaimLevel?.value,
        seeds: els.trialWorksSeedCount?.value,
        stacks: current.stacks,
        candidateId: current.candidateId,
      },
      current.plan,
      current.routing,
    );
    busy = true;
    forget();
    const own = generation;
    render();
    tools.redraw(["renderTrialWorksRunnerPanel", "renderTrialWorksCandidatePanel", "renderEvidenceLedgerPanel"]);
    tools.status("Préparation du protocole TrialWorks...");
    try {
      const answer = await call("compile_trialworks_experiment", { request });
      if (own !== generation) return;
      if (!acceptTrialWorksCompileAnswer(answer)) throw new Error("réponse native TrialWorks non conforme au préflight");
      result = answer;
      registry.lookup("setEvidenceLedgerSource")?.(LEDGER_SOURCE);
      const shown = trialWorksCompileStatus(answer);
      tools.status(shown.text, shown.tone);
    } catch (failure) {
      if (own !== generation) return;
      result = null;
      error = tools.failureText(failure) || "Préflight impossible";
      tools.status("TrialWorks : " + error, "bad");
    } finally {
      busy = false;
      render();
      tools.redraw([
        "renderTrialWorksSandboxPanel", "renderTrialWorksIsolationPanel", "renderTrialWorksRunnerPanel",
        "renderTrialWorksCandidatePanel", "renderWorkstackArenaPanel", "renderEvidenceLedgerPanel",
      ]);
    }
  }

  function clear(silent) {
    forget();
    if (!silent) {
      if (els.trialWorksClaimLevel) els.trialWorksClaimLevel.value = DEFAULT_CLAIM;
      if (els.trialWorksSeedCount) els.trialWorksSeedCount.value = DEFAULT_SEED_COUNT;
      for (const box of stackBoxes()) box.checked = box.value !== LOCAL_STACK;
    }
    render();
    tools.redraw([
      "renderTrialWorksSandboxPanel", "renderTrialWorksIsolationPanel", "renderTrialWorksRunnerPanel",
      "renderTrialWorksCandidatePanel", "renderEvidenceLedgerPanel",
    ]);
    if (!silent) tools.status("TrialWorks effacé", "ok");
  }

  // What the later steps hold, through their own page checks.
  function laterResults() {
    const read = (name) => registry.lookup(name)?.() ?? null;
    return {
      sandboxReceipt: read("trialWorksSandboxReceipt"),
      sandboxMatches: read("trialWorksSandboxMatchesExperiment"),
      isolation: read("trialWorksIsolationResult"),
      runtime: read("trialWorksRuntimeResult"),
      pilot: read("trialWorksReferencePilotResult"),
      candidate: read("trialWorksOllamaCandidateResult"),
    };
  }

  function copyJson() {
    if (!result) return;
    tools.copy(JSON.stringify(result, null, 2) + "\n", "Préflight TrialWorks copié", "Copie TrialWorks impossible : ");
  }

  function copyProtocol() {
    if (!result) return;
    tools.copy(trialWorksMarkdown(result, laterResults()) + "\n", "Protocole TrialWorks copié", "Copie du protocole impossible : ");
  }

  els.compileTrialWorksBtn?.addEventListener("click", () => compile());
  els.copyTrialWorksJsonBtn?.addEventListener("click", copyJson);
  els.copyTrialWorksProtocolBtn?.addEventListener("click", copyProtocol);
  els.clearTrialWorksBtn?.addEventListener("click", () => clear(false));
  for (const id of ["trialWorksBenchmark", "trialWorksClaimLevel", "trialWorksSeedCount", "trialWorksStacks", "trialWorksCandidateModel"]) {
    els[id]?.addEventListener("change", invalidate);
  }

  registry.provide({
    renderTrialWorksPanel: render,
    clearTrialWorks: (silent = false) => clear(silent === true),
    trialWorksCompileResult: () => result,
    trialWorksMarkdown: () => trialWorksMarkdown(result, laterResults()),
    trialWorksExperimentOllamaCandidate: () => trialWorksExperimentOllamaCandidate(result),
    trialWorksSelectedStacks: selectedStacks,
    trialWorksSelectedCandidateId: selectedCandidateId,
  });
  render();

  return { render, forget, held: () => result };
}
