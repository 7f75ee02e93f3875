// Small builders of a card's markup, and a failure as the person reads it.
// Texts go in through textContent, so nothing read from an answer is ever
// parsed as markup.

import { TYPING_PAUSE_MS } from "./dom.js";
import { rejectionText } from "./values.js";

const kept = (children) => children.flat().filter((child) => child !== null && child !== undefined && child !== false);

// Puts CHILDREN (texts or nodes) into ELEMENT: a lone text as its text, a
// text among nodes as a span.
function put(element, children) {
  if (children.length === 1 && typeof children[0] === "string") {
    element.textContent = children[0];
    return;
  }
  for (const child of children) {
    if (typeof child !== "string") {
      element.append(child);
      continue;
    }
    const span = document.createElement("span");
    span.textContent = child;
    element.append(span);
  }
}

// An element with a class and children (null and false are left out).
export function node(tag, className, ...children) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  put(element, kept(children));
  return element;
}

// Fills SELECT, while it has no option, with one option per value of LABELS
// (value: label) and chooses CHOSEN.
export function fillOptions(select, labels, chosen) {
  if (!select || select.options?.length) return;
  for (const [value, label] of Object.entries(labels)) {
    const option = node("option", "", label);
    option.value = value;
    select.append(option);
  }
  select.value = chosen;
}

// A definition list of [label, value] pairs.
export function factList(className, pairs) {
  return node("dl", className, pairs.map(([label, value]) => node("div", "", node("dt", "", label), node("dd", "", value))));
}

// Replaces the children of ELEMENT.
export function fill(element, ...children) {
  if (!element) return;
  element.replaceChildren();
  put(element, kept(children));
}

// Writes that touch an element only when its value changes: a key typed in
// a field redraws its panel, and every write costs the window a style pass,
// a layout and a paint, behind which a busy machine holds the next keys
// while a click into the next field goes ahead of them.
export function setDisabled(element, disabled) {
  if (element && element.disabled !== disabled) element.disabled = disabled;
}

export function setText(element, text) {
  if (element && element.textContent !== text) element.textContent = text;
}

export function setHidden(element, hidden) {
  if (element && element.hidden !== hidden) element.hidden = hidden;
}

export function setClass(element, className) {
  if (element && element.className !== className) element.className = className;
}

// A form that sends nothing and checks nothing: "dialog" outside a dialog
// submits nowhere, so Enter in one of its fields changes nothing.
function quietForm() {
  const form = document.createElement("form");
  form.method = "dialog";
  form.noValidate = true;
  form.autocomplete = "off";
  return form;
}

const TEXT_TYPES = new Set(["text", "search", "url", "number", "password", "email"]);
let fieldForms = 0;

// A quiet form, empty and hidden, with the id ID, that FIELD alone belongs
// to (by its form attribute); answered for the caller to place. Chromium's
// form filler reads on every key each control of the field's form, and for
// a field outside any form every control of the page.
export function formOfItsOwn(field, id) {
  const form = quietForm();
  form.id = id;
  form.hidden = true;
  field.setAttribute("form", id);
  return form;
}

// Gives each text field under ROOT outside any form a form of its own, at
// the end of the page.
export function keepFieldsApart(root) {
  for (const field of root.querySelectorAll("input, textarea")) {
    const text = field.tagName === "TEXTAREA" || TEXT_TYPES.has(field.getAttribute("type") ?? "text");
    if (!text || field.form || field.hasAttribute("form")) continue;
    fieldForms += 1;
    document.body.append(formOfItsOwn(field, "kvhFieldForm" + fieldForms));
  }
}

