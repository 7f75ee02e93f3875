// The page's memory document (notes joined by horizontal rules, four with a
// YAML front matter), the RecallSmith / Obsidian panel that shows, copies and
// downloads it, and the vault export and opening.

import { extractModels, verdictDocument } from "../../lib/verdict.js";
import { currentBenchmark, currentChatResult, currentScan, currentVerdict } from "../../lib/facts.js";
import { PANEL_NOT_INSTALLED, inShell } from "../../lib/commands.js";
import { lookup, provide } from "../../lib/registry.js";
import { elementMap } from "../../lib/dom.js";
import { store } from "../../lib/store.js";
import { IDS } from "./ids.js";
import { frenchFigure, isPlainObject, nonEmptyText, rejectionText } from "../../lib/values.js";
import { isOllamaModelInstalled, sameOllamaModel } from "../../shared/model-refs.js";
import { estimatedModelSizeLabel } from "../../shared/model-rules.js";
import { downloadTextFile, measurementHistory } from "../measurement/measurement.js";
import { benchmarkCardsMarkdown } from "./benchmark-cards.js";
import { demoMarkdown } from "./demo.js";
import { benchmarkPlacementLabel } from "../../shared/benchmark-labels.js";
import { copyText } from "../../lib/clipboard.js";

// The command call: the context's, from the panel's install on.
let call = () => Promise.reject(PANEL_NOT_INSTALLED);

// The memory text shown, held here; others read and replace it through the
// registry.
const held = { markdown: "" };
provide({
  currentMarkdown: () => held.markdown,
  replaceMarkdown: (text) => {
    held.markdown = String(text ?? "");
  },
  // what the box shows, null without the box
  memoryBoxText: () => (own.memoryText ? own.memoryText.value : null),
  // TEXT as the memory text, in the box, ready to copy and download; the
  // vault export enabled or not when VAULT is given
  writeMemoryText: (text, vault) => {
    held.markdown = String(text ?? "");
    if (own.memoryText) own.memoryText.value = held.markdown;
    for (const name of ["copyBtn", "downloadBtn"]) if (own[name]) own[name].disabled = false;
    if (vault !== undefined && own.vaultBtn) own.vaultBtn.disabled = !vault;
  },
  showVaultResult: (...nodes) => own.vaultResult?.replaceChildren(...nodes),
});

const MEMORY_SECTION_SEPARATOR = "\n\n---\n\n";
const MEMORY_SOURCE = "korvanta-local-helmora";
const MEMORY_TEST_MODEL = "qwen3:0.6b";
const MEMORY_DOWNLOAD_NAME = "MEMORY.md";

// The panel's own elements: read from the document when the module loads,
// then taken from the context the panel installs with.
let own = elementMap(IDS);

function setStatus(text, tone) {
  lookup("setStatus")?.(text, tone);
}

// What another panel offers: the function's answer, else the fallback when
// that panel is absent.
function ask(name, fallback, ...args) {
  const offered = lookup(name);
  return offered ? offered(...args) : fallback;
}

const VAULT_MANIFEST_ROWS = Object.freeze([
  ["INDEX.md", "sommaire du vault et liens vers les fiches utiles"],
  ["MANIFESTE.md", "inventaire des fichiers exportés et règles de mémoire locale"],
  ["00-Machine.md", "fiche matérielle CPU/RAM/GPU/VRAM et runtime"],
  ["01-Modeles-compatibles.md", "modèles recommandés et compatibles avec la machine"],
  ["02-Modeles-installes.md", "modèles Ollama déjà présents localement"],
  ["03-Benchmarks.md", "mesures locales, latence, tokens/s et erreurs éventuelles"],
  ["04-Achats-guides.md", "upgrades utiles seulement si un blocage est prouvé"],
  ["05-Dialogues-locaux.md", "réponses locales sauvegardées depuis le dialogue"],
  ["06-Dossier-configuration.md", "dossier technique contextualisé par la machine"],
  ["07-Rapport-partageable.md", "résumé court prêt à copier ou partager"],
  ["08-Fiches-modeles.md", "forces, usages et limites des modèles"],
  ["09-Catalogues-Korvanta.md", "versions des catalogues modèles/upgrades"],
  ["10-Journal-helmora.md", "journal complet RecallSmith et preuves privées sans contenu brut"],
  ["MEMORY.md", "mémoire principale exploitable par Obsidian ou un agent local"],
  ["HERMES.md", "règles Hermes Agent et garde-fous d'action"],
]);

