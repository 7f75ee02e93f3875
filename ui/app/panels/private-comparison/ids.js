// The ids of the elements this panel reads.
export const IDS = [
  "privateMachineComparisonState", "privateMachineComparisonBox", "privateMachineCardASlot", "privateMachineCardBSlot",
  "privateMachineCardAInput", "privateMachineCardBInput", "useCurrentMachineCardBtn", "importMachineCardABtn",
  "importMachineCardBBtn", "privateMachineOwnerConsent", "comparePrivateMachinesBtn",
  "copyPrivateMachineComparisonBtn", "resetPrivateMachineComparisonBtn",
];
