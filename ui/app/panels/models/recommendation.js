// The measured recommendation: for the chosen usage profile two candidate
// models get the same local micro-test through benchmark_ollama, the answers
// are checked in the page and a winner is kept with its confidence.

import { extractModels, verdictDocument } from "../../lib/verdict.js";
import { currentScan, currentVerdict } from "../../lib/facts.js";
import { callCore, ui } from "./elements.js";
import { inShell } from "../../lib/commands.js";
import { KEPT, keptOutcome, keptRun, onKeptAnswer } from "../../lib/kept.js";
import { revealWorkspacePanel } from "../navigation/navigation.js";
import { appendOperationLine, resetOperationConsole, setStatus } from "../status/status.js";
import { redrawMachineDependents } from "../machine/machine.js";
import {
  actionableOllamaRef,
  hasUsableOllamaRuntime,
  installedModelTitle,
  isOllamaModelInstalledInScan,
  modelOllamaRef,
  modelTitle,
  normalizeOllamaRef,
  ollamaRuntimePayload,
  sameOllamaModel,
  scanInstalledModels,
} from "../../shared/model-refs.js";
import {
  benchmarkTimeoutSeconds,
  effectiveModelMemoryGb,
  estimatedModelSizeLabel,
  friendlyBenchmarkError,
  hasSuccessfulBenchmarkFor,
  modelRequiredVram,
  ollamaFailureFields,
  saveBenchmarkHistoryEntry,
} from "../../shared/model-rules.js";
import { greyWithReason, isAmbitiousForLegacyModel, isConstrainedLegacyMachine, modelRecommendationScore } from "./cards.js";
import { installRecommendedModel } from "./installs.js";
import { usageProfileRow } from "../../shared/usage-profiles.js";
import {
  arenaProfileScore,
  evaluateArenaObjective,
  normalizeArenaAnswer,
  parseArenaObjectiveJson,
} from "../arena/arena.js";
import { readinessFigure } from "../readiness/report.js";
import { lookup, provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { finiteNumber, frenchRate, gigabytesFigure, isPlainObject, nonEmptyText, rejectionText } from "../../lib/values.js";
import { runningLine } from "../../lib/running.js";

// The last recommendation run, read back from local storage once.
const held = { recommendationRun: null };

const RECOMMENDATION_PROTOCOL = "korvanta.recommendation.v2";
const RECOMMENDATION_RUN_SCHEMA = "korvanta.recommendation_run.v2";
const RECOMMENDATION_RUN_KEY = "korvanta.localHelmora.recommendationRun.v2";
export const RECOMMENDATION_STARTER = Object.freeze({
  name: "Qwen3 test léger",
  params: "0.6B",
  ollama: "qwen3:0.6b",
  reason: "Preuve légère pour vérifier le runtime et la réactivité.",
});

// One task per usage profile; unknown keys use polyvalent.
const RECOMMENDATION_TASKS = Object.freeze({
  polyvalent: Object.freeze({ label: "Décision polyvalente", task: "écris une phrase contenant les verbes tester, comparer et garder" }),
  chat: Object.freeze({ label: "Assistant quotidien", task: "réponds en une phrase contenant assistant quotidien, modèle léger et benchmark" }),
  code: Object.freeze({ label: "Correction de code", task: "corrige function add(a,b){return a-b;} avec return a + b, puis indique que add(4,5) vaut 9" }),
  memory: Object.freeze({ label: "Mémoire projet", task: "rappelle exactement OBSIDIEN-84 et ajoute les mots prochaine action" }),
  french: Object.freeze({ label: "Français naturel", task: "corrige naturellement : mon ia local repond bien en francais" }),
  portable: Object.freeze({ label: "Réponse légère", task: "réponds en 14 mots maximum avec les expressions modèle léger et benchmark" }),
});

// The demonstration answer's usage value by profile.
const RECOMMENDATION_DEMO_USAGE = Object.freeze({
  polyvalent: "Tester, comparer et garder le modèle le plus adapté.",
  chat: "Un assistant quotidien commence par un modèle léger puis un benchmark.",
  code: "function add(a,b){return a + b;} puis add(4,5) vaut 9",
  memory: "OBSIDIEN-84 · prochaine action",
  french: "Mon IA locale répond bien en français.",
  portable: "Choisir un modèle léger puis lancer un benchmark.",
});

function recommendationTask(profileKey) {
  return RECOMMENDATION_TASKS[profileKey] || RECOMMENDATION_TASKS.polyvalent;
}

export function recommendationProfileKey(key) {
  return usageProfileRow(key) ? key : "polyvalent";
}

// ---- Stored run ----

export function readRecommendationRun() {
  if (held.recommendationRun) return held.recommendationRun;
  try {
    const value = JSON.parse(localStorage.getItem(RECOMMENDATION_RUN_KEY) || "null");
    held.recommendationRun = isPlainObject(value) ? value : null;
  } catch (error) {
    held.recommendationRun = null;
  }
  return held.recommendationRun;
}

function writeRecommendationRun(run) {
  held.recommendationRun = isPlainObject(run) ? run : null;
  try {
    if (held.recommendationRun) localStorage.setItem(RECOMMENDATION_RUN_KEY, JSON.stringify(held.recommendationRun));
    else localStorage.removeItem(RECOMMENDATION_RUN_KEY);
  } catch (error) {
    // The run then lives in memory only.
  }
}

export function recommendationRunMatchesCurrentMachine(run, scan = currentScan()) {
  if (!isPlainObject(run) || !isPlainObject(run.machine) || !isPlainObject(scan)) return false;
  const runKey = String(run.machine.machine_key ?? "").trim();
  const scanKey = String(scan.machine_key ?? "").trim();
  if (runKey && scanKey) return runKey === scanKey;
  const number = (value) => finiteNumber(Number(value)) ?? 0;
  return (
    String(run.machine.gpu_name ?? "") === String(scan.gpu_name ?? "") &&
    number(run.machine.vram_gb) === number(scan.vram_gb) &&
    number(run.machine.ram_gb) === number(scan.ram_gb)
  );
}

// ---- Answer parsing and checks ----

export function recommendationUsagePassed(profileKey, usage) {
  const raw = String(usage ?? "");
  const text = normalizeArenaAnswer(raw);
  const hasAll = (...words) => words.every((word) => text.includes(word));
  switch (profileKey) {
    case "chat":
      return hasAll("assistant quotidien", "modele leger", "benchmark");
    case "code":
      return /return\s+a\s*\+\s*b/i.test(raw) && /(^|[^0-9])9(?![0-9])/.test(raw);
    case "memory":
      return hasAll("obsidien-84", "prochaine action");
    case "french":
      return hasAll("ia locale", "repond", "francais");
    case "portable":
      return text.split(" ").filter(Boolean).length <= 14 && hasAll("modele leger", "benchmark");
    default:
      return hasAll("tester", "comparer", "garder");
  }
}

const RECOMMENDATION_CHECKS = Object.freeze([
  ["format", "JSON conforme", 16],
  ["instruction", "Instruction exacte", 13],
  ["memory", "Rappel mémoire", 14],
  ["calculation", "Calcul court", 13],
  ["french", "Correction française", 12],
  ["action", "Action concrète", 12],
]);

function recommendationSixKeys(parsed) {
  if (!isPlainObject(parsed)) return false;
  const keys = ["instruction", "memory", "calculation", "correction", "action", "usage"];
  const own = Object.keys(parsed);
  if (own.length !== keys.length || !keys.every((key) => own.includes(key))) return false;
  return keys.every((key) =>
    key === "calculation" ? typeof parsed[key] === "number" || typeof parsed[key] === "string" : typeof parsed[key] === "string",
  );
}

// The arena's five content checks, run on the compact JSON of the parsed
// answer's five arena fields.
function recommendationContentChecks(parsed) {
  const value = isPlainObject(parsed) ? parsed : {};
  const fields = {};
  for (const key of ["instruction", "memory", "calculation", "correction", "action"]) {
    if (Object.hasOwn(value, key)) fields[key] = value[key];
  }
  return Object.fromEntries(evaluateArenaObjective(JSON.stringify(fields)).checks.map((check) => [check.key, check.passed]));
}

export function evaluateRecommendationProof(answer, profileKey) {
  const key = recommendationProfileKey(profileKey);
  const profile = usageProfileRow(key);
  const task = recommendationTask(key);
  const parsed = parseArenaObjectiveJson(answer);
  const content = recommendationContentChecks(parsed);
  const format = recommendationSixKeys(parsed);
  const checks = RECOMMENDATION_CHECKS.map(([checkKey, label, weight]) => ({
    key: checkKey,
    label,
    passed: checkKey === "format" ? format : content[checkKey] === true,
    weight,
  }));
  checks.push({ key: "usage", label: task.label, passed: Boolean(parsed) && recommendationUsagePassed(key, parsed.usage), weight: 20 });
  const passed = checks.filter((check) => check.passed);
  return {
    protocol: RECOMMENDATION_PROTOCOL,
    profile: key,
    profile_label: profile.label,
    score: Math.min(100, passed.reduce((sum, check) => sum + check.weight, 0)),
    passed_count: passed.length,
    total_count: checks.length,
    valid_json: format,
    checks,
    summary: passed.length + "/" + checks.length + " preuves validées pour " + profile.label,
  };
}

export function recommendationEnginePrompt(profileKey) {
  const task = recommendationTask(profileKey);
  return [
    "Micro-test Recommendation Engine v2 Korvanta. Lis toutes les consignes avant de répondre.",
    "1. Mémorise le code RIVIERE-29.",
    "2. Calcule (17 * 3) - 9.",
    '3. Corrige en français naturel : "la vram accelere inference local"',
    "4. L'instruction à restituer contient BLEU-47.",
    '5. Donne comme action concrète : "Tester le modèle puis comparer les résultats."',
    "6. Pour le champ usage (" + task.label + ") : " + task.task + ".",
    "Réponds uniquement avec un objet JSON sur une ligne, sans Markdown, avec exactement ces clés : instruction, memory, calculation, correction, action, usage.",
  ].join("\n");
}

export function recommendationDemoAnswer(profileKey) {
  return JSON.stringify({
    instruction: "BLEU-47",
    memory: "RIVIERE-29",
    calculation: 42,
    correction: "La VRAM accélère l'inférence locale.",
    action: "Tester le modèle puis comparer les résultats.",
    usage: RECOMMENDATION_DEMO_USAGE[profileKey] || RECOMMENDATION_DEMO_USAGE.polyvalent,
  });
}

// ---- Scores ----

function recommendationClamp(value) {
  const number = Math.round(Number(value));
  return Number.isFinite(number) ? Math.max(0, Math.min(100, number)) : 0;
}

// The arena's profile score of an objectively evaluated result.
function recommendationArenaProfileScore(result, arenaProfile) {
  const scored = arenaProfileScore(result, arenaProfile);
  return (isPlainObject(scored) && finiteNumber(scored.score)) || 0;
}

export function recommendationProfileBonus(model, profileKey) {
  const text = [modelTitle(model), modelOllamaRef(model), isPlainObject(model) ? String(model.use_case ?? "") : ""].join(" ").toLowerCase();
  const any = (...words) => words.some((word) => text.includes(word));
  switch (profileKey) {
    case "chat":
      return any("hermes", "mistral", "llama") ? 36 : 0;
    case "code":
      return any("coder", "code", "deepseek", "qwen") ? 40 : 0;
    case "memory":
      return any("hermes", "mistral") ? 42 : 0;
    case "french":
      return any("mistral", "hermes", "qwen") ? 34 : 0;
    case "portable":
      if (any("0.6b", "1b", "1.5b", "3b", "mini", "phi")) return 70;
      return any("7b", "8b") ? 12 : -20;
    default:
      return any("qwen", "gemma", "mistral", "hermes") ? 18 : 0;
  }
}

export function recommendationResourceScore(resources) {
  const need = isPlainObject(resources) ? finiteNumber(resources.vram_required_q4_gb) : null;
  const vram = isPlainObject(resources) ? finiteNumber(resources.machine_vram_gb) : null;
  if (!need || !vram) return 55;
  if (need <= vram / 2) return 100;
  if (need <= vram * 0.8) return 82;
  if (need <= vram) return 68;
  return 38;
}

export function recommendationResultScore(result, profileKey) {
  if (!isPlainObject(result) || result.success !== true || !isPlainObject(result.recommendation_proof)) return 0;
  const evaluation = result.recommendation_proof;
  const profile = usageProfileRow(recommendationProfileKey(profileKey));
  const arena = recommendationArenaProfileScore(result, profile.arena);
  const usage = evaluation.checks.some((check) => check.key === "usage" && check.passed) ? 100 : 0;
  const resource = recommendationResourceScore(result.resource_estimates);
  return recommendationClamp(0.5 * arena + 0.2 * evaluation.score + 0.2 * usage + 0.1 * resource);
}

function recommendationCandidateResources(candidate, scan = currentScan()) {
  const model = isPlainObject(candidate) ? candidate : {};
  const ref = nonEmptyText(model.ref) || actionableOllamaRef(model) || nonEmptyText(model.name) || "";
  const machine = isPlainObject(scan) ? scan : {};
  const known = (value) => {
    const number = finiteNumber(Number(value));
    return number && number > 0 ? number : null;
  };
  const need = known(modelRequiredVram(model));
  const vram = known(machine.vram_gb);
  const ram = known(machine.ram_gb);
  let fit = "à confirmer";
  if (need && vram && vram >= need) fit = "GPU compatible en Q4 estimé";
  else if (ram && ram >= Math.max(16, need ?? 0)) fit = "RAM/offload possible, vitesse à mesurer";
  else if (normalizeOllamaRef(ref) === RECOMMENDATION_STARTER.ollama) fit = "modèle léger adapté au test";
  return {
    storage_label: ref ? estimatedModelSizeLabel(ref) : null,
    storage_free_gb: known(machine.storage_free_gb ?? machine.free_storage_gb),
    vram_required_q4_gb: need,
    machine_vram_gb: vram,
    machine_ram_gb: ram,
    fit,
  };
}

// ---- Candidates ----

function recommendationPool(scan) {
  const pool = [];
  const indexOf = new Map();
  const add = (model) => {
    const ref = normalizeOllamaRef(actionableOllamaRef(model) || model.ollama || model.name);
    if (!ref) return;
    if (!indexOf.has(ref)) {
      indexOf.set(ref, pool.length);
      pool.push(model);
      return;
    }
    const kept = pool[indexOf.get(ref)];
    if (!modelRequiredVram(kept) && modelRequiredVram(model)) pool[indexOf.get(ref)] = model;
  };
  for (const model of extractModels(verdictDocument(currentVerdict()))) {
    if (isPlainObject(model) && actionableOllamaRef(model)) add(model);
  }
  for (const installed of scanInstalledModels(scan)) {
    const label = installedModelTitle(installed);
    if (!label) continue;
    add({ name: label, ollama: label, size_gb: isPlainObject(installed) ? installed.size_gb : undefined, reason: "Déjà installé sur cette machine." });
  }
  add({ ...RECOMMENDATION_STARTER });
  return pool;
}

export function recommendationEngineCandidates(profileKey, limit = 2) {
  const scan = currentScan();
  if (!isPlainObject(scan)) return [];
  const key = recommendationProfileKey(profileKey);
  const usable = effectiveModelMemoryGb(scan);
  const constrained = isConstrainedLegacyMachine(scan);
  const big = /(^|[^a-z0-9])(32b|70b|72b|109b|123b|235b)(?![a-z0-9])/;
  const scored = recommendationPool(scan)
    .filter((model) => {
      const need = modelRequiredVram(model);
      if (need && usable && need > usable) return false;
      const text = (modelTitle(model) + " " + (actionableOllamaRef(model) || model.ollama || "")).toLowerCase();
      if (usable < 24 && big.test(text)) return false;
      return !(constrained && isAmbitiousForLegacyModel(model));
    })
    .map((model, index) => {
      const ref = actionableOllamaRef(model) || model.ollama;
      let score = modelRecommendationScore(model) + recommendationProfileBonus(model, key);
      if (normalizeOllamaRef(ref) === RECOMMENDATION_STARTER.ollama) score += key === "portable" || constrained ? 55 : -25;
      if (hasSuccessfulBenchmarkFor(ref)) score += 20;
      return { model, ref, index, score, installed: isOllamaModelInstalledInScan(ref) };
    })
    .sort((a, b) => b.score - a.score || a.index - b.index);
  const chosen = [];
  for (const entry of [...scored.filter((item) => item.installed), ...scored]) {
    if (chosen.length >= limit) break;
    if (chosen.some((item) => sameOllamaModel(item.ref, entry.ref))) continue;
    chosen.push(entry);
  }
  return chosen.map((entry) => ({
    ref: entry.ref,
    model: entry.model,
    installed: entry.installed,
    score: entry.score,
    resources: recommendationCandidateResources({ ...entry.model, ref: entry.ref }, scan),
  }));
}

// ---- Decision ----

export function recommendationDecision(run) {
  if (!isPlainObject(run) || !Array.isArray(run.results) || run.results.length === 0) return null;
  const ranked = run.results
    .map((result, index) => ({ result, index }))
    .filter(({ result }) => isPlainObject(result) && result.success === true)
    .map(({ result, index }) => ({ ...result, recommendation_score: recommendationResultScore(result, run.profile), index }))
    .sort((a, b) => b.recommendation_score - a.recommendation_score || a.index - b.index)
    .map(({ index, ...result }) => result);
  const winner = ranked[0] || null;
  if (!winner) {
    return {
      winner: null,
      ranked,
      verdict: "Aucun modèle validé",
      confidence: "insuffisante",
      detail: "Vérifie Ollama, le runtime choisi et les modèles installés avant de relancer.",
    };
  }
  const evaluation = isPlainObject(winner.recommendation_proof) ? winner.recommendation_proof : { passed_count: 0, checks: [], summary: "" };
  const score = winner.recommendation_score;
  const confidence = score >= 75 && evaluation.passed_count >= 6 ? "solide" : score >= 55 ? "à confirmer" : "limitée";
  const verdict = confidence === "solide" ? "Garder " + winner.model + " pour " + evaluation.profile_label : "Meilleur candidat mesuré : " + winner.model;
  const tps = finiteNumber(Number(winner.estimated_tokens_per_second)) ?? 0;
  const limits = [];
  const failed = evaluation.checks.filter((check) => !check.passed).map((check) => check.label);
  if (failed.length) limits.push("À revoir : " + failed.join(", ") + ".");
  if (tps < 5) limits.push("Débit inférieur à 5 tok/s : usage interactif potentiellement lent.");
  if (!limits.length) limits.push("Décision valable pour ce protocole court et cette machine ; confirmer sur vos tâches longues.");
  return {
    winner,
    ranked,
    verdict,
    confidence,
    detail: evaluation.summary + " · " + readinessFigure(tps) + " tok/s · score usage " + score + "/100.",
    limits,
  };
}

function recommendationChecksText(evaluation) {
  return isPlainObject(evaluation) ? evaluation.passed_count + "/" + evaluation.total_count : null;
}

export function recommendationReportSnapshot(run = readRecommendationRun()) {
  if (!recommendationRunMatchesCurrentMachine(run)) return null;
  const decision = recommendationDecision(run);
  if (!decision) return null;
  const profile = usageProfileRow(run.profile);
  const number = (value) => finiteNumber(Number(value)) ?? 0;
  const winner = decision.winner;
  return {
    schema: readinessTextOr(run.schema, RECOMMENDATION_RUN_SCHEMA),
    protocol: readinessTextOr(run.protocol, RECOMMENDATION_PROTOCOL),
    created_at_ms: number(run.created_at_ms),
    profile: readinessTextOr(run.profile, "polyvalent"),
    profile_label: readinessTextOr(run.profile_label, profile ? profile.label : "Polyvalent"),
    candidate_refs: Array.isArray(run.candidate_refs) ? run.candidate_refs : [],
    verdict: decision.verdict,
    confidence: decision.confidence,
    detail: decision.detail,
    limits: decision.limits || [],
    winner: winner
      ? {
          model: winner.model,
          score: winner.recommendation_score,
          proof_score: isPlainObject(winner.recommendation_proof) ? winner.recommendation_proof.score : 0,
          checks: recommendationChecksText(winner.recommendation_proof),
          tokens_per_second: number(winner.estimated_tokens_per_second),
          elapsed_ms: number(winner.elapsed_ms),
          resources: isPlainObject(winner.resource_estimates) ? winner.resource_estimates : null,
        }
      : null,
    results: run.results.map((result) => ({
      model: String(result.model ?? ""),
      success: result.success === true,
      recommendation_score: recommendationResultScore(result, run.profile),
      resource_efficiency_score: recommendationResourceScore(result.resource_estimates),
      proof_score: isPlainObject(result.recommendation_proof) ? result.recommendation_proof.score : 0,
      checks: recommendationChecksText(result.recommendation_proof),
      usage_passed: Boolean(isPlainObject(result.recommendation_proof) && result.recommendation_proof.checks.some((check) => check.key === "usage" && check.passed)),
      tokens_per_second: number(result.estimated_tokens_per_second),
      elapsed_ms: number(result.elapsed_ms),
      resources: isPlainObject(result.resource_estimates) ? result.resource_estimates : null,
      error: nonEmptyText(result.error) ? String(result.error) : null,
    })),
  };
}

function readinessTextOr(value, fallback) {
  const text = value === undefined || value === null ? "" : String(value).trim();
  return text || fallback;
}

// ---- Run ----

function recommendationFailedResult(ref, prompt, profileKey, resources, elapsed, error, timedOut) {
  return {
    model: ref,
    prompt,
    elapsed_ms: elapsed,
    estimated_tokens: 0,
    estimated_tokens_per_second: 0,
    success: false,
    timed_out: timedOut,
    output_preview: "",
    error,
    benchmark_protocol: RECOMMENDATION_PROTOCOL,
    recommendation_proof: evaluateRecommendationProof("", profileKey),
    resource_estimates: resources,
    created_at_ms: Date.now(),
  };
}

function recommendationTimedOutText(text) {
  const lower = String(text ?? "").toLowerCase();
  return ["timeout", "timed out", "stopp", "délai", "delai"].some((word) => lower.includes(word));
}

function redrawRecommendationPanels(names) {
  redrawMachineDependents(names);
}

// Installs the candidates the scan does not list yet, as the click consented to.
async function installRecommendationCandidates(candidates, prompt, key, results) {
  for (const candidate of candidates) {
    if (candidate.installed || isOllamaModelInstalledInScan(candidate.ref)) continue;
    appendOperationLine("Installation consentie par le bouton : " + candidate.ref, "cmd");
    await installRecommendedModel(candidate.ref);
    if (!isOllamaModelInstalledInScan(candidate.ref)) {
      results.set(candidate.ref, recommendationFailedResult(candidate.ref, prompt, key, candidate.resources, 0, "Modèle non confirmé après installation.", false));
    }
  }
}

// One candidate's result, from the call's outcome ({ ok, value } as a kept
// answer gives it), saved in the benchmark history. elapsedMs: how long a
// refused call ran, null when unknown.
function recordRecommendationMeasure(candidate, request, key, outcome, elapsedMs) {
  const prompt = request.prompt;
  if (!outcome.ok) {
    const text = rejectionText(outcome.value) || "Recommendation Engine Ollama interrompu.";
    const timedOut = recommendationTimedOutText(text);
    const elapsed = elapsedMs ?? (timedOut ? (finiteNumber(request.timeout_seconds) ?? 0) * 1000 : 0);
    const failed = {
      ...recommendationFailedResult(candidate.ref, prompt, key, candidate.resources, elapsed, text, timedOut),
      ...ollamaFailureFields(outcome.value),
    };
    saveBenchmarkHistoryEntry(failed);
    appendOperationLine(candidate.ref + ": " + friendlyBenchmarkError(failed), failed.timed_out ? "alerte" : "erreur");
    return failed;
  }
  const measured = isPlainObject(outcome.value) ? { ...outcome.value } : {};
  if (!inShell && measured.success === true) measured.output_preview = recommendationDemoAnswer(key);
  const evaluation = evaluateRecommendationProof(measured.output_preview, key);
  const result = {
    ...measured,
    model: nonEmptyText(measured.model) || candidate.ref,
    benchmark_protocol: RECOMMENDATION_PROTOCOL,
    recommendation_proof: evaluation,
    arena_objective: evaluation,
    resource_estimates: candidate.resources,
  };
  saveBenchmarkHistoryEntry(result);
  if (result.success === true) {
    appendOperationLine(candidate.ref + ": " + evaluation.summary + ", " + frenchRate(finiteNumber(result.estimated_tokens_per_second) ?? 0) + " tok/s", "ok");
  } else {
    appendOperationLine(candidate.ref + ": " + friendlyBenchmarkError(result), result.timed_out === true ? "alerte" : "erreur");
  }
  return result;
}

// The line under the comparison's button, drawn again with its card.
let runButton = null;
const comparing = runningLine(() => runButton);

// Runs the profile's test on one candidate and keeps its result.
async function measureRecommendationCandidate(candidate, prompt, key, profile, results) {
  const timeout = Math.max(75, benchmarkTimeoutSeconds(candidate.ref));
  appendOperationLine("Test " + profile.label + " : " + candidate.ref + " · délai " + timeout + " s", "cmd");
  const started = Date.now();
  const request = { model: candidate.ref, prompt, timeout_seconds: timeout, protocol: RECOMMENDATION_PROTOCOL, ...ollamaRuntimePayload(candidate.ref) };
  await keptRun(
    KEPT.recommendation,
    (keep) =>
      comparing.during("Test " + profile.label + " de " + candidate.ref + " en cours", () => callCore("benchmark_ollama", { request }, { keep }), {
        asks: true,
      }),
    (ok, value) => results.set(candidate.ref, recordRecommendationMeasure(candidate, request, key, { ok, value }, Date.now() - started)),
  );
}

// A test that a page gone since had started: the profile is the one whose
// prompt it sent, the candidate's estimates are read again from the scan.
// Its result joins the history as the run would have saved it; the run
// ended with that page, so no decision is made nor stored.
function takeKeptRecommendationMeasure({ args, ok, value }) {
  const request = isPlainObject(args?.request) ? args.request : {};
  const ref = nonEmptyText(request.model);
  if (!ref) return;
  const key = Object.keys(RECOMMENDATION_TASKS).find((name) => recommendationEnginePrompt(name) === request.prompt) || "polyvalent";
  const scan = currentScan();
  const model = (isPlainObject(scan) ? recommendationPool(scan) : []).find((entry) =>
    sameOllamaModel(actionableOllamaRef(entry) || entry.ollama || entry.name, ref),
  );
  const candidate = { ref, resources: recommendationCandidateResources({ ...(model || {}), ref }, scan) };
  const result = recordRecommendationMeasure(candidate, { ...request, model: ref }, key, { ok, value }, null);
  const outcome =
    result.success === true
      ? readinessFigure(result.estimated_tokens_per_second) + " tok/s, " + result.recommendation_proof.summary
      : "échec (" + friendlyBenchmarkError(result).replace(/\.$/, "") + ")";
  setStatus(
    keptOutcome("Test " + usageProfileRow(key).label + " de " + ref, outcome) +
      ". La comparaison s'est arrêtée là : relance-la pour obtenir la décision.",
    result.success === true ? "ok" : "warn",
  );
}
onKeptAnswer(KEPT.recommendation, takeKeptRecommendationMeasure);

// The run as it is saved: profile, prompt, machine and each candidate's result.
function recommendationRunRecord(key, profile, prompt, candidates, results) {
  const scan = currentScan();
  const now = Date.now();
  const run = {
    id: "recommendation-" + now,
    schema: RECOMMENDATION_RUN_SCHEMA,
    protocol: RECOMMENDATION_PROTOCOL,
    created_at_ms: now,
    profile: key,
    profile_label: profile.label,
    prompt,
    candidate_refs: candidates.map((candidate) => candidate.ref),
    machine: {
      name: nonEmptyText(scan.name) || "Machine IA locale",
      gpu_name: nonEmptyText(scan.gpu_name) || "",
      vram_gb: finiteNumber(Number(scan.vram_gb)) ?? 0,
      ram_gb: finiteNumber(Number(scan.ram_gb)) ?? 0,
      machine_key: nonEmptyText(scan.machine_key) || "",
    },
    results: candidates.map((candidate) => results.get(candidate.ref)),
  };
  return run;
}

export async function runRecommendationEngine(profileKey) {
  const key = recommendationProfileKey(profileKey);
  const profile = usageProfileRow(key);
  if (!isPlainObject(currentScan())) return setStatus("Scan requis avant la recommandation mesurée", "warn");
  if (!hasUsableOllamaRuntime()) return setStatus("Ollama requis avant de comparer les modèles", "warn");
  if (store.recommendationEngineBusy) return setStatus("Recommendation Engine déjà en cours", "warn");
  const candidates = recommendationEngineCandidates(key);
  if (candidates.length < 2) return setStatus("Deux modèles compatibles et actionnables sont requis", "warn");
  store.recommendationEngineBusy = true;
  redrawRecommendationPanels(["renderPreparePanel"]);
  const prompt = recommendationEnginePrompt(key);
  const results = new Map();
  try {
    setStatus("Recommendation Engine " + profile.label + " : préparation...");
    resetOperationConsole("Recommendation Engine v2 · " + profile.label);
    appendOperationLine("Candidats : " + candidates.map((candidate) => candidate.ref).join(", "), "info");
    await installRecommendationCandidates(candidates, prompt, key, results);
    resetOperationConsole("Comparaison mesurée · " + profile.label);
    for (const candidate of candidates) {
      if (results.has(candidate.ref)) continue;
      await measureRecommendationCandidate(candidate, prompt, key, profile, results);
    }
    const run = recommendationRunRecord(key, profile, prompt, candidates, results);
    writeRecommendationRun(run);
    const decision = recommendationDecision(run);
    if (decision && decision.winner) lookup("replaceBenchmark")?.(decision.winner);
    redrawRecommendationPanels(["renderPreparePanel", "renderReadiness", "renderFieldTest", "renderStrategyBridge"]);
    appendOperationLine(decision && decision.winner ? "Recommandation mesurée" : "Comparaison sans gagnant", decision && decision.winner ? "ok" : "alerte");
    revealWorkspacePanel("tests", document.querySelector(".recommendation-engine-card") || ui.prepareBox);
    if (decision && decision.winner) setStatus(decision.verdict, "ok");
    else setStatus("Aucun modèle validé", "warn");
  } finally {
    store.recommendationEngineBusy = false;
    redrawRecommendationPanels(["renderPreparePanel", "renderPrimaryAction"]);
  }
}

// ---- Card ----

export function recommendationNode(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

function recommendationEngineHead(profile, decision) {
  const head = recommendationNode("div", "recommendation-engine-head");
  const titles = recommendationNode("div", "");
  titles.append(
    recommendationNode("span", "label", "Comparaison par usage · moteur v2"),
    recommendationNode("h3", "", "Quel modèle pour le profil " + profile.label + " ?"),
    recommendationNode("p", "", "Deux modèles passent le même test local. Korvanta mesure la qualité, la vitesse et les ressources avant de proposer un gagnant."),
  );
  head.append(titles, recommendationNode("span", "recommendation-engine-badge", decision ? "confiance " + decision.confidence : "pas encore comparé"));
  return head;
}

function recommendationCandidateList(candidates) {
  const list = recommendationNode("ul", "recommendation-candidates");
  for (const candidate of candidates) {
    const need = candidate.resources.vram_required_q4_gb;
    const row = recommendationNode("li", "");
    row.append(
      recommendationNode("strong", "", candidate.ref),
      recommendationNode("span", "", " · " + (candidate.installed ? "installé" : "à télécharger · " + estimatedModelSizeLabel(candidate.ref)) + " · "),
      recommendationNode("small", "", (need ? gigabytesFigure(need, String(need)) + " VRAM Q4 estimés" : "VRAM à mesurer") + " · " + candidate.resources.fit),
    );
    list.append(row);
  }
  return list;
}

// The measured decision and the ranking of the tested models.
function recommendationDecisionBlock(decision) {
  const block = recommendationNode("div", "recommendation-decision");
  block.append(
    recommendationNode("span", "label", "Décision mesurée"),
    recommendationNode("strong", "", decision.verdict),
    recommendationNode("p", "", decision.detail),
    recommendationNode("p", "", (decision.limits || []).join(" ")),
  );
  const ranking = recommendationNode("ol", "recommendation-ranking");
  decision.ranked.forEach((result, index) => {
    const proof = isPlainObject(result.recommendation_proof) ? result.recommendation_proof : { passed_count: 0, total_count: 7 };
    const resources = isPlainObject(result.resource_estimates) ? result.resource_estimates : {};
    ranking.append(
      recommendationNode(
        "li",
        "",
        index + 1 + ". " + result.model + " · " + result.recommendation_score + "/100 · " + proof.passed_count + "/" + proof.total_count + " preuves · " +
          readinessFigure(result.estimated_tokens_per_second) + " tok/s · " + readinessFigure(result.elapsed_ms) + " ms · " + (nonEmptyText(resources.storage_label) || "stockage à confirmer"),
      ),
    );
  });
  block.append(ranking);
  return block;
}

function recommendationRunButton(key, candidates, missing) {
  const run = recommendationNode(
    "button",
    "",
    store.recommendationEngineBusy ? "Comparaison en cours..." : missing ? "Installer " + missing + " modèle(s), puis comparer" : "Lancer la comparaison (" + candidates.length + " modèles)",
  );
  run.type = "button";
  run.setAttribute("data-run-recommendation", key);
  if (store.recommendationEngineBusy) greyWithReason(run, "Recommendation Engine déjà en cours");
  else if (candidates.length < 2) greyWithReason(run, "Deux modèles compatibles et actionnables sont requis");
  return run;
}

export function renderRecommendationEngine(profileKey) {
  const key = recommendationProfileKey(profileKey);
  const profile = usageProfileRow(key);
  const stored = readRecommendationRun();
  const ownRun = isPlainObject(stored) && stored.profile === key && recommendationRunMatchesCurrentMachine(stored) ? stored : null;
  const decision = ownRun ? recommendationDecision(ownRun) : null;
  const card = recommendationNode("section", "recommendation-engine-card");
  card.append(recommendationEngineHead(profile, decision));
  const candidates = recommendationEngineCandidates(key);
  if (candidates.length) {
    card.append(recommendationCandidateList(candidates));
  } else {
    card.append(recommendationNode("p", "", "Le scan et le catalogue doivent fournir au moins deux modèles actionnables."));
  }
  if (decision) {
    card.append(recommendationDecisionBlock(decision));
  } else if (isPlainObject(stored)) {
    const other = usageProfileRow(stored.profile);
    card.append(recommendationNode("p", "", "Dernière décision obtenue pour " + (other ? other.label : String(stored.profile ?? "")) + " ou une autre machine. Relance pour ce profil matériel."));
  }
  const missing = candidates.filter((candidate) => !candidate.installed).length;
  const actions = recommendationNode("div", "row-actions");
  runButton = recommendationRunButton(key, candidates, missing);
  actions.append(runButton);
  if (decision && decision.winner) {
    const use = recommendationNode("button", "", "Utiliser le gagnant");
    use.type = "button";
    use.setAttribute("data-post-install-chat", decision.winner.model);
    actions.append(use);
  }
  card.append(actions);
  comparing.keep();
  card.append(
    recommendationNode(
      "p",
      "recommendation-footnote",
      (missing > 0 ? missing + " téléchargement(s) seront nécessaires après votre clic. " : "") +
        "Aucun modèle n'est supprimé automatiquement. La décision compare uniquement les candidats réellement testés sur cette machine.",
    ),
  );
  return card;
}

provide({ recommendationReportSnapshot });
