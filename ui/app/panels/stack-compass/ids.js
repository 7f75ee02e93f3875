// The compass block of the stack arena: its fold-out, state text, box and
// two buttons.
export const IDS = [
  "trialWorksStackCompassDetails", "trialWorksStackCompassState", "trialWorksStackCompassBox",
  "compileTrialWorksStackCompassBtn", "copyTrialWorksStackCompassBtn",
];
