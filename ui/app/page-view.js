// The page as the browser tests and the developer console see it (main.js
// offers it as window.__KORVANTA_PAGE__; no module of the page reads it): the
// facts by the names they had, each read from and written to the panel that
// holds it, and the elements by id.
import { $, elementMap } from "./lib/dom.js";
import { lookup } from "./lib/registry.js";
import { IDS as AGENT_RUNTIME_DOCTOR_IDS } from "./panels/agent-runtime-doctor/ids.js";
import { IDS as ARENA_IDS } from "./panels/arena/ids.js";
import { IDS as AUTOPILOT_IDS } from "./panels/autopilot/ids.js";
import { IDS as BOARD_OBSERVER_IDS } from "./panels/board-observer/ids.js";
import { IDS as CAPABILITY_ROUTER_IDS } from "./panels/capability-router/ids.js";
import { IDS as CHAT_IDS } from "./panels/chat/ids.js";
import { IDS as COMPOSER_IDS } from "./panels/composer/ids.js";
import { IDS as DECISION_PACK_IDS } from "./panels/decision-pack/ids.js";
import { IDS as DOCTOR_IDS } from "./panels/doctor/ids.js";
import { IDS as FIELD_TEST_IDS } from "./panels/field-test/ids.js";
import { IDS as FINISH_REVIEW_IDS } from "./panels/finish-review/ids.js";
import { IDS as FLIGHT_RECORDER_IDS } from "./panels/flight-recorder/ids.js";
import { IDS as MACHINE_IDS } from "./panels/machine/ids.js";
import { IDS as MEASUREMENT_IDS } from "./panels/measurement/ids.js";
import { IDS as MEMORY_IDS } from "./panels/memory/ids.js";
import { IDS as MODELS_IDS } from "./panels/models/ids.js";
import { IDS as LOCAL_BRIDGE_IDS } from "./panels/local-bridge/ids.js";
import { IDS as NAVIGATION_IDS } from "./panels/navigation/ids.js";
import { IDS as PASSPORT_IDS } from "./panels/passport/ids.js";
import { IDS as PRIVATE_COMPARISON_IDS } from "./panels/private-comparison/ids.js";
import { IDS as PRIVATE_TESTS_IDS } from "./panels/private-tests/ids.js";
import { IDS as READINESS_IDS } from "./panels/readiness/ids.js";
import { IDS as SNAPSHOTS_IDS } from "./panels/snapshots/ids.js";
import { IDS as STACK_COMPASS_IDS } from "./panels/stack-compass/ids.js";
import { IDS as STARTUP_IDS } from "./panels/startup/ids.js";
import { IDS as STATUS_IDS } from "./panels/status/ids.js";
import { IDS as STRATEGY_BRIDGE_IDS } from "./panels/strategy-bridge/ids.js";
import { IDS as TRIALWORKS_CANDIDATE_IDS } from "./panels/trialworks-candidate/ids.js";
import { IDS as TWIN_IDS } from "./panels/twin/ids.js";
import { IDS as WORKSHOP_IDS } from "./panels/workshop/ids.js";
import { IDS as WORKSTACK_ARENA_IDS } from "./panels/workstack-arena/ids.js";
import { IDS as WORKSTACK_COMPOSER_IDS } from "./panels/workstack-composer/ids.js";

