// What the page's tests of the stack arena's panels build their documents
// from: the two tracks, a task descriptor and a kit's export record as the
// core answers them, a copy of a document with one member changed (the page
// tests' tables of cases); and the small page a panel is installed on, with
// a stand-in core.
import { createPageContext } from './fake-page.mjs';
import { settle } from './trialworks-page.mjs';

export const GREENFIELD = 'dezize-dara-greenfield-v1';
export const REPAIR = 'dezize-dara-repair-v1';
export const HEX = 'ab'.repeat(32);

export const plain = (value) => JSON.parse(JSON.stringify(value));

// A copy of DOC with the member at PATH (a list of keys) set to VALUE, or
// removed when VALUE is undefined.
export function changed(doc, path, value) {
  const copy = structuredClone(doc);
  const parent = path.slice(0, -1).reduce((node, key) => node[key], copy);
  if (value === undefined) delete parent[path.at(-1)];
  else parent[path.at(-1)] = value;
  return copy;
}

// The descriptor of the task ID, BUNDLE the digest of its starter bundle.
export const taskDescriptor = (id = GREENFIELD, bundle = HEX) => ({
  id,
  title: id === GREENFIELD ? 'Dezize Dara - construction v1' : 'Dezize Dara Repair v1',
  task_family: id === GREENFIELD ? 'greenfield_browser_game' : 'maintenance_browser_game',
  mode: id === GREENFIELD ? 'greenfield' : 'maintenance',
  spec_sha256: HEX,
  starter_bundle_sha256: bundle,
  issue_tickets_total: id === GREENFIELD ? 0 : 4,
  final_benchmark_id: 'dezize-dara-v1',
  same_final_evaluator: true,
});

// The export record of the starter kit of PLAN (a sealed plan) as the core
// answers it.
export const exportRecord = (plan) => ({
  schema: 'korvanta.trialworks_stack_starter_export_result.v1',
  folder_name: 'Korvanta-TrialWorks-' + plan.plan_id,
  plan_ref: { plan_id: plan.plan_id, plan_digest: plan.integrity.digest },
  task_ref: taskDescriptor(plan.task.id, plan.task.starter_bundle_sha256),
  workspace_files_total: 3,
  starter_bundle_sha256: plan.task.starter_bundle_sha256,
  paths_returned: false,
});

// A small page on DOCUMENT whose core answers with ANSWER(name, args) (none:
// demo mode): CALLS holds what was sent, COPIED what went to the clipboard,
// STATUSES what the stand-in SETSTATUS was told; GLOBALS are added.
export function pageWithCore({ document, storage, answer, globals = {} }) {
  const calls = [];
  const statuses = [];
  const copied = [];
  const page = createPageContext({
    document,
    storage,
    shell: answer ? { core: { invoke: async (name, args) => {
      calls.push([name, plain(args)]);
      return answer(name, args);
    } } } : undefined,
    globals: { navigator: { clipboard: { writeText: async (text) => void copied.push(text) } }, ...globals },
  });
  const setStatus = (text, tone = '') => void statuses.push([text, tone]);
  return { page, calls, statuses, copied, setStatus };
}

// The panel of MODULE installed by INSTALLER on PAGE (from pageWithCore) with
// the elements IDS of DOCUMENT: FACTS stand in for what other panels offer,
// the Evidence Ledger's hooks are noted in ASKED.
export async function installedPanel({ page, document, module, installer, ids, facts, asked }) {
  page.module(module);
  page.context.__facts = {
    ...facts,
    setEvidenceLedgerSource: (source) => void asked.push(['setEvidenceLedgerSource', source]),
    renderEvidenceLedgerPanel: () => void asked.push(['renderEvidenceLedgerPanel']),
  };
  page.run(`provide(__facts); ${installer}(panelContext(${JSON.stringify(ids)}));`);
  await settle();
  const els = Object.fromEntries(ids.map((id) => [id, document.getElementById(id)]));
  const lookup = (name) => page.run(`lookup(${JSON.stringify(name)})`);
  return { els, lookup };
}
