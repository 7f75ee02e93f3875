// The page bootstrap: bridge handles, helper globals and their offline
// documents, the state and element map, the install-progress listener and the
// maker links.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import vm from 'node:vm';

import {
  FakeDocument,
  HELPER_SCRIPTS,
  PAGE_TABS,
  buildShellPage,
  catalogueFile,
  createPageContext,
  el,
  elementMapIds,
  stagedFrontend,
  uiDir,
} from './support/fake-page.mjs';
import { RELEASE_POLICY_SCRIPT } from '../../tools/page-build/build.mjs';

// Console functions of the status line, recorded instead of drawn.
const CONSOLE_STUBS = `
  globalThis.calls = [];
  function appendOperationLine(message, kind) { calls.push(['line', message, kind]); }
  function renderOperationMonitor(title) { calls.push(['monitor', title]); }
  function finishOperationMonitor(title) { calls.push(['finish', title]); }
`;

function bootPage({ shell, globals = {}, helpers = HELPER_SCRIPTS, document } = {}) {
  const doc = document || new FakeDocument();
  if (!document) buildShellPage(doc);
  const page = createPageContext({ document: doc, shell, globals, helpers: 'given' });
  for (const helper of helpers) page.load(helper);
  page.run(CONSOLE_STUBS);
  page.load('app/page-view.js');
  page.loadCommands();
  page.load('app/30-demo.js');
  return page;
}

const json = (page, expression) => JSON.parse(page.run(`JSON.stringify(${expression})`));
const settle = () => new Promise((resolve) => setImmediate(resolve));

