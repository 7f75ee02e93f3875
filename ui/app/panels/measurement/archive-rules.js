// The Brevant archive's rules without the document: the entry built from a
// record of the local history (texts cut to the core's byte limits), the
// comparable series and their trend, the sparkline and the Markdown copy.
// It imports only the value checks, so node's tests load it as it is.
import { frenchNumber, frenchPercent, isPlainObject } from "../../lib/values.js";

export const BREVANT_BENCHMARK_HISTORY_PAGE_LIMIT = 200;
export const BREVANT_BENCHMARK_HISTORY_ENTRY_SCHEMA = "korvanta.brevant_benchmark_history_entry.v1";
export const BREVANT_BENCHMARK_HISTORY_PAGE_SCHEMA = "korvanta.brevant_benchmark_history_page.v1";
export const PERFORMANCE_REGRESSION_CONFIRMATION_RUNS = 2;
const ENVIRONMENT_SCHEMA = "korvanta.benchmark_environment.v1";

// The core's bounds, in bytes of UTF-8 text (its entry check refuses more).
export const BREVANT_TEXT_MAX_BYTES = Object.freeze({
  model: 200,
  runtime: 80,
  execution_mode: 40,
  "machine.name": 200,
  "machine.os": 200,
  "machine.cpu": 240,
  "machine.gpu": 240,
  "protocol.schema": 120,
  "protocol.ollama_version": 80,
  "environment.gpu_driver": 120,
  "environment.cuda_driver_max": 120,
  "environment.rebar_status": 80,
  "environment.pcie_link": 80,
  "environment.app_version": 80,
  "environment.build_id": 120,
  "environment.source_commit": 120,
  "provenance.measurement_source": 120,
  "provenance.runtime_evidence_source": 120,
});
export const BREVANT_ID_BYTES = Object.freeze({ min: 8, max: 96 });

const ID_PATTERN = /^[A-Za-z0-9_-]+$/;
// Code points the core refuses in its texts.
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;

// Bytes of one code point in UTF-8.
const utf8Size = (char) => {
  const code = char.codePointAt(0);
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
};

// The text with its controls made blanks, cut to the longest run of whole
// code points that fits in maxBytes of UTF-8.
export function cutUtf8(value, maxBytes) {
  const text = String(value ?? "").replace(CONTROLS, " ");
  let bytes = 0;
  let out = "";
  for (const char of text) {
    const size = utf8Size(char);
    if (bytes + size > maxBytes) break;
    bytes += size;
    out += char;
  }
  return out;
}

const cut = (key, value) => cutUtf8(value, BREVANT_TEXT_MAX_BYTES[key]);
const given = (value) => value !== undefined && value !== null && value !== "" && value !== 0 && value !== false;
const first = (...values) => values.find(given);
const text = (...values) => {
  const found = first(...values);
  return found === undefined ? "" : String(found);
};

export function brevantHistoryInteger(value) {
  const number = Number(value ?? 0);
  return Number.isFinite(number) && number > 0 ? Math.floor(number + 0.5) : 0;
}

export function brevantHistoryNumber(value) {
  const number = Number(value);
  return typeof value !== "boolean" && value !== null && value !== "" && Number.isFinite(number) && number >= 0
    ? number
    : 0;
}

function numberOrNullOf(value) {
  if (value === undefined || value === null || value === "") return null;
  const number = Number(value);
  return Number.isFinite(number) ? number : null;
}

