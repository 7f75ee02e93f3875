// The signed proof section's elements.
export const IDS = [
  "proofExportDetails", "proofExportState", "proofExportBox", "exportBrevantProofBtn", "verifyBrevantProofBtn",
  "verifyBrevantProofInput",
];
