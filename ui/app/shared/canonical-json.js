// The page's one canonical JSON writer (the proof engine's, which writes the
// core's text for what the page sends it) and the WebCrypto SHA-256 of a
// text or of a value's canonical text.
import { BENCHMARK_PROOF_ENGINE } from "../lib/helpers.js";

export const canonicalJson = BENCHMARK_PROOF_ENGINE.canonicalJson;
export const canonicalJsonFault = BENCHMARK_PROOF_ENGINE.canonicalJsonFault;

export async function sha256Hex(value) {
  const subtle = globalThis.crypto && globalThis.crypto.subtle;
  if (!subtle) throw new Error("SHA-256 indisponible dans ce runtime");
  const textValue = typeof value === "string" ? value : canonicalJson(value);
  const hash = new Uint8Array(await subtle.digest("SHA-256", new TextEncoder().encode(textValue)));
  return Array.from(hash, (byte) => byte.toString(16).padStart(2, "0")).join("");
}
