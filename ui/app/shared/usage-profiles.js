// Usage profiles: what the person wants the local model for, a page setting
// that the recommendation, the benchmark prompts and the tunings read.

import { currentScan } from "../lib/facts.js";
import { finiteNumber, isPlainObject } from "../lib/values.js";

// Declared as functions, not constants: panels of earlier files read the
// profile while the page's script is still being run.
function usageProfileStorageKey() {
  return "korvanta.localHelmora.usageProfile.v1";
}

// The profiles, in the order of the profile buttons.
export function usageProfileTable() {
  usageProfileTable.rows ??= Object.freeze([
  Object.freeze({
    key: "polyvalent",
    label: "Polyvalent",
    detail: "Équilibre vitesse, qualité et confort quotidien.",
    arena: "compromise",
    test: "reasoning",
    chatPrompt: "Explique simplement ce que mon PC peut faire tourner en IA locale et quel modèle essayer ensuite.",
  }),
  Object.freeze({
    key: "chat",
    label: "Chat",
    detail: "Conversation, synthèse et assistant quotidien.",
    arena: "assistant",
    test: "simple",
    chatPrompt: "Réponds comme assistant local : que puis-je faire avec cette machine, et quel modèle utiliser au quotidien ?",
  }),
  Object.freeze({
    key: "code",
    label: "Code",
    detail: "Code, debug court et scripts utiles.",
    arena: "code",
    test: "code",
    chatPrompt: "Aide-moi à choisir un modèle local pour coder, expliquer du code et corriger des scripts courts.",
  }),
  Object.freeze({
    key: "memory",
    label: "Mémoire",
    detail: "RecallSmith, Obsidian, notes projet et décisions.",
    arena: "memory",
    test: "memory",
    chatPrompt:
      "Transforme le diagnostic de cette machine en note RecallSmith courte avec décision, modèle conseillé et prochaine action.",
  }),
  Object.freeze({
    key: "french",
    label: "Français",
    detail: "Réponses naturelles en français, résumé et pédagogie.",
    arena: "french",
    test: "french",
    chatPrompt: "Explique en français naturel le meilleur chemin pour utiliser une IA locale sur cette machine.",
  }),
  Object.freeze({
    key: "portable",
    label: "Portable",
    detail: "Vieux PC, laptop, faible VRAM ou CPU/RAM.",
    arena: "light_laptop",
    test: "simple",
    chatPrompt:
      "Donne un plan simple et encourageant pour utiliser une IA locale sur un vieux PC ou un portable modeste.",
  }),
  ]);
  return usageProfileTable.rows;
}

export function usageProfileRow(key) {
  return usageProfileTable().find((profile) => profile.key === key) || null;
}

function storedUsageProfileKey() {
  try {
    const stored = localStorage.getItem(usageProfileStorageKey());
    return typeof stored === "string" ? stored : "";
  } catch (error) {
    return "";
  }
}

// The stored key when it names a profile; else "portable" for a scanned
// machine with little VRAM or RAM; else "polyvalent".
export function readUsageProfileKey(scan = currentScan()) {
  const stored = storedUsageProfileKey();
  if (usageProfileRow(stored)) return stored;
  if (isPlainObject(scan)) {
    const vram = finiteNumber(Number(scan.vram_gb)) ?? 0;
    const ram = finiteNumber(Number(scan.ram_gb)) ?? 0;
    if (vram <= 6 || ram <= 16) return "portable";
  }
  return "polyvalent";
}

// The current profile's row, with its key.
export function activeUsageProfile(scan = currentScan()) {
  return usageProfileRow(readUsageProfileKey(scan));
}

// Stores a chosen profile; an unknown key stores nothing.
export function setUsageProfileKey(key) {
  if (!usageProfileRow(key)) return false;
  try {
    localStorage.setItem(usageProfileStorageKey(), key);
  } catch (error) {
    // The choice then holds for nothing beyond this call.
  }
  return true;
}
