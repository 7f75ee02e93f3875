// Runtime watch glue. The panel (runtime-watch-ui.js) is created in
// lib/commands.js; each display of a machine scan asks it for the local report
// (no network), after the GPU diagnostic is reset and before the
// decision-quality panel is. The network check stays on the panel's button.

import { runtimeWatch } from "../../lib/commands.js";

export function showRuntimeWatchForScan() {
  if (runtimeWatch) runtimeWatch.loadLocal();
}
