// The Brevant archive section under the local history: each saved record
// archived at once, the whole local history offered again at start-up, the
// newest 200 entries fetched, drawn as comparable series, copied as a
// synthesis, and the archive cleared after the core's native confirmation.
import {
  BREVANT_BENCHMARK_HISTORY_PAGE_LIMIT,
  BREVANT_BENCHMARK_HISTORY_PAGE_SCHEMA,
  brevantBenchmarkArchiveEntry,
  brevantBenchmarkHistoryMarkdown,
  brevantBenchmarkSeries,
  brevantBenchmarkSparklinePoints,
  brevantBenchmarkTrendLabel,
  brevantChangeLabel,
} from "./archive-rules.js";
import { benchmarkModelDisplayLabel, readBenchmarkHistory, wrapSaveBenchmarkHistoryEntry } from "../../shared/model-rules.js";
import { BENCHMARK_PROOF_ENGINE } from "../../lib/helpers.js";
import { PANEL_NOT_INSTALLED, inShell } from "../../lib/commands.js";
import { currentBuildInfo, currentScan } from "../../lib/facts.js";
import { machineNode } from "../../lib/dom.js";
import { frenchRate, isPlainObject, rejectionText } from "../../lib/values.js";
import { setStatus } from "../status/status.js";
import { copyText } from "../../lib/clipboard.js";

const NO_NATIVE_CLEAR = "L’effacement de l’archive Brevant exige la confirmation système de l’application native.";
const SVG = "http://www.w3.org/2000/svg";

// null: nothing fetched; else { loading, error, page }.
const held = { state: null };
let ui = {};
let call = () => Promise.reject(PANEL_NOT_INSTALLED);

export function brevantHistoryPage() {
  const page = held.state?.page;
  return isPlainObject(page) && page.schema === BREVANT_BENCHMARK_HISTORY_PAGE_SCHEMA ? page : null;
}

function releaseRecord() {
  const build = isPlainObject(currentBuildInfo()) ? currentBuildInfo() : {};
  return {
    app_version: build.app_version || "0.1.1",
    build_id: build.build_id || "unknown-build",
    source_commit: build.source_commit || "",
  };
}

function entryOf(item) {
  return brevantBenchmarkArchiveEntry(item, {
    scan: currentScan(),
    release: releaseRecord(),
    canonicalJson: BENCHMARK_PROOF_ENGINE.canonicalJson,
    now: () => Date.now(),
  });
}

export async function archiveBrevantBenchmarkEntry(item) {
  if (!inShell) return;
  try {
    const entry = await entryOf(item);
    await call("import_brevant_benchmark_history", { entries: [entry] });
  } catch (error) {
    console.warn("Historique Brevant indisponible", rejectionText(error));
    return;
  }
  await refreshBrevantBenchmarkHistory({ migrateCache: false });
}

// Offers every record of the local history to the archive, which keeps
// those whose id it does not hold yet.
export async function migrateBrevantBenchmarkCache() {
  if (!inShell) return null;
  const local = readBenchmarkHistory();
  if (!local.length) return null;
  const entries = [];
  for (const item of local) {
    try {
      entries.push(await entryOf(item));
    } catch (error) {
      // That record stays in the local history only.
    }
  }
  if (!entries.length) return null;
  return call("import_brevant_benchmark_history", { entries });
}

export async function refreshBrevantBenchmarkHistory({ migrateCache = false } = {}) {
  if (!inShell) {
    held.state = null;
    renderBrevantBenchmarkHistory();
    return null;
  }
  held.state = { loading: true, error: "", page: held.state?.page ?? null };
  renderBrevantBenchmarkHistory();
  try {
    if (migrateCache) await migrateBrevantBenchmarkCache();
    const page = await call("list_brevant_benchmark_history", { limit: BREVANT_BENCHMARK_HISTORY_PAGE_LIMIT });
    if (!isPlainObject(page) || page.schema !== BREVANT_BENCHMARK_HISTORY_PAGE_SCHEMA) {
      throw new Error("Page d'historique Brevant incompatible");
    }
    held.state = { loading: false, error: "", page };
  } catch (error) {
    held.state = { loading: false, error: error instanceof Error ? String(error) : rejectionText(error), page: null };
  }
  renderBrevantBenchmarkHistory();
  return brevantHistoryPage();
}

function sparkline(series) {
  const points = brevantBenchmarkSparklinePoints(series.ordered);
  if (!points || typeof document.createElementNS !== "function") return null;
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "brevant-history-sparkline");
  svg.setAttribute("viewBox", "0 0 180 46");
  svg.setAttribute("role", "img");
  svg.setAttribute("aria-label", "Évolution du débit de génération");
  const line = document.createElementNS(SVG, "polyline");
  line.setAttribute("points", points);
  line.setAttribute("fill", "none");
  line.setAttribute("vector-effect", "non-scaling-stroke");
  svg.append(line);
  return svg;
}

function setBox(kind, ...children) {
  const box = ui.benchmarkHistoryBrevantBox;
  box.className = "benchmark-history-box benchmark-history-brevant-box" + (kind ? " " + kind : "");
  box.replaceChildren(...children);
}

const plural = (count) => (count > 1 ? "s" : "");

