// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT), after the line that
// desktop-trialworks.sh puts first (const FIXTURES: the workstack and router documents the core seals) and
// support/page-steps.js. The TrialWorks panel in the real window, as a person uses it once the composer and the
// router have their documents: the workflows workspace, "Sceller 5 seeds privés", "Préparer l'expérience",
// "Préparer les espaces", "Tester l'isolation" (real bubblewrap), "Vérifier Chromium" (the machine's Chromium under
// bubblewrap); then its execution steps are left in view, the core is told so by a command it does not have (trialworks_probe_ready), and the
// window stays as it is drawn until the caller presses Control. Then the stack arena's compass, compiled from a
// scoreboard of the core, is left in view (trialworks_compass_ready) until the caller presses Shift. Answers the
// badges, the status line and the boxes as shown.
const text = (id) => byId(id).textContent;
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

window.__KORVANTA_PAGE__.provide({
  workstackComposerPlan: () => FIXTURES.workstack,
  capabilityRouterResult: () => FIXTURES.router_result,
});
open('workflows', '.trialworks-panel');
await until(() => text('trialWorksVaultState') === 'non scellée', 'the vault status (' + text('trialWorksVaultState') + ')');
window.__KORVANTA_PAGE__.lookup('renderTrialWorksPanel')();
const facts = { ready: text('trialWorksState') };

byId('trialWorksExecutionDetails').open = true;
byId('sealTrialWorksVaultBtn').click();
await until(() => text('trialWorksVaultState') === 'scellée localement', 'the seal (' + status() + ')');
facts.sealed = { status: status(), button: text('sealTrialWorksVaultBtn'), box: byId('trialWorksVaultBox').innerText };
byId('trialWorksExecutionDetails').open = false;

byId('compileTrialWorksBtn').click();
await until(() => !/^Préparation/.test(status()) && text('trialWorksState') !== 'préflight local', 'the compile');
await frames();
facts.compiled = {
  badge: text('trialWorksState'),
  status: status(),
  summary: text('trialWorksExecutionSummary'),
  box: byId('trialWorksBox').innerText,
};

// the later steps: "Préparer les espaces" (nothing to replace, so nothing asked), then "Tester l'isolation"
byId('trialWorksExecutionDetails').open = true;
byId('prepareTrialWorksSandboxBtn').click();
await until(() => text('trialWorksSandboxState') === 'workspaces vérifiés', 'the workspaces (' + status() + ')');
facts.prepared = { status: status(), box: byId('trialWorksSandboxBox').innerText, isolation: text('trialWorksIsolationState') };
byId('probeTrialWorksIsolationBtn').click();
await until(() => !['à tester', 'canari en cours'].includes(text('trialWorksIsolationState')), 'the isolation probe');
await frames();
facts.isolated = {
  badge: text('trialWorksIsolationState'),
  status: status(),
  box: byId('trialWorksIsolationBox').innerText,
  runner: text('trialWorksRunnerState'),
  summary: text('trialWorksExecutionSummary'),
};

// "Vérifier Chromium": one headless Chromium on a minimal page under bubblewrap
byId('probeTrialWorksRuntimeBtn').click();
await until(() => !['à vérifier', 'test Chromium en cours'].includes(text('trialWorksRuntimeState')), 'the Chromium preflight');
await frames();
facts.runtime = {
  badge: text('trialWorksRuntimeState'),
  status: status(),
  box: byId('trialWorksRuntimeBox').innerText,
  copy: byId('copyTrialWorksRuntimeCommandBtn').hidden ? 'hidden' : 'shown',
  summary: text('trialWorksExecutionSummary'),
};

const notice = byId('statusNotice');
if (notice) notice.hidden = true;
document.querySelector('.trialworks-sandbox').scrollIntoView({ block: 'start' });
await frames();
window.__KORVANTA_SHELL__.core.invoke('trialworks_probe_ready').catch(() => {});
await heldUntilControl();

// the stack arena's compass on a scoreboard the core compiles from two arrangements' five accepted runs each;
// held until the caller presses Shift
const board = await window.__KORVANTA_SHELL__.core.invoke('compile_trialworks_stack_scoreboard', {
  request: { schema: 'korvanta.trialworks_stack_scoreboard_request.v2', runs: FIXTURES.stack_attempts.greenfield },
});
window.__KORVANTA_PAGE__.state.trialWorksStackScoreboard = board;
byId('trialWorksExecutionDetails').open = false;
byId('trialWorksStackArenaDetails').open = true;
byId('trialWorksStackCompassDetails').open = true;
window.__KORVANTA_PAGE__.lookup('renderTrialWorksStackCompass')();
byId('compileTrialWorksStackCompassBtn').click();
await until(() => text('trialWorksStackCompassState') === '2 arrangements · 5 lectures', 'the compass (' + status() + ')');
await frames();
facts.compass = {
  status: status(),
  lenses: [...document.querySelectorAll('#trialWorksStackCompassBox .trialworks-stack-compass-lens')].map((card) => card.dataset.axis),
};
byId('trialWorksStackCompassDetails').scrollIntoView({ block: 'start' });
await frames();
window.__KORVANTA_SHELL__.core.invoke('trialworks_compass_ready').catch(() => {});
await heldUntilKey('Shift');
return facts;
