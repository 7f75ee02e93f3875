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

function handleInstallProgressEvent(event) {
  const payload = (event && event.payload) || {};
  if (payload.message) {
    appendOperationLine(payload.message, payload.stream || "ollama");
    // the step card that started the download shows where it is
    if (store.primaryCommand) {
      store.primaryProgress = String(payload.message).replace(/\s+/g, " ").trim().slice(0, 120);
      lookup("renderEssentialJourney")?.();
    }
  }
  if (payload.done !== true) return;
  const installsRegistered = Object.values(installingModels() || {}).some(Boolean);
  if (payload.success === true && installsRegistered) {
    renderOperationMonitor("Vérification en cours");
    return;
  }
  setOperationState(payload.success === true ? "terminé" : "échec");
  finishOperationMonitor(payload.success === true ? "Opération terminée" : "Opération en erreur");
}
