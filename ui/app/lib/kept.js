// The answers the core kept for this page: those of the calls a panel marks
// (through keptRun(TAG, start, record)) because it records their
// result once it comes, and whose page was gone before it had recorded it
// (its web process ended, it was reloaded). Each panel says at its install
// what it does with a kept answer of its tag, as it does with the answer
// itself, and how it draws one of its kept calls that still runs; the page
// takes them once every panel is installed, then again while some still
// run. Every answer, the page's own or taken, is released once recorded.
import { inShell, releaseKept, takeKept } from "./commands.js";

const takers = new Map();
const drawers = new Map();
const listeners = [];
// every kept call this page has seen, by its key: { tag, command, args,
// state, settle (the drawer's promise, resolved once its answer was taken) }
const seen = new Map();
export const KEPT_POLL_MS = 1000;

// The tags of the kept calls, by the panel's name for them; each has the
// person's words in restart-notice.js (KEPT_ACTIONS).
export const KEPT = Object.freeze({
  benchmark: "models-benchmark",
  recommendation: "recommendation-measure",
  workshop: "workshop-measure",
  arena: "arena-model",
  chat: "chat-send",
  stackEvaluation: "stack-arena-evaluate",
  candidate: "trialworks-candidate",
  pilot: "trialworks-pilot",
  runtime: "trialworks-runtime",
  isolation: "trialworks-isolation",
  workstackPilot: "workstack-arena-pilot",
  laneExecution: "lane-execution",
});

// How a panel says a kept answer came from the page before this one.
export const BEFORE_RELOAD = "avant la relance de la page";
const AFTER_RELOAD = "après la relance de la page";

// What a too large answer gives a taker that has nothing of its own to say.
export const TOO_LARGE_TEXT = "Résultat trop volumineux pour être gardé jusqu'à la relance de la page.";

// A status line's TEXT, after « Résultat repris après … · » when KEPT.
export const keptSaid = (kept) => (text) => (kept ? "Résultat repris " + AFTER_RELOAD + " · " + text : text);
// « WHAT repris après … : OUTCOME » (reprise when WHAT is feminine).
export const keptOutcome = (what, outcome, { feminine = false } = {}) =>
  what + (feminine ? " reprise " : " repris ") + AFTER_RELOAD + " : " + outcome;
// The note in the box of a taken run, WHAT naming it (« ce pilote »).
export const keptNote = (what) => "Tu avais lancé " + what + " " + BEFORE_RELOAD + " : son résultat a été repris ici.";

// One kept call of TAG: start(keep) makes it, passing keep as the call's
// option (call(name, args, { keep })); record(ok, value) records what it
// answered (ok) or was refused with. The core keeps the answer until
// record is done, for the next page if this one ends first:
//   keptRun(KEPT.pilot, (keep) => call(name, args, { keep }), settle)
export async function keptRun(tag, start, record) {
  const keep = keptCall(tag);
  let ok = true;
  let value;
  try {
    value = await start(keep);
  } catch (failure) {
    ok = false;
    value = failure;
  }
  try {
    return await record(ok, value);
  } finally {
    keep.recorded();
  }
}

// The keep of one call: held(ticket) from the bridge once its answer came,
// recorded() from the panel; the core lets the answer go once both came.
function keptCall(tag) {
  let ticket = null;
  let done = false;
  const release = () => {
    if (!done || ticket === null) return;
    releaseKept(ticket).catch(() => {});
    ticket = null;
  };
  return Object.freeze({
    tag,
    held(given) {
      ticket = given;
      release();
    },
    recorded() {
      done = true;
      release();
    },
  });
}

// take({ command, args, ok, value, elapsedMs, tooLarge }): value is the
// answer when ok, else what the call was refused with; elapsedMs, the call's
// time in the core; tooLarge, the answer was over the size the core keeps
// (ok false, value TOO_LARGE_TEXT).
// A panel installed again replaces its own.
export function onKeptAnswer(tag, take) {
  takers.set(tag, take);
}

// draw({ command, args, elapsedMs, finished, settled }): a kept call of TAG
// that still ran (or had finished, its answer waiting) when this page
// started, seen once; settled resolves once its answer was taken (after its
// taker ran), or once the core no longer holds it.
export function onKeptRunning(tag, draw) {
  drawers.set(tag, draw);
}

