// The answers the core kept for this page: those of the calls a panel marks
// (call(name, args, { keep: TAG })) because it records their result once it
// comes, and whose page was gone by then (its web process ended, it was
// reloaded). Each panel says at its install what it does with a kept answer
// of its tag, as it does with the answer itself; the page takes them once
// every panel is installed, then again while some still run.
import { inShell, takeKept } from "./commands.js";

const takers = new Map();
export const KEPT_POLL_MS = 2000;

// take({ command, args, ok, value, elapsedMs }): value is the answer when
// ok, else what the call was refused with; elapsedMs, the call's time in
// the core.
// A panel installed again replaces its own.
export function onKeptAnswer(tag, take) {
  takers.set(tag, take);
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
  for (const answer of Array.isArray(taken?.answers) ? taken.answers : []) {
    const take = takers.get(answer?.tag);
    if (!take) continue;
    const ok = Object.prototype.hasOwnProperty.call(answer, "ok");
    try {
      await take({
        command: answer.command,
        args: answer.args ?? {},
        ok,
        value: ok ? answer.ok : answer.err,
        elapsedMs: Number(answer.elapsed_ms) || 0,
      });
    } catch (error) {
      console.warn("Résultat gardé non repris", answer.tag, error);
    }
  }
  if (Number(taken?.pending) > 0) setTimeout(takeKeptAnswers, KEPT_POLL_MS);
}
