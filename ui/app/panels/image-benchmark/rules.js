// The image benchmark card's rules without the document: the request, the
// normalised views of the core's plan and run, the labels, the card's
// facts, and the records of the browser preview (no core).
import { finiteNumber, frenchDecimal, frenchSeconds, isPlainObject, numberOr, objectOr } from "../../lib/values.js";

export const PLAN_SCHEMA = "korvanta.comfyui_image_benchmark_plan.v1";
export const RUN_SCHEMA = "korvanta.comfyui_image_benchmark_run.v1";

const text = (value, fallback = "") => (typeof value === "string" && value !== "" ? value : fallback);
const flag = (value) => value === true;
const nullOrNumber = (value) => finiteNumber(value);
const nullOrText = (value) => (typeof value === "string" && value !== "" ? value : null);
const SHA256 = /^[0-9a-f]{64}$/;

// Every member of SOURCE but SKIP as a flag, true only when exactly true.
function forcedFlags(source, skip = []) {
  const out = {};
  for (const [key, value] of Object.entries(objectOr(source))) if (!skip.includes(key)) out[key] = value === true;
  return out;
}

export function protocolSummary(protocol) {
  const p = objectOr(protocol);
  const numbers = ["width", "height", "steps", "cfg", "seed", "batch_size"];
  const texts = ["id", "sampler", "scheduler", "output_node", "prompt_kind", "performance_scope"];
  const out = {};
  for (const key of texts) out[key] = text(p[key]);
  for (const key of numbers) out[key] = numberOr(p[key], 0);
  out.quality_scored = flag(p.quality_scored);
  return out;
}

// The normalised plan; null for another document.
export function imageBenchmarkPlanSummary(plan) {
  if (!isPlainObject(plan) || plan.schema_version !== PLAN_SCHEMA) return null;
  const endpoint = objectOr(plan.endpoint);
  const queue = objectOr(plan.queue);
  const checkpoints = objectOr(plan.checkpoints);
  const items = (Array.isArray(checkpoints.items) ? checkpoints.items : [])
    .slice(0, 128)
    .filter((item) => isPlainObject(item) && text(item.id) !== "" && typeof item.id_sha256 === "string" && SHA256.test(item.id_sha256))
    .map((item) => ({ id: item.id, label: text(item.label, text(item.id, "Checkpoint")), id_sha256: item.id_sha256 }));
  const runtime = isPlainObject(plan.runtime)
    ? {
        comfyui_version: text(plan.runtime.comfyui_version),
        device_name: text(plan.runtime.device_name, "Périphérique non nommé"),
        device_type: text(plan.runtime.device_type, "unknown"),
      }
    : null;
  return {
    schema_version: plan.schema_version,
    status: text(plan.status, "blocked"),
    headline: text(plan.headline, "Benchmark IA Image"),
    summary: text(plan.summary),
    action_available: flag(plan.action_available),
    endpoint: {
      host_class: endpoint.host_class === "loopback_ipv4" ? "loopback_ipv4" : "unknown",
      port: numberOr(endpoint.port, 0),
      redirects_allowed: flag(endpoint.redirects_allowed),
      proxy_allowed: flag(endpoint.proxy_allowed),
    },
    runtime,
    queue: { remaining: Math.max(0, numberOr(queue.remaining, 0)), empty: flag(queue.empty), details_read: flag(queue.details_read) },
    checkpoints: {
      items,
      returned_count: numberOr(checkpoints.returned_count, items.length),
      truncated: flag(checkpoints.truncated),
      raw_response_persisted: flag(checkpoints.raw_response_persisted),
    },
    protocol: protocolSummary(plan.protocol),
    boundaries: forcedFlags(plan.boundaries),
    limits: (Array.isArray(plan.limits) ? plan.limits : []).slice(0, 6).map((limit) => String(limit ?? "")),
  };
}

// The normalised run; null for another document.
export function imageBenchmarkRunSummary(run) {
  if (!isPlainObject(run) || run.schema_version !== RUN_SCHEMA) return null;
  const checkpoint = objectOr(run.checkpoint);
  const metrics = objectOr(run.metrics);
  const evidence = objectOr(run.evidence);
  return {
    schema_version: run.schema_version,
    run_id: text(run.run_id),
    status: text(run.status, "unknown"),
    headline: text(run.headline, "Benchmark IA Image"),
    summary: text(run.summary),
    started_at_ms: numberOr(run.started_at_ms, 0),
    completed_at_ms: nullOrNumber(run.completed_at_ms),
    checkpoint: { label: text(checkpoint.label, "Checkpoint non nommé"), id_sha256: text(checkpoint.id_sha256) },
    protocol: protocolSummary(run.protocol),
    workflow_sha256: text(run.workflow_sha256),
    prompt_id_sha256: nullOrText(run.prompt_id_sha256),
    metrics: {
      total_elapsed_ms: nullOrNumber(metrics.total_elapsed_ms),
      history_polls: numberOr(metrics.history_polls, 0),
      queue_was_empty: flag(metrics.queue_was_empty),
      completion_observed: flag(metrics.completion_observed),
      performance_measured: flag(metrics.performance_measured),
      quality_measured: flag(metrics.quality_measured),
    },
    evidence: {
      ...forcedFlags(evidence, ["request_body_sent", "source", "network_scope"]),
      source: text(evidence.source),
      network_scope: text(evidence.network_scope),
    },
    failure_class: nullOrText(run.failure_class),
  };
}

