// Workshop ladder, run loop and session: the pure helper script alone in a vm
// context, then the session with element stubs, the page's command module
// and a fake shell invoke.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';
import vm from 'node:vm';

import { FakeDocument, createPageContext, memoryStorage } from './support/fake-page.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const workshopSource = fs.readFileSync(path.join(repoRoot, 'ui/workshop.js'), 'utf8');

const plain = (value) => JSON.parse(JSON.stringify(value));

function loadWorkshop() {
  const context = vm.createContext({});
  vm.runInContext('globalThis.window = globalThis;', context);
  vm.runInContext(workshopSource, context, { filename: 'workshop.js' });
  return context.KorvantaWorkshop;
}

const W = loadWorkshop();

const row = (ollama, vram_q4, extra = {}) => ({ name: ollama, params: '', kind: 'text', fit: 'full_gpu_fit', ollama, vram_q4, ...extra });
const ladderOf = ({ scan, compatibility = null, installed = null }) => {
  const memory = W.workshopMemory(scan);
  const installedModels = W.installedModelsFromScan(scan);
  return W.chooseWorkshopModels({
    compatibility,
    memory,
    installedRefs: installed ?? installedModels.map((model) => model.ref),
    installedModels,
  });
};
const refsAndSizes = (ladder) => ladder.map((entry) => `${entry.ref} ${entry.sizeGb}`);

describe('memory budget and context size', () => {
  const cases = [
    ['no VRAM, no unified memory', { ram_gb: 16 }, { vramGb: 0, ramGb: 16, unified: false, budgetGb: 0, cards: 0 }, 8192],
    ['unified 24 GB', { ram_gb: 24, unified_memory: true }, { vramGb: 0, ramGb: 24, unified: true, budgetGb: 24, cards: 1 }, 32768],
    ['unified 23.9 GB', { ram_gb: 23.9, unified_memory: true }, { vramGb: 0, ramGb: 23.9, unified: true, budgetGb: 23.9, cards: 1 }, 8192],
    ['24 GB VRAM, 32 GB RAM', { ram_gb: 32, vram_gb: 24 }, { vramGb: 24, ramGb: 32, unified: false, budgetGb: 24, cards: 1 }, 32768],
    ['24 GB VRAM, 31 GB RAM', { ram_gb: 31, vram_gb: 24 }, { vramGb: 24, ramGb: 31, unified: false, budgetGb: 24, cards: 1 }, 8192],
    ['16 GB VRAM, 64 GB RAM', { ram_gb: 64, vram_gb: 16 }, { vramGb: 16, ramGb: 64, unified: false, budgetGb: 16, cards: 1 }, 8192],
    [
      'two cards from the probe override vram_gb',
      { ram_gb: 64, vram_gb: 8, raw_scan: { gpu_probe: { devices: [{ vram_mib: 8192 }, { vram_mib: 16384 }, { vram_mib: 0 }] } } },
      { vramGb: 24, ramGb: 64, unified: false, budgetGb: 24, cards: 2 },
      32768,
    ],
    [
      'rounding of the probe sum',
      { ram_gb: 32, raw_scan: { gpu_probe: { devices: [{ vram_mib: 12282 }] } } },
      { vramGb: 12, ramGb: 32, unified: false, budgetGb: 12, cards: 1 },
      8192,
    ],
  ];
  for (const [name, scan, memory, context] of cases) {
    test(name, () => {
      const got = W.workshopMemory(scan);
      assert.deepEqual(plain(got), memory);
      assert.equal(W.longContextSizeForMemory(got), context);
    });
  }
});

describe('references, sizes and installed models', () => {
  test('normalizeRef and refBase', () => {
    assert.equal(W.normalizeRef('  Qwen3 '), 'qwen3:latest');
    assert.equal(W.normalizeRef('Hermes3:8B'), 'hermes3:8b');
    assert.equal(W.normalizeRef('   '), '');
    assert.equal(W.refBase('Qwen3:14b'), 'qwen3');
  });

  test('modelSizeGb prefers vram_q4 and marks a missing download as estimated', () => {
    assert.deepEqual(plain(W.modelSizeGb({ vram_q4: 9.26, download_size_gb: 9.04 })), { sizeGb: 9.3, downloadGb: 9, sizeEstimated: false });
    assert.deepEqual(plain(W.modelSizeGb({ vram_q4: 2.45 })), { sizeGb: 2.5, downloadGb: 2.5, sizeEstimated: true });
    assert.deepEqual(plain(W.modelSizeGb({ vram_q4: 0, download_size_gb: 4.7 })), { sizeGb: 4.7, downloadGb: 4.7, sizeEstimated: false });
    assert.equal(W.modelSizeGb({ vram_q4: -1 }), null);
  });

  test('installedModelsFromScan joins name and tag and drops nameless entries', () => {
    const scan = {
      installed_models: [
        { name: 'qwen3', tag: '14b', size_gb: 9.3 },
        { model_name: 'hermes3', model_tag: '8b', size_gb: 4.7 },
        { model_name: 'phi4', size_gb: 9.1 },
        { tag: 'latest', size_gb: 1 },
      ],
    };
    assert.deepEqual(plain(W.installedModelsFromScan(scan)), [
      { ref: 'qwen3:14b', sizeGb: 9.3 },
      { ref: 'hermes3:8b', sizeGb: 4.7 },
      { ref: 'phi4', sizeGb: 9.1 },
    ]);
  });
});

