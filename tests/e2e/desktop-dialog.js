// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT): the runtime install, a
// synchronous command that asks the native confirmation on the main thread, twice; desktop-dialog.sh answers the
// dialogs (refused, then confirmed). Its answers, as JSON.
const invoke = window.__KORVANTA_SHELL__.core.invoke;
const answers = [];
for (let i = 0; i < 2; i += 1) {
  try {
    answers.push(await invoke('install_ollama_runtime', {}));
  } catch (error) {
    answers.push({ thrown: String(error) });
  }
}
return answers;
