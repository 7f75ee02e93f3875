// The page: every module in the page's order, then the panels installed and
// the start-up run, in that order, once every module has been evaluated.
// What it exports is the page's one global, window.__KORVANTA_PAGE__: the
// state and the functions that the browser tests (tests/e2e) and a developer
// at the console reach; of the page, only the adapter policy script (loaded
// after app.js) uses it, for callCommand.
import "./page-view.js";
import "./lib/commands.js";
import "./panels/navigation/navigation.js";
import "./panels/gpu-diagnostic/gpu-diagnostic.js";
import "./panels/status/status.js";
import "./30-demo.js";
import "./panels/machine/demo.js";
import "./panels/models/demo.js";
import "./panels/chat/demo.js";
import "./panels/runtime-watch/demo.js";
import "./panels/startup/demo.js";
import "./panels/composer/composer.js";
import "./panels/workshop/workshop.js";
import "./panels/machine/machine.js";
import "./panels/doctor/doctor.js";
import "./shared/runtime-driver.js";
import "./panels/twin/twin.js";
import "./panels/runtime-watch/runtime-watch.js";
import "./panels/decision-quality/decision-quality.js";
import "./shared/model-refs.js";
import "./shared/model-rules.js";
import "./panels/models/cards.js";
import "./panels/models/actions.js";
import "./panels/models/journey.js";
import "./panels/chat/chat.js";
import "./panels/models/catalog.js";
import "./panels/models/recommendation.js";
import "./panels/models/usage-packs.js";
import "./panels/models/models.js";
import "./panels/measurement/measurement.js";
import "./panels/snapshots/snapshots.js";
import "./shared/usage-profiles.js";
import "./panels/decision-pack/decision-pack.js";
import "./panels/memory/memory.js";
import "./panels/arena/arena.js";
import "./panels/private-tests/private-tests.js";
import "./panels/autopilot/autopilot.js";
import "./panels/arena/measured-demo.js";
import "./panels/private-tests/demo.js";
import "./panels/autopilot/demo.js";
import "./panels/measurement/wiring.js";
import "./panels/startup/startup.js";
import "./panels/readiness/report.js";
import "./panels/readiness/readiness.js";
import "./panels/readiness/pdf.js";
import "./panels/flight-recorder/flight-recorder.js";
import "./panels/field-test/field-test.js";
import "./panels/activation-funnel/activation-funnel.js";
export { els, state } from "./page-view.js";
export { rejectionText } from "./lib/values.js";
export { placeRestored } from "./lib/place.js";
export { revealWorkspaceFeature, revealWorkspacePanel, setWorkspaceSection, setWorkspaceTab } from "./panels/navigation/navigation.js";
export { resetGpuDiagnosticForScan } from "./panels/gpu-diagnostic/gpu-diagnostic.js";
export { revealOperationConsole } from "./panels/status/status.js";
export { ensureInstallProgressListener } from "./panels/status/install-progress.js";
export { demoCompatibility, demoScan } from "./panels/machine/demo.js";
export { installPromptComposer } from "./panels/composer/composer.js";
export { installWorkshopSession, renderWorkshopPanel } from "./panels/workshop/workshop.js";
export { renderCompatibility, renderScan, runMachineAnalysis, scanMachine } from "./panels/machine/machine.js";
export { showRuntimeWatchForScan } from "./panels/runtime-watch/runtime-watch.js";
export { hasUsableOllamaRuntime, isOllamaModelInstalled, isOllamaModelInstalledInScan } from "./shared/model-refs.js";
export { saveBenchmarkHistoryEntry } from "./shared/model-rules.js";
export { deleteInstalledModel } from "./panels/models/actions.js";
export { installRecommendedModel } from "./panels/models/installs.js";
export { prepareBenchmarkForConsent } from "./panels/models/benchmark.js";
export { renderPreparePanel } from "./panels/models/journey-view.js";
export { runLocalChat } from "./panels/chat/chat.js";
export {
  readRecommendationRun,
  recommendationEngineCandidates,
  recommendationReportSnapshot,
} from "./panels/models/recommendation.js";
export { renderMeasurementSessionControls, tagMeasurementSession } from "./panels/measurement/measurement.js";
export { arenaInstalledCandidates, arenaRunMarkdown, readArenaRun } from "./panels/arena/arena.js";
export { readPrivateWorkloadRuns } from "./panels/private-tests/private-tests.js";
export { activeModelAutopilotTuning, modelAutopilotTuningPayload, renderModelAutopilot } from "./panels/autopilot/autopilot.js";
export { readinessMarkdown } from "./panels/readiness/report.js";
export { flightRecorderMarkdown, flightRecorderSummary, saveFlightRecorderReference } from "./panels/flight-recorder/flight-recorder.js";
export { fieldTestMachineEntry } from "./panels/field-test/field-test.js";
export { callCommand, decisionQuality, demoAnswers, gpuDiagnostic } from "./lib/commands.js";
export { store } from "./lib/store.js";
// the browser tests stand in, by name, for the panels this version lacks
// (the composer's plan, the router's result)
export { lookup, provide } from "./lib/registry.js";

