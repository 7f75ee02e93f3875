export const IDS = [
  "evidenceLedgerState", "evidenceLedgerBox", "proofExportState", "proofExportBox",
  "localActionLaneState", "localActionLaneBox",
  "appendEvidenceBtn", "refreshEvidenceLedgerBtn", "clearEvidenceLedgerBtn", "exportBrevantProofBtn",
  "verifyBrevantProofBtn", "createVerifyLinkBtn", "startLocalActionLaneBtn",
  "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn",
];
