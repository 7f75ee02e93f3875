// The line of a panel that says one of its actions runs, and for how long:
// « Évaluation en cours… 12 s ». It shows as the action starts, counts each
// second and goes at its end. It stands after the row of the control that
// starts the action (its ".row-actions", or the panel's title when the
// control sits there, else the control itself), made at the first run; a
// screen reader hears the line once, not each second.
import { setText } from "./view.js";

const TICK_MS = 1000;

// The time spent, SECONDS, as the line says it: "12 s", "1 min 05 s".
export function spentText(seconds) {
  const whole = Math.max(0, Math.floor(Number(seconds) || 0));
  if (whole < 60) return whole + " s";
  return Math.floor(whole / 60) + " min " + String(whole % 60).padStart(2, "0") + " s";
}

// The line's text for an action LABEL running since MS milliseconds.
export function runningText(label, ms) {
  return label + "… " + spentText(ms / 1000);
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
  element.hidden = true;
  return { element, label, time };
}

// A line placed after the row of the element PLACE answers when the first
// run starts. during(LABEL, WORK) shows it while
// WORK (a function answering a promise) runs and answers WORK's value; of
// two runs at once the line says the later one, then the other again.
// options.since: when the action started, if before (a run a page before
// this one started, which this page draws until its answer comes).
export function runningLine(place, now = () => Date.now()) {
  const runs = [];
  let line = null;
  let timer = 0;

  function made() {
    if (line) return line;
    const at = place();
    const anchor = at?.closest?.(".row-actions, .panel-title") ?? at;
    if (!anchor?.after) return null;
    line = lineElement();
    anchor.after(line.element);
    return line;
  }

  function draw() {
    const run = runs.at(-1);
    if (!run) {
      clearInterval(timer);
      timer = 0;
      line.element.hidden = true;
      return;
    }
    setText(line.label, run.label + "…");
    setText(line.time, spentText((now() - run.started) / 1000));
    line.element.hidden = false;
    if (!timer) timer = setInterval(draw, TICK_MS);
  }

  async function during(label, work, options = {}) {
    if (!made()) return work();
    const since = Number(options.since);
    const run = { label, started: Number.isFinite(since) ? Math.min(since, now()) : now() };
    runs.push(run);
    draw();
    try {
      return await work();
    } finally {
      runs.splice(runs.indexOf(run), 1);
      draw();
    }
  }

  return {
    during,
    // the line's element, null before its first run
    element: () => line?.element ?? null,
  };
}
