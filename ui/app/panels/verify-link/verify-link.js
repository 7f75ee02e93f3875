// The verify link of the signed proof section: created by the core from the
// current passport and the local ledger, shown in a read-only field with a
// copy button and a QR code, and offered as a block to the printed report.
// It shares the section's busy flag and error text ("proofExportSession").
import { inShell } from "../../lib/commands.js";
import { keyringNotice, keyringUsed } from "../../lib/keyring.js";
import { node } from "../../lib/view.js";
import { setStatus } from "../status/status.js";
import {
  QR_PANEL_PX,
  QR_PRINT_PX,
  QR_TOO_LONG_NOTE,
  VERIFY_LINK_REQUEST_SCHEMA,
  VERIFY_PAGE_LABEL,
  verifyLinkQrSvg,
  verifyLinkReceiptIsComplete,
  verifyLinkShowable,
} from "./rules.js";
import { copyText } from "../../lib/clipboard.js";
import { rejectionText } from "../../lib/values.js";

const PASSPORT_NOT_READY = "Génère d’abord un instantané IA à jour.";
const LEDGER_NOT_READY = "Charge et vérifie d’abord Evidence Ledger.";

// Our own encoder's SVG as a node (never markup read from an answer).
function svgNode(markup) {
  if (!markup) return null;
  const parsed = new DOMParser().parseFromString(markup, "image/svg+xml").documentElement;
  return parsed && parsed.nodeName.toLowerCase() === "svg" ? document.importNode(parsed, true) : null;
}

function drawQr(container, link, cellSize) {
  const svg = svgNode(verifyLinkQrSvg(link, cellSize, globalThis.qrcode, QR_PANEL_PX));
  container.replaceChildren(...(svg ? [svg] : []));
  return Boolean(svg);
}

// Whether the encoder holds LINK, however dense its code.
const encodable = (link) => verifyLinkQrSvg(link, 1) !== "";

export function installVerifyLink(context) {
  const { call, registry, elements: els } = context;
  // tooDense: the link whose code has too many modules for the drawn square
  const held = { receipt: null, tooDense: null };
  const session = () => registry.lookup("proofExportSession")?.() ?? null;

  function renderVerifyLinkLines({ busy, passportReady, ledgerReady }) {
    if (els.createVerifyLinkBtn) els.createVerifyLinkBtn.disabled = busy || !inShell || !passportReady || !ledgerReady;
    const showable = verifyLinkShowable(held.receipt, { passportReady, ledgerReady });
    if (els.verifyLinkBox) els.verifyLinkBox.hidden = !showable;
    if (showable && els.verifyLinkField) els.verifyLinkField.value = held.receipt.link;
    if (els.verifyLinkQr) {
      if (showable && !els.verifyLinkQr.firstChild && held.tooDense !== held.receipt.link) drawQr(els.verifyLinkQr, held.receipt.link, 3);
      els.verifyLinkQr.hidden = !showable || !els.verifyLinkQr.firstChild;
    }
    renderQrNote(showable);
  }

  // The line that says why a link is shown without its QR code.
  function renderQrNote(showable) {
    if (!els.verifyLinkQrNote) return;
    els.verifyLinkQrNote.textContent = QR_TOO_LONG_NOTE;
    els.verifyLinkQrNote.hidden = !showable || held.tooDense !== held.receipt?.link;
  }

  // Draws LINK's QR code in the panel, or notes that it is too dense to read there.
  function drawPanelQr(link) {
    const drawn = drawQr(els.verifyLinkQr, link, 3);
    held.tooDense = !drawn && encodable(link) ? link : null;
    els.verifyLinkQr.hidden = !drawn;
  }

  async function createBrevantVerifyLink() {
    const shared = session();
    if (!inShell || !shared || shared.busy()) return null;
    if (!shared.passportReady()) {
      setStatus(PASSPORT_NOT_READY, "warn");
      return null;
    }
    if (!shared.ledgerReady()) {
      setStatus(LEDGER_NOT_READY, "warn");
      return null;
    }
    shared.setBusy(true);
    const keyring = keyringNotice("signature");
    shared.setKeyring(keyring);
    shared.render();
    if (keyring) setStatus(keyring, "warn");
    try {
      const receipt = await call("export_brevant_verify_link", {
        request: { schema: VERIFY_LINK_REQUEST_SCHEMA, passport: shared.passport() },
      });
      if (!verifyLinkReceiptIsComplete(receipt)) throw new Error("reçu natif incomplet");
      held.receipt = receipt;
      keyringUsed("signature");
      if (els.verifyLinkQr) drawPanelQr(receipt.link);
      setStatus("Lien vérifiable créé. Il ne quitte pas votre machine tant que vous ne le partagez pas.", "ok");
      return receipt;
    } catch (error) {
      const text = error === undefined || error === null ? "" : rejectionText(error);
      shared.setError(text || "Création du lien vérifiable impossible");
      setStatus("Lien vérifiable : " + (text || "Création du lien vérifiable impossible"), "bad");
      return null;
    } finally {
      shared.setBusy(false);
      shared.render();
    }
  }

  async function copyBrevantVerifyLink() {
    const link = held.receipt?.link;
    if (!link) return;
    await copyText(link + "\n", setStatus, "Lien vérifiable copié", { failed: "Copie du lien impossible : " });
  }

  // The printed report's block: the QR code (when one can be drawn), the
  // heading, the note and the link.
  function verifyLinkPrintBlock() {
    const link = held.receipt?.link;
    if (!link || session()?.passportReady() !== true) return "";
    const qr = svgNode(verifyLinkQrSvg(link, 2, globalThis.qrcode, QR_PRINT_PX));
    return node(
      "div",
      "pdf-verify-block",
      qr ? node("div", "pdf-verify-qr", qr) : null,
      node(
        "div",
        "pdf-verify-text",
        node("strong", "", "Preuve vérifiable, sans autorité externe"),
        node(
          "p",
          "",
          "Lien signé Ed25519 : ouvrez-le sur ",
          VERIFY_PAGE_LABEL,
          " — la signature est contrôlée dans votre navigateur, sans compte et sans envoi.",
        ),
        node("code", "", link),
        qr || !encodable(link) ? null : node("p", "", QR_TOO_LONG_NOTE),
      ),
    );
  }

  els.createVerifyLinkBtn?.addEventListener("click", createBrevantVerifyLink);
  els.copyVerifyLinkBtn?.addEventListener("click", copyBrevantVerifyLink);
  registry.provide({
    renderVerifyLinkLines,
    createVerifyLink: createBrevantVerifyLink,
    currentVerifyLink: () => held.receipt?.link ?? null,
    verifyLinkPrintBlock,
  });
  return { createBrevantVerifyLink, copyBrevantVerifyLink, verifyLinkPrintBlock };
}
