// The operation console follows the core's install progress events.

import { rejectionText } from "../../lib/values.js";
import { installingModels } from "../../lib/facts.js";
import { listen } from "../../lib/commands.js";
import { lookup } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { appendOperationLine, finishOperationMonitor, renderOperationMonitor, setOperationState } from "./status.js";

// Whether the console follows the core's install progress.
export let installProgressListening = false;

// Subscribes the operation console to the core's install progress, once per
// page life. Without an event function it says so at every call.
export async function ensureInstallProgressListener() {
  if (installProgressListening) return;
  if (!listen) {
    appendOperationLine(
      "Console temps réel indisponible dans cette build. Le résultat final sera affiché quand Ollama répondra.",
      "alerte",
    );
    return;
  }
  installProgressListening = true;
  try {
    await listen("ollama-install-progress", handleInstallProgressEvent);
    appendOperationLine("Console connectée au flux Ollama.", "info");
  } catch (error) {
    installProgressListening = false;
    appendOperationLine("Impossible d'écouter le flux Ollama : " + rejectionText(error), "erreur");
  }
}

// Ollama's own pull statuses, in the words of the step card (the console
// keeps Ollama's lines as they come).
const PULL_WORDS = [
  [/^pulling manifest$/i, () => "Lecture du manifeste"],
  [/^pulling ([0-9a-f]+):?\s*(\d+)\s*%.*$/i, (m) => "Téléchargement " + m[1] + " · " + m[2] + "\u00a0%"],
  [/^pulling ([0-9a-f]+)(.*)$/i, (m) => "Téléchargement " + m[1] + m[2]],
  [/^verifying sha256 digest$/i, () => "Vérification de l'empreinte SHA-256"],
  [/^writing manifest$/i, () => "Écriture du manifeste"],
  [/^removing (any )?unused layers$/i, () => "Nettoyage des couches inutilisées"],
  [/^success$/i, () => "Téléchargement terminé"],
];

export function pullStepWords(message) {
  const line = String(message).replace(/[ \t\r\n]+/g, " ").trim();
  for (const [pattern, words] of PULL_WORDS) {
    const found = pattern.exec(line);
    if (found) return words(found);
  }
  return line;
}

function handleInstallProgressEvent(event) {
  const payload = (event && event.payload) || {};
  const installsRegistered = Object.values(installingModels() || {}).some(Boolean);
  // a download done while its install is still tracked: the install flow
  // checks the model before it ends
  const checking = payload.done === true && payload.success === true && installsRegistered;
  if (payload.message) {
    appendOperationLine(payload.message, payload.stream || "ollama");
    // the step card that started the download shows where it is
    if (store.primaryCommand) {
      const words = pullStepWords(payload.message).slice(0, 120);
      store.primaryProgress = checking ? words + " Vérification du modèle en cours…" : words;
      lookup("renderEssentialJourney")?.();
    }
  }
  if (payload.done !== true) return;
  if (checking) {
    renderOperationMonitor("Vérification en cours");
    return;
  }
  setOperationState(payload.success === true ? "terminé" : "échec");
  finishOperationMonitor(payload.success === true ? "Opération terminée" : "Opération en erreur");
}
