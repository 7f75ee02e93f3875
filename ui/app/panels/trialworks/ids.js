// The experiment step's elements (with the local-model select of the
// candidate step, which the model choice fills) and the hidden-suite step's.
export const IDS = [
  "trialWorksState", "trialWorksBenchmark", "trialWorksClaimLevel", "trialWorksSeedCount", "trialWorksStacks",
  "trialWorksCandidateModel", "trialWorksBox", "compileTrialWorksBtn", "copyTrialWorksJsonBtn",
  "copyTrialWorksProtocolBtn", "clearTrialWorksBtn",
  "trialWorksVaultState", "trialWorksVaultBox", "sealTrialWorksVaultBtn", "refreshTrialWorksVaultBtn",
  "clearTrialWorksVaultBtn",
];
