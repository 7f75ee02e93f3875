// The "Bilan de cette machine" panel: the readiness report as a summary to
// act on, its copy, memory, account and share buttons, and the beta recipe
// that the core writes beside the executable.

import { setText } from "../../lib/dom.js";
import { currentAnalysisError, currentBenchmark, currentScan } from "../../lib/facts.js";
import { PANEL_NOT_INSTALLED, inShell } from "../../lib/commands.js";
import { setStatus } from "../status/status.js";
import { normalizeOllamaRef, sameOllamaModel } from "../../shared/model-refs.js";
import { readBenchmarkHistory } from "../../shared/model-rules.js";
import { downloadTextFile } from "../measurement/measurement.js";
import { readinessMarkdown, readinessReport, readinessSummaryText } from "./report.js";
import {
  offered,
  readinessFigure,
  readinessFlightRecorder,
  readinessHook,
  readinessSentence,
  readinessText,
  readinessVram,
} from "./sections.js";
import { lookup, provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { KORVANTA_ORIGIN } from "../../lib/site.js";
import { finiteNumber, frenchGigabytes, isPlainObject, nonEmptyText, rejectionText } from "../../lib/values.js";
import { ollamaVersionLabel } from "../../shared/benchmark-labels.js";
import { copyText } from "../../lib/clipboard.js";

// The command call: the context's, from the panel's install on.
let call = () => Promise.reject(PANEL_NOT_INSTALLED);

// When the report was generated (0 before, and again after a new scan).
const held = { reportGeneratedAt: 0 };
provide({
  currentReportTime: () => held.reportGeneratedAt,
  replaceReportTime: (at) => {
    held.reportGeneratedAt = Number(at) || 0;
  },
  forgetReportTime: () => {
    held.reportGeneratedAt = 0;
  },
});

const RECIPE_FILE_NAME = "RECETTE-RESULTAT.json";
const RECIPE_AUTOSAVE_MS = 700;
const RELEASE_METADATA_URL = KORVANTA_ORIGIN + "/api/releases/latest";

function readinessNode(tag, className = "", text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

function readinessButton(label, attributes = {}) {
  const button = readinessNode("button", "", label);
  button.type = "button";
  for (const [name, value] of Object.entries(attributes)) button.setAttribute(name, value);
  return button;
}

// The panel's own elements, from its context at install.
let el = {};

// The machine panel redraws the panels that show what this one changed.
function redrawOthers(names) {
  lookup("redrawMachineDependents")?.(names);
}

// ---- Benchmark lookups ----

function benchmarkSpeedFor(reference) {
  const ref = normalizeOllamaRef(reference);
  if (!ref) return null;
  const current = currentBenchmark();
  if (isPlainObject(current) && current.success === true && sameOllamaModel(current.model, ref)) {
    return finiteNumber(Number(current.estimated_tokens_per_second));
  }
  const entry = readBenchmarkHistory().find((item) => item.success === true && sameOllamaModel(item.model, ref));
  return entry ? finiteNumber(Number(entry.estimated_tokens_per_second)) : null;
}

// ---- Beta recipe ----

function recipeReleaseProof() {
  const proof = readinessHook("releaseProof");
  return isPlainObject(proof) ? proof : {};
}

const recipeNumber = (value) => finiteNumber(Number(value)) ?? 0;

// What the recipe says of the report: its parts present, and whether it was
// copied, saved to the account and shared.
function recipeReportEvidence(report, ref, benchmark) {
  const arena = isPlainObject(report.arena) ? report.arena : {};
  const crafter = report.lineCrafter;
  return {
    has_score: report.score !== null,
    has_best_model: nonEmptyText(arena.compromise) || nonEmptyText(arena.assistant) || Boolean(ref),
    has_speed: Boolean(benchmark && recipeNumber(benchmark.estimated_tokens_per_second) !== 0),
    has_prompt: Boolean(crafter && nonEmptyText(crafter.optimized)),
    has_upgrade: report.upgrades.length > 0,
    has_next_actions: report.next.length > 0,
    copied: store.readinessProof.copied === true,
    saved_account: store.readinessProof.savedAccount === true && Boolean(store.lastSyncedMachineId),
    shared: store.readinessProof.shared === true && nonEmptyText(store.lastShareReportUrl),
    share_url: readinessText(store.lastShareReportUrl),
  };
}

// The measured benchmark as the recipe carries it, null without one.
function recipeBenchmarkEvidence(benchmark) {
  if (!benchmark) return null;
  return {
    model: readinessText(benchmark.model),
    tokens_per_second: recipeNumber(benchmark.estimated_tokens_per_second),
    elapsed_ms: recipeNumber(benchmark.elapsed_ms),
    execution_mode: readinessText(benchmark.execution_mode, "auto"),
    runtime_processor: readinessText(benchmark.runtime_processor, "unknown"),
    gpu_offload_percent: recipeNumber(benchmark.runtime_gpu_offload_percent),
    measurement_source: readinessText(benchmark.measurement_source),
  };
}

export function windowsRecipeEvidence(report = readinessReport()) {
  const flow = offered("prepareFlowState")();
  const proof = recipeReleaseProof();
  const scan = isPlainObject(currentScan()) ? currentScan() : {};
  const recommended = report.recommended_model;
  const ref = recommended ? recommended.ref : "";
  const benchmark = isPlainObject(report.benchmark) ? report.benchmark : null;
  const number = recipeNumber;
  const releaseUrl = nonEmptyText(proof.url)
    ? String(proof.url).startsWith("http")
      ? String(proof.url)
      : KORVANTA_ORIGIN + String(proof.url)
    : RELEASE_METADATA_URL;
  const recipe = {
    ok: false,
    tested_at: new Date().toISOString(),
    tester: "",
    machine: readinessText(isPlainObject(currentScan()) ? report.machine.name : "") || readinessText(isPlainObject(currentScan()) ? report.machine.gpu : ""),
    app_version: readinessText(proof.app_version, "0.1.1"),
    release_channel: readinessText(proof.channel, "beta"),
    platform: "windows-x64",
    build_id: readinessText(proof.build_id),
    release_freshness_ok: proof.release_freshness_ok === true || proof.freshness_ok === true,
    native_flow: {
      scan: flow.scanned,
      ollama_install_or_ready: flow.ollamaReady,
      qwen_install_or_ready: flow.modelReady,
      qwen_benchmark: flow.benchmarkReady,
      linecrafter: flow.promptReady,
      dialogue: flow.chatReady,
      arena: flow.arenaReady,
      readiness_report: flow.reportReady,
    },
    second_model: {
      ref,
      installed: Boolean(recommended && recommended.installed),
      benchmarked: Boolean(recommended && recommended.benchmarked),
      tokens_per_second: ref ? benchmarkSpeedFor(ref) : null,
    },
    report: recipeReportEvidence(report, ref, benchmark),
    public_release: {
      name: readinessText(proof.file_name),
      sha256: readinessText(proof.sha256),
      url: releaseUrl,
    },
    machine_evidence: {
      cpu: isPlainObject(currentScan()) ? readinessText(scan.cpu_name) : "",
      ram_gb: number(scan.ram_gb),
      gpu: isPlainObject(currentScan()) ? report.machine.gpu : "",
      vram_gb: number(scan.vram_gb),
      os: isPlainObject(currentScan()) ? report.machine.os : "",
    },
    benchmark_evidence: recipeBenchmarkEvidence(benchmark),
    notes: "",
  };
  const missing = windowsRecipeMissingSteps(recipe);
  recipe.ok = missing.length === 0;
  recipe.notes = recipe.ok ? "Recette générée depuis Korvanta Vovaz Helmora." : "Recette incomplète : " + missing.join(" ; ");
  return recipe;
}

export function windowsRecipeMissingSteps(recipe) {
  const flowSteps = [
    "scanner le PC",
    "installer ou détecter Ollama",
    "installer qwen3:0.6b",
    "tester qwen3:0.6b",
    "optimiser le prompt avec LineCrafter",
    "envoyer une question dans Dialogue local",
    "lancer la Comparaison locale",
    "afficher le rapport machine prête",
  ];
  const reportSteps = {
    has_score: "avoir un score",
    has_best_model: "avoir un meilleur modèle ou un deuxième modèle",
    has_speed: "avoir une vitesse benchmark",
    has_prompt: "avoir un prompt optimisé",
    has_upgrade: "avoir un upgrade utile",
    has_next_actions: "avoir des prochaines actions",
    copied: "cliquer Copier rapport",
    saved_account: "cliquer Sauver compte",
    shared: "cliquer Partager",
  };
  const missing = [];
  Object.values(recipe.native_flow).forEach((done, index) => {
    if (done !== true) missing.push(flowSteps[index]);
  });
  const second = recipe.second_model;
  if (!second.ref) missing.push("obtenir un deuxième modèle recommandé");
  else if (!second.installed && !second.benchmarked) missing.push("installer ou benchmarker " + second.ref);
  for (const [key, step] of Object.entries(reportSteps)) if (recipe.report[key] !== true) missing.push(step);
  if (recipe.release_freshness_ok !== true) missing.push("utiliser la dernière release publique");
  return missing;
}

export function windowsRecipeStatus(recipe, action) {
  if (recipe.ok) return "Recette bêta complète " + action;
  return "Recette " + action + ", encore à faire : " + windowsRecipeMissingSteps(recipe).slice(0, 4).join(" ; ");
}

export function windowsRecipeStatusKind(recipe) {
  return recipe.ok ? "ok" : "warn";
}

function windowsRecipeFileText(recipe) {
  return JSON.stringify(recipe, null, 2) + "\n";
}

// The pending write of the recipe file, one at a time.
let recipeAutoSaveTimer = null;

function queueWindowsRecipeAutosave() {
  if (!inShell || !isPlainObject(currentScan())) return;
  if (recipeAutoSaveTimer) clearTimeout(recipeAutoSaveTimer);
  recipeAutoSaveTimer = setTimeout(() => {
    recipeAutoSaveTimer = null;
    let content;
    try {
      content = windowsRecipeFileText(windowsRecipeEvidence());
    } catch (error) {
      console.error("Recipe autosave failed", error);
      return;
    }
    call("write_windows_recipe_file", { content }).catch((error) => console.error("Recipe autosave failed", error));
  }, RECIPE_AUTOSAVE_MS);
}

export function copyWindowsRecipeEvidence() {
  if (!isPlainObject(currentScan())) return setStatus("Scan requis avant recette bêta", "warn");
  const recipe = windowsRecipeEvidence();
  return readinessClipboard(JSON.stringify(recipe, null, 2), windowsRecipeStatus(recipe, "copiée"), windowsRecipeStatusKind(recipe));
}

export async function downloadWindowsRecipeEvidence() {
  if (!isPlainObject(currentScan())) return setStatus("Scan requis avant téléchargement recette bêta", "warn");
  const recipe = windowsRecipeEvidence();
  const text = windowsRecipeFileText(recipe);
  if (inShell) {
    try {
      const path = readinessText(await call("write_windows_recipe_file", { content: text }));
      if (recipe.ok) setStatus(RECIPE_FILE_NAME + " écrit : " + path, "ok");
      else setStatus(windowsRecipeStatus(recipe, "écrite") + " (" + path + ")", "warn");
      return;
    } catch (error) {
      setStatus("Écriture native impossible, téléchargement navigateur: " + rejectionText(error), "warn");
      downloadTextFile(RECIPE_FILE_NAME, text, "application/json;charset=utf-8");
      return;
    }
  }
  downloadTextFile(RECIPE_FILE_NAME, text, "application/json;charset=utf-8");
  setStatus(windowsRecipeStatus(recipe, "téléchargée"), windowsRecipeStatusKind(recipe));
}

// ---- Copy, memory, account and share ----

function readinessClipboard(text, done, tone = "ok") {
  return copyText(text, setStatus, done, { tone });
}

export function copyReadinessSummary() {
  if (!isPlainObject(currentScan())) return setStatus("Scan requis avant résumé machine prête", "warn");
  return readinessClipboard(readinessSummaryText(readinessReport()), "Résumé machine prête copié");
}

export async function copyReadinessReport() {
  if (!isPlainObject(currentScan())) return setStatus("Scan requis avant rapport machine prête", "warn");
  const copied = await readinessClipboard(readinessMarkdown(readinessReport()), "Rapport machine prête copié");
  if (!copied) return;
  store.readinessProof.copied = true;
  store.readinessProof.benchmarkFingerprint = offered("proofBenchmarkFingerprint")(offered("journeyProofBenchmark")());
  redrawOthers(["renderPrimaryAction"]);
  renderReadiness();
}

function fillReadinessMemory() {
  const markdown = offered("helmoraMemoryMarkdown")();
  lookup("writeMemoryText")?.(markdown);
  held.reportGeneratedAt = Date.now();
  offered("setMemoryButtons")(true);
}

export function saveReadinessToMemory() {
  if (!isPlainObject(currentScan())) return setStatus("Scan requis avant ajout RecallSmith", "warn");
  fillReadinessMemory();
  lookup("showVaultResult")?.(
    readinessNode("strong", "", "RecallSmith prêt pour Obsidian"),
    readinessNode("span", "", " Sections : MEMORY, manifeste vault, machine, modèles, benchmarks, Hermes, décisions et journal helmora."),
  );
  setStatus("Vault RecallSmith généré : machine, modèles, benchmarks et décisions", "ok");
  redrawOthers(["renderPreparePanel", "renderFirstTest"]);
  renderReadiness();
}

export function generateFinalHelmoraReport() {
  if (!isPlainObject(currentScan())) return setStatus("Scan requis avant rapport final", "warn");
  fillReadinessMemory();
  setStatus("Rapport final généré : il est affiché dans Bilan machine et prêt pour les exports", "ok");
  redrawOthers(["renderPreparePanel", "renderFirstTest"]);
  renderReadiness();
  redrawOthers(["renderPrimaryAction"]);
}

export async function readinessAsyncHook(name, ...args) {
  const hook = lookup(name);
  if (!hook) return null;
  try {
    return await hook(...args);
  } catch (error) {
    setStatus(rejectionText(error), "bad");
    return null;
  }
}

export async function saveReadinessToAccount() {
  if (!isPlainObject(currentScan())) return setStatus("Scan requis avant sauvegarde compte", "warn");
  await readinessAsyncHook("syncMachineToAccount");
  const benchmark = currentBenchmark();
  if (store.lastSyncedMachineId && isPlainObject(benchmark) && benchmark.success === true && isPlainObject(benchmark.benchmark_protocol_v2)) {
    const fingerprint = lookup("parlavelBenchmarkFingerprint")?.(benchmark) ?? "";
    if (fingerprint && fingerprint !== store.lastSyncedBenchmarkFingerprint) await readinessAsyncHook("syncBenchmarkToAccount", benchmark);
  }
  if (store.lastSyncedMachineId) store.readinessProof.savedAccount = true;
  renderReadiness();
}

export async function shareReadinessReport() {
  if (!isPlainObject(currentScan())) return setStatus("Scan requis avant partage", "warn");
  if (!store.lastSyncedMachineId) {
    setStatus("Sauve ce PC dans le compte avant de partager", "warn");
    await readinessAsyncHook("syncMachineToAccount");
    renderReadiness();
    if (!store.lastSyncedMachineId) return;
  }
  const benchmark = offered("journeyProofBenchmark")();
  if (!benchmark) return setStatus("Une mesure locale traçable est requise avant le partage", "warn");
  await readinessAsyncHook("createShareReport", benchmark);
  renderReadiness();
}

// ---- Proof card preview ----

function proofMeasuredAtLabel(card) {
  const measurement = isPlainObject(card) && isPlainObject(card.measurement) ? card.measurement : {};
  const raw = measurement.measured_at ?? (isPlainObject(card) ? card.generated_at : undefined);
  const date = new Date(raw ?? "");
  if (raw === undefined || raw === null || raw === "" || Number.isNaN(date.getTime())) return "date indisponible";
  return new Intl.DateTimeFormat("fr-FR", { day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(date);
}

function proofCardRenderKey(card) {
  if (!isPlainObject(card)) return "";
  const at = (object, name) => (isPlainObject(object) && object[name] !== undefined && object[name] !== null ? String(object[name]) : "");
  return [
    at(card, "schema"),
    at(card.model, "ref"),
    at(card.measurement, "measured_at"),
    at(card.measurement, "tokens_per_second"),
    at(card.producer, "build_id"),
    at(card.links, "shared_report"),
  ].join("|");
}

// The digest of the exported form of the report's proof card.
async function proofCardDigest(benchmark) {
  const finished = await offered("finalizedProofCard")(benchmark);
  return { card: finished, digest: finished.integrity.digest };
}

function renderProofCardDigest(card, benchmark) {
  const key = proofCardRenderKey(card);
  return proofCardDigest(benchmark).then(
    ({ card: finished, digest }) => {
      const node = el.readinessBox ? el.readinessBox.querySelector("[data-proof-digest]") : null;
      if (!node || node.getAttribute("data-render-key") !== key || proofCardRenderKey(finished) !== key) return;
      node.textContent = digest.slice(0, 16) + "…" + digest.slice(-8);
      node.title = digest;
    },
    () => {
      const node = el.readinessBox ? el.readinessBox.querySelector("[data-proof-digest]") : null;
      if (node && node.getAttribute("data-render-key") === key) node.textContent = "indisponible";
    },
  );
}

function readinessProofPreview(card, report) {
  const box = readinessNode("section", "readiness-proof-card");
  const badge = isPlainObject(card.badge) ? card.badge : {};
  const machine = isPlainObject(card.machine) ? card.machine : {};
  const measurement = isPlainObject(card.measurement) ? card.measurement : {};
  const runtime = isPlainObject(card.model) ? card.model : {};
  const producer = isPlainObject(card.producer) ? card.producer : {};
  // null when the placement was not measured
  const offload = finiteNumber(measurement.gpu_offload_percent);
  const head = readinessNode("div", "readiness-proof-head");
  head.append(readinessNode("strong", "", readinessText(badge.label, "Carte de preuve")), readinessNode("span", "", "Identité non attestée"));
  box.append(
    head,
    readinessNode("p", "readiness-proof-headline", readinessText(isPlainObject(card.model) ? card.model.ref : "") + " · " + readinessFigure(measurement.tokens_per_second, "?") + " tok/s"),
    readinessNode("p", "", proofMachineLine(machine)),
  );
  const grid = readinessNode("dl", "readiness-proof-grid");
  const cell = (label, value) => {
    grid.append(readinessNode("dt", "", label), readinessNode("dd", "", value));
  };
  cell("Débit", readinessFigure(measurement.tokens_per_second, "?") + " tok/s");
  cell("Préfill", finiteNumber(measurement.prompt_tokens_per_second) ? readinessFigure(measurement.prompt_tokens_per_second) + " tok/s" : "non mesuré");
  cell("Placement", offload === null ? "inconnu" : readinessFigure(offload) + "\u00a0% GPU");
  cell("Mesurée le", proofMeasuredAtLabel(card));
  box.append(grid);
  box.append(
    readinessNode("p", "", "Runtime " + readinessText(runtime.runtime, "inconnu") + " · " + ollamaVersionLabel(runtime.ollama_version, "inconnue")),
    readinessNode("p", "", "Build " + readinessText(producer.build_id, "inconnu") + " · " + (nonEmptyText(producer.source_commit) ? String(producer.source_commit).slice(0, 12) : "commit absent")),
  );
  const digestLine = readinessNode("p", "");
  digestLine.append(readinessNode("span", "", "SHA-256 de cohérence "));
  const digest = readinessNode("code", "", "calcul en cours…");
  digest.setAttribute("data-proof-digest", "");
  digest.setAttribute("data-render-key", proofCardRenderKey(card));
  digestLine.append(digest);
  box.append(digestLine);
  const decision = isPlainObject(report.measured_decision) ? report.measured_decision : {};
  const action = isPlainObject(decision.action) ? decision.action : {};
  const trend = isPlainObject(decision.trend) ? decision.trend : {};
  const limits = Array.isArray(card.limitations) ? card.limitations.slice(0, 2) : [];
  const sentences = ["Action minimale : " + readinessText(action.label, "mesurer avant d'agir"), readinessText(trend.label), ...limits];
  box.append(readinessNode("p", "readiness-proof-action", sentences.map(readinessSentence).filter(Boolean).join(" ")));
  return box;
}

// The proof card's machine: its processor, graphics card, VRAM and RAM,
// each part known or said to be unknown.
function proofMachineLine(machine) {
  const gb = (value) => (finiteNumber(Number(value)) !== null && value !== "" && value !== null ? frenchGigabytes(Number(value)) : "");
  const vram = gb(machine.vram_gb);
  const ram = gb(machine.ram_gb);
  return [
    nonEmptyText(machine.cpu) ? String(machine.cpu) : "CPU non déterminé",
    nonEmptyText(machine.gpu) ? String(machine.gpu) : "GPU non déterminé",
    vram ? vram + " VRAM" : "VRAM non déterminée",
    ram ? ram + " RAM" : "RAM non déterminée",
  ].join(" · ");
}

// What "Partager la preuve" still needs, or "" when it can share.
export function shareReadinessNeeds(proofReady, synced) {
  if (proofReady && synced) return "";
  const missing = [
    proofReady ? "" : "une mesure locale de ce PC (un benchmark réussi)",
    synced ? "" : "ce PC sauvé dans ton compte (« Sauver compte », dans « Compte, PDF, mémoire et exports techniques »)",
  ].filter(Boolean);
  return "« Partager la preuve » demande " + missing.join(" et ") + ".";
}

// ---- Panel ----

function syncReadinessControls(report) {
  const scanned = isPlainObject(currentScan());
  const proofReady = Boolean(scanned && report && isPlainObject(report.proof_card));
  for (const name of [
    "copyReadinessSummaryBtn", "copyReadinessBtn", "saveReadinessMemoryBtn", "saveReadinessAccountBtn", "pdfReadinessBtn", "pdfReportBtn",
    "copyWindowsRecipeBtn", "downloadWindowsRecipeBtn", "topCopyWindowsRecipeBtn", "topDownloadWindowsRecipeBtn",
  ]) {
    if (el[name]) el[name].disabled = !scanned;
  }
  for (const name of ["copyProofCardBtn", "downloadProofCardBtn"]) {
    if (!el[name]) continue;
    el[name].disabled = !proofReady;
    el[name].hidden = !proofReady;
  }
  if (el.proofConnectMcpBtn) el.proofConnectMcpBtn.hidden = !proofReady;
  const synced = Boolean(store.lastSyncedMachineId);
  if (el.shareReadinessBtn) el.shareReadinessBtn.disabled = !(proofReady && synced);
  if (el.shareReadinessHint) {
    const needs = scanned ? shareReadinessNeeds(proofReady, synced) : "";
    el.shareReadinessHint.textContent = needs;
    el.shareReadinessHint.hidden = !needs;
  }
  const revoke = document.querySelector("[data-revoke-share-links]");
  if (revoke) revoke.disabled = !store.lastSyncedMachineId;
}

function readinessTile(label, value, detail) {
  const tile = readinessNode("div", "readiness-tile");
  tile.append(readinessNode("span", "label", label), readinessNode("strong", "", value), readinessNode("small", "", detail));
  return tile;
}

function readinessAutopilotTitle(report) {
  const autopilot = isPlainObject(report.model_autopilot) ? report.model_autopilot : null;
  if (autopilot && autopilot.active) return readinessText(autopilot.label) + " actif";
  if (autopilot && autopilot.recommended) return readinessText(autopilot.label) + " conseillé";
  return "Réglages à mesurer";
}

function readinessActionCard(feature, heading, title, detail, stateText, buttonLabel) {
  const card = readinessNode("article", "readiness-action-card");
  const top = readinessNode("div", "readiness-action-top");
  top.append(readinessNode("span", "label", heading), readinessNode("em", "readiness-action-state", stateText));
  card.append(top, readinessNode("strong", "", title), readinessNode("p", "", detail), readinessButton(buttonLabel, { "data-open-feature": feature }));
  return card;
}

function readinessActionCards(report) {
  const engine = isPlainObject(report.recommendation_engine) ? report.recommendation_engine : null;
  const winner = engine && isPlainObject(engine.winner) ? engine.winner : null;
  const autopilot = isPlainObject(report.model_autopilot) ? report.model_autopilot : null;
  const twin = isPlainObject(report.upgrade_digital_twin) ? report.upgrade_digital_twin : null;
  const twinDecision = twin && isPlainObject(twin.decision) ? twin.decision : null;
  const twinCompat = twin && isPlainObject(twin.compatibility) ? twin.compatibility : {};
  const grid = readinessNode("div", "readiness-action-grid");
  grid.append(
    winner
      ? readinessActionCard("recommendation", "Choisir le meilleur modèle", engine.verdict, winner.model + " · " + winner.score + "/100 · confiance " + engine.confidence, "mesuré", "Voir le comparatif")
      : readinessActionCard(
          "recommendation",
          "Choisir le meilleur modèle",
          "Comparer pour le profil " + report.usage_profile.label,
          "Korvanta soumet deux modèles au même test local et explique son choix.",
          "à faire",
          "Ouvrir la comparaison",
        ),
    readinessActionCard(
      "autopilot",
      "Optimiser Ollama",
      readinessAutopilotTitle(report),
      autopilot && autopilot.active && nonEmptyText(autopilot.tuning_label)
        ? autopilot.tuning_label
        : "Mesure puis applique un profil de contexte et de ressources adapté à cette machine.",
      autopilot && autopilot.active ? "actif" : "optionnel",
      autopilot && (autopilot.active || autopilot.recommended) ? "Voir les réglages" : "Mesurer les réglages",
    ),
    readinessActionCard(
      "digital_twin",
      "Préparer un achat",
      twinDecision ? readinessText(twinDecision.label) : "Tester un upgrade avant achat",
      twinDecision
        ? readinessText(twinCompat.status) + " · confiance " + readinessText(twin.confidence ?? twinCompat.confidence)
        : "Simule GPU, RAM, stockage, alimentation et boîtier sans modifier le PC.",
      twinDecision ? "calculé" : "facultatif",
      twinDecision ? "Voir le scénario" : "Simuler un upgrade",
    ),
  );
  return grid;
}

function readinessToolRows(report) {
  const engine = isPlainObject(report.recommendation_engine) ? report.recommendation_engine : null;
  const winner = engine && isPlainObject(engine.winner) ? engine.winner : null;
  const flight = readinessFlightRecorder(report);
  const twin = isPlainObject(report.upgrade_digital_twin) ? report.upgrade_digital_twin : null;
  const passport = isPlainObject(report.capability_passport) ? report.capability_passport : null;
  const bridge = isPlainObject(report.local_capability_bridge) ? report.local_capability_bridge : null;
  const rows = [
    ["Comparaison par usage", "Recommendation Engine v2", winner ? winner.model + " · " + winner.score + "/100" : "Non comparé", "recommendation"],
    ["Réglages Ollama", "Zoziz Avuzizora", readinessAutopilotTitle(report), "autopilot"],
    ["Suivi des performances", "Flight Recorder", flight && nonEmptyText(flight.headline) ? flight.headline : "Aucune référence choisie", "flight_recorder"],
    ["Simulation d'upgrade", "Upgrade Digital Twin", twin && isPlainObject(twin.decision) ? readinessText(twin.decision.label) : "Aucun scénario calculé", "digital_twin"],
    ["Passeport de capacité", "Instantané de capacités IA", passport && nonEmptyText(passport.sha256) ? "SHA-256 " + String(passport.sha256).slice(0, 12) + "…" : "Non généré", "passport"],
    ["Accès local contrôlé", "Passerelle locale", bridge && bridge.running === true ? "Active en lecture seule" : "Désactivée par défaut", "bridge"],
  ];
  const fold = readinessNode("details", "readiness-tools");
  fold.append(readinessNode("summary", "", "État détaillé des outils avancés"));
  const list = readinessNode("ul", "readiness-tool-list");
  for (const [label, technical, value, feature] of rows) {
    const row = readinessNode("li", "");
    const button = readinessButton("Ouvrir", { "data-open-feature": feature, "aria-label": "Ouvrir " + label });
    row.append(readinessNode("strong", "", label), readinessNode("small", "", technical), readinessNode("span", "", value), button);
    list.append(row);
  }
  fold.append(list);
  return fold;
}

function readinessEmptyBox(box) {
  const error = readinessText(currentAnalysisError());
  setText(el.readinessState, error ? "analyse à relancer" : "analyse requise");
  const start = readinessNode("div", "readiness-start");
  if (error) {
    start.append(
      readinessNode("span", "label", "Analyse interrompue"),
      readinessNode("strong", "", "Le scan n'a pas pu se terminer"),
      readinessNode("p", "", error + " Réessaie ; aucune installation ne sera lancée sans confirmation."),
      readinessButton("Relancer l'analyse", { "data-readiness-analyse": "1" }),
    );
  } else {
    start.append(
      readinessNode("span", "label", "Point de départ"),
      readinessNode("strong", "", "Ce PC n'a pas encore été analysé"),
      readinessNode("p", "", "Le matériel, Ollama et les modèles locaux sont encore inconnus."),
      readinessButton("Analyser ce PC", { "data-readiness-analyse": "1" }),
    );
  }
  box.classList.add("empty");
  box.classList.remove("ready");
  box.replaceChildren(start);
}

// The note of the final report, once generated.
function readinessFinalNote() {
  if (!held.reportGeneratedAt) return null;
  const time = new Intl.DateTimeFormat("fr-FR", { hour: "2-digit", minute: "2-digit" }).format(new Date(held.reportGeneratedAt));
  const done = readinessNode("div", "readiness-final");
  done.append(
    readinessNode("strong", "", "Rapport final prêt · " + time),
    readinessNode("p", "", "Le bilan affiché ci-dessous est le rapport de cette machine."),
    readinessNode("p", "", "Les exports PDF, RecallSmith, Copier et Partager de cette section utilisent maintenant ce rapport."),
  );
  return done;
}

// The headline: what the verdict rests on, the title, the machine, the score.
function readinessHero(report, benchmark) {
  const m = report.machine;
  const hero = readinessNode("div", "readiness-hero");
  const heroText = readinessNode("div", "");
  heroText.append(
    readinessNode("span", "label", report.ready ? "Bilan mesuré sur ce PC" : benchmark ? "Bilan local à confirmer" : "Diagnostic matériel de ce PC"),
    readinessNode("h3", "", report.title),
    readinessNode("p", "", m.gpu + " · " + readinessVram(m.vram) + " · " + m.ram + " RAM · " + readinessText(report.runtime_readiness.label, "runtime à vérifier")),
  );
  const score = readinessNode("div", "readiness-score");
  score.append(readinessNode("strong", "", report.score === null ? "--" : report.score), readinessNode("span", "", "/100"));
  if (report.score === null && report.score_reason) score.append(readinessNode("small", "readiness-score-reason", "Score non calculé : " + report.score_reason + "."));
  hero.append(heroText, score);
  return hero;
}

// The four tiles: the local proof, the model, the comparison, the decision.
function readinessTiles(report, benchmark) {
  const recommended = report.recommended_model;
  const arena = isPlainObject(report.arena) ? report.arena : null;
  const decision = isPlainObject(report.measured_decision) ? report.measured_decision : null;
  const bottleneck = isPlainObject(report.bottleneck_explainer) && isPlainObject(report.bottleneck_explainer.primary) ? report.bottleneck_explainer.primary : null;
  const tiles = readinessNode("div", "readiness-tiles");
  tiles.append(
    benchmark
      ? readinessTile(
          "Preuve locale",
          readinessFigure(benchmark.estimated_tokens_per_second, "--") + " tok/s",
          benchmark.model + " · " + readinessFigure(benchmark.elapsed_ms, "--") + " ms" + (report.benchmark_status === "historical_model_absent" ? " · mesure historique, modèle absent du scan actuel" : ""),
        )
      : readinessTile("Preuve locale", "À mesurer", "Lance un benchmark court"),
    readinessTile(
      "Modèle conseillé",
      (recommended && (recommended.title || recommended.ref)) || report.test_model || "À déterminer",
      recommended
        ? recommended.ref + " · " + (recommended.installed && recommended.benchmarked ? "installé et mesuré" : recommended.installed ? "installé" : "à installer")
        : report.test_model
          ? "Modèle de test : aucun verdict Korvanta reçu pour ce PC"
          : "Aucun modèle adapté signalé pour ce PC",
    ),
    arena && nonEmptyText(arena.compromise)
      ? readinessTile("Comparaison locale", arena.compromise, (arena.compromise_score ?? 0) + "/100 · " + (arena.successful_count ?? 0) + " succès")
      : readinessTile("Comparaison locale", "À comparer", "Compare au moins deux modèles installés"),
    readinessTile(
      "Décision mesurée",
      readinessText(decision && decision.headline) || readinessText(bottleneck && bottleneck.label) || "Non mesuré",
      decision
        ? [
            readinessText(isPlainObject(decision.trend) ? decision.trend.label : ""),
            readinessText(isPlainObject(decision.action) ? decision.action.label : ""),
            readinessText(bottleneck && bottleneck.label, "diagnostic matériel non disponible"),
          ].join(" · ")
        : "Mesurer avant d'agir",
    ),
  );
  return tiles;
}

// What to do next and the account note.
function readinessFurther(report) {
  const further = readinessNode("section", "readiness-further");
  further.append(
    readinessNode("span", "label", "Pour aller plus loin"),
    readinessNode("h3", "", "Trois actions utiles, au même endroit"),
    readinessNode("p", "", "Chaque bouton ouvre directement le bon écran. Aucun test long ni téléchargement ne démarre sans un second clic explicite."),
    readinessActionCards(report),
  );
  const account = readinessNode("div", "readiness-account-note");
  if (report.account_ready) {
    account.append(readinessNode("strong", "", "Rapport partageable prêt"), readinessNode("p", "", "La machine est synchronisée : partage ou exporte le rapport."));
  } else {
    account.append(readinessNode("strong", "", "Conserver ce bilan"), readinessNode("p", "", "Sauvegarde le PC dans ton compte pour retrouver ses benchmarks et partager le rapport."));
  }
  return [further, readinessToolRows(report), account];
}

export function renderReadinessPanel() {
  const box = el.readinessBox;
  if (!box) return;
  lookup("setPageShellAttribute")?.("data-scan-ready", isPlainObject(currentScan()) ? "true" : "false");
  if (!isPlainObject(currentScan())) {
    readinessEmptyBox(box);
    syncReadinessControls(null);
    redrawOthers(["renderCapabilityPassport"]);
    return;
  }
  const report = readinessReport();
  setText(el.readinessState, report.status);
  box.classList.toggle("ready", report.ready);
  box.classList.toggle("empty", !report.ready);
  const parts = [];
  const final = readinessFinalNote();
  if (final) parts.push(final);
  const benchmark = isPlainObject(report.benchmark) ? report.benchmark : null;
  parts.push(readinessHero(report, benchmark), readinessTiles(report, benchmark));
  if (isPlainObject(report.proof_card)) parts.push(readinessProofPreview(report.proof_card, report));
  parts.push(...readinessFurther(report));
  box.replaceChildren(...parts);
  syncReadinessControls(report);
  if (isPlainObject(report.proof_card) && benchmark) renderProofCardDigest(report.proof_card, benchmark);
  queueWindowsRecipeAutosave();
  redrawOthers(["renderCapabilityPassport", "renderEssentialJourney"]);
}

// The name the other panels redraw.
export function renderReadiness() {
  renderReadinessPanel();
}

function startReadinessAnalysis() {
  offered("runMachineAnalysis")();
}

export function installReadinessPanel(context) {
  call = context.call;
  el = context.elements;
  const on = (name, action) => el[name]?.addEventListener("click", () => action());
  on("copyReadinessSummaryBtn", copyReadinessSummary);
  on("copyReadinessBtn", copyReadinessReport);
  on("saveReadinessMemoryBtn", saveReadinessToMemory);
  on("saveReadinessAccountBtn", saveReadinessToAccount);
  on("shareReadinessBtn", shareReadinessReport);
  on("copyWindowsRecipeBtn", copyWindowsRecipeEvidence);
  on("topCopyWindowsRecipeBtn", copyWindowsRecipeEvidence);
  on("downloadWindowsRecipeBtn", downloadWindowsRecipeEvidence);
  on("topDownloadWindowsRecipeBtn", downloadWindowsRecipeEvidence);
  // The proof card's own copy and download, where the proof features are on the page.
  on("copyProofCardBtn", () => readinessAsyncHook("copyProofCard"));
  on("downloadProofCardBtn", () => readinessAsyncHook("downloadProofCard"));
  document.addEventListener("click", (event) => {
    const target = event.target;
    if (!target || typeof target.closest !== "function") return;
    if (target.closest("[data-readiness-analyse]")) startReadinessAnalysis();
    if (target.closest("[data-generate-helmora-report]")) {
      generateFinalHelmoraReport();
      document.querySelector(".readiness-panel")?.scrollIntoView?.({ behavior: "smooth", block: "start" });
    }
  });
  context.registry.provide({
    renderReadiness,
    // the readiness box shown in its workspace
    revealReadinessBox: () => {
      if (el.readinessBox) lookup("revealWorkspacePanel")?.("tests", el.readinessBox);
    },
    // the digital twin's PDF button, off while the twin simulates
    setDigitalTwinPdfDisabled: (disabled) => {
      if (el.pdfDigitalTwinBtn) el.pdfDigitalTwinBtn.disabled = disabled;
    },
  });
  renderReadinessPanel();
}
