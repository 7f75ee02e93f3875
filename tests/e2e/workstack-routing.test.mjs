// A board card composed into a workstack, then routed to the coding-agent
// tools found on the login shell's path (the fake tools) and a local model,
// through the real command table of the page host.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { canonicalDigest } from '../fixtures/workstacks/canonical-digest.mjs';
import { profileTroubles, runningJobs } from './support/agent-steps.mjs';
import { doublesBin, hostInvoke, makeTempDir, startPageHost } from './support/page-host.mjs';

const card = {
  source_key: 'board:card-42',
  name: '  Corriger le rendu du plateau  ',
  work_state: 'ready_for_agent',
  contract: { context_present: true, acceptance_checks_total: 3, permission_boundaries: ['src/'] },
  description: 'never copied',
};

// The five tool names linked to the fake tool in one folder, hermes absent;
// a HOME whose login profile puts that folder first on the path.
function installTools(root) {
  const tools = path.join(root, 'tools');
  fs.mkdirSync(tools);
  for (const name of ['codex', 'claude', 'hermes-agent', 'kimi']) {
    fs.symlinkSync(path.join(doublesBin, 'agent-cli'), path.join(tools, name));
  }
  fs.writeFileSync(path.join(tools, 'agent-cli-scenario'), 'codex prefixed\nkimi fail\n');
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  fs.writeFileSync(path.join(home, '.profile'), `export PATH="${tools}:$PATH"\n`);
  return { home, log: path.join(tools, 'agent-cli-log') };
}

const logLines = (log) => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);