describe('bridge and helper globals', () => {
  test('without the framework global the page is in demo mode, with no raw invoke and no listen', () => {
    const page = bootPage();
    assert.equal(page.run('inShell'), false);
    assert.equal(page.run('typeof invoke'), 'undefined');
    assert.equal(page.run('typeof listen'), 'undefined');
    const noInvoke = bootPage({ shell: { core: {} } });
    assert.equal(noInvoke.run('inShell'), false);
  });

  test('commands go to the framework invoke; listen comes from it and falls back to the core module', async () => {
    const sent = [];
    const coreInvoke = (...args) => (sent.push(args), Promise.resolve(1));
    const eventListen = () => Promise.resolve(() => {});
    const coreListen = () => Promise.resolve(() => {});
    const both = bootPage({ shell: { core: { invoke: coreInvoke, listen: coreListen }, event: { listen: eventListen } } });
    assert.equal(both.run('inShell'), true);
    assert.equal(both.run('typeof invoke'), 'undefined');
    assert.equal(await both.run('callCommand("get_app_build_info")'), 1);
    assert.equal(await both.run('callCommand("open_external_url", { url: "https://korvanta.example/" })'), 1);
    assert.deepEqual(JSON.parse(JSON.stringify(sent)), [
      ['get_app_build_info'],
      ['open_external_url', { url: 'https://korvanta.example/' }],
    ]);
    assert.equal(both.run('listen'), eventListen);
    const coreOnly = bootPage({ shell: { core: { invoke: coreInvoke, listen: coreListen } } });
    assert.equal(coreOnly.run('listen'), coreListen);
  });

  test('missing catalogue globals are replaced by the offline documents', () => {
    const page = bootPage();
    assert.deepEqual(json(page, 'RUNTIME_DRIVER_MATRIX'), {
      schema: 'korvanta.runtime_driver_matrix.v1',
      version: 'offline-fallback',
      updated_at: '',
      review_after: '',
      policy: {
        unknown_is_not_failure: true,
        reported_api_is_not_runtime_proof: true,
        shared_memory_is_not_dedicated_vram: true,
        driver_installation: {
          automatic_install_supported: false,
          explicit_user_consent_required: true,
          silent_elevation_forbidden: true,
        },
      },
      sources: {},
      backends: {},
      vendors: {},
    });
    assert.deepEqual(json(page, 'PRIVATE_WORKLOAD_PACKS'), {
      schema: 'korvanta.private_workload_pack_catalog.v1',
      version: 'offline-fallback',
      updated_at: '',
      policy: {
        local_only: true,
        cloud_upload: false,
        installed_models_only: true,
        downloads_per_run: 0,
        min_models_per_run: 2,
        max_models_per_run: 3,
        tasks_per_run: 1,
        timeout_seconds_per_model: 60,
        deterministic_checks_only: true,
        persist_raw_custom_prompt: false,
        persist_raw_model_output: false,
        include_raw_content_in_passport: false,
      },
      response_keys: ['answer', 'evidence', 'action'],
      packs: [],
    });
    assert.equal(page.run('Object.isFrozen(PRIVATE_WORKLOAD_PACKS.policy)'), true);
  });

  test('published catalogue globals are used as they are', () => {
    const matrix = { schema: 'korvanta.runtime_driver_matrix.v1', version: '2026-01' };
    const packs = { version: 'p1', packs: [{ id: 'x' }] };
    const page = bootPage({
      globals: { __KORVANTA_RUNTIME_DRIVER_MATRIX__: matrix, __KORVANTA_PRIVATE_WORKLOAD_PACKS__: packs },
    });
    assert.equal(page.run('RUNTIME_DRIVER_MATRIX'), matrix);
    assert.equal(page.run('PRIVATE_WORKLOAD_PACKS'), packs);
  });

  test('a missing release policy or proof engine stops the script with its message', () => {
    for (const [helpers, message] of [
      [['benchmark-proof-engine.js', 'gpu-diagnostic-ui.js'], 'Release update policy is unavailable.'],
      [[], 'Release update policy is unavailable.'],
      [[RELEASE_POLICY_SCRIPT, 'gpu-diagnostic-ui.js'], 'Benchmark proof engine is unavailable.'],
      [[RELEASE_POLICY_SCRIPT], 'Benchmark proof engine is unavailable.'],
    ]) {
      assert.throws(() => bootPage({ helpers }), { message }, message);
    }
    assert.throws(() => bootPage({ helpers: [RELEASE_POLICY_SCRIPT, 'benchmark-proof-engine.js'] }), {
      name: 'TypeError',
    });
  });

  test('the release policy script publishes the policy module, frozen', () => {
    const page = bootPage();
    assert.equal(page.run('Object.isFrozen(__KORVANTA_RELEASE_UPDATE_POLICY__)'), true);
    assert.deepEqual(
      JSON.parse(page.run('JSON.stringify(Object.keys(__KORVANTA_RELEASE_UPDATE_POLICY__).sort())')),
      ['artifactExtension', 'compareNumericBuildIds', 'compareSemanticVersions', 'fileArch', 'isPlaceholderBuildId',
        'normalizeArch', 'normalizeDesktopPlatform', 'releaseAuthorizationValid', 'selectReleaseFile', 'updateStatus'],
    );
    assert.equal(page.run('__KORVANTA_RELEASE_UPDATE_POLICY__.normalizeDesktopPlatform("Debian GNU/Linux 12", "x86_64")'), 'linux');
  });

  test('controllers are created with the call function; optional ones stay undefined', () => {
    const invokeFn = () => Promise.resolve(null);
    const listenFn = () => Promise.resolve(() => {});
    const created = [];
    const controller = (name) => ({
      create: (...args) => {
        created.push([name, ...args]);
        return { name };
      },
    });
    const workshop = { runWorkshopSession() {} };
    const page = bootPage({
      shell: { core: { invoke: invokeFn }, event: { listen: listenFn } },
      globals: {
        __KORVANTA_RUNTIME_WATCH__: controller('watch'),
        __KORVANTA_DECISION_QUALITY__: controller('quality'),
        KorvantaWorkshop: workshop,
      },
    });
    assert.deepEqual(created.map((entry) => entry.slice(0, 1)), [['watch'], ['quality']]);
    assert.equal(created[0][1], page.run('callCommand'));
    assert.equal(created[1][1], page.run('callCommand'));
    assert.equal(created[1][2], listenFn);
    assert.equal(page.run('runtimeWatch.name'), 'watch');
    assert.equal(page.run('decisionQuality.name'), 'quality');
    assert.equal(page.run('WORKSHOP'), workshop);
    assert.equal(page.run('gpuDiagnostic.snapshot()'), null);

    const bare = bootPage();
    assert.equal(bare.run('typeof runtimeWatch'), 'undefined');
    assert.equal(bare.run('typeof decisionQuality'), 'undefined');
    assert.equal(bare.run('typeof WORKSHOP'), 'undefined');
  });

  test('the GPU diagnostic receives the call function and a change callback', () => {
    const args = [];
    const invokeFn = () => Promise.resolve(null);
    const page = bootPage({
      shell: { core: { invoke: invokeFn } },
      helpers: [RELEASE_POLICY_SCRIPT, 'benchmark-proof-engine.js'],
      globals: { __KORVANTA_GPU_DIAGNOSTIC__: { create: (...given) => (args.push(...given), {}) } },
    });
    assert.equal(args[0], page.run('callCommand'));
    assert.equal(typeof args[1], 'function');
    assert.doesNotThrow(() => args[1]());
  });
});

