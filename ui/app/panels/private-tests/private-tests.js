// Private tests panel: one task from the pack catalogue (or one the person
// writes) run on two or three installed models through benchmark_ollama,
// scored by deterministic checks only. The task and the answers are kept as
// SHA-256 digests, never as text.

import { currentScan } from "../../lib/facts.js";
import { PANEL_NOT_INSTALLED } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
import { appendOperationLine, clipboardText, finishOperationMonitor, resetOperationConsole, setStatus } from "../status/status.js";
import {
  defaultOllamaRuntime,
  hasUsableOllamaRuntime,
  installedModelTitle,
  isOllamaModelInstalled,
  normalizeOllamaRef,
  ollamaRuntimePayload,
  sameOllamaModel,
  scanInstalledModels,
} from "../../shared/model-refs.js";
import {
  benchmarkModelDisplayLabel,
  benchmarkModelIdentityKey,
  benchmarkTimeoutSeconds,
  friendlyOllamaError,
  successfulBenchmarkFor,
} from "../../shared/model-rules.js";
import {
  arenaInstalledCandidates,
  arenaNode,
  arenaNumber,
  arenaRate,
  normalizeArenaAnswer,
  parseArenaObjectiveJson,
} from "../arena/arena.js";
import { lookup, redrawOffered } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { PRIVATE_WORKLOAD_OFFLINE_CATALOG } from "../../lib/helpers.js";
import { finiteNumber, isPlainObject, nonEmptyText } from "../../lib/values.js";

// The command call: the context's, from the panel's install on.
let call = () => Promise.reject(PANEL_NOT_INSTALLED);

// The panel's elements, set at install.
let elements = {};
// each model's test, under the run button
const measuring = runningLine(() => elements.runPrivateWorkloadBtn);

// The last pack run in this page, until a newer one or a clear.
let privateWorkloadRun = null;
// A pack is running.
let privateWorkloadBusy = false;

export const PRIVATE_WORKLOAD_PROTOCOL = "korvanta.private_workload_pack.v1";
const PRIVATE_WORKLOAD_RUN_SCHEMA = "korvanta.private_workload_run.v1";
const PRIVATE_WORKLOAD_RUNS_KEY = "korvanta.localHelmora.privateWorkloadRuns.v1";
const PRIVATE_WORKLOAD_RUNS_CAP = 12;
const PRIVATE_WORKLOAD_OFFERED_CAP = 6;
const PRIVATE_WORKLOAD_TERMS_CAP = 8;
const PRIVATE_WORKLOAD_TASK_MIN = 20;

// The catalogue is ui/private-workload-packs.js, loaded before the page
// script; without it (or with one that has no pack list) the page's offline
// catalogue stands in: the same policy and no pack, so no run can start.
export function privateWorkloadCatalog() {
  const catalog = window.__KORVANTA_PRIVATE_WORKLOAD_PACKS__;
  return isPlainObject(catalog) && Array.isArray(catalog.packs) ? catalog : PRIVATE_WORKLOAD_OFFLINE_CATALOG;
}

export function privateWorkloadPolicy() {
  return privateWorkloadCatalog().policy;
}

function privateWorkloadPack(key) {
  return privateWorkloadCatalog().packs.find((pack) => pack.key === key) || null;
}

// ---- Digests ----

// SHA-256 of the UTF-8 text as lower-case hexadecimal; through the platform's
// digest where the page has it, else computed here.
export async function privateWorkloadDigest(text) {
  const bytes = new TextEncoder().encode(String(text ?? ""));
  const subtle = globalThis.crypto && globalThis.crypto.subtle;
  if (subtle && typeof subtle.digest === "function") {
    const digest = new Uint8Array(await subtle.digest("SHA-256", bytes));
    return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
  }
  return privateWorkloadSha256(bytes);
}

const PRIVATE_WORKLOAD_SHA256_K = Object.freeze(
  [
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2,
  ],
);

