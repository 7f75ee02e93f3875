// Wires the measurement, snapshot, decision-pack and memory panels. Called
// once by the start-up.
function installMeasurementPanels() {
  joinBenchmarkHistoryToSession();
  installMeasurementSession();
  installSnapshotPanel();
  installDecisionPack();
  installMemoryPanel();
}

// Every entry the benchmark history saves carries the current session's id,
// and every drawing of the history refreshes the session controls. A
// history declared read-only is left as it is.
function joinBenchmarkHistoryToSession() {
  try {
    if (typeof saveBenchmarkHistoryEntry === "function") {
      const saveEntry = saveBenchmarkHistoryEntry;
      saveBenchmarkHistoryEntry = (result, ...rest) =>
        saveEntry(isPlainObject(result) && !result.session_id ? tagMeasurementSession(result) : result, ...rest);
    }
    if (typeof renderBenchmarkHistory === "function") {
      const drawHistory = renderBenchmarkHistory;
      renderBenchmarkHistory = (...args) => {
        const drawn = drawHistory(...args);
        renderMeasurementSessionControls();
        return drawn;
      };
    }
  } catch (error) {
    console.error(rejectionText(error));
  }
}