test('a composed card is routed to the tools found and a local model', { timeout: 120_000 }, async () => {
  const root = makeTempDir('kvh-workstack-routing-');
  const { home, log } = installTools(root);
  const host = await startPageHost({ dataDir: path.join(root, 'data'), env: { HOME: home } });
  try {
    const compiled = await hostInvoke(host, 'compile_work_card', {
      request: { schema: 'korvanta.workstack_compile_request.v1', card, priority: 'balanced', local_context: null },
    });
    assert.ok(compiled.ok, JSON.stringify(compiled));
    const plan = compiled.ok.plan;
    assert.equal(plan.status, 'ready_for_human_review');
    assert.match(plan.workstack_id, /^ws-[0-9a-f]{24}$/);
    assert.ok(!JSON.stringify(compiled).includes('never copied'));

    const request = {
      schema: 'korvanta.capability_router_request.v1',
      workstack: plan,
      objective_kind: 'code',
      installed_models: [{ model_ref: 'qwen2.5:7b', runtime: 'ollama', size_gb: 8 }],
      include_wsl: true,
      timeout_seconds: 8,
    };
    // Refused requests start no process.
    const refusals = [
      [{ ...request, schema: `${request.schema} ` }, 'Contrat Zuderorire Rerude invalide.'],
      [{ ...request, objective_kind: 'coding' }, 'Type de mission Zuderorire Rerude inconnu.'],
      [{ ...request, installed_models: [{ model_ref: 'a b' }] }, 'Reference de modele local invalide.'],
      [{ ...request, installed_models: [{ model_ref: 'm', size_gb: 10000.5 }] }, 'Taille de modele local invalide.'],
      [{ ...request, workstack: { ...plan, status: 'blocked' } }, 'Empreinte Vodavarur incoherente.'],
      [
        { ...request, timeout_seconds: 4.5 },
        'invalid args `request` for command `route_workstack_capabilities`: invalid type: floating point `4.5`, expected u64',
      ],
      [
        { ...request, include_wsl: 'false' },
        'invalid args `request` for command `route_workstack_capabilities`: invalid type: string "false", expected a boolean',
      ],
    ];
    for (const [refused, message] of refusals) {
      assert.deepEqual(await hostInvoke(host, 'route_workstack_capabilities', { request: refused }), { err: message });
    }
    assert.deepEqual(logLines(log), []);

    const routed = await hostInvoke(host, 'route_workstack_capabilities', { request });
    assert.ok(routed.ok, JSON.stringify(routed));
    const result = routed.ok;
    const byId = Object.fromEntries(result.candidates.map((candidate) => [candidate.id, candidate]));
    assert.deepEqual(Object.keys(byId), [
      'claude-code:linux_native',
      'claude-code:wsl_default',
      'codex-cli:linux_native',
      'codex-cli:wsl_default',
      'hermes-agent:linux_native',
      'hermes-agent:wsl_default',
      'kimi-code:linux_native',
      'kimi-code:wsl_default',
      'local-model:ollama_native:qwen2.5:7b',
    ]);
    assert.equal(byId['codex-cli:linux_native'].version, '0.46.0');
    assert.equal(byId['codex-cli:wsl_default'].label, 'Codex CLI · WSL');
    assert.equal(byId['hermes-agent:linux_native'].executable, 'hermes-agent');
    assert.equal(byId['kimi-code:linux_native'].available, false);
    assert.equal(byId['kimi-code:linux_native'].evidence.status, 'not_found');
    assert.equal(byId['claude-code:linux_native'].evidence.timeout_ms, 8000);
    assert.equal(byId['local-model:ollama_native:qwen2.5:7b'].evidence.size_gb, 8);
    const roles = Object.fromEntries(result.routing.assignments.map((a) => [a.role, [a.candidate_id, a.score]]));
    assert.deepEqual(roles, {
      planner: ['hermes-agent:linux_native', 57],
      worker: ['claude-code:linux_native', 65],
      independent_verifier: ['claude-code:wsl_default', 65],
    });
    assert.equal(result.routing.status, 'proposal_complete');
    assert.deepEqual(result.workstack_ref, {
      workstack_id: plan.workstack_id,
      integrity_digest: plan.integrity.digest,
      source_key: 'board:card-42',
    });
    // The digest holds over what the page got, after its own JSON reading.
    const { integrity, ...rest } = result;
    assert.equal(canonicalDigest(rest), integrity.digest);
    // Only the version commands ran, of the five fixed names.
    for (const line of logLines(log)) assert.match(line, /^(codex|claude|hermes-agent|kimi) --version$/);
  } finally {
    await host.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});

// The login shell gives the tools only its path: a profile that changes
// folder, exports a key, reads standard input, prints the old fixed marker
// with a version and leaves a job out of its session changes no tile and
// leaves nothing running; one that execs another shell gives no path, and
// no tool is found.
test('a person’s login profile gives the tools their path and nothing else', { timeout: 180_000 }, async () => {
  const root = makeTempDir('kvh-workstack-profile-');
  const { home, log } = installTools(root);
  const troubles = profileTroubles(root);
  const profile = path.join(home, '.profile');
  const firstLine = fs.readFileSync(profile, 'utf8');
  const seen = path.join(path.dirname(log), 'agent-cli-seen');
  const host = await startPageHost({ dataDir: path.join(root, 'data'), env: { HOME: home } });
  try {
    const compiled = await hostInvoke(host, 'compile_work_card', {
      request: { schema: 'korvanta.workstack_compile_request.v1', card, priority: 'balanced', local_context: null },
    });
    assert.ok(compiled.ok, JSON.stringify(compiled));
    const request = {
      schema: 'korvanta.capability_router_request.v1',
      workstack: compiled.ok.plan,
      objective_kind: 'code',
      installed_models: [],
      include_wsl: true,
      timeout_seconds: 8,
    };
    const rows = [
      { name: 'troubles', text: troubles.text, found: true },
      { name: 'exec of another shell', text: 'exec /bin/bash\n', found: false },
    ];
    for (const row of rows) {
      fs.writeFileSync(profile, firstLine + row.text);
      fs.rmSync(seen, { force: true });
      const routed = await hostInvoke(host, 'route_workstack_capabilities', { request });
      assert.ok(routed.ok, JSON.stringify(routed));
      const tools = routed.ok.candidates.filter((candidate) => candidate.kind === 'official_cli');
      const codex = tools.filter((candidate) => candidate.id.startsWith('codex-cli:'));
      assert.deepEqual(codex.map((candidate) => [candidate.available, candidate.version]), row.found ? [[true, '0.46.0'], [true, '0.46.0']] : [[false, null], [false, null]], row.name);
      if (!row.found) assert.ok(tools.every((candidate) => !candidate.available && candidate.evidence.status === 'not_found'), row.name);
      const lines = fs.existsSync(seen) ? fs.readFileSync(seen, 'utf8').split('\n').filter(Boolean) : [];
      assert.equal(lines.length > 0, row.found, row.name);
      for (const line of lines) assert.match(line, / cwd=\/ keys=$/, row.name);
      assert.deepEqual(fs.readdirSync(troubles.elsewhere), [], row.name);
      assert.deepEqual(runningJobs(troubles.jobs), [], row.name);
    }
  } finally {
    await host.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