export function privateWorkloadSha256(bytes) {
  const length = bytes.length;
  const padded = new Uint8Array((((length + 9 + 63) >> 6) << 6));
  padded.set(bytes);
  padded[length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor(length / 0x20000000));
  view.setUint32(padded.length - 4, (length << 3) >>> 0);
  const h = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
  const w = new Uint32Array(64);
  const rotr = (x, n) => (x >>> n) | (x << (32 - n));
  for (let offset = 0; offset < padded.length; offset += 64) {
    for (let i = 0; i < 16; i += 1) w[i] = view.getUint32(offset + i * 4);
    for (let i = 16; i < 64; i += 1) {
      const s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >>> 3);
      const s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >>> 10);
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) >>> 0;
    }
    let [a, b, c, d, e, f, g, k] = h;
    for (let i = 0; i < 64; i += 1) {
      const t1 = (k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + PRIVATE_WORKLOAD_SHA256_K[i] + w[i]) >>> 0;
      const t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) >>> 0;
      [k, g, f, e, d, c, b, a] = [g, f, e, (d + t1) >>> 0, c, b, a, (t1 + t2) >>> 0];
    }
    [a, b, c, d, e, f, g, k].forEach((value, i) => {
      h[i] = (h[i] + value) >>> 0;
    });
  }
  return h.map((value) => value.toString(16).padStart(8, "0")).join("");
}

// ---- Terms, task and checks ----

export function privateWorkloadRequiredTerms(text) {
  const terms = [];
  for (const part of String(text ?? "").split(/[,;\n]/)) {
    const term = normalizeArenaAnswer(part);
    if (term && !terms.includes(term)) terms.push(term);
  }
  return terms.slice(0, PRIVATE_WORKLOAD_TERMS_CAP);
}

// The task of a pack: { prompt, terms } or { error }.
export function privateWorkloadTask(packKey, customPrompt = "", termsText = "") {
  const catalog = privateWorkloadCatalog();
  if (catalog.packs.length === 0) return { error: "Aucun pack privé disponible" };
  const pack = privateWorkloadPack(packKey) || catalog.packs[0];
  if (pack.key !== "custom") return { pack, prompt: String(pack.prompt ?? ""), terms: [] };
  const task = String(customPrompt ?? "").trim();
  if (task.length < PRIVATE_WORKLOAD_TASK_MIN) return { pack, error: "La consigne métier doit contenir au moins 20 caractères" };
  const terms = privateWorkloadRequiredTerms(termsText);
  if (terms.length === 0) return { pack, error: "Ajoute au moins un terme obligatoire pour une preuve déterministe" };
  // One pass over the template: a task that holds a placeholder keeps it as written.
  const values = { CUSTOM_PROMPT: task, REQUIRED_TERMS: terms.join(", ") };
  const used = new Set();
  const prompt = String(pack.prompt_template ?? "").replace(/\{\{(CUSTOM_PROMPT|REQUIRED_TERMS)\}\}/g, (mark, name) => {
    if (used.has(name)) return mark;
    used.add(name);
    return values[name];
  });
  return { pack, prompt, terms };
}

function privateWorkloadFieldText(answer, field) {
  if (field === "*") return Object.values(answer).map((value) => (typeof value === "string" ? value : JSON.stringify(value))).join(" ");
  const value = answer[field];
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : JSON.stringify(value);
}

function privateWorkloadCheckPassed(check, answer, terms) {
  if (!answer) return false;
  const keys = privateWorkloadCatalog().response_keys;
  if (check.rule === "exact_json_keys") {
    const own = Object.keys(answer);
    return own.length === keys.length && keys.every((key) => own.includes(key)) && own.every((key) => typeof answer[key] === "string");
  }
  const text = privateWorkloadFieldText(answer, check.field || "*");
  const normal = normalizeArenaAnswer(text);
  const wanted = (Array.isArray(check.terms) ? check.terms : []).map(normalizeArenaAnswer);
  switch (check.rule) {
    case "regex":
      try {
        const flags = String(check.flags ?? "").replace(/[^gimsuy]/g, "");
        return new RegExp(String(check.pattern ?? ""), [...new Set(flags)].join("")).test(text);
      } catch (error) {
        return false;
      }
    case "includes_all":
      return wanted.length > 0 && wanted.every((term) => normal.includes(term));
    case "includes_any":
      return wanted.some((term) => normal.includes(term));
    case "dynamic_required_terms":
      return terms.length > 0 && terms.every((term) => normal.includes(term));
    default:
      return false;
  }
}

