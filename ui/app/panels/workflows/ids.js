export const IDS = [
  "evidenceLedgerState", "evidenceLedgerBox", "proofExportState", "proofExportBox",
  "localCapabilityBridgeState", "localCapabilityBridgeBox", "localActionLaneState", "localActionLaneBox",
  "workstackComposerState", "workstackComposerBox",
  "capabilityRouterState", "capabilityRouterBox", "workstackArenaState", "workstackArenaBox", "workstackReviewState", "workstackReviewBox",
  "appendEvidenceBtn", "refreshEvidenceLedgerBtn", "clearEvidenceLedgerBtn", "exportBrevantProofBtn",
  "verifyBrevantProofBtn", "createVerifyLinkBtn", "stopLocalCapabilityBridgeBtn", "startLocalActionLaneBtn",
  "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn", "compileWorkstackBtn",
  "routeCapabilitiesBtn", "runWorkstackArenaBtn", "recordWorkstackReviewBtn",
];