// ---- Front matter and the report the notes read ----


function memoryYaml(pairs) {
  const kept = pairs.filter(([, value]) => value !== undefined && value !== null && value !== "");
  if (!kept.length) return "";
  return ["---", ...kept.map(([key, value]) => key + ": " + JSON.stringify(String(value))), "---"].join("\n") + "\n";
}

// A section: the front matter, an empty line, then the lines.
function memoryNote(pairs, lines) {
  const yaml = memoryYaml(pairs);
  return (yaml ? yaml + "\n" : "") + lines.join("\n");
}

function memoryValueText(value) {
  return value === undefined || value === null ? "" : String(value);
}

function memoryRecommendedRef() {
  const model = ask("topRecommendedModel", null);
  if (!model) return "";
  return ask("packActionableRef", "", model);
}

// The readiness report's members that the notes read; the readiness panel's
// own report when the page has one.
function memoryReadinessReport() {
  const report = ask("buildReadinessReport", null);
  if (isPlainObject(report)) return report;
  const pack = lookup("currentDecisionPack")();
  const ref = memoryRecommendedRef();
  const crafter = ask("currentLineCrafterResult", null);
  const twin = ask("digitalTwinSummary", null);
  return {
    machine: pack.machine,
    score: pack.score,
    verdict: currentVerdict() ? pack.verdict : "",
    next: pack.actions.map((action) => action.title + ": " + action.text),
    test_model: MEMORY_TEST_MODEL,
    recommended_model: {
      ref,
      installed: Boolean(ref && isOllamaModelInstalled(ref)),
    },
    generated_at: pack.generated_at,
    arena: { memory: "" },
    lineCrafter: crafter
      ? { before_score: crafter.before?.score ?? null, after_score: crafter.after?.score ?? null }
      : null,
    models: pack.models.map((model) => ({ title: model.name, command: model.command, reason: model.detail })),
    upgrades: pack.upgrades.map((upgrade) => ({ title: upgrade.label, reason: upgrade.reason })),
    recommendation_engine: null,
    upgrade_digital_twin: twin,
  };
}

function memoryScoreText(report) {
  if (report.score !== null && report.score !== undefined) return report.score + "/100";
  return "non calculé" + (nonEmptyText(report.score_reason) ? " (" + report.score_reason + ")" : "");
}

function memoryCrafterText(report) {
  const crafter = report.lineCrafter;
  if (!crafter || crafter.before_score === null || crafter.before_score === undefined) return "non lancé";
  return crafter.before_score + "/100 -> " + crafter.after_score + "/100";
}

function memoryNext(report, count) {
  return (Array.isArray(report.next) ? report.next : []).slice(0, count).map((action) => "- " + action);
}

// ---- The sections ----

function memoryVaultIndex(report = memoryReadinessReport()) {
  const m = report.machine;
  const next = memoryNext(report, 4);
  return memoryNote(
    [["type", "index"], ["source", MEMORY_SOURCE], ["generated_at", report.generated_at], ["machine", m.name],
      ["score", report.score]],
    [
      "# MEMORY - Korvanta Vovaz Helmora",
      "",
      "## Résumé utile",
      "",
      "- Machine : " + m.gpu + " · " + vramPhrase(m.vram) + " · " + m.ram + " RAM",
      "- Score : " + memoryScoreText(report),
      "- Modèle test : " + memoryValueText(report.test_model),
      "- Modèle suivant : " + (memoryValueText(report.recommended_model?.ref) || "à déterminer"),
      "- Rapport partagé : " + (store.lastShareReportUrl || "non partagé"),
      "",
      "## Fichiers logiques du vault",
      "",
      "- `MEMORY.md` : décisions utiles, prochaine action, résumé exploitable.",
      "- `MANIFESTE.md` : liste des fichiers exportés et règle de mémoire.",
      "- `00-Machine.md` : machine, runtimes, RAM, GPU, VRAM et état Ollama.",
      "- `01-Modeles-compatibles.md` : modèles recommandés et compatibles.",
      "- `02-Modeles-installes.md` : modèles Ollama déjà présents localement.",
      "- `03-Benchmarks.md` : mesures locales, erreurs et lecture Comparaison.",
      "- `10-Journal-helmora.md` : journal complet, dont les preuves privées sans contenu brut.",
      "- `HERMES.md` : rôle Hermes Agent, limites et actions confirmées.",
      "",
      "## Prochaine action",
      "",
      ...(next.length ? next : ["- Lancer un benchmark local."]),
    ],
  );
}

