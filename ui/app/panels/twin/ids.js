// The ids of the elements this panel reads.
export const IDS = [
  "upgradeImpactState", "upgradeImpactBox", "digitalTwinScenarioName", "digitalTwinGpuSelect", "digitalTwinRamSelect",
  "digitalTwinStorageSelect", "digitalTwinPsuInput", "digitalTwinPsuPurchaseInput", "digitalTwinCaseClearanceInput",
  "digitalTwinGpuLengthInput", "digitalTwinAirflowSelect", "digitalTwinCoolingPurchaseInput",
  "simulateDigitalTwinBtn", "saveDigitalTwinBtn", "restoreDigitalTwinBtn", "copyDigitalTwinJsonBtn",
  "copyDigitalTwinMarkdownBtn", "downloadDigitalTwinJsonBtn", "downloadDigitalTwinMarkdownBtn",
  // the upgrade impact's copy, which the machine panel writes
  "copyUpgradeImpactBtn",
];
