// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT): the measurement record of
// a session exported from the real window, as a person does it. The session and one benchmark of it are put in the
// page's local storage (its stored form), the machine is analysed with "Analyser ce PC", then "Exporter le relevé"
// is pressed; desktop-download.sh compares the two files that land with what the core answered. Answers the status
// line's last text and the panel's line that says where the files went.
const session = { id: 'seance-1765843000000', started_at_ms: 1765843000000 };
const benchmark = {
  model: 'qwen3:8b', prompt: 'Explique la VRAM.', runtime: 'ollama', created_at_ms: 1765843100000, elapsed_ms: 4100,
  measured_runs: [40, 41], warmup_ms: 1800, gpu_share_percent: 87.46, success: true, execution_mode: 'auto',
  protocol: 'page', session_id: session.id,
};
localStorage.setItem('korvanta.localHelmora.measurementSession.v1', JSON.stringify(session));
localStorage.setItem('korvanta.localHelmora.benchmarkHistory.v1', JSON.stringify([benchmark]));

const until = async (check, what, seconds = 90) => {
  for (let waited = 0; waited < seconds * 10; waited += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('timed out waiting for ' + what);
};
const status = () => document.getElementById('statusText').textContent;

const analyse = document.getElementById('essentialAnalyzeBtn');
analyse.click();
await until(() => analyse.disabled, 'the analysis to start', 10).catch(() => {});
await until(() => !analyse.disabled, 'the analysis to end');

// The history panel redraws when the scan lands: the stored session counts from then on, as at a start.
const exportButton = document.getElementById('exportMeasurementBtn');
await until(() => !exportButton.disabled, 'the export button to be enabled', 10);
exportButton.click();
await until(() => /^Relevé exporté/.test(status()), 'the export (status: ' + status() + ')');
// desktop-download.sh presses Control in the window once both files have landed.
await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('timed out waiting for the two files to land')), 90_000);
  const seen = (event) => {
    if (event.key !== 'Control') return;
    removeEventListener('keydown', seen, true);
    clearTimeout(timer);
    resolve();
  };
  addEventListener('keydown', seen, true);
});
const files = document.getElementById('measurementExportFiles');
return { status: status(), files: files.hidden ? null : files.textContent };
