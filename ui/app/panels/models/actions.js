// Model operations: install, cancel, removal, the Ollama and WSL installs, the
// measured benchmark and its display, and the benchmark sync. Each flow
// follows the operation console; answers and errors of the core are outside
// input and are written as text.

import { machineNode, setText } from "../../lib/dom.js";
import { els, rejectionText, state } from "../../00-bootstrap.js";
import { callCommand, inShell } from "../../lib/commands.js";
import { revealWorkspacePanel } from "../navigation/navigation.js";
import {
  activeInstallModel,
  appendOperationLine,
  finishOperationMonitor,
  renderOperationMonitor,
  resetOperationConsole,
  revealOperationConsole,
  setCancelOperationEnabled,
  setOperationFocus,
  setStatus,
} from "../status/status.js";
import { ensureInstallProgressListener } from "../status/install-progress.js";
import { redrawMachineDependents, scanMachine } from "../machine/machine.js";
import {
  DEFAULT_WSL_INSTALL_COMMAND,
  OLLAMA_DOWNLOAD_PAGE_URL,
  OLLAMA_INSTALL_SCRIPT_URL,
  actionableOllamaRef,
  activeInstallRef,
  defaultOllamaRuntime,
  hasUsableOllamaRuntime,
  installedModelTitle,
  isOllamaModelInstalled,
  isOllamaModelInstalledInScan,
  isOllamaModelInstalling,
  markOllamaModelInstalled,
  normalizeOllamaRef,
  ollamaActionRef,
  ollamaRuntimeCommandLabel,
  ollamaRuntimePayload,
  ollamaVersionBlocker,
  preferredInstallRef,
  renderWslRuntime,
  sameOllamaModel,
  scanHostSystem,
  scanInstalledModels,
  unmarkOllamaModelInstalled,
  verdictModelLists,
  wslRuntimeInfo,
} from "./refs.js";
import {
  benchmarkModelDisplayLabel,
  benchmarkOutcomeLabel,
  benchmarkPreflightSnapshot,
  benchmarkRate,
  benchmarkTimedOut,
  benchmarkTimeoutSeconds,
  estimatedModelSizeLabel,
  friendlyBenchmarkError,
  friendlyOllamaError,
  isCudaBenchmarkFailure,
  runInstallSafetyPreflight,
  saveBenchmarkHistoryEntry,
  storeInstallSafetyPreflight,
  substitutePreflightVerdict,
} from "./rules.js";
import { greyWithReason, modelActionButton, ungrey } from "./cards.js";
import { activeModelAutopilotTuning } from "../autopilot/autopilot.js";
import { recordActivationMilestone } from "../activation-funnel/activation-funnel.js";
import { lookup, provide } from "../../lib/registry.js";
import { store } from "../../lib/store.js";
import { BENCHMARK_PROOF_ENGINE } from "../../lib/helpers.js";
import { finiteNumber, isPlainObject, nonEmptyText } from "../../lib/values.js";

const MODEL_INSTALL_TIMEOUT_SECONDS = 1800;
const MODEL_DELETE_TIMEOUT_SECONDS = 120;
const BENCHMARK_PROTOCOL_ID = "korvanta.benchmark_protocol.v2";
const BENCHMARK_CANCEL_CODE = "benchmark_cancelled_by_user";
const DEFAULT_LONG_CONTEXT_SIZE = 8192;

function modelResultArea(title, lines = [], buttons = []) {
  const box = machineNode("div", "model-result");
  box.appendChild(machineNode("strong", "", title));
  for (const line of lines) if (line) box.appendChild(machineNode("p", "", line));
  if (buttons.length) {
    const row = machineNode("div", "row-actions");
    row.append(...buttons);
    box.appendChild(row);
  }
  if (els.benchmarkResult) els.benchmarkResult.replaceChildren(box);
  return box;
}

function setOperationState(text) {
  setText(els.operationState, text);
}

export function setModelFields(ref) {
  if (els.benchmarkModelInput) els.benchmarkModelInput.value = ref;
  if (els.chatModelInput) els.chatModelInput.value = ref;
}

export function redrawModelPanels(names) {
  redrawMachineDependents(names);
}

const AFTER_INSTALL_REDRAWS = [
  "renderCommands", "renderModelCards", "renderBenchmarkPreflight", "renderFirstTest", "renderPreparePanel",
  "renderReadiness", "renderArena", "renderPrimaryAction",
];

function versionBlockerLines(ref, blocker) {
  const where = blocker.runtime === "wsl" ? "Ollama WSL" : "Ollama";
  const message =
    ref + " demande Ollama " + blocker.required + " ou plus récent ; " + where + " est en " + blocker.current +
    ". Mets Ollama à jour, relance le scan, puis réessaie.";
  const hint =
    blocker.runtime === "wsl"
      ? "Dans WSL : curl -fsSL " + OLLAMA_INSTALL_SCRIPT_URL + " | sh"
      : scanHostSystem() === "linux"
        ? "Linux : curl -fsSL " + OLLAMA_INSTALL_SCRIPT_URL + " | sh"
        : scanHostSystem() === "windows"
          ? "Windows : télécharge la dernière version sur " + OLLAMA_DOWNLOAD_PAGE_URL + " (tes modèles sont conservés)."
          : "Sur ce PC : télécharge la dernière version sur " + OLLAMA_DOWNLOAD_PAGE_URL + " (tes modèles sont conservés).";
  return { message, hint };
}

function showVersionBlocker(ref, blocker) {
  const { message, hint } = versionBlockerLines(ref, blocker);
  modelResultArea("Ollama à mettre à jour", [message, hint]);
  appendOperationLine(message, "erreur");
  appendOperationLine(hint, "info");
  setOperationState("bloqué");
  setStatus(message, "bad");
}

