// The model panels' elements: their own ids (ids.js) and the page blocks
// they find by class. Read from the document when the modules load, then
// taken from the context the panels install with.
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
