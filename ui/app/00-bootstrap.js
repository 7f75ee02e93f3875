import { callCommand, listen } from "./lib/commands.js";
import { appendOperationLine, finishOperationMonitor, renderOperationMonitor } from "./panels/status/status.js";
import { KORVANTA_ORIGIN } from "./lib/site.js";
import { on } from "./lib/bus.js";
import { $, elementMap } from "./lib/dom.js";

export const state = {
  upgradeDigitalTwinRun: null,

  benchmark: null,
  chatResult: null,
  installSafetyPreflight: null,
  installingModels: {},
  optimisticInstalledModels: [],

  scan: null,
  analysisError: "",
  compatibility: null,
  markdown: "",
  reportGeneratedAt: 0,
  recommendationRun: null,
  modelAutopilotRun: null,
  privateWorkloadRun: null,
  localSnapshots: [],

  imageReadiness: null,
  imageReadinessError: "",
  imageInstallHandoff: null,
  imageInstallHandoffError: "",
  imageInstallHandoffReceipt: null,
  imageRuntimeProbe: null,
  imageRuntimeProbeError: "",
  imageBenchmarkPlan: null,
  imageBenchmarkError: "",
  imageBenchmarkRun: null,
  imageModelCatalog: null,
  imageModelInventory: null,
  imageModelLibraryError: "",
  imageModelInstallPlans: {},
  imageModelVerifications: {},
  imageModelDownload: null,
  imageWorkflowExportReceipt: null,
  imageModelLibraryTab: "packs",

  desktopManifest: null,
  contentSignals: null,
  release: null,
  appBuildInfo: null,

  parlavel: null,

  trialWorks: null,
  trialWorksIsolation: null,
  trialWorksRuntime: null,
  trialWorksHiddenSuite: null,
  trialWorksWorkerSandbox: null,
  trialWorksReferencePilot: null,
  trialWorksOllamaCandidate: null,
  trialWorksStackCompass: null,
  trialWorksStackFinishReviews: [],
  trialWorksStackPlan: null,
  trialWorksStackExport: null,
  trialWorksStackRuns: [],
  trialWorksStackScoreboard: null,
  trialWorksStackTiming: { startedAtMs: 0, endedAtMs: 0 },

  workstackComposer: null,
  workstackSelectedCard: null,
  capabilityRouter: null,
  workstackArena: null,
  workstackHumanReview: null,

  agentRuntimeDoctor: null,
  agentRuntimeDoctorError: "",
  agentRuntimeDoctorBusy: false,
  boardObserver: null,

  capabilityPassport: null,
  localCapabilityBridge: null,

  evidenceLedger: null,

  proofExportReceipt: null,
  proofExportVerification: null,
  verifyLinkReceipt: null,
  brevantBenchmarkHistory: null,
  privateMachineComparison: {
    cards: { a: null, b: null },
    integrity: { a: false, b: false },
    ownerConfirmed: false,
    result: null,
  },

  localActionLane: null,
  localActionRequests: [],
};

// A new GPU verdict makes the capability passport stale.
on("gpu-verdict-changed", () => {
  state.capabilityPassport = null;
});

export const WORKSHOP = window.KorvantaWorkshop;