export function evaluatePrivateWorkloadPack(text, packKey, terms = []) {
  const pack = privateWorkloadPack(packKey);
  if (!pack) return { score: 0, passed_count: 0, total_count: 0, valid_json: false, checks: [], summary: "Pack privé introuvable" };
  const answer = parseArenaObjectiveJson(text);
  const checks = pack.checks.map((check) => ({
    key: check.key,
    label: check.label,
    passed: privateWorkloadCheckPassed(check, answer, terms),
    weight: check.weight,
  }));
  const passed = checks.filter((check) => check.passed);
  return {
    score: passed.reduce((sum, check) => sum + check.weight, 0),
    passed_count: passed.length,
    total_count: checks.length,
    valid_json: checks.some((check) => check.key === "format" && check.passed),
    checks,
    summary: passed.length + "/" + checks.length + " preuves déterministes validées",
  };
}

// ---- Winner and confidence ----

export function privateWorkloadWinner(results) {
  const successes = results.filter((result) => result.success === true);
  let winner = null;
  for (const result of successes) {
    if (!winner || result.score > winner.score || (result.score === winner.score && result.tokens_per_second > winner.tokens_per_second)) {
      winner = result;
    }
  }
  return winner;
}

export function privateWorkloadConfidence(results, winner = privateWorkloadWinner(results)) {
  const successes = results.filter((result) => result.success === true);
  if (!winner || successes.length < 2) return "faible";
  const scores = successes.map((result) => result.score).sort((a, b) => b - a);
  const gap = scores[0] - scores[1];
  if (successes.every((result) => result.valid_json === true) && gap >= 15) return "élevée";
  return gap >= 5 ? "moyenne" : "faible";
}

// ---- Models offered and selected ----

function privateWorkloadOfferedModels() {
  const installed = scanInstalledModels()
    .map((model) => normalizeOllamaRef(installedModelTitle(model)))
    .filter(Boolean);
  const candidates = arenaInstalledCandidates().map(normalizeOllamaRef);
  const ordered = [...candidates.filter((ref) => installed.some((own) => sameOllamaModel(own, ref))), ...installed];
  const seen = new Set();
  return ordered
    .filter((ref) => {
      const key = benchmarkModelIdentityKey(ref);
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    })
    .slice(0, PRIVATE_WORKLOAD_OFFERED_CAP);
}

function privateWorkloadSelection() {
  const policy = privateWorkloadPolicy();
  const offered = privateWorkloadOfferedModels();
  const kept = [...store.privateWorkloadSelections].filter((ref) => offered.includes(ref));
  for (const ref of offered) {
    if (kept.length >= policy.min_models_per_run) break;
    if (!kept.includes(ref)) kept.push(ref);
  }
  while (kept.length > policy.max_models_per_run) kept.pop();
  store.privateWorkloadSelections = new Set(kept);
  return kept;
}

// ---- Stored runs ----

export function readPrivateWorkloadRuns() {
  try {
    const parsed = JSON.parse(localStorage.getItem(PRIVATE_WORKLOAD_RUNS_KEY) || "[]");
    return Array.isArray(parsed) ? parsed.filter(isPlainObject) : [];
  } catch (error) {
    return [];
  }
}

