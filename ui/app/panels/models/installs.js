// A model's install: the version check, the safety preflight, the pull and
// its confirmation by the scan, shown in the result area and the operation
// console. Answers and errors of the core are outside input and are written
// as text.

import { placeChanged } from "../../lib/place.js";
import { machineNode, setText } from "../../lib/dom.js";
import { callCore, ui } from "./elements.js";
import { inShell } from "../../lib/commands.js";
import {
  appendOperationLine,
  finishOperationMonitor,
  renderOperationMonitor,
  resetOperationConsole,
  setCancelOperationEnabled,
  setOperationFocus,
  setOperationState as setConsoleOperationState,
  setStatus,
} from "../status/status.js";
import { ensureInstallProgressListener } from "../status/install-progress.js";
import { redrawMachineDependents, scanMachine } from "../machine/machine.js";
import {
  activeInstallRef,
  hasUsableOllamaRuntime,
  isOllamaModelInstalledInScan,
  markOllamaModelInstalled,
  normalizeOllamaRef,
  OLLAMA_DOWNLOAD_PAGE_URL,
  OLLAMA_INSTALL_SCRIPT_URL,
  ollamaRuntimeCommandLabel,
  ollamaRuntimePayload,
  ollamaVersionBlocker,
  preferredInstallRef,
  sameOllamaModel,
  scanHostSystem,
  wslRuntimeInfo,
} from "../../shared/model-refs.js";
import {
  estimatedModelSizeLabel,
  friendlyOllamaError,
  installSafetyPreflightLines,
  runInstallSafetyPreflight,
  storeInstallSafetyPreflight,
  substitutePreflightVerdict,
} from "../../shared/model-rules.js";
import { greyWithReason, modelActionButton, ungrey } from "./cards.js";
import { gigabytesFigure, isPlainObject, nonEmptyText, rejectionText } from "../../lib/values.js";
import { lookup, provide } from "../../lib/registry.js";
import { runningLine } from "../../lib/running.js";

const MODEL_INSTALL_TIMEOUT_SECONDS = 1800;

// What the model panels hold of the installs: the installs running (by
// reference), the models installed since the scan and the last
// install-safety verdict; others read them through the registry.
const held = { installingModels: {}, optimisticInstalledModels: [], installSafetyPreflight: null };
provide({
  installingModels: () => held.installingModels,
  replaceInstallingModels: (running) => {
    held.installingModels = running && typeof running === "object" ? running : {};
  },
  optimisticModels: () => held.optimisticInstalledModels,
  replaceOptimisticModels: (refs) => {
    held.optimisticInstalledModels = Array.isArray(refs) ? refs : [];
  },
  forgetOptimisticModels: () => {
    held.optimisticInstalledModels = [];
  },
  currentInstallPreflight: () => held.installSafetyPreflight,
  replaceInstallPreflight: (verdict) => {
    held.installSafetyPreflight = verdict ?? null;
  },
});

export function modelResultArea(title, lines = [], buttons = []) {
  const box = machineNode("div", "model-result");
  box.appendChild(machineNode("strong", "", title));
  for (const line of lines) if (line) box.appendChild(machineNode("p", "", line));
  if (buttons.length) {
    const row = machineNode("div", "row-actions");
    row.append(...buttons);
    box.appendChild(row);
  }
  if (ui.benchmarkResult) ui.benchmarkResult.replaceChildren(box);
  return box;
}

export function setOperationState(text) {
  setConsoleOperationState(String(text ?? ""));
}

export function setModelFields(ref) {
  if (ui.benchmarkModelInput) ui.benchmarkModelInput.value = ref;
  lookup("setChatFormText")?.("model", ref);
  placeChanged();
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

export function showVersionBlocker(ref, blocker) {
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
    "Taille haute estimée : " + (verdict.estimated_upper_gb === null ? "inconnue" : gigabytesFigure(verdict.estimated_upper_gb)),
    "Espace libre mesuré : " + (verdict.storage_free_gb === null ? "inconnu" : gigabytesFigure(verdict.storage_free_gb)),
    ...verdict.warnings,
    "Continuer le téléchargement ?",
  ].join("\n");
}

