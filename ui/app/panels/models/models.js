// Wiring of the model panels: their own buttons, the buttons the panels draw
// (data-model-action, data-chat-preset) and the primary-command buttons. Runs
// once when the page script loads, before the start-up sequence.

import { els, state } from "../../00-bootstrap.js";
import { provide } from "../../lib/registry.js";
import { nonEmptyText } from "../../lib/values.js";
import { revealWorkspacePanel } from "../navigation/navigation.js";
import { setStatus } from "../status/status.js";
import { redrawMachineDependents, scanMachine } from "../machine/machine.js";
import {
  defaultOllamaRuntime,
  installedModelTitle,
  isOllamaModelInstalled,
  modelTitle,
  ollamaActionRef,
  ollamaRuntimeCommandLabel,
  ollamaRuntimeLabel,
  scanInstalledModels,
} from "./refs.js";
import { readBenchmarkHistory } from "./rules.js";
import { greyWithReason, renderCommands, showModelInfo } from "./cards.js";
import {
  cancelActiveInstall,
  copyWslCommand,
  deleteInstalledModel,
  installOllamaRuntime,
  installRecommendedModel,
  installWslRuntime,
  prepareBenchmarkForConsent,
  renderBenchmarkOptions,
  renderBenchmarkPreflight,
  runBenchmark,
  setModelFields,
  syncBenchmarkValue,
} from "./actions.js";
import {
  comparisonCandidateCount,
  firstTestReportText,
  handlePrimaryAction,
  prepareLocalAiFlow,
  proofBenchmarkFingerprint,
  renderFirstTest,
  renderPreparePanel,
} from "./journey.js";
import {
  applyChatPreset,
  clearChatHistory,
  clipboardText,
  copyChatHistory,
  copyLocalChatAnswer,
  openChatWithPreset,
  renderChatHistory,
  renderChatPresets,
  runLocalChat,
  saveLocalChatMemory,
} from "../chat/chat.js";
import { copyCatalogReport, refreshCatalogFromServer } from "./catalog.js";
import { runAutomaticArena } from "../arena/arena.js";
import { openChatWithModel } from "../startup/startup.js";

const ANALYSIS_COMMANDS = Object.freeze(["", "scan", "analyze"]);

async function handleModelAction(action, ref, button) {
  switch (action) {
    case "install":
      await installRecommendedModel(ref, button);
      return;
    case "install-runtime":
      await installOllamaRuntime();
      return;
    case "prepare-benchmark":
      prepareBenchmarkForConsent(ref);
      return;
    case "run-benchmark":
      setModelFields(ref);
      if (els.benchmarkPanel) revealWorkspacePanel("tests", els.benchmarkPanel);
      setStatus("Test court " + ref + "...");
      await runBenchmark();
      return;
    case "retest-cpu":
      setModelFields(ref);
      if (els.benchmarkPanel) revealWorkspacePanel("tests", els.benchmarkPanel);
      await runBenchmark({ forceCpu: true });
      return;
    case "chat":
      openChatWithModel(ref);
      return;
    case "chat-preset":
      openChatWithPreset(ref);
      return;
    case "compare":
      setModelFields(ref);
      if (els.arenaBox) revealWorkspacePanel("tests", els.arenaBox);
      if (comparisonCandidateCount() >= 2) await runAutomaticArena();
      else setStatus("Comparaison prête après installation d'un deuxième modèle", "warn");
      return;
    case "keep":
      setStatus(ref + " gardé installé", "ok");
      redrawMachineDependents(["renderReadiness"]);
      return;
    case "info":
      showModelInfo(ref);
      return;
    case "delete":
      await deleteInstalledModel(ref, button);
      return;
    case "rescan":
      await scanMachine();
      return;
    case "copy-report":
      await clipboardText(firstTestReportText(), "Rapport du test copié");
      return;
    case "report-result":
      if (els.feedbackCategory) els.feedbackCategory.value = "benchmark";
      if (els.feedbackMessage) {
        els.feedbackMessage.value = "Résultat benchmark à vérifier :\n\n" + firstTestReportText();
        revealWorkspacePanel("account", els.feedbackMessage);
      }
      setStatus("Feedback benchmark prêt", "ok");
      return;
    default:
  }
}