function privateWorkloadStoredResult(result) {
  const errorCode = result.success === true ? "" : result.timed_out === true ? "timeout" : "local_execution_failed";
  return {
    model: result.model,
    runtime: result.runtime,
    success: result.success === true,
    timed_out: result.timed_out === true,
    elapsed_ms: result.elapsed_ms,
    tokens_per_second: result.tokens_per_second,
    score: result.score,
    passed_count: result.passed_count,
    total_count: result.total_count,
    valid_json: result.valid_json,
    output_digest: result.output_digest,
    output_persisted: false,
    checks: result.checks.map(({ key, label, passed, weight }) => ({ key, label, passed, weight })),
    error_code: errorCode,
    error: { "": "", timeout: "Délai local dépassé", local_execution_failed: "Échec local ; détails bruts non conservés" }[errorCode],
  };
}

function privateWorkloadStoredRun(run) {
  const winner = isPlainObject(run.winner)
    ? { model: run.winner.model, score: run.winner.score, tokens_per_second: run.winner.tokens_per_second }
    : null;
  return {
    schema: PRIVATE_WORKLOAD_RUN_SCHEMA,
    protocol: run.protocol,
    catalog_version: run.catalog_version,
    id: run.id,
    created_at_ms: run.created_at_ms,
    machine_key: run.machine_key,
    pack: run.pack,
    custom: run.custom,
    prompt_digest: run.prompt_digest,
    prompt_persisted: false,
    prompt_length: run.prompt_length,
    required_term_count: run.required_term_count,
    model_count: run.model_count,
    results: run.results.map(privateWorkloadStoredResult),
    winner,
    confidence: run.confidence || "faible",
    privacy: { local_only: true, cloud_upload: false, prompt_persisted: false, output_persisted: false, raw_content_in_passport: false },
  };
}

export function savePrivateWorkloadRun(run) {
  const stored = privateWorkloadStoredRun(run);
  const history = [stored, ...readPrivateWorkloadRuns().filter((entry) => entry.id !== stored.id)].slice(0, PRIVATE_WORKLOAD_RUNS_CAP);
  try {
    localStorage.setItem(PRIVATE_WORKLOAD_RUNS_KEY, JSON.stringify(history));
  } catch (error) {
    // A full or refused storage keeps the run in the page only.
  }
  return stored;
}

export function privateWorkloadPackSummary(run = privateWorkloadRun || readPrivateWorkloadRuns()[0]) {
  if (!isPlainObject(run) || !Array.isArray(run.results) || run.results.length === 0) return null;
  const winner = isPlainObject(run.winner)
    ? { model: run.winner.model, score: run.winner.score, tokens_per_second: run.winner.tokens_per_second }
    : null;
  return {
    schema: PRIVATE_WORKLOAD_RUN_SCHEMA,
    protocol: run.protocol,
    catalog_version: run.catalog_version,
    created_at_ms: run.created_at_ms,
    pack: run.pack,
    custom: run.custom === true,
    prompt_digest: run.prompt_digest,
    prompt_persisted: false,
    model_count: run.model_count,
    winner,
    confidence: run.confidence || "faible",
    results: run.results.map((result) => ({
      model: result.model,
      success: result.success === true,
      score: result.score,
      checks: result.passed_count + "/" + result.total_count,
      tokens_per_second: result.tokens_per_second,
      output_digest: result.output_digest,
      output_persisted: false,
    })),
    privacy: { local_only: true, cloud_upload: false, raw_content_included: false },
  };
}

