// The ids of the elements this panel reads.
export const IDS = [
  "upgradeImpactState", "upgradeImpactBox", "digitalTwinScenarioName", "digitalTwinGpuSelect", "digitalTwinRamSelect",
  "digitalTwinStorageSelect", "digitalTwinPsuInput", "digitalTwinPsuPurchaseInput", "digitalTwinCaseClearanceInput",
  "digitalTwinGpuLengthInput", "digitalTwinAirflowSelect", "digitalTwinCoolingPurchaseInput",
  "simulateDigitalTwinBtn", "saveDigitalTwinBtn", "restoreDigitalTwinBtn", "copyDigitalTwinJsonBtn",
  "copyDigitalTwinMarkdownBtn", "downloadDigitalTwinJsonBtn", "downloadDigitalTwinMarkdownBtn",
  // shared with the readiness panel and the machine panel, disabled with the twin's buttons
  "pdfDigitalTwinBtn", "copyUpgradeImpactBtn",
];
