// The "Instantané IA" panel: builds and seals the capability passport from
// the page's facts, keeps it in memory only, says whether it is still
// current, copies and downloads it. Any change of a source drops it; the
// servers opened on it hear so on the bus and stop.
import { currentBenchmark, currentScan } from "../../lib/facts.js";
import { gpuDiagnostic } from "../../lib/commands.js";
import { machineNode } from "../../lib/dom.js";
import { askOffered, lookup } from "../../lib/registry.js";
import { KORVANTA_ORIGIN } from "../../lib/site.js";
import { isPlainObject, rejectionText } from "../../lib/values.js";
import { canonicalJson, canonicalJsonFault, sha256Hex } from "../../shared/canonical-json.js";
import { doctorRuntimeEvidence, gpuDisplayLabel } from "../../shared/doctor-probes.js";
import { machineScore, machineScoreText } from "../../shared/machine-score.js";
import { hasUsableOllamaRuntime } from "../../shared/model-refs.js";
import { installSafetyPreflightSummary, readBenchmarkHistory } from "../../shared/model-rules.js";
import { readArenaRun } from "../arena/arena.js";
import { downloadTextFile } from "../measurement/measurement.js";
import { readRecommendationRun } from "../models/recommendation.js";
import { setStatus } from "../status/status.js";
import { localCapabilityBridgePayloadOf, localCapabilityBridgePolicy } from "./contract.js";
import {
  integrityBlock,
  passportDocument,
  passportIsCurrent,
  passportMarkdown,
  passportSourceRevision,
  passportSummary,
  shortDigest,
} from "./rules.js";
import { copyText } from "../../lib/clipboard.js";

export const PUBLIC_DOWNLOAD_URL = KORVANTA_ORIGIN + "/local-helmora/telecharger";
export const PASSPORT_NOT_CURRENT = "Instantané de capacités IA à jour requis";
const FILE_PREFIX = "korvanta-ai-capability-snapshot-";

const held = { passport: null, busy: false };
let own = {};
let bus = null;

function scanNow() {
  const scan = currentScan();
  return isPlainObject(scan) ? scan : null;
}

function release() {
  return askOffered("readinessRelease") ?? askOffered("releaseProof") ?? {};
}

function revisionSources() {
  return {
    scan: scanNow(),
    release: release(),
    history: readBenchmarkHistory(),
    benchmark: currentBenchmark(),
    autopilot: askOffered("modelAutopilotSnapshot"),
    flightRecorder: askOffered("flightRecorderSummary"),
    digitalTwin: askOffered("digitalTwinSummary"),
    privateWorkload: askOffered("privateWorkloadPackSummary"),
    preflight: installSafetyPreflightSummary() ?? null,
    imageReadiness: askOffered("imageReadinessSummary"),
    imageRuntime: askOffered("imageRuntimeProbeSummary"),
    imageBenchmark: askOffered("imageBenchmarkRunSummary"),
    imageLibrary: askOffered("imageModelLibrarySummary"),
    recommendationRun: readRecommendationRun(),
    arenaRun: readArenaRun(),
  };
}

export function capabilityPassportSourceRevision() {
  return passportSourceRevision(revisionSources(), canonicalJson);
}

export function capabilityPassportIsCurrent(passport = held.passport) {
  return passportIsCurrent(passport, capabilityPassportSourceRevision(), scanNow());
}

export function capabilityPassportSummary() {
  return capabilityPassportIsCurrent() ? passportSummary(held.passport) : null;
}

export function currentCapabilityPassport() {
  return held.passport;
}

export function replaceCapabilityPassport(passport) {
  held.passport = isPlainObject(passport) ? passport : null;
}

export function capabilityPassportDocument() {
  const scan = scanNow();
  const report = scan ? askOffered("buildReadinessReport") ?? {} : {};
  return passportDocument({
    scan,
    report,
    release: release(),
    doctor: askOffered("hardwareDoctorSnapshot", scan),
    gpuDiagnostic: gpuDiagnostic?.snapshot?.() ?? null,
    runtimeEvidence: scan ? doctorRuntimeEvidence(scan, report.test_model || undefined) : null,
    gpuLabel: scan ? gpuDisplayLabel(scan) : "",
    history: readBenchmarkHistory(),
    hasUsableOllama: scan ? hasUsableOllamaRuntime(scan) : false,
    vantrel: askOffered("vantrelReadiness") ?? {},
    bridgePolicy: localCapabilityBridgePolicy(),
    issuerUrl: PUBLIC_DOWNLOAD_URL,
    now: new Date().toISOString(),
    revision: capabilityPassportSourceRevision(),
  });
}

