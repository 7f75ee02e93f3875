// Probe of desktop-clipboard.sh: the memory note's "Copier", first clicked by
// the page itself (no person behind it, the webview refuses the write), then
// named to the test, which clicks it through XTest and presses Shift: the
// status line after each click and the clipboard read back are answered.
open('assistant', '.memory-panel');
await until(() => byId('memoryText')?.getClientRects().length, 'the memory panel');
await pause(1200);
// a note in the box, as "Générer" leaves one after an analysis
byId('memoryText').value = 'Note copiée depuis la fenêtre';
const copy = byId('copyBtn');
copy.disabled = false;
copy.scrollIntoView({ block: 'center', behavior: 'instant' });
await pause(300);
byId('statusText').textContent = '';
copy.click();
await until(() => status() !== '', 'the refused copy\'s status', 10);
const refused = status();
byId('statusText').textContent = '';
// The clipboard takes a write only from a focused document: the window has
// the focus before the person clicks, as it has once shown.
await until(() => document.hasFocus(), 'the window focused', 60);
await nameScreenPlaces('copy_button', [copy]);
await heldUntilKey('Shift', 120);
const clicked = status();
const copied = await navigator.clipboard.readText().catch((error) => 'lecture refusée : ' + error.name);
return { refused, clicked, copied };