// Element map: each member is the element of the same id, except the few
// class lookups and renamed fields below.
export const ELEMENT_IDS = [
  // page shell and top bar
  "appShell", "prepareBtn", "scanBtn", "checkBtn", "saveBtn", "topAccountBtn", "printReportRoot",
  // essential journey
  "essentialJourney", "essentialAnalyzeStep", "essentialAnalyzeState", "essentialAnalyzeDetail", "essentialAnalyzeBtn",
  "essentialTestStep", "essentialTestState", "essentialTestDetail", "essentialTestBtn", "essentialProofStep",
  "essentialProofState", "essentialProofDetail", "essentialProofBtn", "essentialDecision", "essentialDecisionHeadline",
  "essentialDecisionStatus", "essentialDecisionFact", "essentialDecisionTrend", "essentialDecisionAction",
  "essentialDecisionLimit",
  // workspace prerequisite and content
  "workspacePrerequisite", "workspacePrerequisiteText", "workspaceContent",
  // rail
  "workspaceTitle", "workspaceSubtitle", "workspaceSectionSelect", "workspaceSectionPrevBtn", "workspaceSectionNextBtn",
  "desktopManifestText", "installedVersionText", "resultsJumpBtn",
  // machine summary strip
  "topMachineKey", "topCpuText", "topRamText", "topGpuText", "topVramText", "topOsText", "topOllamaText",
  // quick decision strip
  "quickActionText", "quickActionDetail", "quickActionBtn", "quickModelText", "quickModelDetail", "quickMomentText",
  "quickMomentDetail", "quickProofText", "quickProofDetail", "quickUpgradeText", "quickUpgradeDetail",
  // status strip
  "statusText", "sourceText", "scoreText",
  // operation monitor
  "operationMonitor", "operationMonitorTitle", "operationMonitorLines", "operationJumpBtn", "cancelOperationBtn",
  // release strip
  "releaseRefreshBtn", "selfTestBtn", "copyBetaReportBtn", "topCopyWindowsRecipeBtn", "topDownloadWindowsRecipeBtn",
  "releaseTitle", "releaseText", "releaseDownloadBtn", "selfTestResult",
  // sticky action strip
  "stickyActionText", "stickyActionDetail", "stickyActionBtn",
  // machine panel
  "machineKey", "cpuText", "ramText", "gpuText", "vramText", "osText", "ollamaText", "hardwareDoctorBox", "wslStateText",
  "wslDetailText", "installWslBtn", "copyWslCommandBtn",
  // image readiness panel
  "imageReadinessState", "imageReadinessBox", "imageReadinessBoundary", "imageInstallHandoffBox", "imageRuntimeProbeBox",
  "imageRuntimeProbeResult", "imageRuntimePort", "probeImageRuntimeBtn", "imageBenchmarkBox", "imageBenchmarkHeadline",
  "imageBenchmarkSummary", "imageBenchmarkState", "imageBenchmarkFacts", "prepareImageBenchmarkBtn",
  "imageCheckpointSelect", "runImageBenchmarkBtn", "cancelImageBenchmarkBtn", "imageModelLibraryState",
  "imageLibraryPacksPanel", "imageLibraryInstalledPanel", "imageLibraryTransferPanel", "imageModelCatalogList",
  "imageModelInventorySummary", "imageModelInventoryList", "inspectImageModelLibraryBtn", "imageModelDownloadBox",
  "imageModelDownloadProgress", "imageModelDownloadProgressText", "cancelImageModelDownloadBtn",
  "imageWorkflowExportReceipt", "assessImageReadinessBtn", "launchComfyInstallerBtn", "openComfyDocsBtn",
  // verdict, buying, action and decision panels
  "verdictBox", "upgradeList", "buyingList", "buyingCount", "actionList", "actionCount", "decisionPackState",
  "decisionPackBox", "copyDecisionPackBtn", "copyShoppingListBtn", "saveDecisionPackBtn",
  // field test panel
  "fieldTestState", "fieldTestProfileSelect", "fieldTestBox", "continueFieldTestBtn", "copyFieldTestBtn",
  "copyFieldTestJsonBtn", "downloadFieldTestJsonBtn",
  // upgrade digital twin panel
  "upgradeImpactState", "upgradeImpactBox", "copyUpgradeImpactBtn", "digitalTwinScenarioName", "digitalTwinGpuSelect",
  "digitalTwinRamSelect", "digitalTwinStorageSelect", "digitalTwinPsuInput", "digitalTwinPsuPurchaseInput",
  "digitalTwinCaseClearanceInput", "digitalTwinGpuLengthInput", "digitalTwinAirflowSelect",
  "digitalTwinCoolingPurchaseInput", "simulateDigitalTwinBtn", "saveDigitalTwinBtn", "restoreDigitalTwinBtn",
  "copyDigitalTwinJsonBtn", "copyDigitalTwinMarkdownBtn", "downloadDigitalTwinJsonBtn",
  "downloadDigitalTwinMarkdownBtn", "pdfDigitalTwinBtn",
  // model panels
  "modelList", "modelCount", "blockedList", "blockedCount", "newModelList", "newModelCount", "catalogState", "catalogBox",
  "refreshCatalogBtn", "copyCatalogReportBtn", "installedList", "installedCount", "commandList", "commandCount",
  // prepare, first test and arena panels
  "preparePanelBtn", "oldPortablePresetBtn", "prepareState", "prepareBox", "pdfReportBtn", "firstTestState",
  "firstTestBox", "arenaState", "arenaBox", "runArenaBtn", "copyArenaBtn", "clearArenaRunBtn",
  // private workload panel
  "privateWorkloadState", "privateWorkloadPackSelect", "privateWorkloadCustomFields", "privateWorkloadCustomPrompt",
  "privateWorkloadRequiredTerms", "privateWorkloadModelList", "privateWorkloadBox", "runPrivateWorkloadBtn",
  "copyPrivateWorkloadBtn", "clearPrivateWorkloadBtn",
  // operation panel
  "operationPanel", "operationState", "operationConsole", "cancelOperationPanelBtn",
  // benchmark panel
  "benchmarkBtn", "syncBenchmarkBtn", "benchmarkModelInput", "benchmarkModelOptions", "benchmarkPreflight",
  "benchmarkPromptInput", "benchmarkResult",
  // model autopilot and flight recorder panels
  "modelAutopilotState", "modelAutopilotBox", "runModelAutopilotBtn", "applyModelAutopilotBtn",
  "rollbackModelAutopilotBtn", "flightRecorderState", "flightRecorderBox", "saveFlightReferenceBtn",
  "compareFlightReferenceBtn", "restoreFlightReferenceBtn", "copyFlightRecorderJsonBtn",
  "copyFlightRecorderMarkdownBtn",
  // private machine comparison panel
  "privateMachineComparisonState", "privateMachineComparisonBox", "privateMachineCardASlot", "privateMachineCardBSlot",
  "privateMachineCardAInput", "privateMachineCardBInput", "useCurrentMachineCardBtn", "importMachineCardABtn",
  "importMachineCardBBtn", "privateMachineOwnerConsent", "comparePrivateMachinesBtn",
  "copyPrivateMachineComparisonBtn", "resetPrivateMachineComparisonBtn",
  // benchmark history panel
  "exportMeasurementBtn", "newMeasurementSessionBtn", "measurementSessionState", "benchmarkHistoryState",
  "benchmarkHistoryBox", "copyBenchmarkHistoryBtn", "clearBenchmarkHistoryBtn", "benchmarkHistoryBrevantBox",
  "copyBrevantBenchmarkHistoryBtn", "clearBrevantBenchmarkHistoryBtn", "parlavelState", "parlavelDestination",
  "parlavelBox", "parlavelConsent", "parlavelNetworkState", "parlavelNetworkConsent", "prepareParlavelBtn",
  "prepareParlavelTestBtn", "approveParlavelBtn", "exportParlavelBtn", "syncParlavelBtn", "submitParlavelBtn",
  "revokeParlavelRemoteBtn", "revokeParlavelBtn", "rotateParlavelBtn", "resultsConsoleBtn",
  // workshop panel
  "workshopState", "workshopContextRule", "workshopProposeBtn", "workshopStartBtn", "workshopStopBtn",
  "workshopExportBtn", "workshopTotal", "workshopBox", "workshopResult",
  // line crafter and prompt library panels
  "lineCrafterState", "lineCrafterInput", "lineCrafterResult", "lineCrafterFromBenchmarkBtn", "lineCrafterFromChatBtn",
  "lineCrafterOptimizeBtn", "lineCrafterUseBenchmarkBtn", "lineCrafterUseChatBtn", "lineCrafterSaveMemoryBtn",
  "promptLibraryState", "promptLibraryList", "copyPromptLibraryBtn", "clearPromptLibraryBtn",
  // agent runtime doctor panel
  "agentRuntimeDoctorState", "agentRuntimeDoctorBox", "agentRuntimeSecurityConsent", "inspectAgentRuntimeBtn",
  "copyAgentRuntimeDoctorBtn",
  // chat panel
  "chatPresetBox", "chatModelInput", "chatPromptInput", "chatSendBtn", "chatCopyBtn", "chatMemoryBtn", "chatResult",
  "chatHistoryState", "chatHistoryBox", "copyChatHistoryBtn", "clearChatHistoryBtn",
  // memory panel
  "memoryBtn", "copyBtn", "downloadBtn", "vaultBtn", "openVaultBtn", "vaultResult", "memoryText",
  // workstack composer, board observer and capability router panels
  "workstackComposerState", "workstackSelectedCard", "workstackPriority", "workstackLocalContext",
  "workstackComposerBox", "compileWorkstackBtn", "copyWorkstackJsonBtn", "copyWorkstackMarkdownBtn",
  "clearWorkstackBtn", "boardObserverState", "boardObserverUrl", "boardObserverBoardId", "boardObserverApiKey",
  "boardObserverBox", "observeBoardBtn", "copyBoardSnapshotBtn", "clearBoardObserverBtn", "capabilityRouterState",
  "capabilityRouterObjective", "capabilityRouterBox", "routeCapabilitiesBtn", "copyCapabilityRouterJsonBtn",
  "copyCapabilityRouterMarkdownBtn", "clearCapabilityRouterBtn",
  // trialworks panel
  "trialWorksState", "trialWorksBenchmark", "trialWorksClaimLevel", "trialWorksSeedCount", "trialWorksStacks",
  "trialWorksExecutionDetails", "trialWorksExecutionSummary", "trialWorksBox", "compileTrialWorksBtn",
  "copyTrialWorksJsonBtn", "copyTrialWorksProtocolBtn", "clearTrialWorksBtn", "trialWorksVaultState",
  "trialWorksVaultBox", "sealTrialWorksVaultBtn", "refreshTrialWorksVaultBtn", "clearTrialWorksVaultBtn",
  "trialWorksSandboxState", "trialWorksSandboxBox", "prepareTrialWorksSandboxBtn", "refreshTrialWorksSandboxBtn",
  "clearTrialWorksSandboxBtn", "trialWorksIsolationState", "trialWorksIsolationBox", "probeTrialWorksIsolationBtn",
  "trialWorksRuntimeState", "trialWorksRuntimeBox", "probeTrialWorksRuntimeBtn", "copyTrialWorksRuntimeCommandBtn",
  "trialWorksRunnerState", "trialWorksRunnerBox", "runTrialWorksPilotBtn", "trialWorksCandidateState",
  "trialWorksCandidateModel", "trialWorksCandidateDuration", "trialWorksCandidateBox", "runTrialWorksCandidateBtn",
  "trialWorksStackArenaDetails", "trialWorksStackArenaState", "trialWorksStackTask", "trialWorksStackPreset",
  "trialWorksStackLabel", "trialWorksStackTargetRuns", "trialWorksStackMonthlyCost", "trialWorksStackHardwareCost",
  "trialWorksStackStages", "compileTrialWorksStackBtn", "exportTrialWorksStackBtn", "copyTrialWorksStackBriefBtn",
  "trialWorksStackPlanBox", "trialWorksStackTimer", "startTrialWorksStackTimerBtn", "stopTrialWorksStackTimerBtn",
  "resetTrialWorksStackTimerBtn", "trialWorksStackInterventions", "trialWorksStackManualEdits",
  "trialWorksStackPermissionClicks", "trialWorksStackQuotaUnit", "trialWorksStackQuotaBefore",
  "trialWorksStackQuotaAfter", "trialWorksStackApiCost", "trialWorksStackEnergyWh", "trialWorksStackEnergyRate",
  "trialWorksStackArtifactConsent", "evaluateTrialWorksStackBtn", "trialWorksStackRunsBox",
  "trialWorksStackScoreboardBox", "trialWorksStackCompassDetails", "trialWorksStackCompassState",
  "trialWorksStackCompassBox", "compileTrialWorksStackCompassBtn", "copyTrialWorksStackCompassBtn",
  "trialWorksFinishReviewDetails", "trialWorksFinishReviewState", "trialWorksFinishReviewRun",
  "trialWorksFinishVisualCoherence", "trialWorksFinishInteractionClarity", "trialWorksFinishDesktop",
  "trialWorksFinishMobile", "trialWorksFinishResponsiveness", "trialWorksFinishArtifactAck",
  "trialWorksFinishLimitsAck", "trialWorksFinishScoreAck", "trialWorksFinishReviewBox",
  "recordTrialWorksFinishReviewBtn", "copyTrialWorksFinishReviewBtn", "copyTrialWorksStackRunBtn",
  "copyTrialWorksStackScoreboardBtn", "clearTrialWorksStackRunsBtn",
  // workstack arena panel
  "workstackArenaState", "workstackArenaCandidate", "workstackArenaDuration", "workstackArenaQuotaConsent",
  "workstackArenaExecutionConsent", "workstackArenaBox", "runWorkstackArenaBtn", "copyWorkstackArenaBtn",
  "clearWorkstackArenaBtn", "workstackReviewPanel", "workstackReviewState", "workstackReviewDecision",
  "workstackReviewReason", "workstackReviewReceiptAck", "workstackReviewLimitsAck", "workstackReviewBox",
  "recordWorkstackReviewBtn", "copyWorkstackReviewBtn", "clearWorkstackReviewBtn",
  // evidence ledger panel
  "evidenceLedgerState", "evidenceLedgerSource", "evidenceLedgerBox", "appendEvidenceBtn", "refreshEvidenceLedgerBtn",
  "copyEvidenceLedgerBtn", "downloadEvidenceLedgerBtn", "clearEvidenceLedgerBtn", "proofExportDetails",
  "proofExportState", "proofExportBox", "exportBrevantProofBtn", "verifyBrevantProofBtn", "verifyBrevantProofInput",
  "createVerifyLinkBtn", "verifyLinkBox", "verifyLinkField", "copyVerifyLinkBtn", "verifyLinkQr",
  // capability passport, local capability bridge and strategy bridge panels
  "capabilityPassportState", "capabilityPassportBox", "generateCapabilityPassportBtn", "copyCapabilityPassportBtn",
  "downloadCapabilityPassportBtn", "localCapabilityBridgeState", "localCapabilityBridgeBox",
  "startLocalCapabilityBridgeBtn", "localCapabilityClientSelect", "copyLocalCapabilityClientConfigBtn",
  "copyLocalCapabilityTokenBtn", "copyLocalCapabilityBridgeBtn", "refreshLocalCapabilityBridgeBtn",
  "stopLocalCapabilityBridgeBtn", "strategyBridgeState", "strategyBridgeBox", "copyStrategyBridgeJsonBtn",
  "downloadStrategyBridgeJsonBtn", "copyStrategyBridgeMdBtn",
  // local action lane panel
  "localActionLaneState", "localActionLaneBox", "localActionClientSelect", "localActionExportDestination",
  "startLocalActionLaneBtn", "copyLocalActionConfigBtn", "copyLocalActionTokenBtn", "copyLocalActionControlTokenBtn",
  "refreshLocalActionLaneBtn", "stopLocalActionLaneBtn", "localActionQueue",
  // account, feedback and history panels
  "pairBtn", "openPairBtn", "claimBtn", "syncBtn", "shareReportBtn", "revokeShareReportBtn", "refreshUpdatesBtn",
  "disconnectBtn", "pairBox", "syncState", "syncResult", "updatesList", "feedbackBtn", "feedbackCategory",
  "feedbackMessage", "feedbackState", "feedbackResult", "copyHistoryBtn", "refreshHistoryBtn", "clearHistoryBtn",
  "historyList",
  // readiness panel
  "readinessState", "readinessBox", "copyReadinessSummaryBtn", "copyReadinessBtn", "copyProofCardBtn",
  "downloadProofCardBtn", "proofConnectMcpBtn", "saveReadinessMemoryBtn", "saveReadinessAccountBtn",
  "shareReadinessBtn", "pdfReadinessBtn", "copyWindowsRecipeBtn", "downloadWindowsRecipeBtn",
];

