// The stack arena composer's elements: the state text, the form, the stage
// rows' container, the three buttons and the plan box; then the attempts
// and scoreboard boxes it draws, the guided run's buttons it enables and the
// artifact consent box it unticks when the plan is dropped.
export const IDS = [
  "trialWorksStackArenaState", "trialWorksStackTask", "trialWorksStackPreset", "trialWorksStackLabel",
  "trialWorksStackTargetRuns", "trialWorksStackMonthlyCost", "trialWorksStackHardwareCost", "trialWorksStackStages",
  "compileTrialWorksStackBtn", "exportTrialWorksStackBtn", "copyTrialWorksStackBriefBtn", "trialWorksStackPlanBox",
  "trialWorksStackRunsBox", "trialWorksStackScoreboardBox", "copyTrialWorksStackRunBtn",
  "copyTrialWorksStackScoreboardBtn", "clearTrialWorksStackRunsBtn", "trialWorksStackArtifactConsent",
];
