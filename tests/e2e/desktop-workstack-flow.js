// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT), after the line that
// desktop-workstack-flow.sh puts first (const PLANKA: the stand-in's address, board id and key) and
// support/page-steps.js. The agent road as a person walks it in the real window, with nothing handed to the page:
// the board's address, id and key typed, "Observer", "Préparer" on the first card, the priority, "Compiler le
// plan", a context typed after it (the plan's box keeps its height) and the plan compiled again, the router's
// objective and "Détecter et proposer"; the routing is then left in view, the core is told so
// by a command it does not have (workstack_flow_ready), and the window stays as it is drawn until the caller
// presses Control. Then TrialWorks from that plan and routing: "Sceller 5 seeds privés", "Préparer
// l'expérience", "Préparer les espaces", "Tester l'isolation", "Vérifier Chromium" and the reference pilot, whose
// confirmation the caller answers; its result is left in view (workstack_pilot_ready) until Control again.
// Answers the badges, the status line and the boxes as shown.
const text = (id) => byId(id).textContent;
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const type = (id, value) => {
  const field = byId(id);
  field.focus();
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));
};
const choose = (id, value) => {
  const field = byId(id);
  field.value = value;
  field.dispatchEvent(new Event('change', { bubbles: true }));
};
const facts = {};

open('workflows', '.board-observer-panel');
type('boardObserverUrl', PLANKA.base);
type('boardObserverBoardId', PLANKA.board);
type('boardObserverApiKey', PLANKA.key);
byId('observeBoardBtn').click();
await until(() => document.querySelector('[data-compose-board-card="planka:c1"]'), 'the board (' + status() + ')');
await frames();
facts.observed = { state: text('boardObserverState'), key: byId('boardObserverApiKey').value, box: byId('boardObserverBox').innerText };

document.querySelector('[data-compose-board-card="planka:c1"]').click();
await until(() => text('workstackComposerState') === 'prêt à compiler', 'the prepared card (' + status() + ')');
facts.prepared = { status: status(), state: text('workstackComposerState'), card: byId('workstackSelectedCard').innerText };

choose('workstackPriority', 'quality');
byId('compileWorkstackBtn').click();
await until(() => text('workstackComposerState') === 'prêt pour validation', 'the plan (' + status() + ')');
await frames();
facts.compiled = { status: status(), state: text('workstackComposerState'), head: byId('workstackComposerBox').firstElementChild.innerText };

// A context typed after the compilation forgets the plan, whose box keeps its
// height: "Compiler le plan" stays in place. Then the plan is compiled again.
const context = byId('workstackLocalContext');
context.focus();
await frames();
const compileTop = () => byId('compileWorkstackBtn').getBoundingClientRect().top;
const beforeEdit = compileTop();
context.value = 'Le plateau clignote aussi.';
context.dispatchEvent(new Event('input', { bubbles: true }));
await frames();
facts.edited = { state: text('workstackComposerState'), moved: compileTop() - beforeEdit };
byId('compileWorkstackBtn').click();
await until(() => text('workstackComposerState') === 'prêt pour validation', 'the plan compiled again (' + status() + ')');

open('workflows', '.capability-router-panel');
choose('capabilityRouterObjective', 'code');
byId('routeCapabilitiesBtn').click();
await until(() => /^Zuderorire Rerude : /.test(status()), 'the routing (' + status() + ')', 120);
await frames();
facts.routed = {
  status: status(),
  summary: document.querySelector('#capabilityRouterBox .capability-router-summary').innerText,
  candidates: [...document.querySelectorAll('#capabilityRouterBox .capability-candidate')].map((row) => row.innerText.split('\n')[0]),
};

const hideNotice = () => {
  const notice = byId('statusNotice');
  if (notice) notice.hidden = true;
};
hideNotice();
byId('capabilityRouterBox').closest('article').scrollIntoView({ block: 'start' });
await frames();
window.__KORVANTA_SHELL__.core.invoke('workstack_flow_ready').catch(() => {});
await heldUntilControl();

// TrialWorks on the composer's plan and the router's proposal
const trialworks = {};
facts.trialworks = trialworks;
open('workflows', '.trialworks-panel');
await until(() => text('trialWorksVaultState') === 'non scellée', 'the vault status (' + text('trialWorksVaultState') + ')');
trialworks.ready = { badge: text('trialWorksState'), box: byId('trialWorksBox').innerText };
byId('trialWorksExecutionDetails').open = true;
byId('sealTrialWorksVaultBtn').click();
await until(() => text('trialWorksVaultState') === 'scellée localement', 'the seal (' + status() + ')');
trialworks.sealed = status();

byId('compileTrialWorksBtn').click();
await until(() => !/^Préparation/.test(status()) && text('trialWorksState') !== 'préflight local', 'the compile');
await frames();
trialworks.compiled = { badge: text('trialWorksState'), status: status(), box: byId('trialWorksBox').innerText };

byId('prepareTrialWorksSandboxBtn').click();
await until(() => text('trialWorksSandboxState') === 'workspaces vérifiés', 'the workspaces (' + status() + ')');
trialworks.prepared = status();
byId('probeTrialWorksIsolationBtn').click();
await until(() => !['à tester', 'canari en cours'].includes(text('trialWorksIsolationState')), 'the isolation probe');
trialworks.isolated = { badge: text('trialWorksIsolationState'), runner: text('trialWorksRunnerState') };
byId('probeTrialWorksRuntimeBtn').click();
await until(() => !['à vérifier', 'test Chromium en cours'].includes(text('trialWorksRuntimeState')), 'the Chromium preflight');
trialworks.runtime = text('trialWorksRuntimeState');
trialworks.runtimeBox = byId('trialWorksRuntimeBox').innerText;

// the reference pilot: its page confirmation is answered by the caller
byId('runTrialWorksPilotBtn').click();
await until(() => !['prêt sur consentement', 'pilote en cours'].includes(text('trialWorksRunnerState')), 'the pilot (' + status() + ')', 280);
await frames();
facts.pilot = { badge: text('trialWorksRunnerState'), status: status(), box: byId('trialWorksRunnerBox').innerText, summary: text('trialWorksExecutionSummary') };

hideNotice();
byId('trialWorksRunnerBox').scrollIntoView({ block: 'center' });
await frames();
window.__KORVANTA_SHELL__.core.invoke('workstack_pilot_ready').catch(() => {});
await heldUntilControl(120);
return facts;
