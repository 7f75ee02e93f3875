// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT): the runtime install, a
// synchronous command that asks the native confirmation on the main thread, twice; then the benchmark, an
// asynchronous command that asks it from the blocking pool, twice. desktop-dialog.sh answers the dialogs. Without an
// Ollama the install asks and the benchmark stops at its installed-model check; with one, the install asks nothing
// and the benchmark asks. Its answers, as JSON.
const invoke = window.__KORVANTA_SHELL__.core.invoke;
const answers = [];
const ask = async (command, args) => {
  try {
    answers.push(await invoke(command, args));
  } catch (error) {
    answers.push({ thrown: String(error) });
  }
};
for (let i = 0; i < 2; i += 1) await ask('install_ollama_runtime', {});
for (let i = 0; i < 2; i += 1) await ask('benchmark_ollama', { request: { model: 'llama3', timeout_seconds: 5 } });
return answers;
