// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT), after the line that
// desktop-trialworks.sh puts first (const FIXTURES: the workstack and router documents the core seals). The
// TrialWorks panel in the real window, as a person uses it once the composer and the router have their documents:
// the workflows workspace, "Sceller 5 seeds privés", "Préparer l'expérience"; then the panel is left in view, the
// core is told so by a command it does not have (trialworks_probe_ready), and the window stays as it is drawn
// until the caller presses Control. Answers the badges, the status line and the box as shown.
const until = async (check, what, seconds = 90) => {
  for (let waited = 0; waited < seconds * 10; waited += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('timed out waiting for ' + what);
};
const byId = (id) => document.getElementById(id);
const text = (id) => byId(id).textContent;
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

window.__KORVANTA_PAGE__.provide({
  workstackComposerPlan: () => FIXTURES.workstack,
  capabilityRouterResult: () => FIXTURES.router_result,
});
byId('workspaceWorkflowsBtn').click();
const sections = byId('workspaceSectionSelect');
sections.value = '.trialworks-panel';
sections.dispatchEvent(new Event('change', { bubbles: true }));
await until(() => text('trialWorksVaultState') === 'non scellée', 'the vault status (' + text('trialWorksVaultState') + ')');
window.__KORVANTA_PAGE__.lookup('renderTrialWorksPanel')();
const facts = { ready: text('trialWorksState') };

byId('trialWorksExecutionDetails').open = true;
byId('sealTrialWorksVaultBtn').click();
await until(() => text('trialWorksVaultState') === 'scellée localement', 'the seal (' + text('statusText') + ')');
facts.sealed = { status: text('statusText'), button: text('sealTrialWorksVaultBtn'), box: byId('trialWorksVaultBox').innerText };
byId('trialWorksExecutionDetails').open = false;

byId('compileTrialWorksBtn').click();
await until(() => !/^Préparation/.test(text('statusText')) && text('trialWorksState') !== 'préflight local', 'the compile');
await frames();
facts.compiled = {
  badge: text('trialWorksState'),
  status: text('statusText'),
  summary: text('trialWorksExecutionSummary'),
  box: byId('trialWorksBox').innerText,
};

const notice = byId('statusNotice');
if (notice) notice.hidden = true;
document.querySelector('.trialworks-panel').scrollIntoView({ block: 'start' });
await frames();
window.__KORVANTA_SHELL__.core.invoke('trialworks_probe_ready').catch(() => {});
await new Promise((resolve) => {
  const done = () => {
    removeEventListener('keydown', seen, true);
    clearTimeout(timer);
    resolve();
  };
  const seen = (event) => event.key === 'Control' && done();
  const timer = setTimeout(done, 60_000);
  addEventListener('keydown', seen, true);
});
return facts;
