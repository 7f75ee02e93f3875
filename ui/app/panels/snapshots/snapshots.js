// The "Historique local" panel: the snapshots the core keeps (newest first,
// 25 at most), of which the first 8 are shown; reload, refresh against the
// current catalogue, delete, clear, and the whole list as Markdown.

import { extractModels, firstArrayOf } from "../../lib/verdict.js";
import { currentBenchmark, currentScan, currentVerdict } from "../../lib/facts.js";
import { PANEL_NOT_INSTALLED } from "../../lib/commands.js";
import { lookup } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { finiteNumber, frenchFigure, frenchGigabytes, gigabytesFigure, isPlainObject, nonEmptyText, rejectionText } from "../../lib/values.js";
import { ollamaRuntimeLabel } from "../../shared/model-refs.js";
import { copyText } from "../../lib/clipboard.js";

// The command call: the context's, from the panel's install on.
let call = () => Promise.reject(PANEL_NOT_INSTALLED);

const SNAPSHOT_ROWS_SHOWN = 8;
const SNAPSHOT_EMPTY_TEXT = "Aucun diagnostic sauvegardé.";

// The panel's own elements (set at install) and the last list the core
// answered, newest first.
let own = {};
let localSnapshots = [];

function setStatus(text, tone) {
  lookup("setStatus")?.(text, tone);
}

// Redraws the panels named, those that are on the page.
function redraw(names) {
  for (const name of names) lookup(name)?.();
}

function snapshotFrenchDate(ms) {
  const value = finiteNumber(Number(ms));
  return new Date(value === null ? Date.now() : value).toLocaleString("fr-FR");
}

// The inner compatibility object of a stored value, else the value, else {}.
function snapshotCompatibilityRoot(value) {
  if (!isPlainObject(value)) return {};
  return isPlainObject(value.compatibility) ? value.compatibility : value;
}

// A score that is a number, or an object with a numeric score; else null.
function snapshotScoreOf(value) {
  if (finiteNumber(value) !== null) return value;
  if (isPlainObject(value) && finiteNumber(value.score) !== null) return value.score;
  return null;
}

// The list row's score: only `score` of the inner compatibility object.
function snapshotRowScore(snapshot) {
  const compatibility = isPlainObject(snapshot.compatibility) ? snapshot.compatibility.compatibility : null;
  return isPlainObject(compatibility) ? snapshotScoreOf(compatibility.score) : null;
}

function snapshotRootScore(root) {
  const score = snapshotScoreOf(root.score);
  return score !== null ? score : snapshotScoreOf(root.compatibility_score);
}

function snapshotScoreText(score) {
  return score === null ? "non calculé" : score + "/100";
}

function snapshotModelName(model) {
  if (!isPlainObject(model)) return "modèle";
  return nonEmptyText(model.name) || nonEmptyText(model.model_name) || nonEmptyText(model.model) || "modèle";
}

export function snapshotModelTitle(model) {
  const params = isPlainObject(model) && model.params !== undefined && model.params !== null ? String(model.params) : "";
  return (snapshotModelName(model) + " " + params).trim();
}

function snapshotUpgradeLabel(upgrade) {
  if (typeof upgrade === "string") return upgrade;
  if (!isPlainObject(upgrade)) return "upgrade";
  return (
    nonEmptyText(upgrade.title) || nonEmptyText(upgrade.label) || nonEmptyText(upgrade.name) ||
    nonEmptyText(upgrade.component) || "upgrade"
  );
}

function snapshotUpgradesOf(root) {
  return firstArrayOf(root, ["upgrades", "recommended_upgrades", "shopping_list"]);
}

function snapshotBlockedOf(root) {
  return firstArrayOf(root, ["blocked_next", "blocked"]);
}

function snapshotOllamaLabel(scan) {
  return ollamaRuntimeLabel(scan);
}

function snapshotInstalledText(scan) {
  const models = Array.isArray(scan.installed_models) ? scan.installed_models.slice(0, 8) : [];
  if (!models.length) return "aucun";
  return models
    .map((model) => {
      const tag = isPlainObject(model) ? nonEmptyText(model.tag) || nonEmptyText(model.model_tag) : "";
      return snapshotModelName(model) + (tag ? ":" + tag : "");
    })
    .join(", ");
}

