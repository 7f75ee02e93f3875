// Performance references panel: local references of one model on this
// machine, and the comparison of the latest successful benchmark with the
// active one (throughputs, load time, GPU offload, temperature, changed
// environment facts). Verdicts are local observations; causes stay hypotheses.

import { currentBenchmark, currentScan } from "../../lib/facts.js";
import { clipboardText, setStatus } from "../status/status.js";
import { defaultOllamaRuntime, normalizeOllamaRef, sameOllamaModel } from "../../shared/model-refs.js";
import { readBenchmarkHistory } from "../../shared/model-rules.js";
import { machineNode } from "../../lib/dom.js";
import { lookup, provide } from "../../lib/registry.js";
import { BENCHMARK_PROOF_ENGINE } from "../../lib/helpers.js";
import { finiteNumber, isPlainObject } from "../../lib/values.js";

const FLIGHT_RECORDER_KEY = "korvanta.localHelmora.flightRecorder.v1";
const FLIGHT_RECORDER_SCHEMA = "korvanta.flight_recorder.v1";
const FLIGHT_RECORDER_CAPTURE_SCHEMA = "korvanta.flight_recorder.capture.v1";
const FLIGHT_RECORDER_COMPARISON_SCHEMA = "korvanta.flight_recorder.comparison.v1";
const FLIGHT_RECORDER_CAP = 40;
const FLIGHT_RECORDER_HISTORY_SHOWN = 5;

const FLIGHT_RECORDER_METRICS = Object.freeze([
  { key: "generation_tokens_per_second", label: "Génération", unit: "tok/s", kind: "lower_percent", watch: -10, regression: -20, interpretation: "Débit de génération Ollama." },
  { key: "prompt_tokens_per_second", label: "Préremplissage", unit: "tok/s", kind: "lower_percent", watch: -12, regression: -25, interpretation: "Traitement du prompt avant génération." },
  { key: "load_duration_ms", label: "Chargement", unit: "ms", kind: "higher_percent", watch: 25, regression: 50, interpretation: "Chargement du modèle ; le cache chaud ou froid peut influencer ce signal." },
  { key: "gpu_offload_percent", label: "Offload GPU", unit: "%", kind: "lower_absolute", watch: -10, regression: -30, interpretation: "Part du modèle observée en VRAM par Ollama." },
  { key: "temperature_c", label: "Température", unit: "°C", kind: "higher_absolute", watch: 10, regression: 18, interpretation: "Instantané du scan, corrélé mais non synchronisé avec toute la charge." },
]);

const FLIGHT_RECORDER_FACTS = Object.freeze([
  ["gpu_driver", "Pilote GPU"],
  ["cuda_driver_max", "CUDA pilote"],
  ["rocm_version", "ROCm"],
  ["vulkan_version", "Vulkan"],
  ["ollama_version", "Ollama"],
  ["performance_state", "État GPU"],
  ["rebar_status", "ReBAR"],
  ["pcie_link", "Lien PCIe"],
]);

const FLIGHT_RECORDER_HEADLINES = Object.freeze({
  not_comparable: "Mesures affichées, conclusion suspendue",
  regression: "Régression locale détectée",
  watch: "Écart à surveiller",
  improved: "Performance locale en hausse",
  stable: "Performance locale stable",
});

export function flightText(value) {
  return typeof value === "string" ? value.trim() : typeof value === "number" && Number.isFinite(value) ? String(value) : "";
}

// What another panel offers through the registry, called with args;
// undefined when that panel is not on the page.
function borrowed(name, ...args) {
  return lookup(name)?.(...args);
}

// A figure in French, at most `digits` decimals; 0 for no number.
function flightNumber(value, digits = 1) {
  const number = typeof value === "number" && Number.isFinite(value) ? value : 0;
  return new Intl.NumberFormat("fr-FR", { maximumFractionDigits: digits }).format(number);
}

function flightCanonical(value) {
  if (Array.isArray(value)) return "[" + value.map(flightCanonical).join(",") + "]";
  if (isPlainObject(value)) {
    return "{" + Object.keys(value).sort().map((key) => JSON.stringify(key) + ":" + flightCanonical(value[key])).join(",") + "}";
  }
  return JSON.stringify(value ?? null);
}

function flightBenchmarkMachineKey(benchmark) {
  if (!isPlainObject(benchmark)) return "";
  return flightText(benchmark.machine_key) || (isPlainObject(benchmark.machine) ? flightText(benchmark.machine.machine_key) : "");
}