async function handleModelPanelClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const actionButton = target.closest("[data-model-action]");
  if (actionButton) {
    const action = actionButton.getAttribute("data-model-action");
    // Copy buttons carry data-copy-command, which the page's own handler copies.
    if (action === "copy" || actionButton.disabled) return;
    const raw = actionButton.getAttribute("data-model-ref") || "";
    await handleModelAction(action, action === "delete" ? raw : ollamaActionRef(raw), actionButton);
    return;
  }
  // Other panels' per-model benchmark buttons (the account's machine list).
  const benchmark = target.closest("[data-benchmark-model]");
  if (benchmark && !benchmark.disabled && nonEmptyText(benchmark.getAttribute("data-benchmark-model"))) {
    prepareBenchmarkForConsent(benchmark.getAttribute("data-benchmark-model"));
    return;
  }
  const preset = target.closest("[data-chat-preset]");
  if (preset) applyChatPreset(preset.getAttribute("data-chat-preset"));
}

// Primary-command buttons; the analysis buttons keep their own handler for
// the analysis itself.
function handlePrimaryCommandClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  const button = target ? target.closest("[data-primary-command]") : null;
  if (!button || button.disabled) return;
  const command = button.getAttribute("data-primary-command") || "";
  const ownAnalysis = button === els.prepareBtn || button === els.essentialAnalyzeBtn || button.hasAttribute("data-run-analysis");
  if (ownAnalysis && ANALYSIS_COMMANDS.includes(command)) return;
  event.stopPropagation();
  event.preventDefault();
  handlePrimaryAction(command, button.getAttribute("data-primary-model") || "", button);
}

// Typing in the model field redraws the preflight box once per frame, not
// once per keystroke.
let preflightFrame = false;
function schedulePreflightRedraw() {
  if (preflightFrame) return;
  preflightFrame = true;
  requestAnimationFrame(() => {
    preflightFrame = false;
    renderBenchmarkPreflight();
  });
}

// The model facts other panels read.
function provideModelFacts() {
  provide({
    currentBenchmark: () => state.benchmark,
    benchmarkHistory: readBenchmarkHistory,
    defaultOllamaRuntime,
    isOllamaModelInstalled,
    installedOllamaModelRefs: () => scanInstalledModels().map(installedModelTitle),
    modelTitle,
    ollamaRuntimeCommandLabel,
    ollamaRuntimeLabel,
    proofBenchmarkFingerprint,
  });
}

export function installModelPanels() {
  provideModelFacts();
  els.benchmarkBtn?.addEventListener("click", () => runBenchmark());
  els.syncBenchmarkBtn?.addEventListener("click", syncBenchmarkValue);
  els.benchmarkModelInput?.addEventListener("input", schedulePreflightRedraw);
  els.benchmarkLongContext?.addEventListener("change", () => {
    if (els.benchmarkLongContextSize) els.benchmarkLongContextSize.disabled = !els.benchmarkLongContext.checked;
  });
  for (const button of [els.cancelOperationBtn, els.cancelOperationPanelBtn]) button?.addEventListener("click", cancelActiveInstall);
  els.installWslBtn?.addEventListener("click", installWslRuntime);
  els.copyWslCommandBtn?.addEventListener("click", copyWslCommand);
  els.chatSendBtn?.addEventListener("click", runLocalChat);
  els.chatCopyBtn?.addEventListener("click", copyLocalChatAnswer);
  els.chatMemoryBtn?.addEventListener("click", saveLocalChatMemory);
  els.copyChatHistoryBtn?.addEventListener("click", copyChatHistory);
  els.clearChatHistoryBtn?.addEventListener("click", clearChatHistory);
  els.refreshCatalogBtn?.addEventListener("click", refreshCatalogFromServer);
  els.copyCatalogReportBtn?.addEventListener("click", copyCatalogReport);
  els.preparePanelBtn?.addEventListener("click", prepareLocalAiFlow);
  document.addEventListener("click", handlePrimaryCommandClick, true);
  document.addEventListener("click", handleModelPanelClick);

  if (els.refreshCatalogBtn) greyWithReason(els.refreshCatalogBtn, "Scan requis avant actualisation catalogue");
  if (els.copyCatalogReportBtn) greyWithReason(els.copyCatalogReportBtn, "Catalogues en cours de chargement.");
  renderBenchmarkOptions();
  renderCommands();
  renderChatPresets();
  renderChatHistory();
  renderFirstTest();
  renderPreparePanel();
}