describe('state and element map', () => {
  test('state starts with the initial value of every member', () => {
    const page = bootPage();
    const state = json(page, 'state');
    const initial = {
      installingModels: {},
      optimisticInstalledModels: [],
      analysisError: '',
      markdown: '',
      reportGeneratedAt: 0,
      trialWorksStackFinishReviews: [],
      trialWorksStackRuns: [],
      trialWorksStackTiming: { startedAtMs: 0, endedAtMs: 0 },
      agentRuntimeDoctorError: '',
      agentRuntimeDoctorBusy: false,
      privateMachineComparison: {
        cards: { a: null, b: null },
        integrity: { a: false, b: false },
        ownerConfirmed: false,
        result: null,
      },
      localActionRequests: [],
    };
    for (const [key, value] of Object.entries(initial)) assert.deepEqual(state[key], value, key);
    const nullMembers = Object.keys(state).filter((key) => !(key in initial));
    for (const key of nullMembers) assert.equal(state[key], null, key);
    for (const key of ['scan', 'benchmark', 'appBuildInfo', 'localCapabilityBridge', 'localActionLane', 'parlavel']) {
      assert.ok(nullMembers.includes(key), key);
    }
  });

  test('module variables start at their initial values', () => {
    const page = bootPage();
    assert.deepEqual(
      json(
        page,
        `[installProgressListening, store.workspaceSectionState, store.primaryAnalysisBusy, store.lastVaultPath,
          store.privateWorkloadSelections.size, store.readinessProof, imageBenchmarkPollTimer, pendingPairing,
          pairingPollAttempts, trialWorksStackStagesDraft, trialWorksStackTimerHandle, store.workshopSession]`,
      ),
      [false, {}, false, '', 0, { copied: false, savedAccount: false, shared: false, benchmarkFingerprint: '' }, 0, null, 0, [], 0, null],
    );
    for (const name of ['trialWorksBusy', 'proofExportBusy']) {
      assert.equal(page.run(name), false, name);
    }
  });

  test('each member of els is the element of its id, or null', () => {
    const document = new FakeDocument();
    buildShellPage(document, { ids: ['prepareBtn', 'verifyLinkQr'] });
    const page = bootPage({ document });
    assert.equal(page.run('els.prepareBtn'), document.getElementById('prepareBtn'));
    assert.equal(page.run('els.verifyLinkQr'), document.getElementById('verifyLinkQr'));
    assert.equal(page.run('els.workspaceContent'), document.getElementById('workspaceContent'));
    assert.equal(page.run('els.chatSendBtn'), null);
    assert.equal(page.run('els.benchmarkLongContext'), null);
    assert.equal(page.run('els.workspaceNav'), document.querySelector('.workspace-nav'));
    assert.equal(page.run('els.readinessPanel'), document.querySelector('.readiness-panel'));
    assert.equal(page.run('els.lineCrafterPanel'), document.querySelector('.linecrafter-panel'));
    assert.equal(page.run('$("readinessBox")'), document.getElementById('readinessBox'));
    assert.equal(page.run('$("nothing-here")'), null);
  });

  test('renamed members and tab buttons in document order', () => {
    const document = new FakeDocument();
    const shuffled = [PAGE_TABS[3], PAGE_TABS[0], PAGE_TABS[6], PAGE_TABS[1], PAGE_TABS[5], PAGE_TABS[2], PAGE_TABS[4]];
    buildShellPage(document, { tabs: shuffled });
    const toggle = el(document, 'input#longContextToggle');
    const size = el(document, 'select#longContextSize');
    document.body.append(toggle, size, el(document, 'div#benchmarkLongContext'));
    const page = bootPage({ document });
    assert.equal(page.run('els.benchmarkLongContext'), toggle);
    assert.equal(page.run('els.benchmarkLongContextSize'), size);
    assert.deepEqual(
      json(page, 'els.workspaceTabButtons.map((button) => button.getAttribute("data-workspace-tab-target"))'),
      shuffled.map(([, tab]) => tab),
    );
  });
});