function memoryVaultManifest(report = memoryReadinessReport()) {
  return memoryNote(
    [["type", "vault_manifest"], ["source", MEMORY_SOURCE], ["generated_at", report.generated_at],
      ["machine", report.machine.name]],
    [
      "# Manifeste vault Obsidian",
      "",
      "Ce manifeste décrit les fichiers exportés par Korvanta Vovaz Helmora. Il évite de transformer RecallSmith en simple bloc de logs.",
      "",
      "## Fichiers exportés",
      "",
      ...VAULT_MANIFEST_ROWS.map(([file, purpose]) => "- [[" + file + "]] - " + purpose),
      "",
      "## Règle de mémoire",
      "",
      "- Garder les preuves utiles : machine, modèles, benchmarks, décisions, prompts et dialogues validés.",
      "- Ne pas envoyer de conversations personnelles au compte Korvanta sans action explicite.",
      "- Utiliser Hermes pour résumer et relier les notes, pas pour agir sans confirmation.",
    ],
  );
}

// "24 Go VRAM"; a label that names its memory already stays as it is.
function vramPhrase(label) {
  return /Go$/.test(label) ? label + " VRAM" : label;
}

function memoryMachineLines(m) {
  return ["- CPU : " + m.cpu, "- RAM : " + m.ram, "- GPU : " + m.gpu, "- VRAM : " + m.vram, "- OS : " + m.os, "- Ollama : " + m.ollama];
}

function localContextMemory(report = memoryReadinessReport()) {
  const m = report.machine;
  const models = Array.isArray(report.models) ? report.models : [];
  const upgrades = Array.isArray(report.upgrades) ? report.upgrades : [];
  return memoryNote(
    [["type", "local_context"], ["source", MEMORY_SOURCE], ["machine", m.name], ["gpu", m.gpu], ["ollama", m.ollama]],
    [
      "# LOCAL_CONTEXT - Machine IA locale",
      "",
      ...memoryMachineLines(m),
      "",
      "## Modèles à retenir",
      "",
      ...(models.length
        ? models.map((model) => "- " + model.title + " : " + (model.command || "commande absente") + " - " + memoryValueText(model.reason))
        : ["- Aucun modèle conseillé dans ce rapport."]),
      "",
      "## Upgrades",
      "",
      ...(upgrades.length
        ? upgrades.map((upgrade) => "- " + upgrade.title + " : " + (upgrade.reason || "à vérifier"))
        : ["- Aucun upgrade prioritaire."]),
    ],
  );
}

function hermesAgentMemory(report = memoryReadinessReport()) {
  const ref = memoryValueText(report.recommended_model?.ref);
  const m = report.machine;
  return memoryNote(
    [["type", "hermes_agent"], ["source", MEMORY_SOURCE], ["model", ref || "hermes"],
      ["status", report.recommended_model?.installed ? "installed" : "candidate"]],
    [
      "# HERMES - Agent local contrôlé",
      "",
      "Hermes doit rester le copilote local du helmora : mémoire, décisions, notes projet et actions confirmées.",
      "",
      "## Règles",
      "",
      "- Lire le contexte machine et les benchmarks avant de recommander un modèle.",
      "- Proposer une mémoire candidate avant écriture dans Obsidian.",
      "- Demander confirmation avant installation, suppression, sync ou publication.",
      "- Ne pas générer ni backtester de stratégies financières dans Korvanta.",
      "",
      "## Contexte actuel",
      "",
      "- Machine : " + m.gpu + " · " + vramPhrase(m.vram),
      "- Meilleur modèle mémoire : " + (memoryValueText(report.arena?.memory) || ref || "à tester"),
      "- LineCrafter, grille heuristique : " + memoryCrafterText(report),
    ],
  );
}