// Each member: what its holder offers to read it and to replace it.
const FACTS = [
  ["upgradeDigitalTwinRun", "currentDigitalTwin", "replaceDigitalTwin"],
  ["benchmark", "currentBenchmark", "replaceBenchmark"],
  ["capabilityPassport", "currentCapabilityPassport", "replaceCapabilityPassport"],
  ["chatResult", "currentChatResult", "replaceChatResult"],
  ["localCapabilityBridge", "currentLocalCapabilityBridge", null],
  ["installSafetyPreflight", "currentInstallPreflight", "replaceInstallPreflight"],
  ["installingModels", "installingModels", "replaceInstallingModels"],
  ["optimisticInstalledModels", "optimisticModels", "replaceOptimisticModels"],
  ["scan", "currentScan", "replaceScan"],
  ["analysisError", "currentAnalysisError", "setAnalysisError"],
  ["compatibility", "currentVerdict", "replaceVerdict"],
  ["markdown", "currentMarkdown", "replaceMarkdown"],
  ["reportGeneratedAt", "currentReportTime", "replaceReportTime"],
  ["modelAutopilotRun", "currentAutopilotRun", "replaceAutopilotRun"],
  ["desktopManifest", "currentDesktopManifest", null],
  ["contentSignals", "currentContentSignals", "replaceContentSignals"],
  ["release", "currentRelease", null],
  ["trialWorksOllamaCandidate", "trialWorksOllamaCandidateResult", null],
  ["trialWorksStackScoreboard", "trialWorksStackScoreboard", "replaceTrialWorksStackScoreboard"],
  ["trialWorksStackCompass", "trialWorksStackCompass", "replaceTrialWorksStackCompass"],
  ["trialWorksStackFinishReviews", "trialWorksStackFinishReviews", null],
  ["appBuildInfo", "currentBuildInfo", "replaceBuildInfo"],
  ["boardObserver", "boardObserverResult", "replaceBoardObserverResult"],
  ["agentRuntimeDoctor", "agentRuntimeDoctorReport", null],
  ["agentRuntimeDoctorError", "agentRuntimeDoctorError", null],
  ["agentRuntimeDoctorBusy", "agentRuntimeDoctorBusy", null],
  ["workstackComposer", "workstackComposerResult", null],
  ["capabilityRouter", "capabilityRouterResult", null],
  ["workstackArena", "workstackArenaResult", null],
  ["workstackHumanReview", "workstackHumanReviewResult", null],
  ["evidenceLedger", "evidenceLedgerDocument", null],
  ["privateMachineComparison", "privateMachineComparisonState", null],
];

// The value a member has while its holder is absent.
const ABSENT = {
  trialWorksStackFinishReviews: () => [],
  installingModels: () => ({}),
  optimisticInstalledModels: () => [],
  analysisError: () => "",
  markdown: () => "",
  reportGeneratedAt: () => 0,
  agentRuntimeDoctorError: () => "",
  agentRuntimeDoctorBusy: () => false,
  privateMachineComparison: () => ({ cards: { a: null, b: null }, integrity: { a: false, b: false }, ownerConfirmed: false, result: null }),
};

// Members of the features this version does not have, at their first value.
const NOT_YET_HELD = {
  parlavel: null,
  trialWorks: null,
  trialWorksStackRuns: [],
  trialWorksStackTiming: { startedAtMs: 0, endedAtMs: 0 },
  localActionLane: null,
  localActionRequests: [],
};

export const state = {};
for (const [member, read, replace] of FACTS) {
  Object.defineProperty(state, member, {
    enumerable: true,
    get: () => {
      const held = lookup(read);
      return held ? held() : (ABSENT[member]?.() ?? null);
    },
    set: (value) => {
      if (replace) lookup(replace)?.(value);
    },
  });
}
for (const [member, value] of Object.entries(NOT_YET_HELD)) {
  Object.defineProperty(state, member, { enumerable: true, get: () => JSON.parse(JSON.stringify(value)) });
}

