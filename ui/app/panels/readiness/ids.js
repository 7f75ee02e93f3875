// The ids of the elements this panel reads.
export const IDS = [
  "printReportRoot", "pdfDigitalTwinBtn", "readinessState", "readinessBox", "proofConnectMcpBtn", "shareReadinessBtn", "shareReadinessHint",
  "topCopyWindowsRecipeBtn", "topDownloadWindowsRecipeBtn", "pdfReportBtn", "copyReadinessSummaryBtn",
  "copyReadinessBtn", "copyProofCardBtn", "downloadProofCardBtn", "saveReadinessMemoryBtn", "saveReadinessAccountBtn",
  "pdfReadinessBtn", "copyWindowsRecipeBtn", "downloadWindowsRecipeBtn",
];