import { installUsagePacks } from "./panels/models/usage-packs.js";
import { installModelPanels } from "./panels/models/models.js";
import { IDS as MODELS_IDS } from "./panels/models/ids.js";
import { installStartup, loadStartupStatus, runStartup } from "./panels/startup/startup.js";
import { IDS as STARTUP_IDS } from "./panels/startup/ids.js";
import { installWorkspaceNavigation } from "./panels/navigation/navigation.js";
import { IDS as NAVIGATION_IDS } from "./panels/navigation/ids.js";
import { installWorkshopSession } from "./panels/workshop/workshop.js";
import { IDS as WORKSHOP_IDS } from "./panels/workshop/ids.js";
import { installMachinePanels } from "./panels/machine/machine.js";
import { IDS as MACHINE_IDS } from "./panels/machine/ids.js";
import { installMeasurementPanels } from "./panels/measurement/wiring.js";
import { installPromptComposer } from "./panels/composer/composer.js";
import { IDS as COMPOSER_IDS } from "./panels/composer/ids.js";
import "./panels/evidence-ledger/demo.js";
import { installEvidenceLedger } from "./panels/evidence-ledger/evidence-ledger.js";
import { IDS as EVIDENCE_LEDGER_IDS } from "./panels/evidence-ledger/ids.js";
import "./panels/trialworks/demo.js";
import { installTrialWorks } from "./panels/trialworks/trialworks.js";
import { IDS as TRIALWORKS_IDS } from "./panels/trialworks/ids.js";
import { installStackArena } from "./panels/stack-arena/stack-arena.js";
import { IDS as STACK_ARENA_IDS } from "./panels/stack-arena/ids.js";
import { installTrialWorksStackCompass } from "./panels/stack-compass/stack-compass.js";
import { IDS as STACK_COMPASS_IDS } from "./panels/stack-compass/ids.js";
import { installTrialWorksFinishReview } from "./panels/finish-review/finish-review.js";
import { IDS as FINISH_REVIEW_IDS } from "./panels/finish-review/ids.js";
import { installReadinessPanel } from "./panels/readiness/readiness.js";
import { installReadinessPdf } from "./panels/readiness/pdf.js";
import { IDS as READINESS_IDS } from "./panels/readiness/ids.js";
import { installFlightRecorderPanel } from "./panels/flight-recorder/flight-recorder.js";
import { IDS as FLIGHT_RECORDER_IDS } from "./panels/flight-recorder/ids.js";
import { installFieldTestPanel } from "./panels/field-test/field-test.js";
import { IDS as FIELD_TEST_IDS } from "./panels/field-test/ids.js";

// The status line first: every panel may write it while it installs.
import { installStatusPanel } from "./panels/status/status.js";
import { IDS as STATUS_IDS } from "./panels/status/ids.js";
installStatusPanel(panelContext(STATUS_IDS));

const modelsContext = panelContext(MODELS_IDS);
installUsagePacks(modelsContext);
installModelPanels(modelsContext);
import { installChat } from "./panels/chat/chat.js";
import { IDS as CHAT_IDS } from "./panels/chat/ids.js";
installChat(panelContext(CHAT_IDS));

