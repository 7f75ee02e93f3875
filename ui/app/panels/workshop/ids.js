// The ids of the elements this panel reads.
export const IDS = [
  "workshopState", "workshopContextRule", "workshopProposeBtn", "workshopStartBtn", "workshopStopBtn",
  "workshopExportBtn", "workshopTotal", "workshopBox", "workshopResult",
];
