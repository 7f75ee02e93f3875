// The ids of the elements this panel reads.
export const IDS = [
  "arenaState", "runArenaBtn", "copyArenaBtn", "clearArenaRunBtn", "arenaBox",
];
