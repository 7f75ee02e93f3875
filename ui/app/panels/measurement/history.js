// The local benchmark history's box: the ranking of the recent runs by best
// speed, the five newest runs, their Markdown copy and the emptying of the
// local list (the Brevant archive is left as it is).
import {
  benchmarkModelDisplayLabel,
  benchmarkModelIdentityKey,
  benchmarkTimedOut,
  friendlyBenchmarkError,
  readBenchmarkHistory,
} from "../../shared/model-rules.js";
import { benchmarkMethodLabel, benchmarkPlacementLabel, benchmarkSpeedLabel } from "../../shared/benchmark-labels.js";
import { formatVram } from "../../shared/model-refs.js";
import { currentScan } from "../../lib/facts.js";
import { machineNode } from "../../lib/dom.js";
import { frenchNumber, frenchRate, isPlainObject } from "../../lib/values.js";
import { setStatus } from "../status/status.js";

export const VISIBLE_BENCHMARK_HISTORY = 10;
const BENCHMARK_HISTORY_KEY = "korvanta.localHelmora.benchmarkHistory.v1";
const ARENA_PREFLIGHT_SCHEMA = "korvanta.arena.preflight.v1";
const EMPTY_TEXT = "Chaque test Ollama réussi ou échoué sera conservé localement pour comparer les modèles de cette machine.";
const CLEAR_QUESTION = "Vider les mesures récentes de cet historique local ? L’archive Brevant, si elle existe, reste intacte.";

const speed = (item) => Number(item?.estimated_tokens_per_second) || 0;
const tests = (count) => count + " test" + (count > 1 ? "s" : "");

export function visibleBenchmarkHistoryItems(items = readBenchmarkHistory()) {
  return (Array.isArray(items) ? items : []).filter(isPlainObject).slice(0, VISIBLE_BENCHMARK_HISTORY);
}

// Groups by model identity: count, last and best successful record, best
// speed first.
export function bestBenchmarkByModel(items) {
  const groups = new Map();
  for (const item of Array.isArray(items) ? items : []) {
    const key = benchmarkModelIdentityKey(item?.model);
    if (!key) continue;
    const group = groups.get(key) || { key, count: 0, last: null, best: null };
    group.count += 1;
    if (!group.last || (Number(item.created_at_ms) || 0) > (Number(group.last.created_at_ms) || 0)) group.last = item;
    if (item.success === true && (!group.best || speed(item) > speed(group.best))) group.best = item;
    groups.set(key, group);
  }
  return [...groups.values()].sort((a, b) => speed(b.best) - speed(a.best));
}

function outcome(item) {
  if (item.success === true) return "";
  return benchmarkTimedOut(item) ? "test incomplet" : "erreur";
}

function isArena(item) {
  return item.arena_preflight_schema === ARENA_PREFLIGHT_SCHEMA;
}

function arenaLine(item) {
  return String(item.arena_runtime_label ?? "") + " · " + String(item.arena_installed_size_label ?? "") + " · délai " +
    Number(item.arena_timeout_seconds ?? 0) + " s";
}

function frenchTime(ms) {
  const date = new Date(Number(ms) || 0);
  return date.toLocaleString("fr-FR");
}

// The box: ranking of the visible records, then the five newest.
export function drawLocalHistory(box, items) {
  box.replaceChildren();
  box.classList.toggle("empty", items.length === 0);
  if (!items.length) {
    box.textContent = EMPTY_TEXT;
    return;
  }
  const ranking = machineNode("div", "benchmark-history-ranking");
  bestBenchmarkByModel(items).slice(0, 4).forEach((group, index) => {
    const row = machineNode("p", "benchmark-history-rank");
    const label = (index === 0 ? "Meilleur local" : "#" + (index + 1)) + " · " + benchmarkModelDisplayLabel(group.key);
    row.append(machineNode("strong", "", label));
    const figure = group.best ? frenchRate(speed(group.best)) + " tok/s · " + frenchNumber(Number(group.best.elapsed_ms) || 0) + " ms" : "aucune mesure réussie";
    row.append(machineNode("span", "", figure), machineNode("span", "", tests(group.count)));
    ranking.append(row);
  });
  box.append(ranking);
  for (const item of items.slice(0, 5)) {
    const card = machineNode("div", "benchmark-history-item" + (item.success === true ? "" : " is-failed"));
    const failed = outcome(item);
    card.append(machineNode("strong", "", benchmarkModelDisplayLabel(item.model) + (failed ? " · " + failed : "")));
    card.append(
      machineNode("span", "", frenchTime(item.created_at_ms) + " · " + frenchRate(speed(item)) + " tok/s · " + frenchNumber(Number(item.elapsed_ms) || 0) + " ms"),
    );
    if (isArena(item)) card.append(machineNode("span", "", arenaLine(item)));
    const placement = benchmarkPlacementLabel(item);
    if (placement) card.append(machineNode("span", "", placement));
    const detail = document.createElement("details");
    const ok = item.success === true;
    detail.append(machineNode("summary", "", ok ? "Réponse non vérifiée" : "Erreur"));
    detail.append(machineNode("p", "", ok ? String(item.output_preview || "") || "Sortie vide" : friendlyBenchmarkError(item)));
    card.append(detail);
    box.append(card);
  }
}

