// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT): every other file the page
// saves, reached as a person does it in the real window. "Analyser ce PC" against the fake Ollama, then in turn: the
// decision-quality bench (its system dialog answered by desktop-saves.sh) and "Exporter le rapport JSON"; the GPU
// diagnostic and its export; the digital twin's JSON and Markdown; the RecallSmith note ("Générer", then
// "Télécharger .md"); the recipe evidence ("Télécharger recette"). Each save waits for its file to land (the keys of
// support/page-steps.js), so that no two are under way at once. Answers, save by save, the texts of the blobs the page built for it and what the panel shows;
// desktop-saves.sh compares the files that land with them byte for byte. support/page-steps.js comes before it.
// The recipe texts the page sends the core to write.
const recipes = [];
const bridge = window.webkit.messageHandlers.korvanta;
const postMessage = bridge.postMessage;
bridge.postMessage = function (message) {
  const call = JSON.parse(message);
  if (call.cmd === 'write_windows_recipe_file') recipes.push(call.args.content);
  return postMessage.call(this, message);
};
const saves = {};
// Presses button, waits for its file to land; keeps the texts of the blobs the press built.
let files = 0;
const save = async (name, button, shown = () => null) => {
  built.length = 0;
  button.click();
  files += 1;
  await landed(files);
  saves[name] = { blobs: await Promise.all(built.map((blob) => blob.text())), shown: shown(), status: status() };
};

await analyseMachine();

// The decision-quality bench: two games on the scanned model.
open('tests', '.decision-quality-panel');
const models = byId('decisionQualityModel');
await until(() => [...models.options].some((option) => option.value === 'native::qwen3:8b'), 'the bench model');
models.value = 'native::qwen3:8b';
models.dispatchEvent(new Event('change', { bubbles: true }));
byId('decisionQualityGames').value = '2';
const start = byId('decisionQualityStart');
await until(() => !start.disabled, 'the bench start button', 10);
start.click();
const exportReport = byId('decisionQualityExport');
await until(() => byId('decisionQualityProgress').textContent === 'Banc terminé.', 'the bench to end (' +
  byId('decisionQualityProgress').textContent + ')', 110);
await until(() => !exportReport.disabled, 'the report export button', 10);
await save('decision_quality', exportReport, () => byId('decisionQualityExportFiles').textContent);

// The GPU diagnostic of the loaded model.
open('machine', '.gpu-diagnostic-panel');
const panel = document.querySelector('.gpu-diagnostic-panel');
const pick = panel.querySelector('[data-gpu-diagnostic="model"]');
await until(() => [...pick.options].some((option) => option.value === 'qwen3:8b'), 'the diagnostic model');
pick.value = 'qwen3:8b';
pick.dispatchEvent(new Event('change', { bubbles: true }));
panel.querySelector('[data-gpu-diagnostic="start"]').click();
const result = panel.querySelector('.gpu-diagnostic-result');
await until(() => result.getAttribute('data-state') === 'hybrid', 'the diagnostic verdict (' + result.getAttribute('data-state') + ')');
const exportReceipt = panel.querySelector('[data-gpu-diagnostic="export"]');
await until(() => !exportReceipt.disabled, 'the diagnostic export button', 10);
await save('gpu_diagnostic', exportReceipt, () => JSON.stringify(window.__KORVANTA_PAGE__.gpuDiagnostic.snapshot(), null, 2));

// The digital twin of the scanned machine, both forms.
open('machine', '.upgrade-digital-twin-panel');
await save('twin_json', byId('downloadDigitalTwinJsonBtn'));
await save('twin_markdown', byId('downloadDigitalTwinMarkdownBtn'));

// The RecallSmith note, as the box shows it.
open('assistant', '.memory-panel');
byId('memoryBtn').click();
const download = byId('downloadBtn');
await until(() => !download.disabled, 'the note (status: ' + status() + ')');
await save('memory', download, () => byId('memoryText').value);

// The recipe evidence: written by the core in the application's folder.
const recipe = byId('downloadWindowsRecipeBtn');
await until(() => !recipe.disabled, 'the recipe button', 10);
built.length = 0;
recipe.click();
await until(() => /RECETTE-RESULTAT\.json/.test(status()), 'the recipe (status: ' + status() + ')', 20);
await pause(1500);
saves.recipe = { blobs: await Promise.all(built.map((blob) => blob.text())), sent: recipes, status: status() };
// The machine's key, as its card shows it (the twin's files are named by it).
return { saves, machine_key: byId('machineKey').textContent };