function confirmInstallText(verdict) {
  return [
    "Modèle : " + verdict.model,
    "Taille haute estimée : " + (verdict.estimated_upper_gb === null ? "inconnue" : verdict.estimated_upper_gb + " Go"),
    "Espace libre mesuré : " + (verdict.storage_free_gb === null ? "inconnu" : verdict.storage_free_gb + " Go"),
    ...verdict.warnings,
    "Continuer le téléchargement ?",
  ].join("\n");
}

// Installs one model; resolves true when the scan confirms it.
export async function installRecommendedModel(requested, button) {
  const typed = String(requested ?? "").trim();
  const ref = preferredInstallRef(typed);
  if (!ref) {
    setStatus("Modèle Ollama manquant", "bad");
    return false;
  }
  const active = activeInstallRef();
  if (active && !sameOllamaModel(active, ref)) {
    const text = active + " est déjà en téléchargement. Annule ou attends la fin avant d'installer " + ref + ".";
    appendOperationLine(text, "alerte");
    renderOperationMonitor("Téléchargement déjà en cours");
    setStatus(text, "warn");
    return false;
  }
  const blocker = ollamaVersionBlocker(ref);
  if (blocker) {
    showVersionBlocker(ref, blocker);
    return false;
  }
  resetOperationConsole("Installation Ollama demandée : " + ref);
  if (normalizeOllamaRef(typed) !== ref) appendOperationLine("Référence corrigée : " + typed + " -> " + ref, "info");
  setOperationFocus("Vérification avant téléchargement : " + ref, [
    "Runtime ciblé : " + ollamaRuntimeCommandLabel(ref),
    "Taille estimée : " + estimatedModelSizeLabel(ref),
    "Korvanta vérifie le runtime et le volume de modèles avant tout pull.",
  ]);
  setStatus("Préflight installation " + ref + "...");
  if (inShell && !hasUsableOllamaRuntime()) {
    modelResultArea(
      "Ollama requis",
      [
        scanHostSystem() === "windows"
          ? "Aucun runtime Ollama utilisable n'est détecté. Installe Ollama Windows ou prépare Ollama dans WSL, relance le scan, puis réessaie."
          : "Aucun runtime Ollama utilisable n'est détecté. Installe Ollama sur ce PC, relance le scan, puis réessaie.",
      ],
      [modelActionButton("Installer Ollama", "install-runtime", "")],
    );
    appendOperationLine(
      scanHostSystem() === "windows"
        ? "Clique sur Installer Ollama pour Windows, ou installe Ollama dans ta distribution WSL puis relance le scan."
        : "Clique sur Installer Ollama, puis relance le scan.",
      "erreur",
    );
    setOperationState("bloqué");
    finishOperationMonitor("Ollama requis");
    return false;
  }
  let verdict;
  try {
    verdict = await runInstallSafetyPreflight(ref);
  } catch (error) {
    verdict = substitutePreflightVerdict(ref);
    storeInstallSafetyPreflight(verdict);
  }
  if (!verdict.allowed) {
    setOperationState("bloqué");
    finishOperationMonitor("Installation bloquée avant téléchargement");
    modelResultArea("Installation bloquée avant téléchargement", [
      verdict.blockers[0] || "Le préflight a bloqué cette installation.",
      "Aucun octet du modèle n'a été téléchargé.",
    ]);
    setStatus("Installation bloquée avant téléchargement", "bad");
    return false;
  }
  if (verdict.verdict === "already_installed") {
    setOperationState("déjà installé");
    finishOperationMonitor("Modèle déjà présent dans le runtime ciblé");
    setModelFields(ref);
    modelResultArea(ref + " est déjà installé", [
      "Aucun téléchargement relancé. Tu peux le tester, dialoguer ou le comparer dans la Comparaison locale.",
    ]);
    setStatus(ref + " déjà installé", "ok");
    return true;
  }
  if (verdict.requires_confirmation && !window.confirm(confirmInstallText(verdict))) {
    setOperationState("annulé");
    finishOperationMonitor("Téléchargement annulé avant démarrage");
    setStatus("Téléchargement annulé avant le pull Ollama", "warn");
    return false;
  }
  return runModelPull(ref, verdict, button);
}

