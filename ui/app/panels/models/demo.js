// Demo answers of the benchmark and the model operations: a measured record
// in the core's shape (the page attaches its proofs as to any finished run),
// installs and removals that touch nothing.

import { currentScan } from "../../lib/facts.js";
import { registerDemo } from "../../lib/commands.js";
import { benchmarkPreparedPrompt } from "./proof-evidence.js";
import { lookup } from "../../lib/registry.js";
import { isPlainObject } from "../../lib/values.js";

export function demoBenchmark(model, request = {}) {
  return {
    model,
    machine_key: (currentScan() && currentScan().machine_key) || "demo-local",
    runtime: "native",
    execution_mode: "auto",
    prompt: benchmarkPreparedPrompt(isPlainObject(request) ? request.prompt : ""),
    elapsed_ms: 1200,
    total_duration_ms: 1200,
    eval_duration_ms: 1200,
    load_duration_ms: 120,
    output_chars: 180,
    estimated_tokens: 45,
    eval_count: 45,
    estimated_tokens_per_second: 37.5,
    prompt_eval_count: 30,
    prompt_eval_duration_ms: 150,
    prompt_tokens_per_second: 200,
    measurement_source: "ollama_api",
    success: true,
    timed_out: false,
    error: null,
    output_preview:
      (isPlainObject(request) && lookup("demoMeasuredAnswer:" + request.protocol)?.(model, request)) ||
      "La VRAM stocke les poids du modèle et le contexte, ce qui évite les allers-retours lents avec la RAM.",
    runtime_model_size_bytes: 5200000000,
    runtime_vram_bytes: 5200000000,
    runtime_gpu_offload_percent: 100,
    runtime_processor: "gpu",
    runtime_evidence_source: "ollama_api_ps",
    created_at_ms: Date.now(),
  };
}

registerDemo("benchmark_ollama", ({ request }) => demoBenchmark(request?.model, request));

// Model operations of demo mode: the install and removal succeed without
// touching anything, the runtime installs report that only the application
// can run them.
function demoInstallModel(model) {
  return {
    model,
    success: true,
    error: null,
    output_preview: "Démo navigateur : " + model + " marqué installé, aucun octet téléchargé.",
    created_at_ms: Date.now(),
  };
}

function demoRuntimeInstall(what) {
  return { success: false, error: "Démo navigateur : " + what + " s'installe depuis l'application de bureau.", output_preview: "" };
}

registerDemo("install_ollama_model", ({ request }) => demoInstallModel(String(request?.model ?? "")));
registerDemo("cancel_ollama_install", ({ model }) => ({
  model,
  cancelled: false,
  message: "Démo navigateur : aucun téléchargement réel à annuler.",
  created_at_ms: Date.now(),
}));
registerDemo("delete_ollama_model", ({ request }) => ({
  model: String(request?.model ?? ""),
  success: true,
  error: null,
  output_preview: "",
  created_at_ms: Date.now(),
}));
registerDemo("install_ollama_runtime", () => demoRuntimeInstall("Ollama"));
registerDemo("install_wsl_runtime", () => demoRuntimeInstall("WSL"));