export function privateWorkloadMarkdown(summary = privateWorkloadPackSummary()) {
  if (!summary) return "";
  const pack = privateWorkloadPack(summary.pack);
  const label = pack ? pack.label : String(summary.pack ?? "");
  const created = finiteNumber(summary.created_at_ms);
  return [
    "# Tests privés Korvanta",
    "",
    "- Date : " + (created !== null ? new Date(created).toISOString() : "inconnue"),
    "- Protocole : " + summary.protocol,
    "- Catalogue : " + summary.catalog_version,
    "- Pack : " + label + (summary.custom ? " (personnalisé)" : ""),
    "- Empreinte de la consigne : SHA-256 " + summary.prompt_digest,
    "- Consigne brute conservée : non",
    "- Réponses brutes conservées : non",
    "- Envoi cloud : non",
    "- Confiance du classement : " + summary.confidence,
    summary.winner ? "- Modèle gagnant : " + summary.winner.model + " (" + summary.winner.score + "/100)" : "- Modèle gagnant : aucun",
    "",
    "## Résultats",
    "",
    ...summary.results.map(
      (result) =>
        "- " + result.model + " : " +
        (result.success ? result.score + "/100 · " + result.checks + " checks · " + arenaNumber(result.tokens_per_second ?? 0) + " tok/s" : "échec") +
        " · sortie SHA-256 " + (nonEmptyText(result.output_digest) || "absente"),
    ),
    "",
    "## Limites",
    "",
    "- Le score vérifie des critères déterministes bornés ; il ne mesure pas toute la qualité du modèle.",
    "- Aucun raisonnement interne ou contenu privé brut n'est exporté dans cette preuve.",
    "- Le résultat décrit cette machine, ce runtime, ce pack et ce moment précis.",
  ].join("\n");
}

// ---- Run ----

let privateWorkloadProgress = null;

function privateWorkloadCurrentTask() {
  return privateWorkloadTask(
    elements.privateWorkloadPackSelect ? elements.privateWorkloadPackSelect.value : "",
    elements.privateWorkloadCustomPrompt ? elements.privateWorkloadCustomPrompt.value : "",
    elements.privateWorkloadRequiredTerms ? elements.privateWorkloadRequiredTerms.value : "",
  );
}

async function runPrivateWorkloadModel(ref, task) {
  const policy = privateWorkloadPolicy();
  const runtime = defaultOllamaRuntime(ref);
  appendOperationLine("Test privé " + task.pack.key + " : " + ref, "info");
  try {
    const answer = await measuring.during("Test privé de " + ref + " en cours", () =>
      call("benchmark_ollama", {
        request: {
          model: ref,
          prompt: task.prompt,
          timeout_seconds: policy.timeout_seconds_per_model,
          protocol: PRIVATE_WORKLOAD_PROTOCOL,
          ...ollamaRuntimePayload(ref),
        },
      }),
      { asks: true },
    );
    const record = isPlainObject(answer) ? answer : {};
    const success = record.success === true;
    const evaluation = evaluatePrivateWorkloadPack(record.output_preview, task.pack.key, task.terms);
    const result = {
      model: ref,
      runtime,
      success,
      timed_out: record.timed_out === true,
      elapsed_ms: finiteNumber(record.elapsed_ms) ?? 0,
      tokens_per_second: finiteNumber(record.estimated_tokens_per_second) ?? 0,
      score: success ? evaluation.score : 0,
      passed_count: success ? evaluation.passed_count : 0,
      total_count: evaluation.total_count,
      valid_json: success && evaluation.valid_json,
      checks: success ? evaluation.checks : evaluation.checks.map((check) => ({ ...check, passed: false })),
      output_digest: await privateWorkloadDigest(nonEmptyText(record.output_preview)),
      error: success ? "" : friendlyOllamaError(record, "Le modèle n'a pas répondu"),
    };
    appendOperationLine(
      success ? ref + ": " + result.score + "/100 · " + result.passed_count + "/" + result.total_count + " checks" : result.error,
      success ? "ok" : "alerte",
    );
    return result;
  } catch (error) {
    const text = friendlyOllamaError(error, "Le modèle n'a pas répondu");
    const evaluation = evaluatePrivateWorkloadPack("", task.pack.key, task.terms);
    appendOperationLine(text, "alerte");
    return {
      model: ref,
      runtime,
      success: false,
      timed_out: lookup("benchmarkFailureTimedOut")?.(text) === true,
      elapsed_ms: 0,
      tokens_per_second: 0,
      score: 0,
      passed_count: 0,
      total_count: evaluation.total_count,
      valid_json: false,
      checks: evaluation.checks.map((check) => ({ ...check, passed: false })),
      output_digest: await privateWorkloadDigest(""),
      error: text,
    };
  }
}

