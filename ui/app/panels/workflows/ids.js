export const IDS = [
  "evidenceLedgerState", "evidenceLedgerBox",
  "localCapabilityBridgeState", "localCapabilityBridgeBox", "localActionLaneState", "localActionLaneBox",
  "appendEvidenceBtn", "refreshEvidenceLedgerBtn", "clearEvidenceLedgerBtn", "stopLocalCapabilityBridgeBtn", "startLocalActionLaneBtn",
  "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn",
];
