// The line of a panel that says one of its actions runs, and for how long:
// « Évaluation en cours… 12 s ». It shows as the action starts (once the
// person answered the native dialog the action opens first), counts each
// second and goes at its end. It stands after the row of the control that
// starts the action (its ".row-actions", or the panel's title when the
// control sits there, else the control itself), in a room kept for it from
// the page's start, so that nothing under it moves as it shows or goes; a
// screen reader hears the line once, not each second.
import { setText } from "./view.js";

const TICK_MS = 1000;
// A run that opens a native dialog: when no dialog took the window's focus
// within ASK_MS, the run goes on without one (answered without showing) and
// its line counts from then.
export const ASK_MS = 1000;
// The focus back from a dialog: the person answered once no other dialog
// (a chooser, then its confirmation) takes it within SETTLE_MS.
export const SETTLE_MS = 500;

// The time spent, SECONDS, as the line says it: "12 s", "1 min 05 s".
export function spentText(seconds) {
  const whole = Math.max(0, Math.floor(Number(seconds) || 0));
  if (whole < 60) return whole + " s";
  return Math.floor(whole / 60) + " min " + String(whole % 60).padStart(2, "0") + " s";
}

function lineElement() {
  const element = document.createElement("p");
  element.className = "running-line";
  element.setAttribute("role", "status");
  const label = document.createElement("span");
  label.className = "running-line-label";
  const time = document.createElement("span");
  time.className = "running-line-time";
  time.setAttribute("aria-hidden", "true");
  element.append(label, " ", time);
  element.dataset.state = "idle";
  return { element, label, time };
}

// The window's focus as the runs waiting for a dialog's answer follow it: a
// native dialog over the window takes it, and gives it back once answered.
const focusTakers = new Set();
function followFocus(take) {
  const target = globalThis.window;
  if (focusTakers.size === 0 && target?.addEventListener) {
    target.addEventListener("blur", focusChanged);
    target.addEventListener("focus", focusChanged);
  }
  focusTakers.add(take);
  return () => {
    focusTakers.delete(take);
    if (focusTakers.size === 0 && target?.removeEventListener) {
      target.removeEventListener("blur", focusChanged);
      target.removeEventListener("focus", focusChanged);
    }
  };
}
function focusChanged(event) {
  // the window's own focus, not that of an element in it
  if (event.target !== globalThis.window) return;
  for (const take of [...focusTakers]) take(event.type === "focus");
}

// A line placed after the row of the element PLACE answers, made as soon as
// that element is there (the page's install, else the first run).
// during(LABEL, WORK, options) shows it while WORK (a function answering a
// promise) runs and answers WORK's value; of two runs at once the line says
// the later one shown, then the other again.
// options.since: when the action started, if before (a run a page before
// this one started, which this page draws until its answer comes).
// options.asks: WORK opens a native dialog first (a confirmation, a folder
// chooser): the line waits for the person's answer and counts from it.
export function runningLine(place, now = () => Date.now()) {
  const runs = [];
  let line = null;
  let timer = 0;

  function made() {
    const at = place();
    const anchor = at?.closest?.(".row-actions, .panel-title") ?? at;
    if (!anchor?.after) return line;
    line ??= lineElement();
    // made, or its row drawn again (also a row drawn before it is shown)
    if (anchor.parentNode && anchor.nextElementSibling !== line.element) anchor.after(line.element);
    return line;
  }

  function draw() {
    made();
    const run = runs.filter((entry) => entry.started !== null).at(-1);
    if (!run) {
      clearInterval(timer);
      timer = 0;
      // its room kept, with nothing left to read in it
      setText(line.label, "");
      setText(line.time, "");
      line.element.dataset.state = "idle";
      return;
    }
    setText(line.label, run.label + "…");
    setText(line.time, spentText((now() - run.started) / 1000));
    line.element.dataset.state = "running";
    if (!timer) timer = setInterval(draw, TICK_MS);
  }

  // RUN shown from now on; its focus no longer followed once the person
  // answered.
  function confirmed(run, at) {
    run.started = at;
    clearTimeout(run.wait);
    if (run.answered) run.unfollow();
    draw();
  }

  // The run waits for the dialog: until the focus leaves and comes back
  // (then SETTLE_MS without another dialog), or ASK_MS without a dialog.
  // A dialog that came after ASK_MS hides the run again until it is answered.
  function awaitAnswer(run) {
    run.wait = setTimeout(() => confirmed(run, now()), ASK_MS);
    run.unfollow = followFocus((focused) => {
      if (!focused) {
        clearTimeout(run.wait);
        run.away = true;
        if (run.started !== null) {
          run.started = null;
          draw();
        }
        return;
      }
      // a focus that no dialog of this run took (a page's own dialog closing)
      if (!run.away) return;
      run.away = false;
      const back = now();
      run.wait = setTimeout(() => {
        run.answered = true;
        confirmed(run, back);
      }, SETTLE_MS);
    });
  }

  async function during(label, work, options = {}) {
    if (!made()) return work();
    const since = Number(options.since);
    const begun = Number.isFinite(since) ? Math.min(since, now()) : now();
    const asks = options.asks === true && !Number.isFinite(since);
    const run = { label, started: asks ? null : begun, wait: 0, away: false, answered: false, unfollow: () => {} };
    runs.push(run);
    if (asks) awaitAnswer(run);
    draw();
    try {
      return await work();
    } finally {
      clearTimeout(run.wait);
      run.unfollow();
      runs.splice(runs.indexOf(run), 1);
      draw();
    }
  }

  // the room kept from the page's start, when the place is there by then
  queueMicrotask(made);

  return {
    during,
    // the line's room after its row, made again after a redraw of the row
    keep: () => void made(),
    // the line's element, null before its room was made
    element: () => line?.element ?? null,
  };
}