function flightBelongsToMachine(benchmark, scan = currentScan()) {
  const own = isPlainObject(scan) ? flightText(scan.machine_key) : "";
  const key = flightBenchmarkMachineKey(benchmark);
  return Boolean(own && key && own === key);
}

// ---- Capture ----

// What the measure is bound to: machine, model, runtime, protocol, tuning.
function flightCaptureBinding(benchmark, model, binding, protocol, active) {
  return {
    machine_key: flightBenchmarkMachineKey(benchmark),
    model,
    runtime: flightText(binding.runtime) || flightText(benchmark.runtime) || defaultOllamaRuntime(model),
    execution_mode: flightText(benchmark.execution_mode) || "auto",
    benchmark_protocol: flightText(benchmark.benchmark_protocol) || flightText(benchmark.protocol) || "standard",
    benchmark_protocol_v2: protocol,
    prompt: String(benchmark.prompt ?? ""),
    autopilot_profile: flightText(benchmark.autopilot_active_profile) || (active ? active.key : "") || "default",
    tuning: isPlainObject(benchmark.tuning) ? benchmark.tuning : active ? active.tuning : null,
  };
}

// Where the figures and the environment come from.
function flightCaptureProvenance(source, evidence, snapshot, frozen) {
  return {
    benchmark_source: source || "legacy_history",
    runtime_evidence_source: evidence,
    hardware_source: "legacy_unknown",
    thermal_is_instantaneous: true,
    performance_environment_schema: snapshot ? snapshot.schema : "",
    environment_source: snapshot ? flightText(snapshot.source) || "frozen_snapshot" : "legacy_unfrozen",
    environment_frozen: frozen,
    environment_time_bounded: frozen && snapshot.time_bounded === true,
    environment_scan_age_ms: snapshot ? finiteNumber(snapshot.scan_age_ms) : null,
    legacy_environment_not_backfilled: !frozen,
  };
}

function flightCaptureTrust(level, source, evidence) {
  return {
    level,
    reasons: [
      source === "ollama_api" ? "métriques exactes Ollama API" : "mesure " + (source || "non documentée"),
      evidence ? "allocation " + evidence : "allocation CPU/GPU non prouvée",
      "matériel issu du scan",
    ],
    physical_field_proof: false,
  };
}

export function flightRecorderCaptureFromBenchmark(benchmark, scan = currentScan()) {
  if (!isPlainObject(benchmark) || benchmark.success !== true || !flightBelongsToMachine(benchmark, scan)) return null;
  const machine = isPlainObject(scan) ? scan : {};
  const protocol = isPlainObject(benchmark.benchmark_protocol_v2) ? benchmark.benchmark_protocol_v2 : null;
  const binding = protocol && isPlainObject(protocol.binding) ? protocol.binding : {};
  const producer = protocol && isPlainObject(protocol.producer) ? protocol.producer : {};
  const snapshot =
    isPlainObject(benchmark.performance_environment_v1) && benchmark.performance_environment_v1.schema === "korvanta.benchmark_environment.v1"
      ? benchmark.performance_environment_v1
      : null;
  const env = snapshot && isPlainObject(snapshot.environment) ? snapshot.environment : snapshot || {};
  const allocation = snapshot && isPlainObject(snapshot.allocation) ? snapshot.allocation : {};
  const telemetry = snapshot && isPlainObject(snapshot.telemetry) ? snapshot.telemetry : {};
  const model = normalizeOllamaRef(benchmark.model);
  const active = (borrowed("activeModelAutopilotProfile", model) ?? null);
  const capturedMs = finiteNumber(benchmark.created_at_ms) ?? Date.now();
  const source = flightText(benchmark.measurement_source);
  const evidence = flightText(allocation.source) || flightText(benchmark.runtime_evidence_source);
  const positive = (value) => finiteNumber(value) ?? 0;
  const offload = finiteNumber(allocation.gpu_offload_percent) ??
    (flightText(benchmark.runtime_evidence_source) ? finiteNumber(benchmark.runtime_gpu_offload_percent) : null);
  const frozen = Boolean(snapshot && snapshot.frozen === true);
  const level = source === "ollama_api" && evidence ? "high" : source === "ollama_api" ? "mixed" : "low";
  return {
    schema: FLIGHT_RECORDER_CAPTURE_SCHEMA,
    captured_at: new Date(capturedMs).toISOString(),
    captured_at_ms: capturedMs,
    binding: flightCaptureBinding(benchmark, model, binding, protocol, active),
    release: {
      app_version: flightText(producer.app_version),
      build_id: flightText(producer.build_id),
      source_commit: flightText(producer.source_commit),
    },
    machine: {
      name: flightText(machine.name) || "Machine IA locale",
      os: [flightText(machine.os_name), flightText(machine.os_version)].filter(Boolean).join(" "),
      cpu: flightText(machine.cpu_name),
      ram_gb: finiteNumber(machine.ram_gb),
      gpu: flightText(machine.gpu_name),
      vram_gb: finiteNumber(machine.vram_gb),
    },
    environment: Object.fromEntries(
      FLIGHT_RECORDER_FACTS.map(([key]) => [key, flightText(env[key]) || (key === "ollama_version" ? flightText(binding.ollama_version) : "")]),
    ),
    metrics: {
      generation_tokens_per_second: positive(benchmark.estimated_tokens_per_second),
      prompt_tokens_per_second: positive(benchmark.prompt_tokens_per_second),
      load_duration_ms: positive(benchmark.load_duration_ms),
      total_duration_ms: finiteNumber(benchmark.total_duration_ms) ?? positive(benchmark.elapsed_ms),
      eval_duration_ms: positive(benchmark.eval_duration_ms),
      gpu_offload_percent: offload,
      temperature_c: finiteNumber(telemetry.temperature_c),
      power_draw_w: finiteNumber(telemetry.power_draw_w),
    },
    provenance: flightCaptureProvenance(source, evidence, snapshot, frozen),
    trust: flightCaptureTrust(level, source, evidence),
  };
}

