// The ids of the elements this panel reads.
export const IDS = [
  "fieldTestState", "fieldTestProfileSelect", "fieldTestBox", "continueFieldTestBtn", "copyFieldTestBtn",
  "copyFieldTestJsonBtn", "downloadFieldTestJsonBtn",
];
