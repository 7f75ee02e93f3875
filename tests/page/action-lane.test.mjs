// The lane panel's rules: the start payload (client, allowed models, frozen
// report), the MCP configuration without a token, and what the panel shows;
// then the panel with a stand-in core, where a stop or a start lands while a
// refresh waits for an answer.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { settle } from './support/trialworks-page.mjs';
import { IDS } from '../../ui/app/panels/action-lane/ids.js';

import {
  isCompleteStartAnswer,
  lanePanelView,
  localActionAllowedModels,
  localActionExportSnapshot,
  localActionLaneClientConfig,
  localActionLaneStartPayload,
  machinePart,
} from '../../ui/app/panels/action-lane/lane-rules.js';

const NOW = Date.UTC(2026, 11, 18, 7, 5, 9);
const runtime = {
  schema: 'korvanta.local_action_lane.v0',
  running: true,
  expires_at_ms: NOW + 900_000,
  mcp_url: 'http://127.0.0.1:40123/mcp',
  control_mcp_url: 'http://127.0.0.1:40123/control/mcp',
  token: 'a'.repeat(64),
  control_token: 'b'.repeat(64),
  mcp_tools: ['t1', 't2', 't3', 't4', 't5'],
  control_mcp_tools: ['c1', 'c2', 'c3'],
  client_label: 'Codex Windows',
  executing_request_id: null,
};

// Plain model rules: references as given, a budget of 1.5 GB, 45 s.
const rules = {
  actionRef: (ref) => String(ref ?? '').trim().toLowerCase(),
  actionableRef: (model) => model.ollama ?? '',
  defaultRuntime: (ref) => (ref.startsWith('wsl-') ? 'wsl' : 'native'),
  isInstalled: () => false,
  budget: () => ({ estimated_download_gb: 1.5, estimated_upper_gb: 2.1, required_free_gb: 8.1 }),
  timeout: () => 45,
};

