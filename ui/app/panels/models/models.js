// Wiring of the model panels: their own buttons, the buttons the panels draw
// (data-model-action) and the primary-command buttons, and what the panels
// offer to others. Runs once when the page script loads, before the start-up
// sequence.

import { redrawAfterTyping, setText } from "../../lib/dom.js";
import { isWindowsScan } from "../../lib/facts.js";
import { wslStateTitle } from "../../shared/doctor-probes.js";
import { panelContext } from "../../lib/context.js";
import { IDS } from "./ids.js";
import { ui, useModelCall, useModelElements } from "./elements.js";
import { isPlainObject, nonEmptyText } from "../../lib/values.js";
import { revealWorkspaceFeature, revealWorkspacePanel } from "../navigation/navigation.js";
import { clipboardText, onCancelOperation, setStatus } from "../status/status.js";
import { lookup } from "../../lib/registry.js";
import { KEPT, onKeptAnswer, onKeptRunning } from "../../lib/kept.js";
import { keepFields } from "../../lib/place.js";
import { runningLine } from "../../lib/running.js";
import { redrawMachineDependents, runMachineAnalysis, scanMachine } from "../machine/machine.js";
import {
  defaultOllamaRuntime,
  installedModelTitle,
  isOllamaModelInstalled,
  modelTitle,
  ollamaActionRef,
  ollamaRuntimeCommandLabel,
  ollamaRuntimeLabel,
  scanInstalledModels,
} from "../../shared/model-refs.js";
import { readBenchmarkHistory } from "../../shared/model-rules.js";
import {
  benchmarkButtonLabel,
  currentUsageProfile,
  greyWithReason,
  installedModelActions,
  isLegacyPascalMachine,
  modelInfo,
  recommendationOrder,
  recommendedModel,
  renderCommands,
  renderModelCards,
  showModelInfo,
  topRecommendedModel,
} from "./cards.js";
import { installRecommendedModel, setModelFields } from "./installs.js";
import { cancelActiveInstall, copyWslCommand, deleteInstalledModel, installOllamaRuntime, installWslRuntime } from "./actions.js";
import {
  benchmarkFailureTimedOut,
  prepareBenchmarkForConsent,
  renderBenchmark,
  renderBenchmarkOptions,
  renderBenchmarkPreflight,
  drawKeptBenchmark,
  runBenchmark,
  takeKeptBenchmark,
} from "./benchmark.js";
import {
  comparisonCandidateCount,
  journeyProofBenchmark,
  prepareFlowState,
  primaryActionSummary,
  proofBenchmarkFingerprint,
  proofCardFor,
} from "./journey-state.js";
import { firstTestReportText, renderFirstTest, renderPreparePanel } from "./journey-view.js";
import {
  attachBenchmarkEvidence,
  benchmarkEnvironmentSnapshot,
  finalizedProofCard,
  measuredDecisionForBenchmark,
  proofCardDraft,
  proofCardMarkdown,
} from "./proof-evidence.js";
import { copyProofCard, downloadProofCard } from "./proof-card.js";
import { handlePrimaryAction, prepareLocalAiFlow } from "./journey.js";
import { buildBuyingLinks, copyCatalogReport, refreshCatalogFromServer } from "./catalog.js";
import { revealArena, runAutomaticArena } from "../arena/arena.js";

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
      if (ui.benchmarkPanel) revealWorkspacePanel("tests", ui.benchmarkPanel);
      setStatus("Test court " + ref + "...");
      await runBenchmark();
      return;
    case "retest-cpu":
      setModelFields(ref);
      if (ui.benchmarkPanel) revealWorkspacePanel("tests", ui.benchmarkPanel);
      await runBenchmark({ forceCpu: true });
      return;
    case "chat":
      lookup("openChatWithModel")?.(ref);
      return;
    case "chat-preset":
      lookup("openChatWithPreset")?.(ref);
      return;
    case "compare":
      setModelFields(ref);
      revealArena();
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
    case "report-result": {
      // in the account panel's feedback form
      lookup("fillFeedbackForm")?.({
        category: "benchmark",
        message: "Résultat benchmark à vérifier :\n\n" + firstTestReportText(),
      });
      setStatus("Feedback benchmark prêt", "ok");
      return;
    }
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
  }
}

// Primary-command buttons; the analysis buttons keep their own handler for
// the analysis itself.
function handlePrimaryCommandClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  const button = target ? target.closest("[data-primary-command]") : null;
  if (!button || button.disabled) return;
  const command = button.getAttribute("data-primary-command") || "";
  const ownAnalysis = button === ui.prepareBtn || button === ui.essentialAnalyzeBtn || button.hasAttribute("data-run-analysis");
  if (ownAnalysis && ANALYSIS_COMMANDS.includes(command)) return;
  event.stopPropagation();
  event.preventDefault();
  handlePrimaryAction(command, button.getAttribute("data-primary-model") || "", button);
}

