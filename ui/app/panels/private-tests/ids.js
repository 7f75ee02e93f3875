// The ids of the elements this panel reads.
export const IDS = [
  "privateWorkloadState", "privateWorkloadPackSelect", "privateWorkloadCustomFields", "privateWorkloadCustomPrompt",
  "privateWorkloadRequiredTerms", "privateWorkloadModelList", "privateWorkloadBox", "runPrivateWorkloadBtn",
  "copyPrivateWorkloadBtn", "clearPrivateWorkloadBtn",
];
