// The local action lane through the page host, driven by two official MCP
// TypeScript clients over Streamable HTTP, one per endpoint, each with its
// own token: the preparation tools, their refusals as JSON-RPC errors with
// nothing queued, the plan digest checked against a canonical digest written
// apart from the core's, and no token in any answer but the start's.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { canonicalDigest } from '../fixtures/workstacks/canonical-digest.mjs';
import { hostInvoke, makeTempDir, startPageHost } from './support/page-host.mjs';

const laneTools = [
  'korvanta_prepare_model_install',
  'korvanta_prepare_benchmark',
  'korvanta_prepare_report_export',
  'korvanta_get_action_request',
  'korvanta_cancel_action_request',
];

function startRequest(overrides = {}) {
  return {
    schema: 'korvanta.local_action_lane_start.v0',
    client: { id: 'claude-code-windows', label: 'Claude Code Windows' },
    allowed_models: [
      { model: 'qwen3:0.6b', runtime: 'native', installed: false, estimated_download_gb: 0.6, estimated_upper_gb: 1.1, required_free_gb: 4.1, benchmark_timeout_seconds: 45 },
      { model: 'llama3.1:8b', runtime: 'wsl', installed: true, estimated_download_gb: null, estimated_upper_gb: null, required_free_gb: null, benchmark_timeout_seconds: 90 },
    ],
    export_snapshot: { format: 'markdown', filename: 'korvanta-pc-20261218070000.md', destination: 'app_data', content: '# Rapport\n\nPret.\n' },
    ttl_seconds: 900,
    ...overrides,
  };
}

function connect(url, token, name) {
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
  const client = new Client({ name, version: '1.0.0' });
  return client.connect(transport).then(() => client);
}

async function refusal(promise) {
  try {
    await promise;
  } catch (error) {
    return { code: error.code, message: error.message.replace(/^MCP error -?\d+: /, '') };
  }
  return { code: 0, message: 'accepted' };
}

