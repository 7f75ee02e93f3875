// The ids of the elements this panel reads.
export const IDS = [
  "desktopManifestText", "installedVersionText", "resultsJumpBtn", "operationJumpBtn", "resultsConsoleBtn",
];