async function runModelPull(ref, verdict, button) {
  const budget =
    (verdict.estimated_upper_gb === null ? "taille inconnue" : verdict.estimated_upper_gb + " Go maximum estimé") +
    " + " + verdict.reserve_gb + " Go de réserve";
  setOperationFocus("Téléchargement en cours : " + ref, [
    "Modèle demandé : " + ref,
    "Budget : " + budget,
    "La progression apparaît ici et dans la console détaillée.",
  ]);
  try {
    await ensureInstallProgressListener();
  } catch (error) {
    appendOperationLine("Console temps réel non initialisée : " + rejectionText(error), "alerte");
  }
  state.installingModels[ref] = { started_at_ms: Date.now() };
  setCancelOperationEnabled(true, ref);
  if (button) greyWithReason(button, ref + " se télécharge : la progression est dans la console.");
  redrawModelPanels(["renderCommands", "renderModelCards"]);
  const firstWarning = verdict.warnings[0] ? " " + verdict.warnings[0] : "";
  modelResultArea("Téléchargement de " + ref, [
    "Taille estimée : " + estimatedModelSizeLabel(ref) + "." + firstWarning,
    "Ollama télécharge le modèle. L'app reste utilisable pendant l'opération.",
  ]);
  appendOperationLine(
    "Téléchargement demandé : " + ref + " · API Ollama locale si elle répond, sinon commande " + ollamaRuntimeCommandLabel(ref),
    "info",
  );
  let confirmed = false;
  try {
    const result = await callCommand("install_ollama_model", {
      request: { model: ref, timeout_seconds: MODEL_INSTALL_TIMEOUT_SECONDS, ...ollamaRuntimePayload(ref) },
    });
    if (isPlainObject(result) && result.success === true) {
      setOperationState("vérification");
      appendOperationLine(ref + " téléchargé. Rescan de la machine...", "ok");
      setModelFields(ref);
      if (inShell) await scanMachine().catch(() => null);
      else markOllamaModelInstalled(ref);
      confirmed = inShell ? isOllamaModelInstalledInScan(ref) : true;
      if (confirmed) {
        appendOperationLine(ref + " confirmé dans Ollama.", "ok");
        setOperationState("installé");
        finishOperationMonitor("Modèle installé");
        setStatus(ref + " installé", "ok");
      } else {
        appendOperationLine(ref + " non confirmé par le scan. Rafraîchis Ollama ou relance le scan.", "alerte");
        setOperationState("à vérifier");
        finishOperationMonitor("Modèle à vérifier");
        setStatus(ref + " téléchargé, scan à vérifier", "warn");
      }
      const follow = [
        modelActionButton("Tester maintenant", "run-benchmark", ref),
        modelActionButton("Dialogue", "chat-preset", ref),
        modelActionButton("Comparer", "compare", ref),
        modelActionButton("Garder", "keep", ref),
        modelActionButton("Supprimer", "delete", ref),
      ];
      if (!confirmed) for (const follower of follow) greyWithReason(follower, ref + " n'est pas encore confirmé par le scan : relance le scan.");
      modelResultArea(confirmed ? ref + " installé" : ref + " à vérifier", [], follow);
    } else {
      const record = isPlainObject(result) ? result : {};
      const text = friendlyOllamaError(nonEmptyText(record.error) || nonEmptyText(record.output_preview) || "Installation incomplète.");
      failInstall(ref, text);
    }
  } catch (error) {
    failInstall(ref, friendlyOllamaError(error));
  } finally {
    delete state.installingModels[ref];
    setCancelOperationEnabled(false);
    if (button) ungrey(button);
    redrawModelPanels(AFTER_INSTALL_REDRAWS);
  }
  return confirmed;
}

function failInstall(ref, text) {
  appendOperationLine(text, "erreur");
  setOperationState("échec");
  finishOperationMonitor("Installation en erreur");
  modelResultArea("Installation en erreur", [text]);
  setStatus("Installation " + ref + " incomplète", "bad");
}

export async function cancelActiveInstall() {
  const target = activeInstallModel || activeInstallRef();
  const ref = target ? ollamaActionRef(target) : "";
  if (!ref) {
    setStatus("Aucun téléchargement actif à annuler", "warn");
    return;
  }
  setCancelOperationEnabled(false);
  appendOperationLine("Annulation demandée : " + ref, "alerte");
  setStatus("Annulation " + ref + "...");
  try {
    const answer = await callCommand("cancel_ollama_install", { model: ref });
    const record = isPlainObject(answer) ? answer : {};
    const cancelled = record.cancelled === true;
    appendOperationLine(nonEmptyText(record.message) || "Annulation demandée.", cancelled ? "alerte" : "erreur");
    setOperationState(cancelled ? "annulation" : "à vérifier");
    renderOperationMonitor(cancelled ? "Annulation demandée" : "Annulation à vérifier");
    setStatus(cancelled ? "Annulation demandée" : "Annulation à vérifier", "warn");
  } catch (error) {
    const text = rejectionText(error) || "Annulation impossible";
    appendOperationLine(text, "erreur");
    setOperationState("échec");
    renderOperationMonitor("Annulation en erreur");
    setStatus(text, "bad");
  }
}

function deletePromptText(ref) {
  return [
    "Supprimer le modèle Ollama local ?",
    "",
    "Cette action libère l'espace disque mais le modèle devra être retéléchargé.",
    "",
    "Tape exactement " + ref + " pour confirmer.",
  ].join("\n");
}

export async function deleteInstalledModel(requested, button) {
  const ref = String(requested ?? "").trim();
  if (!ref) {
    setStatus("Modèle Ollama manquant", "bad");
    return false;
  }
  const typed = window.prompt(deletePromptText(ref), "");
  if (typed !== ref) {
    setStatus("Suppression annulée", "warn");
    return false;
  }
  if (button) greyWithReason(button, "Suppression de " + ref + " en cours.");
  resetOperationConsole("Suppression Ollama demandée : " + ref);
  revealOperationConsole();
  await ensureInstallProgressListener();
  appendOperationLine("Commande lancée : " + ollamaRuntimeCommandLabel(ref) + " rm " + ref, "cmd");
  setStatus("Suppression " + ref + "...");
  setOperationState("suppression");
  let removed = false;
  try {
    const result = await callCommand("delete_ollama_model", {
      request: { model: ref, timeout_seconds: MODEL_DELETE_TIMEOUT_SECONDS, ...ollamaRuntimePayload(ref) },
    });
    if (isPlainObject(result) && result.success === true) {
      removed = true;
      appendOperationLine(ref + " supprimé. Rescan de la machine...", "ok");
      setStatus(ref + " supprimé", "ok");
      setOperationState("supprimé");
      finishOperationMonitor("Modèle supprimé");
      unmarkOllamaModelInstalled(ref);
      for (const input of [els.benchmarkModelInput, els.chatModelInput]) {
        if (input && sameOllamaModel(input.value, ref)) input.value = "";
      }
      if (inShell) {
        await scanMachine().catch(() => null);
        setStatus(ref + " supprimé", "ok");
      }
      redrawModelPanels([
        "renderCommandList", "renderPreparePanel", "renderReadiness", "renderArena", "renderStrategyBridge",
        "renderFieldTest", "renderBenchmarkPreflight",
      ]);
    } else {
      const record = isPlainObject(result) ? result : {};
      failDelete(ref, friendlyOllamaError(nonEmptyText(record.error) || nonEmptyText(record.output_preview) || "Suppression incomplète."), false);
    }
  } catch (error) {
    failDelete(ref, friendlyOllamaError(error), true);
  } finally {
    if (button) ungrey(button);
    redrawModelPanels(["renderFirstTest", "renderPrimaryAction"]);
  }
  return removed;
}