test('the configuration names the token variables and holds no token', () => {
  const codex = localActionLaneClientConfig(runtime, 'codex', NOW);
  assert.equal(
    codex,
    [
      '[mcp_servers.korvanta_actions]',
      'url = "http://127.0.0.1:40123/mcp"',
      'bearer_token_env_var = "KORVANTA_LOCAL_ACTION_TOKEN"',
      'enabled = true',
      'required = false',
      'default_tools_approval_mode = "writes"',
      '',
      '[mcp_servers.korvanta_action_control]',
      'url = "http://127.0.0.1:40123/control/mcp"',
      'bearer_token_env_var = "KORVANTA_LOCAL_ACTION_CONTROL_TOKEN"',
      'enabled = true',
      'required = false',
      'default_tools_approval_mode = "writes"',
      '',
    ].join('\n'),
  );
  assert.equal(localActionLaneClientConfig(runtime, 'other', NOW), codex);
  assert.equal(localActionLaneClientConfig(runtime, 'unknown', NOW), codex);
  const claude = localActionLaneClientConfig(runtime, 'claude', NOW);
  assert.deepEqual(JSON.parse(claude), {
    mcpServers: {
      korvanta_actions: { type: 'http', url: runtime.mcp_url, headers: { Authorization: 'Bearer ${KORVANTA_LOCAL_ACTION_TOKEN}' } },
      korvanta_action_control: { type: 'http', url: runtime.control_mcp_url, headers: { Authorization: 'Bearer ${KORVANTA_LOCAL_ACTION_CONTROL_TOKEN}' } },
    },
  });
  assert.ok(claude.startsWith('{\n  "mcpServers": {\n    "korvanta_actions"') && claude.endsWith('}\n'));
  for (const text of [codex, claude]) assert.ok(!text.includes(runtime.token) && !text.includes(runtime.control_token));
  for (const stale of [null, { ...runtime, running: false }, { ...runtime, expires_at_ms: NOW }, { ...runtime, control_mcp_url: '' }]) {
    assert.throws(() => localActionLaneClientConfig(stale, 'codex', NOW), /Démarre d'abord la Vovaz Action Lane/);
  }
});

test('allowed models: scan first, one entry per reference and runtime, at most 96', () => {
  const scan = { installed_models: [{ name: 'Qwen3', tag: '0.6b', source: 'ollama' }, { model: 'phi4', source: 'Ollama WSL' }] };
  const catalogue = [{ ollama: 'qwen3:0.6b' }, { ollama: 'wsl-qwen3:0.6b' }, { name: 'sans référence' }, { ollama: 'mistral:7b' }];
  const models = localActionAllowedModels(scan, catalogue, rules);
  assert.deepEqual(
    models.map((m) => [m.model, m.runtime, m.installed]),
    [
      ['qwen3:0.6b', 'native', true],
      ['phi4', 'wsl', true],
      ['wsl-qwen3:0.6b', 'wsl', false],
      ['mistral:7b', 'native', false],
    ],
  );
  assert.deepEqual(models[0], {
    model: 'qwen3:0.6b',
    runtime: 'native',
    installed: true,
    estimated_download_gb: 1.5,
    estimated_upper_gb: 2.1,
    required_free_gb: 8.1,
    benchmark_timeout_seconds: 45,
  });
  const many = Array.from({ length: 150 }, (_, i) => ({ ollama: `m${i}:1b` }));
  const cut = localActionAllowedModels({ installed_models: [] }, many, rules);
  assert.equal(cut.length, 96);
  assert.equal(cut[95].model, 'm95:1b');
});

test('the frozen report and the start payload', () => {
  for (const [key, part] of [['PC de Salon!!', 'pc-de-salon'], ['', 'machine'], [undefined, 'machine'], ['!!!', 'machine'], ['a'.repeat(50), 'a'.repeat(40)]]) {
    assert.equal(machinePart(key), part, String(key));
  }
  assert.equal(localActionExportSnapshot({ markdown: '# R', reportGeneratedAt: 0, machineKey: 'pc', destination: 'downloads', now: NOW }), null);
  assert.equal(localActionExportSnapshot({ markdown: '  \n ', reportGeneratedAt: NOW, machineKey: 'pc', destination: 'downloads', now: NOW }), null);
  const report = localActionExportSnapshot({ markdown: '\n# Rapport\n', reportGeneratedAt: NOW, machineKey: 'PC de Salon!!', destination: 'downloads', now: NOW });
  assert.deepEqual(report, { format: 'markdown', filename: 'korvanta-pc-de-salon-20261218070509.md', destination: 'downloads', content: '# Rapport' });
  assert.equal(localActionExportSnapshot({ markdown: '# R', reportGeneratedAt: NOW, destination: 'x', now: NOW }).destination, 'app_data');
  assert.deepEqual(localActionLaneStartPayload({ client: 'claude', allowedModels: [], exportSnapshot: report }), {
    schema: 'korvanta.local_action_lane_start.v0',
    client: { id: 'claude-code-windows', label: 'Claude Code Windows' },
    allowed_models: [],
    export_snapshot: report,
    ttl_seconds: 900,
  });
  assert.deepEqual(localActionLaneStartPayload({ client: 'other', allowedModels: [] }).client, { id: 'local-mcp-client', label: 'Client MCP local' });
  assert.equal(localActionLaneStartPayload({ client: 'other', allowedModels: [] }).export_snapshot, null);
});

test('a start answer without both tokens counts as failed', () => {
  assert.equal(isCompleteStartAnswer(runtime), true);
  for (const missing of ['token', 'control_token', 'control_mcp_url']) {
    assert.equal(isCompleteStartAnswer({ ...runtime, [missing]: undefined }), false, missing);
  }
  assert.equal(isCompleteStartAnswer({ ...runtime, running: false }), false);
});

test('what the panel shows for each state', () => {
  const base = { inShell: true, scan: {}, snapshotCurrent: true, runtime: null, requests: [], now: NOW };
  const rows = [
    [{ inShell: false }, 'app native requise'],
    [{ scan: null }, 'scan requis'],
    [{ snapshotCurrent: false }, 'instantané requis'],
    [{}, 'désactivée'],
    [{ runtime }, 'active · 15 min'],
    [{ runtime: { ...runtime, expires_at_ms: NOW + 1000 } }, 'active · 1 min'],
    [{ runtime: { ...runtime, expires_at_ms: NOW - 1 } }, 'désactivée'],
  ];
  for (const [change, badge] of rows) assert.equal(lanePanelView({ ...base, ...change }).badge, badge, JSON.stringify(change));

  const idle = lanePanelView(base);
  assert.equal(idle.buttons.startLocalActionLaneBtn, true);
  assert.equal(idle.buttons.stopLocalActionLaneBtn, false);
  assert.equal(idle.queueText, 'Aucune file active. Le jeton, les demandes et les capacités restent uniquement en mémoire.');
  const running = lanePanelView({ ...base, runtime });
  assert.deepEqual(running.buttons, {
    startLocalActionLaneBtn: false,
    copyLocalActionConfigBtn: true,
    copyLocalActionTokenBtn: true,
    copyLocalActionControlTokenBtn: true,
    refreshLocalActionLaneBtn: true,
    stopLocalActionLaneBtn: true,
  });
  assert.equal(running.selectsDisabled, true);
  assert.equal(running.strong, 'Codex Windows peut préparer puis piloter des actions bornées.');
  assert.equal(running.box[0], '5 outils de préparation + 3 outils de contrôle · deux jetons distincts · 127.0.0.1.');
  assert.equal(running.queueText, "En attente d'une demande préparée par le client local.");
  assert.equal(lanePanelView({ ...base, runtime, requests: [{}] }).queueText, '');
  const executing = lanePanelView({ ...base, runtime: { ...runtime, executing_request_id: 'larq-1' } });
  assert.equal(executing.buttons.stopLocalActionLaneBtn, false);
  // adopted at start-up without tokens: the configuration only
  const adopted = lanePanelView({ ...base, runtime: { ...runtime, token: '', control_token: undefined } });
  assert.equal(adopted.buttons.copyLocalActionTokenBtn, false);
  assert.equal(adopted.buttons.copyLocalActionControlTokenBtn, false);
  assert.equal(adopted.buttons.copyLocalActionConfigBtn, true);
});

// The panel on a small page with the status line, a scanned machine with one
// model and a core that answers each command with ANSWERS[name]() (a
// function of the call); the 2 s poll runs when the test calls poll().
async function loadLanePanel(answers) {
  const document = new FakeDocument();
  for (const id of [...IDS, 'statusText']) document.body.appendChild(el(document, `div#${id}`));
  const calls = [];
  let poll = () => {};
  const page = createPageContext({
    document,
    shell: { core: { invoke: async (name) => {
      calls.push(name);
      if (!answers[name]) throw new Error(`unexpected ${name}`);
      return answers[name]();
    } } },
    globals: { setInterval: (callback) => void (poll = callback) },
  });
  page.load('app/panels/status/status.js');
  page.module('app/panels/action-lane/action-lane.js');
  page.context.__scan = { machine_key: 'pc-1', installed_models: [{ name: 'qwen3:0.6b', source: 'ollama' }] };
  page.run(`provide({ currentScan: () => __scan }); installActionLane(panelContext(${JSON.stringify(IDS)}));`);
  await settle();
  const text = (id) => document.getElementById(id).textContent;
  const notice = () => {
    const shown = document.getElementById('statusNotice');
    return shown ? [shown.textContent, shown.getAttribute('data-tone')] : null;
  };
  const click = async (id) => {
    document.getElementById(id).click();
    await settle();
  };
  const disabled = (id) => document.getElementById(id).disabled;
  const element = (id) => document.getElementById(id);
  return { calls, text, notice, click, disabled, element, poll: async () => { poll(); await settle(); } };
}

// An answer the test gives later: pending() is what the core returns.
function later() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { pending: () => promise, resolve, reject };
}

