// The ids of the elements this panel reads.
export const IDS = [
  "scanBtn", "checkBtn", "topMachineKey", "topCpuText", "topRamText", "topGpuText", "topVramText", "topOsText",
  "topOllamaText", "sourceText", "scoreText", "machineKey", "cpuText", "ramText", "gpuText", "vramText", "osText",
  "ollamaText", "verdictBox", "upgradeList", "buyingList", "buyingCount", "blockedList",
  "blockedCount", "newModelList", "newModelCount", "installedList", "installedCount",
];
