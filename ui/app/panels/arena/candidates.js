// Comparaison objective: the installed models it compares and the preflight
// shown before the campaign.

import { currentScan } from "../../lib/facts.js";
import {
  actionableOllamaRef,
  installedModelTitle,
  isOllamaModelInstalled,
  isStarterModelRef,
  normalizeOllamaRef,
  sameOllamaModel,
  scanInstalledModels,
  verdictModelLists,
} from "../../shared/model-refs.js";
import { benchmarkModelIdentityKey, benchmarkPreflightSnapshot, benchmarkTimeoutSeconds, modelInstallSizeBudget } from "../../shared/model-rules.js";
import { lookup } from "../../lib/registry.js";
import {
  ARENA_CAMPAIGN_LIMIT,
  ARENA_PREFLIGHT_SCHEMA,
  ARENA_STARTER_CANDIDATE,
  ARENA_VERDICT_CANDIDATES,
} from "./scoring.js";
import { finiteNumber, isPlainObject, knownGigabytes, nonEmptyText } from "../../lib/values.js";

// ---- Candidates and preflight ----

export function arenaCandidatePool() {
  const pool = [ARENA_STARTER_CANDIDATE];
  const listed = verdictModelLists().models;
  const verdictModels = (lookup("recommendationOrder")?.(listed) ?? listed).filter((model) => actionableOllamaRef(model));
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
    pool.push({
      name: label,
      params: knownGigabytes(model.size_gb, ""),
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

export function arenaLighter(a, b) {
  const timeout = benchmarkTimeoutSeconds(a) - benchmarkTimeoutSeconds(b);
  if (timeout !== 0) return timeout;
  return (modelInstallSizeBudget(a).estimated_download_gb ?? 0) - (modelInstallSizeBudget(b).estimated_download_gb ?? 0);
}

export function arenaInstalledCandidates(limit = ARENA_CAMPAIGN_LIMIT) {
  if (!isPlainObject(currentScan())) return [];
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
export function arenaPreflightEvidence(preflight) {
  const { allowed, reason, ...evidence } = preflight;
  evidence.candidates = preflight.candidates.map(({ installed, installing, ...candidate }) => candidate);
  return evidence;
}

export function arenaPreflightFields(preflight, ref) {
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

export function localComparisonCandidateCount() {
  return arenaInstalledCandidates().length;
}