// The capture of the last successful benchmark of `model` on this machine.
function flightRecorderCapture(model = borrowed("modelAutopilotPanelModel")) {
  const ref = normalizeOllamaRef(model || (isPlainObject(currentBenchmark()) ? currentBenchmark().model : ""));
  if (!ref) return null;
  const candidates = [currentBenchmark(), ...readBenchmarkHistory()];
  for (const entry of candidates) {
    if (isPlainObject(entry) && entry.success === true && sameOllamaModel(entry.model, ref)) {
      const capture = flightRecorderCaptureFromBenchmark(entry);
      if (capture) return capture;
    }
  }
  return null;
}

function flightBindingKey(capture) {
  const binding = isPlainObject(capture) ? capture.binding : null;
  return binding && binding.machine_key && binding.model ? binding.machine_key + "|" + binding.model : "";
}

// ---- Comparison ----

function flightMetricStatus(kind, change, watch, regression) {
  const lower = kind.startsWith("lower");
  const signed = lower ? change : -change;
  const watchBound = lower ? watch : -watch;
  const regressionBound = lower ? regression : -regression;
  if (signed <= regressionBound) return "regression";
  if (signed <= watchBound) return "watch";
  if (signed >= Math.abs(watchBound)) return "improved";
  return "stable";
}

function flightProtocolBlockers(reference, current) {
  const engine = typeof BENCHMARK_PROOF_ENGINE === "object" && BENCHMARK_PROOF_ENGINE ? BENCHMARK_PROOF_ENGINE : null;
  const verdict = engine ? engine.compareBenchmarkProtocols(reference.binding.benchmark_protocol_v2, current.binding.benchmark_protocol_v2) : null;
  if (isPlainObject(verdict) && verdict.comparable === true) return [];
  const blockers = isPlainObject(verdict) && Array.isArray(verdict.blockers) ? verdict.blockers.map(flightText).filter(Boolean) : [];
  return [blockers.length ? blockers.join(", ") : "protocole v2 différent"];
}

// Each metric both captures hold, with its change and status.
function flightMetricChanges(reference, current, comparable) {
  const metrics = [];
  for (const metric of FLIGHT_RECORDER_METRICS) {
    const before = finiteNumber(reference.metrics[metric.key]);
    const after = finiteNumber(current.metrics[metric.key]);
    if (before === null || after === null) continue;
    if (metric.key === "gpu_offload_percent") {
      if (!reference.provenance.runtime_evidence_source || !current.provenance.runtime_evidence_source) continue;
    } else if (metric.key !== "temperature_c" && (before <= 0 || after <= 0)) {
      continue;
    }
    const delta = Math.round((after - before) * 100) / 100;
    const percent = before !== 0 ? Math.round(((after - before) / before) * 1000) / 10 : null;
    const change = metric.kind.endsWith("percent") ? percent ?? 0 : delta;
    const raw = flightMetricStatus(metric.kind, change, metric.watch, metric.regression);
    metrics.push({
      key: metric.key, label: metric.label, unit: metric.unit, reference: before, current: after, delta, delta_percent: percent,
      status: comparable ? raw : "informational", raw_status: raw, interpretation: metric.interpretation,
    });
  }
  return metrics;
}

