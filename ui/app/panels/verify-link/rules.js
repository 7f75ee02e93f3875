// The verify link's request and receipt, the page's QR drawing of a link and
// the verification page's address as its notes show it.
import { isPlainObject } from "../../lib/values.js";

export const VERIFY_LINK_REQUEST_SCHEMA = "korvanta.verify_link_build_request.v1";
export const VERIFY_LINK_RECEIPT_SCHEMA = "korvanta.verify_link_receipt.v1";
// The maker's verification page, without its scheme.
export const VERIFY_PAGE_LABEL = "korvanta.example/verify";

export function verifyLinkReceiptIsComplete(receipt) {
  return (
    isPlainObject(receipt) &&
    receipt.schema === VERIFY_LINK_RECEIPT_SCHEMA &&
    receipt.status === "ready" &&
    typeof receipt.link === "string"
  );
}

// The link is shown while both documents are ready.
export function verifyLinkShowable(receipt, { passportReady, ledgerReady }) {
  return isPlainObject(receipt) && typeof receipt.link === "string" && receipt.link !== "" && passportReady && ledgerReady;
}

// A phone reads a QR code whose modules get at least 3 px each.
export const QR_MIN_MODULE_PX = 3;
// The drawn sides: the panel's square (148 px less its 6 px padding) and the
// printed block's.
export const QR_PANEL_PX = 136;
export const QR_PRINT_PX = 104;
export const QR_TOO_LONG_NOTE = "Lien trop long pour un QR code lisible : copiez-le et partagez-le tel quel.";
const QR_MARGIN_CELLS = 2;

// Whether a code of MODULES modules, with its margin, drawn DRAWN_PX square
// gives each module QR_MIN_MODULE_PX.
export function verifyLinkQrReadable(modules, drawnPx) {
  return modules > 0 && drawnPx / (modules + 2 * QR_MARGIN_CELLS) >= QR_MIN_MODULE_PX;
}

// The QR code's SVG markup (automatic version, level M, two cells of
// margin, scalable), or "" without the encoder, for a link it cannot hold,
// or, given DRAWN_PX, for a code too dense to read at that size.
// The encoder counts its margin in pixels, as it does the cell size.
export function verifyLinkQrSvg(link, cellSize = 3, encoder = globalThis.qrcode, drawnPx = 0) {
  try {
    const code = encoder(0, "M");
    code.addData(String(link));
    code.make();
    if (drawnPx > 0 && !verifyLinkQrReadable(code.getModuleCount(), drawnPx)) return "";
    return code.createSvgTag({ cellSize, margin: QR_MARGIN_CELLS * cellSize, scalable: true });
  } catch {
    return "";
  }
}
