// The ids of the elements this panel reads.
export const IDS = [
  "saveBtn", "copyHistoryBtn", "refreshHistoryBtn", "clearHistoryBtn", "historyList",
];
