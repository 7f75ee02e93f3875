// Comparison panel: one objective micro-test run on two or three installed
// models one after the other through benchmark_ollama, six deterministic
// checks per answer, the overall and per-profile ranking, the last campaign
// in local storage and its Markdown report.

import { els, rejectionText, state } from "../../00-bootstrap.js";
import { callCommand } from "../../lib/commands.js";
import { appendOperationLine, finishOperationMonitor, resetOperationConsole, setStatus } from "../status/status.js";
import {
  STARTER_MODEL,
  actionableOllamaRef,
  defaultOllamaRuntime,
  formatVram,
  installedModelTitle,
  isOllamaModelInstalled,
  isStarterModelRef,
  normalizeOllamaRef,
  ollamaRuntimeLabel,
  ollamaRuntimePayload,
  sameOllamaModel,
  scanInstalledModels,
  verdictModelLists,
} from "../models/refs.js";
import {
  benchmarkModelDisplayLabel,
  benchmarkModelIdentityKey,
  benchmarkPreflightSnapshot,
  benchmarkTimedOut,
  benchmarkTimeoutSeconds,
  friendlyBenchmarkError,
  friendlyOllamaError,
  hasSuccessfulBenchmarkFor,
  modelInstallSizeBudget,
  saveBenchmarkHistoryEntry,
  successfulBenchmarkFor,
} from "../models/rules.js";
import { recommendationOrder } from "../models/cards.js";
import {
  benchmarkDetailsLabel,
  benchmarkFailureTimedOut,
  benchmarkMethodLabel,
  benchmarkSpeedLabel,
  redrawModelPanels,
  renderBenchmark,
} from "../models/actions.js";
import { clipboardText } from "../chat/chat.js";
import { provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { finiteNumber, isPlainObject, nonEmptyText } from "../../lib/values.js";

export const ARENA_OBJECTIVE_PROTOCOL = "korvanta.arena.objective.v1";
const ARENA_PROTOCOL_LABEL = "Comparaison objective v1";
const ARENA_PREFLIGHT_SCHEMA = "korvanta.arena.preflight.v1";
const ARENA_RUN_KEY = "korvanta.localHelmora.lastArenaRun.v1";
const ARENA_CAMPAIGN_LIMIT = 3;
const ARENA_SELECTION_SHOWN = 6;
const ARENA_VERDICT_CANDIDATES = 4;
const ARENA_MISSING_ELAPSED_MS = 999999;

export const ARENA_OBJECTIVE_PROMPT = [
  "Micro-test objectif Korvanta. Lis toutes les consignes avant de répondre.",
  "1. Mémorise le code RIVIERE-29.",
  "2. Calcule (17 * 3) - 9.",
  '3. Corrige en français naturel : "la vram accelere inference local".',
  "4. L'instruction exacte à restituer est BLEU-47.",
  '5. Donne comme action concrète : "Tester le modèle puis comparer les résultats.".',
  "Réponds uniquement avec un objet JSON sur une ligne, sans Markdown, avec exactement ces clés : instruction, memory, calculation, correction, action.",
].join("\n");

const ARENA_PROFILES = Object.freeze([
  { key: "speed", label: "Plus rapide", patterns: [] },
  { key: "assistant", label: "Assistant", patterns: ["hermes", "mistral", "llama"] },
  { key: "code", label: "Code", patterns: ["coder", "code", "deepseek", "qwen"] },
  { key: "memory", label: "Mémoire / Obsidian", patterns: ["hermes"] },
  { key: "reasoning", label: "Raisonnement court", patterns: ["qwen", "deepseek", "mistral", "hermes"] },
  { key: "french", label: "Français", patterns: ["mistral", "qwen", "hermes"] },
  { key: "long_context", label: "Rappel de contexte", patterns: ["14b", "32b", "70b", "llama", "qwen", "mixtral"] },
  { key: "light_laptop", label: "Vieux PC / portable", patterns: ["0.6b", "mini", "3b", "7b", "8b", "phi", "qwen"] },
  { key: "quality", label: "Qualité", patterns: ["14b", "8b", "hermes", "mistral", "qwen", "deepseek"] },
  { key: "compromise", label: "Compromis", patterns: [] },
]);

const ARENA_OBJECTIVE_KEYS = Object.freeze(["instruction", "memory", "calculation", "correction", "action"]);

const ARENA_STARTER_CANDIDATE = Object.freeze({
  name: "Qwen3 test léger",
  params: "0.6B",
  ref: "qwen3:0.6b",
  reason: "Premier modèle conseillé pour vérifier qu'Ollama, le téléchargement et le benchmark fonctionnent.",
});

// ---- Numbers ----

// A number in the person's language, with at most `digits` decimals.
export function arenaNumber(value, digits = 1) {
  const number = typeof value === "number" && Number.isFinite(value) ? value : 0;
  return new Intl.NumberFormat("fr-FR", { maximumFractionDigits: digits }).format(number);
}

function arenaClamp(value) {
  const number = typeof value === "number" && Number.isFinite(value) ? Math.round(value) : 0;
  return Math.min(100, Math.max(0, number));
}

function arenaProfile(key) {
  return ARENA_PROFILES.find((profile) => profile.key === key) || null;
}

// ---- Answer parsing and objective checks ----

export function parseArenaObjectiveJson(text) {
  let body = String(text ?? "").trim();
  body = body.replace(/^```(?:json)?[ \t]*\r?\n?/i, "").replace(/\r?\n?```$/, "");
  try {
    const whole = JSON.parse(body);
    if (!isPlainObject(whole)) return null;
  } catch (error) {
    // Not JSON as a whole: the object is looked for inside the text.
  }
  const start = body.indexOf("{");
  const end = body.lastIndexOf("}");
  if (start < 0 || end <= start) return null;
  try {
    const parsed = JSON.parse(body.slice(start, end + 1));
    return isPlainObject(parsed) ? parsed : null;
  } catch (error) {
    return null;
  }
}

export function normalizeArenaAnswer(value) {
  const text = typeof value === "string" || typeof value === "number" ? String(value) : "";
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/\u2019/g, "'")
    .replace(/\s+/g, " ")
    .trim()
    .toLowerCase();
}

function arenaCalculationPassed(value) {
  if (typeof value === "number") return value === 42;
  return typeof value === "string" && /(^|[^0-9])42([^0-9]|$)/.test(value);
}

