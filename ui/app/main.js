// The page: every module in the page's order, then the panels installed and
// the start-up run, in that order, once every module has been evaluated.
// What it exports is the page's one global, window.__KORVANTA_PAGE__: the
// state and the functions that the browser tests (tests/e2e) and a developer
// at the console reach; nothing of the page uses it.
import "./00-bootstrap.js";
import "./lib/commands.js";
import "./10-navigation.js";
import "./15-gpu-diagnostic.js";
import "./20-status.js";
import "./30-demo.js";
import "./40-composer.js";
import "./50-workshop.js";
import "./60-machine.js";
import "./61-hardware-doctor.js";
import "./62-runtime-driver.js";
import "./63-digital-twin.js";
import "./64-runtime-watch.js";
import "./66-decision-quality.js";
import "./70-model-refs.js";
import "./71-model-rules.js";
import "./72-model-cards.js";
import "./73-model-actions.js";
import "./74-model-journey.js";
import "./75-model-chat.js";
import "./76-model-catalog.js";
import "./77-recommendation.js";
import "./78-usage-packs.js";
import "./79-model-panels.js";
import "./80-measurement.js";
import "./81-snapshots.js";
import "./82-usage-profiles.js";
import "./83-decision-pack.js";
import "./84-memory.js";
import "./85-arena.js";
import "./86-private-workload.js";
import "./87-model-autopilot.js";
import "./88-measured-demo.js";
import "./89-measurement-panels.js";
import "./90-startup.js";
import "./91-readiness-report.js";
import "./92-readiness-panel.js";
import "./93-readiness-pdf.js";
import "./94-flight-recorder.js";
import "./95-field-test.js";
import "./96-activation-funnel.js";
export { els, ensureInstallProgressListener, rejectionText, state } from "./00-bootstrap.js";
export { revealWorkspaceFeature, revealWorkspacePanel, setWorkspaceSection, setWorkspaceTab } from "./10-navigation.js";
export { resetGpuDiagnosticForScan } from "./15-gpu-diagnostic.js";
export { revealOperationConsole } from "./20-status.js";
export { demoCompatibility, demoScan } from "./30-demo.js";
export { installPromptComposer } from "./40-composer.js";
export { installWorkshopSession, renderWorkshopPanel } from "./50-workshop.js";
export { renderCompatibility, renderScan, runMachineAnalysis, scanMachine } from "./60-machine.js";
export { showRuntimeWatchForScan } from "./64-runtime-watch.js";
export { hasUsableOllamaRuntime, isOllamaModelInstalled, isOllamaModelInstalledInScan } from "./70-model-refs.js";
export { saveBenchmarkHistoryEntry } from "./71-model-rules.js";
export { deleteInstalledModel, installRecommendedModel, prepareBenchmarkForConsent } from "./73-model-actions.js";
export { renderPreparePanel } from "./74-model-journey.js";
export { runLocalChat } from "./75-model-chat.js";
export {
  readRecommendationRun,
  recommendationEngineCandidates,
  recommendationReportSnapshot,
} from "./77-recommendation.js";
export { renderMeasurementSessionControls, tagMeasurementSession } from "./80-measurement.js";
export { arenaInstalledCandidates, arenaRunMarkdown, readArenaRun } from "./85-arena.js";
export { readPrivateWorkloadRuns } from "./86-private-workload.js";
export { activeModelAutopilotTuning, modelAutopilotTuningPayload, renderModelAutopilot } from "./87-model-autopilot.js";
export { readinessMarkdown } from "./91-readiness-report.js";
export { flightRecorderMarkdown, flightRecorderSummary, saveFlightRecorderReference } from "./94-flight-recorder.js";
export { fieldTestMachineEntry } from "./95-field-test.js";
export { callCommand, decisionQuality, demoAnswers, gpuDiagnostic } from "./lib/commands.js";
export { store } from "./lib/store.js";

import { installUsagePacks } from "./78-usage-packs.js";
import { installModelPanels } from "./79-model-panels.js";
import { installArenaPanel } from "./85-arena.js";
import { installPrivateWorkloadPanel } from "./86-private-workload.js";
import { installModelAutopilotPanel } from "./87-model-autopilot.js";
import { runStartup } from "./90-startup.js";
import { installReadinessPanel } from "./92-readiness-panel.js";
import { installReadinessPdf } from "./93-readiness-pdf.js";
import { installFlightRecorderPanel } from "./94-flight-recorder.js";
import { installFieldTestPanel } from "./95-field-test.js";

installUsagePacks();
installModelPanels();
installArenaPanel();
installPrivateWorkloadPanel();
installModelAutopilotPanel();
runStartup();
installReadinessPanel();
installReadinessPdf();
installFlightRecorderPanel();
installFieldTestPanel();

// ---- Panels in their own folders ----
// The page facts they read, offered here on behalf of the modules that hold
// them until those become panels that offer them themselves.
import { panelContext } from "./lib/context.js";
import { provide } from "./lib/registry.js";
import { state as pageState } from "./00-bootstrap.js";
import { revealWorkspacePanel as revealPanel } from "./10-navigation.js";
import { cleanAnalysisError } from "./60-machine.js";
import {
  defaultOllamaRuntime,
  installedModelTitle,
  isOllamaModelInstalled as modelInstalled,
  modelTitle,
  ollamaRuntimeCommandLabel,
  ollamaRuntimeLabel,
  scanInstalledModels,
} from "./70-model-refs.js";
import { readBenchmarkHistory } from "./71-model-rules.js";
import { proofBenchmarkFingerprint } from "./74-model-journey.js";

provide({
  currentScan: () => pageState.scan,
  currentBenchmark: () => pageState.benchmark,
  benchmarkHistory: readBenchmarkHistory,
  defaultOllamaRuntime,
  isOllamaModelInstalled: modelInstalled,
  installedOllamaModelRefs: () => scanInstalledModels().map(installedModelTitle),
  revealWorkspacePanel: revealPanel,
  readableAnalysisError: cleanAnalysisError,
  pageState: () => pageState,
  modelTitle,
  ollamaRuntimeCommandLabel,
  ollamaRuntimeLabel,
  proofBenchmarkFingerprint,
});

import "./panels/contributions/demo.js";
import { installContributions } from "./panels/contributions/contributions.js";
import { IDS as CONTRIBUTIONS_IDS } from "./panels/contributions/ids.js";
installContributions(panelContext(CONTRIBUTIONS_IDS));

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