const IDLE_QUEUE = 'Aucune file active. Le jeton, les demandes et les capacités restent uniquement en mémoire.';
const WAITING_QUEUE = "En attente d'une demande préparée par le client local.";
const STOPPED = ['Vovaz Action Lane arrêtée et capacités révoquées', 'ok'];

describe('lane panel refresh', () => {
  const live = () => ({ ...runtime, token: undefined, control_token: undefined, expires_at_ms: Date.now() + 900_000 });
  const request = { schema: 'korvanta.local_action_request.v0', request_id: 'larq-1', action: 'benchmark_model', state: 'awaiting_human', plan: { target: { model: 'qwen3:0.6b' } } };

  test('a stop between the refresh\'s two calls: its message stands and the lane stays empty', async () => {
    for (const [name, settleList] of [
      ['the list fails as the lane stopped', (list) => list.reject('Action Lane arretee.')],
      ['the list still answers the old request', (list) => list.resolve([request])],
    ]) {
      let running = true;
      let list = null;
      const panel = await loadLanePanel({
        get_local_action_lane_status: () => (running ? live() : { ...live(), running: false }),
        list_local_action_requests: () => (list ? list.pending() : []),
        stop_local_action_lane: () => {
          running = false;
          return null;
        },
      });
      assert.match(panel.text('localActionLaneState'), /^active · /, name);
      list = later();
      await panel.poll();
      assert.deepEqual(panel.calls.slice(-2), ['get_local_action_lane_status', 'list_local_action_requests'], name);
      await panel.click('stopLocalActionLaneBtn');
      assert.deepEqual(panel.notice(), STOPPED, name);
      settleList(list);
      await settle();
      assert.deepEqual(panel.notice(), STOPPED, name);
      assert.equal(panel.text('statusText'), STOPPED[0], name);
      assert.equal(panel.text('localActionLaneState'), 'désactivée', name);
      assert.equal(panel.text('localActionQueue'), IDLE_QUEUE, name);
      assert.equal(panel.disabled('stopLocalActionLaneBtn'), true, name);
      assert.equal(panel.disabled('startLocalActionLaneBtn'), false, name);
    }
  });

  test('without a stop, a failed list is shown and changes nothing', async () => {
    let list = null;
    const panel = await loadLanePanel({
      get_local_action_lane_status: () => live(),
      list_local_action_requests: () => (list ? list.pending() : []),
    });
    assert.equal(panel.text('localActionQueue'), WAITING_QUEUE);
    list = later();
    await panel.poll();
    list.reject('Etat Action Lane indisponible.');
    await settle();
    assert.deepEqual(panel.notice(), ['Actualisation Action Lane impossible : Etat Action Lane indisponible.', 'bad']);
    assert.match(panel.text('localActionLaneState'), /^active · /);
    assert.equal(panel.disabled('stopLocalActionLaneBtn'), false);
    assert.equal(panel.text('localActionQueue'), WAITING_QUEUE);
  });

  test('a start while the first refresh waits: the new lane and its tokens stay', async () => {
    const status = later();
    const panel = await loadLanePanel({
      get_local_action_lane_status: status.pending,
      start_local_action_lane: () => ({ ...runtime, expires_at_ms: Date.now() + 900_000 }),
    });
    await panel.click('startLocalActionLaneBtn');
    assert.deepEqual(panel.notice(), ['Vovaz Action Lane active pour 15 minutes', 'ok']);
    status.resolve({ ...live(), running: false });
    await settle();
    assert.deepEqual(panel.notice(), ['Vovaz Action Lane active pour 15 minutes', 'ok']);
    assert.match(panel.text('localActionLaneState'), /^active · 15 min$/);
    assert.equal(panel.disabled('copyLocalActionTokenBtn'), false);
    assert.equal(panel.disabled('copyLocalActionControlTokenBtn'), false);
  });
});

