// The readiness panel's two proof buttons: the journey's proof run finalised,
// then copied as Markdown or saved as JSON, and the proof marked as kept.

import { setStatus } from "../status/status.js";
import { downloadTextFile } from "../measurement/measurement.js";
import { journeyProofBenchmark, proofBenchmarkFingerprint } from "./journey-state.js";
import { finalizedProofCard, proofCardFileName, proofCardMarkdown } from "./proof-evidence.js";
import { lookup } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { rejectionText } from "../../lib/values.js";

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
    const reason = error?.name === "NotAllowedError" ? "le presse-papiers a refusé la copie" : rejectionText(error);
    setStatus("Carte de preuve indisponible : " + reason, "warn");
    return null;
  }
}

// The clipboard is handed the text's promise within the click: WebKitGTK
// refuses a write that comes after the card's digest (the click does not
// last through it) or once the click is a few seconds old.
export function copyProofCard() {
  return keepProofCard(async (finalised) => {
    if (!navigator.clipboard?.write || typeof ClipboardItem !== "function") throw new Error("Presse-papiers indisponible");
    const text = finalised.then((card) => new Blob([proofCardMarkdown(card)], { type: "text/plain" }));
    try {
      await navigator.clipboard.write([new ClipboardItem({ "text/plain": text })]);
    } catch (error) {
      await finalised; // a card that could not be made says why
      throw error;
    }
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