describe('ladder', () => {
  const sixteen = { ram_gb: 64, vram_gb: 16 };
  const cases = [
    ['no memory: the reference alone', { scan: { ram_gb: 8 }, compatibility: { compatible: [row('qwen3:4b', 2.6)] } }, ['qwen3:0.6b 0.5']],
    [
      'the 16 GB ladder prefers the installed 4.7 GB model within 20 % of 5.2',
      {
        scan: { ...sixteen, installed_models: [{ name: 'hermes3', tag: '8b', size_gb: 4.7 }] },
        compatibility: {
          compatibility: { compatible: [row('qwen3:4b', 2.6), row('llama3:8b', 4.9), row('qwen3:8b', 5.2), row('qwen3:14b', 9.3), row('gemma3:27b', 14)] },
        },
      },
      ['qwen3:0.6b 0.5', 'qwen3:4b 2.6', 'hermes3:8b 4.7', 'qwen3:14b 9.3', 'gemma3:27b 14'],
    ],
    [
      'an installed model below 80 % of the largest is not near: the largest is taken',
      {
        scan: { ...sixteen, installed_models: [{ name: 'small', tag: '3b', size_gb: 4.1 }] },
        compatibility: { compatible: [row('qwen3:4b', 2.6), row('qwen3:8b', 5.2)] },
      },
      ['qwen3:0.6b 0.5', 'qwen3:4b 2.6', 'qwen3:8b 5.2'],
    ],
    [
      'the demo machine: reference and qwen3:latest',
      {
        scan: {
          ram_gb: 64,
          vram_gb: 24,
          installed_models: [
            { model_name: 'qwen3', model_tag: '0.6b', size_gb: 0.5 },
            { model_name: 'qwen3', model_tag: 'latest', size_gb: 5.2 },
            { model_name: 'hermes3', model_tag: '8b', size_gb: 4.7 },
          ],
        },
        compatibility: { compatibility: { model_recommendations: [row('qwen3:32b', 20)] } },
      },
      ['qwen3:0.6b 0.5', 'qwen3:latest 5.2'],
    ],
    [
      'rows of another kind or fit, without reference or size are not candidates; bare rows are',
      {
        scan: sixteen,
        compatibility: {
          compatible: [
            row('img:1', 3, { kind: 'image' }),
            row('part:1', 3.5, { fit: 'partial_offload' }),
            row('', 3),
            row('nosize:1', 0),
            { ollama_resolved_tag: 'bare:1', vram_q4: 3.9 },
          ],
        },
      },
      ['qwen3:0.6b 0.5', 'bare:1 3.9'],
    ],
    [
      'a rung holds sizes up to its share plus 0.01 GB and above the previous rung',
      { scan: sixteen, compatibility: { compatible: [row('a:1', 4), row('z:1', 4), row('b:1', 4.1), row('c:1', 8)] } },
      ['qwen3:0.6b 0.5', 'z:1 4', 'c:1 8'],
    ],
    [
      'a model larger than the budget never enters',
      { scan: sixteen, compatibility: { compatible: [row('big:1', 16.02), row('fit:1', 16.01)] } },
      ['qwen3:0.6b 0.5', 'fit:1 16'],
    ],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => assert.deepEqual(plain(refsAndSizes(ladderOf(input))), expected));
  }

  test('ties: outside the catalogue over catalogue, plain over bench-, then the last in order', () => {
    const scan = { ram_gb: 64, vram_gb: 16 };
    const ladder = (compatible, installedModels = []) =>
      ladderOf({ scan: { ...scan, installed_models: installedModels }, compatibility: { compatible } })[1].ref;
    assert.equal(ladder([row('cat:1', 4)], [{ name: 'own', tag: '1', size_gb: 4 }]), 'own:1');
    assert.equal(ladder([row('plain:1', 4), row('bench-x:1', 4)]), 'plain:1');
    assert.equal(ladder([row('beta:1', 4), row('alpha:1', 4)]), 'beta:1');
  });

  test('reference and catalogue entries carry their installed state and source', () => {
    const entries = ladderOf({
      scan: { ram_gb: 64, vram_gb: 16 },
      compatibility: { compatible: [row('qwen3:4b', 2.6, { name: 'Qwen 3', params: '4B' }), row('qwen3:8b', 5.2, { vram_q4: 5.2 })] },
      installed: ['QWEN3:4B'],
    });
    assert.deepEqual(plain(entries[0]), {
      ref: 'qwen3:0.6b', label: 'Qwen 3 0.6B', params: '0.6B', sizeGb: 0.5, downloadGb: 0.5, sizeEstimated: true,
      installed: false, inCatalog: false, reference: true, source: 'référence commune (taille estimée)',
    });
    assert.equal(entries[1].label, 'Qwen 3 4B');
    assert.equal(entries[1].source, 'installé');
    assert.equal(entries[1].installed, true);
    assert.equal(entries[2].source, 'catalogue (taille estimée depuis la VRAM Q4)');
  });

  test('download total counts what is not installed, estimated apart', () => {
    assert.deepEqual(
      plain(W.workshopDownloadTotal([
        { installed: false, downloadGb: 2.55, sizeEstimated: false },
        { installed: false, downloadGb: 0, sizeGb: 1.1, sizeEstimated: true },
        { installed: true, downloadGb: 9 },
        { installed: false, downloadGb: 0, sizeGb: 0 },
      ])),
      { knownGb: 2.55, estimatedGb: 1.1, totalGb: 3.65 },
    );
    assert.deepEqual(plain(W.workshopDownloadTotal([{ installed: true, downloadGb: 5 }])), { knownGb: 0, estimatedGb: 0, totalGb: 0 });
  });
});