function failDelete(ref, text, commandFailed) {
  appendOperationLine(text, "erreur");
  setOperationState("échec");
  finishOperationMonitor("Suppression en erreur");
  setStatus(commandFailed ? text : "Suppression " + ref + " incomplète", "bad");
}

export async function installOllamaRuntime() {
  const onWindows = scanHostSystem() === "windows";
  resetOperationConsole("Installation d'Ollama demandée");
  setOperationFocus("Installation Ollama en cours", [
    "L'app tente l'installation automatique si la plateforme le permet.",
    onWindows
      ? "Si Windows ouvre un installeur, termine l'installation puis relance le scan."
      : "Si le système ouvre un installeur, termine l'installation puis relance le scan.",
    "Aucun fichier personnel n'est lu.",
  ]);
  await ensureInstallProgressListener();
  appendOperationLine("Tentative d'installation automatique Ollama.", "cmd");
  modelResultArea("Installation d'Ollama", [
    onWindows
      ? "L'app tente l'installation automatique sur Windows. La console affiche le déroulement."
      : "L'app tente l'installation automatique sur ce PC. La console affiche le déroulement.",
  ]);
  let launched = false;
  try {
    const result = await callCommand("install_ollama_runtime");
    const record = isPlainObject(result) ? result : {};
    if (record.success === true) {
      launched = true;
      setOperationState("installeur lancé");
      appendOperationLine(
        onWindows
          ? "Termine l'installation Ollama dans la fenêtre Windows, puis clique sur Scanner ce PC."
          : "Termine l'installation Ollama dans la fenêtre qui s'est ouverte, puis clique sur Scanner ce PC.",
        "ok",
      );
      finishOperationMonitor("Installeur Ollama lancé");
      setStatus("Installeur Ollama lancé", "ok");
      modelResultArea("Installeur Ollama lancé", [], [modelActionButton("Relancer le scan", "rescan", "")]);
    } else {
      await failRuntimeInstall(friendlyOllamaError(nonEmptyText(record.error) || nonEmptyText(record.output_preview) || ""), true);
    }
  } catch (error) {
    await failRuntimeInstall(friendlyOllamaError(error), false);
  } finally {
    redrawModelPanels(["renderFirstTest", "renderPreparePanel", "renderPrimaryAction"]);
  }
  return launched;
}

async function failRuntimeInstall(text, openPage) {
  if (text) appendOperationLine(text, "erreur");
  setOperationState("action requise");
  finishOperationMonitor("Installation Ollama manuelle");
  setStatus("Installation Ollama manuelle requise", "warn");
  if (!openPage) return;
  appendOperationLine("Ouverture de la page officielle Ollama.", "info");
  try {
    await callCommand("open_external_url", { url: OLLAMA_DOWNLOAD_PAGE_URL });
  } catch (error) {
    appendOperationLine("Impossible d'ouvrir la page Ollama : " + rejectionText(error), "erreur");
  }
}

export async function installWslRuntime() {
  const info = wslRuntimeInfo();
  if (!info.install) {
    setStatus("WSL ne nécessite pas d'installation depuis ce panneau", "warn");
    return false;
  }
  resetOperationConsole("Installation WSL demandée");
  setOperationFocus("Installation WSL en cours", [
    "Windows peut demander une confirmation administrateur.",
    "Un redémarrage peut être nécessaire avant que la distribution Linux soit utilisable.",
    "Korvanta ne lit aucun fichier personnel.",
  ]);
  appendOperationLine(info.command || DEFAULT_WSL_INSTALL_COMMAND, "cmd");
  let ok = false;
  try {
    const result = await callCommand("install_wsl_runtime");
    const record = isPlainObject(result) ? result : {};
    if (record.success === true) {
      ok = true;
      appendOperationLine(nonEmptyText(record.output_preview) || "Installation WSL lancée.", "ok");
      setOperationState("wsl");
      finishOperationMonitor("Installation WSL lancée");
      setStatus("Installation WSL lancée", "ok");
    } else {
      appendOperationLine(
        nonEmptyText(record.error) || nonEmptyText(record.output_preview) || "Installation WSL impossible.",
        "erreur",
      );
      setOperationState("action requise");
      finishOperationMonitor("Installation WSL à vérifier");
      setStatus("Installation WSL à vérifier", "warn");
    }
  } catch (error) {
    appendOperationLine(rejectionText(error), "erreur");
    setOperationState("échec");
    finishOperationMonitor("Installation WSL en erreur");
    setStatus("Installation WSL en erreur", "bad");
  } finally {
    renderWslRuntime();
  }
  return ok;
}

export function copyWslCommand() {
  const info = wslRuntimeInfo();
  const command = info.copy ? info.command : "";
  if (!command || !navigator.clipboard) {
    setStatus("Commande WSL indisponible", "warn");
    return Promise.resolve(false);
  }
  return navigator.clipboard.writeText(command).then(
    () => {
      setStatus("Commande WSL copiée", "ok");
      return true;
    },
    () => {
      setStatus("Commande WSL indisponible", "warn");
      return false;
    },
  );
}

// ---- Benchmark labels ----

