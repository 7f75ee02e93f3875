// The ids of the elements this panel reads.
export const IDS = [
  "modelAutopilotState", "modelAutopilotBox", "runModelAutopilotBtn", "applyModelAutopilotBtn",
  "rollbackModelAutopilotBtn",
];
