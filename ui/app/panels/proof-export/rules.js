// What the signed proof section shows and sends, as values: the request
// records, the test of a receipt against the current passport and ledger,
// and the box for each state.
import { isPlainObject, rejectionText } from "../../lib/values.js";

export const PROOF_EXPORT_REQUEST_SCHEMA = "korvanta.proof_export_request.v1";
export const PROOF_EXPORT_VERIFY_REQUEST_SCHEMA = "korvanta.proof_export_verify_request.v1";
export const PROOF_EXPORT_RECEIPT_SCHEMA = "korvanta.proof_export_receipt.v1";
export const PROOF_EXPORT_VERIFICATION_SCHEMA = "korvanta.proof_export_verification.v1";
export const MAX_PROOF_IMPORT_BYTES = 4 * 1024 * 1024;

export const PASSPORT_NOT_READY = "Génère d’abord un instantané IA à jour.";
export const LEDGER_NOT_READY = "Charge et vérifie d’abord Evidence Ledger.";

// Whether the ledger document's chain was verified.
export function ledgerChainValid(ledger) {
  return isPlainObject(ledger) && isPlainObject(ledger.verification) && ledger.verification.chain_valid === true;
}

function digestOf(document) {
  return isPlainObject(document) && isPlainObject(document.integrity) ? document.integrity.digest : undefined;
}

// A receipt still describes the current passport and ledger.
export function proofExportReceiptIsCurrent(receipt, { passport, passportCurrent, ledger }) {
  return (
    isPlainObject(receipt) &&
    receipt.schema === PROOF_EXPORT_RECEIPT_SCHEMA &&
    receipt.status === "exported" &&
    passportCurrent === true &&
    ledgerChainValid(ledger) &&
    typeof receipt.passport_sha256 === "string" &&
    receipt.passport_sha256 === digestOf(passport) &&
    typeof receipt.ledger_sha256 === "string" &&
    receipt.ledger_sha256 === digestOf(ledger)
  );
}

// The first 14 characters, "…", the last 8; "absent" when empty.
export function shortProofDigest(digest) {
  const text = typeof digest === "string" ? digest : "";
  if (!text) return "absent";
  return text.slice(0, 14) + "…" + text.slice(-8);
}

function entriesLine(document) {
  const entries = document.ledger_entries ?? 0;
  return String(entries) + " entrée(s) · SHA-256 " + shortProofDigest(document.document_sha256);
}

// The state word and the box (class, bold title, line, small text) of the
// section, first case that applies. A first signature under way keeps
// KEYRING, the line that says the system keyring may ask, as its small text.
export function proofExportView({ busy, keyring, error, verification, receipt, receiptCurrent, passportReady, ledgerReady }) {
  if (busy) {
    return {
      word: "vérification native",
      className: "proof-export-box empty",
      title: "Contrôle du dossier",
      line: "Le cœur natif vérifie les deux chaînes avant toute écriture ou validation.",
      ...(keyring ? { small: keyring } : {}),
    };
  }
  if (error) return { word: "dossier refusé", className: "proof-export-box empty", title: "Preuve non valide", line: error };
  if (isPlainObject(verification) && verification.schema === PROOF_EXPORT_VERIFICATION_SCHEMA) {
    return {
      word: "signature valide",
      className: "proof-export-box verified",
      title: "Dossier intact · Ed25519",
      line: entriesLine(verification),
      small:
        (verification.same_local_installation === true
          ? "clé reconnue sur cette installation"
          : "clé externe ou installation différente") +
        " · identité, matériel et notarisation Korvanta non attestés.",
    };
  }
  if (receiptCurrent) {
    return {
      word: "export relu et signé",
      className: "proof-export-box verified",
      title: typeof receipt.filename === "string" && receipt.filename ? receipt.filename : "Dossier de preuve créé",
      line: entriesLine(receipt),
      small: "Clé privée conservée dans les données locales de l’application · aucun chemin ni réseau dans le reçu.",
    };
  }
  if (!passportReady || !ledgerReady) {
    return {
      word: passportReady ? "Ledger requis" : "instantané requis",
      className: "proof-export-box empty",
      title: passportReady ? "Chargez et vérifiez Evidence Ledger" : "Générez un instantané IA à jour",
      line: "Le dossier Brevant les lie dans une enveloppe signée après confirmation système.",
    };
  }
  return {
    word: "prêt à exporter",
    className: "proof-export-box",
    title: "Passport + Evidence Ledger prêts",
    line: "Signature locale Ed25519, écriture sans écrasement et relecture immédiate.",
    small: "Intégrité après export et continuité de cette installation ; aucune identité ou provenance matérielle revendiquée.",
  };
}

// The status line of a valid bundle: intact, and whose key signed it.
export function proofVerifiedStatus(report) {
  return isPlainObject(report) && report.same_local_installation === true
    ? "Dossier de preuve intact. Signature locale Ed25519 valide."
    : "Dossier de preuve intact. Signature Ed25519 valide, d’une clé qui n’est pas celle de cette installation.";
}

// A rejection's text, FALLBACK when it is empty.
export function proofFailureText(error, fallback) {
  const text = error === undefined || error === null ? "" : rejectionText(error);
  return text || fallback;
}