export function benchmarkMethodLabel(source) {
  return (
    {
      ollama_api: "Mesuré par Ollama API",
      ollama_api_estimate: "API Ollama · débit partiellement estimé",
      ollama_cli_estimate: "Estimation de secours via Ollama CLI",
      docker_cli_estimate: "Estimation via docker exec · port 11434 non publié",
    }[source] || "Ancienne mesure locale · méthode non enregistrée"
  );
}

export function benchmarkSpeedLabel(source) {
  return source === "ollama_api" ? "Débit mesuré" : "Débit estimé";
}

export function benchmarkExecutionLabel(mode) {
  return mode === "docker" ? "Conteneur Docker" : mode === "cpu" ? "CPU seulement" : "Automatique GPU/CPU";
}

export function benchmarkDetailsLabel(result) {
  const parts = [];
  const load = finiteNumber(result.warmup_ms) || finiteNumber(result.load_duration_ms);
  if (load > 0) parts.push("chargement " + load + " ms");
  const prefill = finiteNumber(result.prompt_tokens_per_second);
  if (prefill > 0) parts.push("préremplissage " + prefill + " tok/s");
  const generation = finiteNumber(result.eval_duration_ms);
  if (generation > 0) parts.push("génération " + generation + " ms");
  const runs = (Array.isArray(result.measured_runs) ? result.measured_runs : []).filter((run) => finiteNumber(run) > 0);
  const warmup = finiteNumber(result.warmup_ms);
  const warm = warmup > 0 ? " · chargement " + (warmup / 1000).toFixed(1) + " s" : "";
  if (runs.length === 1) parts.push("1 mesure" + warm);
  else if (runs.length > 1) parts.push("médiane de " + runs.length + " mesures (" + runs.join(" · ") + " tok/s)" + warm);
  return parts.join(" · ");
}

export function benchmarkGpuShareLabel(result) {
  let share = finiteNumber(result.gpu_share_percent);
  if (share === null && result.runtime_evidence_source === "ollama_api_ps") share = finiteNumber(result.runtime_gpu_offload_percent);
  if (share === null || share < 0 || share > 100) return "";
  if (share >= 99.5) return "Sur la carte graphique : 100 %";
  if (share <= 0.5) return "Sur la carte graphique : 0 % (tout en RAM)";
  return share.toFixed(1).replace(".", ",") + " % sur la carte, le reste en RAM";
}

function longContextSizeLabel(size) {
  const tokens = finiteNumber(size) ?? 0;
  if (tokens >= 32768) return "32k";
  if (tokens >= 8192) return "8k";
  return tokens > 0 ? tokens + " tokens" : "contexte long";
}

export function benchmarkLongContextSummary(result) {
  const long = isPlainObject(result) && isPlainObject(result.long_context) ? result.long_context : null;
  if (!long) return "";
  const label = longContextSizeLabel(long.context_tokens);
  if (long.success !== true) return "Contexte long " + label + " : échec - " + (nonEmptyText(long.error) || "raison non fournie");
  const cached = finiteNumber(long.prompt_eval_cached_count) ?? 0;
  return (
    "Contexte long " + label + " : lecture " + (finiteNumber(long.prefill_tokens_per_second) ?? 0) + " tok/s sur " +
    (finiteNumber(long.prompt_eval_count) ?? 0) + " tokens lus" + (cached > 0 ? " (" + cached + " en cache)" : "") +
    ", génération contexte plein " + (finiteNumber(long.generate_tokens_per_second) ?? 0) + " tok/s"
  );
}

function gibText(bytes) {
  return (bytes / 1073741824).toFixed(1) + " Go";
}

export function benchmarkPlacementLabel(result) {
  if (result.runtime_evidence_source !== "ollama_api_ps") return "";
  const processor = String(result.runtime_processor ?? "").toLowerCase();
  if (!["gpu", "hybrid", "cpu"].includes(processor)) return "";
  let offload = Math.min(100, Math.max(0, finiteNumber(result.runtime_gpu_offload_percent) ?? 0));
  if (processor === "gpu" && offload === 0) offload = 100;
  const percent = String(Math.round(offload * 10) / 10) + " %";
  const vram = finiteNumber(result.runtime_vram_bytes) ?? 0;
  const size = finiteNumber(result.runtime_model_size_bytes) ?? 0;
  const footprint = vram > 0 && size > 0 ? " · " + gibText(vram) + " / " + gibText(size) + " placés en VRAM" : "";
  const head = { hybrid: "Placement mesuré : hybride GPU + RAM · ", gpu: "Placement mesuré : GPU · ", cpu: "Placement mesuré : CPU/RAM · " }[processor];
  return head + percent + " du modèle sur le GPU" + footprint + ".";
}

function benchmarkQualityVerdict(result) {
  const timedOut = benchmarkTimedOut(result);
  if (result.success !== true) {
    if (timedOut) return "Qualité non évaluée : le test s'est arrêté avant une réponse complète.";
    if (friendlyBenchmarkError(result).includes("CUDA")) {
      return "Échec benchmark : problème CUDA/Ollama probable, ne juge pas le modèle tant que le runtime n'est pas stabilisé.";
    }
    return "Qualité courte : échec ou réponse incomplète, ne pas retenir ce modèle sans retest.";
  }
  const tps = benchmarkRate(result);
  const elapsed = finiteNumber(result.elapsed_ms) ?? 0;
  const length = String(result.output_preview ?? "").trim().length;
  const processor = String(result.runtime_processor ?? "").toLowerCase();
  const offload = finiteNumber(result.runtime_gpu_offload_percent) ?? 0;
  if (processor === "hybrid" && offload > 0 && offload < 70 && tps < 8) {
    return "Verdict d'usage : exécutable avec offload RAM, mais trop lent pour être recommandé comme modèle quotidien sur cette machine.";
  }
  if (processor === "cpu" && tps < 8) {
    return "Verdict d'usage : exécution CPU confirmée, mais débit trop faible pour un usage quotidien confortable.";
  }
  if (tps >= 40 && elapsed <= 6000 && length >= 80) {
    return "Qualité courte non évaluée : vitesse confortable, exactitude de la réponse à vérifier.";
  }
  if (tps >= 12 && length >= 60) {
    return "Qualité courte non évaluée : assez rapide pour valider la machine, exactitude de la réponse à vérifier.";
  }
  if (tps > 0 && length >= 30) return "Qualité courte non évaluée : débit modeste, exactitude de la réponse à vérifier.";
  return "Qualité courte non évaluée : preuve technique obtenue, à confirmer avec un prompt plus long.";
}

