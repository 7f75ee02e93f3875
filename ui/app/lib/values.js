// Checks and small formatters of outside values, shared by every panel: a
// document member is trusted only once one of these has read it.

export function numberOrNull(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === "string" && value.trim() === "") return null;
  if (typeof value !== "number" && typeof value !== "string") return null;
  const number = Number(value);
  return Number.isFinite(number) ? number : null;
}

export function knownNumberLabel(value, suffix) {
  return value === null || value === undefined ? "inconnu" : String(value) + suffix;
}

export function isPlainObject(value) {
  return Boolean(value) && typeof value === "object" && !Array.isArray(value);
}

// VALUE's member KEY when VALUE is a plain object, and the member at the end
// of KEYS through nested objects (undefined where the path breaks).
export const member = (value, key) => (isPlainObject(value) ? value[key] : undefined);
export const at = (value, ...keys) => keys.reduce(member, value);

// VALUE when it is of the kind asked for, else an empty one (textOf: any
// value but null and undefined as text; textOr: FALLBACK for an empty text).
export const objectOr = (value) => (isPlainObject(value) ? value : {});
export const listOf = (value) => (Array.isArray(value) ? value : []);
export const textOf = (value) => (value === undefined || value === null ? "" : String(value));
export const textOr = (value, fallback) => (typeof value === "string" && value !== "" ? value : fallback);
// A number as it is, 0 when absent or of another type.
export const countOr0 = (value) => (typeof value === "number" ? value : 0);
// A SHA-256 digest written in hexadecimal.
export const isHex64 = (value) => typeof value === "string" && /^[0-9a-fA-F]{64}$/.test(value);

export function finiteNumber(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export const numberOr = (value, fallback) => finiteNumber(value) ?? fallback;

export function nonEmptyText(value) {
  return typeof value === "string" && value.trim() !== "" ? value : "";
}

// The noun that agrees with COUNT as French writes it: ONE up to 1, MANY
// beyond ("0 tentative", "2 tentatives conclusives").
export function agreeingNoun(count, one, many) {
  return Number(count) > 1 ? many : one;
}

// ITEMS as a French list: "a", "a et b", "a, b et c" ("" for none).
export function frenchList(items) {
  return items.length > 1 ? items.slice(0, -1).join(", ") + " et " + items.at(-1) : (items[0] ?? "");
}

// COUNT and its noun.
export function countedNoun(count, one, many) {
  return String(count) + " " + agreeingNoun(count, one, many);
}

export function pluralCount(count, word, plural = "s") {
  return countedNoun(count, word, word + plural);
}

// The figures a person reads, written the French way: decimal comma,
// thousands grouped by a narrow no-break space, "%" after a no-break space,
// a unit after a space. A machine-readable value never goes through these.
const NUMBER_FORMATS = new Map();
function numberFormat(minimum, maximum) {
  const key = minimum + ":" + maximum;
  let format = NUMBER_FORMATS.get(key);
  if (!format) {
    format = new Intl.NumberFormat("fr-FR", { minimumFractionDigits: minimum, maximumFractionDigits: maximum });
    NUMBER_FORMATS.set(key, format);
  }
  return format;
}

// A figure with at most `digits` decimals (1,5 ; 2 ; 12 345,7).
export function frenchDecimal(value, digits = 1) {
  return numberFormat(0, digits).format(value);
}

// A throughput or other measured figure: one decimal at most.
export function frenchRate(value) {
  return frenchDecimal(value, 1);
}

// A figure read from a document: a finite number (or numeric text) the
// French way, else the fallback.
export function frenchFigure(value, fallback = "?") {
  const number = numberOrNull(value);
  return number === null ? fallback : frenchRate(number);
}

// Numbers with exactly `fractionDigits` decimals (8,00 ; 1 024,0).
export function frenchNumber(value, fractionDigits = 0) {
  return numberFormat(fractionDigits, fractionDigits).format(value);
}

// A memory or disk size in gigabytes: one decimal at most (15,6 Go ; 8 Go),
// or exactly FRACTION_DIGITS when given (5,0 Go).
export function frenchGigabytes(value, fractionDigits = null) {
  return (fractionDigits === null ? frenchRate(value) : frenchNumber(value, fractionDigits)) + " Go";
}

// A size read from a document: frenchGigabytes for a finite number, else
// FALLBACK.
export function knownGigabytes(value, fallback = "--") {
  return finiteNumber(value) === null ? fallback : frenchGigabytes(value);
}

// A size as frenchFigure reads it: a finite number or numeric text in Go,
// else FALLBACK before the unit ("? Go").
export function gigabytesFigure(value, fallback = "?") {
  const number = numberOrNull(value);
  return number === null ? fallback + " Go" : frenchGigabytes(number);
}

// A share in percent: the figure, a no-break space, "%".
export function frenchPercent(value, digits = 1) {
  return frenchDecimal(value, digits) + "\u00a0%";
}

// A change in percent, its sign written when it is not zero (+12,5 %).
export function frenchSignedPercent(value, digits = 1) {
  return (value > 0 ? "+" : "") + frenchPercent(value, digits);
}

// An amount in euros, two decimals unless told (8,00 €).
export function frenchMoney(value, digits = 2) {
  return frenchNumber(value, digits) + " €";
}

// A duration in seconds, one decimal unless told (12,5 s).
export function frenchSeconds(seconds, digits = 1) {
  return frenchNumber(seconds, digits) + " s";
}

// A size in bytes: empty for nothing, "Go" above 1 Gio, "Mo" above 1 Mio,
// "Ko" above 1 Kio (one decimal), else "o".
export function frenchBytes(value) {
  const bytes = numberOrNull(value);
  if (bytes === null || bytes <= 0) return "";
  if (bytes > 1024 ** 3) return frenchGigabytes(bytes / 1024 ** 3, 1);
  if (bytes > 1024 ** 2) return frenchNumber(bytes / 1024 ** 2, 1) + " Mo";
  if (bytes > 1024) return frenchNumber(bytes / 1024, 1) + " Ko";
  return frenchDecimal(bytes, 0) + " o";
}

// A chosen file's text read as JSON; a text that is not JSON (cut short,
// another format) is refused in French, not with the engine's own words.
export const NOT_JSON_FILE = "Fichier illisible : ce n'est pas un document JSON complet (fichier tronqué ou d'un autre format).";

export function parseJsonFile(text) {
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(NOT_JSON_FILE);
  }
}

// The errors the browser's engine raises itself: their text is its own
// English (« Expected double-quoted property name in JSON… »).
const ENGINE_ERRORS = new Set(["SyntaxError", "TypeError", "RangeError", "ReferenceError", "URIError", "EvalError"]);

// An error of the engine said in French with its name, else null.
export function engineErrorText(error) {
  if (!error || typeof error !== "object" || typeof error.name !== "string") return null;
  if (error.name === "SyntaxError") return "document JSON illisible (tronqué ou d'un autre format)";
  if (ENGINE_ERRORS.has(error.name)) return "erreur interne de la page (" + error.name + ")";
  // the platform's refusals (a clipboard, a file, an aborted read)
  if (error.constructor?.name === "DOMException") return "opération refusée par le navigateur (" + error.name + ")";
  return null;
}

// The text of a rejection: the core rejects with a French string, the page
// with its own Error; an error of the engine is said in French.
export function rejectionText(error) {
  if (error && typeof error === "object" && "message" in error) return engineErrorText(error) ?? String(error.message);
  return String(error);
}

// A failure as its card shows it: a French sentence, then the core's or the
// peer's own text.
export function failureDetail(sentence, error) {
  return sentence + " Détail : " + rejectionText(error);
}
