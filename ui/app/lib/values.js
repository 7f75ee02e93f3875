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

export function finiteNumber(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function nonEmptyText(value) {
  return typeof value === "string" && value.trim() !== "" ? value : "";
}

export function pluralCount(count, word, plural = "s") {
  return count + " " + word + (count > 1 ? plural : "");
}

// A throughput or other measured figure in the person's language: decimal
// comma, one decimal at most.
export function frenchRate(value) {
  return new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 1 }).format(value);
}

// A share in percent, as French writes it: the figure, a no-break space, "%".
export function frenchPercent(value) {
  return frenchRate(value) + "\u00a0%";
}

// Numbers in the person's language (grouping with a narrow no-break space).
export function frenchNumber(value, fractionDigits = 0) {
  return new Intl.NumberFormat("fr-FR", {
    minimumFractionDigits: fractionDigits,
    maximumFractionDigits: fractionDigits,
  }).format(value);
}

// The text of a rejection: the core rejects with a string, the platform with
// an Error.
export function rejectionText(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message);
  return String(error);
}

// A failure as its card shows it: a French sentence, then the core's or the
// peer's own text.
export function failureDetail(sentence, error) {
  return sentence + " Détail : " + rejectionText(error);
}
