// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT), after support/page-steps.js:
// the try-out road as a person walks it against the test engine. "Analyser ce PC"; the home step's button installs
// the model the page suggests; the home step's next button prepares its benchmark and "Tester" starts it (the
// native consent dialog is answered by desktop-try-road.sh); then "Exporter le relevé", and desktop-try-road.sh
// presses Control once both files have landed; then the readiness panel's proof card is downloaded (Shift once it
// has landed). Answers what the page showed at each step; desktop-try-road.sh
// reads the measures in the record that landed.
const page = window.__KORVANTA_PAGE__;
const primary = (command) => {
  const button = [...document.querySelectorAll(`button[data-primary-command="${command}"]`)].find(
    (candidate) => candidate.offsetParent !== null && !candidate.disabled);
  if (!button) throw new Error('no visible button for ' + command + ' (status: ' + status() + ')');
  return button;
};

await analyseMachine();
const install = primary('install-test');
const offered = install.closest('section, article, div')?.textContent.replace(/\s+/g, ' ').trim() ?? '';
install.click();
await waitStatus(/ installé$| incomplète/, 'the install', 180);
const installed = status();
if (!/ installé$/.test(installed)) return { installed, offered };

primary('benchmark-test').click();
const benchmarkButton = byId('benchmarkBtn');
await until(() => !benchmarkButton.disabled, 'the benchmark button', 30);
const benchmarkLabel = benchmarkButton.textContent.trim();
benchmarkButton.click();
// The benchmark's card, its outcome and model on the first line.
const card = () => document.querySelector('#benchmarkResult .benchmark-card-result');
await until(card, 'the benchmark (status: ' + status() + ')', 180);
const benchmark = [...card().querySelectorAll(':scope > strong, :scope > p, :scope pre')].map((line) => line.textContent);

page.revealWorkspacePanel('tests', document.querySelector('.benchmark-history-panel'), 'start');
const exportButton = byId('exportMeasurementBtn');
await until(() => !exportButton.disabled, 'the export button', 30);
exportButton.click();
await waitStatus(/^Relevé exporté/, 'the export', 60);
const exported = status();
await landed(2);
const files = byId('measurementExportFiles').textContent;

// The measured proof card, downloaded from the readiness panel.
page.revealWorkspacePanel('overview', document.querySelector('.readiness-panel'), 'start');
const cardButton = byId('downloadProofCardBtn');
await until(() => !cardButton.hidden && !cardButton.disabled, 'the proof card button (status: ' + status() + ')', 30);
cardButton.click();
await waitStatus(/^Carte de preuve JSON téléchargée$/, 'the proof card', 30);
await landed(3);
return {
  offered,
  installed,
  benchmarkLabel,
  benchmark,
  exported,
  files,
  proofDigest: document.querySelector('[data-proof-digest]')?.textContent ?? '',
};
