// Run by the GTK host of a test build once the page has loaded (KVH_PAGE_PROBE_SCRIPT): a benchmark started from its
// button, whose native confirmation desktop-running.sh answers after a few seconds. Each change of the window's
// focus, of the line under the button and of the places of the controls under it, with its time from the click;
// as JSON.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const panel = document.querySelector('.benchmark-panel');
const line = () => [...panel.querySelectorAll('.running-line')].find((element) => element.checkVisibility({ visibilityProperty: true }));
// the controls under the line's room, and where each is
const under = () => {
  const room = panel.querySelector('.running-line').getBoundingClientRect();
  return [...panel.querySelectorAll('button, input, select, textarea')].filter((control) => control.checkVisibility() && control.getBoundingClientRect().top >= room.bottom);
};
const place = (control) => ['x', 'y', 'width', 'height'].map((side) => control.getBoundingClientRect()[side]).join(' ');
await __KORVANTA_PAGE__.scanMachine();
__KORVANTA_PAGE__.revealWorkspacePanel('tests', panel, 'start');
const input = document.getElementById('benchmarkModelInput');
input.value = 'llama3:latest';
input.dispatchEvent(new Event('input', { bubbles: true }));
// the window focused by the test, as a person's click gives it the focus
for (let waited = 0; !document.hasFocus() && waited < 30000; waited += 100) await sleep(100);
await sleep(500);
const controls = under();
const before = controls.map(place);
const events = [];
let start = 0;
for (const type of ['blur', 'focus']) window.addEventListener(type, (event) => event.target === window && events.push([Date.now() - start, type]));
const seen = [];
let last = '';
const button = document.getElementById('benchmarkBtn');
start = Date.now();
button.click();
for (let done = false; !done && Date.now() - start < 60000; ) {
  await sleep(50);
  const now = line()?.textContent ?? '';
  const moved = controls.some((control, index) => place(control) !== before[index]);
  const state = JSON.stringify([now, moved]);
  if (state !== last) seen.push([Date.now() - start, now, moved]);
  last = state;
  done = !button.disabled && now === '' && seen.some(([, text]) => text !== '');
}
return { controls: controls.length, events, seen, status: document.getElementById('statusText').textContent, focused: document.hasFocus() };