export function localHistoryMarkdown(snapshots = localSnapshots, now = Date.now()) {
  const list = Array.isArray(snapshots) ? snapshots : [];
  const lines = [
    "# Historique local Korvanta Vovaz Helmora",
    "",
    "- Snapshots : " + list.length,
    "- Généré : " + snapshotFrenchDate(now),
    "",
  ];
  if (!list.length) {
    lines.push(SNAPSHOT_EMPTY_TEXT);
    return lines.join("\n");
  }
  for (const snapshot of list) {
    const scan = isPlainObject(snapshot.scan) ? snapshot.scan : {};
    const root = snapshotCompatibilityRoot(snapshot.compatibility);
    const vram = finiteNumber(scan.vram_gb);
    const os = [nonEmptyText(scan.os_name), nonEmptyText(scan.os_version)].filter(Boolean).join(" ");
    const titles = (items, count) => items.slice(0, count).map(snapshotModelTitle).join(", ");
    const advised = titles(extractModels(root), 5);
    const blocked = titles(snapshotBlockedOf(root), 4);
    const upgrades = snapshotUpgradesOf(root).slice(0, 4).map(snapshotUpgradeLabel).join(", ");
    lines.push(
      "## " + (nonEmptyText(scan.name) || "Machine IA locale"),
      "",
      "- Snapshot : " + (nonEmptyText(snapshot.id) || "sans-id"),
      "- Date : " + snapshotFrenchDate(snapshot.saved_at_ms),
      "- Score : " + snapshotScoreText(snapshotRootScore(root)),
      "- CPU : " + (nonEmptyText(scan.cpu_name) || "inconnu") + " (" + (scan.cpu_cores ?? 0) + " coeurs)",
      "- RAM : " + gigabytesFigure(scan.ram_gb ?? 0),
      "- GPU : " + (nonEmptyText(scan.gpu_name) || "non détecté"),
      "- VRAM : " + (vram === null ? "VRAM non confirmée" : frenchGigabytes(vram)),
      "- OS : " + (os || "inconnu"),
      "- Ollama : " + snapshotOllamaLabel(scan),
      "- Modèles installés : " + snapshotInstalledText(scan),
      "- Modèles conseillés : " + (advised || "non calculés"),
      "- Paliers bloqués : " + (blocked || "aucun"),
      "- Upgrades prioritaires : " + (upgrades || "aucun"),
    );
    if (isPlainObject(snapshot.benchmark)) {
      const bench = snapshot.benchmark;
      lines.push(
        "- Benchmark : " + (nonEmptyText(bench.model) || "modèle") + " - " + (bench.estimated_tokens_per_second ?? 0) +
          " tok/s estimés",
      );
    }
    lines.push("");
  }
  return lines.join("\n");
}

function snapshotModelIdentity(model) {
  if (!isPlainObject(model)) return "";
  const name = nonEmptyText(model.name) || nonEmptyText(model.model_name) || nonEmptyText(model.model);
  return [model.id, model.slug, model.ollama, name, model.params, model.quantization]
    .map((part) => (part === undefined || part === null ? "" : String(part)))
    .filter((part) => part !== "")
    .join("|")
    .toLowerCase();
}

// What a refresh against the current catalogue brought compared with the
// snapshot's verdict.
export function snapshotRefreshDelta(oldRoot, newRoot) {
  const known = new Set(extractModels(oldRoot).map(snapshotModelIdentity));
  const models = extractModels(newRoot)
    .filter((model) => {
      const identity = snapshotModelIdentity(model);
      return identity !== "" && !known.has(identity);
    })
    .slice(0, 8)
    .map(snapshotModelTitle);
  const oldLabels = new Set(snapshotUpgradesOf(oldRoot).map(snapshotUpgradeLabel));
  const upgrades = snapshotUpgradesOf(newRoot)
    .map(snapshotUpgradeLabel)
    .filter((label) => label !== "" && !oldLabels.has(label))
    .slice(0, 6);
  return {
    before: snapshotScoreText(snapshotRootScore(oldRoot)),
    after: snapshotScoreText(snapshotRootScore(newRoot)),
    models,
    upgrades,
  };
}

export function snapshotRefreshDeltaMarkdown(snapshot, oldRoot, newRoot, now = new Date()) {
  const delta = snapshotRefreshDelta(oldRoot, newRoot);
  const scan = isPlainObject(snapshot.scan) ? snapshot.scan : {};
  return [
    "# Actualisation catalogue Korvanta",
    "",
    "- Date : " + now.toISOString(),
    "- Snapshot source : " + (nonEmptyText(snapshot.id) || "sans-id"),
    "- Machine : " + (nonEmptyText(scan.name) || "Machine IA locale"),
    "- Catalogue modèles : " + (nonEmptyText(String(newRoot.catalog_version ?? "")) || "non communiqué"),
    "- Catalogue upgrades : " + (nonEmptyText(String(newRoot.upgrade_catalog_version ?? "")) || "non communiqué"),
    "- Score avant : " + delta.before,
    "- Score après : " + delta.after,
    "",
    "## Nouveaux modèles détectés",
    "",
    ...(delta.models.length
      ? delta.models.map((title) => "- " + title)
      : ["- Aucun nouveau modèle compatible par rapport au snapshot source."]),
    "",
    "## Nouveaux upgrades proposés",
    "",
    ...(delta.upgrades.length
      ? delta.upgrades.map((label) => "- " + label)
      : ["- Aucun nouvel upgrade prioritaire par rapport au snapshot source."]),
  ].join("\n");
}