export const els = elementMap(ELEMENT_IDS);
els.benchmarkLongContext = $("longContextToggle");
els.benchmarkLongContextSize = $("longContextSize");
els.quickDecisionStrip = document.querySelector(".quick-decision-strip");
els.quickMomentCell = document.querySelector(".quick-moment-cell");
els.workspaceNav = document.querySelector(".workspace-nav");
els.stickyActionStrip = document.querySelector(".sticky-action-strip");
els.readinessPanel = document.querySelector(".readiness-panel");
els.benchmarkPanel = document.querySelector(".benchmark-panel");
els.workshopPanel = document.querySelector(".workshop-panel");
els.lineCrafterPanel = document.querySelector(".linecrafter-panel");
els.chatPanel = document.querySelector(".chat-panel");
els.workspaceTabButtons = Array.from(document.querySelectorAll("[data-workspace-tab-target]"));

// Shell variables (the operation console keeps its own lines and flags with
// its code).
export let installProgressListening = false;

// Feature variables: busy flags, timers and working sets.
export let imageBenchmarkPollTimer = 0;
export let pendingPairing = null;
export let pairingPollAttempts = 0;
export let trialWorksBusy = false;
export let trialWorksStackStagesDraft = [];
export let trialWorksStackTimerHandle = 0;
export let workstackArenaBusy = false;
export let boardObserverBusy = false;
export let proofExportBusy = false;