describe('install-progress listener', () => {
  function listenerPage({ listenImpl } = {}) {
    const subscriptions = [];
    const listenFn = listenImpl
      ? (name, handler) => {
          subscriptions.push([name, handler]);
          return listenImpl(name, handler);
        }
      : undefined;
    const shell = { core: { invoke: () => Promise.resolve(null) } };
    if (listenFn) shell.event = { listen: listenFn };
    const page = bootPage({ shell });
    page.run('installStatusPanel()');
    return { page, subscriptions, calls: () => json(page, 'calls') };
  }

  test('without an event function the warning is added at every call', async () => {
    const { page, calls } = listenerPage();
    await page.run('ensureInstallProgressListener()');
    await page.run('ensureInstallProgressListener()');
    const warning = [
      'line',
      'Console temps réel indisponible dans cette build. Le résultat final sera affiché quand Ollama répondra.',
      'alerte',
    ];
    assert.deepEqual(calls(), [warning, warning]);
    assert.equal(page.run('installProgressListening'), false);
  });

  test('operations started in a row subscribe once', async () => {
    const { page, subscriptions, calls } = listenerPage({ listenImpl: () => Promise.resolve(() => {}) });
    const first = page.run('ensureInstallProgressListener()');
    const second = page.run('ensureInstallProgressListener()');
    await Promise.all([first, second]);
    await page.run('ensureInstallProgressListener()');
    assert.equal(subscriptions.length, 1);
    assert.equal(subscriptions[0][0], 'ollama-install-progress');
    assert.deepEqual(calls(), [['line', 'Console connectée au flux Ollama.', 'info']]);
    assert.equal(page.run('installProgressListening'), true);
  });

  test('a failed subscription is reported and tried again by the next call', async () => {
    let attempts = 0;
    const { page, subscriptions, calls } = listenerPage({
      listenImpl: () => (++attempts === 1 ? Promise.reject('canal fermé') : Promise.resolve(() => {})),
    });
    await page.run('ensureInstallProgressListener()');
    assert.equal(page.run('installProgressListening'), false);
    await page.run('ensureInstallProgressListener()');
    assert.equal(subscriptions.length, 2);
    assert.deepEqual(calls(), [
      ['line', "Impossible d'écouter le flux Ollama : canal fermé", 'erreur'],
      ['line', 'Console connectée au flux Ollama.', 'info'],
    ]);
  });

  test('progress events: lines, tags and the end of the operation', async () => {
    const cases = [
      {
        name: 'line tagged with its stream',
        payload: { message: 'pulling abc', stream: 'ollama-wsl' },
        expect: [['line', 'pulling abc', 'ollama-wsl']],
      },
      { name: 'line without stream', payload: { message: 'pulling manifest' }, expect: [['line', 'pulling manifest', 'ollama']] },
      { name: 'no message, no line', payload: { stream: 'cmd' }, expect: [] },
      {
        name: 'success while an install is registered',
        installs: { 'qwen3:0.6b': true },
        payload: { message: 'success', done: true, success: true },
        expect: [['line', 'success', 'ollama'], ['monitor', 'Vérification en cours']],
        operationState: 'inactive',
      },
      {
        name: 'success with no install registered',
        payload: { done: true, success: true },
        expect: [['finish', 'Opération terminée']],
        operationState: 'terminé',
      },
      {
        name: 'failure even while installs are registered',
        installs: { 'qwen3:0.6b': true },
        payload: { message: 'Error: pull failed', stream: 'erreur', done: true, success: false },
        expect: [['line', 'Error: pull failed', 'erreur'], ['finish', 'Opération en erreur']],
        operationState: 'échec',
      },
    ];
    for (const entry of cases) {
      const { page, subscriptions, calls } = listenerPage({ listenImpl: () => Promise.resolve(() => {}) });
      await page.run('ensureInstallProgressListener()');
      page.run('calls.length = 0');
      if (entry.installs) page.run(`state.installingModels = ${JSON.stringify(entry.installs)}`);
      subscriptions[0][1]({ event: 'ollama-install-progress', id: 1, payload: entry.payload });
      assert.deepEqual(calls(), entry.expect, entry.name);
      if (entry.operationState) {
        assert.equal(page.document.getElementById('operationState').textContent, entry.operationState, entry.name);
      }
    }
  });

  test("the step card that started a download gives Ollama's statuses in French", async () => {
    const { page, subscriptions } = listenerPage({ listenImpl: () => Promise.resolve(() => {}) });
    await page.run('ensureInstallProgressListener()');
    page.run('store.primaryCommand = "install-test"');
    const cases = [
      ['pulling manifest', 'Lecture du manifeste'],
      ['pulling 2c0ff4da6cfb · 6\u00a0%', 'Téléchargement 2c0ff4da6cfb · 6\u00a0%'],
      ['pulling 2bada8a7:  45% \u2595\u2588\u2588 2.1 GB/4.7 GB', 'Téléchargement 2bada8a7 · 45\u00a0%'],
      ['verifying sha256 digest', "Vérification de l'empreinte SHA-256"],
      ['writing manifest', 'Écriture du manifeste'],
      ['removing any unused layers', 'Nettoyage des couches inutilisées'],
      ['success', 'Téléchargement terminé'],
      ['Serveur Ollama local connecté · téléchargement via API', 'Serveur Ollama local connecté · téléchargement via API'],
    ];
    for (const [message, shown] of cases) {
      subscriptions[0][1]({ event: 'ollama-install-progress', id: 1, payload: { message, stream: 'ollama' } });
      assert.equal(page.run('store.primaryProgress'), shown, message);
    }
    // the closing event of a download its install still tracks: the card says the model is being checked
    page.run('state.installingModels = { "qwen3:0.6b": true }');
    subscriptions[0][1]({ event: 'ollama-install-progress', id: 1, payload: { message: 'Installation terminée.', stream: 'ok', done: true, success: true } });
    assert.equal(page.run('store.primaryProgress'), 'Installation terminée. Vérification du modèle en cours…');
  });

  test('an event without payload does nothing', async () => {
    const { page, subscriptions, calls } = listenerPage({ listenImpl: () => Promise.resolve(() => {}) });
    await page.run('ensureInstallProgressListener()');
    page.run('calls.length = 0');
    subscriptions[0][1]({ event: 'ollama-install-progress', id: 1 });
    assert.deepEqual(calls(), []);
  });
});