describe('run loop', () => {
  const models = [{ ref: 'a:1' }, { ref: '' }, { ref: 'b:1' }, { ref: 'c:1' }];

  async function run(overrides = {}) {
    const events = [];
    const calls = [];
    const installed = new Set(overrides.installed ?? ['a:1', 'b:1', 'c:1']);
    const outcome = await W.runWorkshopSession({
      models: overrides.models ?? models,
      isInstalled: (ref) => installed.has(ref),
      install: overrides.install ?? (async (ref) => { calls.push(`install ${ref}`); installed.add(ref); }),
      measure: overrides.measure ?? (async (ref) => { calls.push(`measure ${ref}`); return { model: ref, success: true }; }),
      unload: overrides.unload ?? (async (ref) => { calls.push(`unload ${ref}`); }),
      shouldStop: overrides.shouldStop,
      onProgress: (event) => events.push(`${event.type} ${event.index} ${event.ref}${event.error ? ` ${event.error}` : ''}`),
      makeFailure: overrides.makeFailure,
    });
    return { outcome: plain(outcome), events, calls };
  }

  test('each model in order: start, install when missing, measure, unload; empty refs are passed over', async () => {
    const { outcome, events, calls } = await run({ installed: ['a:1', 'c:1'] });
    assert.deepEqual(events, [
      'start 0 a:1', 'measuring 0 a:1', 'measured 0 a:1', 'unloaded 0 a:1',
      'start 2 b:1', 'install 2 b:1', 'measuring 2 b:1', 'measured 2 b:1', 'unloaded 2 b:1',
      'start 3 c:1', 'measuring 3 c:1', 'measured 3 c:1', 'unloaded 3 c:1',
    ]);
    assert.deepEqual(calls, ['measure a:1', 'unload a:1', 'install b:1', 'measure b:1', 'unload b:1', 'measure c:1', 'unload c:1']);
    assert.equal(outcome.results.length, 3);
    assert.deepEqual(outcome.skipped, []);
    assert.equal(outcome.stopped, false);
  });

  test('a throwing install and an unconfirmed install skip the model without unloading it', async () => {
    const { outcome, events, calls } = await run({
      installed: ['c:1'],
      install: async (ref) => {
        if (ref === 'a:1') throw new Error('refusé');
      },
    });
    assert.deepEqual(outcome.skipped, [
      { ref: 'a:1', error: 'refusé' },
      { ref: 'b:1', error: 'installation non confirmée par Ollama' },
    ]);
    assert.deepEqual(events.slice(0, 6), [
      'start 0 a:1', 'install 0 a:1', 'skipped 0 a:1 refusé',
      'start 2 b:1', 'install 2 b:1', 'skipped 2 b:1 installation non confirmée par Ollama',
    ]);
    assert.deepEqual(calls, ['measure c:1', 'unload c:1']);
    assert.deepEqual(outcome.results.map((result) => result.model), ['c:1']);
  });

  test('an install that throws nothing readable gets the default text', async () => {
    const { outcome } = await run({ models: [{ ref: 'a:1' }], installed: [], install: async () => { throw ''; } });
    assert.deepEqual(outcome.skipped, [{ ref: 'a:1', error: 'installation impossible' }]);
  });

  test('a throwing measure gives the failure record and the model is still unloaded', async () => {
    const { outcome, events } = await run({
      models: [{ ref: 'a:1' }, { ref: 'b:1' }],
      measure: async (ref) => {
        if (ref === 'a:1') throw new Error('benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système');
        return { model: ref, success: true };
      },
      unload: async (ref) => {
        if (ref === 'b:1') throw '';
      },
    });
    assert.deepEqual(events, [
      'start 0 a:1', 'measuring 0 a:1', 'failed 0 a:1', 'unloaded 0 a:1',
      'start 1 b:1', 'measuring 1 b:1', 'measured 1 b:1', 'unload-error 1 b:1 déchargement impossible',
    ]);
    const failure = outcome.results[0];
    assert.equal(failure.model, 'a:1');
    assert.equal(failure.success, false);
    assert.equal(failure.error, 'benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système');
    assert.equal(failure.execution_mode, 'auto');
    assert.equal(failure.gpu_share_percent, null);
    assert.deepEqual(failure.measured_runs, []);
    assert.ok(failure.created_at_ms > 0);
  });

  test('makeFailure receives the reference, message and entry', async () => {
    const seen = [];
    const { outcome } = await run({
      models: [{ ref: 'a:1', label: 'A' }],
      measure: async () => { throw undefined; },
      makeFailure: (ref, message, entry) => { seen.push([ref, message, entry.label]); return { model: ref, mine: true }; },
    });
    assert.deepEqual(seen, [['a:1', 'échec de mesure', 'A']]);
    assert.deepEqual(outcome.results, [{ model: 'a:1', mine: true }]);
  });

  test('a stop is seen before a model only; asked during the last model it does not count', async () => {
    let stop = false;
    const during = await run({
      models: [{ ref: 'a:1' }, { ref: 'b:1' }],
      shouldStop: () => stop,
      measure: async (ref) => {
        if (ref === 'b:1') stop = true;
        return { model: ref, success: true };
      },
    });
    assert.equal(during.outcome.stopped, false);
    assert.equal(during.outcome.results.length, 2);

    stop = false;
    const before = await run({
      models: [{ ref: 'a:1' }, { ref: 'b:1' }],
      shouldStop: () => stop,
      measure: async (ref) => {
        stop = true;
        return { model: ref, success: true };
      },
    });
    assert.equal(before.outcome.stopped, true);
    assert.deepEqual(before.events.slice(-2), ['unloaded 0 a:1', 'stopped 1 b:1']);
  });

  test('without a measure operation the loop throws once a model is ready', async () => {
    await assert.rejects(
      W.runWorkshopSession({ models: [{ ref: 'a:1' }] }),
      { message: 'Aucune fonction de mesure fournie.' },
    );
  });
});

