// The proof envelope a benchmark sync sends beside the measurement: the four
// documents the proof engine derives from a run of this machine, or nothing
// when one is missing or the engine's privacy audit finds anything of the
// machine or of the conversation in them.
import { isObject, text } from "./tools.js";
import { proofPrivacyMarkers } from "../../shared/proof-markers.js";

export const PROOF_ENVELOPE_SCHEMA = "korvanta.benchmark_proof_envelope.v1";

const ofSchema = (document, schema) => (isObject(document) && document.schema === schema ? document : null);

function machineKeyOf(benchmark) {
  return text(benchmark.machine_key || (isObject(benchmark.machine) ? benchmark.machine.machine_key : "")).trim();
}

// Measured on the machine the page has scanned: both keys known and equal.
export function benchmarkOfScannedMachine(benchmark, scan) {
  const current = isObject(scan) ? text(scan.machine_key).trim() : "";
  const own = isObject(benchmark) ? machineKeyOf(benchmark) : "";
  return current !== "" && own !== "" && current === own;
}

// The last install preflight, when it was for the benchmark's model.
function preflightFor(benchmark, lookup) {
  const summary = lookup("installSafetyPreflightSummary")?.() ?? null;
  if (!isObject(summary)) return null;
  const model = text(benchmark.model).trim();
  return model !== "" && text(summary.model).trim() === model ? summary : null;
}

function bottleneckFor(benchmark, scan, engine, lookup) {
  const stored = ofSchema(benchmark.bottleneck_explainer, engine.BOTTLENECK_SCHEMA);
  if (stored) return stored;
  const input = { benchmark, scan };
  const doctor = isObject(scan) ? lookup("hardwareDoctorSnapshot")?.(scan) : null;
  if (isObject(doctor)) input.doctor = doctor;
  const preflight = preflightFor(benchmark, lookup);
  if (preflight) input.preflight = preflight;
  return engine.explainBottleneck(input) ?? null;
}

// BENCHMARK: the page's benchmark; SCAN: the page's machine record; ENGINE:
// the proof engine; LOOKUP: the page registry (the doctor's snapshot, the
// install preflight and the flight recorder's trend, each when offered).
export function benchmarkProofSyncEnvelope(benchmark, { scan, engine, lookup = () => undefined }) {
  if (!isObject(benchmark) || !engine) return null;
  try {
    const protocol = ofSchema(benchmark.benchmark_protocol_v2, engine.BENCHMARK_PROTOCOL_SCHEMA);
    if (!protocol) return null;
    const bottleneck = bottleneckFor(benchmark, scan, engine, lookup);
    const trend = lookup("performanceTrendForBenchmark")?.(benchmark) ?? null;
    const decision = benchmarkOfScannedMachine(benchmark, scan)
      ? engine.buildMeasuredDecision({ benchmark, protocol, bottleneck, trend })
      : null;
    if (!isObject(decision)) return null;
    const card = engine.buildProofCard({ protocol, benchmark, scan, bottleneck, decision, trend, share_url: "" });
    if (!isObject(card)) return null;
    const envelope = { schema: PROOF_ENVELOPE_SCHEMA, protocol, bottleneck, decision, proof_card: card };
    return engine.proofCardPrivacyAudit(envelope, proofPrivacyMarkers(scan, benchmark))?.ok === true ? envelope : null;
  } catch (error) {
    // A proof the engine cannot build is not sent; the measurement still is.
    console.error(error);
    return null;
  }
}
