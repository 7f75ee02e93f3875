// Probe of desktop-frozen.sh, run after every load of the window (KVH_PAGE_PROBE_EACH_LOAD): the page once built
// and drawn, the restart notice the window left for it, and whether the page shows that notice; then each click
// the page takes.
await until(() => document.readyState === 'complete' && byId('statusText'), 'the page');
// Each click the page takes is told to the test (the reply log records the
// call), by the half of the page it was made in.
document.addEventListener('click', (event) => {
  const half = event.clientY < window.innerHeight / 2 ? 'top' : 'bottom';
  window.__KORVANTA_SHELL__?.core?.invoke(`frozen_probe_click_${half}_`).catch(() => {});
}, true);
// Two frames: the page has been drawn since it was built.
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const note = window.__KORVANTA_RESTART__?.message ?? '';
const shown = () => Boolean(note) && document.body.innerText.includes(note);
if (note) await until(shown, 'the restart notice on the page', 10).catch(() => {});
return {
  page: location.pathname,
  note,
  shown: shown(),
  shell: Boolean(window.__KORVANTA_SHELL__?.core),
};
