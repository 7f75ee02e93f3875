// The account commands through the page host against the maker's service
// stand-in over HTTPS, under the service's own name on port 443 inside a
// private network namespace: pairing (start, pending, claim), machine sync,
// benchmark sync, share and revocation, deletion, updates. The calls go
// through the page's framework global, as the page makes them. Every answer
// the page got is recorded: none holds the desktop token, and the service saw
// it only in the Authorization header.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  makeTempDir,
  repoRoot,
  startDouble,
  withAppPage,
} from './support/page-host.mjs';

const testName = 'pairing, sync, share, deletion and updates against the HTTPS stand-in';

const scan = JSON.parse(fs.readFileSync(path.join(repoRoot, 'tests/fixtures/measurements/session-scan.json'), 'utf8'));
const benchmark = {
  ...JSON.parse(fs.readFileSync(path.join(repoRoot, 'tests/fixtures/measurements/session-benchmark.json'), 'utf8')),
  success: true,
  timed_out: false,
  error: null,
  output_chars: 30,
  estimated_tokens: 256,
  created_at_ms: 1781600000000,
  output_text: 'La VRAM est la memoire du GPU, texte complet.',
};
const machineId = 4242;
const startupReads = new Set([
  '/api/desktop/manifest',
  '/api/local-ai/content-signals',
  '/static/downloads/local-helmora/release.json',
  '/static/downloads/local-helmora/release.json.sig',
]);
const tokenPaths = new Set([
  '/api/desktop/sync',
  '/api/desktop/benchmarks',
  `/api/account/machines/${machineId}/share`,
  `/api/account/machines/${machineId}/share/revoke`,
  `/api/account/machines/${machineId}`,
  '/api/desktop/updates',
]);

// Calls a command as the page does; { ok } or { err }.
const invoke = (page, cmd, args = {}) =>
  page.evaluate(
    async ([name, values]) => {
      try {
        return { ok: await window.__KORVANTA_SHELL__.core.invoke(name, values) };
      } catch (error) {
        return { err: String(error) };
      }
    },
    [cmd, args],
  );