export async function sha256Hex(value, canonicalJson) {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle || typeof subtle.digest !== "function") throw new Error("SHA-256 indisponible dans ce runtime");
  const bytes = new TextEncoder().encode(typeof value === "string" ? value : canonicalJson(value));
  const digest = new Uint8Array(await subtle.digest("SHA-256", bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// The history entry of one local record. context: { scan, release
// ({ app_version, build_id, source_commit }), canonicalJson, now () }.
export async function brevantBenchmarkArchiveEntry(item, context) {
  const record = isPlainObject(item) ? item : {};
  const scan = isPlainObject(context.scan) ? context.scan : {};
  const own = isPlainObject(record.machine) ? record.machine : {};
  const digest = (value) => sha256Hex(value, context.canonicalJson);
  const protocolDoc =
    isPlainObject(record.benchmark_protocol_v2) && given(record.benchmark_protocol_v2.schema)
      ? record.benchmark_protocol_v2
      : null;
  const environmentDoc =
    isPlainObject(record.performance_environment_v1) && record.performance_environment_v1.schema === ENVIRONMENT_SCHEMA
      ? record.performance_environment_v1
      : null;
  const binding = isPlainObject(protocolDoc?.binding) ? protocolDoc.binding : {};
  const release = isPlainObject(protocolDoc?.producer) ? protocolDoc.producer : isPlainObject(context.release) ? context.release : {};
  const createdAt = brevantHistoryInteger(record.created_at_ms) || context.now();
  const memory = (key) => brevantHistoryNumber(own[key] !== undefined && own[key] !== null ? own[key] : scan[key]);
  const profile = {
    os: [scan.os_name, scan.os_version].filter(given).map(String).join(" "),
    cpu: text(own.cpu_name, scan.cpu_name),
    gpu: text(own.gpu_name, scan.gpu_name),
    ram_gb: memory("ram_gb"),
    vram_gb: memory("vram_gb"),
  };
  const ownDigest = String(record.prompt_sha256 ?? "");
  const promptSha =
    /^[0-9a-fA-F]{64}$/.test(ownDigest)
      ? ownDigest.toLowerCase()
      : await digest(given(record.prompt) ? String(record.prompt) : "korvanta-benchmark-" + createdAt);
  const settings = isPlainObject(binding.settings) ? binding.settings : isPlainObject(record.tuning) ? record.tuning : {};
  const protocolSource = protocolDoc || {
    schema: text(record.benchmark_protocol) || "legacy_history",
    model: text(record.model),
    runtime: text(record.runtime),
    execution_mode: text(record.execution_mode) || "auto",
    prompt_sha256: promptSha,
    settings,
  };
  const ownId = typeof record.id === "string" ? record.id : "";
  const id =
    ownId.length >= BREVANT_ID_BYTES.min && ownId.length <= BREVANT_ID_BYTES.max && ID_PATTERN.test(ownId)
      ? ownId
      : "bench-" + createdAt + "-" +
        (await digest({
          created_at_ms: createdAt,
          model: text(record.model),
          runtime: text(record.runtime),
          prompt_sha256: promptSha,
          elapsed_ms: brevantHistoryInteger(record.elapsed_ms),
        })).slice(0, 12);
  const allocation = isPlainObject(environmentDoc?.allocation) ? environmentDoc.allocation : {};
  let offload = null;
  if (allocation.gpu_offload_percent !== undefined && allocation.gpu_offload_percent !== null) {
    offload = numberOrNullOf(allocation.gpu_offload_percent);
  } else if (given(record.runtime_evidence_source)) {
    offload = numberOrNullOf(record.runtime_gpu_offload_percent);
  }
  if (offload !== null) offload = Math.min(100, Math.max(0, offload));
  const gpu = isPlainObject(environmentDoc?.gpu) ? environmentDoc.gpu : {};
  const model = cut("model", text(record.model) || "modele");
  return {
    schema: BREVANT_BENCHMARK_HISTORY_ENTRY_SCHEMA,
    id,
    created_at_ms: createdAt,
    // The core refuses a model of blanks only.
    model: model.trim() ? model : "modele",
    runtime: cut("runtime", text(record.runtime, binding.runtime) || "unknown"),
    execution_mode: cut("execution_mode", text(record.execution_mode, binding.execution_mode) || "auto"),
    success: Boolean(record.success),
    timed_out: Boolean(record.timed_out),
    machine: {
      profile_sha256: await digest(profile),
      name: "Machine locale",
      os: cut("machine.os", profile.os),
      cpu: cut("machine.cpu", profile.cpu),
      gpu: cut("machine.gpu", profile.gpu),
      ram_gb: profile.ram_gb,
      vram_gb: profile.vram_gb,
    },
    protocol: {
      schema: cut("protocol.schema", text(protocolDoc?.schema, record.benchmark_protocol) || "legacy_history"),
      prompt_sha256: promptSha,
      ollama_version: cut("protocol.ollama_version", text(binding.ollama_version)),
      settings_sha256: await digest(settings),
      protocol_sha256: await digest(protocolSource),
    },
    metrics: {
      generation_tokens_per_second: brevantHistoryNumber(record.estimated_tokens_per_second),
      prompt_tokens_per_second: brevantHistoryNumber(record.prompt_tokens_per_second),
      elapsed_ms: brevantHistoryInteger(record.elapsed_ms),
      total_duration_ms: brevantHistoryInteger(record.total_duration_ms) || brevantHistoryInteger(record.elapsed_ms),
      load_duration_ms: brevantHistoryInteger(record.load_duration_ms),
      eval_duration_ms: brevantHistoryInteger(record.eval_duration_ms),
      eval_count: brevantHistoryInteger(record.eval_count) || brevantHistoryInteger(record.estimated_tokens),
      gpu_offload_percent: offload,
      runtime_vram_bytes: brevantHistoryInteger(record.runtime_vram_bytes),
    },
    environment: {
      gpu_driver: cut("environment.gpu_driver", text(gpu.driver_version)),
      cuda_driver_max: cut("environment.cuda_driver_max", text(gpu.cuda_driver_max)),
      rebar_status: cut("environment.rebar_status", text(gpu.rebar_status) || "unknown"),
      pcie_link: cut("environment.pcie_link", text(gpu.pcie_link)),
      app_version: cut("environment.app_version", text(release.app_version)),
      build_id: cut("environment.build_id", text(release.build_id)),
      source_commit: cut("environment.source_commit", text(release.source_commit)),
      frozen: environmentDoc?.frozen === true,
      time_bounded: environmentDoc?.scan_observation?.time_bounded === true,
    },
    provenance: {
      measurement_source: cut("provenance.measurement_source", text(record.measurement_source) || "legacy_history"),
      runtime_evidence_source: cut(
        "provenance.runtime_evidence_source",
        text(allocation.source, record.runtime_evidence_source),
      ),
      local_only: true,
      raw_prompt_stored: false,
      raw_output_stored: false,
      cause_proven: false,
    },
  };
}

// ---- Series ----

const speedOf = (entry) => Number(entry?.metrics?.generation_tokens_per_second) || 0;

// Groups of comparable measurements (same machine, model, runtime, mode,
// prompt, settings and runtime version), newest series first.
export function brevantBenchmarkSeries(entries) {
  const groups = new Map();
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (!isPlainObject(entry)) continue;
    const key = [
      entry.machine?.profile_sha256,
      String(entry.model ?? "").trim().toLowerCase(),
      entry.runtime,
      entry.execution_mode,
      entry.protocol?.prompt_sha256,
      entry.protocol?.settings_sha256,
      entry.protocol?.ollama_version,
    ]
      .map((part) => String(part ?? ""))
      .join("|");
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(entry);
  }
  const series = [];
  for (const [key, group] of groups) {
    const ordered = group
      .map((entry, index) => ({ entry, index }))
      .filter(({ entry }) => entry.success === true && entry.provenance?.measurement_source === "ollama_api" && speedOf(entry) > 0)
      .sort((a, b) => (Number(a.entry.created_at_ms) || 0) - (Number(b.entry.created_at_ms) || 0) || a.index - b.index)
      .map(({ entry }) => entry);
    if (!ordered.length) continue;
    const baseline = ordered[0];
    const latest = ordered[ordered.length - 1];
    const base = speedOf(baseline);
    const deltaPercent = base > 0 ? ((speedOf(latest) - base) / base) * 100 : null;
    let consecutiveRegressions = 0;
    if (base > 0) {
      for (let i = ordered.length - 1; i >= 1; i -= 1) {
        if (speedOf(ordered[i]) > base * 0.8) break;
        consecutiveRegressions += 1;
      }
    }
    let status = "stable";
    if (consecutiveRegressions >= PERFORMANCE_REGRESSION_CONFIRMATION_RUNS) status = "regression";
    else if (deltaPercent !== null && deltaPercent <= -10) status = "watch";
    else if (deltaPercent !== null && deltaPercent >= 10) status = "improved";
    const head = group[0];
    series.push({
      key,
      model: String(head.model ?? "") || "modele",
      runtime: String(head.runtime ?? "") || "unknown",
      executionMode: String(head.execution_mode ?? "") || "auto",
      entries: group,
      ordered,
      baseline,
      latest,
      deltaPercent,
      consecutiveRegressions,
      status,
    });
  }
  return series.sort((a, b) => (Number(b.latest.created_at_ms) || 0) - (Number(a.latest.created_at_ms) || 0));
}

export function brevantBenchmarkTrendLabel(series) {
  const status = series?.status;
  if (status === "regression") return "Régression confirmée · " + series.consecutiveRegressions + " mesures sous -20\u00a0%";
  if (status === "watch") return "Écart à surveiller · confirmation requise";
  if (status === "improved") return "Performance en hausse";
  return "Performance stable";
}

// The change as drawn: "baseline" without a reference speed, else signed
// with one decimal.
export function brevantChangeLabel(series) {
  if (series.deltaPercent === null) return "baseline";
  return (series.deltaPercent >= 0 ? "+" : "") + frenchPercent(series.deltaPercent);
}

// The polyline points of the last 24 comparable speeds, in a 180 × 46 box;
// empty without a value.
export function brevantBenchmarkSparklinePoints(ordered) {
  const values = (Array.isArray(ordered) ? ordered : []).slice(-24).map(speedOf);
  if (!values.length) return "";
  const min = Math.min(...values);
  const max = Math.max(...values);
  const span = Math.max(1, max - min);
  return values
    .map((value, index) => {
      const x = values.length === 1 ? 90 : (index / (values.length - 1)) * 180;
      const y = 46 - 5 - ((value - min) / span) * 36;
      return x.toFixed(1) + "," + y.toFixed(1);
    })
    .join(" ");
}

// The copied synthesis; labelOf gives a model's display label.
export function brevantBenchmarkHistoryMarkdown(page, { labelOf, nowIso }) {
  const entries = Array.isArray(page?.entries) ? page.entries : [];
  const series = brevantBenchmarkSeries(entries);
  const lines = [
    "# Historique Brevant Korvanta Vovaz Helmora",
    "",
    "- Export : " + nowIso,
    "- Mesures archivées : " + Number(page?.total ?? 0),
    "- Mesures synthétisées : " + entries.length,
    "- Stockage : local uniquement, sans limite produit",
    "- Contenu brut : aucun prompt, aucune sortie modèle",
    "- Cause de régression : non prouvée",
    "",
    "## Tendances comparables",
    "",
  ];
  if (!series.length) lines.push("- Aucune série comparable.");
  for (const one of series) {
    lines.push(
      "- " + labelOf(one.model) + " : " + frenchNumber(speedOf(one.latest), 1) + " tok/s · " + brevantChangeLabel(one) + " · " +
        brevantBenchmarkTrendLabel(one),
    );
  }
  return lines.join("\n");
}
