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

// The QR code's SVG markup (automatic version, level M, two cells of
// margin, scalable), or "" without the encoder or for a link it cannot hold.
// The encoder counts its margin in pixels, as it does the cell size.
export function verifyLinkQrSvg(link, cellSize = 3, encoder = globalThis.qrcode) {
  try {
    const code = encoder(0, "M");
    code.addData(String(link));
    code.make();
    return code.createSvgTag({ cellSize, margin: 2 * cellSize, scalable: true });
  } catch {
    return "";
  }
}
