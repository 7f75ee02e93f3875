// Comparaison objective: the run and the panel as Markdown.

import { currentBenchmark, currentScan } from "../../lib/facts.js";
import { STARTER_MODEL, formatVram, isOllamaModelInstalled, isStarterModelRef, ollamaRuntimeLabel, sameOllamaModel } from "../../shared/model-refs.js";
import { benchmarkModelDisplayLabel, friendlyBenchmarkError, successfulBenchmarkFor } from "../../shared/model-rules.js";
import {
  ARENA_MISSING_ELAPSED_MS,
  ARENA_OBJECTIVE_PROTOCOL,
  ARENA_SELECTION_SHOWN,
  arenaClamp,
  arenaElapsed,
  arenaNumber,
  arenaObjectiveOf,
  arenaProfileScore,
  arenaRankedResults,
  arenaRate,
  arenaScoreResult,
  arenaWinners,
  readArenaRun,
} from "./scoring.js";
import { arenaCandidatePool } from "./candidates.js";
import { finiteNumber, frenchGigabytes, isPlainObject, knownGigabytes, nonEmptyText } from "../../lib/values.js";
import { benchmarkDetailsLabel, benchmarkMethodLabel, benchmarkSpeedLabel } from "../../shared/benchmark-labels.js";

// ---- Markdown ----

export function arenaWinnerLine(result, score, showSpeed = true) {
  if (!result) return "aucun succès";
  const tps = arenaRate(result);
  return result.model + " · " + score + "/100" + (showSpeed && tps > 0 ? " · " + arenaNumber(tps) + " tok/s" : "");
}

const ARENA_WINNER_LINES = Object.freeze([
  ["assistant", "- Meilleur assistant : "],
  ["code", "- Meilleur code : "],
  ["memory", "- Meilleur mémoire : "],
  ["reasoning", "- Meilleur raisonnement court : "],
  ["french", "- Meilleur français : "],
  ["light_laptop", "- Vieux PC / portable : "],
  ["long_context", "- Rappel de contexte : "],
  ["quality", "- Qualité : "],
]);

const ARENA_PROFILE_LINES = Object.freeze([
  ["speed", "- Profil vitesse : "],
  ["assistant", "- Profil assistant : "],
  ["code", "- Profil code : "],
  ["memory", "- Profil mémoire : "],
  ["reasoning", "- Profil raisonnement court : "],
  ["french", "- Profil français : "],
  ["light_laptop", "- Profil vieux PC/portable : "],
  ["long_context", "- Profil rappel de contexte : "],
  ["quality", "- Profil qualité : "],
]);

