// The stack arena's elements: the composer's state text, form, stage rows'
// container, three buttons and plan box; the attempts and scoreboard boxes
// it draws and the guided run's buttons it enables; then the guided run's
// stopwatch and the hint of why it waits, observation form, artifact consent box and evaluation button.
export const IDS = [
  "trialWorksStackArenaState", "trialWorksStackTask", "trialWorksStackPreset", "trialWorksStackLabel",
  "trialWorksStackTargetRuns", "trialWorksStackMonthlyCost", "trialWorksStackHardwareCost", "trialWorksStackStages",
  "compileTrialWorksStackBtn", "exportTrialWorksStackBtn", "copyTrialWorksStackBriefBtn", "trialWorksStackPlanBox",
  "trialWorksStackRunsBox", "trialWorksStackScoreboardBox", "copyTrialWorksStackRunBtn",
  "copyTrialWorksStackScoreboardBtn", "clearTrialWorksStackRunsBtn", "trialWorksStackArtifactConsent",
  "trialWorksStackTimer", "trialWorksStackTimerHint", "startTrialWorksStackTimerBtn", "stopTrialWorksStackTimerBtn", "resetTrialWorksStackTimerBtn",
  "trialWorksStackInterventions", "trialWorksStackManualEdits", "trialWorksStackPermissionClicks",
  "trialWorksStackQuotaUnit", "trialWorksStackQuotaBefore", "trialWorksStackQuotaAfter", "trialWorksStackApiCost",
  "trialWorksStackEnergyWh", "trialWorksStackEnergyRate", "evaluateTrialWorksStackBtn",
];
