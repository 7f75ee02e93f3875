// The panel "Comparer des stacks" (TrialWorks): the experiment step and, in
// its folding section, the hidden suite, the worker workspaces, the
// isolation probe, the Chromium preflight and the reference pilot, then the
// local candidate step (a panel of its own, installed here after the steps
// it reads). Each step keeps its own result; the candidate, the workstack
// arena, the stack arena and the evidence ledger are reached by name
// through the registry. The folding section's badge counts the six step
// badges.
import { installTrialWorksCandidate } from "../trialworks-candidate/candidate.js";
import { installExperimentStep } from "./experiment.js";
import { installIsolationStep } from "./isolation.js";
import { installPilotStep } from "./pilot.js";
import { installRuntimeStep } from "./runtime.js";
import { stepTools } from "./step-tools.js";
import { executionSummary } from "./summary.js";
import { installVaultStep } from "./vault.js";
import { installWorkspacesStep } from "./workspaces.js";

// syncTrialWorksExecutionSummary, which the status panel's badge pass runs
// whenever a step badge changes: the section badge from this panel's five
// step badges and the local candidate's, whose text the candidate step gives.
function installExecutionSummary({ registry, elements: els }) {
  const badges = [
    els.trialWorksVaultState, els.trialWorksSandboxState, els.trialWorksIsolationState,
    els.trialWorksRuntimeState, els.trialWorksRunnerState,
  ];
  registry.provide({
    syncTrialWorksExecutionSummary() {
      const summary = els.trialWorksExecutionSummary;
      if (!summary) return;
      const candidate = registry.lookup("trialWorksCandidateBadgeText")?.();
      const { text, tone } = executionSummary([...badges.map((badge) => badge?.textContent), candidate]);
      // Writing the same text again would wake the badge observer for nothing.
      if (summary.textContent !== text) summary.textContent = text;
      summary.setAttribute("data-status-tone", tone);
    },
  });
}

export function installTrialWorks(context) {
  const tools = stepTools(context.registry);
  const experiment = installExperimentStep(context, tools);
  installVaultStep(context, tools, experiment);
  const workspaces = installWorkspacesStep(context, tools, experiment);
  const isolation = installIsolationStep(context, tools, workspaces);
  installRuntimeStep(context, tools, isolation);
  installPilotStep(context, tools, workspaces, isolation);
  installExecutionSummary(context);
  installTrialWorksCandidate();
}
