// A click can reach the page before keys typed just before it: the window
// hands the page its keys one after the other through the input method,
// and a mouse event does not wait behind them. Two rules keep what was
// typed: a press on a button keeps the focus in the field typed into (a
// focus change drops the keys still held), and an action that reads fields
// first waits until the typing has paused, then reads what was typed.
import { inShell } from "../lib/commands.js";
import { typingWait } from "./typing-pause.js";

const TEXT_FIELD = 'input:not([type]), input[type="text"], input[type="search"], input[type="url"], textarea';
const isTextField = (node) => Boolean(node && typeof node.matches === "function" && node.matches(TEXT_FIELD));

// The times of the last keys that landed in a text field, newest last.
const typed = [];
const KEPT = 8;
// The longest an action waits for keys still coming.
const MAX_WAIT_MS = 5000;

export async function afterTypedKeys() {
  if (!inShell) return;
  const started = Date.now();
  for (;;) {
    const wait = typingWait(typed, Date.now());
    if (wait <= 0 || Date.now() - started > MAX_WAIT_MS) return;
    await new Promise((resolve) => setTimeout(resolve, wait));
  }
}

export function catchKeysTypedAhead(doc) {
  if (!inShell || !doc) return;
  doc.addEventListener(
    "input",
    (event) => {
      if (!event.isTrusted || !isTextField(event.target)) return;
      typed.push(Date.now());
      if (typed.length > KEPT) typed.shift();
    },
    true,
  );
  // the click still comes; only the focus stays
  doc.addEventListener(
    "mousedown",
    (event) => {
      const target = event.target && typeof event.target.closest === "function" ? event.target.closest("button") : null;
      if (target && isTextField(doc.activeElement) && event.button === 0) event.preventDefault();
    },
    true,
  );
}
