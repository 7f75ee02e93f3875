// Probe of desktop-place.sh, run after every load of the window (KVH_PAGE_PROBE_EACH_LOAD). On the first page:
// the chat's question and the board's key typed as a person types them (an input event each), then a benchmark of
// llama3:latest with its own prompt started, which the test confirms in its native dialog. On the page after the
// end, read 1 s after its start: the benchmark's running line, its button and fields, the chat's question, the open
// section and what the page says came back (placeRestored). On the page after the stopped page: the same fields.
// On the stopped page: its button, whose centre is named to the test, which clicks it.
if (location.pathname === '/__shell/arret.html') {
  const retry = byId('retry');
  await until(() => document.activeElement === retry, 'the focus on the button', 10).catch(() => {});
  nameScreenPlaces('retry', [retry]);
  return { page: 'stopped' };
}
await until(() => document.readyState === 'complete' && byId('statusText') && window.__KORVANTA_PAGE__, 'the page');
const STEP = 'desktop-place-step';
const step = Number(localStorage.getItem(STEP) || '0');
localStorage.setItem(STEP, String(step + 1));
const typed = (id, text) => {
  const field = byId(id);
  field.value = text;
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }));
};
// The running line under the benchmark's button, as it reads; null while hidden.
const runningLine = () => {
  let line = byId('benchmarkBtn').closest('.row-actions, .panel-title')?.nextElementSibling;
  while (line && !line.classList.contains('running-line')) line = line.nextElementSibling;
  return line && line.checkVisibility({ visibilityProperty: true }) ? line.textContent : null;
};
const shown = () => ({
  page: 'app',
  step,
  at_ms: Math.round(performance.now()),
  tab: byId('appShell').getAttribute('data-workspace-tab'),
  section: byId('workspaceSectionSelect').value,
  line: runningLine(),
  disabled: byId('benchmarkBtn').disabled,
  model: byId('benchmarkModelInput').value,
  prompt: byId('benchmarkPromptInput').value,
  question: byId('chatPromptInput').value,
  key: byId('boardObserverApiKey').value,
  restored: window.__KORVANTA_PAGE__.placeRestored(),
});
if (step === 0) {
  typed('chatPromptInput', 'Quel modèle garder pour coder ?');
  typed('boardObserverApiKey', 'clé-de-test-jamais-gardée');
  await analyseMachine();
  open('tests', '.benchmark-panel');
  typed('benchmarkModelInput', 'llama3:latest');
  typed('benchmarkPromptInput', 'Combien de VRAM faut-il ?');
  byId('benchmarkBtn').click();
  await waitStatus(/^Confirme le benchmark llama3:latest/, 'the benchmark to ask its confirmation');
  return shown();
}
// 1 s after the page's start
await pause(Math.max(0, 1000 - performance.now()));
const seen = shown();
if (step === 1) {
  byId('benchmarkBtn').closest('.panel').scrollIntoView({ block: 'start' });
  await pause(200);
}
return seen;
