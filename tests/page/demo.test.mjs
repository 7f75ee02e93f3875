// Demo documents of browser demo mode, with a recording stand-in for the
// benchmark proof engine and for the registry of demo answers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { createPageContext, repoRoot } from './support/fake-page.mjs';

const STANDARD_PROMPT =
  'Pourquoi la VRAM est importante pour un LLM local ?\nRéponse finale uniquement, une phrase courte en français.';
const ORIGIN = 'https://korvanta.example';

// Plain data out of the vm realm, so deepEqual compares values only.
const plain = (value) => JSON.parse(JSON.stringify(value));

function loadDemo() {
  const calls = [];
  const record = (name, result) => (input) => {
    calls.push({ name, input, keys: Object.keys(input.benchmark || {}) });
    return result;
  };
  const globals = {
    els: { feedbackCategory: { value: '' } },
    BENCHMARK_PROOF_ENGINE: {
      STANDARD_PROMPT,
      BENCHMARK_PROTOCOL_SCHEMA: 'korvanta.benchmark_protocol.v2',
      buildBenchmarkProtocol: record('protocol', { schema: 'korvanta.benchmark_protocol.v2' }),
      explainBottleneck: record('bottleneck', { schema: 'korvanta.bottleneck_explainer.v1' }),
      buildProofCard: record('card', { schema: 'korvanta.proof_card.v1' }),
    },
  };
  const answers = new Map();
  globals.registerDemo = (name, answer) => {
    assert.ok(!answers.has(name), `${name} registered twice`);
    answers.set(name, answer);
  };
  const page = createPageContext({ globals });
  page.load('app/30-demo.js');
  return { context: page.context, calls, answers, opened: page.opened, run: page.run };
}

