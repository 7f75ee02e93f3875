export const IDS = [
  "proofExportState", "proofExportBox", "localActionLaneState", "localActionLaneBox",
  "exportBrevantProofBtn", "verifyBrevantProofBtn", "createVerifyLinkBtn", "startLocalActionLaneBtn",
  "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn",
];
