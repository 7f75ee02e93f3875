// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT), after the line that
// desktop-workstack-flow.sh puts first (const PLANKA: the stand-in's address and key) and support/page-steps.js.
// The board observer, the composer and the router as a person uses them in the real window: the board's address,
// id and key typed, "Observer", "Préparer" on the first card, the priority, "Compiler le plan", the router's
// objective and "Détecter et proposer"; the routing is then left in view, the core is told so by a command it
// does not have (workstack_flow_ready), and the window stays as it is drawn until the caller presses Control.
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
type('boardObserverBoardId', '42');
type('boardObserverApiKey', PLANKA.key);
byId('observeBoardBtn').click();
await until(() => document.querySelector('[data-compose-board-card="planka:r1"]'), 'the board (' + status() + ')');
await frames();
facts.observed = { state: text('boardObserverState'), key: byId('boardObserverApiKey').value, box: byId('boardObserverBox').innerText };

document.querySelector('[data-compose-board-card="planka:r1"]').click();
await until(() => text('workstackComposerState') === 'prêt à compiler', 'the prepared card (' + status() + ')');
facts.prepared = { status: status(), state: text('workstackComposerState'), card: byId('workstackSelectedCard').innerText };

choose('workstackPriority', 'quality');
byId('compileWorkstackBtn').click();
await until(() => text('workstackComposerState') === 'prêt pour validation', 'the plan (' + status() + ')');
await frames();
facts.compiled = { status: status(), state: text('workstackComposerState'), head: byId('workstackComposerBox').firstElementChild.innerText };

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

const notice = byId('statusNotice');
if (notice) notice.hidden = true;
byId('capabilityRouterBox').closest('article').scrollIntoView({ block: 'start' });
await frames();
window.__KORVANTA_SHELL__.core.invoke('workstack_flow_ready').catch(() => {});
await heldUntilControl();
return facts;
