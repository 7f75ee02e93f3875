export const IDS = [
  "evidenceLedgerState", "evidenceLedgerBox", "proofExportState", "proofExportBox",
  "localCapabilityBridgeState", "localCapabilityBridgeBox", "localActionLaneState", "localActionLaneBox",
  "appendEvidenceBtn", "refreshEvidenceLedgerBtn", "clearEvidenceLedgerBtn", "exportBrevantProofBtn",
  "verifyBrevantProofBtn", "createVerifyLinkBtn", "stopLocalCapabilityBridgeBtn", "startLocalActionLaneBtn",
  "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn",
];
