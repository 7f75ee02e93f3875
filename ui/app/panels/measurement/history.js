// The local benchmark history's box: the ranking of the recent runs by best
// speed, the five newest runs, their Markdown copy and the emptying of the
// local list (the Brevant archive is left as it is).
import {
  benchmarkModelDisplayLabel,
  benchmarkModelIdentityKey,
  benchmarkTimedOut,
  friendlyBenchmarkError,
  readBenchmarkHistory,
} from "../../shared/model-rules.js";
import { benchmarkMethodLabel, benchmarkPlacementLabel, benchmarkSpeedLabel } from "../../shared/benchmark-labels.js";
import { defaultOllamaRuntime, formatVram } from "../../shared/model-refs.js";
import { currentScan } from "../../lib/facts.js";
import { machineNode } from "../../lib/dom.js";
import { frenchGigabytes, frenchNumber, frenchRate, isPlainObject } from "../../lib/values.js";
import { setStatus } from "../status/status.js";
import { copyText } from "../../lib/clipboard.js";

export const VISIBLE_BENCHMARK_HISTORY = 10;
const BENCHMARK_HISTORY_KEY = "korvanta.localHelmora.benchmarkHistory.v1";
const ARENA_PREFLIGHT_SCHEMA = "korvanta.arena.preflight.v1";
const EMPTY_TEXT = "Chaque test Ollama réussi ou échoué sera conservé localement pour comparer les modèles de cette machine.";
const CLEAR_QUESTION = "Vider les mesures récentes de cet historique local ? L’archive Brevant, si elle existe, reste intacte.";

const speed = (item) => Number(item?.estimated_tokens_per_second) || 0;
const tests = (count) => count + " test" + (count > 1 ? "s" : "");

// The value as a number; missing, empty, zero, false or not a number: 0.
const numberOf = (value) => {
  const number = Number(value);
  return value && Number.isFinite(number) ? number : 0;
};
// The value as text; missing or empty: the default.
const textOf = (value, fallback = "") =>
  value === undefined || value === null || value === "" ? fallback : String(value);
const objectOf = (value) => (value === undefined ? null : value);

// The record a finished benchmark is kept as: every member present, numbers
// and texts normalised, the machine of the last scan; the result's other
// members stay beside them.
export function benchmarkHistoryEntry(result, runtime, { now = Date.now(), sessionId = "", scan = currentScan() } = {}) {
  const r = isPlainObject(result) ? result : {};
  const s = isPlainObject(scan) ? scan : {};
  const model = textOf(r.model, "modele");
  return {
    ...r,
    id: "bench-" + now,
    session_id: textOf(r.session_id, sessionId),
    created_at_ms: numberOf(r.created_at_ms) || now,
    model,
    machine_key: textOf(r.machine_key, textOf(s.machine_key)),
    runtime: textOf(runtime, textOf(r.runtime, defaultOllamaRuntime(model))),
    prompt: textOf(r.prompt),
    elapsed_ms: numberOf(r.elapsed_ms),
    estimated_tokens: numberOf(r.estimated_tokens),
    estimated_tokens_per_second: numberOf(r.estimated_tokens_per_second),
    measurement_source: textOf(r.measurement_source, "legacy_history"),
    measurement_note: textOf(r.measurement_note),
    total_duration_ms: numberOf(r.total_duration_ms),
    load_duration_ms: numberOf(r.load_duration_ms),
    prompt_eval_count: numberOf(r.prompt_eval_count),
    prompt_eval_duration_ms: numberOf(r.prompt_eval_duration_ms),
    prompt_tokens_per_second: numberOf(r.prompt_tokens_per_second),
    prompt_eval_cached_count: numberOf(r.prompt_eval_cached_count),
    measured_runs: Array.isArray(r.measured_runs) ? r.measured_runs.map(numberOf) : [],
    warmup_ms: numberOf(r.warmup_ms),
    gpu_share_percent: r.gpu_share_percent === undefined ? null : r.gpu_share_percent,
    long_context: objectOf(r.long_context),
    eval_count: numberOf(r.eval_count) || numberOf(r.estimated_tokens),
    eval_duration_ms: numberOf(r.eval_duration_ms),
    success: Boolean(r.success),
    timed_out: Boolean(r.timed_out),
    output_preview: textOf(r.output_preview),
    error: textOf(r.error),
    execution_mode: textOf(r.execution_mode, "auto"),
    runtime_model_size_bytes: numberOf(r.runtime_model_size_bytes),
    runtime_vram_bytes: numberOf(r.runtime_vram_bytes),
    runtime_gpu_offload_percent: numberOf(r.runtime_gpu_offload_percent),
    runtime_processor: textOf(r.runtime_processor, "unknown"),
    runtime_evidence_source: textOf(r.runtime_evidence_source),
    autopilot_active_profile: textOf(r.autopilot_active_profile),
    tuning: objectOf(r.tuning),
    benchmark_protocol: textOf(r.benchmark_protocol),
    prompt_sha256: textOf(r.prompt_sha256),
    benchmark_protocol_v2: objectOf(r.benchmark_protocol_v2),
    performance_environment_v1: objectOf(r.performance_environment_v1),
    bottleneck_explainer: objectOf(r.bottleneck_explainer),
    measured_decision_v1: objectOf(r.measured_decision_v1),
    proof_card_v1: objectOf(r.proof_card_v1),
    arena_objective: objectOf(r.arena_objective),
    arena_preflight_schema: textOf(r.arena_preflight_schema),
    arena_runtime: textOf(r.arena_runtime),
    arena_runtime_label: textOf(r.arena_runtime_label),
    arena_installed_size_gb: objectOf(r.arena_installed_size_gb),
    arena_installed_size_label: textOf(r.arena_installed_size_label),
    arena_timeout_seconds: numberOf(r.arena_timeout_seconds),
    arena_memory_tone: textOf(r.arena_memory_tone),
    arena_memory_detail: textOf(r.arena_memory_detail),
    recommendation_proof: objectOf(r.recommendation_proof),
    resource_estimates: objectOf(r.resource_estimates),
    machine: {
      name: textOf(s.name, "Machine IA locale"),
      cpu_name: textOf(s.cpu_name),
      gpu_name: textOf(s.gpu_name),
      ram_gb: s.ram_gb ?? 0,
      vram_gb: s.vram_gb ?? 0,
      machine_key: textOf(s.machine_key),
    },
  };
}

