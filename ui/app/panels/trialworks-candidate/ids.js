// The local candidate step's elements: its badge, the model and budget
// selects, the box, the privacy note and the run button.
export const IDS = [
  "trialWorksCandidateState", "trialWorksCandidateModel", "trialWorksCandidateDuration", "trialWorksCandidateBox",
  "trialWorksCandidatePrivacy", "runTrialWorksCandidateBtn",
];
