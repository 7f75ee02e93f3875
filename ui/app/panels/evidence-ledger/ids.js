// The evidence ledger: its badge, step selector, box and five buttons.
export const IDS = [
  "evidenceLedgerState", "evidenceLedgerSource", "evidenceLedgerBox", "appendEvidenceBtn", "refreshEvidenceLedgerBtn",
  "copyEvidenceLedgerBtn", "downloadEvidenceLedgerBtn", "clearEvidenceLedgerBtn",
];