async function runPrivateWorkloadPack() {
  const policy = privateWorkloadPolicy();
  if (!isPlainObject(currentScan()) || !hasUsableOllamaRuntime()) {
    setStatus("Scan et Ollama requis avant un test privé", "warn");
    return null;
  }
  if (privateWorkloadBusy) {
    setStatus("Un test privé est déjà en cours", "warn");
    return null;
  }
  const models = privateWorkloadSelection().filter((ref) => isOllamaModelInstalled(ref));
  if (models.length < policy.min_models_per_run || models.length > policy.max_models_per_run) {
    setStatus("Sélectionne entre " + policy.min_models_per_run + " et " + policy.max_models_per_run + " modèles installés", "warn");
    return null;
  }
  const task = privateWorkloadCurrentTask();
  if (task.error) {
    setStatus(task.error, "warn");
    return null;
  }
  const limit = policy.timeout_seconds_per_model;
  const tooLong = models.filter((ref) => benchmarkTimeoutSeconds(ref) > limit);
  if (tooLong.length) {
    setStatus(
      "Le pack privé reste borné à " + limit + " s par modèle. Retire " + tooLong.map(benchmarkModelDisplayLabel).join(", ") +
        " ou valide-le d'abord avec « Bench long ».",
      "warn",
    );
    return null;
  }
  if (!window.confirm("Lancer " + task.pack.label + " sur " + models.length + " modèles déjà installés ? Aucun téléchargement ni envoi cloud.")) {
    return null;
  }
  privateWorkloadBusy = true;
  const results = [];
  try {
    resetOperationConsole("Tests privés · " + task.pack.label);
    setStatus("Pack privé " + task.pack.label + " en cours...");
    appendOperationLine("Modèles : " + models.join(", ") + " · téléchargement 0 · cloud 0", "info");
    const promptDigest = await privateWorkloadDigest(task.prompt);
    for (const [index, ref] of models.entries()) {
      privateWorkloadProgress = { pack: task.pack, models, done: index, results };
      renderPrivateWorkload();
      results.push(await runPrivateWorkloadModel(ref, task));
    }
    const winner = privateWorkloadWinner(results);
    const now = Date.now();
    const run = {
      schema: PRIVATE_WORKLOAD_RUN_SCHEMA,
      protocol: PRIVATE_WORKLOAD_PROTOCOL,
      catalog_version: privateWorkloadCatalog().version,
      id: "private-workload-" + now,
      created_at_ms: now,
      machine_key: nonEmptyText(currentScan().machine_key),
      pack: task.pack.key,
      custom: task.pack.key === "custom",
      prompt_digest: promptDigest,
      prompt_length: task.prompt.length,
      required_term_count: task.terms.length,
      model_count: models.length,
      results,
      winner,
      confidence: privateWorkloadConfidence(results, winner),
    };
    const stored = savePrivateWorkloadRun(run);
    privateWorkloadRun = stored;
    privateWorkloadProgress = null;
    lookup("invalidateCapabilityPassport")?.();
    redrawOffered(["renderCapabilityPassport", "renderReadiness"]);
    finishOperationMonitor(winner ? "Tests privés terminés" : "Tests privés sans gagnant");
    if (winner) setStatus("Tests privés : " + winner.model + " gagne " + winner.score + "/100", "ok");
    else setStatus("Tests privés terminés sans gagnant", "warn");
    return stored;
  } finally {
    privateWorkloadBusy = false;
    privateWorkloadProgress = null;
    renderPrivateWorkload();
  }
}

function copyPrivateWorkloadProof() {
  const summary = privateWorkloadPackSummary();
  if (!summary) {
    setStatus("Aucune preuve de test privé à copier", "warn");
    return Promise.resolve(false);
  }
  return clipboardText(privateWorkloadMarkdown(summary), "Preuve privée copiée sans contenu brut");
}

