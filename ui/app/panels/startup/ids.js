// The ids of the elements this panel reads.
export const IDS = [
  "installedVersionText", "resultsJumpBtn", "operationJumpBtn", "resultsConsoleBtn",
];
