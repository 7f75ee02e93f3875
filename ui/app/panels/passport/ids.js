export const IDS = [
  "capabilityPassportState", "capabilityPassportBox", "generateCapabilityPassportBtn", "copyCapabilityPassportBtn",
  "downloadCapabilityPassportBtn",
];