describe('maker links', () => {
  test('absolutize keeps full addresses and roots paths at the maker origin', () => {
    const page = bootPage();
    for (const [input, output] of [
      ['/compte', 'https://korvanta.example/compte'],
      ['https://korvanta.example/aide', 'https://korvanta.example/aide'],
      ['http://localhost:9/x', 'http://localhost:9/x'],
      ['https://docs.comfy.org/installation/', 'https://docs.comfy.org/installation/'],
    ]) {
      assert.equal(page.run(`absolutize(${JSON.stringify(input)})`), output);
    }
  });

  test('in the application the core opens the absolute address', async () => {
    const sent = [];
    const page = bootPage({
      shell: {
        core: {
          invoke: (cmd, args) => {
            sent.push([cmd, args]);
            return args.url.includes('refuse') ? Promise.reject('Adresse externe refusee.') : Promise.resolve(null);
          },
        },
      },
    });
    assert.equal(await page.run('openKorvantaUrl("/compte")'), 'https://korvanta.example/compte');
    assert.equal(await page.run('openKorvantaUrl("https://ollama.com/download")'), 'https://ollama.com/download');
    await assert.rejects(page.run('openKorvantaUrl("https://refuse.example/")'), (error) => error === 'Adresse externe refusee.');
    assert.deepEqual(JSON.parse(JSON.stringify(sent)), [
      ['open_external_url', { url: 'https://korvanta.example/compte' }],
      ['open_external_url', { url: 'https://ollama.com/download' }],
      ['open_external_url', { url: 'https://refuse.example/' }],
    ]);
    assert.deepEqual(page.opened, []);
  });

  test('in a browser a new window opens without opener or referrer', async () => {
    const page = bootPage();
    assert.equal(await page.run('openKorvantaUrl("/compte")'), 'https://korvanta.example/compte');
    assert.deepEqual(page.opened, [['https://korvanta.example/compte', '_blank', 'noopener,noreferrer']]);
  });
});

