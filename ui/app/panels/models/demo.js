// Demo answers of the benchmark and the model operations: a measured record
// in the core's shape, installs and removals that touch nothing.

import { currentScan } from "../../lib/facts.js";
import { registerDemo } from "../../lib/commands.js";
import { BENCHMARK_PROOF_ENGINE } from "../../lib/helpers.js";
import { lookup } from "../../lib/registry.js";
import { isPlainObject } from "../../lib/values.js";

// SHA-256 (lower-case hexadecimal) of the UTF-8 bytes of the proof engine's
// standard benchmark prompt.
const DEMO_STANDARD_PROMPT_SHA256 = "785069663c8549aa54592ee3ecf3d11abac6a37b82080658d3ef6a5528f973ef";

export function demoBenchmark(model, request = {}) {
  const record = {
    model,
    machine_key: (currentScan() && currentScan().machine_key) || "demo-local",
    runtime: "native",
    execution_mode: "auto",
    prompt: BENCHMARK_PROOF_ENGINE.STANDARD_PROMPT,
    prompt_sha256: DEMO_STANDARD_PROMPT_SHA256,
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
  const fallbackMachine = {
    cpu_name: "Ryzen 9",
    gpu_name: "NVIDIA GeForce RTX 3090",
    ram_gb: 64,
    vram_gb: 24,
  };
  record.benchmark_protocol = BENCHMARK_PROOF_ENGINE.BENCHMARK_PROTOCOL_SCHEMA;
  record.benchmark_protocol_v2 = BENCHMARK_PROOF_ENGINE.buildBenchmarkProtocol({
    benchmark: record,
    prompt_sha256: record.prompt_sha256,
    runtime: "native",
    ollama_version: "0.31.1-demo",
    release: { app_version: "0.1.2", build_id: "browser-demo", source_commit: "demo" },
  });
  // No environment snapshot is taken in the demonstration.
  record.performance_environment_v1 = null;
  record.bottleneck_explainer = BENCHMARK_PROOF_ENGINE.explainBottleneck({
    benchmark: record,
    scan: currentScan() || { ...fallbackMachine, raw_scan: {} },
  });
  record.proof_card_v1 = BENCHMARK_PROOF_ENGINE.buildProofCard({
    protocol: record.benchmark_protocol_v2,
    benchmark: record,
    bottleneck: record.bottleneck_explainer,
    scan: currentScan() || { ...fallbackMachine, os_name: "Demo" },
  });
  return record;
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
