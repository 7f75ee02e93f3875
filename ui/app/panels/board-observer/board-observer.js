// The board observer ("Lire un board"): one read-only observe_planka_board
// call from an instance address, a board identifier and a one-call API key;
// the answer is checked, summed up (counts, ready cards, lane warnings) and
// held in memory for the work-card composer, which reads it by name. The key
// field is emptied after every call and the key is kept nowhere.
import { inShell } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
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
import { copyText } from "../../lib/clipboard.js";
import { neverKept } from "../../lib/place.js";

const FIELD_IDS = ["boardObserverUrl", "boardObserverBoardId", "boardObserverApiKey"];

const fieldValues = (els) => ({ url: els.boardObserverUrl?.value, boardId: els.boardObserverBoardId?.value, apiKey: els.boardObserverApiKey?.value });
const status = (board, text, tone = "") => board.registry.lookup("setStatus")?.(text, tone);
const resetComposer = (board) => board.registry.lookup("clearWorkstackComposer")?.({ silent: true });
const redrawLedger = (board) => board.registry.lookup("renderEvidenceLedgerPanel")?.();

// ---- What it draws ----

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

function drawSummary(box, summary) {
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

// A redraw writes only what changed (a key typed in a field redraws the panel).
function renderBoard(board) {
  const { els, held } = board;
  const values = fieldValues(els);
  const fields = boardObserverFields(values);
  const typed = Object.values(values).some((value) => Boolean(value));
  const buttons = boardObserverButtons({ inShell, busy: held.busy, error: held.error, result: held.result, fields, typed });
  setDisabled(els.observeBoardBtn, !buttons.observe);
  setDisabled(els.copyBoardSnapshotBtn, !buttons.copy);
  setDisabled(els.clearBoardObserverBtn, !buttons.clear);
  const view = boardObserverView({ inShell, busy: held.busy, error: held.error, result: held.result });
  if (!board.changed(view)) return;
  const box = showBadgeAndBox(els.boardObserverState, els.boardObserverBox, "board-observer-box", view, view.summary);
  if (box) drawSummary(box, view.summary);
}

// ---- What it does ----

async function observeBoard(board) {
  const { call, els, held } = board;
  if (!inShell || held.busy) return;
  const fields = boardObserverFields(fieldValues(els));
  if (!boardObserverFieldsFilled(fields)) {
    status(board, "Instance, board et clé API Planka requis", "warn");
    return;
  }
  held.busy = true;
  held.error = "";
  held.result = null;
  resetComposer(board);
  renderBoard(board);
  status(board, "Lecture du board Planka en cours...");
  try {
    const answer = await board.reading.during("Lecture du board en cours", () => call("observe_planka_board", { request: boardObserverRequest(fields) }));
    if (!boardObserverAccepted(answer)) throw new Error(BOARD_OBSERVER_INCOMPLETE);
    held.result = answer;
    status(board, boardObservedNotice(answer), "ok");
  } catch (failure) {
    held.result = null;
    held.error = boardObserverFailureText(failure);
    status(board, "Board Observer : " + held.error, "bad");
  } finally {
    held.busy = false;
    if (els.boardObserverApiKey) els.boardObserverApiKey.value = "";
    renderBoard(board);
    redrawLedger(board);
  }
}

async function copySnapshot(board) {
  if (!board.held.result) return;
  await copyText(boardSnapshotCopyText(board.held.result), (text, tone) => status(board, text, tone), "Snapshot du board copié, sans clé API ni description brute", {
    failed: "Copie du snapshot impossible : ",
  });
}

function clearBoard(board) {
  const { els, held } = board;
  held.result = null;
  held.error = "";
  for (const id of FIELD_IDS) if (els[id]) els[id].value = "";
  resetComposer(board);
  renderBoard(board);
  redrawLedger(board);
  status(board, "Board Observer effacé", "ok");
}

// ---- Its controls ----

function wireControls(board) {
  const { els, held } = board;
  for (const id of FIELD_IDS) {
    els[id]?.addEventListener("input", () => {
      held.error = "";
      renderBoard(board);
    });
  }
  els.boardObserverApiKey?.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || els.observeBoardBtn?.disabled) return;
    event.preventDefault();
    observeBoard(board);
  });
  els.observeBoardBtn?.addEventListener("click", () => observeBoard(board));
  els.copyBoardSnapshotBtn?.addEventListener("click", () => copySnapshot(board));
  els.clearBoardObserverBtn?.addEventListener("click", () => clearBoard(board));
}

export function installBoardObserver({ call, registry, elements: els }) {
  const board = { call, registry, els, held: { result: null, busy: false, error: "" }, changed: drawnView(), reading: runningLine(() => els.observeBoardBtn) };
  wireControls(board);
  // the key is typed again after a reload, never kept with the page's place
  neverKept("la clé d'API du tableau");
  registry.provide({
    renderBoardObserverPanel: () => renderBoard(board),
    boardObserverResult: () => board.held.result,
    replaceBoardObserverResult: (value) => {
      board.held.result = value ?? null;
      renderBoard(board);
    },
  });
  renderBoard(board);
}
