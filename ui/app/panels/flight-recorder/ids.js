// The ids of the elements this panel reads.
export const IDS = [
  "flightRecorderState", "flightRecorderBox", "saveFlightReferenceBtn", "compareFlightReferenceBtn",
  "restoreFlightReferenceBtn",
  "copyFlightRecorderJsonBtn", "copyFlightRecorderMarkdownBtn",
];