// Installs one model; resolves true when the scan confirms it.
// No usable Ollama: the install of the runtime offered instead.
function showRuntimeMissing() {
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
}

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
    showRuntimeMissing();
    return false;
  }
  let verdict;
  try {
    verdict = await runInstallSafetyPreflight(ref, callCore);
  } catch (error) {
    verdict = substitutePreflightVerdict(ref);
    storeInstallSafetyPreflight(verdict);
  }
  for (const [text, tone] of installSafetyPreflightLines(verdict)) appendOperationLine(text, tone);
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
    (verdict.estimated_upper_gb === null ? "taille inconnue" : gigabytesFigure(verdict.estimated_upper_gb) + " maximum estimé") +
    " + " + gigabytesFigure(verdict.reserve_gb) + " de réserve";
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
  held.installingModels[ref] = { started_at_ms: Date.now() };
  setCancelOperationEnabled(true, ref);
  if (button) greyWithReason(button, ref + " se télécharge : la progression est dans la console.");
  redrawModelPanels(["renderCommands", "renderModelCards"]);
  const firstWarning = verdict.warnings[0] ? " " + verdict.warnings[0] : "";
  const area = modelResultArea("Téléchargement de " + ref, [
    "Taille estimée : " + estimatedModelSizeLabel(ref) + "." + firstWarning,
    "Ollama télécharge le modèle. L'app reste utilisable pendant l'opération.",
  ]);
  appendOperationLine(
    "Téléchargement demandé : " + ref + " · API Ollama locale si elle répond, sinon commande " + ollamaRuntimeCommandLabel(ref),
    "info",
  );
  let confirmed = false;
  try {
    const result = await runningLine(() => area).during("Téléchargement de " + ref + " en cours", () =>
      callCore("install_ollama_model", {
        request: { model: ref, timeout_seconds: MODEL_INSTALL_TIMEOUT_SECONDS, ...ollamaRuntimePayload(ref) },
      }),
    );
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
      failInstall(ref, record, nonEmptyText(record.error) || nonEmptyText(record.output_preview) || NO_REASON_TEXT);
    }
  } catch (error) {
    failInstall(ref, error, rejectionText(error));
  } finally {
    delete held.installingModels[ref];
    setCancelOperationEnabled(false);
    if (button) ungrey(button);
    redrawModelPanels(AFTER_INSTALL_REDRAWS);
  }
  return confirmed;
}

const NO_REASON_TEXT = "Le cœur n'a donné aucune raison à cet échec.";

// A failed install says why: the core's reason as it came (its French
// sentence and Ollama's own message), then what to do when the core named
// the failure's kind. FAILURE: the failed record or the rejection.
function failInstall(ref, failure, reason) {
  const advice = friendlyOllamaError(failure, reason);
  appendOperationLine(reason, "erreur");
  if (advice !== reason) appendOperationLine(advice, "info");
  setOperationState("échec");
  finishOperationMonitor("Installation en erreur");
  const box = modelResultArea("Installation en erreur", [reason, advice !== reason ? advice : ""]);
  box.setAttribute("data-install-failed", ref);
  box.setAttribute("data-chosen", ui.benchmarkModelInput?.value ?? "");
  setStatus("Installation " + ref + " incomplète : " + reason, "bad");
}

// Another model chosen in the benchmark card since an install failed: the
// failure no longer speaks for the card, which goes back to its first text.
export function dropOtherInstallFailure(chosen) {
  const failed = ui.benchmarkResult?.querySelector("[data-install-failed]");
  if (!failed || chosen === failed.getAttribute("data-chosen")) return;
  if (sameOllamaModel(failed.getAttribute("data-install-failed"), chosen)) return;
  ui.benchmarkResult.textContent = BENCHMARK_RESULT_IDLE;
}
const BENCHMARK_RESULT_IDLE = "Lance un test court pour obtenir une mesure locale approximative.";

// The WSL box of the runtime card: its state, detail and buttons.
export function renderWslRuntime() {
  const info = wslRuntimeInfo();
  setText(ui.wslStateText, info.title);
  setText(ui.wslDetailText, info.detail);
  const box = ui.wslStateText ? ui.wslStateText.closest(".runtime-wsl-box") : null;
  if (box) {
    for (const kind of ["ready", "warning", "missing"]) box.classList.toggle("is-" + kind, info.kind === kind);
  }
  for (const button of [ui.installWslBtn, ui.copyWslCommandBtn]) if (button) button.hidden = info.wsl === false;
  if (ui.installWslBtn) {
    ui.installWslBtn.textContent = info.kind === "missing" ? "Installer WSL" : "Préparer WSL";
    ui.installWslBtn.disabled = !info.install;
    ui.installWslBtn.title = info.install ? "Lance wsl.exe --install" : "WSL n'a pas besoin d'installation depuis ce panneau.";
  }
  if (ui.copyWslCommandBtn) {
    const command = info.copy ? info.command : "";
    ui.copyWslCommandBtn.disabled = !command;
    ui.copyWslCommandBtn.title = command || "Commande WSL indisponible";
    ui.copyWslCommandBtn.setAttribute("data-wsl-command", command);
  }
  return info;
}
