// Answers of the browser preview (no core): a ready plan with two sample
// checkpoints, and a completed run of 8420 ms for the chosen one.
import { registerDemo } from "../../lib/commands.js";
import { demoImageBenchmarkPlan, demoImageBenchmarkRun } from "./rules.js";

registerDemo("prepare_comfyui_image_benchmark", ({ request }) => demoImageBenchmarkPlan(request));
registerDemo("start_comfyui_image_benchmark", ({ request }) => demoImageBenchmarkRun(request && request.checkpoint));
