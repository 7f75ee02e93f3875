import { callCommand } from "./lib/commands.js";
import { KORVANTA_ORIGIN } from "./lib/site.js";
import { on } from "./lib/bus.js";
import { $, elementMap } from "./lib/dom.js";
import { IDS as ARENA_IDS } from "./panels/arena/ids.js";
import { IDS as AUTOPILOT_IDS } from "./panels/autopilot/ids.js";
import { IDS as CHAT_IDS } from "./panels/chat/ids.js";
import { IDS as COMPOSER_IDS } from "./panels/composer/ids.js";
import { IDS as DECISION_PACK_IDS } from "./panels/decision-pack/ids.js";
import { IDS as DOCTOR_IDS } from "./panels/doctor/ids.js";
import { IDS as FIELD_TEST_IDS } from "./panels/field-test/ids.js";
import { IDS as FLIGHT_RECORDER_IDS } from "./panels/flight-recorder/ids.js";
import { IDS as MACHINE_IDS } from "./panels/machine/ids.js";
import { IDS as MEASUREMENT_IDS } from "./panels/measurement/ids.js";
import { IDS as MEMORY_IDS } from "./panels/memory/ids.js";
import { IDS as MODELS_IDS } from "./panels/models/ids.js";
import { IDS as NAVIGATION_IDS } from "./panels/navigation/ids.js";
import { IDS as PRIVATE_TESTS_IDS } from "./panels/private-tests/ids.js";
import { IDS as READINESS_IDS } from "./panels/readiness/ids.js";
import { IDS as SNAPSHOTS_IDS } from "./panels/snapshots/ids.js";
import { IDS as STARTUP_IDS } from "./panels/startup/ids.js";
import { IDS as STATUS_IDS } from "./panels/status/ids.js";
import { IDS as TWIN_IDS } from "./panels/twin/ids.js";
import { IDS as WORKSHOP_IDS } from "./panels/workshop/ids.js";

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
// class lookups and renamed fields below. Each panel lists the ids it reads
// in its own ids.js; the list here holds the ids no panel folder owns yet.
export const ELEMENT_IDS = [
  // page shell and top bar
  "topAccountBtn",
  // essential journey
  "essentialJourney",
  // release strip
  "releaseRefreshBtn", "selfTestBtn", "copyBetaReportBtn",
  "releaseTitle", "releaseText", "releaseDownloadBtn", "selfTestResult",
  // image readiness panel
  "imageReadinessState", "imageReadinessBox", "imageReadinessBoundary", "imageInstallHandoffBox", "imageRuntimeProbeBox",
  "imageRuntimeProbeResult", "imageRuntimePort", "probeImageRuntimeBtn", "imageBenchmarkBox", "imageBenchmarkHeadline",
  "imageBenchmarkSummary", "imageBenchmarkState", "imageBenchmarkFacts", "prepareImageBenchmarkBtn",
  "imageCheckpointSelect", "runImageBenchmarkBtn", "cancelImageBenchmarkBtn", "imageModelLibraryState",
  "imageLibraryPacksPanel", "imageLibraryInstalledPanel", "imageLibraryTransferPanel", "imageModelCatalogList",
  "imageModelInventorySummary", "imageModelInventoryList", "inspectImageModelLibraryBtn", "imageModelDownloadBox",
  "imageModelDownloadProgress", "imageModelDownloadProgressText", "cancelImageModelDownloadBtn",
  "imageWorkflowExportReceipt", "assessImageReadinessBtn", "launchComfyInstallerBtn", "openComfyDocsBtn",
  // private machine comparison panel
  "privateMachineComparisonState", "privateMachineComparisonBox", "privateMachineCardASlot", "privateMachineCardBSlot",
  "privateMachineCardAInput", "privateMachineCardBInput", "useCurrentMachineCardBtn", "importMachineCardABtn",
  "importMachineCardBBtn", "privateMachineOwnerConsent", "comparePrivateMachinesBtn",
  "copyPrivateMachineComparisonBtn", "resetPrivateMachineComparisonBtn",
  // benchmark history panel
  "benchmarkHistoryBox", "copyBenchmarkHistoryBtn", "clearBenchmarkHistoryBtn", "benchmarkHistoryBrevantBox",
  "copyBrevantBenchmarkHistoryBtn", "clearBrevantBenchmarkHistoryBtn", "parlavelState", "parlavelDestination",
  "parlavelBox", "parlavelConsent", "parlavelNetworkState", "parlavelNetworkConsent", "prepareParlavelBtn",
  "prepareParlavelTestBtn", "approveParlavelBtn", "exportParlavelBtn", "syncParlavelBtn", "submitParlavelBtn",
  "revokeParlavelRemoteBtn", "revokeParlavelBtn", "rotateParlavelBtn",
  // agent runtime doctor panel
  "agentRuntimeDoctorState", "agentRuntimeDoctorBox", "agentRuntimeSecurityConsent", "inspectAgentRuntimeBtn",
  "copyAgentRuntimeDoctorBtn",
  // workstack composer, board observer and capability router panels
  "workstackComposerState", "workstackSelectedCard", "workstackPriority", "workstackLocalContext",
  "workstackComposerBox", "compileWorkstackBtn", "copyWorkstackJsonBtn", "copyWorkstackMarkdownBtn",
  "clearWorkstackBtn", "boardObserverState", "boardObserverUrl", "boardObserverBoardId", "boardObserverApiKey",
  "boardObserverBox", "observeBoardBtn", "copyBoardSnapshotBtn", "clearBoardObserverBtn", "capabilityRouterState",
  "capabilityRouterObjective", "capabilityRouterBox", "routeCapabilitiesBtn", "copyCapabilityRouterJsonBtn",
  "copyCapabilityRouterMarkdownBtn", "clearCapabilityRouterBtn",
  // trialworks panel
  "trialWorksState", "trialWorksBenchmark", "trialWorksClaimLevel", "trialWorksSeedCount", "trialWorksStacks",
  "trialWorksExecutionDetails", "trialWorksBox", "compileTrialWorksBtn",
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
];

export const els = elementMap([
  ...ELEMENT_IDS,
  ...ARENA_IDS,
  ...AUTOPILOT_IDS,
  ...CHAT_IDS,
  ...COMPOSER_IDS,
  ...DECISION_PACK_IDS,
  ...DOCTOR_IDS,
  ...FIELD_TEST_IDS,
  ...FLIGHT_RECORDER_IDS,
  ...MACHINE_IDS,
  ...MEASUREMENT_IDS,
  ...MEMORY_IDS,
  ...MODELS_IDS,
  ...NAVIGATION_IDS,
  ...PRIVATE_TESTS_IDS,
  ...READINESS_IDS,
  ...SNAPSHOTS_IDS,
  ...STARTUP_IDS,
  ...STATUS_IDS,
  ...TWIN_IDS,
  ...WORKSHOP_IDS,
]);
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
