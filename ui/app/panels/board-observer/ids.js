// The board observer: its badge, three fields, result box and buttons.
export const IDS = [
  "boardObserverState", "boardObserverUrl", "boardObserverBoardId", "boardObserverApiKey",
  "boardObserverBox", "observeBoardBtn", "copyBoardSnapshotBtn", "clearBoardObserverBtn",
];