// The document sealed with the checksum of its canonical text; a value the
// core would not read back as the page holds it stops the sealing.
export async function buildCapabilityPassport() {
  const document = capabilityPassportDocument();
  const fault = canonicalJsonFault(document);
  if (fault) throw new Error("valeur non transmissible telle quelle au cœur (" + fault + ")");
  const digest = await sha256Hex(canonicalJson(document));
  return { ...document, integrity: integrityBlock(digest) };
}

export async function verifyCapabilityPassportIntegrity(passport) {
  if (!isPlainObject(passport) || !isPlainObject(passport.integrity) || typeof passport.integrity.digest !== "string") return false;
  const copy = JSON.parse(JSON.stringify(passport));
  delete copy.integrity;
  return (await sha256Hex(canonicalJson(copy))) === passport.integrity.digest;
}

export function localCapabilityBridgePayload() {
  if (!capabilityPassportIsCurrent()) throw new Error(PASSPORT_NOT_CURRENT);
  return localCapabilityBridgePayloadOf(
    held.passport,
    askOffered("buildReadinessReport") ?? {},
    askOffered("vantrelReadiness") ?? {},
    new Date().toISOString(),
  );
}

// Drops the passport; the servers serving it stop and the panels that need
// it redraw (they listen on the bus).
export function invalidateCapabilityPassport() {
  held.passport = null;
  bus?.emit("capability-passport-changed", { dropped: true });
}

export async function generateCapabilityPassport() {
  if (!scanNow()) {
    setStatus("Scan requis avant instantané IA", "warn");
    return null;
  }
  try {
    const passport = await buildCapabilityPassport();
    held.passport = passport;
    if (!(await verifyCapabilityPassportIntegrity(passport))) throw new Error("l'empreinte générée n'a pas pu être relue");
    renderCapabilityPassport();
    bus?.emit("capability-passport-changed", { dropped: false });
    askOffered("renderReadiness");
    setStatus("Instantané IA généré · cohérence JSON vérifiée", "ok");
    return passport;
  } catch (error) {
    invalidateCapabilityPassport();
    renderCapabilityPassport();
    setStatus("Instantané impossible : " + rejectionText(error), "bad");
    return null;
  }
}

function passportText() {
  return JSON.stringify(held.passport, null, 2) + "\n";
}

export async function copyCapabilityPassport() {
  if (!capabilityPassportIsCurrent()) {
    setStatus("Génère d'abord un instantané à jour", "warn");
    return false;
  }
  return copyText(passportText(), setStatus, "Instantané IA copié", { failedTone: "warn" });
}

export function downloadCapabilityPassport() {
  if (!capabilityPassportIsCurrent()) {
    setStatus("Génère d'abord un instantané à jour", "warn");
    return false;
  }
  const key = scanNow()?.machine_key || "local";
  downloadTextFile(FILE_PREFIX + key + ".json", passportText(), "application/json;charset=utf-8");
  setStatus("Instantané IA téléchargé", "ok");
  return true;
}

export function capabilityPassportMarkdown(passport = held.passport) {
  return passportMarkdown(passport, capabilityPassportIsCurrent(passport), (ms) => askOffered("imageBenchmarkDurationLabel", ms) ?? String(ms));
}

function cell(label, value) {
  const box = machineNode("div", "passport-cell");
  box.append(machineNode("span", "", label), machineNode("strong", "", value));
  return box;
}

