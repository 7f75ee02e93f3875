// The workstack arena: its badge, candidate and budget, the two consents,
// the box and its buttons, then the human review section.
export const IDS = [
  "workstackArenaState", "workstackArenaCandidate", "workstackArenaDuration", "workstackArenaQuotaConsent",
  "workstackArenaExecutionConsent", "workstackArenaBox", "runWorkstackArenaBtn", "copyWorkstackArenaBtn",
  "clearWorkstackArenaBtn", "workstackReviewPanel", "workstackReviewState", "workstackReviewDecision",
  "workstackReviewReason", "workstackReviewReceiptAck", "workstackReviewLimitsAck", "workstackReviewBox",
  "recordWorkstackReviewBtn", "copyWorkstackReviewBtn", "clearWorkstackReviewBtn",
];
