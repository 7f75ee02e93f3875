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
