// The readiness panel's two proof buttons: the journey's proof run finalised,
// then copied as Markdown or saved as JSON, and the proof marked as kept.

import { setStatus } from "../status/status.js";
import { downloadTextFile } from "../measurement/measurement.js";
import { journeyProofBenchmark, proofBenchmarkFingerprint } from "./journey-state.js";
import { finalizedProofCard, proofCardFileName, proofCardMarkdown } from "./proof-evidence.js";
import { lookup } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { clipboardFailure, writeClipboardLater } from "../../lib/clipboard.js";

function proofKept(run) {
  store.readinessProof.copied = true;
  store.readinessProof.benchmarkFingerprint = proofBenchmarkFingerprint(run);
  lookup("renderEssentialJourney")?.();
  lookup("renderPrimaryAction")?.();
}

// DELIVER gets the card's finalisation as it starts, within the click, and
// answers the card once delivered.
async function keepProofCard(deliver, done) {
  const run = journeyProofBenchmark();
  try {
    const card = await deliver(finalizedProofCard(run));
    proofKept(run);
    setStatus(done, "ok");
    return card;
  } catch (error) {
    setStatus("Carte de preuve indisponible : " + clipboardFailure(error), "warn");
    return null;
  }
}

// The clipboard is handed the text's promise within the click: WebKitGTK
// refuses a write that comes after the card's digest (the click does not
// last through it) or once the click is a few seconds old.
export function copyProofCard() {
  return keepProofCard(async (finalised) => {
    await writeClipboardLater(finalised.then((card) => proofCardMarkdown(card)));
    return finalised;
  }, "Carte de preuve mesurée copiée");
}

export function downloadProofCard() {
  return keepProofCard(async (finalised) => {
    const card = await finalised;
    downloadTextFile(proofCardFileName(card), JSON.stringify(card, null, 2) + "\n", "application/json;charset=utf-8");
    return card;
  }, "Carte de preuve JSON téléchargée");
}
