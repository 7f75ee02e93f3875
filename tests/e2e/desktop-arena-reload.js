// Probe of desktop-arena-reload.sh, run after every load of the window (KVH_PAGE_PROBE_EACH_LOAD). On the first
// page, the stack arena set up as a person does it: the hidden suite sealed, the local-solo preset with its
// version typed, the arrangement sealed, its kit exported (the test answers the folder chooser), the stopwatch run
// for a second, the consent ticked; then "Évaluer le dossier final", whose chooser and confirmation the test
// answers; answered once the evaluation's line shows. On the page after the end: what it shows 1 s after its
// start (the arena, its line, its set-up, the restart notice, the badges to correct), held until the test has
// shot it (Control); scrolled to the arena's plan, held until the test has shot it (Shift); then the same once
// the evaluation's answer was taken back, the attempt in view, held until the test has shot it (Control).
await until(() => document.readyState === 'complete' && byId('statusText') && window.__KORVANTA_PAGE__, 'the page');
const STEP = 'desktop-arena-reload-step';
const step = Number(localStorage.getItem(STEP) || '0');
localStorage.setItem(STEP, String(step + 1));
const tell = (text) => window.__KORVANTA_SHELL__.core.invoke(text).catch(() => {});
const text = (id) => byId(id).textContent;
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const typed = (field, value) => {
  field.value = value;
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: value }));
};
// The evaluation's line under its button, as it reads; null while hidden.
const runningLine = () => {
  let line = byId('evaluateTrialWorksStackBtn').closest('.row-actions, .panel-title')?.nextElementSibling;
  while (line && !line.classList.contains('running-line')) line = line.nextElementSibling;
  return line && !line.hidden && line.checkVisibility({ visibilityProperty: true }) ? line.textContent : null;
};
const setUp = () => ({
  arena: text('trialWorksStackArenaState'),
  vault: text('trialWorksVaultState'),
  preset: byId('trialWorksStackPreset').value,
  versions: [...document.querySelectorAll('[data-stack-stage-field="version"]')].map((field) => field.value),
  plan: byId('trialWorksStackPlanBox').querySelector('strong')?.textContent ?? '',
  timer: text('trialWorksStackTimer'),
  consent: byId('trialWorksStackArtifactConsent').checked,
  evaluate: byId('evaluateTrialWorksStackBtn').disabled ? 'disabled' : 'enabled',
  line: runningLine(),
  attempts: document.querySelectorAll('#trialWorksStackRunsBox > .trialworks-stack-run').length,
  summary: text('trialWorksExecutionSummary'),
  // the lines of the panel that say something is to be corrected
  fix: document.querySelector('.trialworks-panel').innerText.match(/[^\n]*à corriger[^\n]*/g) ?? [],
});
// The badges and boxes that say a step is to be corrected.
const toCorrect = () =>
  [...document.querySelectorAll('[data-status-tone="bad"], .is-bad')].map((element) => element.id || element.className).filter(Boolean);
const notice = () => (byId('restartNotice') && !byId('restartNotice').hidden ? byId('restartNoticeText').textContent : '');
// ID's element scrolled to the top of the window
const inView = async (id) => {
  byId(id).scrollIntoView({ block: 'start', behavior: 'instant' });
  await frames();
};

if (step === 0) {
  open('workflows', '.trialworks-panel');
  await until(() => text('trialWorksVaultState') === 'non scellée', 'the vault status (' + text('trialWorksVaultState') + ')');
  byId('trialWorksStackArenaDetails').open = true;
  byId('sealTrialWorksVaultBtn').click();
  await until(() => text('trialWorksVaultState') === 'scellée localement', 'the seal (' + status() + ')');
  const preset = byId('trialWorksStackPreset');
  preset.value = 'local-solo';
  preset.dispatchEvent(new Event('change', { bubbles: true }));
  typed(document.querySelector('[data-stack-stage="0"] [data-stack-stage-field="version"]'), 'qwen3:8b');
  await until(() => !byId('compileTrialWorksStackBtn').disabled, 'the arrangement to be ready (' + text('trialWorksStackArenaState') + ')');
  byId('compileTrialWorksStackBtn').click();
  await waitStatus(/^Arrangement TrialWorks scellé sans lancer les IA$/, 'the arrangement sealed');
  byId('exportTrialWorksStackBtn').click();
  await waitStatus(/^Kit Korvanta-TrialWorks-twsa-[0-9a-f]{24} exporté$/, 'the kit exported', 90);
  byId('startTrialWorksStackTimerBtn').click();
  await until(() => text('trialWorksStackTimer') === '00:00:01', 'the stopwatch at one second', 10);
  byId('stopTrialWorksStackTimerBtn').click();
  byId('trialWorksStackArtifactConsent').click();
  await until(() => !byId('evaluateTrialWorksStackBtn').disabled, 'the evaluation to be ready (' + status() + ')', 10);
  const before = { ...setUp(), correct: toCorrect() };
  byId('evaluateTrialWorksStackBtn').click();
  await until(() => runningLine() !== null, 'the evaluation\'s line (' + status() + ')', 120);
  return { page: 'app', step, before, line: runningLine(), busy: setUp().arena };
}

// 1 s after the page's start, as the window shows it
await pause(Math.max(0, 1000 - performance.now()));
const atOne = {
  at_ms: Math.round(performance.now()), ...setUp(), fold: byId('trialWorksStackArenaDetails').open,
  notice: notice(), correct: toCorrect(), status: status(),
};
tell('arena_reload_one_second');
await heldUntilControl();
// scrolled to the arena's plan, as a person scrolls to it
await inView('trialWorksStackPlanBox');
const scrolled = { at_ms: Math.round(performance.now()), ...setUp(), notice: notice() };
tell('arena_reload_scrolled');
await heldUntilKey('Shift');
await waitStatus(/^Tu avais lancé cette évaluation avant la relance de la page/, 'the kept evaluation', 240);
await until(() => notice().endsWith('reprise.'), 'the notice once the evaluation was taken', 10);
await until(() => runningLine() === null, 'the line to go', 10);
const taken = { at_ms: Math.round(performance.now()), ...setUp(), notice: notice(), correct: toCorrect(), status: status() };
// the consent, the button and the attempt in view
await inView('trialWorksStackArtifactConsent');
tell('arena_reload_taken');
await heldUntilControl();
return { page: 'app', step, atOne, scrolled, taken, restored: window.__KORVANTA_PAGE__.placeRestored() };
