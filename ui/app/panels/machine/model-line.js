// A model's one-line summary, shown on the machine's model cards and written
// in the decision pack and the reports: the parts the model has, joined by
// " - ".
import { actionableOllamaRef, modelKindLabel } from "../../shared/model-refs.js";
import { finiteNumber, frenchGigabytes, gigabytesFigure, isPlainObject, nonEmptyText } from "../../lib/values.js";

const RUNTIME_STATUS_LABELS = {
  ollama_available: "runtime Ollama signalé",
  ollama_frontier_available: "Ollama confirmé, frontier gardé",
  ollama_watchlist: "watchlist Ollama à confirmer",
  frontier_watchlist: "frontier à surveiller, test prudent",
};

function runtimeStatusLabel(status) {
  return Object.prototype.hasOwnProperty.call(RUNTIME_STATUS_LABELS, status)
    ? RUNTIME_STATUS_LABELS[status]
    : status.replaceAll("_", " ");
}

function lineText(value) {
  return value === undefined || value === null ? "" : String(value);
}

function positive(value) {
  const number = finiteNumber(Number(value));
  return number !== null && number > 0 ? number : null;
}

function kindLabel(model) {
  const kind = nonEmptyText(model.kind) || nonEmptyText(model.type) || nonEmptyText(model.modality);
  if (!kind) return "";
  return lineText(modelKindLabel(kind));
}

export function modelLine(model) {
  if (!isPlainObject(model)) return "compatible selon diagnostic";
  const parts = [kindLabel(model), lineText(model.params).trim()];
  parts.push(nonEmptyText(model.status) || nonEmptyText(model.label) || nonEmptyText(model.tier));
  if (model.vram_q4 !== undefined && model.vram_q4 !== null && model.vram_q4 !== "") {
    parts.push(gigabytesFigure(model.vram_q4, String(model.vram_q4)) + " VRAM Q4");
  }
  const download = positive(model.download_size_gb);
  if (download !== null) parts.push(frenchGigabytes(download) + " à télécharger");
  const advised = positive(model.recommended_vram_gb);
  if (advised !== null) parts.push(frenchGigabytes(advised) + " VRAM conseillés");
  const modalities = Array.isArray(model.input_modalities) ? model.input_modalities : [];
  if (modalities.includes("image")) parts.push("entrée texte + image ; Helmora mesure le texte");
  const context = positive(model.context_tokens);
  if (context !== null) parts.push(Math.round(context / 1024) + "K annoncé, contexte local à mesurer");
  const runtimeStatus = nonEmptyText(model.runtime_status);
  if (runtimeStatus) parts.push(runtimeStatusLabel(runtimeStatus));
  const ref = lineText(actionableOllamaRef(model));
  const raw = nonEmptyText(model.ollama) || nonEmptyText(model.ollama_ref);
  if (ref) parts.push("ollama: " + ref);
  else if (raw) parts.push("ref non pilotée ici: " + raw);
  parts.push(nonEmptyText(model.use_case), nonEmptyText(model.reason));
  const line = parts.filter((part) => part !== "").join(" - ");
  return line || "compatible selon diagnostic";
}
