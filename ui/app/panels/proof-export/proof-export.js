// The signed proof section under the evidence ledger: export the bundle
// through the core's dialogs, verify a bundle file, and the box that says
// what happened last. The busy flag and the error text are shared with the
// verify link (offered as "proofExportSession"); the page does no
// cryptography, it sends the passport and shows the core's receipts.
import { inShell } from "../../lib/commands.js";
import { keyringNotice, keyringUsed } from "../../lib/keyring.js";
import { parseJsonFile } from "../../lib/values.js";
import { runningLine } from "../../lib/running.js";
import { fill, node } from "../../lib/view.js";
import { setStatus } from "../status/status.js";
import {
  LEDGER_NOT_READY,
  MAX_PROOF_IMPORT_BYTES,
  PASSPORT_NOT_READY,
  PROOF_EXPORT_RECEIPT_SCHEMA,
  PROOF_EXPORT_REQUEST_SCHEMA,
  PROOF_EXPORT_VERIFICATION_SCHEMA,
  PROOF_EXPORT_VERIFY_REQUEST_SCHEMA,
  ledgerChainValid,
  proofExportReceiptIsCurrent,
  proofExportView,
  proofFailureText,
  proofVerifiedStatus,
} from "./rules.js";

export function installProofExport(context) {
  const { call, registry, elements: els } = context;
  // keyring: the keyring line of a first signature, shown while it runs
  const held = { receipt: null, verification: null, busy: false, error: "", keyring: "" };
  const exporting = runningLine(() => els.exportBrevantProofBtn);

  // The passport and the ledger, as their panels hold them.
  const passport = () => registry.lookup("currentCapabilityPassport")?.() ?? null;
  const passportReady = () => registry.lookup("capabilityPassportIsCurrent")?.() === true;
  const ledger = () => registry.lookup("evidenceLedgerDocument")?.() ?? null;
  const ledgerReady = () => ledgerChainValid(ledger());

  function render() {
    const ready = { passport: passportReady(), ledger: ledgerReady() };
    if (els.exportBrevantProofBtn) els.exportBrevantProofBtn.disabled = held.busy || !inShell || !ready.passport || !ready.ledger;
    if (els.verifyBrevantProofBtn) els.verifyBrevantProofBtn.disabled = held.busy || !inShell;
    const receiptCurrent = proofExportReceiptIsCurrent(held.receipt, {
      passport: passport(),
      passportCurrent: ready.passport,
      ledger: ledger(),
    });
    const view = proofExportView({
      ...held,
      receiptCurrent,
      passportReady: ready.passport,
      ledgerReady: ready.ledger,
    });
    if (els.proofExportState) els.proofExportState.textContent = view.word;
    if (els.proofExportBox) {
      els.proofExportBox.className = view.className;
      fill(els.proofExportBox, node("strong", "", view.title), node("span", "", view.line), view.small ? node("small", "", view.small) : null);
    }
    registry.lookup("renderVerifyLinkLines")?.({ busy: held.busy, passportReady: ready.passport, ledgerReady: ready.ledger });
  }

  function start() {
    held.busy = true;
    held.error = "";
    held.verification = null;
    render();
  }

  async function exportBrevantProofBundle() {
    if (!inShell || held.busy) return;
    if (!passportReady()) return setStatus(PASSPORT_NOT_READY, "warn");
    if (!ledgerReady()) return setStatus(LEDGER_NOT_READY, "warn");
    held.keyring = keyringNotice("signature");
    start();
    if (held.keyring) setStatus(held.keyring, "warn");
    try {
      // its confirmation, then the folder chooser, before the file is written
      const receipt = await exporting.during(
        "Export du dossier de preuve en cours",
        () => call("export_brevant_proof_bundle", { request: { schema: PROOF_EXPORT_REQUEST_SCHEMA, passport: passport() } }),
        { asks: true },
      );
      if (!receipt || receipt.schema !== PROOF_EXPORT_RECEIPT_SCHEMA) throw new Error("reçu natif incomplet");
      if (receipt.status === "cancelled") {
        setStatus("Export du dossier de preuve annulé. Aucun fichier créé.", "warn");
      } else if (receipt.status !== "exported" || receipt.verified_after_write !== true) {
        throw new Error("le fichier n’a pas été relu après écriture");
      } else {
        held.receipt = receipt;
        keyringUsed("signature");
        setStatus("Dossier de preuve signé, écrit et relu localement.", "ok");
      }
    } catch (error) {
      held.error = proofFailureText(error, "Export du dossier de preuve impossible");
      setStatus("Dossier de preuve : " + held.error, "bad");
    } finally {
      held.busy = false;
      held.keyring = "";
      render();
    }
  }

  async function verifyBrevantProofFile(event) {
    const file = event?.target?.files?.[0];
    if (!file || !inShell || held.busy) return;
    start();
    try {
      if (file.size === 0 || file.size > MAX_PROOF_IMPORT_BYTES) throw new Error("fichier absent ou supérieur à 4 Mio");
      const document = parseJsonFile(await file.text());
      const report = await call("verify_brevant_proof_bundle", {
        request: { schema: PROOF_EXPORT_VERIFY_REQUEST_SCHEMA, document },
      });
      if (!report || report.schema !== PROOF_EXPORT_VERIFICATION_SCHEMA || report.valid !== true) {
        throw new Error("signature native non valide");
      }
      held.verification = report;
      setStatus(proofVerifiedStatus(report), "ok");
    } catch (error) {
      held.error = proofFailureText(error, "Dossier de preuve invalide");
      setStatus("Vérification du dossier : " + held.error, "bad");
    } finally {
      held.busy = false;
      if (event?.target) event.target.value = "";
      render();
    }
  }

  els.exportBrevantProofBtn?.addEventListener("click", exportBrevantProofBundle);
  els.verifyBrevantProofBtn?.addEventListener("click", () => els.verifyBrevantProofInput?.click());
  els.verifyBrevantProofInput?.addEventListener("change", verifyBrevantProofFile);

  registry.provide({
    renderBrevantProofExport: render,
    proofExportSession: () => ({
      busy: () => held.busy,
      setBusy: (value) => {
        held.busy = value === true;
        if (held.busy) held.error = "";
        else held.keyring = "";
      },
      // the keyring line kept in the box until the signature ends
      setKeyring: (text) => {
        held.keyring = String(text ?? "");
      },
      setError: (text) => {
        held.error = String(text ?? "");
      },
      passport,
      passportReady,
      ledgerReady,
      render,
    }),
  });
  render();
  return { exportBrevantProofBundle, verifyBrevantProofFile, render };
}
