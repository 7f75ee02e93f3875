// Probe of desktop-arena-typing.sh: the stack arena's rows in view, and the
// centres of the four "Version exacte" fields on the screen named to the
// test; then what the page shows as the test types, in calls the reply log
// records: a field that takes the focus, what a field reads after each key,
// and the badge once it reads ready. Once the test has clicked into each
// field and typed its version, it presses Shift: the fields' values and the
// arena's badge are answered.
open('workflows', '.trialworks-panel');
await until(() => byId('trialWorksStackArenaDetails'), 'the arena');
byId('trialWorksStackArenaDetails').open = true;
// the section's own smooth scroll to the panel first
await pause(1200);
const fields = [...document.querySelectorAll('[data-stack-stage-field="version"]')];
fields[1].scrollIntoView({ block: 'center', behavior: 'instant' });
await pause(300);
const tell = (text) => window.__KORVANTA_SHELL__.core.invoke(text).catch(() => {});
fields.forEach((field, index) => {
  field.addEventListener('focus', () => tell(`arena_focus_${index}_`));
  field.addEventListener('input', () => tell(`arena_field_${index}_reads_${field.value}_`));
});
// The badge, drawn once the typing pauses: ready once all four are read.
const badge = byId('trialWorksStackArenaState');
new MutationObserver(() => badge.textContent === 'prêt à sceller' && tell('arena_badge_ready_'))
  .observe(badge, { childList: true, characterData: true, subtree: true });
await nameScreenPlaces('arena_fields', fields);
await heldUntilKey('Shift', 120);
return { values: fields.map((field) => field.value), badge: byId('trialWorksStackArenaState').textContent };
