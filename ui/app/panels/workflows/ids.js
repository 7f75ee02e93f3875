export const IDS = [
  "evidenceLedgerState", "evidenceLedgerBox", "proofExportState", "proofExportBox",
  "localCapabilityBridgeState", "localCapabilityBridgeBox", "localActionLaneState", "localActionLaneBox",
  "boardObserverState", "boardObserverBox", "workstackComposerState", "workstackComposerBox",
  "capabilityRouterState", "capabilityRouterBox", "agentAdapterPolicyState", "agentAdapterPolicyBox",
  "workstackArenaState", "workstackArenaBox", "workstackReviewState", "workstackReviewBox",
  "appendEvidenceBtn", "refreshEvidenceLedgerBtn", "clearEvidenceLedgerBtn", "exportBrevantProofBtn",
  "verifyBrevantProofBtn", "createVerifyLinkBtn", "stopLocalCapabilityBridgeBtn", "startLocalActionLaneBtn",
  "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn", "observeBoardBtn", "compileWorkstackBtn",
  "routeCapabilitiesBtn", "loadAgentAdapterPolicyBtn", "runWorkstackArenaBtn", "recordWorkstackReviewBtn",
];