// The session with element stubs, the shell's status and console functions
// recorded, and a scripted invoke.
class Stub {
  constructor() {
    this.textContent = '';
    this.innerHTML = '';
    this.className = '';
    this.disabled = false;
    this.value = '';
    this.listeners = {};
  }
  addEventListener(type, handler) {
    this.listeners[type] = handler;
  }
}

const SESSION_IDS = [
  'workshopState', 'workshopContextRule', 'workshopProposeBtn', 'workshopStartBtn', 'workshopStopBtn',
  'workshopExportBtn', 'workshopTotal', 'workshopBox', 'workshopResult', 'benchmarkPromptInput',
];

function loadSession({ invoke, scan = null, compatibility = null, globals = {} } = {}) {
  const els = Object.fromEntries(SESSION_IDS.map((id) => [id, new Stub()]));
  // the panel and the benchmark field read their elements by id
  const document = new FakeDocument();
  const byId = document.getElementById.bind(document);
  document.getElementById = (id) => (id in els ? els[id] : byId(id));
  const log = { status: [], lines: [], monitor: [], consoles: [] };
  const page = createPageContext({
    document,
    storage: memoryStorage(),
    shell: invoke ? { core: { invoke } } : undefined,
    overrides: ['demoCompatibility', 'downloadTextFile'],
    globals: {
      els,
      setStatus: (text, tone = '') => log.status.push([text, tone]),
      appendOperationLine: (text, kind) => log.lines.push([text, kind]),
      resetOperationConsole: (title) => log.consoles.push(title),
      finishOperationMonitor: (title) => log.monitor.push(title),
      ensureInstallProgressListener: async () => {},
      rejectionText: (error) => (error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error)),
      isPlainObject: (value) => Boolean(value) && typeof value === 'object' && !Array.isArray(value),
      ...globals,
    },
  });
  // The machine panel's verdict loader: asks the core once per scan, keeps
  // nothing on a failure.
  page.run(`async function ensureCompatibilityLoaded() {
    if (!state.scan || state.compatibility) return;
    try {
      state.compatibility = await callCommand("check_compatibility", { scan: state.scan });
    } catch (error) {
      setStatus(rejectionText(error), "bad");
    }
  }`);
  // The model panels' install flow: reports its refusals, never throws.
  page.run(`async function installRecommendedModel(ref) {
    try {
      const result = await callCommand("install_ollama_model", { request: { model: ref } });
      if (result && result.success === false) throw result.error || "Installation incomplète.";
    } catch (error) {
      appendOperationLine(rejectionText(error), "erreur");
      setStatus(rejectionText(error), "bad");
    }
  }`);
  page.load('workshop.js');
  page.load('app/panels/workshop/workshop.js');
  // the measurement panel, whose command call exports the record
  page.load('app/panels/measurement/measurement.js');
  page.context.state.scan = scan;
  page.context.state.compatibility = compatibility;
  // The demo verdict, and the history saving of the model panels that tags
  // each entry with the current measurement session, as at start-up.
  page.run(`override("demoCompatibility", () => ({ compatibility: { model_recommendations: [{ name: "x" }] } }));
    joinBenchmarkHistoryToSession();`);
  return { context: page.context, els, log, run: page.run };
}

