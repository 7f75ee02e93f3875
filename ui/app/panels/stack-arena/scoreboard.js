// The stack arena's scoreboard: compiled by compile_trialworks_stack_scoreboard
// from the stored attempts of the selected track, checked, held in memory
// only and copied. A new scoreboard, its removal and a change of track make
// the compass forget its reading; a change of track also empties the finish
// review's form. The compass and the finish review are reached by name.
import { inShell } from "../../lib/commands.js";
import { trialWorksStackCopyText } from "./attempts.js";
import { trialWorksStackRefusalText } from "./rules.js";
import { trialWorksStackScoreboardRequest, trialWorksStackScoreboardResult } from "./scoreboard-rules.js";
import { copyText } from "../../lib/clipboard.js";

// ARENA: { held (busy, error), view() ({ taskId }), attemptsForTask(taskId),
// render() }.
export function installTrialWorksStackScoreboard({ call, registry, elements: els }, arena) {
  const { held } = arena;
  const board = { scoreboard: null };
  const lookup = (name) => registry.lookup(name);
  const status = (text, tone = "") => lookup("setStatus")?.(text, tone);
  const checked = (value = board.scoreboard) => trialWorksStackScoreboardResult(value);
  const forgetCompass = () => lookup("forgetTrialWorksStackCompass")?.();

  function drop() {
    board.scoreboard = null;
    forgetCompass();
  }

  // Answers the kept scoreboard, null when none.
  async function compile() {
    const attempts = arena.attemptsForTask(arena.view().taskId);
    if (!attempts.length || !inShell) {
      drop();
      arena.render();
      return null;
    }
    try {
      const answer = await call("compile_trialworks_stack_scoreboard", { request: trialWorksStackScoreboardRequest(attempts) });
      board.scoreboard = answer;
      forgetCompass();
      if (!checked(answer)) throw new Error("tableau Stack Arena non conforme");
      lookup("renderEvidenceLedgerPanel")?.();
    } catch (failure) {
      drop();
      held.error = trialWorksStackRefusalText(failure, "Tableau TrialWorks impossible");
      status("Tableau Stack Arena : " + held.error, "bad");
    }
    arena.render();
    return checked();
  }

  async function copy() {
    const scoreboard = checked();
    if (!scoreboard || scoreboard.task.id !== arena.view().taskId) return;
    await copyText(trialWorksStackCopyText(scoreboard), status, "Tableau exploratoire TrialWorks copié", { failed: "Copie du tableau impossible : " });
  }

  els.copyTrialWorksStackScoreboardBtn?.addEventListener("click", copy);
  registry.provide({
    compileTrialWorksStackScoreboard: compile,
    dropTrialWorksStackScoreboard: drop,
    forgetTrialWorksStackTrack: () => {
      drop();
      lookup("resetTrialWorksFinishReviewForm")?.();
    },
    trialWorksStackScoreboard: () => board.scoreboard,
    replaceTrialWorksStackScoreboard: (value) => {
      board.scoreboard = value ?? null;
      forgetCompass();
      arena.render();
    },
    trialWorksStackScoreboardResult: (value = board.scoreboard) => checked(value),
  });
}
