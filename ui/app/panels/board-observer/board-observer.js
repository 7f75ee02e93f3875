// The board observer ("Lire un board"): one read-only observe_planka_board
// call from an instance address, a board identifier and a one-call API key;
// the answer is checked, summed up (counts, ready cards, lane warnings) and
// held in memory for the work-card composer, which reads it by name. The key
// field is emptied after every call and the key is kept nowhere.
import { inShell } from "../../lib/commands.js";
import { rejectionText } from "../../lib/values.js";
import { drawnView, fill, node, setDisabled, showBadgeAndBox } from "../../lib/view.js";
import {
  BOARD_NO_READY_CARD,
  BOARD_OBSERVER_INCOMPLETE,
  boardObservedNotice,
  boardObserverAccepted,
  boardObserverButtons,
  boardObserverFailureText,
  boardObserverFields,
  boardObserverFieldsFilled,
  boardObserverRequest,
  boardObserverView,
  boardSnapshotCopyText,
} from "./rules.js";

export function installBoardObserver({ call, registry, elements: els }) {
  const held = { result: null, busy: false, error: "" };
  const lookup = (name) => registry.lookup(name);
  const status = (text, tone = "") => lookup("setStatus")?.(text, tone);
  const fieldValues = () => ({ url: els.boardObserverUrl?.value, boardId: els.boardObserverBoardId?.value, apiKey: els.boardObserverApiKey?.value });
  const typed = () => Object.values(fieldValues()).some((value) => Boolean(value));
  const resetComposer = () => lookup("clearWorkstackComposer")?.({ silent: true });
  const redrawLedger = () => lookup("renderEvidenceLedgerPanel")?.();

  function cardRow(row) {
    const button = node("button", "", "Préparer");
    button.type = "button";
    button.setAttribute("data-compose-board-card", row.sourceKey);
    return node(
      "div",
      "board-observer-card",
      node("div", "board-observer-text", node("strong", "", row.name), node("small", "board-observer-key", row.sourceKey), node("span", "board-observer-contract", row.contract)),
      button,
    );
  }

  // A redraw writes only what changed (a key typed in a field redraws the panel).
  const changed = drawnView();

  function render() {
    const fields = boardObserverFields(fieldValues());
    const buttons = boardObserverButtons({ inShell, busy: held.busy, error: held.error, result: held.result, fields, typed: typed() });
    setDisabled(els.observeBoardBtn, !buttons.observe);
    setDisabled(els.copyBoardSnapshotBtn, !buttons.copy);
    setDisabled(els.clearBoardObserverBtn, !buttons.clear);
    const view = boardObserverView({ inShell, busy: held.busy, error: held.error, result: held.result });
    if (!changed(view)) return;
    const box = showBadgeAndBox(els.boardObserverState, els.boardObserverBox, "board-observer-box", view, view.summary);
    if (!box) return;
    const { summary } = view;
    fill(
      box,
      node("p", "board-observer-head", summary.head),
      node(
        "div",
        "board-observer-metrics",
        summary.figures.map(([value, caption]) => node("div", "board-observer-metric", node("strong", "", String(value)), node("span", "", caption))),
      ),
      summary.rows.length ? node("div", "board-observer-cards", summary.rows.map(cardRow)) : node("p", "board-observer-none", BOARD_NO_READY_CARD),
      summary.warnings ? node("p", "board-observer-warning", summary.warnings) : null,
    );
  }

  async function observe() {
    if (!inShell || held.busy) return;
    const fields = boardObserverFields(fieldValues());
    if (!boardObserverFieldsFilled(fields)) {
      status("Instance, board et clé API Planka requis", "warn");
      return;
    }
    held.busy = true;
    held.error = "";
    held.result = null;
    resetComposer();
    render();
    status("Lecture du board Planka en cours...");
    try {
      const answer = await call("observe_planka_board", { request: boardObserverRequest(fields) });
      if (!boardObserverAccepted(answer)) throw new Error(BOARD_OBSERVER_INCOMPLETE);
      held.result = answer;
      status(boardObservedNotice(answer), "ok");
    } catch (failure) {
      held.result = null;
      held.error = boardObserverFailureText(failure);
      status("Board Observer : " + held.error, "bad");
    } finally {
      held.busy = false;
      if (els.boardObserverApiKey) els.boardObserverApiKey.value = "";
      render();
      redrawLedger();
    }
  }

  async function copy() {
    if (!held.result) return;
    try {
      await navigator.clipboard.writeText(boardSnapshotCopyText(held.result));
      status("Snapshot du board copié, sans clé API ni description brute", "ok");
    } catch (error) {
      status("Copie du snapshot impossible : " + rejectionText(error), "bad");
    }
  }

  function clear() {
    held.result = null;
    held.error = "";
    for (const id of ["boardObserverUrl", "boardObserverBoardId", "boardObserverApiKey"]) if (els[id]) els[id].value = "";
    resetComposer();
    render();
    redrawLedger();
    status("Board Observer effacé", "ok");
  }

  for (const id of ["boardObserverUrl", "boardObserverBoardId", "boardObserverApiKey"]) {
    els[id]?.addEventListener("input", () => {
      held.error = "";
      render();
    });
  }
  els.boardObserverApiKey?.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || els.observeBoardBtn?.disabled) return;
    event.preventDefault();
    observe();
  });
  els.observeBoardBtn?.addEventListener("click", observe);
  els.copyBoardSnapshotBtn?.addEventListener("click", copy);
  els.clearBoardObserverBtn?.addEventListener("click", clear);
  registry.provide({
    renderBoardObserverPanel: render,
    boardObserverResult: () => held.result,
    replaceBoardObserverResult: (value) => {
      held.result = value ?? null;
      render();
    },
  });
  render();
}