describe('assembled page script', () => {
  // app.js as the build's own staging script writes it.
  const assembledApp = () => stagedFrontend().app;

  test('the build writes one strict classic script with the command catalogue in it', () => {
    const app = assembledApp();
    assert.equal(app.indexOf('"use strict";'), 0);
    assert.doesNotThrow(() => new vm.Script(app));
    assert.doesNotMatch(app, /^\s*(import|export)\b/m);
    const catalogue = JSON.parse(fs.readFileSync(catalogueFile, 'utf8'));
    const at = app.indexOf('var COMMAND_CATALOGUE_SOURCE = [');
    assert.ok(at > 0);
    for (const entry of catalogue) assert.ok(app.includes(`"name": "${entry.name}"`), entry.name);
    assert.ok(at < app.indexOf('var COMMANDS = '));
  });

  // The page's own globals: what the helper scripts publish for app.js, and
  // the one object app.js defines.
  const HELPER_GLOBALS = [
    '__KORVANTA_BENCHMARK_PROOF_ENGINE__', '__KORVANTA_DECISION_QUALITY__', '__KORVANTA_GPU_DIAGNOSTIC__',
    '__KORVANTA_PRIVATE_WORKLOAD_PACKS__', '__KORVANTA_RELEASE_UPDATE_POLICY__', '__KORVANTA_RUNTIME_DRIVER_MATRIX__',
    '__KORVANTA_RUNTIME_WATCH__', 'KorvantaWorkshop', 'qrcode', '__KORVANTA_AGENT_ADAPTER_POLICY__',
  ];
  const APP_GLOBALS = ['__KORVANTA_PAGE__'];

  test('the page defines no global beyond the helper scripts\' objects and the page object', async () => {
    const document = new FakeDocument();
    buildShellPage(document, { ids: elementMapIds() });
    const page = createPageContext({ document, helpers: 'given' });
    const before = new Set(Object.getOwnPropertyNames(page.context));
    const scripts = [...fs.readFileSync(path.join(uiDir, 'index.html'), 'utf8').matchAll(/<script src="\.\/([^"]+)"><\/script>/g)]
      .map((match) => match[1])
      .filter((name) => name !== 'app.js' && fs.existsSync(path.join(stagedFrontend().dir, name)));
    for (const name of scripts) page.load(path.join(stagedFrontend().dir, name));
    const afterHelpers = new Set(Object.getOwnPropertyNames(page.context));
    assert.deepEqual([...afterHelpers].filter((name) => !before.has(name)).sort(), HELPER_GLOBALS.slice().sort());
    page.run(assembledApp());
    const added = Object.getOwnPropertyNames(page.context).filter((name) => !afterHelpers.has(name));
    assert.deepEqual(added, APP_GLOBALS);
    await settle();
  });

  async function loadAssembled(shell) {
    const document = new FakeDocument();
    buildShellPage(document, { ids: elementMapIds() });
    const page = createPageContext({ document, shell });
    for (const helper of HELPER_SCRIPTS) page.load(helper);
    const rejections = [];
    const onRejection = (reason) => rejections.push(reason);
    process.on('unhandledRejection', onRejection);
    try {
      page.run(assembledApp());
      page.flushFrames();
      for (let i = 0; i < 5; i += 1) await settle();
      page.flushFrames();
    } finally {
      process.off('unhandledRejection', onRejection);
    }
    return { page, rejections };
  }

  test('loads without error in browser demo mode', async () => {
    const { page, rejections } = await loadAssembled(undefined);
    assert.deepEqual(rejections, []);
    assert.equal(page.document.getElementById('appShell').getAttribute('data-workspace-tab'), 'overview');
  });

  test('loads without error in the application, unknown commands failing', async () => {
    const sent = [];
    const shell = {
      core: {
        invoke: (cmd, args) => {
          sent.push(cmd);
          return cmd === 'get_app_build_info'
            ? Promise.resolve({ app_version: '0.2.1' })
            : Promise.reject(`Command ${cmd} not found`);
        },
      },
      event: { listen: () => Promise.resolve(() => {}) },
    };
    const { page, rejections } = await loadAssembled(shell);
    assert.deepEqual(rejections, []);
    assert.ok(sent.length > 0);
    assert.equal(page.document.getElementById('appShell').getAttribute('data-workspace-tab'), 'overview');
  });
});