// ---- Doctor, twin, arena, private tests and autopilot ----
// Installed before the start-up, which draws them.
import { installDoctor } from "./panels/doctor/doctor.js";
import { IDS as DOCTOR_IDS } from "./panels/doctor/ids.js";
installDoctor(panelContext(DOCTOR_IDS));
import { installDigitalTwinPanel } from "./panels/twin/twin.js";
import { IDS as TWIN_IDS } from "./panels/twin/ids.js";
installDigitalTwinPanel(panelContext(TWIN_IDS));
import { installArenaPanel } from "./panels/arena/arena.js";
import { IDS as ARENA_IDS } from "./panels/arena/ids.js";
installArenaPanel(panelContext(ARENA_IDS));
import { installPrivateWorkloadPanel } from "./panels/private-tests/private-tests.js";
import { IDS as PRIVATE_TESTS_IDS } from "./panels/private-tests/ids.js";
installPrivateWorkloadPanel(panelContext(PRIVATE_TESTS_IDS));
import { installModelAutopilotPanel } from "./panels/autopilot/autopilot.js";
import { IDS as AUTOPILOT_IDS } from "./panels/autopilot/ids.js";
installModelAutopilotPanel(panelContext(AUTOPILOT_IDS));
// the local history loads first, before the start-up's status commands
installSnapshots(panelContext(SNAPSHOTS_IDS));
// The start-up, around the panels it draws: the navigation before its
// delegated clicks, the prompt composer before its status loads.
installStartup(panelContext(STARTUP_IDS));
installWorkspaceNavigation(panelContext(NAVIGATION_IDS));
installWorkshopSession(panelContext(WORKSHOP_IDS));
installMachinePanels(panelContext(MACHINE_IDS));
installMeasurementPanels(panelContext(MEASUREMENT_IDS));
runStartup();
installPromptComposer(panelContext(COMPOSER_IDS));
// the TrialWorks panel's silent vault load comes first of the workflow loads
installTrialWorks(panelContext(TRIALWORKS_IDS));
installStackArena(panelContext(STACK_ARENA_IDS));
// the arena's compass and finish review, which its render redraws
installTrialWorksStackCompass(panelContext(STACK_COMPASS_IDS));
installTrialWorksFinishReview(panelContext(FINISH_REVIEW_IDS));
// the ledger's silent load, then the other workflow panels' status loads
installEvidenceLedger(panelContext(EVIDENCE_LEDGER_IDS));
import "./panels/action-lane/demo.js";
import { installActionLane } from "./panels/action-lane/action-lane.js";
import { IDS as ACTION_LANE_IDS } from "./panels/action-lane/ids.js";
installActionLane(panelContext(ACTION_LANE_IDS));
loadStartupStatus();
const readinessContext = panelContext(READINESS_IDS);
installReadinessPanel(readinessContext);
installReadinessPdf(readinessContext);
installFlightRecorderPanel(panelContext(FLIGHT_RECORDER_IDS));
import { installPrivateMachineComparison } from "./panels/private-comparison/private-comparison.js";
import { IDS as PRIVATE_COMPARISON_IDS } from "./panels/private-comparison/ids.js";
installPrivateMachineComparison(panelContext(PRIVATE_COMPARISON_IDS));
installFieldTestPanel(panelContext(FIELD_TEST_IDS));

// ---- Panels in their own folders ----
import { panelContext } from "./lib/context.js";

import "./panels/contributions/demo.js";
import { installContributions } from "./panels/contributions/contributions.js";
import { IDS as CONTRIBUTIONS_IDS } from "./panels/contributions/ids.js";
installContributions(panelContext(CONTRIBUTIONS_IDS));

import { installBoardObserver } from "./panels/board-observer/board-observer.js";
import { IDS as BOARD_OBSERVER_IDS } from "./panels/board-observer/ids.js";
installBoardObserver(panelContext(BOARD_OBSERVER_IDS));

import "./panels/agent-runtime-doctor/demo.js";
import { installAgentRuntimeDoctor } from "./panels/agent-runtime-doctor/agent-runtime-doctor.js";
import { IDS as AGENT_RUNTIME_DOCTOR_IDS } from "./panels/agent-runtime-doctor/ids.js";
installAgentRuntimeDoctor(panelContext(AGENT_RUNTIME_DOCTOR_IDS));

import { installWorkstackComposer } from "./panels/workstack-composer/workstack-composer.js";
import { IDS as WORKSTACK_COMPOSER_IDS } from "./panels/workstack-composer/ids.js";
installWorkstackComposer(panelContext(WORKSTACK_COMPOSER_IDS));

import { installCapabilityRouter } from "./panels/capability-router/capability-router.js";
import { IDS as CAPABILITY_ROUTER_IDS } from "./panels/capability-router/ids.js";
installCapabilityRouter(panelContext(CAPABILITY_ROUTER_IDS));