// The environment facts and the build that differ between the captures.
function flightChangedFacts(reference, current, evidence) {
  const changed = [];
  for (const [key, label] of FLIGHT_RECORDER_FACTS) {
    const before = flightText(reference.environment[key]);
    const after = flightText(current.environment[key]);
    if (before && after && before !== after) {
      changed.push({ key, label, before, after, evidence: evidence.complete ? "time_bounded_frozen_snapshots" : "unbounded_or_legacy_snapshot" });
    }
  }
  const buildBefore = flightText(reference.release.build_id);
  const buildAfter = flightText(current.release.build_id);
  if (buildBefore !== buildAfter) changed.push({ key: "app_build", label: "Build Korvanta", before: buildBefore || "inconnu", after: buildAfter || "inconnu" });
  return changed;
}

// Hypotheses only: what changed and may explain a regression.
function flightPossibleCauses(evidence, changedKeys, metrics, comparable) {
  const status = (key) => metrics.find((metric) => metric.key === key)?.status;
  const bad = (value) => value === "watch" || value === "regression";
  const causes = [];
  if (evidence.complete && ["gpu_driver", "cuda_driver_max", "rocm_version", "vulkan_version"].some((key) => changedKeys.has(key))) {
    causes.push("Le pilote ou le runtime GPU a changé ; c'est une cause possible, pas une causalité démontrée.");
  }
  if (evidence.complete && changedKeys.has("ollama_version")) causes.push("La version d'Ollama a changé et peut expliquer une partie de l'écart.");
  if (bad(status("gpu_offload_percent"))) {
    causes.push("L'offload GPU observé a diminué ; davantage de calcul peut être reparti vers le CPU ou la RAM.");
  }
  if (evidence.complete && bad(status("temperature_c"))) {
    causes.push("La température instantanée est plus haute ; une pression thermique est possible, sans preuve de throttling continu.");
  }
  if (comparable && metrics.some((metric) => bad(metric.status)) && causes.length === 0) {
    causes.push("Aucun changement déterministe n'est identifié ; charge système, cache du modèle ou état thermique restent des causes possibles.");
  }
  return causes;
}

export function compareFlightRecorderCaptures(reference, current) {
  if (!isPlainObject(reference) || !isPlainObject(current)) return null;
  const blockers = [];
  if (reference.binding.machine_key !== current.binding.machine_key) blockers.push("machine différente");
  if (reference.binding.model !== current.binding.model) blockers.push("modèle différent");
  if (flightCanonical(reference.binding.tuning) !== flightCanonical(current.binding.tuning)) blockers.push("réglage Autopilot différent");
  blockers.push(...flightProtocolBlockers(reference, current));
  const comparable = blockers.length === 0;
  const evidence = {
    reference_frozen: reference.provenance.environment_frozen === true,
    current_frozen: current.provenance.environment_frozen === true,
    reference_time_bounded: reference.provenance.environment_time_bounded === true,
    current_time_bounded: current.provenance.environment_time_bounded === true,
  };
  evidence.complete = Object.values(evidence).every(Boolean);
  const metrics = flightMetricChanges(reference, current, comparable);
  const changed = flightChangedFacts(reference, current, evidence);
  const changedKeys = new Set(changed.map((fact) => fact.key));
  const causes = flightPossibleCauses(evidence, changedKeys, metrics, comparable);
  const statuses = metrics.map((metric) => metric.status);
  const overall = !comparable
    ? "not_comparable"
    : statuses.includes("regression") ? "regression" : statuses.includes("watch") ? "watch" : statuses.includes("improved") ? "improved" : "stable";
  const onlyBuild = changed.every((fact) => fact.key === "app_build");
  const confidence = !comparable ? "low" : reference.trust.level === "high" && current.trust.level === "high" && onlyBuild ? "high" : "mixed";
  return {
    schema: FLIGHT_RECORDER_COMPARISON_SCHEMA,
    compared_at: current.captured_at,
    overall,
    headline: FLIGHT_RECORDER_HEADLINES[overall],
    comparable,
    blockers,
    confidence,
    metrics,
    changed_facts: changed,
    environment_evidence: evidence,
    possible_causes: causes,
    statement: comparable
      ? "Le verdict compare des mesures locales comparables ; les causes restent des hypothèses sauf preuve explicite."
      : "Pas de verdict de régression : " + blockers.join(", ") + ".",
    physical_field_proof: false,
  };
}

