// Demo answer of the tuning test's micro-test: what a local model would write.

import { MODEL_AUTOPILOT_PROTOCOL } from "./autopilot.js";
import { provide } from "../../lib/registry.js";

// The demo benchmark answers a micro-test of this protocol with this line.
provide({ ["demoMeasuredAnswer:" + MODEL_AUTOPILOT_PROTOCOL]: () => "AUTO-42 | VRAM | benchmark local." });
