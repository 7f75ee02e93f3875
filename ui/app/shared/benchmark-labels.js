// The display labels of a benchmark: its method, speed, execution, details,
// GPU share, long context, placement and short quality verdict.

import { benchmarkRate, benchmarkTimedOut, friendlyBenchmarkError } from "./model-rules.js";
import { finiteNumber, frenchGigabytes, frenchNumber, frenchPercent, frenchRate, isPlainObject, nonEmptyText } from "../lib/values.js";

// The runtime's version after the runtime's name: "Ollama " before a bare
// version, a version that already names it ("Ollama 0.5.7 (API 11434)", as
// the scan reads it) as it is, FALLBACK when there is none.
export function ollamaVersionLabel(version, fallback) {
  const text = version === undefined || version === null ? "" : String(version).trim();
  if (!text) return "Ollama " + fallback;
  return /^ollama\b/i.test(text) ? text : "Ollama " + text;
}

export function benchmarkMethodLabel(source) {
  return (
    {
      ollama_api: "Mesuré par Ollama API",
      ollama_api_estimate: "API Ollama · débit partiellement estimé",
      ollama_cli_estimate: "Estimation de secours via Ollama CLI",
      docker_cli_estimate: "Estimation via docker exec · port 11434 non publié",
    }[source] || "Ancienne mesure locale · méthode non enregistrée"
  );
}

export function benchmarkSpeedLabel(source) {
  return source === "ollama_api" ? "Débit mesuré" : "Débit estimé";
}

export function benchmarkExecutionLabel(mode) {
  return mode === "docker" ? "Conteneur Docker" : mode === "cpu" ? "CPU seulement" : "Automatique GPU/CPU";
}

export function benchmarkDetailsLabel(result) {
  const parts = [];
  const load = finiteNumber(result.warmup_ms) || finiteNumber(result.load_duration_ms);
  if (load > 0) parts.push("chargement " + frenchNumber(load) + " ms");
  const prefill = finiteNumber(result.prompt_tokens_per_second);
  if (prefill > 0) parts.push("préremplissage " + frenchRate(prefill) + " tok/s");
  const generation = finiteNumber(result.eval_duration_ms);
  if (generation > 0) parts.push("génération " + frenchNumber(generation) + " ms");
  const runs = (Array.isArray(result.measured_runs) ? result.measured_runs : []).filter((run) => finiteNumber(run) > 0);
  // the warm-up is the load figure above: written once, in ms
  if (runs.length === 1) parts.push("1 mesure");
  else if (runs.length > 1) parts.push("médiane de " + runs.length + " mesures (" + runs.map(frenchRate).join(" · ") + " tok/s)");
  return parts.join(" · ");
}

export function benchmarkGpuShareLabel(result) {
  let share = finiteNumber(result.gpu_share_percent);
  if (share === null && result.runtime_evidence_source === "ollama_api_ps") share = finiteNumber(result.runtime_gpu_offload_percent);
  if (share === null || share < 0 || share > 100) return "";
  if (share >= 99.5) return "Sur la carte graphique : " + frenchPercent(100);
  if (share <= 0.5) return "Sur la carte graphique : " + frenchPercent(0) + " (tout en RAM)";
  return frenchPercent(share) + " sur la carte, le reste en RAM";
}

function longContextSizeLabel(size) {
  const tokens = finiteNumber(size) ?? 0;
  if (tokens >= 32768) return "32k";
  if (tokens >= 8192) return "8k";
  return tokens > 0 ? frenchNumber(tokens) + " tokens" : "contexte long";
}

export function benchmarkLongContextSummary(result) {
  const long = isPlainObject(result) && isPlainObject(result.long_context) ? result.long_context : null;
  if (!long) return "";
  const label = longContextSizeLabel(long.context_tokens);
  if (long.success !== true) return "Contexte long " + label + " : échec - " + (nonEmptyText(long.error) || "raison non fournie");
  const cached = finiteNumber(long.prompt_eval_cached_count) ?? 0;
  return (
    "Contexte long " + label + " : lecture " + frenchRate(finiteNumber(long.prefill_tokens_per_second) ?? 0) + " tok/s sur " +
    frenchNumber(finiteNumber(long.prompt_eval_count) ?? 0) + " tokens lus" + (cached > 0 ? " (" + frenchNumber(cached) + " en cache)" : "") +
    ", génération contexte plein " + frenchRate(finiteNumber(long.generate_tokens_per_second) ?? 0) + " tok/s"
  );
}

function gibText(bytes) {
  return frenchGigabytes(bytes / 1024 ** 3, 1);
}

export function benchmarkPlacementLabel(result) {
  if (result.runtime_evidence_source !== "ollama_api_ps") return "";
  const processor = String(result.runtime_processor ?? "").toLowerCase();
  if (!["gpu", "hybrid", "cpu"].includes(processor)) return "";
  let offload = Math.min(100, Math.max(0, finiteNumber(result.runtime_gpu_offload_percent) ?? 0));
  if (processor === "gpu" && offload === 0) offload = 100;
  const percent = frenchPercent(offload);
  const vram = finiteNumber(result.runtime_vram_bytes) ?? 0;
  const size = finiteNumber(result.runtime_model_size_bytes) ?? 0;
  const footprint = vram > 0 && size > 0 ? " · " + gibText(vram) + " / " + gibText(size) + " placés en VRAM" : "";
  const head = { hybrid: "Placement mesuré : hybride GPU + RAM · ", gpu: "Placement mesuré : GPU · ", cpu: "Placement mesuré : CPU/RAM · " }[processor];
  return head + percent + " du modèle sur le GPU" + footprint + ".";
}

export function benchmarkQualityVerdict(result) {
  const timedOut = benchmarkTimedOut(result);
  if (result.success !== true) {
    if (timedOut) return "Qualité non évaluée : le test s'est arrêté avant une réponse complète.";
    if (friendlyBenchmarkError(result).includes("CUDA")) {
      return "Échec benchmark : problème CUDA/Ollama probable, ne juge pas le modèle tant que le runtime n'est pas stabilisé.";
    }
    return "Qualité courte : échec ou réponse incomplète, ne pas retenir ce modèle sans retest.";
  }
  const tps = benchmarkRate(result);
  const elapsed = finiteNumber(result.elapsed_ms) ?? 0;
  const length = String(result.output_preview ?? "").trim().length;
  const processor = String(result.runtime_processor ?? "").toLowerCase();
  const offload = finiteNumber(result.runtime_gpu_offload_percent) ?? 0;
  if (processor === "hybrid" && offload > 0 && offload < 70 && tps < 8) {
    return "Verdict d'usage : exécutable avec offload RAM, mais trop lent pour être recommandé comme modèle quotidien sur cette machine.";
  }
  if (processor === "cpu" && tps < 8) {
    return "Verdict d'usage : exécution CPU confirmée, mais débit trop faible pour un usage quotidien confortable.";
  }
  if (tps >= 40 && elapsed <= 6000 && length >= 80) {
    return "Qualité courte non évaluée : vitesse confortable, exactitude de la réponse à vérifier.";
  }
  if (tps >= 12 && length >= 60) {
    return "Qualité courte non évaluée : assez rapide pour valider la machine, exactitude de la réponse à vérifier.";
  }
  if (tps > 0 && length >= 30) return "Qualité courte non évaluée : débit modeste, exactitude de la réponse à vérifier.";
  return "Qualité courte non évaluée : preuve technique obtenue, à confirmer avec un prompt plus long.";
}