function memoryMachineCard(report = memoryReadinessReport()) {
  const m = report.machine;
  const next = memoryNext(report, 5);
  return memoryNote(
    [["type", "machine"], ["source", MEMORY_SOURCE], ["machine", m.name], ["gpu", m.gpu], ["vram", m.vram],
      ["score", report.score]],
    [
      "# Fiche machine Korvanta",
      "",
      "- Machine : " + m.name,
      ...memoryMachineLines(m),
      "- Score IA locale : " + memoryScoreText(report),
      "",
      "## Décision",
      "",
      report.verdict || "Diagnostic non calculé.",
      "",
      "## Prochaine action",
      "",
      ...(next.length ? next : ["- Lancer un benchmark local puis sauvegarder le rapport."]),
    ],
  );
}

function memorySameModel(a, b) {
  return sameOllamaModel(a, b);
}

function memoryLatestBenchmark(ref) {
  const ok = (entry) => isPlainObject(entry) && entry.success === true && memorySameModel(entry.model, ref);
  if (ok(currentBenchmark())) return currentBenchmark();
  return measurementHistory().find(ok) || null;
}

function memoryModelCards(report = memoryReadinessReport()) {
  const starter = { name: "Qwen3 test léger", params: "0.6B", ollama: MEMORY_TEST_MODEL };
  const entries = [[starter, 0], ...extractModels(verdictDocument(currentVerdict())).slice(0, 8).map((m, i) => [m, i])];
  const recommended = memoryValueText(report.recommended_model?.ref);
  const lines = [
    "# Fiches modèles Korvanta",
    "",
    "Ces fiches séparent le modèle test, le modèle recommandé et les modèles compatibles à comparer.",
  ];
  for (const [model, position] of entries) {
    const ref = ask("packActionableRef", "", model);
    const title = (ask("packModelName", "modèle", model) + " " + memoryValueText(isPlainObject(model) ? model.params : "")).trim();
    let role = "compatible";
    if (ref && memorySameModel(ref, MEMORY_TEST_MODEL)) role = "test léger";
    else if (ref && ref === recommended) role = "modèle recommandé";
    else if (position <= 2) role = "candidat prioritaire";
    const info = ask("modelInfo", null, ref || title) || {};
    const size = ref ? estimatedModelSizeLabel(ref) : "";
    const installed = ref && isOllamaModelInstalled(ref);
    const bench = ref ? memoryLatestBenchmark(ref) : null;
    lines.push(
      "",
      "## " + title,
      "",
      "- Rôle : " + role,
      "- Référence Ollama : " + (ref || "non actionnable dans l'app"),
      "- Statut : " + (ref ? (installed ? "installé" : "à installer") : "compatible non piloté ici"),
      "- Force : " + memoryValueText(info.strength),
      "- Usage : " + memoryValueText(info.fit),
      "- Limite : " + memoryValueText(info.limit),
      "- Taille estimée : " + (size || "variable"),
      bench
        ? "- Dernier benchmark : " + frenchFigure(bench.estimated_tokens_per_second ?? 0) + " tok/s, " + frenchFigure(bench.elapsed_ms ?? 0) + " ms"
        : "- Dernier benchmark : non mesuré",
      ref ? "- Commande : " + ask("packCommandLabel", "ollama") + " run " + ref : "- Commande : non fournie",
    );
  }
  return lines.join("\n");
}

export function memoryBenchmarkCards() {
  return benchmarkCardsMarkdown({
    history: measurementHistory(),
    comparison: ask("arenaReportSummary", null),
    recommendation: ask("recommendationReportSnapshot", null),
    labels: {
      speed: (entry) => ask("packSpeedLabel", "", entry),
      method: (entry) => ask("packMeasurementLabel", "", entry),
      placement: benchmarkPlacementLabel,
    },
  });
}