describe('build identity at start-up', () => {
  async function startWith(buildInfo) {
    const document = new FakeDocument();
    buildShellPage(document, { ids: elementMapIds() });
    const sent = [];
    let shell;
    if (buildInfo !== undefined) {
      shell = {
        core: {
          invoke: (cmd) => {
            sent.push([cmd, json(page, 'state.appBuildInfo')]);
            if (cmd !== 'get_app_build_info') return Promise.reject(`Command ${cmd} not found`);
            return buildInfo instanceof Error ? Promise.reject(buildInfo.message) : Promise.resolve(buildInfo);
          },
        },
        event: { listen: () => Promise.resolve(() => {}) },
      };
    }
    const page = createPageContext({ document, shell });
    for (const helper of HELPER_SCRIPTS) page.load(helper);
    page.loadPage();
    for (let i = 0; i < 5; i += 1) await settle();
    return { page, sent, line: document.getElementById('installedVersionText').textContent };
  }

  const UNKNOWN = { app_version: '0.1.1', channel: 'beta', build_id: 'unknown-build', source_commit: '', target_os: '', target_arch: '' };
  const build = (fields) => ({ app_version: '0.2.1', channel: 'beta', build_id: 'b-42', source_commit: 'abc', ...fields });

  test('the rail line from the answer, and the manifest asked only once it is in', async () => {
    for (const [label, answer, line] of [
      ['target', build({ target_os: 'windows', target_arch: 'x86_64' }), 'Installée : 0.2.1 · build b-42 · windows/x86_64'],
      ['arch only', build({ target_os: '', target_arch: 'x86_64' }), 'Installée : 0.2.1 · build b-42 · x86_64'],
      ['no target', build({ target_os: '', target_arch: '' }), 'Installée : 0.2.1 · build b-42'],
      ['no build id', build({ build_id: '' }), 'Version installée non identifiée'],
      ['unknown build', build({ build_id: 'unknown-build' }), 'Version installée non identifiée'],
    ]) {
      const { page, sent, line: text } = await startWith(answer);
      assert.equal(text, line, label);
      assert.deepEqual(json(page, 'state.appBuildInfo'), answer, label);
      const manifest = sent.find(([cmd]) => cmd === 'fetch_desktop_manifest');
      assert.deepEqual(manifest[1], answer, `${label}: the manifest is asked after the build identity is stored`);
      assert.equal(sent.at(-1)[0], 'fetch_desktop_manifest', label);
    }
  });

  test('a failed or empty answer gives the unknown build', async () => {
    for (const answer of [new Error('Command get_app_build_info not found'), null, 'texte']) {
      const { page, line } = await startWith(answer);
      assert.deepEqual(json(page, 'state.appBuildInfo'), UNKNOWN, String(answer));
      assert.equal(line, 'Version installée non identifiée', String(answer));
    }
  });

  test('demo mode: the demo identity and the preview line', async () => {
    const { page, line } = await startWith(undefined);
    assert.equal(line, 'Aperçu navigateur · aucun binaire exécuté');
    assert.deepEqual(json(page, 'state.appBuildInfo'), {
      app_version: '0.1.1', channel: 'demo', build_id: 'browser-demo', source_commit: '', target_os: '', target_arch: '',
    });
  });
});
