// Display helpers of the account and release panels: sizes, digests and
// addresses on the maker's site. No state; they never throw.
import { KORVANTA_ORIGIN } from "../../lib/site.js";
import { frenchBytes, frenchGigabytes } from "../../lib/values.js";

const UNQUALIFIED_IMAGE_LIBRARY_IDS = Object.freeze(["qwen_image_2_1", "qwen_image_2_1_t2i", "qwen_image_2_1_image_edit"]);

function positiveNumber(value) {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(number) && number > 0 ? number : null;
}

// An address on the maker's site; an http(s) address stays as it is.
export function absoluteKorvantaUrl(value) {
  const text = value === undefined || value === null ? "" : String(value);
  if (!text) return "";
  if (/^https?:\/\//i.test(text)) return text;
  return KORVANTA_ORIGIN + (text.startsWith("/") ? "" : "/") + text;
}

export const formatBytes = frenchBytes;

export function formatDecimalGigabytes(value) {
  const bytes = positiveNumber(value);
  return bytes === null ? "" : frenchGigabytes(bytes / 1e9, 3);
}

export function shortHash(value) {
  const text = value === undefined || value === null ? "" : String(value);
  return text ? text.slice(0, 12) + "..." + text.slice(-8) : "";
}

export function isUnqualifiedImageLibraryCommand(id) {
  return UNQUALIFIED_IMAGE_LIBRARY_IDS.includes(String(id ?? "").trim());
}