// A text field typed into under ROOT keeps its placeholder aside while it
// has the focus and holds text: Chromium restyles a field's placeholder on
// every key, shown or not. It goes at the first key; it shows again when the
// person empties the field, and it comes back when the field is left, or
// once no key has come for a moment in a field the page emptied itself (as a
// sent prompt is).
export function keepPlaceholdersAside(root) {
  const aside = new Map();
  let lastKey = 0;
  let timer = 0;
  const isText = (field) => field?.tagName === "INPUT" || field?.tagName === "TEXTAREA";
  const setAside = (field) => {
    if (!field.hasAttribute("placeholder")) return;
    aside.set(field, field.getAttribute("placeholder"));
    field.removeAttribute("placeholder");
  };
  const putBack = (field) => {
    if (!aside.has(field)) return;
    const text = aside.get(field);
    aside.delete(field);
    if (!field.hasAttribute("placeholder")) field.setAttribute("placeholder", text);
  };
  // one timer for a run of keys, not one a key
  const putAllBackOnPause = () => {
    const wait = lastKey + TYPING_PAUSE_MS - performance.now();
    if (wait > 0) {
      timer = setTimeout(putAllBackOnPause, wait);
      return;
    }
    timer = 0;
    for (const field of aside.keys()) if (field.value === "" || field !== document.activeElement) putBack(field);
  };
  root.addEventListener(
    "input",
    (event) => {
      const field = event.target;
      if (!isText(field)) return;
      if (field.value === "") {
        putBack(field);
        return;
      }
      setAside(field);
      lastKey = event.timeStamp;
      if (aside.size && !timer) timer = setTimeout(putAllBackOnPause, TYPING_PAUSE_MS);
    },
    true,
  );
  root.addEventListener("focusout", (event) => putBack(event.target), true);
}

// A box that never grows shorter at one width: the function answered,
// called on the box after each drawing, holds it at its tallest height so
// far (forgotten when its width changes), so what lies under it stays where
// the pointer found it. It writes only when the box would shrink.
export function heightFloor() {
  let floor = { width: 0, height: 0 };
  return (box) => {
    const width = box?.clientWidth;
    if (!width) return;
    if (width !== floor.width) {
      floor = { width, height: 0 };
      if (box.style.minHeight) box.style.minHeight = "";
    }
    const height = box.getBoundingClientRect().height;
    if (height > floor.height) floor.height = height;
    else if (height < floor.height) box.style.minHeight = floor.height + "px";
  };
}

// A result box whose result an edit forgot: remember(box), called before the
// box is drawn without it, takes its height; hold(box, keep), called at each
// drawing, keeps the box that high while KEEP and lets it go otherwise, so
// the buttons under it stay where the pointer found them until the result is
// made again. It writes only when the floor changes.
export function forgottenHeight() {
  let height = 0;
  return {
    remember(box) {
      height = box?.getBoundingClientRect().height ?? 0;
    },
    hold(box, keep) {
      const floor = keep && height > 0 ? height + "px" : "";
      if (box && box.style.minHeight !== floor) box.style.minHeight = floor;
    },
  };
}

// The last view a part of a panel drew: changed(view) answers true, and
// keeps VIEW, when it differs from the one drawn before (compared as JSON).
export function drawnView() {
  let drawn = null;
  return (view) => {
    const text = JSON.stringify(view) ?? "";
    if (text === drawn) return false;
    drawn = text;
    return true;
  };
}

// A result panel's badge, then its box: without a result the box (class
// BOX_CLASS and "empty") holds the view's strong line and text, and null is
// returned; with one the box gets BOX_CLASS alone and is returned to be
// filled with the result.
export function showBadgeAndBox(badge, box, boxClass, view, result) {
  if (badge) badge.textContent = view.badge;
  if (!box) return null;
  box.className = boxClass + (result ? "" : " empty");
  if (result) return box;
  fill(box, view.strong ? node("strong", "", view.strong) : null, node("p", "", view.text));
  return null;
}

const ERROR_LIMIT = 220;
const EMPTY_ERROR = "Le système n'a pas répondu dans le délai prévu.";

// A failure as the person reads it: user folders hidden, white space folded,
// at most 220 characters.
export function readableError(error) {
  const raw = error && typeof error === "object" && "message" in error ? rejectionText(error) : error;
  const text = String(raw ?? "")
    .replace(/[A-Za-z]:\\Users\\[^\s"'<>|:;,\\]+(?:\\[^\s"'<>|:;,\\]*)*/gi, "dossier utilisateur")
    .replace(/\/home\/[^\s"'<>|:;,/]+(?:\/[^\s"'<>|:;,/]*)*/g, "dossier utilisateur")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, ERROR_LIMIT);
  return text || EMPTY_ERROR;
}
