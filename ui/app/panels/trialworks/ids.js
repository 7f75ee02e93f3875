// The experiment step's elements, the folding section's badge, then those
// of the hidden suite, workspaces, isolation, Chromium and pilot steps.
export const IDS = [
  "trialWorksState", "trialWorksBenchmark", "trialWorksClaimLevel", "trialWorksSeedCount", "trialWorksStacks",
  "trialWorksBox", "compileTrialWorksBtn", "copyTrialWorksJsonBtn",
  "copyTrialWorksProtocolBtn", "clearTrialWorksBtn", "trialWorksExecutionSummary",
  "trialWorksVaultState", "trialWorksVaultBox", "sealTrialWorksVaultBtn", "refreshTrialWorksVaultBtn",
  "clearTrialWorksVaultBtn",
  "trialWorksSandboxState", "trialWorksSandboxBox", "prepareTrialWorksSandboxBtn", "refreshTrialWorksSandboxBtn",
  "clearTrialWorksSandboxBtn",
  "trialWorksIsolationState", "trialWorksIsolationBox", "probeTrialWorksIsolationBtn",
  "trialWorksRuntimeState", "trialWorksRuntimeBox", "probeTrialWorksRuntimeBtn", "copyTrialWorksRuntimeCommandBtn",
  "trialWorksRunnerState", "trialWorksRunnerBox", "runTrialWorksPilotBtn",
];
