// The ids of the elements this panel reads.
export const IDS = [
  "lineCrafterState", "lineCrafterInput", "lineCrafterResult", "promptLibraryState", "promptLibraryList",
  "copyPromptLibraryBtn", "clearPromptLibraryBtn",
  "lineCrafterFromBenchmarkBtn", "lineCrafterFromChatBtn", "lineCrafterOptimizeBtn", "lineCrafterUseBenchmarkBtn",
  "lineCrafterUseChatBtn", "lineCrafterSaveMemoryBtn",
];