function memoryDecisionCard(report = memoryReadinessReport()) {
  const pack = lookup("currentDecisionPack")();
  const engine = isPlainObject(report.recommendation_engine) ? report.recommendation_engine : null;
  const twin = isPlainObject(report.upgrade_digital_twin) ? report.upgrade_digital_twin : null;
  const next = Array.isArray(report.next) ? report.next : [];
  const winner = engine && isPlainObject(engine.winner) ? engine.winner : null;
  return [
    "# Décisions et prochaines actions",
    "",
    "## Décisions",
    "",
    "- Modèle test : " + (memoryValueText(report.test_model) || MEMORY_TEST_MODEL),
    "- Deuxième modèle : " + (memoryValueText(report.recommended_model?.ref) || "non déterminé"),
    "- Recommandation mesurée : " + (memoryValueText(engine?.verdict) || "non lancée"),
    winner ? "- Modèle à garder : " + winner.model + " (" + winner.score + "/100, confiance " + engine.confidence + ")" : "",
    "- Digital Twin : " +
      (twin ? memoryValueText(twin.decision?.label) + " · " + memoryValueText(twin.compatibility?.status) : "non calculé"),
    "- LineCrafter, grille heuristique : " + memoryCrafterText(report),
    "- Rapport partagé : " + (store.lastShareReportUrl || "non partagé"),
    "",
    "## Actions à faire",
    "",
    ...(next.length
      ? next.map((action) => "- " + action)
      : ["- Sauvegarder la machine puis relancer un benchmark avec un modèle plus sérieux."]),
    "",
    "## Dossier de configuration utile",
    "",
    ...(pack.upgrades.length
      ? pack.upgrades.map(
          (u) => "- " + u.label + (u.price ? " (" + u.price + ")" : "") + " : " + (u.reason || "à vérifier"),
        )
      : ["- Aucun achat prioritaire calculé."]),
  ].join("\n");
}

// The Markdown of another panel, when that panel is on the page and has
// something to say.
function optionalMemorySection(name, ...args) {
  const build = lookup(name);
  if (!build) return "";
  try {
    return memoryValueText(build(...args));
  } catch (error) {
    return "";
  }
}

// The length of another panel's stored list, 0 when that panel is absent.
function memoryListLength(readerName) {
  const read = lookup(readerName);
  if (!read) return 0;
  try {
    const list = read();
    return Array.isArray(list) ? list.length : 0;
  } catch (error) {
    return 0;
  }
}

export function helmoraMemoryMarkdown() {
  const report = memoryReadinessReport();
  const twin = ask("digitalTwinSummary", null);
  const crafter = ask("currentLineCrafterResult", null);
  const history = measurementHistory();
  const sections = [
    memoryVaultIndex(report),
    memoryVaultManifest(report),
    localContextMemory(report),
    hermesAgentMemory(report),
    memoryMachineCard(report),
    memoryModelCards(report),
    memoryBenchmarkCards(report),
    memoryDecisionCard(report),
    optionalMemorySection("readinessReportMarkdown", report),
    optionalMemorySection("capabilityPassportMarkdown"),
    optionalMemorySection("localCapabilityBridgeMarkdown"),
    twin ? optionalMemorySection("digitalTwinMarkdown") : "",
    optionalMemorySection("arenaRunMarkdown"),
    optionalMemorySection("privateWorkloadMarkdown"),
    crafter ? optionalMemorySection("lineCrafterMarkdown", crafter) : "",
    currentChatResult() && nonEmptyText(currentChatResult().output_text || currentChatResult().output_preview)
      ? optionalMemorySection("localChatMemoryMarkdown", currentChatResult())
      : "",
    memoryListLength("readChatHistory") ? optionalMemorySection("chatHistoryMarkdown") : "",
    history.length ? optionalMemorySection("benchmarkHistoryMarkdown", history) : "",
    memoryListLength("readPromptLibrary") ? optionalMemorySection("promptLibraryMarkdown") : "",
  ];
  return sections.filter((section) => section.trim() !== "").join(MEMORY_SECTION_SEPARATOR);
}

// ---- The panel ----

export function setMemoryButtons(enabled) {
  for (const name of ["copyBtn", "downloadBtn", "vaultBtn"]) if (own[name]) own[name].disabled = !enabled;
}

async function generateMemory() {
  if (!currentScan()) return;
  try {
    let markdown = helmoraMemoryMarkdown();
    if (!markdown.trim()) {
      markdown = inShell
        ? memoryValueText(await call("generate_recallsmith", { scan: currentScan(), compatibility: currentVerdict() ?? null }))
        : demoMarkdown();
    }
    held.markdown = markdown;
    if (own.memoryText) own.memoryText.value = markdown;
    setMemoryButtons(true);
    setStatus("Journal RecallSmith prêt", "ok");
  } catch (error) {
    setStatus(rejectionText(error), "bad");
  }
}

