// The ids of the elements this panel reads.
export const IDS = [
  "actionList", "actionCount", "decisionPackState", "decisionPackBox", "copyDecisionPackBtn", "copyShoppingListBtn",
  "saveDecisionPackBtn",
];
