// Run by the GTK host of a test build, installed under a scratch prefix, as the body of an async function once
// the page has loaded (KVH_PAGE_PROBE_SCRIPT): the machine scan's WSL entry, then the page's focus while the
// test covers the window and a second start brings it back. Each step is said to the test through a command
// that does not exist, whose answer lands in KVH_PAGE_PROBE_REPLIES; the window then stays until Control is
// pressed.
const invoke = window.__KORVANTA_SHELL__.core.invoke;
const tell = (step) => invoke(step, {}).catch(() => {});
const next = (type) => new Promise((resolve) => window.addEventListener(type, resolve, { once: true }));

const scan = await invoke('scan_machine', {});
const wsl = scan.runtimes.wsl;

const focus = { at_start: document.hasFocus() };
const lost = next('blur');
tell('installed_probe_ready');
if (focus.at_start) await lost;
focus.covered = document.hasFocus();
const back = next('focus');
tell('installed_probe_covered');
await back;
focus.raised = document.hasFocus();
tell('installed_probe_raised');

await new Promise((resolve) => {
  window.addEventListener('keydown', (event) => {
    if (event.key === 'Control') resolve();
  });
});
return { wsl: { installed: wsl.installed, version: wsl.version, state: wsl.state }, focus };