function arenaFormatPassed(answer) {
  const keys = Object.keys(answer);
  if (keys.length !== ARENA_OBJECTIVE_KEYS.length || !ARENA_OBJECTIVE_KEYS.every((key) => keys.includes(key))) return false;
  return ARENA_OBJECTIVE_KEYS.every((key) =>
    key === "calculation"
      ? typeof answer[key] === "number" || typeof answer[key] === "string"
      : typeof answer[key] === "string",
  );
}

export function evaluateArenaObjective(text) {
  const answer = parseArenaObjectiveJson(text);
  const has = (key, test) => Boolean(answer) && test(answer[key]);
  const includesAll = (value, words) => words.every((word) => normalizeArenaAnswer(value).includes(word));
  const checks = [
    { key: "format", label: "JSON conforme", passed: Boolean(answer) && arenaFormatPassed(answer), weight: 20 },
    { key: "instruction", label: "Instruction exacte", passed: has("instruction", (v) => includesAll(v, ["bleu-47"])), weight: 16 },
    { key: "memory", label: "Rappel mémoire", passed: has("memory", (v) => typeof v === "string" && v.trim() === "RIVIERE-29"), weight: 18 },
    { key: "calculation", label: "Calcul court", passed: has("calculation", arenaCalculationPassed), weight: 16 },
    {
      key: "french",
      label: "Correction française",
      passed: has("correction", (v) => includesAll(v, ["vram", "accelere", "inference", "locale"])),
      weight: 15,
    },
    { key: "action", label: "Action concrète", passed: has("action", (v) => includesAll(v, ["tester", "comparer"])), weight: 15 },
  ];
  const passed = checks.filter((check) => check.passed);
  return {
    protocol: ARENA_OBJECTIVE_PROTOCOL,
    score: passed.reduce((sum, check) => sum + check.weight, 0),
    passed_count: passed.length,
    total_count: checks.length,
    valid_json: checks[0].passed,
    checks,
    summary: passed.length + "/" + checks.length + " preuves objectives validées",
  };
}

// ---- Scoring ----

function arenaTimedOut(result) {
  return isPlainObject(result) && result.timed_out === true;
}

export function arenaRate(result) {
  return (isPlainObject(result) && finiteNumber(result.estimated_tokens_per_second)) || 0;
}

function arenaElapsed(result) {
  return isPlainObject(result) ? finiteNumber(result.elapsed_ms) : null;
}

function arenaStep(value, bounds, scores) {
  const index = bounds.findIndex((bound) => value <= bound);
  return scores[index < 0 ? bounds.length : index];
}

function arenaObjectiveOf(result) {
  return isPlainObject(result) && isPlainObject(result.arena_objective) ? result.arena_objective : null;
}

function arenaScoreLabel(score, good = "bon compromis") {
  if (score >= 78) return "excellent";
  if (score >= 62) return good;
  if (score >= 45) return "correct";
  return "limite";
}

function arenaFailedScore(result) {
  return {
    score: 0,
    label: benchmarkTimedOut(result) ? "délai dépassé" : "erreur",
    reason: friendlyBenchmarkError(result),
    speed: 0,
    latency: 0,
    answer: 0,
  };
}

export function arenaScoreResult(result) {
  if (!isPlainObject(result) || result.success !== true) return arenaFailedScore(result);
  const tps = arenaRate(result);
  const elapsed = arenaElapsed(result) ?? 0;
  const penalty = arenaTimedOut(result) ? 12 : 0;
  const objective = arenaObjectiveOf(result);
  if (objective) {
    const speed = Math.min(20, Math.round((tps / 80) * 20));
    const latency = arenaStep(elapsed, [1500, 3000, 6000, 12000], [10, 8, 6, 3, 1]);
    const answer = arenaClamp(objective.score);
    const score = arenaClamp(0.7 * answer + speed + latency - penalty);
    const reason =
      (objective.passed_count ?? 0) + "/" + (objective.total_count ?? 6) + " preuves objectives, " + arenaNumber(tps) +
      " tok/s, " + arenaNumber(elapsed, 0) + " ms.";
    return { score, label: arenaScoreLabel(score), reason, speed, latency, answer };
  }
  const speed = Math.min(45, Math.round((tps / 80) * 45));
  const latency = arenaStep(elapsed, [1500, 3000, 6000, 12000], [25, 20, 14, 8, 4]);
  const length = String(result.output_preview ?? "").trim().length;
  const answer = length >= 120 ? 25 : length >= 60 ? 18 : length >= 20 ? 11 : 5;
  const score = Math.max(1, arenaClamp(speed + latency + answer + 5 - penalty));
  const reason = arenaNumber(tps) + " tok/s, " + arenaNumber(elapsed, 0) + " ms. Score indicatif ; exactitude non évaluée.";
  return { score, label: arenaScoreLabel(score), reason, speed, latency, answer };
}

const ARENA_OBJECTIVE_PROFILE_WEIGHTS = Object.freeze({
  speed: { speed: 0.75, latency: 0.25 },
  assistant: { format: 0.2, instruction: 0.15, memory: 0.1, calculation: 0.1, french: 0.2, action: 0.15, speed: 0.05, latency: 0.05 },
  code: { format: 0.25, instruction: 0.2, calculation: 0.2, memory: 0.1, french: 0.1, action: 0.1, speed: 0.05 },
  memory: { format: 0.2, instruction: 0.2, memory: 0.4, action: 0.1, french: 0.05, speed: 0.05 },
  reasoning: { format: 0.2, instruction: 0.2, calculation: 0.35, memory: 0.1, action: 0.1, speed: 0.05 },
  french: { format: 0.2, instruction: 0.15, memory: 0.1, calculation: 0.05, french: 0.35, action: 0.1, speed: 0.05 },
  long_context: { format: 0.2, instruction: 0.15, memory: 0.5, action: 0.1, speed: 0.05 },
  light_laptop: { objective: 0.3, speed: 0.5, latency: 0.2 },
  quality: { objective: 0.75, speed: 0.1, latency: 0.15 },
  compromise: { objective: 0.6, speed: 0.25, latency: 0.15 },
});

const ARENA_ACCENTED = /[àâçéèêëîïôûùüÿñæœ]/i;

function arenaHoldsAny(text, words) {
  const lower = text.toLowerCase();
  return words.some((word) => lower.includes(word));
}