export function benchmarkHistoryMarkdown(items = visibleBenchmarkHistoryItems()) {
  const list = Array.isArray(items) ? items : [];
  const scan = currentScan();
  const lines = [
    "# Historique benchmarks Korvanta Vovaz Helmora",
    "",
    "- Date export: " + new Date().toISOString(),
    "- Tests locaux: " + list.length,
    scan ? "- Machine active: " + (scan.name || "Machine IA locale") : "- Machine active: non scannée",
    "",
    "## Classement local par meilleur débit",
    "",
  ];
  const groups = bestBenchmarkByModel(list);
  if (!groups.length) lines.push("- Aucun benchmark enregistré.");
  groups.forEach((group, index) => {
    const figure = group.best ? speed(group.best) + " tok/s, " + Number(group.best.elapsed_ms ?? 0) + " ms" : "aucune mesure réussie";
    lines.push("- " + (index + 1) + ". " + benchmarkModelDisplayLabel(group.key) + ": " + figure + " (" + tests(group.count) + ")");
  });
  lines.push("", "## Derniers tests", "");
  for (const item of list.slice(0, 20)) {
    const machine = isPlainObject(item.machine) ? item.machine : {};
    const state = item.success === true ? "succès" : benchmarkTimedOut(item) ? "test incomplet" : "erreur";
    const block = [
      "### " + benchmarkModelDisplayLabel(item.model) + " - " + state,
      "- Date: " + new Date(Number(item.created_at_ms) || 0).toISOString(),
      "- Machine: " + (machine.name || "Machine IA locale"),
      "- GPU: " + (machine.gpu_name || "non détecté") + " (" + formatVram(machine.vram_gb) + ")",
      "- RAM: " + (Number(machine.ram_gb) || 0) + " Go",
      "- Temps: " + Number(item.elapsed_ms ?? 0) + " ms",
      "- " + benchmarkSpeedLabel(item.measurement_source) + ": " + speed(item) + " tok/s",
      "- Méthode: " + benchmarkMethodLabel(item.measurement_source),
      "- Tokens: " + Number(item.estimated_tokens ?? 0),
      isArena(item) ? "- Runtime Comparaison: " + arenaLine(item) : "",
      benchmarkPlacementLabel(item) ? "- " + benchmarkPlacementLabel(item) : "",
      item.success === true ? "" : "- Diagnostic: " + friendlyBenchmarkError(item),
      "```text",
      String(item.output_preview ?? ""),
      "```",
    ];
    lines.push(...block.filter((line) => line !== ""), "");
  }
  return lines.join("\n");
}

export function copyBenchmarkHistory() {
  const items = visibleBenchmarkHistoryItems();
  if (!items.length) {
    setStatus("Aucun benchmark à copier", "warn");
    return Promise.resolve();
  }
  return navigator.clipboard.writeText(benchmarkHistoryMarkdown(items)).then(() => setStatus("Historique benchmarks copié", "ok"));
}

// Empties the whole local list once the person agrees; the archive stays.
export function clearBenchmarkHistory(redraw) {
  if (!window.confirm(CLEAR_QUESTION)) return;
  localStorage.setItem(BENCHMARK_HISTORY_KEY, "[]");
  redraw();
  setStatus("Mesures récentes vidées. L’archive Brevant reste intacte.", "ok");
}
