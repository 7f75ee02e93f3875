// A page with the machine panels' scripts loaded on the shell document, in
// demo mode unless a shell is given. standIns: code run before the modules
// load, whose functions stand in for the modules' own.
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
  page.load('app/00-bootstrap.js');
  page.loadCommands();
  page.load('app/10-navigation.js');
  page.load('app/15-gpu-diagnostic.js');
  page.load('app/20-status.js');
  page.load('app/30-demo.js');
  for (const file of ['app/60-machine.js', 'app/61-hardware-doctor.js', 'app/62-runtime-driver.js', 'app/63-digital-twin.js', 'app/64-runtime-watch.js']) page.load(file);
  // the machine panel shows the model rules' memory label
  for (const file of ['app/70-model-refs.js', 'app/71-model-rules.js']) page.load(file);
  return { page, document, id: (name) => document.getElementById(name), run: (code) => page.run(code) };
}