describe('the emergency stop during an execution', () => {
  const STOP_REASON = "Arrêt d'urgence indisponible pendant l'exécution de l'action approuvée : elle va jusqu'au bout. Le bouton revient dès la fin de l'exécution.";

  test('greyed with its reason on the button and in the panel, given back when the execution ends', async () => {
    let executing = 'larq-1';
    const panel = await loadLanePanel({
      get_local_action_lane_status: () => ({ ...runtime, token: undefined, control_token: undefined, expires_at_ms: Date.now() + 900_000, executing_request_id: executing }),
      list_local_action_requests: () => [],
    });
    const stop = () => panel.element('stopLocalActionLaneBtn');
    assert.equal(stop().disabled, true);
    assert.equal(stop().title, STOP_REASON);
    assert.ok(stop().getAttribute('aria-label').endsWith(' : ' + STOP_REASON));
    assert.ok(panel.text('localActionLaneBox').endsWith(STOP_REASON), panel.text('localActionLaneBox'));
    executing = null;
    await panel.poll();
    assert.equal(stop().disabled, false);
    assert.equal(stop().title ?? '', '');
    assert.equal(stop().getAttribute('aria-label'), null);
    // its room kept, the line no longer shown
    const why = panel.element('localActionLaneBox').children.at(-1);
    assert.deepEqual([why.textContent, why.getAttribute('data-shown'), why.getAttribute('aria-hidden')], [STOP_REASON, 'false', 'true']);
  });
});

