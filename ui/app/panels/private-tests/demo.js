// Demo answer of a private pack's micro-test: what a local model would
// write, a little less exact for the lightest model so that the demo ranking
// has something to show.

import { isStarterModelRef } from "../../shared/model-refs.js";
import { PRIVATE_WORKLOAD_PROTOCOL } from "./private-tests.js";
import { provide } from "../../lib/registry.js";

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

// The demo benchmark answers a micro-test of this protocol with what this
// module writes.
provide({
  ["demoMeasuredAnswer:" + PRIVATE_WORKLOAD_PROTOCOL]: (model, request) => JSON.stringify(demoPrivatePackAnswer(request.prompt, isStarterModelRef(model))),
});
