// The ids of the elements this panel reads.
export const IDS = [
  "prepareBtn", "essentialAnalyzeStep", "essentialAnalyzeState", "essentialAnalyzeDetail", "essentialAnalyzeBtn",
  "essentialTestStep", "essentialTestState", "essentialTestDetail", "essentialTestBtn", "essentialProofStep",
  "essentialProofState", "essentialProofDetail", "essentialProofBtn", "essentialDecision",
  "essentialDecisionHeadline", "essentialDecisionStatus", "essentialDecisionFact", "essentialDecisionTrend",
  "essentialDecisionAction", "essentialDecisionLimit", "quickActionText", "quickActionDetail", "quickActionBtn",
  "quickModelText", "quickModelDetail", "quickMomentText", "quickMomentDetail", "quickProofText", "quickProofDetail",
  "quickUpgradeText", "quickUpgradeDetail", "stickyActionText", "stickyActionDetail", "stickyActionBtn",
  "wslStateText", "wslDetailText", "installWslBtn", "copyWslCommandBtn", "modelList", "modelCount", "catalogState",
  "catalogBox", "refreshCatalogBtn", "copyCatalogReportBtn", "commandList", "commandCount", "preparePanelBtn",
  "oldPortablePresetBtn", "prepareState", "prepareBox", "firstTestState", "firstTestBox", "benchmarkBtn",
  "benchmarkModelInput", "benchmarkModelOptions", "benchmarkPreflight", "benchmarkPromptInput",
  "benchmarkResult", "longContextToggle", "longContextSize",
];
