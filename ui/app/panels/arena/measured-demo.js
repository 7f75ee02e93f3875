// Demo mode answers of the measured micro-tests: what a local model would
// write for the comparison, the tuning test and each private pack, a little less exact
// for the lightest model so that the demo ranking has something to show.

import { isStarterModelRef } from "../models/refs.js";
import { ARENA_OBJECTIVE_PROTOCOL } from "./arena.js";
import { PRIVATE_WORKLOAD_PROTOCOL } from "../private-tests/private-tests.js";
import { MODEL_AUTOPILOT_PROTOCOL } from "../autopilot/autopilot.js";
import { provide } from "../../lib/registry.js";
import { isPlainObject } from "../../lib/values.js";

function demoPrivatePackAnswer(prompt, light) {
  const text = String(prompt ?? "");
  if (text.includes("- Code.")) {
    return { answer: "function add(a,b){return a + b;}", evidence: "Addition corrigée : add(4,5) vaut 9.", action: light ? "Relancer" : "Tester add(4,5)." };
  }
  if (text.includes("- Français.")) {
    return { answer: "Mon IA locale répond bien en français.", evidence: "Accord de « locale » et accents.", action: "Relire la phrase." };
  }
  if (text.includes("- Résumé.")) {
    return {
      answer: "Aucun achat avant un second benchmark.",
      evidence: light ? "16 Go de VRAM, qwen3:8b à 42 tok/s." : "16 Go de VRAM, 64 Go de RAM, qwen3:8b à 42 tok/s.",
      action: "Comparer avec un second benchmark.",
    };
  }
  if (text.includes("- Mémoire Obsidian.")) {
    return {
      answer: "# Titre : mémoire projet\ntags: #obsidian",
      evidence: "OBSIDIAN-84, MEMORY-21 ; hermes3:8b garde la mémoire projet.",
      action: "Prochaine action : benchmark.",
    };
  }
  const terms = /Les termes obligatoires sont : (.*)\.$/.exec(text);
  return { answer: "Réponse locale : " + (terms && !light ? terms[1] : ""), evidence: "Démo navigateur.", action: "Vérifier la réponse." };
}

export function demoMeasuredAnswer(model, request) {
  if (!isPlainObject(request)) return "";
  const light = isStarterModelRef(model);
  if (request.protocol === ARENA_OBJECTIVE_PROTOCOL) {
    return JSON.stringify({
      instruction: "BLEU-47",
      memory: light ? "riviere-29" : "RIVIERE-29",
      calculation: 42,
      correction: "La VRAM accélère l'inférence locale.",
      action: "Tester le modèle puis comparer les résultats.",
    });
  }
  if (request.protocol === MODEL_AUTOPILOT_PROTOCOL) return "AUTO-42 | VRAM | benchmark local.";
  if (request.protocol === PRIVATE_WORKLOAD_PROTOCOL) return JSON.stringify(demoPrivatePackAnswer(request.prompt, light));
  return "";
}

// The demo benchmark answers a micro-test with what this module writes.
provide({ demoMeasuredAnswer });
