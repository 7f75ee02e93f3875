// The ids of the elements this panel reads.
export const IDS = [
  "exportMeasurementBtn", "newMeasurementSessionBtn", "measurementSessionState", "benchmarkHistoryState",
  "measurementExportFiles", "benchmarkHistoryBox", "copyBenchmarkHistoryBtn", "clearBenchmarkHistoryBtn",
  "benchmarkHistoryBrevantState", "benchmarkHistoryBrevantBox", "copyBrevantBenchmarkHistoryBtn",
  "clearBrevantBenchmarkHistoryBtn",
];