function clearPrivateWorkloadRuns() {
  if (!window.confirm("Vider l'historique local des tests privés ?")) return false;
  try {
    localStorage.removeItem(PRIVATE_WORKLOAD_RUNS_KEY);
  } catch (error) {
    // Nothing stored to remove.
  }
  privateWorkloadRun = null;
  renderPrivateWorkload();
  redrawOffered(["renderReadiness"]);
  setStatus("Historique local des tests privés vidé", "ok");
  return true;
}

// ---- Panel ----

function privateWorkloadShortDigest(digest) {
  const text = String(digest ?? "");
  return text.length > 20 ? text.slice(0, 12) + "..." + text.slice(-8) : text;
}

function privateWorkloadRunReady() {
  const policy = privateWorkloadPolicy();
  if (!isPlainObject(currentScan()) || !hasUsableOllamaRuntime() || privateWorkloadBusy) return false;
  const count = privateWorkloadSelection().length;
  if (count < policy.min_models_per_run || count > policy.max_models_per_run) return false;
  return !privateWorkloadCurrentTask().error;
}

function renderPrivateWorkloadPackOptions() {
  const select = elements.privateWorkloadPackSelect;
  if (!select) return;
  const packs = privateWorkloadCatalog().packs;
  const current = select.value;
  if (select.options && select.options.length === packs.length) return;
  select.replaceChildren(
    ...packs.map((pack) => {
      const option = document.createElement("option");
      option.value = pack.key;
      option.textContent = pack.label;
      return option;
    }),
  );
  if (packs.some((pack) => pack.key === current)) select.value = current;
}

function renderPrivateWorkloadModels() {
  const list = elements.privateWorkloadModelList;
  if (!list) return;
  const offered = isPlainObject(currentScan()) ? privateWorkloadOfferedModels() : [];
  if (offered.length === 0) {
    list.replaceChildren(arenaNode("p", "", "Aucun modèle Ollama installé n'est disponible pour un test privé."));
    return;
  }
  const selected = privateWorkloadSelection();
  list.replaceChildren(
    ...offered.map((ref) => {
      const label = arenaNode("label", "private-workload-model");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = selected.includes(ref);
      box.disabled = privateWorkloadBusy;
      box.setAttribute("data-private-workload-model", ref);
      const measured = successfulBenchmarkFor(ref);
      label.append(
        box,
        arenaNode("span", "", benchmarkModelDisplayLabel(ref)),
        arenaNode("small", "", measured ? arenaNumber(arenaRate(measured)) + " tok/s déjà mesurés" : "installé · pas encore mesuré"),
      );
      return label;
    }),
  );
}

function privateWorkloadRunView(run) {
  const box = arenaNode("div", "private-workload-run");
  const winner = isPlainObject(run.winner) ? run.winner : null;
  box.append(
    arenaNode("strong", "", winner ? winner.model + " · " + winner.score + "/100" : "aucun gagnant"),
    arenaNode(
      "p",
      "",
      winner
        ? "Gagnant : " + winner.model + " · " + winner.score + "/100 · confiance " + (run.confidence || "faible")
        : "Aucun modèle n'a produit une preuve exploitable.",
    ),
    arenaNode("p", "private-workload-digest", "SHA-256 " + privateWorkloadShortDigest(run.prompt_digest) + " · contenu brut non conservé"),
  );
  const list = arenaNode("ul", "private-workload-results");
  for (const result of run.results || []) {
    const item = arenaNode("li", result.success ? "" : "failed");
    item.append(
      arenaNode("span", "", result.model),
      arenaNode("b", "", result.success ? result.score + "/100" : "échec"),
      arenaNode("small", "", (result.checks || []).map((check) => check.label + " " + (check.passed ? "OK" : "NON")).join(" · ")),
    );
    list.append(item);
  }
  box.append(list);
  return box;
}

