// The proofs of a finished benchmark run: its prompt digest, protocol,
// frozen environment, bottleneck, measured decision and proof card, and the
// card's exported form and Markdown.

import { currentScan } from "../../lib/facts.js";
import { hardwareDoctorSnapshot } from "../doctor/snapshot.js";
import { defaultOllamaRuntime, normalizeOllamaRef, sameOllamaModel } from "../../shared/model-refs.js";
import { installSafetyPreflightSummary } from "../../shared/model-rules.js";
import { proofPrivacyMarkers } from "../../shared/proof-markers.js";
import { lookup } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { KORVANTA_ORIGIN } from "../../lib/site.js";
import { BENCHMARK_PROOF_ENGINE as engine } from "../../lib/helpers.js";
import { finiteNumber, frenchFigure, frenchRate, gigabytesFigure, isPlainObject, nonEmptyText, objectOr, textOf } from "../../lib/values.js";
import { ollamaVersionLabel } from "../../shared/benchmark-labels.js";

const ANSWER_INSTRUCTION = "\nRéponse finale uniquement, une phrase courte en français.";
const ENVIRONMENT_SCHEMA = "korvanta.benchmark_environment.v1";
const SCAN_MAXIMUM_AGE_MS = 1800000;
const PRODUCT_PAGE = KORVANTA_ORIGIN + "/vovaz-helmora";
const SHARED_REPORT = new RegExp("^" + KORVANTA_ORIGIN.replace(/[.]/g, "\\.") + "/r/[A-Za-z0-9_-]+$");

// a figure in French, any other value as its text
const figureOf = (value) => (typeof value === "number" && Number.isFinite(value) ? frenchRate(value) : textOf(value));
const nullable = (value) => (value === undefined || value === null || value === "" ? null : finiteNumber(Number(value)));

// ---- Prompt, digest and protocol helpers ----