// ---- Benchmark display ----

export function renderBenchmark(result = state.benchmark) {
  const box = els.benchmarkResult;
  if (!box || !isPlainObject(result)) return;
  const ref = normalizeOllamaRef(result.model);
  const source = result.measurement_source;
  const card = machineNode("div", "benchmark-card-result " + (result.success === true ? "is-ok" : "is-bad"));
  card.appendChild(machineNode("strong", "", benchmarkOutcomeLabel(result) + " - " + benchmarkModelDisplayLabel(ref)));
  const elapsed = finiteNumber(result.elapsed_ms) ?? 0;
  const lines = [
    "Temps de réponse : " + elapsed + " ms" + (benchmarkTimedOut(result) ? " - test interrompu" : ""),
    benchmarkSpeedLabel(source) + " : " + benchmarkRate(result) + " tok/s",
    "Méthode : " + benchmarkMethodLabel(source),
    benchmarkDetailsLabel(result) ? "Détails : " + benchmarkDetailsLabel(result) : "",
    benchmarkGpuShareLabel(result),
    benchmarkLongContextSummary(result),
    "Exécution : " + benchmarkExecutionLabel(result.execution_mode),
    benchmarkPlacementLabel(result),
    benchmarkQualityVerdict(result),
  ];
  for (const line of lines) if (line) card.appendChild(machineNode("p", "", line));
  const fold = machineNode("details", "benchmark-answer");
  if (result.success === true) {
    fold.append(machineNode("summary", "", "Réponse du modèle · non vérifiée"), machineNode("pre", "", nonEmptyText(result.output_preview) || "Sortie vide"));
  } else {
    fold.open = true;
    fold.append(machineNode("summary", "", "Détail de l'erreur"), machineNode("pre", "", friendlyBenchmarkError(result)));
  }
  card.appendChild(fold);
  const actions = machineNode("div", "row-actions");
  actions.append(modelActionButton("Garder", "keep", ref), modelActionButton("Supprimer", "delete", ref));
  if (ref) actions.appendChild(modelActionButton("Comparer", "compare", ref));
  actions.append(modelActionButton("Copier le rapport", "copy-report", ref), modelActionButton("Signaler un résultat", "report-result", ref));
  if (isCudaBenchmarkFailure(result)) actions.appendChild(modelActionButton("Retester sans GPU", "retest-cpu", ref));
  card.appendChild(actions);
  box.replaceChildren(card);
}

function appendBenchmarkToConsole(result) {
  const source = result.measurement_source;
  const tone = result.success === true ? "ok" : benchmarkTimedOut(result) ? "alerte" : "erreur";
  appendOperationLine(benchmarkOutcomeLabel(result) + " : " + benchmarkModelDisplayLabel(result.model), tone);
  appendOperationLine(
    "Temps: " + (finiteNumber(result.elapsed_ms) ?? 0) + " ms · " + benchmarkSpeedLabel(source) + ": " + benchmarkRate(result) +
      " tok/s · " + benchmarkMethodLabel(source) + " · Mode: " + (result.execution_mode === "cpu" ? "CPU seul" : "automatique"),
    "bench",
  );
  for (const line of [benchmarkDetailsLabel(result), benchmarkGpuShareLabel(result), benchmarkLongContextSummary(result), benchmarkPlacementLabel(result)]) {
    if (line) appendOperationLine(line, "bench");
  }
  if (result.success === true) appendOperationLine(nonEmptyText(result.output_preview) || "Sortie vide", "réponse");
  else appendOperationLine(friendlyBenchmarkError(result), "erreur");
}

// ---- Benchmark preflight box ----

export function renderBenchmarkPreflight() {
  const box = els.benchmarkPreflight;
  const snapshot = benchmarkPreflightSnapshot();
  if (els.benchmarkBtn && !store.benchmarkBusy) els.benchmarkBtn.textContent = snapshot ? snapshot.test_label : "Tester";
  if (!box) return snapshot;
  box.className = "benchmark-preflight" + (snapshot ? " tone-" + snapshot.tone : "");
  if (!snapshot) {
    box.replaceChildren(machineNode("p", "", "Choisis un modèle pour voir le runtime, la taille et la durée du test avant de le lancer."));
    return snapshot;
  }
  const head = machineNode("div", "preflight-head");
  head.append(machineNode("strong", "", snapshot.label), machineNode("span", "mini-pill", snapshot.status_label));
  const facts = machineNode("div", "preflight-facts");
  for (const [label, value] of [
    ["Runtime", snapshot.runtime_label],
    ["Taille", snapshot.size_label],
    ["Mémoire", snapshot.memory_label],
    ["Fenêtre", snapshot.timeout_seconds + " s"],
  ]) {
    const cell = machineNode("div", "");
    cell.append(machineNode("span", "", label), machineNode("strong", "", value));
    facts.appendChild(cell);
  }
  box.replaceChildren(head, facts, machineNode("p", "", snapshot.detail));
  return snapshot;
}

