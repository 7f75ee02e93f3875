// Probe of desktop-place.sh, run after every load of the window (KVH_PAGE_PROBE_EACH_LOAD). On the first page:
// the benchmark's model and prompt and the chat's question typed as a person types them (an input event each), the
// benchmark's section left open. On each page after that: what came back of them, as the fields and the open
// section show it and as the page says it (placeRestored). On the stopped page: its button, whose centre is named
// to the test, which clicks it.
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
  field.focus();
  field.value = text;
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }));
};
const shown = () => ({
  page: 'app',
  step,
  tab: byId('appShell').getAttribute('data-workspace-tab'),
  section: byId('workspaceSectionSelect').value,
  model: byId('benchmarkModelInput').value,
  prompt: byId('benchmarkPromptInput').value,
  question: byId('chatPromptInput').value,
  key: byId('boardObserverApiKey').value,
  restored: window.__KORVANTA_PAGE__.placeRestored(),
});
if (step === 0) {
  typed('chatPromptInput', 'Quel modèle garder pour coder ?');
  byId('boardObserverApiKey').value = 'clé-de-test-jamais-gardée';
  byId('boardObserverApiKey').dispatchEvent(new Event('input', { bubbles: true }));
  open('tests', '.benchmark-panel');
  typed('benchmarkModelInput', 'qwen3:0.6b');
  typed('benchmarkPromptInput', 'Combien de VRAM faut-il ?');
  byId('benchmarkPromptInput').scrollIntoView({ block: 'center' });
  await pause(300);
}
return shown();