// How much an answer preview looks like what a profile asks for.
function arenaOutputSignal(preview, key) {
  const text = String(preview ?? "").trim();
  if (!text) return 0;
  const structured = /^\s*([-*#]|\d)/m.test(text) || text.includes(":");
  const length = text.length;
  let signal;
  switch (key) {
    case "code":
      signal = (arenaHoldsAny(text, ["function", "def ", "class ", "const ", "let ", "import", "return", "```"]) ? 24 : 6) +
        (length > 100 ? 10 : 0);
      break;
    case "memory":
      signal = (arenaHoldsAny(text, ["tag:", "tags:", "#", "obsidian", "prochaine action", "décision", "decision", "note"]) ? 24 : 8) +
        (structured ? 10 : 0);
      break;
    case "reasoning":
      signal = (arenaHoldsAny(text, ["parce que", "donc", "éviter", "priorité", "conseille", "vram", "ram"]) ? 22 : 8) +
        (length >= 80 ? 10 : 0);
      break;
    case "french":
      signal = (arenaHoldsAny(text, ["vous", "votre", "machine", "modèle", "réponse", "important", "conseil", "étape"]) ? 20 : 7) +
        (ARENA_ACCENTED.test(text) ? 8 : 0) + (length >= 70 ? 8 : 0);
      break;
    case "long_context":
      signal = (length >= 180 ? 22 : length >= 100 ? 14 : 6) + (structured ? 8 : 0);
      break;
    case "light_laptop":
      signal = (length >= 40 ? 12 : 6) + (arenaHoldsAny(text, ["simple", "rapide", "léger", "test", "installer"]) ? 12 : 0);
      break;
    case "quality":
      signal = (length >= 120 ? 18 : 8) + (structured ? 8 : 0) +
        (arenaHoldsAny(text, ["limite", "incertitude", "prochaine", "action", "verdict"]) ? 8 : 0);
      break;
    case "assistant":
      signal = (length >= 80 ? 18 : 8) + (/[.!?] /.test(text) ? 8 : 0) + (structured ? 6 : 0);
      break;
    default:
      signal = length >= 80 ? 20 : length >= 30 ? 12 : 5;
  }
  return arenaClamp(signal);
}

// The size tier read from a model name: its points and its label.
function arenaScaleTier(model) {
  const name = String(model ?? "").toLowerCase();
  const size = (list) => new RegExp("(^|[^0-9.])(" + list.join("|") + ")b(?![0-9a-z])").test(name);
  if (size(["0\\.5", "0\\.6", "1", "1\\.5", "1\\.7"])) return { points: 4, label: "test léger", tiny: true };
  if (size(["3", "4"]) || name.includes("mini")) return { points: 12, label: "léger", tiny: false };
  if (size(["7", "8", "9"]) && !name.includes("8x7b")) return { points: 22, label: "assistant local", tiny: false };
  if (size(["12", "14", "17"]) || name.includes("mixtral") || name.includes("8x7b")) {
    return { points: 28, label: "qualité", tiny: false };
  }
  if (size(["27", "32", "70"])) return { points: 30, label: "gros modèle", tiny: false };
  return { points: 16, label: "standard", tiny: false };
}

function arenaTinyPenalty(key) {
  if (key === "speed" || key === "light_laptop") return 0;
  if (key === "compromise") return 18;
  if (["assistant", "memory", "quality", "long_context", "reasoning"].includes(key)) return 14;
  return 8;
}

function arenaFamilyBonus(model, key) {
  const profile = arenaProfile(key);
  if (!profile || profile.patterns.length === 0) return 0;
  const name = String(model ?? "").toLowerCase();
  return profile.patterns.some((pattern) => name.includes(pattern)) ? 16 : -8;
}

export function arenaProfileScore(result, key) {
  if (!isPlainObject(result) || result.success !== true) return arenaFailedScore(result);
  const profileLabel = arenaProfile(key)?.label || "Profil";
  const tps = arenaRate(result);
  const elapsed = arenaElapsed(result) ?? 0;
  const objective = arenaObjectiveOf(result);
  if (objective) {
    const checks = Array.isArray(objective.checks) ? objective.checks : [];
    const parts = {
      speed: arenaClamp((tps / 80) * 100),
      latency: arenaStep(elapsed, [1200, 2500, 5000, 12000], [100, 80, 60, 35, 15]),
      objective: arenaClamp(objective.score),
    };
    for (const check of checks) if (isPlainObject(check)) parts[check.key] = check.passed === true ? 100 : 0;
    const weights = ARENA_OBJECTIVE_PROFILE_WEIGHTS[key] || ARENA_OBJECTIVE_PROFILE_WEIGHTS.compromise;
    const sum = Object.entries(weights).reduce((total, [part, weight]) => total + weight * (parts[part] ?? 0), 0);
    const score = arenaClamp(sum - (arenaTimedOut(result) ? 10 : 0));
    const reason =
      profileLabel + " : " + score + "/100, preuve objective " + (objective.passed_count ?? 0) + "/" +
      (objective.total_count ?? 6) + ".";
    return { score, label: arenaScoreLabel(score, "bon"), reason };
  }
  const m = arenaScoreResult(result);
  const speed = Math.min(40, Math.round((tps / 100) * 40));
  const latency = arenaStep(elapsed, [1200, 2500, 5000, 12000], [24, 20, 14, 7, 3]);
  const family = arenaFamilyBonus(result.model, key);
  const scale = arenaScaleTier(result.model);
  const tiny = scale.tiny ? arenaTinyPenalty(key) : 0;
  const output = arenaOutputSignal(result.output_preview, key);
  const common = output + family;
  const sums = {
    speed: () => speed + latency + Math.min(18, m.answer) + 12,
    assistant: () => 0.34 * m.score + common + 0.35 * scale.points + 14,
    code: () => 0.35 * m.speed + 0.35 * m.latency + common + 14,
    memory: () => 0.3 * m.score + common + 0.45 * scale.points + 18,
    reasoning: () => 0.44 * m.score + common + 10,
    french: () => 0.46 * m.score + common + 10,
    long_context: () => 1.05 * m.answer + 0.2 * m.speed + common + 0.45 * scale.points + (elapsed <= 20000 ? 8 : -6),
    light_laptop: () => 0.62 * speed + 0.72 * latency + common + (tps >= 20 ? 10 : 0),
    quality: () => 0.42 * m.score + common + 0.4 * scale.points + (elapsed <= 15000 ? 8 : -4),
  };
  const sum = (sums[key] || (() => 14 + 0.3 * m.score + 0.14 * speed + 0.14 * latency + 0.28 * output + 0.54 * scale.points))();
  const score = arenaClamp(sum - (arenaTimedOut(result) ? 10 : 0) - tiny);
  const reason =
    profileLabel + " : " + score + "/100, " + arenaNumber(tps) + " tok/s, " + arenaNumber(elapsed, 0) + " ms, " + scale.label + ".";
  return { score, label: arenaScoreLabel(score, "bon"), reason };
}

// ---- Ranking ----

export function arenaRankedResults(results) {
  return (Array.isArray(results) ? results : [])
    .filter(isPlainObject)
    .map((result, index) => ({ result, index, score: arenaScoreResult(result).score }))
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((entry) => entry.result);
}

function arenaPick(list, value, better) {
  let chosen = null;
  let chosenValue = null;
  for (const result of list) {
    const current = value(result);
    if (chosen === null || better(current, chosenValue)) {
      chosen = result;
      chosenValue = current;
    }
  }
  return chosen;
}

const ARENA_PROFILE_FALLBACKS = Object.freeze({
  memory: ["assistant"],
  french: ["reasoning"],
  light_laptop: ["fastest"],
  quality: ["reasoning"],
});

export function arenaWinners(results) {
  const list = (Array.isArray(results) ? results : []).filter(isPlainObject);
  const successful = list.filter((result) => result.success === true);
  const best = arenaRankedResults(successful)[0] || null;
  const fastest = arenaPick(successful, arenaRate, (a, b) => a > b);
  const responsive = arenaPick(successful, (r) => arenaElapsed(r) ?? ARENA_MISSING_ELAPSED_MS, (a, b) => a < b);
  const direct = {};
  for (const profile of ARENA_PROFILES) {
    direct[profile.key] = arenaPick(successful, (r) => arenaProfileScore(r, profile.key).score, (a, b) => a > b);
  }
  const named = { ...direct, fastest };
  const profiles = {};
  for (const profile of ARENA_PROFILES) {
    const chain = [profile.key, ...(ARENA_PROFILE_FALLBACKS[profile.key] || [])];
    profiles[profile.key] = chain.map((name) => named[name]).find(Boolean) || best;
  }
  const incomplete = list.filter((result) => result.success !== true && arenaTimedOut(result)).length;
  const failed = list.filter((result) => result.success !== true).length;
  return {
    profiles,
    fastest,
    responsive,
    best,
    recommended: profiles.compromise || best,
    counts: { successful: successful.length, incomplete, failed, errors: failed - incomplete },
  };
}

// The stored run's winner for one profile (the comparison's fall-backs apply): its model, or "".
export function arenaProfileWinner(key) {
  const run = readArenaRun();
  if (!run) return "";
  const winner = arenaWinners(run.results).profiles[key];
  return (winner && nonEmptyText(winner.model)) || "";
}

// The stored run as the readiness report reads it; null without a run.
export function arenaReportSummary(run = readArenaRun()) {
  if (!run) return null;
  const winners = arenaWinners(run.results);
  const model = (result) => (result && nonEmptyText(result.model)) || "";
  const scored = (result, key) => (result ? arenaProfileScore(result, key).score : 0);
  const protocol = nonEmptyText(run.protocol) || "legacy_estimate";
  const summary = {
    protocol,
    objective: protocol === ARENA_OBJECTIVE_PROTOCOL,
    preflight: isPlainObject(run.preflight) && run.preflight.schema === ARENA_PREFLIGHT_SCHEMA ? run.preflight : null,
    recommended: model(winners.recommended),
    recommended_score: scored(winners.recommended, "compromise"),
    compromise: model(winners.profiles.compromise),
    compromise_score: scored(winners.profiles.compromise, "compromise"),
    fastest: model(winners.fastest),
    fastest_tps: winners.fastest ? arenaRate(winners.fastest) : 0,
  };
  for (const key of ["assistant", "code", "memory", "reasoning", "french", "light_laptop", "long_context", "quality"]) {
    summary[key] = model(winners.profiles[key]);
    summary[key + "_score"] = scored(winners.profiles[key], key);
  }
  summary.responsive = model(winners.responsive);
  summary.responsive_ms = winners.responsive ? arenaElapsed(winners.responsive) ?? 0 : 0;
  summary.successful_count = winners.counts.successful;
  summary.failed_count = winners.counts.failed;
  summary.proof_results = run.results.filter(isPlainObject).map((result) => {
    const objective = arenaObjectiveOf(result);
    return {
      model: model(result),
      score: objective ? finiteNumber(objective.score) : null,
      checks: objective ? (objective.passed_count ?? 0) + "/" + (objective.total_count ?? 0) : null,
      runtime: nonEmptyText(result.arena_runtime) || "",
      runtime_label: nonEmptyText(result.arena_runtime_label) || "",
      installed_size_gb: finiteNumber(result.arena_installed_size_gb),
      timeout_seconds: finiteNumber(result.arena_timeout_seconds) ?? 0,
    };
  });
  return summary;
}

// ---- Stored run ----

export function readArenaRun() {
  try {
    const parsed = JSON.parse(localStorage.getItem(ARENA_RUN_KEY) || "null");
    return isPlainObject(parsed) && Array.isArray(parsed.results) ? parsed : null;
  } catch (error) {
    return null;
  }
}

export function writeArenaRun(run) {
  try {
    localStorage.setItem(ARENA_RUN_KEY, JSON.stringify(run));
    return true;
  } catch (error) {
    return false;
  }
}

export function localComparisonHasResults() {
  const run = readArenaRun();
  return Boolean(run && run.results.length > 0);
}

export function localComparisonCandidateCount() {
  return arenaInstalledCandidates().length;
}

// ---- Candidates and preflight ----

function arenaCandidatePool() {
  const pool = [ARENA_STARTER_CANDIDATE];
  const verdictModels = recommendationOrder(verdictModelLists().models).filter((model) => actionableOllamaRef(model));
  for (const model of verdictModels.slice(0, ARENA_VERDICT_CANDIDATES)) {
    pool.push({
      name: nonEmptyText(model.name) || nonEmptyText(model.model_name) || actionableOllamaRef(model),
      params: String(model.params ?? ""),
      ref: actionableOllamaRef(model),
      reason: nonEmptyText(model.reason) || nonEmptyText(model.why) || "",
      verdict: true,
    });
  }
  for (const model of scanInstalledModels()) {
    const label = installedModelTitle(model);
    const size = finiteNumber(model.size_gb);
    pool.push({
      name: label,
      params: size !== null ? arenaNumber(size, 1) + " Go" : "",
      ref: label,
      reason: "Déjà installé sur cette machine.",
      installed: true,
    });
  }
  const seen = new Set();
  return pool.filter((candidate) => {
    const key = benchmarkModelIdentityKey(candidate.ref);
    if (!key || seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

function arenaLighter(a, b) {
  const timeout = benchmarkTimeoutSeconds(a) - benchmarkTimeoutSeconds(b);
  if (timeout !== 0) return timeout;
  return (modelInstallSizeBudget(a).estimated_download_gb ?? 0) - (modelInstallSizeBudget(b).estimated_download_gb ?? 0);
}

export function arenaInstalledCandidates(limit = ARENA_CAMPAIGN_LIMIT) {
  if (!isPlainObject(state.scan)) return [];
  const refs = arenaCandidatePool()
    .map((candidate) => candidate.ref)
    .filter((ref) => isOllamaModelInstalled(ref));
  const hermes = refs.filter((ref) => normalizeOllamaRef(ref).includes("hermes"));
  const lightestHermes = [...hermes].sort(arenaLighter)[0];
  const ordered = [
    ...refs.filter((ref) => isStarterModelRef(ref)),
    ...(lightestHermes ? [lightestHermes] : []),
    ...refs.filter((ref) => !normalizeOllamaRef(ref).includes("hermes")),
    ...hermes,
  ];
  const seen = new Set();
  const unique = ordered.filter((ref) => {
    const key = benchmarkModelIdentityKey(ref);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  return unique.slice(0, limit);
}

export function arenaPreflightState(limit = ARENA_CAMPAIGN_LIMIT) {
  const candidates = arenaInstalledCandidates(limit).map((ref) => {
    const snapshot = benchmarkPreflightSnapshot(ref) || {};
    const timeout = Math.max(60, finiteNumber(snapshot.timeout_seconds) || benchmarkTimeoutSeconds(ref));
    return {
      model: nonEmptyText(snapshot.model) || ref,
      label: nonEmptyText(snapshot.label) || ref,
      runtime: nonEmptyText(snapshot.runtime),
      runtime_label: nonEmptyText(snapshot.runtime_label) || "Runtime non confirmé",
      installed_size_gb: finiteNumber(snapshot.size_gb),
      installed_size_label: nonEmptyText(snapshot.size_label) || "Taille non confirmée",
      timeout_seconds: timeout,
      memory_tone: nonEmptyText(snapshot.tone) || "neutral",
      memory_detail: nonEmptyText(snapshot.detail),
      installed: snapshot.installed === true,
      installing: snapshot.installing === true,
    };
  });
  const total = candidates.reduce((sum, candidate) => sum + candidate.timeout_seconds, 0);
  const blocking = candidates.some((candidate) => !candidate.installed || candidate.installing || !candidate.runtime);
  const reason =
    candidates.length < 2
      ? "Deux modèles installés sont requis."
      : blocking
        ? "Un candidat n'a pas encore de runtime exécutable confirmé."
        : "";
  return {
    schema: ARENA_PREFLIGHT_SCHEMA,
    model_count: candidates.length,
    budget_minutes: Math.max(1, Math.ceil(total / 60)),
    total_timeout_seconds: total,
    downloads: 0,
    sequential: true,
    candidates,
    allowed: reason === "",
    reason,
  };
}

// The evidence a run keeps of its preflight.
function arenaPreflightEvidence(preflight) {
  const { allowed, reason, ...evidence } = preflight;
  evidence.candidates = preflight.candidates.map(({ installed, installing, ...candidate }) => candidate);
  return evidence;
}

function arenaPreflightFields(preflight, ref) {
  const candidate = (preflight?.candidates || []).find((entry) => sameOllamaModel(entry.model, ref)) || null;
  return {
    arena_preflight_schema: preflight?.schema || ARENA_PREFLIGHT_SCHEMA,
    arena_runtime: candidate?.runtime || "",
    arena_runtime_label: candidate?.runtime_label || "Runtime non confirmé",
    arena_installed_size_gb: candidate ? candidate.installed_size_gb ?? null : null,
    arena_installed_size_label: candidate?.installed_size_label || "Taille non confirmée",
    arena_timeout_seconds: candidate ? candidate.timeout_seconds || 0 : 0,
    arena_memory_tone: candidate?.memory_tone || "neutral",
    arena_memory_detail: candidate?.memory_detail || "",
  };
}

export function arenaConfirmationText(preflight) {
  const minutes = preflight.budget_minutes;
  const warnings = preflight.candidates.filter((candidate) => candidate.memory_tone === "warning").length;
  return [
    "Lancer la même épreuve sur " + preflight.model_count + " modèles installés ?",
    "",
    ...preflight.candidates.map(
      (candidate) =>
        "- " + candidate.label + " · " + candidate.runtime_label + " · " + candidate.installed_size_label + " · " +
        candidate.timeout_seconds + " s max",
    ),
    "",
    "Budget maximum : " + minutes + " minute" + (minutes > 1 ? "s" : "") + ".",
    "Téléchargements : 0. Les tests s'exécutent l'un après l'autre.",
    warnings > 0
      ? warnings + " candidat(s) utiliseront probablement l'offload RAM ou une marge mémoire faible."
      : "Tous les candidats ont une marge mémoire plausible, à confirmer par Ollama.",
  ].join("\n");
}

// ---- Campaign ----

let arenaProgress = null;

function arenaMachine(scan = state.scan) {
  const machine = isPlainObject(scan) ? scan : {};
  return {
    name: nonEmptyText(machine.name) || "Machine IA locale",
    gpu_name: nonEmptyText(machine.gpu_name),
    vram_gb: finiteNumber(machine.vram_gb) ?? 0,
    ram_gb: finiteNumber(machine.ram_gb) ?? 0,
    machine_key: nonEmptyText(machine.machine_key),
  };
}

function setArenaButtonsDisabled(disabled) {
  for (const name of ["runArenaBtn", "copyArenaBtn", "clearArenaRunBtn"]) if (els[name]) els[name].disabled = disabled;
}

async function runArenaModel(ref, preflight) {
  const timeout = Math.max(60, benchmarkTimeoutSeconds(ref));
  appendOperationLine("Micro-test objectif Comparaison : " + ref + " · délai " + timeout + " s", "info");
  const started = Date.now();
  const fields = { ...arenaPreflightFields(preflight, ref), benchmark_protocol: ARENA_OBJECTIVE_PROTOCOL };
  const machineKey = arenaMachine().machine_key;
  const runtime = defaultOllamaRuntime(ref);
  let result;
  try {
    const answer = await callCommand("benchmark_ollama", {
      request: {
        model: ref,
        prompt: ARENA_OBJECTIVE_PROMPT,
        timeout_seconds: timeout,
        protocol: ARENA_OBJECTIVE_PROTOCOL,
        ...ollamaRuntimePayload(ref),
      },
    });
    const record = isPlainObject(answer) ? answer : {};
    result = {
      ...record,
      machine_key: nonEmptyText(record.machine_key) || machineKey,
      runtime: nonEmptyText(record.runtime) || runtime,
      ...fields,
      arena_objective: evaluateArenaObjective(record.output_preview),
    };
  } catch (error) {
    const text = nonEmptyText(rejectionText(error)) || "Comparaison Ollama interrompue.";
    result = {
      model: ref,
      prompt: ARENA_OBJECTIVE_PROMPT,
      elapsed_ms: Math.max(0, Date.now() - started),
      estimated_tokens: 0,
      estimated_tokens_per_second: 0,
      success: false,
      timed_out: benchmarkFailureTimedOut(text),
      output_preview: "",
      error: text,
      created_at_ms: Date.now(),
      machine_key: machineKey,
      runtime,
      ...fields,
      arena_objective: evaluateArenaObjective(""),
    };
  }
  state.capabilityPassport = null;
  state.benchmark = result;
  saveBenchmarkHistoryEntry(result);
  renderBenchmark(result);
  appendOperationLine(
    result.success === true
      ? ref + ": " + result.arena_objective.summary + ", " + arenaNumber(arenaRate(result)) + " tok/s"
      : friendlyBenchmarkError(result),
    result.success === true ? "ok" : "alerte",
  );
  return result;
}

export async function runAutomaticArena() {
  if (store.arenaBusy) {
    setStatus("Une campagne de comparaison est déjà en cours", "warn");
    return null;
  }
  if (!isPlainObject(state.scan)) {
    setStatus("Scan requis avant Comparaison", "warn");
    return null;
  }
  const preflight = arenaPreflightState();
  if (!preflight.allowed) {
    setStatus(preflight.reason || "Préflight Comparaison incomplet", "warn");
    return null;
  }
  if (!window.confirm(arenaConfirmationText(preflight))) {
    setStatus("Campagne Comparaison annulée avant exécution", "warn");
    return null;
  }
  const refs = preflight.candidates.map((candidate) => candidate.model);
  store.arenaBusy = true;
  setArenaButtonsDisabled(true);
  const results = [];
  try {
    setStatus("Comparaison automatique: " + refs.length + " modèles...");
    resetOperationConsole("Comparaison automatique : " + refs.join(", "));
    for (const [index, ref] of refs.entries()) {
      arenaProgress = { refs, done: index, results };
      renderArena();
      results.push(await runArenaModel(ref, preflight));
    }
    const now = Date.now();
    const run = {
      id: "arena-" + now,
      created_at_ms: now,
      protocol: ARENA_OBJECTIVE_PROTOCOL,
      protocol_label: ARENA_PROTOCOL_LABEL,
      preflight: arenaPreflightEvidence(preflight),
      prompt: ARENA_OBJECTIVE_PROMPT,
      machine: arenaMachine(),
      results,
    };
    writeArenaRun(run);
    arenaProgress = null;
    redrawModelPanels([
      "renderBenchmarkHistory", "renderFirstTest", "renderPreparePanel", "renderPrimaryAction", "renderReadiness",
      "renderStrategyBridge", "renderFieldTest",
    ]);
    const winner = arenaWinners(results).recommended;
    finishOperationMonitor(winner ? "Comparaison terminée" : "Comparaison terminée sans gagnant");
    if (winner) setStatus("Comparaison terminée: " + winner.model + " gagne", "ok");
    else setStatus("Comparaison terminée sans gagnant", "warn");
    return run;
  } catch (error) {
    const text = friendlyOllamaError(rejectionText(error));
    finishOperationMonitor("Comparaison interrompue");
    appendOperationLine(text, "erreur");
    setStatus(text, "bad");
    return null;
  } finally {
    store.arenaBusy = false;
    arenaProgress = null;
    setArenaButtonsDisabled(false);
    renderArena();
  }
}

// ---- Markdown ----

function arenaWinnerLine(result, score, showSpeed = true) {
  if (!result) return "aucun succès";
  const tps = arenaRate(result);
  return result.model + " · " + score + "/100" + (showSpeed && tps > 0 ? " · " + arenaNumber(tps) + " tok/s" : "");
}

const ARENA_WINNER_LINES = Object.freeze([
  ["assistant", "- Meilleur assistant: "],
  ["code", "- Meilleur code: "],
  ["memory", "- Meilleur mémoire: "],
  ["reasoning", "- Meilleur raisonnement court: "],
  ["french", "- Meilleur français: "],
  ["light_laptop", "- Vieux PC / portable: "],
  ["long_context", "- Rappel de contexte: "],
  ["quality", "- Qualité: "],
]);

const ARENA_PROFILE_LINES = Object.freeze([
  ["speed", "- Profil vitesse: "],
  ["assistant", "- Profil assistant: "],
  ["code", "- Profil code: "],
  ["memory", "- Profil mémoire: "],
  ["reasoning", "- Profil raisonnement court: "],
  ["french", "- Profil français: "],
  ["light_laptop", "- Profil vieux PC/portable: "],
  ["long_context", "- Profil rappel de contexte: "],
  ["quality", "- Profil qualité: "],
]);

function arenaResultMarkdown(result, rank) {
  const overall = arenaScoreResult(result);
  const objective = arenaObjectiveOf(result);
  const details = benchmarkDetailsLabel(result);
  const lines = [
    "### " + rank + ". " + benchmarkModelDisplayLabel(result.model) + " - " + overall.label,
    "- Score Comparaison: " + overall.score + "/100",
    ...ARENA_PROFILE_LINES.map(([key, head]) => head + arenaProfileScore(result, key).score + "/100"),
    objective
      ? "- Preuve objective: " + (objective.passed_count ?? 0) + "/" + (objective.total_count ?? 6) + " (" +
        arenaClamp(objective.score) + "/100)"
      : "- Preuve: ancien protocole estimatif",
    objective && Array.isArray(objective.checks)
      ? "- Vérifications: " + objective.checks.map((check) => check.label + (check.passed === true ? " OK" : " NON")).join(" · ")
      : "",
    nonEmptyText(result.arena_preflight_schema)
      ? "- Exécution: " + (result.arena_runtime_label || "Runtime non confirmé") + " · " +
        (result.arena_installed_size_label || "Taille non confirmée") + " · délai " + (result.arena_timeout_seconds || 0) + " s"
      : "- Exécution: runtime non conservé dans cet ancien run",
    nonEmptyText(result.arena_memory_detail) ? "- Mémoire: " + result.arena_memory_detail : "",
    "- Temps: " + arenaNumber(arenaElapsed(result) ?? 0, 0) + " ms",
    "- " + benchmarkSpeedLabel(result.measurement_source) + ": " + arenaNumber(arenaRate(result)) + " tok/s",
    "- Méthode: " + benchmarkMethodLabel(result.measurement_source),
    "- Tokens: " + arenaNumber(finiteNumber(result.estimated_tokens) ?? 0, 0),
    details ? "- Détails: " + details : "",
    "- Lecture: " + overall.reason,
    result.success !== true ? "- Diagnostic: " + friendlyBenchmarkError(result) : "",
    "```text",
    ...String(result.output_preview ?? "").split("\n"),
    "```",
  ];
  return lines.filter((line) => line.trim() !== "");
}

export function arenaRunMarkdown(run = readArenaRun()) {
  if (!isPlainObject(run) || !Array.isArray(run.results)) return "";
  const machine = isPlainObject(run.machine) ? run.machine : {};
  const results = run.results.filter(isPlainObject);
  const winners = arenaWinners(results);
  const preflight = isPlainObject(run.preflight) && run.preflight.schema ? run.preflight : null;
  const created = finiteNumber(run.created_at_ms);
  const recommended = winners.recommended;
  const lines = [
    "# Comparaison automatique Korvanta",
    "",
    "- Date: " + (created !== null ? new Date(created).toISOString() : "inconnue"),
    "- Machine: " + (nonEmptyText(machine.name) || "Machine IA locale"),
    "- GPU: " + (nonEmptyText(machine.gpu_name) || "non détecté") + " (" + formatVram(finiteNumber(machine.vram_gb) ?? 0) + ")",
    "- RAM: " + arenaNumber(finiteNumber(machine.ram_gb) ?? 0) + " Go",
    "- Protocole: " +
      (run.protocol === ARENA_OBJECTIVE_PROTOCOL ? "Comparaison objective v1 (6 vérifications reproductibles)" : "ancien protocole estimatif"),
    preflight
      ? "- Préflight: " + preflight.model_count + " modèles installés · " + preflight.budget_minutes + " min max · " +
        (preflight.downloads ?? 0) + " téléchargement · exécution séquentielle"
      : "- Préflight: non conservé dans cet ancien run",
    "- Prompt: " + String(run.prompt ?? ""),
    "- Meilleur compromis: " +
      (recommended ? recommended.model + " (score " + arenaScoreResult(recommended).score + "/100)" : "aucun succès"),
    "- Plus rapide: " + (winners.fastest ? winners.fastest.model + " (" + arenaNumber(arenaRate(winners.fastest)) + " tok/s)" : "aucun succès"),
    "- Plus réactif: " +
      (winners.responsive
        ? winners.responsive.model + " (" + arenaNumber(arenaElapsed(winners.responsive) ?? ARENA_MISSING_ELAPSED_MS, 0) + " ms)"
        : "aucun succès"),
    ...ARENA_WINNER_LINES.map(([key, head]) => {
      const winner = winners.profiles[key];
      return head + (winner ? arenaWinnerLine(winner, arenaProfileScore(winner, key).score) : "aucun succès");
    }),
    "",
    "## Résultats",
  ];
  arenaRankedResults(results).forEach((result, index) => {
    lines.push("", ...arenaResultMarkdown(result, index + 1));
  });
  lines.push(
    "",
    "## Lecture Korvanta",
    recommended
      ? "- Sur cette machine et pour ce micro-test reproductible, " + recommended.model +
          " est le meilleur compromis entre preuves réussies et vitesse. Ce résultat ne remplace pas une évaluation longue sur tes usages réels."
      : "- Aucun modèle n'a répondu correctement. Vérifier Ollama, les modèles installés et relancer un test simple.",
  );
  return lines.join("\n");
}

function arenaCandidateRoles(pool) {
  const current = isPlainObject(state.benchmark) ? state.benchmark.model : "";
  let others = 0;
  return pool.map((candidate) => {
    if (isStarterModelRef(candidate.ref)) return "test léger";
    if (current && sameOllamaModel(candidate.ref, current)) return "dernier gagnant";
    if (isOllamaModelInstalled(candidate.ref)) return "installé";
    others += 1;
    return others <= 2 ? "à comparer" : "option";
  });
}

export function arenaMarkdown(now = new Date()) {
  const scan = isPlainObject(state.scan) ? state.scan : {};
  const pool = isPlainObject(state.scan) ? arenaCandidatePool().slice(0, ARENA_SELECTION_SHOWN) : [];
  const roles = arenaCandidateRoles(pool);
  const starter = successfulBenchmarkFor(STARTER_MODEL);
  return [
    "# Comparaison locale Korvanta",
    "- Date: " + now.toISOString(),
    "- Machine: " + (nonEmptyText(scan.name) || "non scannée"),
    "- CPU: " + (nonEmptyText(scan.cpu_name) || "non détecté"),
    "- RAM: " + (finiteNumber(scan.ram_gb) !== null ? arenaNumber(scan.ram_gb) + " Go" : "non détectée"),
    "- GPU: " + (nonEmptyText(scan.gpu_name) || "non détecté"),
    "- VRAM: " + formatVram(finiteNumber(scan.vram_gb)),
    "- Ollama: " + (isPlainObject(state.scan) ? ollamaRuntimeLabel() : "non détecté"),
    "",
    "## Modèles à comparer",
    ...(pool.length
      ? pool.map(
          (candidate, index) =>
            "- " + (candidate.name + " " + candidate.params).trim() + " (" + roles[index] + "): " +
            (nonEmptyText(candidate.ref) || "commande absente") + " - " + (candidate.reason || "modèle candidat"),
        )
      : ["- Aucun modèle candidat. Lance le diagnostic Korvanta."]),
    "",
    "## Dernier benchmark",
    starter
      ? "- " + starter.model + ": " + arenaNumber(arenaRate(starter)) + " tok/s, " + arenaNumber(arenaElapsed(starter) ?? 0, 0) + " ms"
      : "- Aucun benchmark lancé.",
    "",
    "## Prochaine action",
    "- Installer le modèle test léger, lancer un benchmark, puis comparer le modèle recommandé par le diagnostic.",
  ].join("\n");
}

async function copyArenaReport() {
  if (!isPlainObject(state.scan) && !readArenaRun()) {
    setStatus("Scan requis avant copie Comparaison", "warn");
    return false;
  }
  const run = readArenaRun();
  return clipboardText(run ? arenaRunMarkdown(run) : arenaMarkdown(), "Rapport de comparaison copié");
}

function clearArenaRun() {
  if (!window.confirm("Vider le dernier run Comparaison automatique ?")) return false;
  try {
    localStorage.removeItem(ARENA_RUN_KEY);
  } catch (error) {
    // Nothing stored to remove.
  }
  renderArena();
  redrawModelPanels(["renderPrimaryAction", "renderPreparePanel", "renderFirstTest", "renderFieldTest"]);
  setStatus("Run Comparaison vidé", "ok");
  return true;
}

// ---- Panel ----

export function arenaNode(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function arenaProgressView(progress) {
  const box = arenaNode("div", "arena-progress");
  box.append(
    arenaNode("strong", "", "Comparaison automatique en cours"),
    arenaNode("p", "", "Micro-test objectif : " + progress.done + " / " + progress.refs.length + " modèle(s) terminé(s)."),
  );
  const list = arenaNode("ul", "arena-progress-list");
  progress.refs.forEach((ref, index) => {
    const result = progress.results[index];
    let text = index === progress.done ? "test en cours" : "en attente";
    if (result) {
      text = result.success === true ? arenaNumber(arenaRate(result)) + " tok/s" : benchmarkTimedOut(result) ? "délai dépassé" : "erreur";
    }
    const item = arenaNode("li", "");
    item.append(arenaNode("span", "", ref), arenaNode("em", "", text));
    list.append(item);
  });
  box.append(list);
  return box;
}

function arenaSelectionView(pool) {
  const roles = arenaCandidateRoles(pool);
  const box = arenaNode("div", "arena-selection");
  box.append(arenaNode("strong", "", "Sélection Comparaison"));
  const list = arenaNode("ul", "arena-candidates");
  pool.forEach((candidate, index) => {
    const item = arenaNode("li", "");
    item.append(
      arenaNode("span", "arena-candidate-name", (candidate.name + " " + candidate.params).trim()),
      arenaNode("code", "", candidate.ref),
      arenaNode("em", "arena-role", roles[index]),
    );
    list.append(item);
  });
  box.append(list);
  return box;
}

function arenaResultsView(run) {
  const results = run.results.filter(isPlainObject);
  const winners = arenaWinners(results);
  const box = arenaNode("div", "arena-results");
  const head = winners.recommended
    ? "Meilleur compromis : " + winners.recommended.model + " · " + arenaScoreResult(winners.recommended).score + "/100"
    : "Comparaison terminée sans gagnant";
  box.append(arenaNode("strong", "", head));
  const list = arenaNode("ol", "arena-ranking");
  for (const result of arenaRankedResults(results)) {
    const overall = arenaScoreResult(result);
    const item = arenaNode("li", "arena-result" + (result.success === true ? "" : " failed"));
    item.append(
      arenaNode("span", "arena-result-model", benchmarkModelDisplayLabel(result.model)),
      arenaNode("b", "", overall.score + "/100 · " + overall.label),
      arenaNode("small", "", overall.reason),
    );
    list.append(item);
  }
  box.append(list);
  const created = finiteNumber(run.created_at_ms);
  if (created !== null) {
    box.append(arenaNode("p", "arena-run-date", "Dernier run : " + new Date(created).toLocaleString("fr-FR")));
  }
  return box;
}

export function renderArena() {
  if (!els.arenaBox) return;
  const run = readArenaRun();
  if (els.clearArenaRunBtn) els.clearArenaRunBtn.disabled = store.arenaBusy || !run;
  if (!isPlainObject(state.scan)) {
    if (els.arenaState) els.arenaState.textContent = "scan requis";
    els.arenaBox.replaceChildren(
      arenaNode("p", "", "Scanne un PC fixe, portable ou vieille config pour obtenir une sélection de modèles à comparer."),
    );
    if (els.runArenaBtn) els.runArenaBtn.disabled = true;
    if (els.copyArenaBtn) els.copyArenaBtn.disabled = true;
    return;
  }
  const preflight = arenaPreflightState();
  if (els.arenaState) {
    els.arenaState.textContent = store.arenaBusy ? "run en cours" : hasSuccessfulBenchmarkFor(STARTER_MODEL) ? "preuve locale" : "à comparer";
  }
  if (els.runArenaBtn) {
    els.runArenaBtn.textContent = preflight.allowed ? "Lancer la comparaison · ≤ " + preflight.budget_minutes + " min" : "2 modèles requis";
    els.runArenaBtn.disabled = store.arenaBusy || !preflight.allowed;
  }
  if (els.copyArenaBtn) els.copyArenaBtn.disabled = store.arenaBusy;
  const children = [];
  if (arenaProgress) children.push(arenaProgressView(arenaProgress));
  else if (run) children.push(arenaResultsView(run));
  children.push(arenaSelectionView(arenaCandidatePool().slice(0, ARENA_SELECTION_SHOWN)));
  if (!preflight.allowed) children.push(arenaNode("p", "arena-blocker", preflight.reason));
  els.arenaBox.replaceChildren(...children);
}

export function installArenaPanel() {
  if (els.runArenaBtn) els.runArenaBtn.addEventListener("click", () => runAutomaticArena());
  if (els.copyArenaBtn) els.copyArenaBtn.addEventListener("click", () => copyArenaReport());
  if (els.clearArenaRunBtn) els.clearArenaRunBtn.addEventListener("click", () => clearArenaRun());
  renderArena();
}


provide({ arenaProfileWinner, arenaReportSummary, localComparisonHasResults, localComparisonCandidateCount, arenaRunMarkdown, renderArena });
