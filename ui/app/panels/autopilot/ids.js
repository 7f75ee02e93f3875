// The ids of the elements this panel reads.
export const IDS = [
  "modelAutopilotState", "modelAutopilotBox", "runModelAutopilotBtn", "applyModelAutopilotBtn",
  "rollbackModelAutopilotBtn",
  // the models panel's benchmark field, whose model the autopilot tunes
  "benchmarkModelInput",
];
