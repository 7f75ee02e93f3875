// The ids of the elements this panel reads.
export const IDS = [
  "statusText", "operationMonitor", "operationMonitorTitle", "operationMonitorLines", "cancelOperationBtn",
  "operationPanel", "operationState", "operationConsole", "cancelOperationPanelBtn", "appShell",
];