// listener(list) after each take: every kept call this page has seen,
// { tag, command, args, state }, state "running" | "waiting" | "taken" |
// "too_large".
export function onKeptChange(listener) {
  listeners.push(listener);
}

// A call's key: its tag, command and arguments (the core gives no id).
export function keptKey(entry) {
  return JSON.stringify([String(entry?.tag ?? ""), String(entry?.command ?? ""), entry?.args ?? {}]);
}

// The state a running entry of the core's answer stands for.
export function runningState(entry) {
  return entry?.finished === true ? "waiting" : "running";
}

// What a taker receives for ANSWER, an entry of the core's answers.
export function takerAnswer(answer) {
  const elapsedMs = Number(answer?.elapsed_ms) || 0;
  const args = answer?.args ?? {};
  if (answer?.too_large === true) {
    return { command: answer.command, args, ok: false, value: TOO_LARGE_TEXT, elapsedMs, tooLarge: true };
  }
  const ok = Object.prototype.hasOwnProperty.call(answer ?? {}, "ok");
  return { command: answer?.command, args, ok, value: ok ? answer.ok : answer?.err, elapsedMs };
}

// When to take again after TAKEN: at once while the core left answers out
// (more), each KEPT_POLL_MS while some run, else never (-1).
export function nextTakeDelay(taken) {
  if (taken?.more === true) return 0;
  const running = Array.isArray(taken?.running) ? taken.running.length : 0;
  return running > 0 || Number(taken?.pending) > 0 ? KEPT_POLL_MS : -1;
}

function told() {
  const list = Array.from(seen.values(), ({ tag, command, args, state }) => ({ tag, command, args, state }));
  for (const listener of listeners) {
    try {
      listener(list);
    } catch (error) {
      console.warn("Suivi des résultats gardés en échec", error);
    }
  }
}

function drawRunning(entry) {
  const key = keptKey(entry);
  const known = seen.get(key);
  if (known) {
    if (known.state === "running") known.state = runningState(entry);
    return;
  }
  let settle = () => {};
  const settled = new Promise((resolve) => (settle = resolve));
  seen.set(key, { tag: entry.tag, command: entry.command, args: entry.args ?? {}, state: runningState(entry), settle });
  const draw = drawers.get(entry.tag);
  if (!draw) return;
  try {
    draw({
      command: entry.command,
      args: entry.args ?? {},
      elapsedMs: Math.max(0, Number(entry.elapsed_ms) || 0),
      finished: entry.finished === true,
      settled,
    });
  } catch (error) {
    console.warn("Commande gardée non dessinée", entry.tag, error);
  }
}

async function takeAnswer(answer) {
  const key = keptKey(answer);
  const known = seen.get(key);
  const state = answer?.too_large === true ? "too_large" : "taken";
  const given = takerAnswer(answer);
  const take = takers.get(answer?.tag);
  if (take) {
    try {
      await take(given);
    } catch (error) {
      console.warn("Résultat gardé non repris", answer.tag, error);
    }
  }
  // recorded: the core lets it go (a page that ended first leaves it to the next)
  if (typeof answer?.ticket === "number") releaseKept(answer.ticket).catch(() => {});
  if (known) {
    known.state = state;
    known.settle(given);
  } else {
    seen.set(key, { tag: answer?.tag, command: answer?.command, args: answer?.args ?? {}, state, settle: () => {} });
  }
}

export async function takeKeptAnswers() {
  if (!inShell) return;
  let taken;
  try {
    taken = await takeKept();
  } catch (error) {
    console.warn("Résultats gardés indisponibles", error);
    return;
  }
  const running = Array.isArray(taken?.running) ? taken.running : [];
  for (const entry of running) drawRunning(entry);
  for (const answer of Array.isArray(taken?.answers) ? taken.answers : []) await takeAnswer(answer);
  // a call drawn running that the core holds no more (another page took it)
  const held = new Set(running.map(keptKey));
  for (const [key, known] of seen) {
    if ((known.state === "running" || known.state === "waiting") && !held.has(key) && taken?.more !== true) {
      known.state = "taken";
      known.settle(null);
    }
  }
  told();
  const delay = nextTakeDelay(taken);
  if (delay >= 0) setTimeout(takeKeptAnswers, delay);
}
