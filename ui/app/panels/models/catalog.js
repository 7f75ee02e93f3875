// The catalogue status panel (which catalogue versions the recommendations
// come from), its Markdown report and reload, and the buying links beside
// the upgrade advice.

import { runningLine } from "../../lib/running.js";
import { machineNode, setText } from "../../lib/dom.js";
import { extractModels, verdictDocument } from "../../lib/verdict.js";
import { currentContentSignals, currentDesktopManifest, currentRelease, currentScan, currentVerdict } from "../../lib/facts.js";
import { callCore, ui } from "./elements.js";
import { setStatus } from "../status/status.js";
import { modelLineText, renderCompatibility, upgradeText, verdictNewModels, verdictUpgrades } from "../machine/machine.js";
import { modelTitle } from "../../shared/model-refs.js";
import { greyWithReason, modelOfMomentState, ungrey } from "./cards.js";
import { lookup, provide } from "../../lib/registry.js";
import { KORVANTA_ORIGIN } from "../../lib/site.js";
import { failureDetail, finiteNumber, isPlainObject, nonEmptyText } from "../../lib/values.js";
import { copyText } from "../../lib/clipboard.js";

const KORVANTA_SITE_NAME = "korvanta.example";
const HERMES_AGENT_WATCH = Object.freeze({
  version: "v0.18.0",
  release: "Judgment Release",
  date: "2026-07-01",
  url: "https://github.com/NousResearch/hermes-agent/releases/tag/v0.18.0",
  summary: "MoA comme modèle virtuel, preuves de completion, /learn, /journey, mémoire visible et subagents en arrière-plan.",
});
const BUYING_GUIDES_CAP = 6;
const BUYING_LINKS_CAP = 5;

function signalTexts(list, count) {
  return (Array.isArray(list) ? list : []).slice(0, count).map((signal) => {
    if (!isPlainObject(signal)) return String(signal ?? "signal");
    const name = nonEmptyText(signal.label) || nonEmptyText(signal.key) || "signal";
    return finiteNumber(signal.count) !== null ? name + " (" + signal.count + ")" : name;
  });
}

function countOf(value) {
  return finiteNumber(value) ?? 0;
}

function catalogSnapshot(payload = currentVerdict()) {
  const manifest = isPlainObject(currentDesktopManifest()) ? currentDesktopManifest() : {};
  const verdict = verdictDocument(payload);
  const content = isPlainObject(currentContentSignals()) ? currentContentSignals() : {};
  const signals = isPlainObject(content.signals) ? content.signals : {};
  const text = (value) => (value === undefined || value === null ? "" : String(value));
  const fresh = verdictNewModels(verdict);
  const upgrades = verdictUpgrades(verdict);
  const blocked = Array.isArray(verdict.blocked_next) ? verdict.blocked_next : Array.isArray(verdict.blocked) ? verdict.blocked : [];
  const release = isPlainObject(currentRelease()) ? currentRelease() : {};
  return {
    manifest_catalog_version: text(manifest.catalog_version),
    manifest_upgrade_catalog_version: text(manifest.upgrade_catalog_version),
    manifest_content_signals_version: text(manifest.content_signals_version),
    diagnostic_catalog_version: text(verdict.catalog_version),
    diagnostic_upgrade_catalog_version: text(verdict.upgrade_catalog_version),
    content_signals_version: text(content.version),
    content_pages_scanned: countOf(content.pages_scanned),
    content_pages_with_signals: countOf(content.pages_with_signals),
    top_model_signals: signalTexts(signals.models, 4),
    top_hardware_signals: signalTexts(signals.hardware, 4),
    top_runtime_signals: signalTexts(signals.runtimes, 4),
    top_content_pages: (Array.isArray(content.top_pages) ? content.top_pages : [])
      .slice(0, 5)
      .map((page) => (isPlainObject(page) ? nonEmptyText(page.path) || nonEmptyText(page.title) : String(page ?? "")))
      .filter(Boolean),
    catalog_count: countOf(verdict.catalog_count),
    compatible_count: extractModels(verdict).length,
    blocked_count: blocked.length,
    new_count: fresh.length,
    upgrade_count: upgrades.length,
    new_models: fresh.slice(0, 5).map(modelTitle),
    upgrades: upgrades.slice(0, 5).map(upgradeText),
    release_build: text(release.build_id),
    checked_at: new Date().toISOString(),
  };
}

