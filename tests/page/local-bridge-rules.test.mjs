// The bridge panel's rules: the start's answer, the record a status answer
// leaves, the minutes left, the client configurations (never the token), the
// connection document, the summary and the Markdown.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  bridgeIsRunning,
  bridgeMarkdown,
  bridgeMinutesLeft,
  bridgeSummary,
  checkedStartAnswer,
  clientConfig,
  mergedBridgeRecord,
  pairingDocument,
} from '../../ui/app/panels/local-bridge/rules.js';

const TOKEN = 'f'.repeat(64);
const RUNNING = {
  schema: 'korvanta.local_capability_bridge.v1',
  running: true,
  token: TOKEN,
  base_url: 'http://127.0.0.1:40123',
  mcp_url: 'http://127.0.0.1:40123/mcp',
  expires_at_ms: 1_000_000,
  mcp_tools: Array.from({ length: 8 }, (_, index) => 'tool' + index),
  passport_digest: 'a'.repeat(64),
};

describe('start answer', () => {
  for (const [name, answer] of [
    ['no schema', { ...RUNNING, schema: undefined }],
    ['not running', { ...RUNNING, running: false }],
    ['no token', { ...RUNNING, token: '' }],
    ['nothing', null],
  ]) {
    test(name, () => assert.throws(() => checkedStartAnswer(answer), /^Error: réponse native incomplète$/));
  }
  test('complete', () => assert.equal(checkedStartAnswer(RUNNING).token, TOKEN));
});

describe('record and time', () => {
  test('a running status keeps the token and the digest', () => {
    const merged = mergedBridgeRecord(RUNNING, { running: true, expires_at_ms: 2_000_000, token_exposed: false });
    assert.equal(merged.token, TOKEN);
    assert.equal(merged.passport_digest, RUNNING.passport_digest);
    assert.equal(merged.expires_at_ms, 2_000_000);
  });
  test('a running status without a record has no token', () => {
    assert.deepEqual(mergedBridgeRecord(null, { running: true }), { running: true, token: '', passport_digest: '' });
  });
  test('a stopped status drops the record', () => assert.equal(mergedBridgeRecord(RUNNING, { running: false }), null));
  const cases = [
    [RUNNING.expires_at_ms - 15 * 60_000, true, 15],
    [RUNNING.expires_at_ms - 61_000, true, 2],
    [RUNNING.expires_at_ms - 30_000, true, 1],
    [RUNNING.expires_at_ms, false, 1],
  ];
  for (const [now, running, minutes] of cases) {
    test(`${RUNNING.expires_at_ms - now} ms left: ${running ? minutes + ' min' : 'ended'}`, () => {
      assert.equal(bridgeIsRunning(RUNNING, now), running);
      assert.equal(bridgeMinutesLeft(RUNNING, now), minutes);
    });
  }
});

describe('client configurations', () => {
  test('Codex names the variable and holds no token', () => {
    const { text, status } = clientConfig('codex', RUNNING.mcp_url);
    assert.equal(
      text,
      '[mcp_servers.korvanta_local]\nurl = "http://127.0.0.1:40123/mcp"\nbearer_token_env_var = "KORVANTA_LOCAL_MCP_TOKEN"\n' +
        'enabled = true\nrequired = false\ndefault_tools_approval_mode = "writes"\n',
    );
    assert.equal(status, 'Configuration Codex copiée · aucun secret inclus');
  });
  test('Claude Code expands its own variable and holds no token', () => {
    const { text, status } = clientConfig('claude', RUNNING.mcp_url);
    assert.ok(text.endsWith('}\n'));
    assert.deepEqual(JSON.parse(text), {
      mcpServers: { korvanta_local: { type: 'http', url: RUNNING.mcp_url, headers: { Authorization: 'Bearer ${KORVANTA_LOCAL_MCP_TOKEN}' } } },
    });
    assert.equal(status, 'Configuration Claude Code copiée · aucun secret inclus');
  });
  for (const client of ['codex', 'claude', 'other']) {
    test(`${client}: never the token`, () => assert.ok(!clientConfig(client, RUNNING.mcp_url).text.includes(TOKEN)));
  }
});

test('the connection document carries the token, for its own button', () => {
  const document = pairingDocument({ ...RUNNING, mcp_tools: [] });
  assert.equal(document.authorization.header, 'Authorization: Bearer ' + TOKEN);
  assert.equal(document.mcp.headers.Authorization, 'Bearer ' + TOKEN);
  assert.equal(document.mcp.tools.length, 8);
  assert.equal(document.mcp.resources.length, 4);
  assert.equal(document.endpoints.length, 6);
  assert.equal(document.expires_at_ms, RUNNING.expires_at_ms);
});

describe('summary and Markdown', () => {
  test('running: no token anywhere', () => {
    const summary = bridgeSummary(RUNNING, true, true);
    assert.equal(summary.mcp_url, RUNNING.mcp_url);
    assert.equal(summary.snapshot_passport_digest, RUNNING.passport_digest);
    assert.equal(summary.token_exposed_in_summary, false);
    assert.ok(!JSON.stringify(summary).includes(TOKEN));
    const markdown = bridgeMarkdown(summary);
    assert.ok(!markdown.includes(TOKEN));
    assert.match(markdown, /\n- État : active\n/);
    assert.match(markdown, /\n- Endpoint : http:\/\/127\.0\.0\.1:40123\/mcp\n/);
    assert.ok(markdown.endsWith('\n- Instantané servi : checksum SHA-256 ' + RUNNING.passport_digest));
  });
  test('stopped: empty addresses, no document', () => {
    const summary = bridgeSummary(RUNNING, false, false);
    assert.deepEqual([summary.base_url, summary.mcp_url, summary.expires_at_ms, summary.snapshot_passport_digest, summary.supported], ['', '', 0, '', false]);
    const markdown = bridgeMarkdown(summary);
    assert.equal(markdown.split('\n')[0], '## Serveur MCP local Korvanta');
    assert.match(markdown, /\n- État : désactivée\n- Transport : Streamable HTTP 2025-11-25\n- Endpoint : non ouvert\n- Outils : 8 outils de consultation\n/);
    assert.ok(markdown.endsWith('\n- Instantané servi : aucun document actif'));
  });
});
