// Wires the measurement, snapshot, decision-pack and memory panels. Called
// once by the start-up.
function installMeasurementPanels() {
  installMeasurementSession();
  installSnapshotPanel();
  installDecisionPack();
  installMemoryPanel();
}