describe('demo documents', () => {
  test('the demo record carries the prompt the core would have sent', () => {
    const { context } = loadDemo();
    assert.equal(context.demoBenchmark('qwen3:8b').prompt, STANDARD_PROMPT);
    assert.equal(context.demoBenchmark('qwen3:8b', { prompt: ' Explique la VRAM. ' }).prompt, 'Explique la VRAM.\nRéponse finale uniquement, une phrase courte en français.');
  });

  test('demoScan is a fresh high-end machine record at each call', () => {
    const { context } = loadDemo();
    const before = Date.now();
    const scan = context.demoScan();
    assert.ok(scan.observed_at_ms >= before && scan.observed_at_ms <= Date.now());
    assert.equal(scan.name, 'RTX 3090 / Ryzen 9');
    assert.equal(scan.machine_key, 'demo-local');
    assert.equal(scan.source, 'browser-demo');
    assert.deepEqual([scan.ram_gb, scan.vram_gb, scan.storage_free_gb, scan.cpu_cores], [64, 24, 420, 16]);
    assert.equal(scan.unified_memory, false);
    assert.deepEqual(plain(scan.runtimes.ollama), { installed: true, version: 'ollama demo' });
    assert.deepEqual(plain(scan.runtimes.ollama_wsl), { installed: false, version: null, source: 'ollama-wsl' });
    const wsl = scan.runtimes.wsl;
    assert.equal(wsl.state, 'wsl_detected');
    assert.deepEqual(plain(wsl.distributions), ['Ubuntu']);
    assert.equal(wsl.install_command, 'wsl.exe --install');
    assert.match(wsl.ollama_install_command, /^wsl\.exe sh -lc ".*curl -fsSL https:\/\/\S+ \| sh"$/);
    assert.equal(wsl.ollama_test_command, 'wsl.exe ollama run qwen3:0.6b');
    assert.deepEqual(
      plain(scan.installed_models),
      [
        { model_name: 'qwen3', model_tag: '0.6b', size_gb: 0.5, runtime: 'ollama' },
        { model_name: 'qwen3', model_tag: 'latest', size_gb: 5.2, runtime: 'ollama' },
        { model_name: 'hermes3', model_tag: '8b', size_gb: 4.7, runtime: 'ollama' },
      ],
    );
    const gpu = scan.raw_scan.gpu_probe;
    assert.equal(gpu.vram_confidence, 'measured_nvidia_smi');
    assert.equal(gpu.rocm_version, null);
    assert.deepEqual([gpu.pcie_link_width_current, gpu.pcie_link_width_max, gpu.pcie_link_gen_current, gpu.pcie_link_gen_max], [16, 16, 4, 4]);
    const memory = scan.raw_scan.memory_probe;
    assert.deepEqual(plain(memory.modules.map((m) => [m.slot, m.size_gb, m.memory_type, m.speed_mhz, m.configured_clock_mhz, m.part_number])), [
      ['A2', 32, 'DDR5', 6000, 6000, 'DDR5-6000'],
      ['B2', 32, 'DDR5', 6000, 6000, 'DDR5-6000'],
    ]);
    assert.equal(scan.raw_scan.motherboard_probe.product, 'MPG X870E CARBON WIFI');

    scan.installed_models.length = 0;
    scan.raw_scan.memory_probe.modules[0].slot = 'changé';
    const again = context.demoScan();
    assert.equal(again.installed_models.length, 3);
    assert.equal(again.raw_scan.memory_probe.modules[0].slot, 'A2');
  });

  test('demoCompatibility holds the verdict with six recommendations and no compatible list', () => {
    const { context } = loadDemo();
    const reply = context.demoCompatibility();
    assert.deepEqual(Object.keys(reply), ['compatibility']);
    const verdict = reply.compatibility;
    assert.equal(verdict.score, 96);
    assert.equal(verdict.catalog_count, 31);
    assert.equal(verdict.compatible, undefined);
    assert.deepEqual(plain(verdict.upgrades), []);
    assert.deepEqual(
      plain(verdict.model_recommendations.map((row) => [row.params, row.kind, row.ollama])),
      [
        ['0.6B', 'text', 'qwen3:0.6b'],
        ['8B', 'text', 'hermes3:8b'],
        ['14B', 'text', 'qwen3:14b'],
        ['32B', 'text', 'qwen3:32b'],
        ['Image', 'image', ''],
        ['Audio', 'audio', ''],
      ],
    );
    for (const row of verdict.model_recommendations) {
      assert.deepEqual(Object.keys(row), ['name', 'params', 'kind', 'use_case', 'reason', 'ollama']);
    }
    assert.deepEqual(plain(verdict.blocked_next), [
      {
        name: 'Llama 4 Maverick',
        params: '400B-A17B',
        kind: 'text',
        vram_q4: null,
        memory_estimate_status: 'unverified',
        actionable_text: false,
        pilotable_text: false,
        runtime_status: 'frontier_watchlist',
        reason: 'Mémoire locale non qualifiée',
      },
    ]);
  });

  test('demoBenchmark is a measured record in the core\'s shape, without proofs of its own', () => {
    const { context, calls } = loadDemo();
    const result = context.demoBenchmark('qwen3:8b');
    assert.equal(result.model, 'qwen3:8b');
    assert.equal(result.machine_key, 'demo-local');
    assert.equal(result.estimated_tokens_per_second, 37.5);
    assert.equal(result.error, null);
    for (const key of ['benchmark_protocol_v2', 'bottleneck_explainer', 'proof_card_v1', 'prompt_sha256']) assert.equal(key in result, false, key);
    assert.deepEqual(calls, []);
    context.state.scan = { machine_key: 'pc-bureau', cpu_name: 'i7' };
    assert.equal(context.demoBenchmark('hermes3:8b').machine_key, 'pc-bureau');
  });

  test('demoSnapshot holds demo documents before a scan and the page state after', () => {
    const { context } = loadDemo();
    const first = context.demoSnapshot();
    assert.equal(first.id, 'snapshot-demo');
    assert.equal(first.scan.machine_key, 'demo-local');
    assert.equal(first.compatibility.compatibility.score, 96);
    assert.equal(first.benchmark.model, 'qwen3:8b');
    assert.equal(context.demoSnapshot().id, 'snapshot-demo');

    const scan = { machine_key: 'k', name: 'PC' };
    const compatibility = { compatibility: { score: 50 } };
    const benchmark = { model: 'm' };
    Object.assign(context.state, { scan, compatibility, benchmark });
    const later = context.demoSnapshot();
    assert.equal(later.scan, scan);
    assert.equal(later.compatibility, compatibility);
    assert.equal(later.benchmark, benchmark);
  });

  test('account replies: sync, share, feedback, pairing and claim', () => {
    const page = loadDemo();
    const { context } = page;
    assert.deepEqual(plain(context.demoSync(null)), {
      ok: true,
      machine: { id: 1, name: 'Machine demo' },
      recallsmith_url: '/api/account/machines/1/recallsmith.md',
    });
    assert.equal(context.demoSync({ name: 'Tour RTX' }).machine.name, 'Tour RTX');

    assert.deepEqual(plain(context.demoShareReport()), { ok: true, share_url: '/r/demo', absolute_url: ORIGIN + '/r/demo' });

    assert.deepEqual(plain(context.demoFeedback(undefined)), {
      ok: true,
      feedback: { id: 1, machine_id: null, category: 'detection', status: 'new' },
    });
    assert.deepEqual(plain(context.demoFeedback({ machine_id: 7, category: 'benchmark' }).feedback), { id: 1, machine_id: 7, category: 'benchmark', status: 'new' });
    assert.equal(context.demoFeedback({ machine_id: null, category: '' }).feedback.category, 'detection');

    const pairing = context.demoPairing();
    assert.equal(pairing.ok, true);
    assert.ok(pairing.code && pairing.poll_token);
    const authorize = new URL(pairing.authorize_url, ORIGIN);
    assert.equal(authorize.pathname, '/desktop/pair');
    assert.equal(authorize.searchParams.get('code'), pairing.code);
    assert.ok(pairing.authorize_url.startsWith('/desktop/pair?'));

    const claim = context.demoClaim();
    assert.equal(claim.status, 'approved');
    assert.ok(claim.desktop_token);
    assert.equal(claim.account_url, '/compte');

    // The benchmark sync answers the machine already synced, else the first.
    const syncBenchmark = page.answers.get('sync_benchmark_with_token');
    assert.equal(syncBenchmark({}).machine.id, 1);
    page.run('store.lastSyncedMachineId = 7;');
    assert.deepEqual(plain(syncBenchmark({})), { ok: true, benchmark: { id: 1 }, machine: { id: 7 } });
  });

  test('web-service documents: manifest, content signals and updates', () => {
    const { context } = loadDemo();
    const manifest = context.demoDesktopManifest();
    assert.equal(manifest.ok, true);
    assert.equal(manifest.channel, 'demo');
    assert.equal(manifest.current_version, '0.1.0');
    assert.equal(manifest.content_signals_version, 'content-signals-demo');
    assert.ok(manifest.download_url.startsWith(ORIGIN + '/'));
    assert.equal(manifest.release_feed_url, ORIGIN + '/static/downloads/local-helmora/release.json');
    assert.equal(manifest.downloads_base_url, ORIGIN + '/static/downloads/local-helmora/');
    assert.deepEqual(plain(manifest.features), {
      sync_machine: true, share_report: true, recallsmith_export: true, obsidian_vault_export: true, delete_machine: true,
    });

    const signals = context.demoContentSignals();
    assert.equal(signals.version, 'content-signals-demo');
    assert.deepEqual([signals.pages_scanned, signals.pages_with_signals], [17, 16]);
    assert.deepEqual(
      plain(Object.fromEntries(Object.entries(signals.signals).map(([group, rows]) => [group, rows.map((r) => [r.key, r.count])]))),
      { models: [['qwen', 252], ['hermes', 88]], hardware: [['rtx_3090', 40], ['ram', 35]], runtimes: [['ollama', 120]] },
    );
    assert.deepEqual(plain(signals.signals.hardware[1].pages), [{ path: '/materiel', title: 'Matériel IA locale' }]);
    assert.deepEqual(plain(signals.top_pages.map((p) => [p.path, p.signal_count])), [['/profils-machines-ia-locale', 5], ['/materiel', 4]]);

    const updates = context.demoDesktopUpdates();
    assert.equal(updates.machine_count, 1);
    const [entry] = updates.updates;
    assert.equal(entry.score.score, 97);
    assert.equal(entry.score_after_primary_upgrade.score, 99);
    assert.deepEqual(plain(entry.unlocked_by_primary_upgrade), [{ name: 'Qwen 3', params: '32B' }]);
    assert.equal(entry.recommended_commands[0].ollama, 'qwen3:8b');
    assert.match(entry.recommended_commands[1].ollama, /^[a-z0-9_-]+\/nous-hermes2theta-llama3-8b:q4$/);
    assert.equal(entry.primary_upgrade.name, 'SSD NVMe modèle local');
  });

  test('memory note and chat reply', () => {
    const { context } = loadDemo();
    assert.equal(context.demoMarkdown(), '# Machine IA locale\n\n- Demo RTX 3090\n- Qwen3 / Hermes / Ollama\n');
    const chat = context.demoChat('qwen3:0.6b', 'Bonjour ?');
    assert.equal(chat.model, 'qwen3:0.6b');
    assert.equal(chat.prompt, 'Bonjour ?');
    assert.equal(chat.estimated_tokens_per_second, 56.1);
    assert.equal(chat.done_reason, 'stop');
    assert.equal(chat.output_text, chat.output_preview);
    assert.match(chat.output_text, /^Ton PC peut faire tourner/);
    assert.equal(chat.error, null);
  });
});