const ACTIVE = ["submitting", "running", "cancel_requested"];
export function imageBenchmarkRunIsActive(run) {
  const summary = imageBenchmarkRunSummary(run);
  return summary !== null && ACTIVE.includes(summary.status);
}

export function imageBenchmarkDurationLabel(ms) {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) return "non mesuré";
  if (ms < 1000) return frenchDecimal(ms, 0) + " ms";
  return frenchSeconds(ms / 1000, ms < 10000 ? 2 : 1);
}

const STATUS_LABELS = {
  ready: "prêt",
  submitting: "envoi",
  running: "en cours",
  cancel_requested: "retrait demandé",
  completed: "mesuré",
  failed: "échec borné",
  timed_out: "délai dépassé",
  queue_busy: "file occupée",
  no_checkpoint: "checkpoint requis",
  runtime_not_detected: "runtime requis",
  checkpoint_not_available: "à resélectionner",
};

export function imageBenchmarkStatusLabel(status) {
  return typeof status === "string" && Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : "non préparé";
}

// The request: the probe's port, the given checkpoint or the list's value,
// trimmed, null when empty.
export function imageBenchmarkRequest(port, checkpoint) {
  const chosen = typeof checkpoint === "string" ? checkpoint.trim() : "";
  return { port, checkpoint: chosen === "" ? null : chosen };
}

export const protocolLabel = (protocol) => protocol.width + " × " + protocol.height + " · " + protocol.steps + " étapes";

// The facts of a run, as [label, value] pairs, and the line under them.
export function runFacts(run) {
  return [
    ["Checkpoint", run.checkpoint.label],
    ["Protocole", protocolLabel(run.protocol)],
    ["Temps total", imageBenchmarkDurationLabel(run.metrics.total_elapsed_ms)],
    ["Qualité", run.metrics.quality_measured ? "mesurée" : "non notée"],
  ];
}

export function runLine(run) {
  return "Image lue par Korvanta : non · cloud : non · téléchargement de modèle : non" + (run.evidence.may_still_be_running ? " · rendu à vérifier dans ComfyUI" : "");
}

export function planFacts(plan) {
  return [
    ["Runtime", plan.runtime && plan.runtime.comfyui_version ? plan.runtime.comfyui_version : "non confirmé"],
    ["Checkpoints", String(plan.checkpoints.returned_count) + (plan.checkpoints.truncated ? "+" : "")],
    ["File", plan.queue.empty ? "vide" : plan.queue.remaining + " en attente"],
    ["Protocole", protocolLabel(plan.protocol)],
  ];
}

export const PLAN_LINE = "Prompt fixe non personnel · seed fixe · PreviewImage temporaire · qualité non notée · aucun téléchargement.";

// The boundary line while a run is shown.
export function runBoundary(run, active) {
  if (run.status === "completed") return "Benchmark image mesuré en " + imageBenchmarkDurationLabel(run.metrics.total_elapsed_ms) + " · aperçu non lu · qualité non notée · aucun cloud.";
  if (active) return "Rendu local en cours · Korvanta attend uniquement l'historique de ce prompt · aucun octet d'image lu.";
  return "Le rendu n'a pas produit de mesure validée · aucun résultat inventé.";
}

// The status line of a run the page found in the core's state when it
// started (the run began before the page restarted), as [text, tone].
const RESUMED = " repris après la relance de la page";
export function resumedRunStatus(run, active) {
  if (active) return ["Rendu standard ComfyUI" + RESUMED + " : en cours...", ""];
  const head = "Benchmark IA Image de " + run.checkpoint.label + RESUMED + " : ";
  if (run.status === "completed") return [head + "mesuré en " + imageBenchmarkDurationLabel(run.metrics.total_elapsed_ms) + ".", "ok"];
  return [head + "terminé sans mesure (" + imageBenchmarkStatusLabel(run.status) + ").", "warn"];
}