// SHA-256 of a text as it stands, or of any other value's canonical JSON.
export async function sha256Hex(value) {
  const subtle = globalThis.crypto && globalThis.crypto.subtle;
  if (!subtle || typeof subtle.digest !== "function") throw new Error("SHA-256 indisponible dans ce runtime");
  const text = typeof value === "string" ? value : (engine.canonicalJson(value) ?? "null");
  const hash = new Uint8Array(await subtle.digest("SHA-256", new TextEncoder().encode(text)));
  return Array.from(hash, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export function benchmarkPreparedPrompt(text) {
  const prompt = textOf(text).trim().slice(0, 500);
  if (!prompt) return engine.STANDARD_PROMPT;
  if (prompt === engine.STANDARD_PROMPT) return prompt;
  return prompt + ANSWER_INSTRUCTION;
}

export function benchmarkOllamaVersion(scan, runtime) {
  const runtimes = objectOr(objectOr(scan).runtimes);
  if (runtime === "wsl" || runtime === "ollama-wsl") {
    return nonEmptyText(objectOr(runtimes.ollama_wsl).version) || nonEmptyText(objectOr(runtimes.wsl).ollama_version) || "";
  }
  return nonEmptyText(objectOr(runtimes.ollama).version) || "";
}

export function benchmarkProtocolV2(benchmark) {
  const protocol = objectOr(benchmark).benchmark_protocol_v2;
  return isPlainObject(protocol) && protocol.schema === engine.BENCHMARK_PROTOCOL_SCHEMA ? protocol : null;
}

// ---- This machine's runs ----

export function benchmarkMachineKey(benchmark) {
  if (!isPlainObject(benchmark)) return "";
  return textOf(nonEmptyText(benchmark.machine_key) || nonEmptyText(objectOr(benchmark.machine).machine_key)).trim();
}

export function benchmarkMatchesCurrentMachine(benchmark) {
  const current = textOf(objectOr(currentScan()).machine_key).trim();
  const own = benchmarkMachineKey(benchmark);
  return current !== "" && own !== "" && current === own;
}

function runTimeMs(run, protocol) {
  const created = Number(run.created_at_ms);
  if (Number.isFinite(created) && created > 0) return created;
  const captured = Date.parse(textOf(objectOr(protocol).captured_at));
  return Number.isFinite(captured) && captured > 0 ? captured : Date.now();
}

// The last share link, kept only in the exact shared-report form.
function exactShareLink() {
  const link = textOf(store.lastShareReportUrl).trim();
  return SHARED_REPORT.test(link) ? link : "";
}

function releaseFields() {
  const proof = objectOr(lookup("releaseProof")?.());
  return {
    app_version: textOf(proof.app_version),
    build_id: textOf(proof.build_id),
    source_commit: textOf(proof.source_commit),
  };
}

function currentTrend(run) {
  return lookup("performanceTrendForBenchmark")?.(run) ?? null;
}

// ---- Environment snapshot ----

export function benchmarkEnvironmentSnapshot(run, protocol) {
  const scan = currentScan();
  if (!isPlainObject(run) || !isPlainObject(protocol) || protocol.schema !== engine.BENCHMARK_PROTOCOL_SCHEMA || !isPlainObject(scan)) {
    return null;
  }
  const at = runTimeMs(run, protocol);
  const observed = Number(scan.observed_at_ms);
  const observedKnown = Number.isFinite(observed) && observed > 0;
  const age = observedKnown ? Math.max(0, at - observed) : null;
  const doctor = objectOr(hardwareDoctorSnapshot(scan));
  const gpu = objectOr(doctor.gpu);
  const intelligence = objectOr(objectOr(doctor.runtime).driver_intelligence);
  const binding = objectOr(protocol.binding);
  // the doctor writes 0 for a width it does not know
  const width = (value) => (nullable(value) > 0 ? nullable(value) : null);
  const current = width(gpu.pcie_link_width_current);
  const maximum = width(gpu.pcie_link_width_max);
  const fromApiPs = run.runtime_evidence_source === "ollama_api_ps";
  return {
    schema: ENVIRONMENT_SCHEMA,
    snapshot_version: "1.0.0",
    captured_at: new Date(at).toISOString(),
    source: "latest_scan_frozen_at_benchmark_recording",
    frozen: true,
    scan_observation: {
      observed_at: observedKnown ? new Date(observed).toISOString() : "",
      age_ms: age,
      maximum_age_ms: SCAN_MAXIMUM_AGE_MS,
      time_bounded: age !== null && age <= SCAN_MAXIMUM_AGE_MS,
    },
    runtime: {
      kind: textOf(binding.runtime) || textOf(run.runtime),
      ollama_version: textOf(binding.ollama_version),
      execution_mode: textOf(binding.execution_mode) || textOf(run.execution_mode) || "auto",
      settings: isPlainObject(binding.settings) ? binding.settings : {},
      driver_matrix_version: textOf(intelligence.matrix_version),
      recommended_gpu_backend: textOf(objectOr(intelligence.backend).recommended),
    },
    gpu: {
      driver_version: textOf(gpu.driver_version),
      cuda_driver_max: textOf(gpu.cuda_version),
      rocm_version: textOf(gpu.rocm_version),
      vulkan_version: textOf(gpu.vulkan_version),
      performance_state: textOf(gpu.performance_state),
      rebar_status: textOf(gpu.rebar_status) || "unknown",
      pcie_link: current !== null || maximum !== null ? "x" + (current ?? "?") + "/x" + (maximum ?? "?") : "",
    },
    allocation: {
      processor: textOf(run.runtime_processor) || "unknown",
      gpu_offload_percent: fromApiPs ? nullable(run.runtime_gpu_offload_percent) : null,
      source: textOf(run.runtime_evidence_source),
    },
    telemetry: {
      temperature_c: nullable(gpu.temperature_c),
      power_draw_w: nullable(gpu.power_draw_w),
      synchronized_with_generation: false,
    },
    source_details: { hardware_source: textOf(gpu.source) || textOf(doctor.source) || "scan système" },
    semantics: {
      frozen_values_are_historical_observations: true,
      scan_age_is_explicit: true,
      time_bounded_environment_required_for_hypothesis: true,
      telemetry_is_not_synchronized_with_generation: true,
      legacy_history_is_not_backfilled: true,
      cause_proven: false,
    },
  };
}

// ---- Bottleneck, decision and card ----

function samePreflight(model) {
  const preflight = installSafetyPreflightSummary();
  return isPlainObject(preflight) && sameOllamaModel(preflight.model, model) ? preflight : null;
}

function freshBottleneck(run) {
  const scan = currentScan();
  return engine.explainBottleneck({
    benchmark: run,
    scan,
    doctor: hardwareDoctorSnapshot(scan),
    preflight: samePreflight(run.model),
  });
}

export function bottleneckForBenchmark(run) {
  const stored = objectOr(run).bottleneck_explainer;
  if (isPlainObject(stored) && stored.schema === engine.BOTTLENECK_SCHEMA) return stored;
  return freshBottleneck(objectOr(run));
}

export function measuredDecisionForBenchmark(run, bottleneck) {
  const protocol = benchmarkProtocolV2(run);
  if (!protocol || !benchmarkMatchesCurrentMachine(run)) return null;
  return engine.buildMeasuredDecision({
    benchmark: run,
    protocol,
    bottleneck: bottleneck ?? bottleneckForBenchmark(run),
    trend: currentTrend(run),
  });
}

const within = (a, b) => Math.abs(Number(a) - Number(b)) <= 0.01 + 1e-9;

// Whether the card stored with a run still describes that run.
function reusableStoredCard(run, protocol) {
  const card = run.proof_card_v1;
  if (!isPlainObject(card) || card.schema !== engine.PROOF_CARD_SCHEMA) return null;
  const decision = objectOr(card.decision);
  if (decision.schema !== engine.MEASURED_DECISION_SCHEMA) return null;
  const model = objectOr(card.model);
  const evidence = objectOr(decision.evidence);
  if (!sameOllamaModel(model.ref, run.model) || !sameOllamaModel(evidence.model, run.model)) return null;
  const tokens = run.estimated_tokens_per_second;
  if (!within(objectOr(card.measurement).tokens_per_second, tokens) || !within(evidence.tokens_per_second, tokens)) return null;
  const binding = objectOr(protocol.binding);
  const cardProtocol = objectOr(card.protocol);
  const same =
    textOf(objectOr(card.measurement).measured_at) === textOf(protocol.captured_at) &&
    textOf(cardProtocol.prompt_sha256) === textOf(binding.prompt_sha256) &&
    textOf(model.runtime) === textOf(binding.runtime) &&
    textOf(model.ollama_version) === textOf(binding.ollama_version) &&
    textOf(cardProtocol.execution_mode || model.execution_mode) === textOf(binding.execution_mode);
  if (!same) return null;
  const copy = JSON.parse(JSON.stringify(card));
  const link = exactShareLink();
  copy.links = { ...objectOr(copy.links), shared_report: link };
  copy.assurance = { ...objectOr(copy.assurance), revocable_public_link: link !== "" };
  return copy;
}

// The run's proof card without integrity, or null.
export function proofCardDraft(run, bottleneck) {
  if (!isPlainObject(run)) return null;
  const protocol = benchmarkProtocolV2(run);
  if (!protocol || !benchmarkMatchesCurrentMachine(run)) return null;
  const stored = reusableStoredCard(run, protocol);
  if (stored) return stored;
  const explained = bottleneck ?? bottleneckForBenchmark(run);
  const trend = currentTrend(run);
  const decision = engine.buildMeasuredDecision({ benchmark: run, protocol, bottleneck: explained, trend });
  return engine.buildProofCard({
    protocol,
    benchmark: run,
    scan: currentScan(),
    bottleneck: explained,
    decision,
    trend,
    share_url: exactShareLink(),
  });
}

function privacyAudit(run, draft) {
  return engine.proofCardPrivacyAudit(draft, proofPrivacyMarkers(currentScan(), run));
}

// The draft of a card that would pass the privacy audit, else null: a card
// that fails it is never offered.
export function offeredProofCard(run) {
  const draft = proofCardDraft(run);
  return isPlainObject(draft) && privacyAudit(run, draft).ok ? draft : null;
}

// The exported card: the draft audited, then sealed with its digest.
export async function finalizedProofCard(run = lookup("buildReadinessReport")?.()?.benchmark) {
  const draft = proofCardDraft(run);
  if (!isPlainObject(draft)) throw new Error("Une mesure Ollama API avec protocole v2 est requise");
  const audit = privacyAudit(run, draft);
  if (!audit.ok) throw new Error("Carte refusée par le contrôle de confidentialité : " + audit.violations.join(", "));
  return {
    ...draft,
    integrity: {
      algorithm: "SHA-256",
      canonicalization: "recursive-key-sort-json-v1",
      scope: "canonical_document_without_integrity",
      digest: await sha256Hex(draft),
      identity_signature: false,
      verification_semantics: "coherence_not_provenance",
    },
  };
}

// ---- Evidence of a finished run ----

// The run's record with its prompt digest and every proof document.
export async function attachBenchmarkEvidence(result, options = {}) {
  const run = { ...objectOr(result) };
  const given = objectOr(options);
  const runtime = nonEmptyText(given.runtime) || nonEmptyText(run.runtime) || defaultOllamaRuntime(normalizeOllamaRef(run.model));
  const prompt = nonEmptyText(run.prompt) ? String(run.prompt) : benchmarkPreparedPrompt(given.prompt);
  const digest = await sha256Hex(prompt);
  const scan = currentScan();
  Object.assign(run, { prompt, prompt_sha256: digest, runtime, benchmark_protocol: engine.BENCHMARK_PROTOCOL_SCHEMA });
  const protocol = engine.buildBenchmarkProtocol({
    benchmark: run,
    prompt_sha256: digest,
    runtime,
    ollama_version: benchmarkOllamaVersion(scan, runtime),
    release: releaseFields(),
    force_cpu: given.force_cpu === true,
    tuning: run.tuning,
  });
  run.benchmark_protocol_v2 = protocol;
  run.performance_environment_v1 = benchmarkEnvironmentSnapshot(run, protocol);
  const bottleneck = freshBottleneck(run);
  run.bottleneck_explainer = bottleneck;
  const trend = currentTrend(run);
  const decision = engine.buildMeasuredDecision({ benchmark: run, protocol, bottleneck, trend });
  run.measured_decision_v1 = decision;
  run.proof_card_v1 = engine.buildProofCard({
    protocol, benchmark: run, scan, bottleneck, decision, trend, share_url: exactShareLink(),
  });
  return run;
}

// ---- Markdown and file name ----

// The card's machine: each part read, or said to be unknown.
function machineLine(machine, known) {
  const size = (value) => gigabytesFigure(value, known(value, ""));
  const sized = (value, unit, unknown) => (known(value, "") === "" ? unknown : size(value) + " " + unit);
  return [known(machine.cpu, "CPU inconnu"), known(machine.gpu, "GPU non détecté"), sized(machine.ram_gb, "RAM", "RAM inconnue"), sized(machine.vram_gb, "VRAM", "VRAM non confirmée")].join(" · ");
}

export function proofCardMarkdown(card) {
  const c = objectOr(card);
  const machine = objectOr(c.machine);
  const model = objectOr(c.model);
  const measurement = objectOr(c.measurement);
  const producer = objectOr(c.producer);
  const diagnosis = objectOr(c.diagnosis);
  const decision = objectOr(c.decision);
  const protocol = objectOr(c.protocol);
  const badge = objectOr(c.badge);
  const known = (value, fallback) => (value === undefined || value === null || value === "" ? fallback : typeof value === "number" ? frenchFigure(value) : String(value));
  const offload = measurement.gpu_offload_percent;
  const digest = textOf(objectOr(c.integrity).digest);
  const report = textOf(objectOr(c.links).shared_report);
  const lines = [
    "# " + textOf(badge.label),
    "**" + textOf(c.headline) + "**",
    "- Machine : " + machineLine(machine, known),
    "- Mesure : " + figureOf(measurement.tokens_per_second) + " tok/s · préremplissage " + (Number(measurement.prompt_tokens_per_second) > 0 ? frenchRate(Number(measurement.prompt_tokens_per_second)) : "n/a") + " tok/s · " +
      (offload === null || offload === undefined ? "allocation CPU/GPU non prouvée" : figureOf(offload) + "\u00a0% sur GPU"),
    "- Mesurée le : " + known(measurement.measured_at, "date indisponible"),
    "- Runtime : " + textOf(model.runtime) + " · " + ollamaVersionLabel(model.ollama_version, "version inconnue"),
    "- Build : " + known(producer.build_id, "inconnu") + " · commit " + known(producer.source_commit, "inconnu"),
    "- Diagnostic : " + textOf(diagnosis.label) + " · confiance " + textOf(diagnosis.confidence),
    "- Décision mesurée : " + known(decision.headline, textOf(objectOr(diagnosis.purchase).headline)),
    "- Tendance : " + known(objectOr(decision.trend).label, "non calculée"),
    "- Action minimale : " + known(objectOr(decision.action).label, "mesurer avant d'agir"),
    "- Protocole : " + textOf(protocol.schema) + " · " + textOf(protocol.prompt_kind),
    "- Assurance : " + textOf(badge.verification_label),
  ];
  if (digest) lines.push("- SHA-256 de cohérence : " + digest);
  if (report) lines.push("- Rapport : " + report);
  for (const limitation of Array.isArray(c.limitations) ? c.limitations : []) lines.push("- Limite : " + limitation);
  lines.push("Produit par Korvanta Vovaz Helmora · " + PRODUCT_PAGE);
  return lines.join("\n");
}

export function proofCardFileName(card) {
  const model = textOf(objectOr(objectOr(card).model).ref).trim().toLowerCase().replace(/[^\p{L}\p{N}._-]+/gu, "-");
  return "korvanta-proof-card-" + (model || "modele") + ".json";
}
