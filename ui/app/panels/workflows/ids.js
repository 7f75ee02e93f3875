export const IDS = [
  "evidenceLedgerState", "evidenceLedgerBox", "proofExportState", "proofExportBox",
  "localCapabilityBridgeState", "localCapabilityBridgeBox",
  "appendEvidenceBtn", "refreshEvidenceLedgerBtn", "clearEvidenceLedgerBtn", "exportBrevantProofBtn",
  "verifyBrevantProofBtn", "createVerifyLinkBtn", "stopLocalCapabilityBridgeBtn",
];