// The list's choice: the current value when still listed, else the item
// whose label is FALLBACK_LABEL, else the first item, else "".
export function chosenCheckpoint(items, current, fallbackLabel) {
  if (items.some((item) => item.id === current)) return current;
  const byLabel = fallbackLabel ? items.find((item) => item.label === fallbackLabel) : undefined;
  if (byLabel) return byLabel.id;
  return items.length ? items[0].id : "";
}

// ---- Browser preview ----

const DEMO_PROTOCOL = {
  id: "korvanta-comfyui-txt2img-512-v1",
  width: 512,
  height: 512,
  steps: 20,
  cfg: 7.0,
  sampler: "euler",
  scheduler: "normal",
  seed: 4242424242,
  batch_size: 1,
  output_node: "PreviewImage",
  prompt_kind: "fixed_non_personal",
  performance_scope: "wall_clock_model_load_sample_decode",
  quality_scored: false,
};

const DEMO_ITEMS = [
  { id: "sd15-demo.safetensors", label: "sd15-demo.safetensors", id_sha256: "a".repeat(64) },
  { id: "sdxl-demo.safetensors", label: "sdxl-demo.safetensors", id_sha256: "b".repeat(64) },
];

export function demoImageBenchmarkPlan(request) {
  const req = objectOr(request);
  const selected = DEMO_ITEMS.find((item) => item.id === req.checkpoint) || null;
  return {
    schema_version: PLAN_SCHEMA,
    status: "ready",
    headline: "Benchmark image prêt",
    summary: "Choisissez un checkpoint installé puis lancez un rendu standard 512 × 512 mesuré localement.",
    action_available: true,
    endpoint: { host_class: "loopback_ipv4", port: req.port || 8188, redirects_allowed: false, proxy_allowed: false },
    runtime: { comfyui_version: "0.3.50", device_name: "cuda:0 NVIDIA GeForce RTX 4080 SUPER", device_type: "cuda" },
    queue: { remaining: 0, empty: true, details_read: false },
    checkpoints: { items: DEMO_ITEMS, returned_count: 2, truncated: false, raw_response_persisted: false },
    selected_checkpoint: selected,
    protocol: DEMO_PROTOCOL,
    boundaries: {
      loopback_only: true,
      installed_checkpoint_required: true,
      model_download_started: false,
      cloud_api_used: false,
      api_key_sent: false,
      custom_node_used: false,
      personal_prompt_used: false,
      existing_workflow_read: false,
      existing_history_read: false,
      existing_queue_details_read: false,
      image_bytes_read_by_korvanta: false,
      output_path_exported: false,
      raw_response_persisted: false,
      preview_may_exist_in_comfyui_temp: true,
    },
    limits: [
      "Le benchmark V1 vise les checkpoints compatibles avec le workflow txt2img standard de ComfyUI ; certains modèles spécialisés peuvent refuser ce graphe.",
      "Le temps total inclut le chargement du modèle, l'échantillonnage et le décodage ; il ne mesure pas la qualité visuelle.",
    ],
  };
}

// A completed run of 8420 ms for CHECKPOINT, as the core would answer it.
export function demoImageBenchmarkRun(checkpoint, now = Date.now()) {
  const item = DEMO_ITEMS.find((entry) => entry.id === checkpoint) || DEMO_ITEMS[0];
  return {
    schema_version: RUN_SCHEMA,
    run_id: "img-demo-" + now,
    status: "completed",
    headline: "Rendu standard mesuré",
    summary: "ComfyUI a terminé le workflow fixe. Le temps total inclut le chargement du checkpoint, l'échantillonnage et le décodage.",
    started_at_ms: now - 8420,
    completed_at_ms: now,
    checkpoint: { label: item.label, id_sha256: "a".repeat(64) },
    protocol: DEMO_PROTOCOL,
    workflow_sha256: "c".repeat(64),
    prompt_id_sha256: "d".repeat(64),
    metrics: {
      total_elapsed_ms: 8420,
      history_polls: 8,
      queue_was_empty: true,
      completion_observed: true,
      performance_measured: true,
      quality_measured: false,
    },
    evidence: {
      source: "comfyui_loopback_fixed_workflow",
      network_scope: "127.0.0.1_only",
      native_confirmation_recorded: true,
      fixed_workflow_sent: true,
      request_body_sent: true,
      checkpoint_catalog_read: true,
      queue_count_read: true,
      queue_details_read: false,
      exact_prompt_history_read: true,
      other_history_read: false,
      image_generated: true,
      image_bytes_read_by_korvanta: false,
      output_metadata_exported: false,
      raw_history_persisted: false,
      workflow_exported: false,
      model_download_started: false,
      cloud_api_used: false,
      credentials_sent: false,
      preview_may_exist_in_comfyui_temp: true,
      may_still_be_running: false,
    },
    failure_class: null,
  };
}