function snapshotRow(snapshot) {
  const scan = isPlainObject(snapshot.scan) ? snapshot.scan : {};
  const row = document.createElement("div");
  row.className = "list-item snapshot-row";
  const title = document.createElement("strong");
  title.textContent = nonEmptyText(scan.name) || "Machine IA locale";
  const detail = document.createElement("span");
  const score = snapshotRowScore(snapshot);
  let text = snapshotFrenchDate(snapshot.saved_at_ms) + " - " + (score === null ? "score non calculé" : "score " + score + "/100");
  const bench = isPlainObject(snapshot.benchmark) ? snapshot.benchmark : null;
  const tps = bench ? finiteNumber(bench.estimated_tokens_per_second) : null;
  if (tps !== null && tps !== 0) text += " - " + (nonEmptyText(bench.model) || "modèle") + " " + frenchFigure(tps) + " tok/s";
  detail.textContent = text;
  const actions = document.createElement("div");
  actions.className = "row-actions";
  for (const [attribute, label] of [
    ["data-restore-snapshot", "Recharger"],
    ["data-refresh-snapshot", "Actualiser catalogue"],
    ["data-delete-snapshot", "Supprimer"],
  ]) {
    const button = document.createElement("button");
    button.type = "button";
    button.setAttribute(attribute, String(snapshot.id ?? ""));
    button.textContent = label;
    actions.appendChild(button);
  }
  row.append(title, detail, actions);
  return row;
}

function renderHistory(snapshots) {
  localSnapshots = Array.isArray(snapshots) ? snapshots.filter(isPlainObject) : [];
  const list = own.historyList;
  if (own.copyHistoryBtn) own.copyHistoryBtn.disabled = localSnapshots.length === 0;
  if (!list) return;
  list.replaceChildren();
  if (!localSnapshots.length) {
    list.className = "list empty";
    list.textContent = SNAPSHOT_EMPTY_TEXT;
    return;
  }
  list.className = "list";
  for (const snapshot of localSnapshots.slice(0, SNAPSHOT_ROWS_SHOWN)) list.appendChild(snapshotRow(snapshot));
}

async function loadHistory() {
  try {
    renderHistory(await call("list_local_snapshots"));
  } catch (error) {
    localSnapshots = [];
    if (own.copyHistoryBtn) own.copyHistoryBtn.disabled = true;
    if (own.historyList) {
      own.historyList.className = "list empty";
      own.historyList.textContent = rejectionText(error);
    }
  }
}

export async function saveLocalSnapshot() {
  if (!currentScan()) return null;
  setStatus("Sauvegarde locale...");
  try {
    const snapshot = await call("save_local_snapshot", {
      scan: currentScan(),
      compatibility: currentVerdict() ?? null,
      benchmark: currentBenchmark() ?? null,
    });
    setStatus("Diagnostic sauvegardé: " + String(snapshot?.id ?? ""), "ok");
    await loadHistory();
    return snapshot;
  } catch (error) {
    setStatus(rejectionText(error), "bad");
    return null;
  }
}

function findLocalSnapshot(id) {
  return localSnapshots.find((snapshot) => String(snapshot.id) === String(id)) || null;
}

function restoreLocalSnapshot(id) {
  const snapshot = findLocalSnapshot(id);
  if (!snapshot) {
    setStatus("Snapshot local introuvable", "bad");
    return false;
  }
  lookup("replaceScan")?.(snapshot.scan ?? null);
  lookup("replaceVerdict")?.(snapshot.compatibility ?? null);
  lookup("replaceBenchmark")?.(snapshot.benchmark ?? null);
  lookup("replaceMarkdown")?.("");
  store.lastSyncedMachineId = null;
  store.lastSyncedBenchmarkFingerprint = "";
  store.lastShareReportUrl = "";
  store.readinessProof = { ...store.readinessProof, savedAccount: false, shared: false };
  if (currentScan()) lookup("renderScan")?.(currentScan());
  if (currentVerdict()) {
    lookup("renderCompatibility")?.(currentVerdict());
  } else {
    lookup("renderCompatibility")?.(null);
    lookup("replaceVerdict")?.(null);
    lookup("clearDecisionPack")?.();
  }
  if (currentBenchmark()) {
    redraw(["renderBenchmark"]);
  } else {
    lookup("showBenchmarkResultText")?.("Aucun benchmark dans ce snapshot.");
  }
  redraw(["renderArena", "renderStrategyBridge", "renderFieldTest"]);
  lookup("replaceChatResult")?.(null);
  lookup("resetChatResult")?.("Snapshot rechargé. Pose une question pour interroger un modèle local.");
  lookup("clearMemoryText")?.();
  lookup("showSnapshotSync")?.(
    "snapshot local",
    "Snapshot rechargé localement. Vous pouvez resynchroniser le PC pour recréer une machine compte.",
  );
  setStatus("Snapshot local rechargé", "ok");
  return true;
}

