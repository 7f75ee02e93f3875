// The page's elements: one by its id, or a map of several, each member the
// element of the same id (null when the document has none). A panel reads
// its own elements with elementMap when it installs.
export const $ = (id) => document.getElementById(id);

export function elementMap(ids) {
  return Object.fromEntries(ids.map((id) => [id, $(id)]));
}

// Writes text into element, when the document has it.
export function setText(element, text) {
  if (element) element.textContent = String(text ?? "");
}

// A new element with its class and text.
export function machineNode(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = String(text);
  return node;
}

// Runs redraw once the person pauses in typing into field, and at once when
// the field's value is committed (Enter, leaving the field, a list pick): a
// redraw per key would hold the keys behind it.
export const TYPING_PAUSE_MS = 300;

export function redrawAfterTyping(field, redraw) {
  if (!field) return;
  let timer = null;
  const now = () => {
    clearTimeout(timer);
    timer = null;
    redraw();
  };
  field.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(now, TYPING_PAUSE_MS);
  });
  field.addEventListener("change", now);
}