export function visibleBenchmarkHistoryItems(items = readBenchmarkHistory()) {
  return (Array.isArray(items) ? items : []).filter(isPlainObject).slice(0, VISIBLE_BENCHMARK_HISTORY);
}

// Groups by model identity: count, last and best successful record, best
// speed first.
export function bestBenchmarkByModel(items) {
  const groups = new Map();
  for (const item of Array.isArray(items) ? items : []) {
    const key = benchmarkModelIdentityKey(item?.model);
    if (!key) continue;
    const group = groups.get(key) || { key, count: 0, last: null, best: null };
    group.count += 1;
    if (!group.last || (Number(item.created_at_ms) || 0) > (Number(group.last.created_at_ms) || 0)) group.last = item;
    if (item.success === true && (!group.best || speed(item) > speed(group.best))) group.best = item;
    groups.set(key, group);
  }
  return [...groups.values()].sort((a, b) => speed(b.best) - speed(a.best));
}

function outcome(item) {
  if (item.success === true) return "";
  return benchmarkTimedOut(item) ? "test incomplet" : "erreur";
}

function isArena(item) {
  return item.arena_preflight_schema === ARENA_PREFLIGHT_SCHEMA;
}

function arenaLine(item) {
  return String(item.arena_runtime_label ?? "") + " · " + String(item.arena_installed_size_label ?? "") + " · délai " +
    Number(item.arena_timeout_seconds ?? 0) + " s";
}

function frenchTime(ms) {
  const date = new Date(Number(ms) || 0);
  return date.toLocaleString("fr-FR");
}

