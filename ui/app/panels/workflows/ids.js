export const IDS = [
  "proofExportState", "proofExportBox",
  "localCapabilityBridgeState", "localCapabilityBridgeBox", "localActionLaneState", "localActionLaneBox",
  "exportBrevantProofBtn",
  "verifyBrevantProofBtn", "createVerifyLinkBtn", "stopLocalCapabilityBridgeBtn", "startLocalActionLaneBtn",
  "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn",
];
