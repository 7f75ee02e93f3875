// Demo answer of the comparison's micro-test: what a local model would write,
// a little less exact for the lightest model so that the demo ranking has
// something to show.

import { isStarterModelRef } from "../../shared/model-refs.js";
import { ARENA_OBJECTIVE_PROTOCOL } from "./arena.js";
import { provide } from "../../lib/registry.js";

function demoArenaAnswer(model) {
  const light = isStarterModelRef(model);
  return JSON.stringify({
    instruction: "BLEU-47",
    memory: light ? "riviere-29" : "RIVIERE-29",
    calculation: 42,
    correction: "La VRAM accélère l'inférence locale.",
    action: "Tester le modèle puis comparer les résultats.",
  });
}

// The demo benchmark answers a micro-test of this protocol with what this
// module writes.
provide({ ["demoMeasuredAnswer:" + ARENA_OBJECTIVE_PROTOCOL]: demoArenaAnswer });