// The box: ranking of the visible records, then the five newest.
export function drawLocalHistory(box, items) {
  box.replaceChildren();
  box.classList.toggle("empty", items.length === 0);
  if (!items.length) {
    box.textContent = EMPTY_TEXT;
    return;
  }
  const ranking = machineNode("div", "benchmark-history-ranking");
  bestBenchmarkByModel(items).slice(0, 4).forEach((group, index) => {
    const row = machineNode("p", "benchmark-history-rank");
    const label = (index === 0 ? "Meilleur local" : "#" + (index + 1)) + " · " + benchmarkModelDisplayLabel(group.key);
    row.append(machineNode("strong", "", label));
    const figure = group.best ? frenchRate(speed(group.best)) + " tok/s · " + frenchNumber(Number(group.best.elapsed_ms) || 0) + " ms" : "aucune mesure réussie";
    row.append(machineNode("span", "", figure), machineNode("span", "", tests(group.count)));
    ranking.append(row);
  });
  box.append(ranking);
  for (const item of items.slice(0, 5)) {
    const card = machineNode("div", "benchmark-history-item" + (item.success === true ? "" : " is-failed"));
    const failed = outcome(item);
    card.append(machineNode("strong", "", benchmarkModelDisplayLabel(item.model) + (failed ? " · " + failed : "")));
    card.append(
      machineNode("span", "", frenchTime(item.created_at_ms) + " · " + frenchRate(speed(item)) + " tok/s · " + frenchNumber(Number(item.elapsed_ms) || 0) + " ms"),
    );
    if (isArena(item)) card.append(machineNode("span", "", arenaLine(item)));
    const placement = benchmarkPlacementLabel(item);
    if (placement) card.append(machineNode("span", "", placement));
    const detail = document.createElement("details");
    const ok = item.success === true;
    detail.append(machineNode("summary", "", ok ? "Réponse non vérifiée" : "Erreur"));
    detail.append(machineNode("p", "", ok ? String(item.output_preview || "") || "Sortie vide" : friendlyBenchmarkError(item)));
    card.append(detail);
    box.append(card);
  }
}

export function benchmarkHistoryMarkdown(items = visibleBenchmarkHistoryItems()) {
  const list = Array.isArray(items) ? items : [];
  const scan = currentScan();
  const lines = [
    "# Historique benchmarks Korvanta Vovaz Helmora",
    "",
    "- Date export : " + new Date().toISOString(),
    "- Tests locaux : " + list.length,
    scan ? "- Machine active : " + (scan.name || "Machine IA locale") : "- Machine active : non scannée",
    "",
    "## Classement local par meilleur débit",
    "",
  ];
  const groups = bestBenchmarkByModel(list);
  if (!groups.length) lines.push("- Aucun benchmark enregistré.");
  groups.forEach((group, index) => {
    const figure = group.best ? frenchRate(speed(group.best)) + " tok/s, " + frenchNumber(Number(group.best.elapsed_ms) || 0) + " ms" : "aucune mesure réussie";
    lines.push("- " + (index + 1) + ". " + benchmarkModelDisplayLabel(group.key) + " : " + figure + " (" + tests(group.count) + ")");
  });
  lines.push("", "## Derniers tests", "");
  for (const item of list.slice(0, 20)) {
    const machine = isPlainObject(item.machine) ? item.machine : {};
    const state = item.success === true ? "succès" : benchmarkTimedOut(item) ? "test incomplet" : "erreur";
    const block = [
      "### " + benchmarkModelDisplayLabel(item.model) + " - " + state,
      "- Date : " + new Date(Number(item.created_at_ms) || 0).toISOString(),
      "- Machine : " + (machine.name || "Machine IA locale"),
      "- GPU : " + (machine.gpu_name || "non détecté") + " (" + formatVram(machine.vram_gb) + ")",
      "- RAM : " + frenchGigabytes(Number(machine.ram_gb) || 0),
      "- Temps : " + frenchNumber(Number(item.elapsed_ms) || 0) + " ms",
      "- " + benchmarkSpeedLabel(item.measurement_source) + " : " + frenchRate(speed(item)) + " tok/s",
      "- Méthode : " + benchmarkMethodLabel(item.measurement_source),
      "- Tokens : " + Number(item.estimated_tokens ?? 0),
      isArena(item) ? "- Runtime Comparaison : " + arenaLine(item) : "",
      benchmarkPlacementLabel(item) ? "- " + benchmarkPlacementLabel(item) : "",
      item.success === true ? "" : "- Diagnostic : " + friendlyBenchmarkError(item),
      "```text",
      String(item.output_preview ?? ""),
      "```",
    ];
    lines.push(...block.filter((line) => line !== ""), "");
  }
  return lines.join("\n");
}

export function copyBenchmarkHistory() {
  const items = visibleBenchmarkHistoryItems();
  if (!items.length) {
    setStatus("Aucun benchmark à copier", "warn");
    return Promise.resolve();
  }
  return copyText(benchmarkHistoryMarkdown(items), setStatus, "Historique benchmarks copié");
}

// Empties the whole local list once the person agrees; the archive stays.
export function clearBenchmarkHistory(redraw) {
  if (!window.confirm(CLEAR_QUESTION)) return;
  localStorage.setItem(BENCHMARK_HISTORY_KEY, "[]");
  redraw();
  setStatus("Mesures récentes vidées. L’archive Brevant reste intacte.", "ok");
}