const machine = (installed) => ({
  machine_key: 'm-1',
  ram_gb: 64,
  vram_gb: 24,
  unified_memory: false,
  installed_models: installed,
});

describe('workshop session', () => {
  test('without a scan the panel asks for one and a proposal is refused', async () => {
    const page = loadSession();
    page.run('installWorkshopSession()');
    assert.equal(page.els.workshopState.textContent, 'scan requis');
    assert.equal(page.els.workshopProposeBtn.disabled, true);
    assert.equal(page.els.workshopBox.className, 'workshop-box empty');
    await page.run('proposeWorkshopSession()');
    assert.deepEqual(page.log.status, [['Scanne la machine avant de proposer une séance', 'warn']]);
  });

  test('demo mode: the proposal works from the demo verdict, the start is refused', async () => {
    const page = loadSession({
      scan: machine([
        { model_name: 'qwen3', model_tag: '0.6b', size_gb: 0.5 },
        { model_name: 'qwen3', model_tag: 'latest', size_gb: 5.2 },
        { model_name: 'hermes3', model_tag: '8b', size_gb: 4.7 },
      ]),
    });
    page.run('installWorkshopSession()');
    assert.equal(page.els.workshopState.textContent, 'à proposer');
    await page.run('proposeWorkshopSession()');
    assert.deepEqual(page.log.status.at(-1), ['Séance proposée : 2 modèles', 'ok']);
    assert.deepEqual(page.log.lines.at(-1), ['Séance atelier proposée : qwen3:0.6b, qwen3:latest', 'info']);
    assert.equal(page.els.workshopState.textContent, 'proposée');
    assert.equal(page.els.workshopTotal.textContent, '2 modèles · 0 Go à télécharger');
    assert.match(page.els.workshopContextRule.textContent, /^Contexte long de cette séance : 32k — la machine a au moins 24 Go/);
    assert.match(page.els.workshopBox.innerHTML, /data-workshop-model="qwen3:0\.6b"[^>]* checked/);
    assert.match(page.els.workshopBox.innerHTML, /qwen3:0\.6b · référence commune/);
    assert.match(page.els.workshopBox.innerHTML, /qwen3:latest · hors catalogue/);
    assert.match(page.els.workshopResult.innerHTML, /^<strong>Séance proposée<\/strong>.*contexte long 32k\.<\/p>$/);
    await page.run('startWorkshopSession()');
    assert.equal(page.log.status.at(-1)[1], 'warn');
    assert.match(page.log.status.at(-1)[0], /application de bureau/);
    assert.equal(page.run('store.workshopSession.status'), 'proposed');
  });

  test('ticks change the selection and the download total', async () => {
    const page = loadSession({
      scan: machine([]),
      compatibility: { compatibility: { compatible: [row('qwen3:4b', 2.6, { download_size_gb: 2.5 })] } },
    });
    page.run('installWorkshopSession()');
    await page.run('proposeWorkshopSession()');
    assert.equal(page.els.workshopTotal.textContent, '2 modèles · 3 Go à télécharger (dont ≈ 0,5 Go estimés)');
    const change = (ref, checked) =>
      page.els.workshopBox.listeners.change({
        target: { checked, matches: (selector) => selector === 'input[data-workshop-model]', getAttribute: () => ref },
      });
    change('qwen3:0.6b', false);
    assert.equal(page.els.workshopTotal.textContent, '1 modèle · 2,5 Go à télécharger');
    change('qwen3:4b', false);
    assert.equal(page.els.workshopTotal.textContent, 'Aucun modèle coché');
    assert.equal(page.els.workshopStartBtn.disabled, true);
    await page.run('startWorkshopSession()');
    assert.deepEqual(page.log.status.at(-1), ['Coche au moins un modèle pour lancer la séance', 'warn']);
  });

  test('a run: commands, console lines, statuses and the summary', async () => {
    const calls = [];
    let page;
    const invoke = async (cmd, args) => {
      // The benchmark archive reads the core on its own.
      if (cmd.endsWith('_brevant_benchmark_history')) return null;
      calls.push([cmd, plain(args ?? {})]);
      if (cmd === 'benchmark_ollama') {
        const state = page.els.workshopState.textContent;
        assert.match(state, /^en cours \d\/3$/);
        if (args.request.model === 'qwen3:8b') throw 'benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système';
        return { model: args.request.model, success: true, estimated_tokens_per_second: 41.26 };
      }
      if (cmd === 'unload_ollama_model' && args.model === 'qwen3:0.6b') throw 'Ollama a refusé le déchargement: x';
      if (cmd === 'install_ollama_model') throw `Command ${cmd} not found`;
      return {};
    };
    page = loadSession({
      invoke,
      scan: machine([
        { model_name: 'qwen3', model_tag: '0.6b', size_gb: 0.5 },
        { model_name: 'qwen3', model_tag: '8b', size_gb: 5.2 },
      ]),
      compatibility: { compatibility: { compatible: [row('qwen3:14b', 9.3, { download_size_gb: 9 })] } },
    });
    page.els.benchmarkPromptInput.value = '  Bonjour  ';
    page.run('installWorkshopSession()');
    await page.run('proposeWorkshopSession()');
    assert.deepEqual(plain(page.run('store.workshopSession.models.map((m) => m.ref)')), ['qwen3:0.6b', 'qwen3:8b', 'qwen3:14b']);
    page.log.lines.length = 0;
    page.log.status.length = 0;

    await page.run('startWorkshopSession()');

    assert.deepEqual(page.log.consoles, ['Séance atelier : qwen3:0.6b, qwen3:8b, qwen3:14b']);
    assert.deepEqual(page.log.lines, [
      ['Protocole identique pour tous : chauffe + 3 passages (médiane), part sur la carte, contexte long 32k, puis déchargement keep_alive 0.', 'info'],
      ['Séance atelier : qwen3:0.6b', 'cmd'],
      ['Mesure qwen3:0.6b : chauffe, 3 passages, contexte long 32k', 'info'],
      ['qwen3:0.6b : 41,3 tok/s', 'ok'],
      ['qwen3:0.6b : déchargement non confirmé (Ollama a refusé le déchargement: x)', 'alerte'],
      ['Séance atelier : qwen3:8b', 'cmd'],
      ['Mesure qwen3:8b : chauffe, 3 passages, contexte long 32k', 'info'],
      ['qwen3:8b : échec (benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système)', 'erreur'],
      ['Séance atelier : qwen3:14b', 'cmd'],
      ['Installation qwen3:14b avant mesure', 'info'],
      ['Command install_ollama_model not found', 'erreur'],
      ['qwen3:14b ignoré : installation non confirmée par Ollama', 'alerte'],
      ['Séance atelier terminée : 1 mesure(s) réussie(s), 1 échec(s), 1 ignoré(s).', 'alerte'],
    ]);
    assert.deepEqual(page.log.monitor, ['Séance atelier terminée']);
    assert.deepEqual(page.log.status.at(0), ['Séance atelier en cours : 3 modèle(s)', '']);
    assert.deepEqual(page.log.status.at(-1), ['Séance terminée : 1 mesure(s) réussie(s), 1 échec(s)', 'warn']);

    const bench = calls.find(([cmd]) => cmd === 'benchmark_ollama');
    assert.deepEqual(bench[1], {
      request: {
        model: 'qwen3:0.6b', prompt: 'Bonjour', timeout_seconds: 300, long_context: true, long_context_size: 32768,
        protocol: 'korvanta.benchmark_protocol.v2',
      },
    });
    assert.deepEqual(
      calls.map(([cmd, args]) => `${cmd} ${args.model || args.request?.model || ''}`),
      [
        'benchmark_ollama qwen3:0.6b', 'unload_ollama_model qwen3:0.6b',
        'benchmark_ollama qwen3:8b', 'unload_ollama_model qwen3:8b',
        'install_ollama_model qwen3:14b',
      ],
    );

    const failure = page.run('store.workshopSession.results[1]');
    assert.equal(failure.prompt, 'Bonjour');
    assert.equal(failure.success, false);
    assert.equal(page.els.workshopState.textContent, 'terminée');
    assert.equal(page.els.workshopProposeBtn.disabled, false);
    const result = page.els.workshopResult.innerHTML;
    assert.match(result, /^<strong>Séance terminée : 1 mesure\(s\) réussie\(s\), 1 échec\(s\), 1 modèle\(s\) ignoré\(s\)\.<\/strong>/);
    assert.match(result, /<p>qwen3:0\.6b · 41,3 tok\/s<\/p>/);
    assert.match(result, /<p>qwen3:8b · échec : benchmark_cancelled_by_user/);
    assert.match(result, /<p>qwen3:14b · non mesuré : installation non confirmée par Ollama<\/p>/);
    assert.match(result, /Relevé prêt : cliquez sur « Exporter le relevé »/);
    const box = page.els.workshopBox.innerHTML;
    assert.match(box, /workshop-model list-item is-ok"><input[^>]*data-workshop-model="qwen3:0\.6b"/);
    assert.match(box, /workshop-model list-item is-failed"><input[^>]*data-workshop-model="qwen3:8b"/);
    assert.match(box, /<strong>ignoré<\/strong><div>installation non confirmée par Ollama<\/div>/);
  });

  test('stop: asked during the last model the session ends done; asked earlier it ends stopped', async () => {
    let page;
    let stopAt = '';
    const invoke = async (cmd, args) => {
      if (cmd === 'benchmark_ollama') {
        if (args.request.model === stopAt) {
          page.run('stopWorkshopSession()');
          assert.equal(page.els.workshopState.textContent, 'arrêt demandé');
          assert.equal(page.els.workshopStopBtn.disabled, true);
        }
        return { model: args.request.model, success: true, estimated_tokens_per_second: 10 };
      }
      return {};
    };
    const scan = machine([
      { model_name: 'qwen3', model_tag: '0.6b', size_gb: 0.5 },
      { model_name: 'qwen3', model_tag: '8b', size_gb: 5.2 },
    ]);
    page = loadSession({ invoke, scan, compatibility: {} });
    page.run('installWorkshopSession()');
    await page.run('proposeWorkshopSession()');
    assert.deepEqual(page.log.status.at(-1), ['Séance proposée depuis les modèles installés : 2 modèles', 'warn']);

    stopAt = 'qwen3:8b';
    await page.run('startWorkshopSession()');
    assert.equal(page.run('store.workshopSession.status'), 'done');
    assert.ok(page.log.lines.some(([text, kind]) => text === 'Arrêt demandé : le modèle en cours se termine, le suivant ne démarre pas.' && kind === 'alerte'));
    assert.deepEqual(page.log.status.at(-1), ['Séance terminée : 2 mesure(s) réussie(s)', 'ok']);

    stopAt = 'qwen3:0.6b';
    page.log.lines.length = 0;
    await page.run('startWorkshopSession()');
    assert.equal(page.run('store.workshopSession.status'), 'stopped');
    assert.deepEqual(page.log.lines.slice(-2), [
      ['Séance atelier : arrêt demandé, modèle suivant non lancé.', 'alerte'],
      ['Séance atelier arrêtée : 1 mesure(s) réussie(s).', 'ok'],
    ]);
    assert.deepEqual(page.log.monitor.at(-1), 'Séance atelier arrêtée');
    assert.equal(page.els.workshopState.textContent, 'arrêtée');
  });

  test('a failed compatibility command leaves the ladder to the installed models', async () => {
    const invoke = async (cmd) => {
      throw `Command ${cmd} not found`;
    };
    const page = loadSession({ invoke, scan: machine([{ name: 'phi4', tag: 'mini', size_gb: 2.5 }]) });
    page.run('installWorkshopSession()');
    await page.run('proposeWorkshopSession()');
    assert.deepEqual(page.log.status, [
      ['Command check_compatibility not found', 'bad'],
      ['Séance proposée depuis les modèles installés : 2 modèles', 'warn'],
    ]);
    assert.deepEqual(plain(page.run('store.workshopSession.models.map((m) => m.ref)')), ['qwen3:0.6b', 'phi4:mini']);
  });

  test('a failed compatibility load keeps nothing: the next proposal asks again', async () => {
    let fail = true;
    const asked = [];
    const invoke = async (cmd) => {
      if (cmd.endsWith('_brevant_benchmark_history')) return null;
      asked.push(cmd);
      if (fail) throw 'Service Korvanta injoignable';
      return { compatibility: { compatible: [row('qwen3:4b', 2.6, { download_size_gb: 2.5 })] } };
    };
    const page = loadSession({ invoke, scan: machine([]) });
    page.run('installWorkshopSession()');
    await page.run('proposeWorkshopSession()');
    assert.equal(page.run('state.compatibility'), null);
    assert.deepEqual(page.log.status[0], ['Service Korvanta injoignable', 'bad']);
    fail = false;
    await page.run('proposeWorkshopSession()');
    assert.deepEqual(asked, ['check_compatibility', 'check_compatibility']);
    assert.deepEqual(page.log.status.at(-1), ['Séance proposée : 2 modèles', 'ok']);
    assert.deepEqual(plain(page.run('store.workshopSession.models.map((m) => m.ref)')), ['qwen3:0.6b', 'qwen3:4b']);
    await page.run('proposeWorkshopSession()');
    assert.equal(asked.length, 2, 'a loaded verdict is not asked again');
  });

  test('after a run the export is offered only when it holds measurements, and it saves the record', async () => {
    const calls = [];
    const saved = [];
    let exact = {};
    const invoke = async (cmd, args) => {
      calls.push([cmd, plain(args ?? {})]);
      if (cmd === 'benchmark_ollama') return { model: args.request.model, success: true, estimated_tokens_per_second: 20 };
      if (cmd === 'export_measurement_record') {
        return { filename_base: 'releve-m-1', json: { contenu: { a: 1 } }, markdown: '# Relevé', sha256: '0123456789abcdef99', modeles: 1, mesures: 3, ...exact };
      }
      if (cmd === 'install_ollama_model') throw `Command ${cmd} not found`;
      return {};
    };
    const page = loadSession({ invoke, scan: machine([]), compatibility: {} });
    page.context.override('downloadTextFile', (name, text, type) => saved.push([name, text, type]));
    page.run('installWorkshopSession()');
    await page.run('proposeWorkshopSession()');
    assert.equal(page.els.workshopExportBtn.disabled, true);

    // Every model skipped: nothing to export, so nothing is offered.
    await page.run('startWorkshopSession()');
    assert.equal(page.run('store.workshopSession.results.length'), 0);
    assert.equal(page.els.workshopExportBtn.disabled, true);
    assert.doesNotMatch(page.els.workshopResult.innerHTML, /Exporter le relevé/);
    await page.run('exportWorkshopMeasurement()');
    assert.deepEqual(page.log.status.at(-1), ['Aucune mesure dans la séance en cours', 'warn']);
    assert.ok(!calls.some(([cmd]) => cmd === 'export_measurement_record'));

    page.run('state.scan = ' + JSON.stringify(machine([{ model_name: 'qwen3', model_tag: '0.6b', size_gb: 0.5 }])));
    page.run('refreshWorkshopInstalledFlags()');
    const runStartedAt = Date.now();
    await page.run('startWorkshopSession()');
    assert.equal(page.run('store.workshopSession.results.length'), 1);
    assert.equal(page.els.workshopExportBtn.disabled, false);
    assert.match(page.els.workshopResult.innerHTML, /Relevé prêt : cliquez sur « Exporter le relevé »/);

    await page.run('exportWorkshopMeasurement()');
    // The run started the measurement session that the record covers.
    const session = plain(page.run('currentMeasurementSession()'));
    assert.ok(session.started_at_ms >= runStartedAt);
    const [, args] = calls.find(([cmd]) => cmd === 'export_measurement_record');
    assert.equal(args.scan.machine_key, 'm-1');
    assert.equal(args.request.session_id, session.id);
    assert.equal(args.request.session_started_at_ms, session.started_at_ms);
    assert.deepEqual(args.request.benchmarks.map((entry) => [entry.model, entry.success]), [['qwen3:0.6b', true]]);
    assert.deepEqual(saved, [
      ['releve-m-1.json', '{\n  "contenu": {\n    "a": 1\n  }\n}', 'application/json;charset=utf-8'],
      ['releve-m-1.md', '# Relevé', 'text/markdown;charset=utf-8'],
    ]);
    // The core's own text of the record is saved as it is.
    exact = { json_text: '{"contenu":{"a":1.50}}' };
    saved.length = 0;
    await page.run('exportWorkshopMeasurement()');
    assert.deepEqual(saved[0], ['releve-m-1.json', '{"contenu":{"a":1.50}}', 'application/json;charset=utf-8']);
    assert.deepEqual(page.log.status.at(-1), ['Relevé exporté (1 modèle(s), 3 mesure(s), SHA-256 0123456789ab…)', 'ok']);
    assert.deepEqual(page.log.lines.slice(-2), [
      ['Relevé de mesure exporté · SHA-256 0123456789abcdef99', 'ok'],
      ['Relevé enregistré dans Téléchargements : releve-m-1.json, releve-m-1.md', 'ok'],
    ]);
    assert.equal(page.els.workshopExportBtn.disabled, false);
  });

  test('a refused export shows the core text and saves nothing', async () => {
    const saved = [];
    let answer;
    const invoke = async (cmd, args) => {
      if (cmd === 'benchmark_ollama') return { model: args.request.model, success: false, error: 'délai dépassé' };
      if (cmd === 'export_measurement_record') {
        if (answer === undefined) throw 'Command export_measurement_record not found';
        return answer;
      }
      return {};
    };
    const globals = { downloadTextFile: (...file) => saved.push(file) };
    const scan = machine([{ model_name: 'qwen3', model_tag: '0.6b', size_gb: 0.5 }]);
    const page = loadSession({ invoke, globals, scan, compatibility: {} });
    page.run('installWorkshopSession()');
    await page.run('proposeWorkshopSession()');
    await page.run('startWorkshopSession()');
    assert.equal(page.els.workshopExportBtn.disabled, false, 'a failed measurement counts in the session');
    await page.run('exportWorkshopMeasurement()');
    assert.deepEqual(page.log.status.at(-1), ['Command export_measurement_record not found', 'bad']);
    answer = null;
    await page.run('exportWorkshopMeasurement()');
    assert.deepEqual(page.log.status.at(-1), ['Réponse du relevé de mesure incomplète', 'bad']);
    assert.deepEqual(saved, []);
  });

  test('workshopGbLabel rounds half up with a decimal comma', () => {
    const page = loadSession();
    assert.deepEqual(
      [4.7, 24, 4.25, 0.05, 12.96, 1234.56, 'x'].map((value) => page.context.workshopGbLabel(value)),
      ['4,7', '24', '4,3', '0,1', '13', '1\u202f234,6', '0'],
    );
  });
});
