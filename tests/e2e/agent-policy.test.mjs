// The agent policy commands through the real command table of the page host:
// the adapter policy catalogue, the runtime doctor against the fake hermes
// on the host's path, and the board observer against a Planka stand-in on
// loopback over plain http.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { canonicalDigest } from '../fixtures/workstacks/canonical-digest.mjs';
import { installHermes, logLines, startPlanka } from './support/agent-steps.mjs';
import { hostInvoke, makeTempDir, plainPath, startPageHost } from './support/page-host.mjs';

const apiKey = 'fixture-key-e2e-7Qz9';

const board = {
  item: { id: '42', name: 'Sprint', projectId: 'p' },
  included: {
    lists: [
      { id: 'l1', name: 'Ready for agent', position: 65536, type: 'active' },
      { id: 'l2', name: 'Terminé', position: 131072, type: 'active' },
    ],
    cards: [
      { id: 'c1', listId: 'l1', name: 'Corriger le plateau', description: 'secret description', position: 1 },
      { id: 'c2', listId: 'l2', name: 'Livrer', description: 'other secret', position: 2 },
    ],
  },
};

test('the catalogue, the runtime doctor and the board observer answer through the page host', { timeout: 180_000 }, async () => {
  const root = makeTempDir('kvh-agent-policy-');
  const { tools, log } = installHermes(root, 'Logged in as e2e-user (token sk-e2e-SECRET)');
  const planka = await startPlanka(board);
  const dataDir = path.join(root, 'data');
  const host = await startPageHost({ dataDir, env: { PATH: `${tools}:${plainPath()}`, HOME: root } });
  const answers = [];
  const invoke = async (cmd, args) => {
    const answer = await hostInvoke(host, cmd, args);
    answers.push(JSON.stringify(answer));
    return answer;
  };
  try {
    const catalogue = await invoke('get_agent_adapter_policy_catalog', {});
    assert.ok(catalogue.ok, JSON.stringify(catalogue));
    assert.equal(catalogue.ok.schema, 'korvanta.agent_adapter_policy_catalog.v1');
    assert.deepEqual(
      catalogue.ok.policies.map((policy) => policy.adapter_id),
      ['codex-cli', 'claude-code', 'hermes-agent', 'kimi-code'],
    );
    const { integrity, ...rest } = catalogue.ok;
    assert.equal(canonicalDigest(rest), integrity.digest);

    // Refused before anything runs.
    assert.deepEqual(await invoke('inspect_agent_runtime', { request: { allow_network_security_check: 'true' } }), {
      err: 'invalid args `request` for command `inspect_agent_runtime`: invalid type: string "true", expected a boolean',
    });
    assert.deepEqual(logLines(log), []);
    const doctor = await invoke('inspect_agent_runtime', { request: { allow_network_security_check: false } });
    assert.ok(doctor.ok, JSON.stringify(doctor));
    const report = doctor.ok;
    assert.equal(report.schema_version, 'korvanta.agent_runtime_doctor.v1');
    assert.equal(report.runtime.environment, 'wsl');
    assert.equal(report.runtime.version, 'v0.9.0 (2026.01.02)');
    assert.equal(report.model.authentication, 'logged_in');
    assert.equal(report.security.status, 'not_run_network_consent_required');
    assert.equal(report.evidence.network_request_made, false);
    const launches = logLines(log);
    assert.equal(report.evidence.commands_executed, launches.length);
    assert.ok(launches.every((line) => !/ security /.test(` ${line} `)), launches.join('\n'));

    const request = {
      schema: 'korvanta.board_observer_request.v1',
      adapter: 'planka',
      instance_url: `${planka.base}/`,
      board_id: ' 42 ',
      api_key: ` ${apiKey} `,
      timeout_seconds: 5,
    };
    assert.deepEqual(await invoke('observe_planka_board', { request: { ...request, api_key: 'a\nb' } }), {
      err: 'Cle API Planka invalide.',
    });
    assert.deepEqual(planka.seen, []);
    const observed = await invoke('observe_planka_board', { request });
    assert.ok(observed.ok, JSON.stringify(observed));
    assert.equal(observed.ok.schema, 'korvanta.board_observer_result.v1');
    assert.equal(observed.ok.raw_payload_returned, false);
    const cards = observed.ok.snapshot.cards;
    assert.deepEqual(
      cards.map((card) => [card.name, card.work_state]),
      [
        ['Corriger le plateau', 'ready_for_agent'],
        ['Livrer', 'done'],
      ],
    );
    assert.equal(planka.seen.length, 1);
    assert.equal(planka.seen[0].url, '/api/boards/42');
    assert.equal(planka.seen[0].headers['x-api-key'], apiKey);
    assert.equal(planka.seen[0].headers.authorization, undefined);

    // No answer holds the key, a description, the tool's secrets or a path.
    for (const answer of answers) {
      for (const secret of [apiKey, 'secret description', 'sk-e2e-SECRET', 'e2e-user', root, dataDir]) {
        assert.ok(!answer.includes(secret), `${secret} in ${answer}`);
      }
    }
  } finally {
    await host.stop();
    await planka.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
