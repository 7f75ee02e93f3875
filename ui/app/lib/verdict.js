// Readers of the compatibility verdict document as the core or the site
// sends it: the verdict itself and its lists.
import { isPlainObject } from "./values.js";

export function verdictDocument(payload) {
  if (!isPlainObject(payload)) return {};
  return isPlainObject(payload.compatibility) ? payload.compatibility : payload;
}

export function firstArrayOf(verdict, names) {
  if (!isPlainObject(verdict)) return [];
  for (const name of names) if (Array.isArray(verdict[name])) return verdict[name];
  return [];
}

// The verdict's model list: the first of these members that is a list.
export function extractModels(verdict) {
  return firstArrayOf(verdict, ["compatible", "model_recommendations", "models", "compatible_models", "validated_models"]);
}

// A verdict the maker's service did not give: the page draws an empty one
// marked with the failure, so its lists say they were not loaded instead of
// empty. Answers the failure text, else "".
export function verdictUnavailable(payload) {
  return isPlainObject(payload) && typeof payload.verdict_unavailable === "string" ? payload.verdict_unavailable : "";
}

export function unavailableVerdict(failure) {
  return { compatibility: {}, verdict_unavailable: String(failure || "Korvanta injoignable") };
}

export const UNLOADED_COUNT = "non chargé";
