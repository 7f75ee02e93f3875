// The checks of an imported proof card, the size limit of its file and the
// Markdown and French figures of a private comparison.

import { sha256Hex } from "../models/proof-evidence.js";
import { BENCHMARK_PROOF_ENGINE as engine } from "../../lib/helpers.js";
import { frenchPercent, frenchRate, gigabytesFigure, isPlainObject, objectOr, parseJsonFile, textOf } from "../../lib/values.js";
import { ollamaVersionLabel } from "../../shared/benchmark-labels.js";

export const CARD_MAXIMUM_BYTES = 524288;
export const CARD_TOO_LARGE = "Carte trop volumineuse : 512 Ko maximum";
const FORBIDDEN_KEYS = new Set(["__proto__", "prototype", "constructor"]);

function hasForbiddenKey(value) {
  if (Array.isArray(value)) return value.some(hasForbiddenKey);
  if (!isPlainObject(value)) return false;
  return Object.keys(value).some((key) => FORBIDDEN_KEYS.has(key) || hasForbiddenKey(value[key]));
}

// A deep copy of CARD when it passes every check, else a failure.
export async function validatePrivateMachineProofCard(card, slot) {
  if (!isPlainObject(card)) throw new Error("Le JSON ne contient pas une carte de preuve");
  if (hasForbiddenKey(card)) throw new Error("Le JSON contient une clé interdite");
  if (card.schema !== engine.PROOF_CARD_SCHEMA) throw new Error("Schéma korvanta.proof_card.v1 requis");
  const integrity = objectOr(card.integrity);
  if (
    integrity.algorithm !== "SHA-256" ||
    integrity.canonicalization !== "recursive-key-sort-json-v1" ||
    integrity.scope !== "canonical_document_without_integrity" ||
    !/^[0-9a-fA-F]{64}$/.test(textOf(integrity.digest))
  ) {
    throw new Error("Métadonnées SHA-256 absentes ou incompatibles");
  }
  const body = { ...card };
  delete body.integrity;
  if ((await sha256Hex(body)) !== integrity.digest.toLowerCase()) throw new Error("SHA-256 incohérent : la carte a été modifiée");
  const audit = engine.proofCardPrivacyAudit(card);
  if (!audit.ok) throw new Error("Carte refusée par le contrôle de confidentialité : " + audit.violations.join(", "));
  if (!textOf(objectOr(card.protocol).execution_mode).trim() && !textOf(objectOr(card.model).execution_mode).trim()) {
    throw new Error("Carte antérieure à RC19 : exportez une carte fraîche avec le mode CPU/GPU");
  }
  const blockers = engine.privateMachineProofCardBlockers(card, slot, true);
  if (blockers.length) throw new Error("Carte incompatible : " + blockers.join(" · "));
  return JSON.parse(JSON.stringify(card));
}

// The text of a chosen card file, refused over 512 KiB before and after reading.
export async function readCardFile(file) {
  if (Number(file.size) > CARD_MAXIMUM_BYTES) throw new Error(CARD_TOO_LARGE);
  const text = await file.text();
  if (new TextEncoder().encode(text).length > CARD_MAXIMUM_BYTES) throw new Error(CARD_TOO_LARGE);
  return parseJsonFile(text);
}

// French figures: grouped digits, decimal comma, one decimal at most.
export function frenchFigure(value, unit) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "n/a";
  return frenchRate(value) + " " + unit;
}

export function gapText(metric) {
  let text = "Écart non interprétable";
  if (metric.observed_faster_slot === "a") text = "A mesurée plus rapide";
  else if (metric.observed_faster_slot === "b") text = "B mesurée plus rapide";
  else if (metric.interpretation === "measured_close") text = "Écart inférieur à 3\u00a0%";
  if (typeof metric.relative_gap_percent === "number" && Number.isFinite(metric.relative_gap_percent)) {
    text += " · écart " + frenchPercent(metric.relative_gap_percent);
  }
  return text;
}

const size = (value) => gigabytesFigure(value, value === undefined || value === null || value === "" ? "?" : String(value));

export function protocolLine(protocol) {
  const p = objectOr(protocol);
  return textOf(p.model) + " · " + textOf(p.runtime) + " · " + ollamaVersionLabel(p.ollama_version, "") + " · mode " + textOf(p.execution_mode);
}

export function privateMachineComparisonMarkdown(result) {
  const r = objectOr(result);
  const summary = objectOr(r.summary);
  const machines = objectOr(r.machines);
  const machineLine = (label, machine) => {
    const m = objectOr(machine);
    return "- " + label + " : " + textOf(m.cpu) + " · " + textOf(m.gpu) + " · " + size(m.ram_gb) + " RAM · " + size(m.vram_gb) + " VRAM";
  };
  const lines = [
    "# Comparaison privée de deux machines",
    "",
    "- État : " + textOf(summary.headline),
    "- Conclusion bornée : " + textOf(summary.statement),
    machineLine("Machine A", machines.a),
    machineLine("Machine B", machines.b),
    isPlainObject(r.protocol) ? "- Protocole : " + protocolLine(r.protocol) : "- Protocole : comparaison suspendue",
    "",
  ];
  if (r.comparable === true) {
    lines.push("## Mesures", "");
    for (const metric of Array.isArray(r.metrics) ? r.metrics : []) {
      lines.push("- " + metric.label + " : A " + frenchFigure(metric.a, metric.unit) + " · B " + frenchFigure(metric.b, metric.unit));
    }
  } else {
    lines.push("## Blocages", "");
    for (const blocker of Array.isArray(r.blockers) ? r.blockers : []) lines.push("- " + blocker);
  }
  lines.push("", "## Limites", "");
  for (const limitation of Array.isArray(r.limitations) ? r.limitations : []) lines.push("- " + limitation);
  lines.push(
    "- Déclaration propriétaire : non attestée.",
    "- Découverte réseau : aucune.",
    "- Synchronisation implicite : aucune.",
    "",
    "Produit localement par Korvanta Vovaz Helmora.",
  );
  return lines.join("\n");
}