function catalogVersions(snapshot) {
  return {
    models: snapshot.diagnostic_catalog_version || snapshot.manifest_catalog_version || "non chargé",
    upgrades: snapshot.diagnostic_upgrade_catalog_version || snapshot.manifest_upgrade_catalog_version || "non chargé",
    signals: snapshot.content_signals_version || snapshot.manifest_content_signals_version || "non chargé",
  };
}

function catalogStatusRows(snapshot = catalogSnapshot()) {
  const versions = catalogVersions(snapshot);
  const moment = isPlainObject(currentScan()) ? modelOfMomentState() : null;
  const watch = HERMES_AGENT_WATCH;
  return [
    ["Moteur serveur", "Recommandations rafraîchies via " + KORVANTA_SITE_NAME + " : l'app lit les catalogues live sans attendre une nouvelle version de l'application."],
    ["Catalogue modèles", versions.models + (snapshot.catalog_count ? " - " + snapshot.catalog_count + " modèles suivis" : "")],
    ["Catalogue upgrades", versions.upgrades + (snapshot.upgrade_count ? " - " + snapshot.upgrade_count + " upgrade(s) proposés" : "")],
    ["Signaux contenus", versions.signals + (snapshot.content_pages_scanned ? " - " + snapshot.content_pages_scanned + " pages scannées" : "")],
    ["Modèles chauds", snapshot.top_model_signals.join(", ") || "En attente du radar éditorial."],
    ["Modèle du moment", moment ? moment.title + (moment.reference ? " - " + moment.reference : "") : "Après scan"],
    ["Matériel chaud", snapshot.top_hardware_signals.join(", ") || "En attente du radar éditorial."],
    ["Nouveautés machine", snapshot.new_models.join(", ") || "Aucune nouveauté compatible signalée pour l'instant."],
    ["Veille Hermes Agent", watch.version + " - " + watch.release + " (" + watch.date + ") : " + watch.summary],
    ["Prochains paliers", snapshot.blocked_count + " bloqué(s) proche(s), " + snapshot.compatible_count + " modèle(s) compatibles affichés."],
    [
      "IA assistée",
      "Prévu : synthèse optionnelle via API DeepSeek côté site pour expliquer les choix. Les règles VRAM/RAM/prix restent déterministes.",
    ],
  ];
}

// From a compatibility verdict, the current one by default.
export function renderCatalogStatus(payload = currentVerdict()) {
  const snapshot = catalogSnapshot(payload);
  const versions = catalogVersions(snapshot);
  setText(ui.catalogState, currentVerdict() ? "modèles " + versions.models : "manifeste");
  if (ui.catalogBox) {
    ui.catalogBox.classList.remove("empty");
    ui.catalogBox.replaceChildren(
      ...catalogStatusRows(snapshot).map(([title, text]) => {
        const row = machineNode("div", "catalog-row");
        row.append(machineNode("strong", "", title), machineNode("span", "", text));
        return row;
      }),
    );
  }
  if (ui.copyCatalogReportBtn) ungrey(ui.copyCatalogReportBtn);
  setRefreshCatalogButton();
  return snapshot;
}