export function renderCapabilityPassport() {
  for (const name of ["renderLocalCapabilityBridge", "renderLocalActionLanePanel", "renderBrevantProofExport"]) {
    const redraw = lookup(name);
    if (redraw) queueMicrotask(redraw);
  }
  const scan = scanNow();
  const current = capabilityPassportIsCurrent();
  if (own.generateCapabilityPassportBtn) own.generateCapabilityPassportBtn.disabled = !scan || held.busy;
  if (own.copyCapabilityPassportBtn) own.copyCapabilityPassportBtn.disabled = !current;
  if (own.downloadCapabilityPassportBtn) own.downloadCapabilityPassportBtn.disabled = !current;
  const box = own.capabilityPassportBox;
  const state = own.capabilityPassportState;
  if (!box || !state) return;
  box.replaceChildren();
  if (!scan) {
    state.textContent = "scan requis";
    box.className = "capability-passport-box empty";
    box.textContent = "Scanne la machine pour créer un instantané portable de ses capacités IA locales.";
    return;
  }
  if (!current) {
    const stale = isPlainObject(held.passport);
    state.textContent = stale ? "à régénérer" : "prêt à générer";
    box.className = "capability-passport-box empty";
    box.append(
      machineNode("strong", "", stale ? "Les preuves locales ont changé." : "Le scan est prêt."),
      machineNode(
        "span",
        "",
        " Génère un JSON versionné après les benchmarks utiles. Aucun prompt, réponse de modèle ou jeton de compte n'y est inclus.",
      ),
    );
    return;
  }
  const passport = held.passport;
  state.textContent = "cohérence vérifiée";
  box.className = "capability-passport-box";
  const score = passport.hardware_doctor && Number.isFinite(passport.hardware_doctor.score) ? passport.hardware_doctor.score : "?";
  const models = Array.isArray(passport.installed_models) ? passport.installed_models.length : 0;
  const runtime = (passport.runtime_readiness && passport.runtime_readiness.label) || "à mesurer";
  const cells = machineNode("div", "passport-proof-grid");
  cells.append(cell("Doctor", score + "/100"), cell("Runtime", String(runtime)), cell("Modèles", models + " installé(s)"));
  // the doctor's own figure beside the machine's one score, named apart
  const machine = machineScore();
  box.append(
    cells,
    machineNode(
      "p",
      "passport-score-note",
      "Doctor : note du diagnostic matériel local. Potentiel matériel de ce PC : " + machineScoreText(machine) + ".",
    ),
    machineNode("p", "passport-digest", "SHA-256 " + shortDigest(passport.integrity.digest)),
    machineNode("p", "passport-note", "Checksum de cohérence uniquement · provenance non vérifiée."),
  );
}

async function generateFromButton() {
  if (held.busy) return;
  held.busy = true;
  renderCapabilityPassport();
  try {
    await generateCapabilityPassport();
  } finally {
    held.busy = false;
    renderCapabilityPassport();
  }
}

// Source changes that arrive as notices (the scan, a benchmark, the GPU
// diagnostic's verdict, the image probe, the digital twin) drop the passport
// and redraw the panel.
const SOURCE_NOTICES = ["scan-changed", "benchmark-measured", "gpu-verdict-changed", "image-runtime-changed", "digital-twin-changed"];

export function installCapabilityPassportPanel(context) {
  own = context.elements;
  bus = context.bus;
  own.generateCapabilityPassportBtn?.addEventListener("click", generateFromButton);
  own.copyCapabilityPassportBtn?.addEventListener("click", copyCapabilityPassport);
  own.downloadCapabilityPassportBtn?.addEventListener("click", downloadCapabilityPassport);
  for (const notice of SOURCE_NOTICES) {
    context.bus.on(notice, (detail) => {
      // an edit of the probe's port field changes no source
      if (notice === "image-runtime-changed" && detail && detail.cause === "port-edit") return;
      if (held.passport) invalidateCapabilityPassport();
      renderCapabilityPassport();
    });
  }
  context.registry.provide({
    capabilityPassportIsCurrent,
    capabilityPassportMarkdown,
    capabilityPassportSummary,
    capabilityPassportSourceRevision,
    currentCapabilityPassport,
    replaceCapabilityPassport,
    generateCapabilityPassport,
    invalidateCapabilityPassport,
    localCapabilityBridgePayload,
    renderCapabilityPassport,
  });
  renderCapabilityPassport();
}
