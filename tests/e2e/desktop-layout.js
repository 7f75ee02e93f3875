// Run by the GTK host of a test build as the body of an async function once the page has loaded
// (KVH_PAGE_PROBE_SCRIPT): layout facts of the page in the real WebKitGTK window, as JSON.
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
await document.fonts.ready;
await new Promise((resolve) => setTimeout(resolve, 1000));
await frames();

const box = (selector) => {
  const element = document.querySelector(selector);
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  const style = getComputedStyle(element);
  const x = Math.min(Math.max(rect.left + rect.width / 2, 0), innerWidth - 1);
  const y = Math.min(Math.max(rect.top + Math.min(rect.height / 2, 10), 0), innerHeight - 1);
  const hit = document.elementFromPoint(x, y);
  return {
    top: rect.top, bottom: rect.bottom, left: rect.left, right: rect.right, width: rect.width, height: rect.height,
    display: style.display, visibility: style.visibility, on_top: Boolean(hit && element.contains(hit)),
  };
};

const work = document.querySelector('.helmora-main');
const facts = {
  viewport: { width: innerWidth, height: innerHeight },
  document: {
    scroll_width: document.scrollingElement.scrollWidth,
    client_width: document.scrollingElement.clientWidth,
  },
  work_area: { scroll_width: work.scrollWidth, client_width: work.clientWidth },
  status_bar: box('.machine-summary-strip'),
  home: Object.fromEntries(['#homeInstruments', '#essentialJourney', '#featureIndex'].map((s) => [s, box(s)])),
};

// The head stays at the top of the work area when it scrolls.
work.scrollTop = 600;
await frames();
facts.scrolled = { scroll_top: work.scrollTop, head: box('.topbar'), status_bar: box('.machine-summary-strip') };
work.scrollTop = 0;
await frames();

// The room kept for the live monitor, written as the status panel writes it
// on each element that reads it (it is not inherited), reaches the shell's
// last row.
const shellRows = () => getComputedStyle(document.getElementById('appShell')).gridTemplateRows.split(' ');
const writeMonitorRoom = (room) => {
  for (const reader of [document.documentElement, document.body, document.getElementById('appShell'), document.getElementById('statusNotice')]) {
    reader?.style.setProperty('--operation-monitor-room', room);
  }
};
writeMonitorRoom('120px');
await frames();
facts.monitor_room = { open: shellRows().at(-1), work_bottom: work.getBoundingClientRect().bottom };
writeMonitorRoom('0px');
await frames();
facts.monitor_room.shut = shellRows().at(-1);
facts.monitor_room.work_bottom_shut = work.getBoundingClientRect().bottom;

// In every workspace, no button's label is cut: its text fits inside its
// padding, and no scrolling box around it hides a part of it.
facts.cut_buttons = [];
for (const tab of ['workspaceOverviewBtn', 'workspaceMachineBtn', 'workspaceModelsBtn', 'workspaceTestsBtn',
  'workspaceAssistantBtn', 'workspaceWorkflowsBtn', 'workspaceAccountBtn']) {
  document.getElementById(tab).click();
  await frames();
  for (const button of document.querySelectorAll('#workspaceContent button, .topbar button')) {
    if (button.getClientRects().length === 0 || button.textContent.trim() === '') continue;
    const outer = button.getBoundingClientRect();
    const style = getComputedStyle(button);
    const range = document.createRange();
    range.selectNodeContents(button);
    const text = range.getBoundingClientRect();
    const room = outer.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth);
    let hidden = false;
    for (let box = button.parentElement; box && box !== work; box = box.parentElement) {
      const overflow = getComputedStyle(box);
      if (overflow.overflowX === 'visible' && overflow.overflowY === 'visible') continue;
      const area = box.getBoundingClientRect();
      hidden = outer.left < area.left - 0.5 || outer.right > area.right + 0.5;
      break;
    }
    if (text.width > room + 0.5 || hidden) {
      facts.cut_buttons.push({ workspace: tab, id: button.id, text: button.textContent.trim().slice(0, 60), text_width: text.width, room, hidden });
    }
  }
}
document.getElementById('workspaceOverviewBtn').click();
await frames();

// The window stays as it is drawn until the caller has looked at it: it presses Control (60 s at most).
await new Promise((resolve) => {
  const done = () => {
    removeEventListener('keydown', seen, true);
    clearTimeout(timer);
    resolve();
  };
  const seen = (event) => event.key === 'Control' && done();
  const timer = setTimeout(done, 60_000);
  addEventListener('keydown', seen, true);
});
return facts;
