// The ids of the elements this panel reads.
export const IDS = [
  "exportMeasurementBtn", "newMeasurementSessionBtn", "measurementSessionState", "benchmarkHistoryState",
  "measurementExportFiles",
];
