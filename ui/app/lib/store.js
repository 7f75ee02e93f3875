// Page variables that several panels write: busy flags, last synced ids,
// timers and working sets. One object, so that every module sees the same
// value (an imported binding cannot be assigned).
export const store = {
  workspaceSectionState: {},
  primaryAnalysisBusy: false,
  // the primary command running ("" when none) and the last line of its
  // progress, shown in the step card that started it
  primaryCommand: "",
  primaryProgress: "",
  benchmarkBusy: false,
  lastVaultPath: "",
  recommendationEngineBusy: false,
  privateWorkloadSelections: new Set(),
  readinessProof: { copied: false, savedAccount: false, shared: false, benchmarkFingerprint: "" },
  lastSyncedMachineId: null,
  lastSyncedBenchmarkFingerprint: "",
  lastShareReportUrl: "",
  workshopSession: null,
};