export function arenaResultMarkdown(result, rank) {
  const overall = arenaScoreResult(result);
  const objective = arenaObjectiveOf(result);
  const details = benchmarkDetailsLabel(result);
  const lines = [
    "### " + rank + ". " + benchmarkModelDisplayLabel(result.model) + " - " + overall.label,
    "- Score Comparaison : " + overall.score + "/100",
    ...ARENA_PROFILE_LINES.map(([key, head]) => head + arenaProfileScore(result, key).score + "/100"),
    objective
      ? "- Preuve objective : " + (objective.passed_count ?? 0) + "/" + (objective.total_count ?? 6) + " (" +
        arenaClamp(objective.score) + "/100)"
      : "- Preuve : ancien protocole estimatif",
    objective && Array.isArray(objective.checks)
      ? "- Vérifications : " + objective.checks.map((check) => check.label + (check.passed === true ? " OK" : " NON")).join(" · ")
      : "",
    nonEmptyText(result.arena_preflight_schema)
      ? "- Exécution : " + (result.arena_runtime_label || "Runtime non confirmé") + " · " +
        (result.arena_installed_size_label || "Taille non confirmée") + " · délai " + (result.arena_timeout_seconds || 0) + " s"
      : "- Exécution : runtime non conservé dans cet ancien run",
    nonEmptyText(result.arena_memory_detail) ? "- Mémoire : " + result.arena_memory_detail : "",
    "- Temps : " + arenaNumber(arenaElapsed(result) ?? 0, 0) + " ms",
    "- " + benchmarkSpeedLabel(result.measurement_source) + " : " + arenaNumber(arenaRate(result)) + " tok/s",
    "- Méthode : " + benchmarkMethodLabel(result.measurement_source),
    "- Tokens : " + arenaNumber(finiteNumber(result.estimated_tokens) ?? 0, 0),
    details ? "- Détails : " + details : "",
    "- Lecture : " + overall.reason,
    result.success !== true ? "- Diagnostic : " + friendlyBenchmarkError(result) : "",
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
    "- Date : " + (created !== null ? new Date(created).toISOString() : "inconnue"),
    "- Machine : " + (nonEmptyText(machine.name) || "Machine IA locale"),
    "- GPU : " + (nonEmptyText(machine.gpu_name) || "non détecté") + " (" + formatVram(finiteNumber(machine.vram_gb) ?? 0) + ")",
    "- RAM : " + frenchGigabytes(finiteNumber(machine.ram_gb) ?? 0),
    "- Protocole : " +
      (run.protocol === ARENA_OBJECTIVE_PROTOCOL ? "Comparaison objective v1 (6 vérifications reproductibles)" : "ancien protocole estimatif"),
    preflight
      ? "- Préflight : " + preflight.model_count + " modèles installés · " + preflight.budget_minutes + " min max · " +
        (preflight.downloads ?? 0) + " téléchargement · exécution séquentielle"
      : "- Préflight : non conservé dans cet ancien run",
    "- Prompt : " + String(run.prompt ?? ""),
    "- Meilleur compromis : " +
      (recommended ? recommended.model + " (score " + arenaScoreResult(recommended).score + "/100)" : "aucun succès"),
    "- Plus rapide : " + (winners.fastest ? winners.fastest.model + " (" + arenaNumber(arenaRate(winners.fastest)) + " tok/s)" : "aucun succès"),
    "- Plus réactif : " +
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

export function arenaCandidateRoles(pool) {
  const current = isPlainObject(currentBenchmark()) ? currentBenchmark().model : "";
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
  const scan = isPlainObject(currentScan()) ? currentScan() : {};
  const pool = isPlainObject(currentScan()) ? arenaCandidatePool().slice(0, ARENA_SELECTION_SHOWN) : [];
  const roles = arenaCandidateRoles(pool);
  const starter = successfulBenchmarkFor(STARTER_MODEL);
  return [
    "# Comparaison locale Korvanta",
    "- Date : " + now.toISOString(),
    "- Machine : " + (nonEmptyText(scan.name) || "non scannée"),
    "- CPU : " + (nonEmptyText(scan.cpu_name) || "non détecté"),
    "- RAM : " + knownGigabytes(scan.ram_gb, "non détectée"),
    "- GPU : " + (nonEmptyText(scan.gpu_name) || "non détecté"),
    "- VRAM : " + formatVram(finiteNumber(scan.vram_gb)),
    "- Ollama : " + (isPlainObject(currentScan()) ? ollamaRuntimeLabel() : "non détecté"),
    "",
    "## Modèles à comparer",
    ...(pool.length
      ? pool.map(
          (candidate, index) =>
            "- " + (candidate.name + " " + candidate.params).trim() + " (" + roles[index] + ") : " +
            (nonEmptyText(candidate.ref) || "commande absente") + " - " + (candidate.reason || "modèle candidat"),
        )
      : ["- Aucun modèle candidat. Lance le diagnostic Korvanta."]),
    "",
    "## Dernier benchmark",
    starter
      ? "- " + starter.model + " : " + arenaNumber(arenaRate(starter)) + " tok/s, " + arenaNumber(arenaElapsed(starter) ?? 0, 0) + " ms"
      : "- Aucun benchmark lancé.",
    "",
    "## Prochaine action",
    "- Installer le modèle test léger, lancer un benchmark, puis comparer le modèle recommandé par le diagnostic.",
  ].join("\n");
}