// ---- Series, episode and trend ----

function flightBenchmarkTime(benchmark) {
  const protocol = isPlainObject(benchmark.benchmark_protocol_v2) ? benchmark.benchmark_protocol_v2 : {};
  return finiteNumber(benchmark.created_at_ms) ?? (Date.parse(flightText(protocol.captured_at)) || 0);
}

function flightFingerprint(benchmark) {
  return String(borrowed("proofBenchmarkFingerprint", benchmark) ?? "");
}

// This machine's successful benchmarks of the same model up to `benchmark`,
// oldest first, each with its capture.
function flightBenchmarkSeries(benchmark) {
  if (!isPlainObject(benchmark)) return [];
  const limit = flightBenchmarkTime(benchmark);
  const seen = new Set();
  const runs = [];
  for (const entry of [benchmark, ...readBenchmarkHistory()]) {
    if (!isPlainObject(entry) || entry.success !== true || !flightBelongsToMachine(entry) || !sameOllamaModel(entry.model, benchmark.model)) continue;
    const time = flightBenchmarkTime(entry);
    if (time > limit) continue;
    const fingerprint = flightFingerprint(entry);
    if (seen.has(fingerprint)) continue;
    seen.add(fingerprint);
    const capture = flightRecorderCaptureFromBenchmark(entry);
    if (capture) runs.push({ benchmark: entry, time, fingerprint, capture, current: entry === benchmark });
  }
  return runs.sort((a, b) => a.time - b.time || (a.fingerprint < b.fingerprint ? -1 : a.fingerprint > b.fingerprint ? 1 : 0));
}

function flightEpisode(series, baseline, policy) {
  const after = series.filter((run) => run.time > baseline.captured_at_ms && run.capture.captured_at_ms !== baseline.captured_at_ms);
  const compared = after
    .map((run) => ({ run, comparison: compareFlightRecorderCaptures(baseline, run.capture) }))
    .filter((item) => item.comparison && item.comparison.comparable);
  let consecutive = 0;
  for (let i = compared.length - 1; i >= 0 && compared[i].comparison.overall === "regression"; i -= 1) consecutive += 1;
  const last = compared[compared.length - 1];
  const currentIsLast = Boolean(last && last.run.current);
  return {
    schema: "korvanta.performance_episode.v1",
    baseline_policy: policy,
    baseline_captured_at: baseline.captured_at,
    comparable_runs_after_baseline: compared.length,
    regression_runs_against_baseline: compared.filter((item) => item.comparison.overall === "regression").length,
    consecutive_regression_runs: currentIsLast ? consecutive : 0,
    confirmation_threshold: 2,
    confirmed: currentIsLast && last.comparison.overall === "regression" && consecutive >= 2,
    cause_proven: false,
    investigation: null,
  };
}

export function performanceTrendForBenchmark(benchmark) {
  const none = { reference_available: false, source: "none", reference_captured_at: null, comparison: null, episode: null };
  const current = flightRecorderCaptureFromBenchmark(benchmark);
  if (!current) return none;
  const series = flightBenchmarkSeries(benchmark);
  const active = flightActiveReference(flightBindingKey(current));
  if (active && active.capture.captured_at_ms < current.captured_at_ms) {
    return {
      reference_available: true,
      source: "selected_local_reference",
      reference_captured_at: active.capture.captured_at,
      comparison: compareFlightRecorderCaptures(active.capture, current),
      episode: flightEpisode(series, active.capture, "selected_local_reference"),
    };
  }
  let fallback = null;
  for (const run of series.filter((entry) => !entry.current)) {
    const comparison = compareFlightRecorderCaptures(run.capture, current);
    if (comparison && comparison.comparable) {
      return {
        reference_available: true,
        source: "previous_local_measurement_fixed_baseline",
        reference_captured_at: run.capture.captured_at,
        comparison,
        episode: flightEpisode(series, run.capture, "oldest_strictly_comparable"),
      };
    }
    if (!fallback) fallback = { reference_available: true, source: "previous_local_measurement_fixed_baseline", reference_captured_at: run.capture.captured_at, comparison, episode: null };
  }
  return fallback || none;
}

// ---- Store ----

export function readFlightRecorderStore() {
  try {
    const parsed = JSON.parse(localStorage.getItem(FLIGHT_RECORDER_KEY) || "null");
    if (isPlainObject(parsed) && parsed.schema === FLIGHT_RECORDER_SCHEMA && Array.isArray(parsed.references) && isPlainObject(parsed.active_by_binding)) {
      return { ...parsed, references: parsed.references.filter((entry) => isPlainObject(entry) && isPlainObject(entry.capture)) };
    }
  } catch (error) {
    // An unreadable store reads as empty.
  }
  return { schema: FLIGHT_RECORDER_SCHEMA, references: [], active_by_binding: {} };
}