function renderBenchmarkModelOptions() {
  const list = els.benchmarkModelOptions;
  if (!list) return;
  const seen = new Set();
  const refs = [];
  for (const ref of [
    ...scanInstalledModels().map(installedModelTitle),
    ...verdictModelLists().models.map(actionableOllamaRef).filter(Boolean),
  ]) {
    const action = ollamaActionRef(ref);
    if (!action || seen.has(action)) continue;
    seen.add(action);
    refs.push(action);
  }
  refs.sort((a, b) => a.localeCompare(b));
  list.replaceChildren(
    ...refs.map((ref) => {
      const option = document.createElement("option");
      option.value = ref;
      option.textContent = benchmarkModelDisplayLabel(ref);
      return option;
    }),
  );
}

// The redraw the machine panels call after a scan or a verdict.
export function renderBenchmarkOptions() {
  renderBenchmarkModelOptions();
  renderBenchmarkPreflight();
  renderWslRuntime();
}

// ---- Benchmark run ----

export function prepareBenchmarkForConsent(model) {
  const ref = ollamaActionRef(model);
  if (!ref) {
    setStatus("Modèle Ollama requis pour préparer le benchmark", "bad");
    return false;
  }
  setModelFields(ref);
  renderBenchmarkPreflight();
  if (els.benchmarkPanel) {
    revealWorkspacePanel("tests", els.benchmarkPanel);
    els.benchmarkPanel.classList.add("is-highlighted");
    setTimeout(() => els.benchmarkPanel.classList.remove("is-highlighted"), 280);
  }
  setStatus(
    ref + " prêt dans Mesurer un modèle. Vérifie le runtime et la durée, puis clique sur le bouton de test pour lancer le benchmark.",
    "ok",
  );
  if (els.benchmarkBtn) els.benchmarkBtn.focus();
  return true;
}

// The tuning applied to this model (the benchmark field's model when none is named).
export function activeTuning(model) {
  const tuning = model ? activeModelAutopilotTuning(model) : activeModelAutopilotTuning();
  return isPlainObject(tuning) ? tuning : null;
}

export function benchmarkFailureTimedOut(text) {
  const lower = String(text).toLowerCase();
  return ["timeout", "timed out", "stopp", "délai", "delai"].some((word) => lower.includes(word));
}

async function completeBenchmark(record) {
  state.capabilityPassport = null;
  state.benchmark = record;
  if (record.success === true) recordActivationMilestone("first_benchmark_success");
  renderBenchmark(record);
  appendBenchmarkToConsole(record);
  saveBenchmarkHistoryEntry(record);
  redrawModelPanels([
    "renderPrimaryAction", "renderFirstTest", "renderPreparePanel", "renderReadiness", "renderArena", "renderPrivateWorkload",
    "renderStrategyBridge", "renderFieldTest", "renderModelAutopilot", "renderFlightRecorder", "renderBenchmarkHistory",
    "renderCommandList", "renderChatPresets", "refreshAccountState",
  ]);
  return record;
}

// The stop button of the benchmark under way: the core stops a model's
// running benchmark through the model operations' cancel command.
function showBenchmarkStop(ref) {
  const stop = { asked: false };
  const button = machineNode("button", "", "Arrêter le benchmark");
  button.type = "button";
  button.addEventListener("click", async () => {
    button.disabled = true;
    appendOperationLine("Arrêt du benchmark demandé : " + ref, "alerte");
    try {
      const answer = await callCommand("cancel_ollama_install", { model: ref });
      stop.asked = isPlainObject(answer) && answer.cancelled === true;
      setStatus((isPlainObject(answer) && nonEmptyText(answer.message)) || "Arrêt demandé", stop.asked ? "warn" : "bad");
    } catch (error) {
      setStatus(rejectionText(error), "bad");
    }
    button.disabled = stop.asked;
  });
  modelResultArea("Benchmark en cours : " + ref, ["En attente de la confirmation système native..."], [button]);
  return stop;
}

