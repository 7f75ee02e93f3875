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

async function keepProofCard(deliver, done) {
  const run = journeyProofBenchmark();
  try {
    const card = await finalizedProofCard(run);
    await deliver(card);
    proofKept(run);
    setStatus(done, "ok");
    return card;
  } catch (error) {
    setStatus("Carte de preuve indisponible : " + rejectionText(error), "warn");
    return null;
  }
}

export function copyProofCard() {
  return keepProofCard(async (card) => {
    if (!navigator.clipboard) throw new Error("Presse-papiers indisponible");
    await navigator.clipboard.writeText(proofCardMarkdown(card));
  }, "Carte de preuve mesurée copiée");
}

export function downloadProofCard() {
  return keepProofCard(
    (card) => downloadTextFile(proofCardFileName(card), JSON.stringify(card, null, 2) + "\n", "application/json;charset=utf-8"),
    "Carte de preuve JSON téléchargée",
  );
}
