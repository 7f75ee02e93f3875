// Put before the body of a page probe by the desktop test that runs it (the GTK host of a test build runs the whole
// as the body of an async function): waits, the page's elements and status line, the workspace's sections, and the
// blobs the page makes, in order, in `built`.
const until = async (check, what, seconds = 90) => {
  for (let waited = 0; waited < seconds * 10; waited += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('timed out waiting for ' + what);
};
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The page's COUNTth file has landed: the desktop test presses Shift in the window for an odd count, Control for
// an even one (support/app.sh, press_on_saves), until the next file lands.
const landed = (count, seconds = 90) => new Promise((resolve, reject) => {
  const key = count % 2 ? 'Shift' : 'Control';
  const timer = setTimeout(() => reject(new Error('timed out waiting for file ' + count + ' to land')), seconds * 1000);
  const seen = (event) => {
    if (event.key !== key) return;
    removeEventListener('keydown', seen, true);
    clearTimeout(timer);
    resolve();
  };
  addEventListener('keydown', seen, true);
});
const byId = (id) => document.getElementById(id);
const status = () => byId('statusText').textContent;
const waitStatus = async (pattern, what, seconds = 60) => {
  await until(() => pattern.test(status()), what + ' (status: ' + status() + ')', seconds);
};
const open = (tab, section) => {
  document.querySelector(`[data-workspace-tab-target="${tab}"]`).click();
  const sections = byId('workspaceSectionSelect');
  if (sections && [...sections.options].some((option) => option.value === section)) {
    sections.value = section;
    sections.dispatchEvent(new Event('change', { bubbles: true }));
  }
};
const built = [];
const createObjectURL = URL.createObjectURL;
URL.createObjectURL = function (object) {
  if (object instanceof Blob) built.push(object);
  return createObjectURL.call(URL, object);
};
// "Analyser ce PC", until the analysis ends.
const analyseMachine = async () => {
  const analyse = byId('essentialAnalyzeBtn');
  analyse.click();
  await until(() => analyse.disabled, 'the analysis to start', 10).catch(() => {});
  await until(() => !analyse.disabled, 'the analysis to end');
};
// The window stays as it is drawn until the desktop test has taken its screenshot: it presses KEY (Control unless
// told; at most SECONDS).
const heldUntilKey = (key = 'Control', seconds = 60) => new Promise((resolve) => {
  const done = () => {
    removeEventListener('keydown', seen, true);
    clearTimeout(timer);
    resolve();
  };
  const seen = (event) => event.key === key && done();
  const timer = setTimeout(done, seconds * 1000);
  addEventListener('keydown', seen, true);
});
const heldUntilControl = (seconds = 60) => heldUntilKey('Control', seconds);
// The centres of ELEMENTS on the screen, for a desktop test's XTest clicks: the page's place on the screen comes
// from the pointer the test moves over the window (screen_places in app.sh), then the centres are named in a call
// the reply log records, as NAME_x_y_x_y…
const nameScreenPlaces = async (name, elements) => {
  const offset = await new Promise((resolve) => {
    addEventListener('mousemove', (event) => resolve([event.screenX - event.clientX, event.screenY - event.clientY]), { once: true, capture: true });
    window.__KORVANTA_SHELL__.core.invoke(name + '_wanted').catch(() => {});
  });
  const centres = elements.map((element) => {
    const box = element.getBoundingClientRect();
    return `${Math.round(offset[0] + box.x + box.width / 2)}_${Math.round(offset[1] + box.y + box.height / 2)}`;
  });
  window.__KORVANTA_SHELL__.core.invoke(name + '_' + centres.join('_')).catch(() => {});
};