// Subscribes the operation console to the core's install progress, once per
// page life. Without an event function it says so at every call.
export async function ensureInstallProgressListener() {
  if (installProgressListening) return;
  if (!listen) {
    appendOperationLine(
      "Console temps réel indisponible dans cette build. Le résultat final sera affiché quand Ollama répondra.",
      "alerte",
    );
    return;
  }
  installProgressListening = true;
  try {
    await listen("ollama-install-progress", handleInstallProgressEvent);
    appendOperationLine("Console connectée au flux Ollama.", "info");
  } catch (error) {
    installProgressListening = false;
    appendOperationLine("Impossible d'écouter le flux Ollama : " + rejectionText(error), "erreur");
  }
}

function handleInstallProgressEvent(event) {
  const payload = (event && event.payload) || {};
  if (payload.message) {
    appendOperationLine(payload.message, payload.stream || "ollama");
  }
  if (payload.done !== true) return;
  const installsRegistered = Object.values(state.installingModels || {}).some(Boolean);
  if (payload.success === true && installsRegistered) {
    renderOperationMonitor("Vérification en cours");
    return;
  }
  if (els.operationState) els.operationState.textContent = payload.success === true ? "terminé" : "échec";
  finishOperationMonitor(payload.success === true ? "Opération terminée" : "Opération en erreur");
}

// The text of a rejection: the core rejects with a string, the platform with
// an Error.
export function rejectionText(error) {
  if (error && typeof error === "object" && "message" in error) return String(error.message);
  return String(error);
}

export function absolutize(path) {
  const text = String(path ?? "");
  return text.startsWith("http") ? text : KORVANTA_ORIGIN + text;
}

export async function openKorvantaUrl(url) {
  const absolute = absolutize(url);
  await callCommand("open_external_url", { url: absolute });
  return absolute;
}
