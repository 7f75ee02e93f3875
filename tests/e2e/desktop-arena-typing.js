// Probe of desktop-arena-typing.sh: the stack arena's rows in view, and the
// centres of the four "Version exacte" fields on the screen named to the
// test. Once the test has clicked into each field and typed its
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
await nameScreenPlaces('arena_fields', fields);
await heldUntilKey('Shift', 120);
return { values: fields.map((field) => field.value), badge: byId('trialWorksStackArenaState').textContent };