describe('the stop\'s line in the queue', () => {
  const live = () => ({ ...runtime, token: undefined, control_token: undefined, expires_at_ms: Date.now() + 900_000 });
  const request = (id, action, state, model) => ({
    schema: 'korvanta.local_action_request.v0', request_id: id, action, state, plan: { target: model ? { model } : {} },
  });
  const rows = [
    ['an approved export', [request('larq-1', 'export_report', 'approved')],
      "La demande « Exporter le rapport figé » a été annulée par l'arrêt de la voie d'action ; rien de ce qu'elle prévoyait n'a été exécuté."],
    ['two waiting beside a finished one', [
      request('larq-1', 'benchmark_model', 'awaiting_human', 'qwen3:0.6b'),
      request('larq-2', 'export_report', 'approved'),
      request('larq-3', 'export_report', 'completed'),
    ], "Les demandes « Benchmarker un modèle installé · qwen3:0.6b », « Exporter le rapport figé » ont été annulées par l'arrêt de la voie d'action ; rien de ce qu'elles prévoyaient n'a été exécuté."],
  ];

  test('the waiting requests stay listed until the stop answers, then the queue says they were cancelled', async () => {
    for (const [name, requests, line] of rows) {
      let running = true;
      const stop = later();
      const panel = await loadLanePanel({
        get_local_action_lane_status: () => (running ? live() : { ...live(), running: false }),
        list_local_action_requests: () => (running ? requests : []),
        stop_local_action_lane: stop.pending,
      });
      const queue = panel.element('localActionQueue');
      const listed = () => requests.filter((item) => queue.querySelector(`[data-request-id="${item.request_id}"]`)).length;
      assert.equal(listed(), requests.length, name);
      await panel.click('stopLocalActionLaneBtn');
      assert.equal(listed(), requests.length, `${name}: listed while the stop waits`);
      assert.equal(queue.querySelector('.local-action-stop-reason'), null, `${name}: no line before the stop answers`);
      running = false;
      stop.resolve(null);
      await settle();
      assert.deepEqual(panel.notice(), STOPPED, name);
      assert.equal(panel.text('localActionLaneState'), 'désactivée', name);
      assert.equal(queue.querySelector('.local-action-stop-reason')?.textContent, line, name);
      assert.equal(panel.text('localActionQueue'), line, name);
      // kept through the refresh asked next
      await panel.click('refreshLocalActionLaneBtn');
      assert.equal(panel.text('localActionQueue'), line, `${name}: after a refresh`);
    }
  });
});