import { installWorkstackArena } from "./panels/workstack-arena/workstack-arena.js";
import { IDS as WORKSTACK_ARENA_IDS } from "./panels/workstack-arena/ids.js";
installWorkstackArena(panelContext(WORKSTACK_ARENA_IDS));

import "./panels/model-library/demo.js";
import { installModelLibrary } from "./panels/model-library/model-library.js";
import { IDS as MODEL_LIBRARY_IDS } from "./panels/model-library/ids.js";
installModelLibrary(panelContext(MODEL_LIBRARY_IDS));

import "./panels/image-runtime/demo.js";
import { installImageRuntime } from "./panels/image-runtime/image-runtime.js";
import { IDS as IMAGE_RUNTIME_IDS } from "./panels/image-runtime/ids.js";
installImageRuntime(panelContext(IMAGE_RUNTIME_IDS));

import "./panels/image-benchmark/demo.js";
import { installImageBenchmark } from "./panels/image-benchmark/image-benchmark.js";
import { IDS as IMAGE_BENCHMARK_IDS } from "./panels/image-benchmark/ids.js";
installImageBenchmark(panelContext(IMAGE_BENCHMARK_IDS));

import "./panels/account/demo.js";
import { installAccount } from "./panels/account/account.js";
import { IDS as ACCOUNT_IDS } from "./panels/account/ids.js";
installAccount(panelContext(ACCOUNT_IDS));

import "./panels/local-bridge/demo.js";
import { installCapabilityPassportPanel } from "./panels/passport/passport.js";
import { IDS as PASSPORT_IDS } from "./panels/passport/ids.js";
installCapabilityPassportPanel(panelContext(PASSPORT_IDS));
import { installLocalCapabilityBridgePanel } from "./panels/local-bridge/local-bridge.js";
import { IDS as LOCAL_BRIDGE_IDS } from "./panels/local-bridge/ids.js";
installLocalCapabilityBridgePanel(panelContext(LOCAL_BRIDGE_IDS));
import { installStrategyBridgePanel } from "./panels/strategy-bridge/strategy-bridge.js";
import { IDS as STRATEGY_BRIDGE_IDS } from "./panels/strategy-bridge/ids.js";
installStrategyBridgePanel(panelContext(STRATEGY_BRIDGE_IDS));

// ---- Local history, decision pack and memory ----

import "./panels/snapshots/demo.js";
import { installSnapshots } from "./panels/snapshots/snapshots.js";
import { IDS as SNAPSHOTS_IDS } from "./panels/snapshots/ids.js";

import { installDecisionPack } from "./panels/decision-pack/decision-pack.js";
import { IDS as DECISION_PACK_IDS } from "./panels/decision-pack/ids.js";
installDecisionPack(panelContext(DECISION_PACK_IDS));

import "./panels/memory/demo.js";
import { installMemory } from "./panels/memory/memory.js";
import { IDS as MEMORY_IDS } from "./panels/memory/ids.js";
installMemory(panelContext(MEMORY_IDS));

import { installMeasurementSession } from "./panels/measurement/measurement.js";
import { IDS as MEASUREMENT_IDS } from "./panels/measurement/ids.js";
installMeasurementSession(panelContext(MEASUREMENT_IDS));

// the signed proof section under the evidence ledger, its verify link first
// (the section's render draws the link's lines)
import { installVerifyLink } from "./panels/verify-link/verify-link.js";
import { IDS as VERIFY_LINK_IDS } from "./panels/verify-link/ids.js";
import { installProofExport } from "./panels/proof-export/proof-export.js";
import { IDS as PROOF_EXPORT_IDS } from "./panels/proof-export/ids.js";
installVerifyLink(panelContext(VERIFY_LINK_IDS));
installProofExport(panelContext(PROOF_EXPORT_IDS));

// every text field of the page in a form of its own, once all are drawn,
// and its placeholder aside while it is typed into
import { keepFieldsApart, keepPlaceholdersAside } from "./lib/view.js";
keepFieldsApart(document);
keepPlaceholdersAside(document);

// Every panel has said what it does with a kept answer of its own: the
// answers of calls that a page gone since had started are taken now.
import { takeKeptAnswers } from "./lib/kept.js";
takeKeptAnswers();