function writeFlightRecorderStore(store) {
  try {
    localStorage.setItem(FLIGHT_RECORDER_KEY, JSON.stringify({ ...store, references: store.references.slice(0, FLIGHT_RECORDER_CAP) }));
    return true;
  } catch (error) {
    return false;
  }
}

function flightBindingReferences(key, store = readFlightRecorderStore()) {
  return key ? store.references.filter((entry) => flightBindingKey(entry.capture) === key) : [];
}

function flightActiveReference(key, store = readFlightRecorderStore()) {
  const id = key ? store.active_by_binding[key] : "";
  return (id && store.references.find((entry) => entry.id === id && flightBindingKey(entry.capture) === key)) || null;
}

export function flightRecorderState() {
  const current = flightRecorderCapture();
  const store = readFlightRecorderStore();
  const key = flightBindingKey(current);
  const active = flightActiveReference(key, store);
  const comparison = active && current ? compareFlightRecorderCaptures(active.capture, current) : null;
  return { current, store, key, active, comparison, history: flightBindingReferences(key, store) };
}

function flightRedraw() {
  lookup("invalidateCapabilityPassport")?.();
  borrowed("redrawMachineDependents", ["renderFlightRecorder", "renderCapabilityPassport", "renderReadiness", "renderStrategyBridge", "renderFieldTest"]);
}

export function saveFlightRecorderReference() {
  const current = flightRecorderCapture();
  if (!current || current.trust.level === "low" || !(current.metrics.generation_tokens_per_second > 0)) {
    setStatus("Benchmark Ollama API réussi requis avant de définir la référence", "warn");
    return false;
  }
  const store = readFlightRecorderStore();
  const id = "flight-" + Date.now() + "-" + (store.references.length + 1);
  const next = {
    ...store,
    references: [{ id, capture: current }, ...store.references].slice(0, FLIGHT_RECORDER_CAP),
    active_by_binding: { ...store.active_by_binding, [flightBindingKey(current)]: id },
  };
  if (!writeFlightRecorderStore(next)) {
    setStatus("Impossible d'enregistrer la référence locale", "bad");
    return false;
  }
  flightRedraw();
  setStatus("Référence Flight Recorder enregistrée localement", "ok");
  return true;
}

export function activateFlightRecorderReference(id) {
  const current = flightRecorderCapture();
  const store = readFlightRecorderStore();
  const key = flightBindingKey(current);
  const entry = store.references.find((reference) => reference.id === id);
  if (!entry || !key || flightBindingKey(entry.capture) !== key) {
    setStatus("Cette référence ne correspond pas à la machine et au modèle actifs", "warn");
    return false;
  }
  if (!writeFlightRecorderStore({ ...store, active_by_binding: { ...store.active_by_binding, [key]: id } })) {
    setStatus("Impossible d'enregistrer la référence locale", "bad");
    return false;
  }
  flightRedraw();
  setStatus("Référence Flight Recorder réactivée", "ok");
  return true;
}

export function restorePreviousFlightRecorderReference() {
  const { active, history } = flightRecorderState();
  const other = history.find((entry) => !active || entry.id !== active.id);
  if (!other) {
    setStatus("Aucune ancienne référence disponible", "warn");
    return false;
  }
  return activateFlightRecorderReference(other.id);
}

function compareCurrentFlightRecorder() {
  const { comparison, active, current } = flightRecorderState();
  if (!active || !current || !comparison) {
    setStatus("Référence et benchmark actuel requis pour comparer", "warn");
    return null;
  }
  renderFlightRecorder();
  if (!comparison.comparable) setStatus("Comparaison informative : conditions différentes", "warn");
  else setStatus(comparison.headline, comparison.overall === "regression" ? "bad" : comparison.overall === "watch" ? "warn" : "ok");
  return comparison;
}

// ---- Summary, export and Markdown ----

export function flightRecorderSummary(view = flightRecorderState()) {
  if (!view.active) return null;
  const { environment_evidence: evidence, ...comparison } = view.comparison || {};
  return {
    schema: FLIGHT_RECORDER_SCHEMA,
    local_only: true,
    physical_field_proof: false,
    history_count: view.history.length,
    reference: {
      id: view.active.id,
      captured_at: view.active.capture.captured_at,
      model: view.active.capture.binding.model,
      runtime: view.active.capture.binding.runtime,
      trust: view.active.capture.trust?.level || "low",
    },
    comparison: view.comparison ? comparison : null,
    regression_investigation: null,
  };
}