function privateWorkloadProgressView(progress) {
  const box = arenaNode("div", "private-workload-progress");
  box.append(
    arenaNode("strong", "", progress.pack.label + " · " + progress.done + "/" + progress.models.length + " modèle(s)"),
    arenaNode("p", "", "Même consigne, mêmes critères, aucune persistance brute."),
  );
  const list = arenaNode("ul", "private-workload-results");
  progress.models.forEach((ref, index) => {
    const result = progress.results[index];
    const text = result ? (result.success ? result.score + "/100" : "échec") : index === progress.done ? "test en cours" : "en attente";
    const item = arenaNode("li", "");
    item.append(arenaNode("span", "", ref), arenaNode("em", "", text));
    list.append(item);
  });
  box.append(list);
  return box;
}

export function renderPrivateWorkload() {
  if (!elements.privateWorkloadBox) return;
  renderPrivateWorkloadPackOptions();
  const catalog = privateWorkloadCatalog();
  const pack = privateWorkloadPack(elements.privateWorkloadPackSelect ? elements.privateWorkloadPackSelect.value : "") || catalog.packs[0] || null;
  if (elements.privateWorkloadCustomFields) elements.privateWorkloadCustomFields.hidden = !pack || pack.key !== "custom";
  renderPrivateWorkloadModels();
  const run = privateWorkloadRun || readPrivateWorkloadRuns()[0] || null;
  if (elements.privateWorkloadState) elements.privateWorkloadState.textContent = privateWorkloadBusy ? "run en cours" : "local uniquement";
  if (elements.runPrivateWorkloadBtn) elements.runPrivateWorkloadBtn.disabled = !privateWorkloadRunReady();
  if (elements.copyPrivateWorkloadBtn) elements.copyPrivateWorkloadBtn.disabled = privateWorkloadBusy || !run;
  if (elements.clearPrivateWorkloadBtn) elements.clearPrivateWorkloadBtn.disabled = privateWorkloadBusy || !run;
  let view;
  if (privateWorkloadProgress) view = privateWorkloadProgressView(privateWorkloadProgress);
  else if (run) view = privateWorkloadRunView(run);
  else if (!pack) view = arenaNode("p", "", "Catalogue de tests privés indisponible.");
  else view = arenaNode("p", "", pack.label + " : " + pack.description + " Sélectionne 2 ou 3 modèles installés.");
  elements.privateWorkloadBox.replaceChildren(view);
}

function togglePrivateWorkloadModel(ref, checked) {
  const selected = privateWorkloadSelection().filter((own) => own !== ref);
  store.privateWorkloadSelections = new Set(checked ? [...selected, ref] : selected);
  renderPrivateWorkload();
}

export function installPrivateWorkloadPanel(context) {
  call = context.call;
  elements = context.elements;
  context.registry.provide({ privateWorkloadRequiredTerms, privateWorkloadPackSummary, privateWorkloadMarkdown, renderPrivateWorkload });
  if (elements.runPrivateWorkloadBtn) elements.runPrivateWorkloadBtn.addEventListener("click", () => runPrivateWorkloadPack());
  if (elements.copyPrivateWorkloadBtn) elements.copyPrivateWorkloadBtn.addEventListener("click", () => copyPrivateWorkloadProof());
  if (elements.clearPrivateWorkloadBtn) elements.clearPrivateWorkloadBtn.addEventListener("click", () => clearPrivateWorkloadRuns());
  for (const name of ["privateWorkloadPackSelect", "privateWorkloadCustomPrompt", "privateWorkloadRequiredTerms"]) {
    if (elements[name]) elements[name].addEventListener(name === "privateWorkloadPackSelect" ? "change" : "input", () => renderPrivateWorkload());
  }
  if (elements.privateWorkloadModelList) {
    elements.privateWorkloadModelList.addEventListener("change", (event) => {
      const box = event.target;
      if (box && typeof box.getAttribute === "function" && box.getAttribute("data-private-workload-model")) {
        togglePrivateWorkloadModel(box.getAttribute("data-private-workload-model"), box.checked);
      }
    });
  }
  renderPrivateWorkload();
}
