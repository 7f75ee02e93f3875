// The page's one way to the system clipboard. A copy hands its text to the
// clipboard within the click that asked for it: WebKitGTK refuses a write
// that comes once the click is over (after an await that outlasts it).
import { rejectionText } from "./values.js";

// Why a write failed, in French: the webview's own refusal reads in English.
export function clipboardFailure(error) {
  if (error?.name === "NotAllowedError") return "le presse-papiers a refusé la copie";
  return rejectionText(error);
}

// Writes TEXT; answers "" once it is written, else why not.
export async function writeClipboard(text) {
  const clipboard = globalThis.navigator?.clipboard;
  if (typeof clipboard?.writeText !== "function") return "presse-papiers indisponible";
  try {
    await clipboard.writeText(text);
    return "";
  } catch (error) {
    return clipboardFailure(error) || "copie refusée";
  }
}

// Writes TEXT, then says so through SAY(text, tone): DONE in TONE once it is
// written (nothing when DONE is empty); else FAILED followed by why, in
// FAILED_TONE (why alone, as a sentence, when FAILED is ""; nothing when
// FAILED is null). Answers whether the text was written.
export async function copyText(text, say, done, { failed = "", tone = "ok", failedTone = "bad" } = {}) {
  const failure = await writeClipboard(text);
  if (!failure) {
    if (done) say(done, tone);
    return true;
  }
  if (failed !== null) say(failed ? failed + failure : failure[0].toUpperCase() + failure.slice(1), failedTone);
  return false;
}

// Writes the text that PENDING (a promise) gives: the clipboard is handed
// the promise at once, within the click, while the text is still being made.
// Throws when the text cannot be made (its own failure) or written.
export async function writeClipboardLater(pending) {
  const clipboard = globalThis.navigator?.clipboard;
  if (typeof clipboard?.write !== "function" || typeof ClipboardItem !== "function") throw new Error("Presse-papiers indisponible");
  const blob = pending.then((text) => new Blob([text], { type: "text/plain" }));
  blob.catch(() => {}); // the failure is the caller's, from PENDING below
  try {
    await clipboard.write([new ClipboardItem({ "text/plain": blob })]);
  } catch (error) {
    await pending; // a text that could not be made says why
    throw error;
  }
}