// Variables of the features this version does not have, at their first value.
export const imageBenchmarkPollTimer = 0;
export const pendingPairing = null;
export const pairingPollAttempts = 0;
export const trialWorksBusy = false;
export const trialWorksStackStagesDraft = [];
export const trialWorksStackTimerHandle = 0;
export const proofExportBusy = false;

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
  // benchmark history panel
  "benchmarkHistoryBox", "copyBenchmarkHistoryBtn", "clearBenchmarkHistoryBtn", "benchmarkHistoryBrevantBox",
  "copyBrevantBenchmarkHistoryBtn", "clearBrevantBenchmarkHistoryBtn", "parlavelState", "parlavelDestination",
  "parlavelBox", "parlavelConsent", "parlavelNetworkState", "parlavelNetworkConsent", "prepareParlavelBtn",
  "prepareParlavelTestBtn", "approveParlavelBtn", "exportParlavelBtn", "syncParlavelBtn", "submitParlavelBtn",
  "revokeParlavelRemoteBtn", "revokeParlavelBtn", "rotateParlavelBtn",
  // trialworks panel
  "trialWorksState", "trialWorksBenchmark", "trialWorksClaimLevel", "trialWorksSeedCount", "trialWorksStacks",
  "trialWorksExecutionDetails", "trialWorksBox", "compileTrialWorksBtn",
  "copyTrialWorksJsonBtn", "copyTrialWorksProtocolBtn", "clearTrialWorksBtn", "trialWorksVaultState",
  "trialWorksVaultBox", "sealTrialWorksVaultBtn", "refreshTrialWorksVaultBtn", "clearTrialWorksVaultBtn",
  "trialWorksSandboxState", "trialWorksSandboxBox", "prepareTrialWorksSandboxBtn", "refreshTrialWorksSandboxBtn",
  "clearTrialWorksSandboxBtn", "trialWorksIsolationState", "trialWorksIsolationBox", "probeTrialWorksIsolationBtn",
  "trialWorksRuntimeState", "trialWorksRuntimeBox", "probeTrialWorksRuntimeBtn", "copyTrialWorksRuntimeCommandBtn",
  "trialWorksRunnerState", "trialWorksRunnerBox", "runTrialWorksPilotBtn",
  "trialWorksStackArenaDetails", "trialWorksStackArenaState", "trialWorksStackTask", "trialWorksStackPreset",
  "trialWorksStackLabel", "trialWorksStackTargetRuns", "trialWorksStackMonthlyCost", "trialWorksStackHardwareCost",
  "trialWorksStackStages", "compileTrialWorksStackBtn", "exportTrialWorksStackBtn", "copyTrialWorksStackBriefBtn",
  "trialWorksStackPlanBox", "trialWorksStackTimer", "startTrialWorksStackTimerBtn", "stopTrialWorksStackTimerBtn",
  "resetTrialWorksStackTimerBtn", "trialWorksStackInterventions", "trialWorksStackManualEdits",
  "trialWorksStackPermissionClicks", "trialWorksStackQuotaUnit", "trialWorksStackQuotaBefore",
  "trialWorksStackQuotaAfter", "trialWorksStackApiCost", "trialWorksStackEnergyWh", "trialWorksStackEnergyRate",
  "trialWorksStackArtifactConsent", "evaluateTrialWorksStackBtn", "trialWorksStackRunsBox",
  "trialWorksStackScoreboardBox", "copyTrialWorksStackRunBtn",
  "copyTrialWorksStackScoreboardBtn", "clearTrialWorksStackRunsBtn",
  // evidence ledger panel
  "evidenceLedgerState", "evidenceLedgerSource", "evidenceLedgerBox", "appendEvidenceBtn", "refreshEvidenceLedgerBtn",
  "copyEvidenceLedgerBtn", "downloadEvidenceLedgerBtn", "clearEvidenceLedgerBtn", "proofExportDetails",
  "proofExportState", "proofExportBox", "exportBrevantProofBtn", "verifyBrevantProofBtn", "verifyBrevantProofInput",
  "createVerifyLinkBtn", "verifyLinkBox", "verifyLinkField", "copyVerifyLinkBtn", "verifyLinkQr",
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
  ...AGENT_RUNTIME_DOCTOR_IDS,
  ...ARENA_IDS,
  ...AUTOPILOT_IDS,
  ...BOARD_OBSERVER_IDS,
  ...CAPABILITY_ROUTER_IDS,
  ...CHAT_IDS,
  ...COMPOSER_IDS,
  ...DECISION_PACK_IDS,
  ...DOCTOR_IDS,
  ...FIELD_TEST_IDS,
  ...FINISH_REVIEW_IDS,
  ...FLIGHT_RECORDER_IDS,
  ...MACHINE_IDS,
  ...MEASUREMENT_IDS,
  ...MEMORY_IDS,
  ...MODELS_IDS,
  ...LOCAL_BRIDGE_IDS,
  ...NAVIGATION_IDS,
  ...PASSPORT_IDS,
  ...PRIVATE_COMPARISON_IDS,
  ...PRIVATE_TESTS_IDS,
  ...READINESS_IDS,
  ...SNAPSHOTS_IDS,
  ...STACK_COMPASS_IDS,
  ...STARTUP_IDS,
  ...STATUS_IDS,
  ...STRATEGY_BRIDGE_IDS,
  ...TRIALWORKS_CANDIDATE_IDS,
  ...TWIN_IDS,
  ...WORKSHOP_IDS,
  ...WORKSTACK_ARENA_IDS,
  ...WORKSTACK_COMPOSER_IDS,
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
