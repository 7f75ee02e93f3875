// What every TrialWorks step uses: the status line, the redraw of other
// panels by name, one operation at a time, the forgetting of what an action
// makes stale, the row of a line with its action, the badge and box drawn
// from a view, and the copy to the clipboard.
import { fill, node, setDisabled, setText } from "../../lib/view.js";
import { forgottenBy } from "./forget-rules.js";
import { copyText } from "../../lib/clipboard.js";
import { rejectionText } from "../../lib/values.js";
import { keptNote } from "../../lib/kept.js";

// What a step says in its box of the answer of a run that the page before a
// restart started, taken back by this one.
export const KEPT_NOTE = keptNote("cette étape");

export function failureText(error) {
  return error === undefined || error === null ? "" : rejectionText(error);
}

// One operation at a time for a step: `busy` while BODY runs, `error` its
// failure text (FALLBACK when it has none), cleared when the next one
// starts. run answers that text, "" on success.
function stepOperation(render) {
  const op = {
    busy: false,
    error: "",
    async run(body, fallback) {
      op.busy = true;
      op.error = "";
      render();
      try {
        await body();
      } catch (failure) {
        op.error = failureText(failure) || fallback;
      } finally {
        op.busy = false;
      }
      return op.error;
    },
  };
  return op;
}

// Forgets what ACTION makes stale (forget-rules.js), each result with its
// error; OWN forgets the results of the calling step itself.
function forgetAfter(lookup, action, own = {}) {
  const others = {
    runtime: () => lookup("forgetTrialWorksRuntime")?.(),
    pilot: () => lookup("forgetTrialWorksReferencePilot")?.(),
    candidate: () => lookup("forgetTrialWorksOllamaCandidate")?.(),
    arena: () => lookup("clearWorkstackArena")?.(true),
  };
  for (const item of forgottenBy(action)) (own[item] ?? others[item])?.();
}

// A line and its action button, as one row: the row is made once and drawn
// again from each line, so a row that stays keeps its button under the
// pointer. A line is { text, action }; its action is a feature link the
// shell opens ({ label, feature }) or a step action offered by name
// ({ label, run, enabled }).
export function actionRow(lookup) {
  const text = node("p", "", "");
  const button = node("button", "", "");
  button.type = "button";
  const row = { element: node("div", "trialworks-stale", text, button), action: null };
  button.addEventListener("click", () => {
    if (row.action?.run) lookup(row.action.run)?.();
  });
  row.draw = (line) => {
    const { action } = line;
    row.action = action;
    setText(text, line.text);
    setText(button, action.label);
    if (action.feature) button.setAttribute("data-open-feature", action.feature);
    else button.removeAttribute("data-open-feature");
    setDisabled(button, action.run ? !action.enabled : false);
    return row.element;
  };
  return row;
}

// Writes a step's badge and box from its view: a hint, a refusal under its
// title, three lines (bold, plain, small; drawn as a hint when the view is
// stale), or the nodes RESULT draws; then the view's notes, one paragraph
// each, and its line with its action.
function showStep(lookup, badge, box, boxClass, view, refusalTitle, result) {
  if (badge) badge.textContent = view.badge;
  if (!box) return;
  box.className = view.hint || view.stale ? boxClass + " empty" : boxClass;
  if (view.hint) fill(box, view.hint);
  else if (view.error) fill(box, node("strong", "", refusalTitle), node("p", "trialworks-error", view.error));
  else if (view.lines) fill(box, node("strong", "", view.lines[0]), node("p", "", view.lines[1]), node("small", "", view.lines[2]));
  else fill(box, ...result());
  for (const note of view.notes ?? []) box.append(node("p", "trialworks-note", note));
  if (view.line) box.append(actionRow(lookup).draw(view.line));
}

export function stepTools(registry) {
  const lookup = (name) => registry.lookup(name);
  return {
    failureText,
    status: (text, tone = "") => lookup("setStatus")?.(text, tone),
    // Redraws the panels offered under these names.
    redraw(names) {
      for (const name of names) lookup(name)?.();
    },
    operation: stepOperation,
    forget: (action, own) => forgetAfter(lookup, action, own),
    // What the experiment's pilot and local candidate were made from.
    forgetLater: () => forgetAfter(lookup, "experiment"),
    actionRow: () => actionRow(lookup),
    show: (badge, box, boxClass, view, refusalTitle, result) => showStep(lookup, badge, box, boxClass, view, refusalTitle, result),
    copy: (text, done, failed) => copyText(text, (line, tone) => lookup("setStatus")?.(line, tone), done, { failed }),
  };
}
