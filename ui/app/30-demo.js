// Browser demo mode: canned replies in the shape of the core's documents.
// Each function builds a fresh document; timestamps are the clock at the call.
// Each panel registers its own answers in its demo.js; the ones here are
// shared or wait for their panel's folder.

import { state } from "./00-bootstrap.js";
import { registerDemo } from "./lib/commands.js";
import { demoCompatibility, demoScan } from "./panels/machine/demo.js";
import { demoBenchmark } from "./panels/models/demo.js";

export const DEMO_MODE_WARNING = "Démo navigateur : lancez l'application de bureau pour scanner ce PC.";

export function demoMarkdown() {
  return "# Machine IA locale\n\n- Demo RTX 3090\n- Qwen3 / Hermes / Ollama\n";
}

export function demoSnapshot() {
  return {
    id: "snapshot-demo",
    saved_at_ms: Date.now(),
    scan: state.scan || demoScan(),
    compatibility: state.compatibility || demoCompatibility(),
    benchmark: state.benchmark || demoBenchmark("qwen3:8b"),
  };
}

// The answers of demo mode, by command. A command without one is refused by
// callCommand in demo mode.
registerDemo("open_external_url", ({ url }) => {
  window.open(url, "_blank", "noopener,noreferrer");
  return null;
});
registerDemo("save_local_snapshot", () => demoSnapshot());
registerDemo("fetch_desktop_recallsmith_with_token", () => demoMarkdown());
