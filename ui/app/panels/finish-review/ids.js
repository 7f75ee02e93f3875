// The finish review block of the stack arena: its fold-out, state text, run
// selector, the five axes' selectors, the three limits, its box and two
// buttons.
export const IDS = [
  "trialWorksFinishReviewDetails", "trialWorksFinishReviewState", "trialWorksFinishReviewRun",
  "trialWorksFinishVisualCoherence", "trialWorksFinishInteractionClarity", "trialWorksFinishDesktop",
  "trialWorksFinishMobile", "trialWorksFinishResponsiveness", "trialWorksFinishArtifactAck",
  "trialWorksFinishLimitsAck", "trialWorksFinishScoreAck", "trialWorksFinishReviewBox",
  "recordTrialWorksFinishReviewBtn", "copyTrialWorksFinishReviewBtn",
];
