// The model panels' elements: their own ids (ids.js) and the page blocks
// they find by class, read from the document when the modules load, then
// taken from the context the panels install with; and their command call.
import { PANEL_NOT_INSTALLED } from "../../lib/commands.js";
import { $, elementMap } from "../../lib/dom.js";
import { IDS } from "./ids.js";

function pageBlocks() {
  return {
    benchmarkLongContext: $("longContextToggle"),
    benchmarkLongContextSize: $("longContextSize"),
    benchmarkPanel: document.querySelector(".benchmark-panel"),
    readinessPanel: document.querySelector(".readiness-panel"),
    lineCrafterPanel: document.querySelector(".linecrafter-panel"),
    chatPanel: document.querySelector(".chat-panel"),
    stickyActionStrip: document.querySelector(".sticky-action-strip"),
    quickMomentCell: document.querySelector(".quick-moment-cell"),
  };
}

export const ui = { ...elementMap(IDS), ...pageBlocks() };

export function useModelElements(elements) {
  Object.assign(ui, elements, pageBlocks());
}

// The model panels' command call: their context's, from their install on.
let modelCall = () => Promise.reject(PANEL_NOT_INSTALLED);

export function useModelCall(call) {
  modelCall = call;
}

export function callCore(command, args) {
  return args === undefined ? modelCall(command) : modelCall(command, args);
}