describe('demo answers by command', () => {
  // Each registered command, its arguments and what the answer must be.
  const CASES = [
    ['scan_machine', undefined, (reply) => reply.source === 'browser-demo'],
    ['check_compatibility', { scan: {} }, (reply) => reply.compatibility.score === 96],
    ['benchmark_ollama', { request: { model: 'hermes3:8b' } }, (reply) => reply.model === 'hermes3:8b' && reply.success],
    [
      'chat_ollama',
      { request: { model: 'qwen3:0.6b', prompt: 'Salut' } },
      (reply) => reply.model === 'qwen3:0.6b' && reply.prompt === 'Salut',
    ],
    ['save_local_snapshot', { scan: {} }, (reply) => reply.id === 'snapshot-demo'],
    ['list_local_snapshots', undefined, (reply) => reply.length === 1 && reply[0].id === 'snapshot-demo'],
    ['delete_local_snapshot', { snapshotId: 'snapshot-demo' }, (reply) => reply.length === 0],
    ['clear_local_snapshots', undefined, (reply) => reply.length === 0],
    ['generate_recallsmith', { scan: {} }, (reply) => reply.startsWith('# Machine IA locale')],
    ['export_obsidian_vault', { scan: {} }, (reply) => reply.files.length === 15 && reply.files.includes('HERMES.md')],
    ['sync_desktop_with_token', { scan: {} }, (reply) => reply.machine.id === 1],
    ['create_share_report_with_token', { machineId: 1 }, (reply) => reply.share_url === '/r/demo'],
    ['send_feedback_with_token', { request: {} }, (reply) => reply.feedback.status === 'new'],
    ['sync_benchmark_with_token', { scan: {}, benchmark: {}, proof: null }, (reply) => reply.benchmark.id === 1 && reply.machine.id === 1],
    ['revoke_machine_share_with_token', { machineId: 1 }, (reply) => reply.ok === true && reply.revoked_links === 1],
    ['delete_machine_with_token', { machineId: 1 }, (reply) => reply.ok === true],
    ['get_desktop_auth', undefined, (reply) => reply.account_url === '/compte' && !('desktop_token' in reply)],
    ['clear_desktop_auth', undefined, (reply) => reply === null],
    ['start_pairing', {}, (reply) => reply.poll_token === 'demo-poll-token'],
    ['claim_pairing', { request: {} }, (reply) => reply.status === 'approved'],
    [
      'get_app_build_info',
      undefined,
      (reply) => reply.app_version === '0.1.1' && reply.channel === 'demo' && reply.build_id === 'browser-demo',
    ],
    ['fetch_desktop_manifest', undefined, (reply) => reply.channel === 'demo'],
    ['fetch_content_signals', undefined, (reply) => reply.version === 'content-signals-demo'],
    ['fetch_desktop_updates_with_token', undefined, (reply) => reply.machine_count === 1],
    ['fetch_desktop_recallsmith_with_token', { machineId: 1 }, (reply) => reply.startsWith('# Machine IA locale')],
    ['open_external_url', { url: 'https://korvanta.example/aide' }, (reply) => reply === null],
    ['get_runtime_watch', undefined, (reply) => reply.network_used === false && reply.runtimes[0].data_state === 'cached'],
    ['check_runtime_updates', undefined, (reply) => reply.network_used === true && reply.runtimes[0].data_state === 'fresh'],
    ['install_ollama_model', { request: { model: 'qwen3:0.6b' } }, (reply) => reply.model === 'qwen3:0.6b' && reply.success],
    ['cancel_ollama_install', { model: 'qwen3:0.6b' }, (reply) => reply.cancelled === false && reply.message.startsWith('Démo')],
    ['delete_ollama_model', { request: { model: 'qwen3:0.6b' } }, (reply) => reply.model === 'qwen3:0.6b' && reply.success],
    ['install_ollama_runtime', undefined, (reply) => reply.success === false && reply.error.includes('application de bureau')],
    ['install_wsl_runtime', undefined, (reply) => reply.success === false && reply.error.includes('WSL')],
    ['inspect_agent_runtime', { request: { allow_network_security_check: true } }, (reply) => reply.status === 'ready' && reply.security.status === 'clear'],
    ['get_local_capability_bridge_status', undefined, (reply) => reply.running === false && reply.mcp_url === '' && !('token' in reply)],
    ['stop_local_capability_bridge', undefined, (reply) => reply.running === false],
    ['get_local_action_lane_status', undefined, (reply) => reply.running === false && !('token' in reply) && reply.pending_requests === 0],
    ['list_local_action_requests', undefined, (reply) => reply instanceof Promise && (reply.catch(() => {}), true)],
  ];

  test('every command the demo modules register answers with its demo document', () => {
    const { answers } = loadDemo();
    const panels = path.join(repoRoot, 'ui/app/panels');
    // The contribution and image panels' tests cover their own demo answers.
    const ownTests = new Set(['contributions', 'model-library', 'image-runtime', 'image-benchmark']);
    const files = [
      path.join(repoRoot, 'ui/app/30-demo.js'),
      ...fs
        .readdirSync(panels)
        .filter((name) => !ownTests.has(name))
        .map((name) => path.join(panels, name, 'demo.js'))
        .filter((file) => fs.existsSync(file)),
    ];
    const own = files.flatMap((file) => [...fs.readFileSync(file, 'utf8').matchAll(/^registerDemo\("([^"]+)"/gm)].map((match) => match[1]));
    assert.deepEqual(own.sort(), CASES.map(([name]) => name).sort());
    for (const [name, args, check] of CASES) {
      assert.ok(check(answers.get(name)(args ?? {})), name);
    }
  });

  test('opening a link in demo mode opens a new window without opener or referrer', () => {
    const { answers, opened } = loadDemo();
    answers.get('open_external_url')({ url: 'https://korvanta.example/aide' });
    assert.deepEqual(opened, [['https://korvanta.example/aide', '_blank', 'noopener,noreferrer']]);
  });
});