function flightRecorderExportDocument(view = flightRecorderState()) {
  return {
    schema: FLIGHT_RECORDER_SCHEMA,
    exported_at: new Date().toISOString(),
    scope: "local_performance_reference",
    local_only: true,
    physical_field_proof: false,
    current: view.current,
    active_reference: view.active,
    comparison: view.comparison,
    performance_episode: isPlainObject(currentBenchmark()) ? performanceTrendForBenchmark(currentBenchmark()).episode : null,
    regression_investigation: null,
    history: view.history,
  };
}

function flightSigned(value, digits) {
  const text = flightNumber(Math.abs(value), digits);
  return (value > 0 ? "+" : value < 0 ? "−" : "") + text;
}

export function flightRecorderMarkdown(view = flightRecorderState()) {
  if (!view.active) return ["## Flight Recorder", "- Aucune référence locale définie."].join("\n");
  const comparison = view.comparison;
  const lines = [
    "## Flight Recorder",
    "- Référence : " + view.active.capture.captured_at + " · " + view.active.capture.binding.model,
    "- Mesure actuelle : " + (view.current ? view.current.captured_at : "indisponible"),
    "- Verdict : " + (comparison ? comparison.headline : "comparaison indisponible"),
    "- Comparable : " + (comparison && comparison.comparable ? "oui" : "non"),
    "- Confiance : " + (comparison ? comparison.confidence : "faible"),
    "- Portée : référence locale uniquement, aucune preuve terrain physique.",
    "### Mesures",
    ...(comparison ? comparison.metrics : []).map(
      (metric) =>
        "- " + metric.label + " : " + flightNumber(metric.reference) + " -> " + flightNumber(metric.current) + " " + metric.unit + " (" +
        (metric.delta_percent !== null ? flightSigned(metric.delta_percent, 1) + "\u00a0%" : flightSigned(metric.delta, 2)) + ", " + metric.status + ")",
    ),
    "### Faits modifiés",
    ...(comparison ? comparison.changed_facts : []).map((fact) => "- " + fact.label + " : " + fact.before + " -> " + fact.after),
    "### Causes possibles",
    ...(comparison ? comparison.possible_causes : []).map((cause) => "- " + cause),
    "- Limite : " + (comparison ? comparison.statement : "les causes ne sont pas établies."),
  ];
  return lines.join("\n");
}

function copyFlightRecorderJson() {
  return clipboardText(JSON.stringify(flightRecorderExportDocument(), null, 2), "Flight Recorder JSON copié");
}

function copyFlightRecorderMarkdown() {
  return clipboardText(flightRecorderMarkdown(), "Flight Recorder Markdown copié");
}

// ---- Panel ----

function flightLocalTime(iso) {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleString("fr-FR");
}

// The panel's own elements, from its context at install.
let el = {};

function setFlightButtons(save, compare, restore, copy) {
  if (el.saveFlightReferenceBtn) el.saveFlightReferenceBtn.disabled = !save;
  if (el.compareFlightReferenceBtn) el.compareFlightReferenceBtn.disabled = !compare;
  if (el.restoreFlightReferenceBtn) el.restoreFlightReferenceBtn.disabled = !restore;
  for (const name of ["copyFlightRecorderJsonBtn", "copyFlightRecorderMarkdownBtn"]) if (el[name]) el[name].disabled = !copy;
}

function setFlightState(text) {
  if (el.flightRecorderState) el.flightRecorderState.textContent = text;
}

// One tile per compared metric: current value, reference and change.
function flightMetricTiles(metrics) {
  const tiles = machineNode("div", "flight-metrics");
  for (const metric of metrics) {
    const tile = machineNode("div", "flight-metric " + metric.status);
    const delta = metric.delta_percent !== null ? flightSigned(metric.delta_percent, 1) + "\u00a0%" : flightSigned(metric.delta, 2);
    tile.append(
      machineNode("span", "", metric.label),
      machineNode("b", "", flightNumber(metric.current) + " " + metric.unit),
      machineNode("small", "", "réf. " + flightNumber(metric.reference) + " · " + delta),
    );
    tiles.append(tile);
  }
  return tiles;
}