export function catalogReportMarkdown(snapshot = catalogSnapshot()) {
  const versionOr = (value) => value || "non chargé";
  const watch = HERMES_AGENT_WATCH;
  const section = (title, items, empty) => ["", "## " + title, "", ...(items.length ? items.map((item) => "- " + item) : [empty])];
  const signals = [
    ...snapshot.top_model_signals.map((item) => "- Modèle : " + item),
    ...(snapshot.top_model_signals.length ? [] : ["- Aucun signal modèle chargé."]),
    ...snapshot.top_hardware_signals.map((item) => "- Matériel : " + item),
    ...(snapshot.top_hardware_signals.length ? [] : ["- Aucun signal matériel chargé."]),
    ...snapshot.top_runtime_signals.map((item) => "- Runtime : " + item),
    ...(snapshot.top_runtime_signals.length ? [] : ["- Aucun signal runtime chargé."]),
  ];
  return [
    "# État catalogues Korvanta Vovaz Helmora",
    "",
    "- Date : " + snapshot.checked_at,
    "- Catalogue modèles manifeste : " + versionOr(snapshot.manifest_catalog_version),
    "- Catalogue modèles diagnostic : " + versionOr(snapshot.diagnostic_catalog_version),
    "- Catalogue upgrades manifeste : " + versionOr(snapshot.manifest_upgrade_catalog_version),
    "- Catalogue upgrades diagnostic : " + versionOr(snapshot.diagnostic_upgrade_catalog_version),
    "- Signaux contenus manifeste : " + versionOr(snapshot.manifest_content_signals_version),
    "- Signaux contenus chargés : " + versionOr(snapshot.content_signals_version),
    "- Pages scannées : " + snapshot.content_pages_scanned,
    "- Veille Hermes Agent : " + watch.version + " " + watch.release + " (" + watch.date + ")",
    "- Source Hermes Agent : " + watch.url,
    "- Build release : " + versionOr(snapshot.release_build),
    "- Modèles suivis : " + (snapshot.catalog_count || "non communiqué"),
    "- Modèles compatibles affichés : " + snapshot.compatible_count,
    "- Modèles proches bloqués : " + snapshot.blocked_count,
    "- Nouveaux modèles utiles : " + snapshot.new_count,
    "- Upgrades proposés : " + snapshot.upgrade_count,
    ...section("Nouveaux modèles", snapshot.new_models, "- Aucun nouveau modèle compatible signalé."),
    "",
    "## Signaux éditoriaux",
    "",
    ...signals,
    ...section("Pages sources", snapshot.top_content_pages, "- Aucune page source chargée."),
    ...section("Upgrades proposés", snapshot.upgrades, "- Aucun upgrade proposé sur ce diagnostic."),
    "",
  ].join("\n");
}

export function copyCatalogReport() {
  return copyText(catalogReportMarkdown(), setStatus, "État catalogues copié");
}

// The refresh needs a scan, and says so while it waits for one.
function setRefreshCatalogButton() {
  const button = ui.refreshCatalogBtn;
  if (!button) return;
  if (currentScan()) ungrey(button);
  else greyWithReason(button, "Scan requis avant actualisation catalogue");
}

// A failed refresh, first in the catalogue box until the next drawing.
function showRefreshFailure(error) {
  if (!ui.catalogBox) return;
  ui.catalogBox.querySelector(".catalog-failure")?.remove();
  const row = machineNode("div", "catalog-row catalog-failure");
  row.append(machineNode("strong", "", "Actualisation impossible"), machineNode("span", "", failureDetail("Le catalogue n'a pas pu être relu depuis Korvanta.", error)));
  ui.catalogBox.classList.remove("empty");
  ui.catalogBox.prepend(row);
}

// the refresh, under its button
const refreshing = runningLine(() => ui.refreshCatalogBtn);

export async function refreshCatalogFromServer() {
  if (!currentScan()) {
    setStatus("Scan requis avant actualisation catalogue", "warn");
    return false;
  }
  if (ui.refreshCatalogBtn) greyWithReason(ui.refreshCatalogBtn, "Actualisation catalogue Korvanta...");
  setStatus("Actualisation catalogue Korvanta...");
  try {
    const payload = await refreshing.during("Actualisation du catalogue en cours", async () => {
      const signals = await callCore("fetch_content_signals");
      if (isPlainObject(signals)) lookup("replaceContentSignals")?.(signals);
      return callCore("check_compatibility", { scan: currentScan() });
    });
    renderCompatibility(payload);
    setStatus("Catalogue relu depuis Korvanta", "ok");
    return true;
  } catch (error) {
    showRefreshFailure(error);
    setStatus("Catalogue non relu : détail dans Catalogues Korvanta", "bad");
    return false;
  } finally {
    setRefreshCatalogButton();
  }
}

