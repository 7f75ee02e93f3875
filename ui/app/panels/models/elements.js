// The model panels' elements: their own ids (ids.js) and the page blocks
// they find by class, read from the document when the modules load, then
// taken from the context the panels install with; and their command call.
import { PANEL_NOT_INSTALLED } from "../../lib/commands.js";
import { elementMap, redrawAfterTyping, setText } from "../../lib/dom.js";
import { revealWorkspacePanel } from "../navigation/navigation.js";
import { provide } from "../../lib/registry.js";
import { IDS } from "./ids.js";

function pageBlocks(elements) {
  return {
    benchmarkLongContext: elements.longContextToggle,
    benchmarkLongContextSize: elements.longContextSize,
    benchmarkPanel: document.querySelector(".benchmark-panel"),
    readinessPanel: document.querySelector(".readiness-panel"),
    lineCrafterPanel: document.querySelector(".linecrafter-panel"),
    chatPanel: document.querySelector(".chat-panel"),
    stickyActionStrip: document.querySelector(".sticky-action-strip"),
    quickMomentCell: document.querySelector(".quick-moment-cell"),
  };
}

const loaded = elementMap(IDS);
export const ui = { ...loaded, ...pageBlocks(loaded) };

export function useModelElements(elements) {
  Object.assign(ui, elements, pageBlocks(elements));
}

// The benchmark form as the panels that fill it see it, offered to them:
// NAME is "model" or "prompt"; a field the page lacks reads undefined.
const BENCHMARK_FIELDS = { model: "benchmarkModelInput", prompt: "benchmarkPromptInput" };

provide({
  benchmarkFormText: (name) => ui[BENCHMARK_FIELDS[name]]?.value,
  setBenchmarkFormText: (name, text) => {
    const field = ui[BENCHMARK_FIELDS[name]];
    if (field) field.value = text;
  },
  // the benchmark panel shown in its workspace; its prompt focused in the
  // next frame when FOCUS
  revealBenchmarkForm: (focus = false) => {
    const panel = ui.benchmarkPanel || ui.benchmarkPromptInput;
    if (panel) revealWorkspacePanel("tests", panel);
    if (focus) requestAnimationFrame(() => ui.benchmarkPromptInput?.focus?.());
  },
  // LISTENER once the person pauses typing a model, or commits it
  onBenchmarkModelTyped: (listener) => redrawAfterTyping(ui.benchmarkModelInput, listener),
  showBenchmarkResultText: (text) => setText(ui.benchmarkResult, text),
  // the benchmark's result shown in its workspace
  revealBenchmarkResult: () => {
    if (ui.benchmarkResult) revealWorkspacePanel("tests", ui.benchmarkResult);
  },
});

// The model panels' command call: their context's, from their install on.
let modelCall = () => Promise.reject(PANEL_NOT_INSTALLED);

export function useModelCall(call) {
  modelCall = call;
}

export function callCore(command, args, options) {
  if (options) return modelCall(command, args, options);
  return args === undefined ? modelCall(command) : modelCall(command, args);
}