function currentMemoryText() {
  return (own.memoryText ? own.memoryText.value : "") || held.markdown;
}

async function copyMemory() {
  await copyText(currentMemoryText(), setStatus, "Note RecallSmith copiée");
}

function downloadMemory() {
  downloadTextFile(MEMORY_DOWNLOAD_NAME, currentMemoryText(), "text/markdown;charset=utf-8");
  setStatus("Note RecallSmith téléchargée", "ok");
}

function showVaultResult(path, files) {
  const result = own.vaultResult;
  if (!result) return;
  const strong = document.createElement("strong");
  strong.textContent = path || "Vault créé";
  const list = document.createElement("span");
  list.textContent = " " + files.join(", ");
  result.replaceChildren(strong, list);
}

async function exportVault() {
  if (!currentScan()) return;
  setStatus("Export Obsidian en cours...");
  if (own.vaultBtn) own.vaultBtn.disabled = true;
  try {
    const memoryMarkdown =
      (own.memoryText ? own.memoryText.value.trim() : "") || held.markdown || helmoraMemoryMarkdown();
    const answer = await call("export_obsidian_vault", {
      scan: currentScan(),
      compatibility: currentVerdict() ?? null,
      benchmark: currentBenchmark() ?? null,
      memoryMarkdown,
    });
    const path = memoryValueText(answer?.path);
    const files = Array.isArray(answer?.files) ? answer.files.map(memoryValueText) : [];
    if (inShell) store.lastVaultPath = path;
    showVaultResult(path, files);
    if (own.openVaultBtn) own.openVaultBtn.disabled = !store.lastVaultPath;
    setStatus("Vault Obsidian exporté", "ok");
  } catch (error) {
    if (own.vaultResult) own.vaultResult.textContent = rejectionText(error);
    setStatus(rejectionText(error), "bad");
  } finally {
    if (own.vaultBtn) own.vaultBtn.disabled = !currentScan();
  }
}

async function openVault() {
  if (!inShell) {
    setStatus("Ouverture du dossier vault disponible uniquement dans l'application desktop", "warn");
    return;
  }
  if (!store.lastVaultPath) {
    setStatus("Aucun vault exporté dans cette session", "bad");
    return;
  }
  try {
    await call("open_obsidian_vault", { path: store.lastVaultPath });
    setStatus("Dossier vault ouvert", "ok");
  } catch (error) {
    setStatus(rejectionText(error), "bad");
  }
}

// A text shown in the memory box, its copy and download enabled.
function showMemoryText(markdown) {
  if (own.memoryText) own.memoryText.value = markdown;
  for (const name of ["copyBtn", "downloadBtn"]) if (own[name]) own[name].disabled = false;
}

// After a snapshot is reloaded: the box emptied, the vault export available
// with a scan, its opening with a vault exported in this session.
function clearMemoryText() {
  if (own.memoryText) own.memoryText.value = "";
  for (const name of ["copyBtn", "downloadBtn"]) if (own[name]) own[name].disabled = true;
  if (own.vaultBtn) own.vaultBtn.disabled = !currentScan();
  if (own.openVaultBtn) own.openVaultBtn.disabled = !store.lastVaultPath;
}

export function installMemory(context) {
  call = context.call;
  own = context.elements;
  own.memoryBtn?.addEventListener("click", () => generateMemory());
  own.copyBtn?.addEventListener("click", () => copyMemory());
  own.downloadBtn?.addEventListener("click", () => downloadMemory());
  own.vaultBtn?.addEventListener("click", () => exportVault());
  own.openVaultBtn?.addEventListener("click", () => openVault());
  if (own.vaultResult && !own.vaultResult.textContent) {
    own.vaultResult.textContent = "Le vault Obsidian local sera créé dans le dossier app Korvanta.";
  }
  context.registry.provide({ helmoraMemoryMarkdown, setMemoryButtons, showMemoryText, clearMemoryText });
  // a drawn scan gives the memory and its vault export
  context.bus.on("scan-changed", () => {
    for (const button of [own.memoryBtn, own.vaultBtn]) if (button) button.disabled = false;
  });
}
