// The compass of the stack arena ("Boussole des arrangements"): from the
// checked scoreboard of the construction track, compile_trialworks_stack_compass
// derives five separate readings; the answer is checked, shown and copied,
// and held in memory only. The scoreboard and the selected track are asked
// of the stack arena by name; it makes the compass forget its reading.
import { inShell } from "../../lib/commands.js";
import { drawnView, fill, node, setClass, setDisabled, setText } from "../../lib/view.js";
import { trialWorksStackCopyText } from "../stack-arena/attempts.js";
import { TRIALWORKS_STACK_GREENFIELD_TASK_ID, trialWorksStackRefusalText } from "../stack-arena/rules.js";
import {
  TRIALWORKS_STACK_COMPASS_LEDGER_SOURCE,
  trialWorksStackCompassNotice,
  trialWorksStackCompassRequest,
  trialWorksStackCompassResult,
  trialWorksStackCompassView,
} from "./rules.js";
import { copyText } from "../../lib/clipboard.js";

export function installTrialWorksStackCompass({ call, registry, elements: els }) {
  const held = { compass: null, busy: false, error: "" };
  // the box is drawn again only when its view changed
  const changed = drawnView();
  const lookup = (name) => registry.lookup(name);
  const status = (text, tone = "") => lookup("setStatus")?.(text, tone);
  const checked = (value = held.compass) => trialWorksStackCompassResult(value);
  const selectedTaskId = () => lookup("trialWorksStackSelectedTaskId")?.() ?? TRIALWORKS_STACK_GREENFIELD_TASK_ID;

  // The checked scoreboard and compass of the selected track.
  function inputs() {
    const taskId = selectedTaskId();
    const board = lookup("trialWorksStackScoreboardResult")?.() ?? null;
    const compass = checked();
    return {
      taskId,
      scoreboard: board && board.task.id === taskId ? board : null,
      compass: compass && compass.scope.task_id === taskId ? compass : null,
    };
  }

  function render() {
    const box = els.trialWorksStackCompassBox;
    if (!box) return;
    const { taskId, scoreboard, compass } = inputs();
    const greenfield = taskId === TRIALWORKS_STACK_GREENFIELD_TASK_ID;
    setDisabled(els.compileTrialWorksStackCompassBtn, held.busy || !inShell || !scoreboard || !greenfield);
    setDisabled(els.copyTrialWorksStackCompassBtn, !compass);
    const view = trialWorksStackCompassView({ taskId, scoreboard, compass, busy: held.busy, error: held.error });
    setText(els.trialWorksStackCompassState, view.state);
    if (!changed(view)) return;
    setClass(box, "trialworks-stack-compass-box" + (view.empty ? " empty" : ""));
    if (view.empty) {
      fill(box, view.title ? node("strong", "", view.title) : null, node("p", "", view.text));
      return;
    }
    fill(
      box,
      node("div", "trialworks-stack-lenses", view.lenses.map((lens) => {
        const card = node("div", "trialworks-stack-compass-lens", node("strong", "", lens.strong), node("span", "", lens.names), node("small", "", lens.small));
        card.setAttribute("data-axis", lens.axis);
        return card;
      })),
      node("p", "trialworks-stack-insight", view.antiFomo),
      node("p", "trialworks-stack-compass-versions", view.versions),
      node("p", "trialworks-stack-guardrail", view.guard),
    );
  }

  function forget() {
    held.compass = null;
    held.error = "";
  }

  // Answers the kept compass, null when none.
  async function compile() {
    const { taskId } = inputs();
    const scoreboard = lookup("trialWorksStackScoreboardResult")?.() ?? null;
    if (!inShell || held.busy || !scoreboard || scoreboard.task.id !== TRIALWORKS_STACK_GREENFIELD_TASK_ID || taskId !== TRIALWORKS_STACK_GREENFIELD_TASK_ID) {
      return null;
    }
    held.busy = true;
    forget();
    render();
    try {
      const answer = await call("compile_trialworks_stack_compass", { request: trialWorksStackCompassRequest(scoreboard) });
      held.compass = answer;
      if (!checked(answer)) throw new Error("Boussole TrialWorks non conforme");
      lookup("setEvidenceLedgerSource")?.(TRIALWORKS_STACK_COMPASS_LEDGER_SOURCE);
      const [text, tone] = trialWorksStackCompassNotice(answer);
      status(text, tone);
    } catch (failure) {
      held.compass = null;
      held.error = trialWorksStackRefusalText(failure, "Boussole TrialWorks impossible");
      status("Boussole TrialWorks : " + held.error, "bad");
    } finally {
      held.busy = false;
      render();
      lookup("renderEvidenceLedgerPanel")?.();
    }
    return checked();
  }

  async function copy() {
    const compass = checked();
    if (!compass) return;
    await copyText(trialWorksStackCopyText(compass), status, "Boussole TrialWorks copiée", { failed: "Copie de la Boussole impossible : " });
  }

  els.compileTrialWorksStackCompassBtn?.addEventListener("click", compile);
  els.copyTrialWorksStackCompassBtn?.addEventListener("click", copy);
  registry.provide({
    renderTrialWorksStackCompass: render,
    forgetTrialWorksStackCompass: forget,
    trialWorksStackCompass: () => held.compass,
    replaceTrialWorksStackCompass: (value) => {
      held.compass = value ?? null;
      render();
    },
    trialWorksStackCompassResult: (value = held.compass) => checked(value),
  });
  render();
}
