// Browser demo mode: canned replies in the shape of the core's documents.
// Each function builds a fresh document; timestamps are the clock at the call.
// Each panel registers its own answers in its demo.js; the ones here are
// shared or wait for their panel's folder.

import { registerDemo } from "./lib/commands.js";
import { demoMarkdown } from "./panels/memory/demo.js";

// The answers of demo mode, by command. A command without one is refused by
// callCommand in demo mode.
registerDemo("open_external_url", ({ url }) => {
  window.open(url, "_blank", "noopener,noreferrer");
  return null;
});
registerDemo("fetch_desktop_recallsmith_with_token", () => demoMarkdown());