export function renderBrevantBenchmarkHistory() {
  const label = ui.benchmarkHistoryBrevantState;
  const box = ui.benchmarkHistoryBrevantBox;
  if (!label || !box) return;
  label.className = "brevant-state active";
  const copy = ui.copyBrevantBenchmarkHistoryBtn;
  const clear = ui.clearBrevantBenchmarkHistoryBtn;
  const buttons = (copyOn, clearOn) => {
    if (copy) copy.disabled = !copyOn;
    if (clear) clear.disabled = !clearOn;
  };
  const state = held.state;
  if (state?.loading) {
    label.textContent = "chargement local";
    setBox("empty", machineNode("span", "", "Lecture de l’archive locale Brevant…"));
    buttons(false, false);
    return;
  }
  if (state?.error) {
    label.textContent = "archive indisponible";
    setBox("error", machineNode("span", "", state.error));
    buttons(false, true);
    return;
  }
  const page = brevantHistoryPage();
  const total = Number(page?.total ?? 0);
  label.textContent = total + " mesure" + plural(total) + " · Brevant";
  buttons(total > 0, total > 0);
  if (total === 0) {
    setBox(
      "empty",
      machineNode("strong", "", "Archive Brevant prête"),
      machineNode(
        "span",
        "",
        " Le prochain benchmark sera ajouté sans plafond de nombre. Les mesures récentes de l’historique local restent à part.",
      ),
    );
    return;
  }
  const entries = Array.isArray(page.entries) ? page.entries : [];
  const summary = machineNode("div", "brevant-history-summary");
  summary.append(
    machineNode("strong", "", total + " mesure" + plural(total) + " conservée" + plural(total)),
    machineNode(
      "span",
      "",
      (entries.length === 1 ? "Vue calculée sur la plus récente" : "Vue calculée sur les " + entries.length + " plus récentes") +
        " · archive complète conservée · aucune cause supposée.",
    ),
  );
  const trends = machineNode("div", "brevant-history-trends");
  const series = brevantBenchmarkSeries(entries);
  if (!series.length) trends.append(machineNode("p", "", "Aucune série Ollama API comparable pour le moment."));
  for (const one of series.slice(0, 6)) {
    const row = machineNode("div", "brevant-history-trend " + one.status);
    row.append(
      machineNode("strong", "", benchmarkModelDisplayLabel(one.model)),
      machineNode(
        "span",
        "",
        frenchRate(Number(one.latest.metrics?.generation_tokens_per_second) || 0) + " tok/s · " + brevantChangeLabel(one),
      ),
      machineNode("span", "", brevantBenchmarkTrendLabel(one)),
    );
    const drawn = sparkline(one);
    if (drawn) row.append(drawn);
    trends.append(row);
  }
  const latest = machineNode("div", "brevant-history-latest");
  for (const entry of entries.slice(0, 8)) {
    const row = machineNode("p", "");
    row.append(
      machineNode("strong", "", benchmarkModelDisplayLabel(entry.model)),
      machineNode("span", "", new Date(Number(entry.created_at_ms) || 0).toLocaleString("fr-FR")),
      machineNode(
        "span",
        "",
        frenchRate(Number(entry.metrics?.generation_tokens_per_second) || 0) + " tok/s · " + String(entry.runtime ?? "") + " · " +
          (entry.success === true ? "réussi" : "échec"),
      ),
    );
    latest.append(row);
  }
  const privacy = machineNode(
    "p",
    "brevant-history-privacy",
    "Vovaz uniquement · aucune télémétrie · aucun prompt · aucune sortie brute · cause de régression jamais inventée.",
  );
  setBox("", summary, trends, latest, privacy);
}

export function copyBrevantBenchmarkHistory() {
  const page = brevantHistoryPage();
  if (!page || !Number(page.total)) {
    setStatus("Aucun historique Brevant à copier", "warn");
    return Promise.resolve();
  }
  const text = brevantBenchmarkHistoryMarkdown(page, { labelOf: benchmarkModelDisplayLabel, nowIso: new Date().toISOString() });
  return copyText(text, setStatus, "Synthèse de l’historique Brevant copiée");
}

export async function clearBrevantBenchmarkHistory() {
  if (!inShell) {
    setStatus(NO_NATIVE_CLEAR, "warn");
    return;
  }
  try {
    await call("clear_brevant_benchmark_history", {});
  } catch (error) {
    setStatus(rejectionText(error), "bad");
    return;
  }
  held.state = null;
  await refreshBrevantBenchmarkHistory({ migrateCache: false });
  setStatus("Archive Brevant vidée. Les mesures récentes de l’historique local sont conservées.", "ok");
}

// Each saved record gets its id (when it has none) and goes to the archive
// once the local history holds it.
function archiveEachSavedRecord() {
  wrapSaveBenchmarkHistoryEntry((saveEntry) => (result, ...rest) => {
    if (!isPlainObject(result) || !result.model) return saveEntry(result, ...rest);
    const item = typeof result.id === "string" && result.id ? result : { ...result, id: "bench-" + Date.now() };
    const saved = saveEntry(item, ...rest);
    archiveBrevantBenchmarkEntry(item);
    return saved;
  });
}

export function installBenchmarkArchive(context) {
  ui = context.elements;
  call = context.call;
  archiveEachSavedRecord();
  ui.copyBrevantBenchmarkHistoryBtn?.addEventListener("click", () => copyBrevantBenchmarkHistory());
  ui.clearBrevantBenchmarkHistoryBtn?.addEventListener("click", () => clearBrevantBenchmarkHistory());
  renderBrevantBenchmarkHistory();
  if (inShell) refreshBrevantBenchmarkHistory({ migrateCache: true });
}