export async function runBenchmark({ forceCpu = false } = {}) {
  if (store.benchmarkBusy) {
    setStatus("Un benchmark est déjà en cours", "warn");
    return null;
  }
  const ref = ollamaActionRef(els.benchmarkModelInput ? els.benchmarkModelInput.value : "");
  if (!ref) {
    setStatus("Modele Ollama requis pour benchmark", "bad");
    return null;
  }
  setModelFields(ref);
  renderBenchmarkPreflight();
  const blocker = ollamaVersionBlocker(ref);
  if (blocker) {
    showVersionBlocker(ref, blocker);
    return null;
  }
  if (isOllamaModelInstalling(ref)) {
    const text = ref + " est encore en téléchargement. Attends la fin du pull avant de lancer le benchmark.";
    appendOperationLine(text, "alerte");
    setStatus(text, "warn");
    return null;
  }
  if (!isOllamaModelInstalled(ref)) {
    appendOperationLine(ref + " n'est pas encore installé. Korvanta l'installe avant de lancer le benchmark.", "info");
    setStatus("Installation préalable de " + ref + "...");
    await installRecommendedModel(ref);
    if (!isOllamaModelInstalled(ref)) {
      const text = ref + " n'est pas confirmé dans Ollama. Relance le scan ou termine le téléchargement avant le benchmark.";
      appendOperationLine(text, "alerte");
      setStatus(text, "warn");
      return null;
    }
  }
  store.benchmarkBusy = true;
  if (els.benchmarkBtn) greyWithReason(els.benchmarkBtn, "Benchmark de " + ref + " en cours : attends son résultat.");
  const tuning = forceCpu ? null : activeTuning(ref);
  const timeout = benchmarkTimeoutSeconds(ref);
  const prompt = els.benchmarkPromptInput ? els.benchmarkPromptInput.value.trim() : "";
  const longContext = Boolean(els.benchmarkLongContext && els.benchmarkLongContext.checked);
  const longSize = Number(els.benchmarkLongContextSize && els.benchmarkLongContextSize.value) || DEFAULT_LONG_CONTEXT_SIZE;
  resetOperationConsole((forceCpu ? "Retest CPU" : "Benchmark Ollama") + " préparé : " + ref);
  setOperationFocus("Confirmation système requise : " + ref, [
    "Aucune mesure ne démarre avant votre validation dans la boîte de dialogue native.",
    forceCpu
      ? "Ollama force num_gpu=0 pour isoler le pilote GPU."
      : "Chargement du modèle (non compté), puis 3 mesures identiques : la vitesse retenue est la médiane.",
    tuning ? "Profil actif : " + (tuning.label || tuning.profile || "réglage") + " · " + (tuning.tuning_label || "réglage Ollama") + "." : "Réglages Ollama par défaut.",
    timeout > 45 ? "Modèle lourd détecté : fenêtre de mesure étendue à " + timeout + " secondes." : "Fenêtre de mesure courte : 45 secondes.",
    longContext
      ? "Contexte long " + (longSize >= 32768 ? "32k" : "8k") + " demandé en plus : il recharge le modèle et peut échouer sans annuler la mesure courte."
      : "Le résultat séparera chargement, préremplissage et débit de génération quand l'API Ollama les expose.",
    "Reste sur cet écran : le suivi direct apparaît ici.",
  ]);
  if (timeout > 45) appendOperationLine("Modèle lourd : Korvanta autorise " + timeout + " secondes pour le chargement et l'offload RAM.", "alerte");
  appendOperationLine("Prompt : " + (prompt || "prompt court par défaut"), "info");
  const previousNodes = els.benchmarkResult ? Array.from(els.benchmarkResult.childNodes || els.benchmarkResult.children || []) : [];
  const previousText = els.benchmarkResult ? els.benchmarkResult.textContent : "";
  if (els.benchmarkResult) els.benchmarkResult.textContent = "En attente de la confirmation système native...";
  const stop = showBenchmarkStop(ref);
  setStatus("Confirme le " + (forceCpu ? "retest CPU" : "benchmark") + " " + ref + " dans la boîte de dialogue système");
  const started = Date.now();
  const runtime = defaultOllamaRuntime(ref);
  const machineKey = (isPlainObject(state.scan) && nonEmptyText(state.scan.machine_key)) || "";
  const request = {
    model: ref,
    prompt,
    timeout_seconds: timeout,
    force_cpu: forceCpu,
    protocol: BENCHMARK_PROTOCOL_ID,
    long_context: longContext,
    long_context_size: longSize,
    ...(tuning ? { tuning } : {}),
    ...ollamaRuntimePayload(ref),
  };
  try {
    const answer = await callCommand("benchmark_ollama", { request });
    const result = {
      ...(isPlainObject(answer) ? answer : {}),
      machine_key: machineKey,
      runtime,
      execution_mode: (isPlainObject(answer) && nonEmptyText(answer.execution_mode)) || (forceCpu ? "cpu" : "auto"),
      autopilot_active_profile: tuning ? tuning.label || tuning.profile || null : null,
      tuning,
    };
    const record = await completeBenchmark(result);
    const label = benchmarkOutcomeLabel(record);
    finishOperationMonitor(label);
    setStatus(label, record.success === true ? "ok" : benchmarkTimedOut(record) ? "warn" : "bad");
    return record;
  } catch (error) {
    const text = rejectionText(error);
    if (text.includes(BENCHMARK_CANCEL_CODE)) {
      if (els.benchmarkResult && previousNodes.length) els.benchmarkResult.replaceChildren(...previousNodes);
      else if (els.benchmarkResult) els.benchmarkResult.textContent = previousText;
      if (stop.asked) {
        appendOperationLine("Benchmark arrêté : " + ref, "alerte");
        finishOperationMonitor("Benchmark arrêté");
        setStatus("Benchmark arrêté à ta demande, aucune mesure enregistrée", "warn");
        return null;
      }
      appendOperationLine("Benchmark annulé avant exécution : " + ref, "info");
      finishOperationMonitor("Benchmark annulé avant exécution");
      setStatus("Benchmark annulé dans la boîte de dialogue système", "warn");
      return null;
    }
    const failed = {
      model: ref,
      prompt: prompt || BENCHMARK_PROOF_ENGINE.STANDARD_PROMPT,
      elapsed_ms: Date.now() - started,
      estimated_tokens: 0,
      estimated_tokens_per_second: 0,
      success: false,
      timed_out: benchmarkFailureTimedOut(text),
      output_preview: "",
      error: text,
      runtime,
      execution_mode: forceCpu ? "cpu" : "auto",
      machine_key: machineKey,
      measurement_source: "unavailable",
      autopilot_active_profile: tuning ? tuning.label || tuning.profile || null : null,
      tuning,
    };
    const record = await completeBenchmark(failed);
    finishOperationMonitor(benchmarkOutcomeLabel(record));
    setStatus(friendlyBenchmarkError(record), record.timed_out ? "warn" : "bad");
    return record;
  } finally {
    store.benchmarkBusy = false;
    if (els.benchmarkBtn) ungrey(els.benchmarkBtn);
    renderBenchmarkPreflight();
    redrawModelPanels(["renderModelAutopilot", "renderFlightRecorder"]);
  }
}

// The button under the benchmark result: the account panel syncs the current
// benchmark (and disables that button while it runs).
export function syncBenchmarkValue() {
  return lookup("syncBenchmarkToAccount")?.(state.benchmark);
}

provide({ renderBenchmarkPreflight, renderBenchmarkOptions });