test(testName, { timeout: 300_000 }, async () => {
  const root = makeTempDir('kvh-account-e2e-');
  const tlsDir = path.join(root, 'tls');
  const dataDir = path.join(root, 'app');
  fs.mkdirSync(tlsDir);
  fs.mkdirSync(dataDir);
  const makerLog = path.join(root, 'maker.log');
  const token = `kvh-desk-${crypto.randomBytes(16).toString('hex')}`;
  const replies = [
    ['/api/desktop/pair/claim', { status: 'pending' }],
    ['/api/desktop/pair/claim', {
      status: 'approved',
      desktop_token: token,
      account_url: 'https://korvanta.example/compte',
      account_email: 'camille@example.org',
    }],
    ['/api/desktop/sync', { ok: true, machine: { id: machineId, name: scan.name }, recallsmith_url: `/api/account/machines/${machineId}/recallsmith.md` }],
    ['/api/desktop/sync', { ok: true, machine: { id: machineId, name: scan.name } }],
    ['/api/desktop/benchmarks', { ok: true, benchmark: { id: 77 } }],
    [`/api/account/machines/${machineId}/share`, { ok: true, absolute_url: 'https://korvanta.example/r/abc123' }],
    [`/api/account/machines/${machineId}/share/revoke`, { ok: true, revoked_links: 1 }],
    [`/api/account/machines/${machineId}`, { ok: true }],
    ['/api/desktop/updates', { ok: true, catalog_version: '2026.12', updates: [{ machine_id: machineId, new_models: ['qwen3:8b'] }] }],
  ];
  const replyArgs = replies.flatMap(([where, body]) => ['--reply', where, JSON.stringify(body)]);
  const maker = await startDouble('fake_maker_service', ['--tls-dir', tlsDir, '--port', '443', '--log', makerLog, ...replyArgs]);
  let host;
  const answers = [];
  try {
    // No Secret Service here: the token is protected with the local key file.
    await withAppPage({
      dataDir,
      extraArgs: [
        '--maker-service-ca', path.join(tlsDir, 'ca.pem'),
        '--maker-service-resolve', 'korvanta.example:443:127.0.0.1',
      ],
      env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'no-bus')}` },
    }, async (page, pageHost) => {
      host = pageHost;
      assert.deepEqual(await invoke(page, 'get_desktop_auth'), { ok: null });
      assert.deepEqual(await invoke(page, 'sync_desktop_with_token', { scan }), {
        err: 'Token desktop absent. Lance le pairing Korvanta.',
      });

      // Pairing: start, a pending claim, then the approved one.
      const started = await invoke(page, 'start_pairing', { scan });
      assert.deepEqual(started, { ok: { authorize_url: '/desktop/pair?code=KVH-4821', code: 'KVH-4821', poll_token: 'poll-7f3a' } });
      const claim = { request: { code: started.ok.code, poll_token: started.ok.poll_token } };
      assert.deepEqual(await invoke(page, 'claim_pairing', claim), { ok: { status: 'pending' } });
      const authFile = path.join(dataDir, 'desktop-auth.json');
      assert.equal(fs.existsSync(authFile), false, 'a pending claim stored something');
      const claimed = await invoke(page, 'claim_pairing', claim);
      assert.equal(claimed.err, undefined, claimed.err);
      assert.equal(claimed.ok.status, 'approved');
      assert.equal(claimed.ok.account_email, 'camille@example.org');
      assert.equal('desktop_token' in claimed.ok, false);
      const stored = fs.readFileSync(authFile, 'utf8');
      assert.ok(!stored.includes(token), 'the token is stored in the clear');
      const auth = await invoke(page, 'get_desktop_auth');
      assert.equal(auth.ok.account_email, 'camille@example.org');
      assert.equal(auth.ok.account_url, 'https://korvanta.example/compte');
      assert.equal('desktop_token' in auth.ok, false);

      // The machine, then a benchmark (machine first), share, revoke, delete, updates.
      const synced = await invoke(page, 'sync_desktop_with_token', { scan });
      assert.equal(synced.err, undefined, synced.err);
      assert.equal(synced.ok.machine.id, machineId);
      const bench = await invoke(page, 'sync_benchmark_with_token', { scan, benchmark, proof: null });
      assert.equal(bench.err, undefined, bench.err);
      assert.deepEqual(bench.ok, { ok: true, benchmark: { id: 77 }, machine: { id: machineId, name: scan.name } });
      const shared = await invoke(page, 'create_share_report_with_token', { machineId });
      assert.equal(shared.ok?.absolute_url, 'https://korvanta.example/r/abc123', shared.err);
      assert.deepEqual(await invoke(page, 'revoke_machine_share_with_token', { machineId }), { ok: { ok: true, revoked_links: 1 } });
      assert.deepEqual(await invoke(page, 'delete_machine_with_token', { machineId }), { ok: { ok: true } });
      const updates = await invoke(page, 'fetch_desktop_updates_with_token');
      assert.equal(updates.ok?.catalog_version, '2026.12', updates.err);
    }, {
      // Every answer of the core to the page, read in full.
      prepare: (page) =>
        page.on('response', (response) => {
          if (new URL(response.url()).pathname === '/__core/invoke') answers.push(response.text().catch((error) => `unread: ${error}`));
        }),
    });
  } finally {
    await maker.stop();
  }

  // The page got none of the token.
  const texts = await Promise.all(answers);
  assert.ok(texts.length >= 13, `answers seen: ${texts.length}`);
  for (const text of texts) assert.ok(!text.includes(token), `an answer to the page holds the token: ${text}`);
  assert.ok(!host.stderr().includes(token), 'the page host wrote the token on standard error');

  // The service saw the token only as the bearer of the account calls.
  const logged = fs.readFileSync(makerLog, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  // The page's own start-up reads (manifest, content signals, release files) are anonymous.
  const seen = logged.filter((request) => !startupReads.has(request.path));
  assert.ok(logged.length > seen.length, 'the page made no start-up read through the stand-in');
  assert.deepEqual(
    seen.map((request) => `${request.method} ${request.path}`),
    [
      'POST /api/desktop/pair/start',
      'POST /api/desktop/pair/claim',
      'POST /api/desktop/pair/claim',
      'POST /api/desktop/sync',
      'POST /api/desktop/sync',
      'POST /api/desktop/benchmarks',
      `POST /api/account/machines/${machineId}/share`,
      `POST /api/account/machines/${machineId}/share/revoke`,
      `DELETE /api/account/machines/${machineId}`,
      'GET /api/desktop/updates',
    ],
  );
  assert.deepEqual(JSON.parse(seen[0].body), { device_name: scan.name });
  for (const request of logged) {
    const authorization = request.headers.filter(([name]) => name.toLowerCase() === 'authorization');
    if (tokenPaths.has(request.path)) assert.deepEqual(authorization.map(([, value]) => value), [`Bearer ${token}`], request.path);
    else assert.deepEqual(authorization, [], request.path);
    const elsewhere = JSON.stringify({
      path: request.path,
      body: request.body,
      headers: request.headers.filter(([name]) => name.toLowerCase() !== 'authorization'),
    });
    assert.ok(!elsewhere.includes(token), `the token outside Authorization: ${request.method} ${request.path}`);
  }
  const benchmarkBody = JSON.parse(seen[5].body);
  assert.equal(benchmarkBody.machine_key, scan.machine_key);
  assert.equal(benchmarkBody.benchmark.proof, null);
  for (const secret of [benchmark.prompt, benchmark.output_preview, benchmark.output_text]) {
    assert.ok(!seen[5].body.includes(secret), `the benchmark payload holds ${secret}`);
  }
  fs.rmSync(root, { recursive: true, force: true });
});