// ---- Buying links ----

// A path of the maker's site made absolute; an address elsewhere is refused.
function buyingGuideAddress(path) {
  const text = String(path ?? "").trim() || "/materiel";
  if (/^\/(?!\/)\S*$/.test(text)) return KORVANTA_ORIGIN + text;
  return text === KORVANTA_ORIGIN || /^https:\/\/korvanta\.example[/?#]\S*$/.test(text) ? text : "";
}

export function buildBuyingLinks(payload = currentVerdict(), upgrades = []) {
  const verdict = verdictDocument(payload);
  const links = [];
  const seen = new Set();
  const add = (title, text, path) => {
    const url = buyingGuideAddress(path);
    if (!url || seen.has(url)) return;
    seen.add(url);
    links.push({ title, text, url });
  };
  const guides = Array.isArray(verdict.buying_guides) ? verdict.buying_guides.filter(isPlainObject) : [];
  if (guides.length) {
    for (const guide of guides) {
      add(nonEmptyText(guide.title) || "Guide Korvanta", nonEmptyText(guide.text) || "Ouvrir le guide adapte a cette machine.", guide.url);
    }
    return links.slice(0, BUYING_GUIDES_CAP);
  }
  const scan = isPlainObject(currentScan()) ? currentScan() : {};
  const vram = finiteNumber(scan.vram_gb) ?? 0;
  const ram = finiteNumber(scan.ram_gb) ?? 0;
  const gpu = String(scan.gpu_name ?? "").toLowerCase();
  const free = finiteNumber(scan.storage_free_gb) ?? 0;
  const blocked = Array.isArray(verdict.blocked_next) ? verdict.blocked_next : Array.isArray(verdict.blocked) ? verdict.blocked : [];
  const texts = [...(upgrades || []).map(upgradeText), ...blocked.map(modelLineText)].join(" ").toLowerCase();
  add("Comparer les GPU IA locale", "Voir le guide principal VRAM, budgets et modèles compatibles.", "/materiel");
  if (vram > 0 && vram < 12) {
    add("Passer le cap 12 Go VRAM", "Le minimum confortable pour Ollama, Hermes et Qwen quantifies.", "/blog/rtx-3060-12go-ia-locale-2026");
  }
  if (vram >= 12 && vram < 16) {
    add(
      "12 Go ou 16 Go VRAM ?",
      "Voir quels modèles passent à 12 Go et ce que 16 Go change pour ton usage.",
      "/blog/vram-8-12-16-24-quel-modele-2026",
    );
  }
  if (vram >= 16 && vram < 24) {
    add("Atteindre le palier 24 Go", "Comparer RTX 3090, 4090 et gros modèles locaux.", "/blog/rtx-3090-occasion-deal-ia-2026");
  }
  if (vram >= 24 || gpu.includes("3090") || gpu.includes("4090")) {
    add("Exploiter une grosse VRAM", "Installer Qwen, Hermes et gros contextes sans gaspiller la machine.", "/profils-machines-ia-locale");
  }
  if (ram > 0 && ram < 32) add("RAM pour IA locale", "Priorité 32 Go minimum si la machine swap ou sature vite.", "/upgrade-ia");
  if (texts.includes("ssd") || texts.includes("stockage") || free < 80) {
    add("Stockage modèles Ollama", "Prévoir un SSD NVMe dédié si les modèles prennent trop de place.", "/blog/ollama-out-of-memory-solutions-2026");
  }
  add("Sauver cette config", "Ouvrir le compte Korvanta pour retrouver machines, benchmarks et RecallSmith.", "/compte");
  return links.slice(0, BUYING_LINKS_CAP);
}

provide({ renderCatalogStatus });