function renderSnapshotRefreshDelta(snapshot, oldRoot, newRoot) {
  const markdown = snapshotRefreshDeltaMarkdown(snapshot, oldRoot, newRoot);
  const delta = snapshotRefreshDelta(oldRoot, newRoot);
  lookup("replaceMarkdown")?.(markdown);
  lookup("showMemoryText")?.(markdown);
  const scan = isPlainObject(snapshot.scan) ? snapshot.scan : {};
  lookup("showSyncLines")?.([
    "Catalogue actualisé pour " + (nonEmptyText(scan.name) || "Machine IA locale"),
    "Score: " + delta.before + " -> " + delta.after,
    "Nouveaux modèles: " + (delta.models.length ? delta.models.join(", ") : "aucun changement compatible"),
    "Nouveaux upgrades: " + (delta.upgrades.length ? delta.upgrades.join(", ") : "aucun changement prioritaire"),
  ]);
}

async function refreshSnapshotCompatibility(id) {
  const snapshot = findLocalSnapshot(id);
  if (!snapshot || !isPlainObject(snapshot.scan)) {
    setStatus("Snapshot local introuvable ou sans scan", "bad");
    return;
  }
  const oldRoot = snapshotCompatibilityRoot(snapshot.compatibility);
  restoreLocalSnapshot(id);
  setStatus("Actualisation avec le catalogue Korvanta actuel...");
  const check = lookup("checkCompatibility");
  const payload = check ? await check() : null;
  if (!payload) return;
  renderSnapshotRefreshDelta(snapshot, oldRoot, snapshotCompatibilityRoot(payload));
  await saveLocalSnapshot();
  setStatus("Snapshot actualisé avec le catalogue actuel", "ok");
}

async function deleteLocalHistoryItem(id) {
  if (!window.confirm("Supprimer ce diagnostic de l'historique local ?")) return;
  setStatus("Suppression historique local...");
  try {
    renderHistory(await call("delete_local_snapshot", { snapshotId: String(id) }));
    setStatus("Diagnostic local supprime", "ok");
  } catch (error) {
    setStatus(rejectionText(error), "bad");
  }
}

async function clearLocalHistory() {
  if (!window.confirm("Vider tout l'historique local Korvanta sur cette machine ?")) return;
  setStatus("Vidage historique local...");
  try {
    renderHistory(await call("clear_local_snapshots"));
    setStatus("Historique local vide", "ok");
  } catch (error) {
    setStatus(rejectionText(error), "bad");
  }
}

async function copyLocalHistory() {
  if (!localSnapshots.length) {
    setStatus("Aucun historique local à copier", "warn");
    return;
  }
  await copyText(localHistoryMarkdown(), setStatus, "Historique local copié en Markdown");
}

function handleSnapshotClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  const button = target && target.closest("[data-restore-snapshot], [data-refresh-snapshot], [data-delete-snapshot]");
  if (!button) return;
  if (button.hasAttribute("data-restore-snapshot")) restoreLocalSnapshot(button.getAttribute("data-restore-snapshot"));
  else if (button.hasAttribute("data-refresh-snapshot")) {
    refreshSnapshotCompatibility(button.getAttribute("data-refresh-snapshot"));
  } else deleteLocalHistoryItem(button.getAttribute("data-delete-snapshot"));
}

export function installSnapshots(context) {
  call = context.call;
  own = context.elements;
  own.saveBtn?.addEventListener("click", () => saveLocalSnapshot());
  own.refreshHistoryBtn?.addEventListener("click", () => loadHistory());
  own.clearHistoryBtn?.addEventListener("click", () => clearLocalHistory());
  own.copyHistoryBtn?.addEventListener("click", () => copyLocalHistory());
  own.historyList?.addEventListener("click", handleSnapshotClick);
  context.registry.provide({ saveLocalSnapshot, snapshotModelTitle, localHistoryMarkdown });
  // a drawn scan can be saved
  context.bus.on("scan-changed", () => {
    if (own.saveBtn) own.saveBtn.disabled = false;
  });
  loadHistory();
}