// The model facts and views other panels read.
function provideModelFacts(registry) {
  registry.provide({
    benchmarkHistory: readBenchmarkHistory,
    defaultOllamaRuntime,
    isOllamaModelInstalled,
    installedOllamaModelRefs: () => scanInstalledModels().map(installedModelTitle),
    modelTitle,
    ollamaRuntimeCommandLabel,
    ollamaRuntimeLabel,
    // cards
    benchmarkButtonLabel,
    currentUsageProfile,
    installedModelActions,
    isLegacyPascalMachine,
    modelInfo,
    recommendationOrder,
    recommendedModel,
    topRecommendedModel,
    // benchmark
    benchmarkFailureTimedOut,
    prepareBenchmarkForConsent,
    renderBenchmark,
    // journey
    comparisonCandidateCount,
    journeyProofBenchmark,
    prepareFlowState,
    prepareLocalAiFlow,
    primaryActionSummary,
    proofBenchmarkFingerprint,
    proofCardFor,
    // proofs of a finished run
    attachBenchmarkEvidence,
    benchmarkEnvironmentSnapshot,
    copyProofCard,
    downloadProofCard,
    finalizedProofCard,
    measuredDecisionForBenchmark,
    proofCardDraft,
    proofCardMarkdown,
    // catalogue
    buildBuyingLinks,
    // the analysis buttons, which the machine panel holds while it runs
    setAnalysisButtonsDisabled: (disabled) => {
      for (const button of [ui.prepareBtn, ui.essentialAnalyzeBtn]) if (button) button.disabled = disabled;
    },
  });
}

// What a drawn scan changes here: the WSL line (its box shown on Windows
// only), the catalogue refresh, which needs a scan, and the cards and the
// commands, which read the runtime and the installed models of the scan the
// machine bar shows (also the one kept from the last run, drawn at start).
function showScanState(scan) {
  const machine = isPlainObject(scan) ? scan : {};
  setText(ui.wslStateText, wslStateTitle(machine));
  const wslBox = ui.wslStateText?.closest(".runtime-wsl-box");
  if (wslBox) wslBox.hidden = !isWindowsScan(machine);
  if (ui.refreshCatalogBtn) ui.refreshCatalogBtn.disabled = false;
  renderCommands();
  renderModelCards();
}

export function installModelPanels(context = panelContext(IDS)) {
  useModelElements(context.elements);
  useModelCall(context.call);
  provideModelFacts(context.registry);
  ui.benchmarkBtn?.addEventListener("click", () => runBenchmark());
  onKeptAnswer(KEPT.benchmark, takeKeptBenchmark);
  onKeptRunning(KEPT.benchmark, drawKeptBenchmark);
  redrawAfterTyping(ui.benchmarkModelInput, renderBenchmarkPreflight);
  ui.benchmarkLongContext?.addEventListener("change", () => {
    if (ui.benchmarkLongContextSize) ui.benchmarkLongContextSize.disabled = !ui.benchmarkLongContext.checked;
  });
  onCancelOperation(cancelActiveInstall);
  context.bus.on("scan-changed", showScanState);
  // the analysis's line in the first step of the journey, whichever button started it
  const analysing = runningLine(() => ui.essentialAnalyzeBtn);
  const analyse = () => analysing.during("Analyse de ce PC en cours", runMachineAnalysis);
  for (const button of [ui.prepareBtn, ui.essentialAnalyzeBtn]) button?.addEventListener("click", analyse);
  ui.essentialProofBtn?.addEventListener("click", () => revealWorkspaceFeature("readiness"));
  ui.installWslBtn?.addEventListener("click", installWslRuntime);
  ui.copyWslCommandBtn?.addEventListener("click", copyWslCommand);
  ui.refreshCatalogBtn?.addEventListener("click", refreshCatalogFromServer);
  ui.copyCatalogReportBtn?.addEventListener("click", copyCatalogReport);
  ui.preparePanelBtn?.addEventListener("click", prepareLocalAiFlow);
  document.addEventListener("click", handlePrimaryCommandClick, true);
  document.addEventListener("click", handleModelPanelClick);

  if (ui.refreshCatalogBtn) greyWithReason(ui.refreshCatalogBtn, "Scan requis avant actualisation catalogue");
  if (ui.copyCatalogReportBtn) greyWithReason(ui.copyCatalogReportBtn, "Catalogues en cours de chargement.");
  keepFields(
    "benchmark",
    "les champs du benchmark",
    {
      model: ui.benchmarkModelInput,
      prompt: ui.benchmarkPromptInput,
      longContext: ui.benchmarkLongContext,
      longSize: ui.benchmarkLongContextSize,
    },
    {
      restore: () => {
        if (ui.benchmarkLongContextSize) ui.benchmarkLongContextSize.disabled = !ui.benchmarkLongContext?.checked;
      },
    },
  );
  renderBenchmarkOptions();
  renderCommands();
  renderFirstTest();
  renderPreparePanel();
}
