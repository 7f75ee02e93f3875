// The ids of the elements this panel reads.
export const IDS = [
  "memoryBtn", "copyBtn", "downloadBtn", "vaultBtn", "openVaultBtn", "vaultResult", "memoryText",
];
