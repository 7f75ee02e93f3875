// Demo answers of the local history: one snapshot of the current (or demo)
// machine; delete and clear empty the list.

import { currentBenchmark, currentScan, currentVerdict } from "../../lib/facts.js";
import { registerDemo } from "../../lib/commands.js";
import { demoCompatibility, demoScan } from "../machine/demo.js";
import { demoBenchmark } from "../models/demo.js";

export function demoSnapshot() {
  return {
    id: "snapshot-demo",
    saved_at_ms: Date.now(),
    scan: currentScan() || demoScan(),
    compatibility: currentVerdict() || demoCompatibility(),
    benchmark: currentBenchmark() || demoBenchmark("qwen3:8b"),
  };
}

registerDemo("save_local_snapshot", () => demoSnapshot());
registerDemo("list_local_snapshots", () => [demoSnapshot()]);
registerDemo("delete_local_snapshot", () => []);
registerDemo("clear_local_snapshots", () => []);
