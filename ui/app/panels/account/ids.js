export const IDS = [
  // connection
  "topAccountBtn", "syncState", "pairBox", "pairBtn", "openPairBtn", "claimBtn", "disconnectBtn", "forgetDesktopBtn",
  // machines, share, updates, feedback
  "syncBtn", "shareReportBtn", "revokeShareReportBtn", "refreshUpdatesBtn", "syncResult", "updatesList", "syncBenchmarkBtn",
  "feedbackState", "feedbackCategory", "feedbackMessage", "feedbackBtn", "feedbackResult",
  // version strip and rail
  "releaseTitle", "releaseText", "releaseRefreshBtn", "selfTestBtn", "releaseDownloadBtn", "selfTestResult", "copyBetaReportBtn",
  "desktopManifestText",
];
