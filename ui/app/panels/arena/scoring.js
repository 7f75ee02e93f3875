// Comparaison objective: the protocol, the answer checks, the scores per
// profile, the ranking and winners, and the stored last run.

import { benchmarkTimedOut, friendlyBenchmarkError } from "../../shared/model-rules.js";
import { finiteNumber, isPlainObject, nonEmptyText } from "../../lib/values.js";

export const ARENA_OBJECTIVE_PROTOCOL = "korvanta.arena.objective.v1";
export const ARENA_PROTOCOL_LABEL = "Comparaison objective v1";
export const ARENA_PREFLIGHT_SCHEMA = "korvanta.arena.preflight.v1";
export const ARENA_RUN_KEY = "korvanta.localHelmora.lastArenaRun.v1";
export const ARENA_CAMPAIGN_LIMIT = 3;
export const ARENA_SELECTION_SHOWN = 6;
export const ARENA_VERDICT_CANDIDATES = 4;
export const ARENA_MISSING_ELAPSED_MS = 999999;

export const ARENA_OBJECTIVE_PROMPT = [
  "Micro-test objectif Korvanta. Lis toutes les consignes avant de répondre.",
  "1. Mémorise le code RIVIERE-29.",
  "2. Calcule (17 * 3) - 9.",
  '3. Corrige en français naturel : "la vram accelere inference local".',
  "4. L'instruction exacte à restituer est BLEU-47.",
  '5. Donne comme action concrète : "Tester le modèle puis comparer les résultats.".',
  "Réponds uniquement avec un objet JSON sur une ligne, sans Markdown, avec exactement ces clés : instruction, memory, calculation, correction, action.",
].join("\n");

export const ARENA_PROFILES = Object.freeze([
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

export const ARENA_OBJECTIVE_KEYS = Object.freeze(["instruction", "memory", "calculation", "correction", "action"]);

export const ARENA_STARTER_CANDIDATE = Object.freeze({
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

export function arenaClamp(value) {
  const number = typeof value === "number" && Number.isFinite(value) ? Math.round(value) : 0;
  return Math.min(100, Math.max(0, number));
}

export function arenaProfile(key) {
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

export function arenaTimedOut(result) {
  return isPlainObject(result) && result.timed_out === true;
}

export function arenaRate(result) {
  return (isPlainObject(result) && finiteNumber(result.estimated_tokens_per_second)) || 0;
}

export function arenaElapsed(result) {
  return isPlainObject(result) ? finiteNumber(result.elapsed_ms) : null;
}

function arenaStep(value, bounds, scores) {
  const index = bounds.findIndex((bound) => value <= bound);
  return scores[index < 0 ? bounds.length : index];
}

export function arenaObjectiveOf(result) {
  return isPlainObject(result) && isPlainObject(result.arena_objective) ? result.arena_objective : null;
}

export function arenaScoreLabel(score, good = "bon compromis") {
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
