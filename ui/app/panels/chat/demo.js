// Demo answer of a local chat turn.

import { registerDemo } from "../../lib/commands.js";

export function demoChat(model, prompt) {
  const answer =
    "Ton PC peut faire tourner des modèles légers à moyens avec Ollama ; commence par qwen3:0.6b pour valider l'installation, puis monte vers un modèle plus lourd selon la RAM et la VRAM détectées.";
  return {
    model,
    prompt,
    elapsed_ms: 980,
    total_duration_ms: 980,
    eval_duration_ms: 980,
    load_duration_ms: 40,
    output_chars: 220,
    estimated_tokens: 55,
    eval_count: 55,
    estimated_tokens_per_second: 56.1,
    prompt_eval_count: 42,
    prompt_eval_duration_ms: 120,
    prompt_tokens_per_second: 350,
    measurement_source: "ollama_api",
    success: true,
    timed_out: false,
    output_truncated: false,
    done_reason: "stop",
    error: null,
    created_at_ms: Date.now(),
    output_preview: answer,
    output_text: answer,
  };
}

registerDemo("chat_ollama", ({ request }) => demoChat(request?.model, request?.prompt));