test('two MCP clients on the lane: preparation, refusals and no secret in any answer', { timeout: 120_000 }, async () => {
  const host = await startPageHost({ dataDir: path.join(makeTempDir('kvh-action-lane-'), 'data'), dialogs: 'accept' });
  try {
    // Bad starts are refused before any dialog or port.
    const tooMany = Array.from({ length: 97 }, (_, i) => ({ model: `m${i}:1b`, runtime: 'native', installed: false }));
    const badStarts = [
      [{ allowed_models: tooMany }, 'Trop de modeles dans le snapshot Action Lane.'],
      [{ allowed_models: [{ model: 'qwen3:0.6b', runtime: 'docker', installed: false }] }, 'Runtime local non autorise.'],
      [{ client: { id: 'claude code', label: 'Claude' } }, 'Identifiant client invalide.'],
    ];
    for (const [change, message] of badStarts) {
      const answer = await hostInvoke(host, 'start_local_action_lane', { request: startRequest(change) });
      assert.equal(answer.err, message);
    }
    assert.equal((await hostInvoke(host, 'get_local_action_lane_status', {})).ok.running, false);

    const label = 'L'.repeat(150);
    const started = (await hostInvoke(host, 'start_local_action_lane', { request: startRequest({ client: { id: 'claude-code-windows', label } }) })).ok;
    assert.ok(started, 'lane started');
    assert.equal(started.client_label, 'L'.repeat(100));
    const { token, control_token: controlToken, mcp_url: mcpUrl, control_mcp_url: controlUrl } = started;
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.match(controlToken, /^[0-9a-f]{64}$/);
    const answers = [];
    const keep = (value) => {
      answers.push(JSON.stringify(value));
      return value;
    };

    const lane = await connect(mcpUrl, token, 'kvh-lane');
    const control = await connect(controlUrl, controlToken, 'kvh-control');
    assert.equal(lane.getServerVersion().name, 'Korvanta Vovaz Action Lane');
    assert.equal(control.getServerVersion().name, 'Korvanta Vovaz Action Control');
    assert.deepEqual((await lane.listTools()).tools.map((tool) => tool.name), laneTools);
    keep(await control.listTools());
    keep(await control.ping());

    // The tokens are not interchangeable.
    for (const [url, other] of [[controlUrl, token], [mcpUrl, controlToken]]) {
      const refused = await fetch(url, { method: 'POST', headers: { Authorization: `Bearer ${other}`, 'Content-Type': 'application/json' }, body: '{"jsonrpc":"2.0","id":1,"method":"ping"}' });
      assert.equal(refused.status, 401);
      assert.equal(refused.headers.get('www-authenticate'), 'Bearer realm="korvanta-local-action"');
      assert.equal(refused.headers.get('access-control-allow-origin'), 'null');
    }

    const install = keep(await lane.callTool({ name: 'korvanta_prepare_model_install', arguments: { model: 'Qwen3:0.6B' } }));
    assert.equal(install.isError, false);
    assert.deepEqual(JSON.parse(install.content[0].text), install.structuredContent);
    const view = install.structuredContent;
    assert.equal(view.state, 'awaiting_human');
    assert.equal(view.plan.schema, 'korvanta.local_action_plan.v0');
    assert.deepEqual(view.plan.target, { model: 'qwen3:0.6b', runtime: 'native' });
    assert.equal(view.plan_sha256, canonicalDigest(view.plan));
    const bench = keep(await lane.callTool({ name: 'korvanta_prepare_benchmark', arguments: { model: 'llama3.1:8b' } })).structuredContent;
    assert.equal(bench.plan.limits.timeout_seconds, 90);
    assert.equal(bench.plan_sha256, canonicalDigest(bench.plan));
    const report = keep(await lane.callTool({ name: 'korvanta_prepare_report_export', arguments: {} })).structuredContent;
    assert.equal(report.plan_sha256, canonicalDigest(report.plan));
    assert.ok(!JSON.stringify(report).includes('Pret.'), 'the report content stays in the core');

    // Bad preparations: -32602 with the lane's message, nothing queued.
    const badCalls = [
      [{ name: 'korvanta_prepare_model_install', arguments: { model: 'phi4:14b' } }, 'Modele absent du snapshot autorise par l\'application.'],
      [{ name: 'korvanta_prepare_benchmark', arguments: { model: 'qwen3:0.6b' } }, 'Modele absent du snapshot autorise par l\'application.'],
      [{ name: 'korvanta_prepare_model_install', arguments: { model: 'qwen3:0.6b', path: '/tmp' } }, 'Argument non autorise dans le plan Action Lane.'],
      [{ name: 'korvanta_prepare_model_install', arguments: { model: 'qwen3:0.6b', public_handoff: { schema_version: 'korvanta.local_handoff.v1' } } }, 'Champs du relais public inconnus ou manquants.'],
      [{ name: 'korvanta_action_go', arguments: {} }, 'Unknown Action Lane tool: korvanta_action_go'],
    ];
    for (const [call, message] of badCalls) {
      assert.deepEqual(await refusal(lane.callTool(call)), { code: -32602, message }, JSON.stringify(call));
    }
    const listed = keep((await hostInvoke(host, 'list_local_action_requests', {})).ok);
    assert.deepEqual(listed.map((request) => request.request_id), [view.request_id, bench.request_id, report.request_id]);

    // The 48th preparation is the last of the session.
    for (let i = 3; i < 48; i += 1) await lane.callTool({ name: 'korvanta_prepare_report_export', arguments: {} });
    assert.deepEqual(await refusal(lane.callTool({ name: 'korvanta_prepare_report_export', arguments: {} })), { code: -32602, message: 'File Action Lane pleine.' });

    const read = keep(await lane.callTool({ name: 'korvanta_get_action_request', arguments: { request_id: view.request_id } })).structuredContent;
    assert.equal(read.plan_sha256, view.plan_sha256);
    const cancelled = keep(await lane.callTool({ name: 'korvanta_cancel_action_request', arguments: { request_id: view.request_id } })).structuredContent;
    assert.equal(cancelled.state, 'cancelled');
    // The conversational GO holds to the exact request, plan and word.
    const goCalls = [
      [{}, 'Identifiant de demande invalide.'],
      [{ request_id: report.request_id, plan_sha256: report.plan_sha256, confirmation: 'oui' }, 'Confirmation conversationnelle attendue: GO'],
      [{ request_id: report.request_id, plan_sha256: bench.plan_sha256, confirmation: 'GO' }, 'Empreinte de plan refusee.'],
      [{ request_id: view.request_id, plan_sha256: view.plan_sha256, confirmation: 'GO' }, "Demande non autorisable par GO dans l'etat cancelled."],
    ];
    for (const [args, message] of goCalls) {
      assert.deepEqual(await refusal(control.callTool({ name: 'korvanta_action_go', arguments: args })), { code: -32602, message }, JSON.stringify(args));
    }
    assert.deepEqual(await refusal(control.callTool({ name: 'korvanta_action_stop', arguments: {} })), { code: -32602, message: 'Unknown Action Control tool: korvanta_action_stop' });

    const status = keep((await hostInvoke(host, 'get_local_action_lane_status', {})).ok);
    assert.equal(status.running, true);
    assert.equal(status.pending_requests, 47);
    keep((await hostInvoke(host, 'list_local_action_requests', {})).ok);
    for (const text of answers) {
      assert.ok(!text.includes(token) && !text.includes(controlToken), 'no token in an answer');
      assert.ok(!/"cap-|binding_sha256|capability_id/.test(text), 'no capability secret in an answer');
    }

    await lane.close();
    await control.close();
    const stopped = (await hostInvoke(host, 'stop_local_action_lane', {})).ok;
    assert.equal(stopped.running, false);
    await assert.rejects(fetch(mcpUrl.replace('/mcp', '/v1/health')));
    assert.equal((await hostInvoke(host, 'list_local_action_requests', {})).err, 'Action Lane arretee.');
    assert.ok(!host.stderr().includes(token) && !host.stderr().includes(controlToken));
  } finally {
    await host.stop();
  }
});
