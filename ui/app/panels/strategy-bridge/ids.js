export const IDS = [
  "strategyBridgeState", "strategyBridgeBox", "copyStrategyBridgeJsonBtn", "downloadStrategyBridgeJsonBtn",
  "copyStrategyBridgeMdBtn",
];
