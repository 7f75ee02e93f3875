// The workflow panels whose commands this version does not have: each
// button sends its command and the panel's box shows the answer after a
// French sentence (the core answers "Command NAME not found"); the badge of
// a panel with a status command shows its answer from the start.
import { inShell } from "../../lib/commands.js";
import { readableError } from "../../lib/view.js";
import { UNBUILT_BADGE, unbuiltFeatureText } from "../navigation/navigation.js";

// label, badge, box, the status command read at start-up (in this order),
// and each button's command; a feature without a box answers on the status
// line. The bridge's start and refresh buttons say so through the
// navigation's notice.
export const ABSENT_FEATURES = Object.freeze([
].map((feature) => Object.freeze({ ...feature, buttons: Object.freeze({ ...feature.buttons }) })));

// The box's text for the answer of a command of an absent feature.
export function absentFeatureText(label, answer) {
  return unbuiltFeatureText(label) + " Réponse du programme : " + answer;
}

function answerText(outcome) {
  if (outcome.ok) return outcome.value === undefined ? "aucune" : JSON.stringify(outcome.value ?? null).slice(0, 220);
  return readableError(outcome.error);
}

export function installWorkflows(context) {
  const { call, elements: els } = context;

  function show(feature, outcome) {
    if (els[feature.badge]) els[feature.badge].textContent = UNBUILT_BADGE;
    const box = els[feature.box];
    // a feature without a box of its own answers on the status line
    if (!box) {
      context.registry.lookup("setStatus")?.(absentFeatureText(feature.label, answerText(outcome)), "warn");
      return;
    }
    box.classList.remove("empty");
    box.textContent = absentFeatureText(feature.label, answerText(outcome));
  }

  function send(feature, command) {
    return call(command).then(
      (value) => show(feature, { ok: true, value }),
      (error) => show(feature, { ok: false, error }),
    );
  }

  for (const feature of ABSENT_FEATURES) {
    for (const [id, command] of Object.entries(feature.buttons)) {
      els[id]?.addEventListener("click", () => send(feature, command));
    }
  }
  // the start-up's status loads, whose answers these badges show
  if (inShell) for (const feature of ABSENT_FEATURES) if (feature.load) send(feature, feature.load);
}
