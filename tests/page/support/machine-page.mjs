// A page with the machine panels' scripts loaded on the shell document and
// the machine panel installed, in demo mode unless a shell is given.
// standIns: code run before the modules load, whose functions stand in for
// the modules' own.
import {
  FakeDocument,
  HELPER_SCRIPTS,
  buildShellPage,
  createPageContext,
  elementMapIds,
  memoryStorage,
} from './fake-page.mjs';

export function machinePage({ storage = memoryStorage(), shell, standIns = '', overrides = [] } = {}) {
  const document = new FakeDocument();
  buildShellPage(document, { ids: elementMapIds() });
  const page = createPageContext({ document, storage, shell, overrides, globals: { navigator: {} } });
  page.load('runtime-driver-matrix.js');
  for (const helper of HELPER_SCRIPTS) page.load(helper);
  if (standIns) page.run(standIns);
  page.load('app/page-view.js');
  page.loadCommands();
  page.load('app/panels/navigation/navigation.js');
  page.load('app/panels/gpu-diagnostic/gpu-diagnostic.js');
  page.load('app/panels/status/status.js');
  page.load('app/30-demo.js');
  for (const file of ['app/panels/machine/machine.js', 'app/panels/doctor/doctor.js', 'app/shared/runtime-driver.js', 'app/panels/twin/twin.js', 'app/panels/runtime-watch/runtime-watch.js']) page.load(file);
  // the machine panel shows the model rules' memory label
  for (const file of ['app/shared/model-refs.js', 'app/shared/model-rules.js']) page.load(file);
  // what the machine panel looks up of the model panels, as they offer it
  page.run('provide({ installedModelActions, isLegacyPascalMachine, recommendationOrder, recommendedModel, primaryActionSummary })');
  // and what the twin and the readiness report look up of them
  page.run(`provide({ prepareFlowState, journeyProofBenchmark, proofCardFor, comparisonCandidateCount, currentUsageProfile,
    usageTestProfile, buildBuyingLinks })`);
  page.run('installMachinePanels(panelContext(' + JSON.stringify(page.module('app/panels/machine/ids.js').IDS) + '))');
  return { page, document, id: (name) => document.getElementById(name), run: (code) => page.run(code) };
}
