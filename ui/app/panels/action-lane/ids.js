export const IDS = [
  "localActionLaneState", "localActionLaneBox", "localActionClientSelect", "localActionExportDestination",
  "startLocalActionLaneBtn", "copyLocalActionConfigBtn", "copyLocalActionTokenBtn", "copyLocalActionControlTokenBtn",
  "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn", "localActionQueue",
];
