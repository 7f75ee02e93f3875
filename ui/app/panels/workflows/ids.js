export const IDS = [
  "proofExportState", "proofExportBox",
  "exportBrevantProofBtn", "verifyBrevantProofBtn", "createVerifyLinkBtn",
];
