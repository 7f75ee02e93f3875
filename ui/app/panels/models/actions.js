// Model operations: cancel of an install, removal, the Ollama and WSL
// installs. Each flow follows the operation console; answers and errors of
// the core are outside input and are written as text.

import { callCore, ui } from "./elements.js";
import { lookup } from "../../lib/registry.js";
import { inShell } from "../../lib/commands.js";
import { runningLine } from "../../lib/running.js";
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
import { scanMachine } from "../machine/machine.js";
import {
  DEFAULT_WSL_INSTALL_COMMAND,
  OLLAMA_DOWNLOAD_PAGE_URL,
  activeInstallRef,
  ollamaActionRef,
  ollamaRuntimeCommandLabel,
  ollamaRuntimePayload,
  sameOllamaModel,
  scanHostSystem,
  unmarkOllamaModelInstalled,
  wslRuntimeInfo,
} from "../../shared/model-refs.js";
import { friendlyOllamaError } from "../../shared/model-rules.js";
import { greyWithReason, modelActionButton, ungrey } from "./cards.js";
import { modelResultArea, redrawModelPanels, renderWslRuntime, setOperationState } from "./installs.js";
import { isPlainObject, nonEmptyText, rejectionText } from "../../lib/values.js";
import { copyText } from "../../lib/clipboard.js";

const MODEL_DELETE_TIMEOUT_SECONDS = 120;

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
    const answer = await callCore("cancel_ollama_install", { model: ref });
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
    const result = await callCore("delete_ollama_model", {
      request: { model: ref, timeout_seconds: MODEL_DELETE_TIMEOUT_SECONDS, ...ollamaRuntimePayload(ref) },
    });
    if (isPlainObject(result) && result.success === true) {
      removed = true;
      appendOperationLine(ref + " supprimé. Rescan de la machine...", "ok");
      setStatus(ref + " supprimé", "ok");
      setOperationState("supprimé");
      finishOperationMonitor("Modèle supprimé");
      unmarkOllamaModelInstalled(ref);
      if (ui.benchmarkModelInput && sameOllamaModel(ui.benchmarkModelInput.value, ref)) ui.benchmarkModelInput.value = "";
      const chatModel = lookup("chatFormText")?.("model");
      if (chatModel !== undefined && sameOllamaModel(chatModel, ref)) lookup("setChatFormText")?.("model", "");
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
      failDelete(ref, friendlyOllamaError(record, nonEmptyText(record.output_preview) || "Suppression incomplète."), false);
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
  const area = modelResultArea("Installation d'Ollama", [
    onWindows
      ? "L'app tente l'installation automatique sur Windows. La console affiche le déroulement."
      : "L'app tente l'installation automatique sur ce PC. La console affiche le déroulement.",
  ]);
  let launched = false;
  try {
    const result = await runningLine(() => area).during("Installation d'Ollama en cours", () => callCore("install_ollama_runtime"), { asks: true });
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
      await failRuntimeInstall(friendlyOllamaError(record, nonEmptyText(record.output_preview) || ""), true);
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
    await callCore("open_external_url", { url: OLLAMA_DOWNLOAD_PAGE_URL });
  } catch (error) {
    appendOperationLine("Impossible d'ouvrir la page Ollama : " + rejectionText(error), "erreur");
  }
}

// the WSL install, under its button
const installingWsl = runningLine(() => ui.installWslBtn);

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
    const result = await installingWsl.during("Installation de WSL en cours", () => callCore("install_wsl_runtime"));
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
  if (!command) {
    setStatus("Commande WSL indisponible", "warn");
    return Promise.resolve(false);
  }
  return copyText(command, setStatus, "Commande WSL copiée", { failed: "Commande WSL non copiée : ", failedTone: "warn" });
}
