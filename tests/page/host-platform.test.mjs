// The names of clients and runtimes follow the build's platform: a Linux
// build says "Linux" where the Windows program says "Windows", in the lane's
// client list and in what its start sends.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { hostPlatformText, hostTargetOs } from '../../ui/app/shared/host-platform.js';
import { clientChoice, clientChoices, localActionLaneStartPayload } from '../../ui/app/panels/action-lane/lane-rules.js';

test('the build identity names the platform', () => {
  for (const [info, os] of [[{ target_os: 'linux' }, 'linux'], [{ target_os: ' Windows ' }, 'windows'], [{}, ''], [null, '']]) {
    assert.equal(hostTargetOs(info), os);
  }
});

test('a Windows word in the build platform', () => {
  const cases = [
    ['Codex Windows', 'linux', 'Codex Linux'],
    ['claude-code-windows', 'linux', 'claude-code-linux'],
    ['Codex Windows', 'windows', 'Codex Windows'],
    ['Codex Windows', '', 'Codex Windows'],
    ['Autre client MCP local', 'linux', 'Autre client MCP local'],
  ];
  for (const [text, os, expected] of cases) assert.equal(hostPlatformText(text, os), expected, `${text} on ${os}`);
});

test('the lane clients on a Linux build and elsewhere', () => {
  assert.deepEqual(clientChoices('linux').map((choice) => [choice.value, choice.text, choice.id, choice.label]), [
    ['codex', 'Codex Linux', 'codex-linux', 'Codex Linux'],
    ['claude', 'Claude Code Linux', 'claude-code-linux', 'Claude Code Linux'],
    ['other', 'Autre client MCP local', 'local-mcp-client', 'Client MCP local'],
  ]);
  assert.equal(clientChoice('claude', 'windows').id, 'claude-code-windows');
  assert.equal(clientChoice('unknown', 'linux').id, 'codex-linux');
  const payload = localActionLaneStartPayload({ client: 'claude', allowedModels: [], exportSnapshot: null, targetOs: 'linux' });
  assert.deepEqual(payload.client, { id: 'claude-code-linux', label: 'Claude Code Linux' });
});
