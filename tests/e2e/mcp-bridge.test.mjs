// The local capability bridge through the page host, driven by the official
// MCP TypeScript client over Streamable HTTP: initialize, the initialized
// notification, every tool and resource; the GET and DELETE the client may
// send on /mcp are refused and the client goes on.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { canonicalDigest } from '../fixtures/workstacks/canonical-digest.mjs';
import { hostInvoke, makeTempDir, startPageHost } from './support/page-host.mjs';

const toolNames = [
  'korvanta_get_helmora_status',
  'korvanta_get_machine_profile',
  'korvanta_get_hardware_doctor',
  'korvanta_list_installed_models',
  'korvanta_get_model_recommendation',
  'korvanta_get_benchmark_proofs',
  'korvanta_get_capability_passport',
  'korvanta_get_vantrel_handoff',
];

function payload() {
  const passport = {
    schema: 'korvanta.ai_capability_passport.v1',
    document_kind: 'capability_snapshot',
    passport_version: '1.6.0',
    generated_at: '2026-12-18T04:00:00.000Z',
    binding: { machine_key: 'mk-e2e', app_version: '0.1.1', build_id: 'b-e2e', os: 'Linux 6.1' },
    machine: { cpu: 'Zen', ram_gb: 64, cpu_cores: 16, vram_gb: 12.5 },
    machine_provenance: { ram_gb: 'scan' },
    installed_models: [{ ref: 'qwen3:0.6b', size_gb: 0.5, runtime: 'ollama' }],
    assurance: {
      level: 'self_consistency_only',
      producer_layer: 'webkitgtk_webview',
      digest_generated_by: 'web_crypto_sha256',
      native_rederived: false,
      os_key_attested: false,
      machine_identity_proven: false,
      owner_identity_proven: false,
      provenance_verified: false,
      portable_unsigned_json: true,
    },
  };
  passport.integrity = {
    algorithm: 'SHA-256',
    canonicalization: 'recursive-key-sort-json-v1',
    scope: 'canonical_document_without_integrity',
    digest: canonicalDigest(passport),
    identity_signature: false,
    verification_semantics: 'coherence_not_provenance',
  };
  return {
    schema: 'korvanta.local_capability_bridge.v1',
    contract_version: '2026-07-27',
    generated_at: '2026-12-18T04:00:00.000Z',
    read_only: true,
    permissions: {
      read_capabilities: true,
      install_models: false,
      delete_models: false,
      run_benchmark: false,
      run_chat: false,
      access_personal_files: false,
      run_backtests: false,
      execute_trades: false,
      write_configuration: false,
    },
    privacy: { local_only: true, ephemeral: true, raw_prompts_included: false, raw_model_outputs_included: false, account_tokens_included: false },
    mcp: { read_only: true, actions_exposed: false, transport: 'streamable_http', protocol_version: '2025-11-25', server_version: '0.1.0', tools: toolNames },
    passport,
    installed_models: passport.installed_models,
    benchmark_proofs: [],
    recommendation: { recommended_model: 'qwen3:0.6b', source: 'korvanta_compatibility' },
    vantrel: { schema: 'korvanta.vantrel_readiness.v1', read_only: true },
  };
}

test('an MCP client reads every tool and resource of the bridge', { timeout: 120_000 }, async () => {
  const host = await startPageHost({ dataDir: path.join(makeTempDir('kvh-mcp-bridge-'), 'data'), dialogs: 'accept' });
  try {
    const sent = payload();
    const started = await hostInvoke(host, 'start_local_capability_bridge', { request: { payload: sent, ttl_seconds: 120 } });
    assert.ok(started.ok, JSON.stringify(started));
    const { token, mcp_url: mcpUrl } = started.ok;
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.match(mcpUrl, /^http:\/\/127\.0\.0\.1:\d+\/mcp$/);

    const seen = [];
    const countingFetch = async (url, init) => {
      seen.push(init?.method ?? 'GET');
      return fetch(url, init);
    };
    const transport = new StreamableHTTPClientTransport(new URL(mcpUrl), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
      fetch: countingFetch,
    });
    const client = new Client({ name: 'kvh-e2e', version: '1.0.0' });
    await client.connect(transport);
    assert.equal(client.getServerVersion().name, 'Korvanta Vovaz Helmora');

    const tools = await client.listTools();
    assert.deepEqual(tools.tools.map((tool) => tool.name), toolNames);
    const results = {};
    for (const name of toolNames) {
      const result = await client.callTool({ name, arguments: {} });
      assert.equal(result.isError, false, name);
      assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent, name);
      results[name] = result.structuredContent;
    }
    assert.deepEqual(results.korvanta_get_capability_passport, sent.passport);
    assert.equal(results.korvanta_get_helmora_status.snapshot.passport_sha256, sent.passport.integrity.digest);
    assert.equal(results.korvanta_get_helmora_status.snapshot.expires_at_ms, started.ok.expires_at_ms);

    const resources = await client.listResources();
    assert.equal(resources.resources.length, 4);
    const models = await client.readResource({ uri: 'korvanta://models/installed' });
    assert.deepEqual(JSON.parse(models.contents[0].text), results.korvanta_list_installed_models);

    // What the client may send besides POST is refused, and it goes on.
    for (const method of ['GET', 'DELETE']) {
      const refused = await fetch(mcpUrl, { method, headers: { Authorization: `Bearer ${token}` } });
      assert.equal(refused.status, 405);
      assert.deepEqual(await refused.json(), { error: 'streamable_http_post_required' });
    }
    await client.ping();
    // The client asked for an event stream (GET, refused 405) and went on.
    assert.ok(seen.includes('GET'), seen.join());
    await client.close();
    assert.ok(seen.every((method) => ['POST', 'GET', 'DELETE'].includes(method)), seen.join());

    const status = await hostInvoke(host, 'get_local_capability_bridge_status', {});
    assert.equal(status.ok.running, true);
    assert.ok(!JSON.stringify(status).includes(token));
    const stopped = await hostInvoke(host, 'stop_local_capability_bridge', {});
    assert.equal(stopped.ok.running, false);
    await assert.rejects(fetch(mcpUrl.replace('/mcp', '/v1/health')));
    assert.ok(!host.stderr().includes(token));
  } finally {
    await host.stop();
  }
});
