// Answers of the browser preview (no core): the verdict and the hand-off plan
// computed in the page, a detected runtime on the asked port. The launch has
// no demo answer: without the native dialog nothing is opened.
import { registerDemo } from "../../lib/commands.js";
import { demoHandoffPlan, demoImageReadiness, demoProbeResult } from "./rules.js";

registerDemo("assess_image_readiness", ({ request }) => demoImageReadiness(request));
registerDemo("prepare_image_install_handoff", ({ request }) => demoHandoffPlan(request));
registerDemo("probe_comfyui_runtime", ({ request }) => demoProbeResult(request && request.port ? request.port : 8188));