// The saved references, each a button that makes it active.
function flightHistoryList(view) {
  const list = machineNode("div", "flight-history");
  for (const entry of view.history.slice(0, FLIGHT_RECORDER_HISTORY_SHOWN)) {
    const button = machineNode(
      "button",
      "",
      (entry.id === view.active.id ? "Active · " : "") + flightLocalTime(entry.capture.captured_at) + " · " +
        flightNumber(entry.capture.metrics.generation_tokens_per_second) + " tok/s",
    );
    button.type = "button";
    button.setAttribute("data-flight-reference", entry.id);
    list.append(button);
  }
  return list;
}

// The active reference against the current measure.
function flightComparisonNodes(view) {
  const comparison = view.comparison;
  const children = [
    machineNode("strong", "", comparison ? comparison.headline : "Référence prête"),
    machineNode("p", "", "Confiance " + (comparison ? comparison.confidence : "low") + " · référence " + flightLocalTime(view.active.capture.captured_at)),
  ];
  if (comparison && !comparison.comparable) children.push(machineNode("p", "flight-blockers", "Conclusion suspendue : " + comparison.blockers.join(", ") + "."));
  if (comparison && comparison.metrics.length) children.push(flightMetricTiles(comparison.metrics));
  if (comparison) {
    for (const fact of comparison.changed_facts) children.push(machineNode("p", "flight-fact", fact.label + " : " + fact.before + " -> " + fact.after));
    for (const cause of comparison.possible_causes) children.push(machineNode("p", "flight-cause", cause));
  }
  children.push(machineNode("p", "flight-statement", comparison ? comparison.statement : "La référence reste locale."));
  if (view.history.length > 1) children.push(flightHistoryList(view));
  return children;
}

export function renderFlightRecorder() {
  if (!el.flightRecorderBox) return;
  const box = el.flightRecorderBox;
  const view = isPlainObject(currentScan()) ? flightRecorderState() : { current: null, active: null, history: [], comparison: null };
  if (el.saveFlightReferenceBtn) el.saveFlightReferenceBtn.textContent = view.active ? "Nouvelle référence" : "Définir la référence";
  const canSave = Boolean(view.current && view.current.trust.level !== "low");
  const restore = view.history.some((entry) => !view.active || entry.id !== view.active.id);
  setFlightButtons(canSave, Boolean(view.current && view.active), restore, Boolean(view.active));
  if (!isPlainObject(currentScan())) {
    setFlightState("scan requis");
    box.replaceChildren(machineNode("p", "", "Scannez la machine puis lancez un benchmark Ollama exact."));
    return;
  }
  if (!view.current && !view.active) {
    setFlightState("benchmark requis");
    box.replaceChildren(
      machineNode("p", "", "Lancez un benchmark sur le modèle choisi. Les anciens tests d'une autre machine ne sont jamais réutilisés comme référence."),
    );
    return;
  }
  box.classList.remove("empty");
  if (!view.active) {
    setFlightState("référence à définir");
    box.replaceChildren(
      machineNode("strong", "", view.current.binding.model + " prêt pour une référence locale"),
      machineNode(
        "p",
        "",
        flightNumber(view.current.metrics.generation_tokens_per_second) + " tok/s · " + view.current.binding.runtime + " · confiance " + view.current.trust.level,
      ),
      machineNode("p", "", "La sauvegarde est explicite, locale et liée à cette machine. Elle ne devient pas une preuve terrain physique."),
    );
    return;
  }
  const comparison = view.comparison;
  setFlightState(comparison ? comparison.headline : "Référence prête");
  box.replaceChildren(...flightComparisonNodes(view));
}

export function installFlightRecorderPanel(context) {
  el = context.elements;
  const bind = (name, action) => {
    if (el[name]) el[name].addEventListener("click", action);
  };
  bind("saveFlightReferenceBtn", () => saveFlightRecorderReference());
  bind("compareFlightReferenceBtn", () => compareCurrentFlightRecorder());
  bind("restoreFlightReferenceBtn", () => restorePreviousFlightRecorderReference());
  bind("copyFlightRecorderJsonBtn", () => copyFlightRecorderJson());
  bind("copyFlightRecorderMarkdownBtn", () => copyFlightRecorderMarkdown());
  if (el.flightRecorderBox) {
    el.flightRecorderBox.addEventListener("click", (event) => {
      const target = event.target;
      const id = target && typeof target.getAttribute === "function" ? target.getAttribute("data-flight-reference") : null;
      if (id) activateFlightRecorderReference(id);
    });
  }
  renderFlightRecorder();
}


provide({ flightRecorderState, flightRecorderSummary, performanceTrendForBenchmark, renderFlightRecorder });
