export const IDS = [
  "localCapabilityBridgeState", "localCapabilityBridgeBox", "localCapabilityClientSelect", "startLocalCapabilityBridgeBtn",
  "stopLocalCapabilityBridgeBtn", "copyLocalCapabilityClientConfigBtn", "copyLocalCapabilityTokenBtn",
  "copyLocalCapabilityBridgeBtn", "refreshLocalCapabilityBridgeBtn", "openCapabilityPassportBtn",
];
