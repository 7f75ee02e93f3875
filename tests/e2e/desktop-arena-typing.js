// Probe of desktop-arena-typing.sh: the stack arena's rows in view; the
// pointer the test moves over the window gives the page's place on the
// screen (the event's screen and client coordinates), and the centres of the
// four "Version exacte" fields on the screen are named in a call the reply
// log records. Once the test has clicked into each field and typed its
// version, it presses Shift: the fields' values and the arena's badge are
// answered.
open('workflows', '.trialworks-panel');
await until(() => byId('trialWorksStackArenaDetails'), 'the arena');
byId('trialWorksStackArenaDetails').open = true;
// the section's own smooth scroll to the panel first
await pause(1200);
const fields = [...document.querySelectorAll('[data-stack-stage-field="version"]')];
fields[1].scrollIntoView({ block: 'center', behavior: 'instant' });
await pause(300);
const offset = await new Promise((resolve) => {
  addEventListener('mousemove', (event) => resolve([event.screenX - event.clientX, event.screenY - event.clientY]), { once: true, capture: true });
  window.__KORVANTA_SHELL__.core.invoke('arena_pointer_wanted').catch(() => {});
});
const centres = fields.map((field) => {
  const box = field.getBoundingClientRect();
  return `${Math.round(offset[0] + box.x + box.width / 2)}_${Math.round(offset[1] + box.y + box.height / 2)}`;
});
window.__KORVANTA_SHELL__.core.invoke('arena_fields_' + centres.join('_')).catch(() => {});
await heldUntilKey('Shift', 120);
return { values: fields.map((field) => field.value), badge: byId('trialWorksStackArenaState').textContent };
