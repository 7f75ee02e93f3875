// The steps of "Analyser ce PC" as the live monitor shows them while they run:
// the scan of the hardware, the runtimes it looks for (Ollama, WSL, Docker,
// llama.cpp, found in the same pass) and the maker's verdict, each with what
// it waits for.

export const ANALYSIS_TITLE = "Analyse de ce PC en cours";

// Seconds after which the waiting line says why the scan may take a while:
// a runtime that is absent answers only when its wait ends.
export const SLOW_SCAN_SECONDS = 5;

function waited(seconds) {
  return seconds > 0 ? " · " + seconds + " s" : "";
}

// The lines while the scan runs, SECONDS after it started.
export function scanningSteps(seconds = 0) {
  const lines = [
    "1. Scan matériel : processeur, mémoire, GPU et disque · en cours" + waited(seconds),
    "2. Runtimes : recherche d'Ollama, WSL, Docker et llama.cpp · en cours",
    "3. Verdict Korvanta : en attente du scan",
  ];
  if (seconds >= SLOW_SCAN_SECONDS) {
    lines.push("Attente de la réponse des runtimes : un runtime absent ne répond qu'à la fin de son délai.");
  }
  return lines;
}

// The lines once the scan answered, while the verdict is asked for.
export function verdictSteps(machineText, runtimeText, seconds = 0) {
  return [
    "1. Scan matériel : terminé · " + machineText,
    "2. Runtimes : " + runtimeText,
    "3. Verdict Korvanta : en attente de la réponse du service Korvanta" + waited(seconds),
  ];
}

// The lines when the analysis ended: VERDICT is the verdict's line ("78/100",
// or why there is none).
export function finishedSteps(machineText, runtimeText, verdict) {
  return ["1. Scan matériel : terminé · " + machineText, "2. Runtimes : " + runtimeText, "3. Verdict Korvanta : " + verdict];
}

export function failedScanSteps(reason) {
  return ["1. Scan matériel : interrompu · " + reason, "2. Runtimes : non vérifiés", "3. Verdict Korvanta : non demandé"];
}
