// The proof of a real benchmark through the page host, clicked as a person
// does, against the fake Ollama on 11434 inside a private network namespace:
// a standard benchmark unlocks the home step "Garder la preuve" and the
// contribution, the readiness panel's proof card is copied (the clipboard
// read back) and downloaded (its digest recomputed by the page's writer and
// by the core), and a second run under the same protocol concludes against
// the first as reference, and the two runs' cards are compared in "Comparer
// deux machines"; with the PC saved in the account (the maker's HTTPS
// stand-in on 443), "Partager la preuve" is offered. Screenshots.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { test } from 'node:test';

import {
  buildDir,
  copiedBy,
  doublesBin,
  machineShown,
  makeTempDir,
  painted,
  repoRoot,
  screenshotsDir,
  startDouble,
  startFakeOllama,
  statusAfter,
  textOf,
  withAppPage,
} from './support/page-host.mjs';

const testName = 'a standard benchmark gives a proof card that is copied, downloaded and compared';
const shareName = 'with this PC saved in the account, the measured proof can be shared';
const origin = 'https://korvanta.example';
const MODEL = 'qwen3:0.6b';
const SIZE = 522653767;

// The page's canonical JSON writer, as the page loads it.
function canonicalJson(value) {
  const context = vm.createContext({ window: {} });
  vm.runInContext(fs.readFileSync(path.join(repoRoot, 'ui/benchmark-proof-engine.js'), 'utf8'), context);
  return context.window.__KORVANTA_BENCHMARK_PROOF_ENGINE__.canonicalJson(value);
}

async function shoot(page, name, selector) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.evaluate((where) => document.querySelector(where).scrollIntoView({ block: 'start' }), selector);
  await painted(page);
  const file = path.join(screenshotsDir, `proof-card-${name}.png`);
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 1000, file);
}

// "Tester" in the benchmark panel with the standard prompt; its status.
async function runStandardBenchmark(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-panel'), 'start'));
  await page.fill('#benchmarkModelInput', MODEL);
  await page.fill('#benchmarkPromptInput', '');
  const [text, tone] = await statusAfter(page, () => page.click('#benchmarkBtn'), /^Confirme le benchmark /);
  assert.equal(tone, 'ok', text);
  return text;
}

test(testName, { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir('kvh-proof-card-');
  const ollama = await startFakeOllama(dataDir, {
    tags: { models: [{ name: MODEL, model: MODEL, digest: 'sha256:' + 'cd'.repeat(32), size: SIZE }] },
    ps: { models: [{ name: MODEL, model: MODEL, size: SIZE, size_vram: SIZE }] },
  });
  try {
    await withAppPage({
      dataDir,
      dialogs: 'accept',
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
    }, async (page) => {
      await page.setViewportSize({ width: 1360, height: 880 });
      await page.evaluate(() => __KORVANTA_PAGE__.scanMachine());
      await machineShown(page);
      assert.equal(await textOf(page, '#essentialProofBtn'), 'Mesure requise');

      await runStandardBenchmark(page);
      const run = await page.evaluate(() => __KORVANTA_PAGE__.state.benchmark);
      assert.equal(run.success, true, JSON.stringify(run.error));
      assert.equal(run.prompt_sha256, crypto.createHash('sha256').update(run.prompt).digest('hex'));
      assert.deepEqual(run.benchmark_protocol_v2.eligibility.blockers, []);

      // Home: the third step is ready; the contribution is offered.
      await page.click('#workspaceOverviewBtn');
      await page.waitForFunction(() => document.getElementById('essentialProofBtn').textContent === 'Voir et partager la preuve');
      assert.equal(await page.isDisabled('#essentialProofBtn'), false);
      assert.equal(await textOf(page, '#essentialProofState'), 'Prête');
      await shoot(page, 'home', '#essentialProofStep');
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.parlavel')));
      await page.waitForFunction(() => document.getElementById('parlavelState').textContent === 'prêt à préparer');

      // The readiness panel's proof buttons.
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('overview', document.querySelector('.readiness-panel'), 'start'));
      await page.waitForFunction(() => !document.getElementById('copyProofCardBtn').hidden && !document.getElementById('copyProofCardBtn').disabled);
      await page.waitForFunction(() => /^[0-9a-f]{16}…[0-9a-f]{8}$/.test(document.querySelector('[data-proof-digest]')?.textContent ?? ''));
      const copied = await copiedBy(page, () => page.click('#copyProofCardBtn'));
      assert.equal(await textOf(page, '#statusText'), 'Carte de preuve mesurée copiée');
      const lines = copied.split('\n');
      assert.equal(lines[0], '# Protocole standard mesuré');
      assert.ok(lines.some((line) => /^- SHA-256 de cohérence : [0-9a-f]{64}$/.test(line)), copied);
      assert.ok(!copied.includes(run.prompt.split('\n')[0]), copied);
      await shoot(page, 'readiness', '.readiness-panel');

      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#downloadProofCardBtn')]);
      assert.equal(download.suggestedFilename(), 'korvanta-proof-card-qwen3-0.6b.json');
      const file = path.join(dataDir, download.suggestedFilename());
      await download.saveAs(file);
      const text = fs.readFileSync(file, 'utf8');
      assert.ok(text.endsWith('}\n'));
      const card = JSON.parse(text);
      const { integrity, ...body } = card;
      assert.equal(integrity.digest, crypto.createHash('sha256').update(canonicalJson(body)).digest('hex'));
      // The core's canonical digest of the file as it landed.
      const core = execFileSync(path.join(buildDir(), 'bin', 'canonical_digest'), [file], { encoding: 'utf8' }).trim();
      assert.equal(core, integrity.digest);
      assert.ok(copied.includes(integrity.digest));
      await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Carte de preuve JSON téléchargée');

      // The first run as reference, then a second one under the same protocol.
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.getElementById('flightRecorderBox'), 'start'));
      await page.click('#saveFlightReferenceBtn');
      await runStandardBenchmark(page);
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.getElementById('flightRecorderBox'), 'start'));
      await page.waitForFunction(() => document.querySelector('#flightRecorderBox .flight-statement'));
      const recorder = await textOf(page, '#flightRecorderBox');
      assert.ok(!recorder.includes('Conclusion suspendue'), recorder);
      assert.ok(recorder.startsWith('Performance locale stable'), recorder);
      await shoot(page, 'comparison', '#flightRecorderBox');

      // "Comparer deux machines": the current card in A, then files into B.
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.private-machine-comparison-panel'), 'start'));
      const [inA] = await statusAfter(page, () => page.click('#useCurrentMachineCardBtn'));
      assert.equal(inA, 'Mesure actuelle chargée comme machine A');
      const big = path.join(dataDir, 'grosse-carte.json');
      fs.writeFileSync(big, JSON.stringify({ ...card, padding: 'x'.repeat(600 * 1024) }));
      const [refused] = await statusAfter(page, () => page.setInputFiles('#privateMachineCardBInput', big));
      assert.equal(refused, 'Import refusé : Carte trop volumineuse : 512 Ko maximum');
      const edited = path.join(dataDir, 'carte-modifiee.json');
      fs.writeFileSync(edited, JSON.stringify({ ...card, headline: card.headline + ' !' }));
      const [tampered] = await statusAfter(page, () => page.setInputFiles('#privateMachineCardBInput', edited));
      assert.equal(tampered, 'Import refusé : SHA-256 incohérent : la carte a été modifiée');
      assert.equal(await textOf(page, '#privateMachineComparisonState'), '1/2 carte');
      const [inB] = await statusAfter(page, () => page.setInputFiles('#privateMachineCardBInput', file));
      assert.equal(inB, 'Carte B vérifiée et chargée en mémoire');
      await page.check('#privateMachineOwnerConsent');
      // A holds the second run's card, B the first run's: one protocol, two measures.
      const [compared] = await statusAfter(page, () => page.click('#comparePrivateMachinesBtn'));
      assert.equal(compared, 'Écart privé calculé sur protocole identique');
      assert.equal(await textOf(page, '#privateMachineComparisonState'), 'écart mesuré');
      assert.ok((await textOf(page, '#privateMachineComparisonBox')).includes('GénérationA 10 tok/sB 10 tok/s'));
      await shoot(page, 'two-machines', '.private-machine-comparison-panel');
      assert.deepEqual(page.watch.pageErrors, []);
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

test(shareName, { timeout: 300_000 }, async () => {
  const root = makeTempDir('kvh-proof-share-');
  const tlsDir = path.join(root, 'tls');
  const dataDir = path.join(root, 'app');
  fs.mkdirSync(tlsDir);
  fs.mkdirSync(dataDir);
  const ollama = await startFakeOllama(dataDir, {
    tags: { models: [{ name: MODEL, model: MODEL, digest: 'sha256:' + 'cd'.repeat(32), size: SIZE }] },
    ps: { models: [{ name: MODEL, model: MODEL, size: SIZE, size_vram: SIZE }] },
  });
  const token = `kvh-desk-${crypto.randomBytes(16).toString('hex')}`;
  const replies = [
    ['/api/desktop/pair/claim', { status: 'approved', desktop_token: token, account_url: `${origin}/compte`, account_email: 'camille@example.org' }],
    ['/api/desktop/sync', { ok: true, machine: { id: 4242, name: 'Atelier' } }],
  ];
  const maker = await startDouble('fake_maker_service', [
    '--tls-dir', tlsDir, '--port', '443', ...replies.flatMap(([where, body]) => ['--reply', where, JSON.stringify(body)]),
  ]);
  try {
    await withAppPage({
      dataDir,
      dialogs: 'accept',
      openLog: path.join(root, 'open.log'),
      extraArgs: ['--maker-service-ca', path.join(tlsDir, 'ca.pem'), '--maker-service-resolve', 'korvanta.example:443:127.0.0.1'],
      env: {
        PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail',
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'no-bus')}`,
      },
    }, async (page) => {
      await page.setViewportSize({ width: 1360, height: 880 });
      await page.evaluate(() => __KORVANTA_PAGE__.scanMachine());
      await machineShown(page);
      await runStandardBenchmark(page);
      await page.click('#workspaceAccountBtn');
      await statusAfter(page, () => page.click('#pairBtn'), /^Connexion au compte\.\.\.$/);
      await page.click('#claimBtn');
      await page.waitForFunction(() => document.getElementById('syncState').textContent === 'connecté', null, { timeout: 60_000 });
      assert.equal(await page.isDisabled('#shareReadinessBtn'), true);
      const [synced] = await statusAfter(page, () => page.click('#syncBtn'), /^Synchronisation compte Korvanta\.\.\.$/);
      assert.equal(synced, 'Machine synchronisee avec le compte');
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('overview', document.querySelector('.readiness-panel'), 'start'));
      await page.waitForFunction(() => !document.getElementById('shareReadinessBtn').disabled);
      assert.equal(await textOf(page, '#shareReadinessBtn'), 'Partager la preuve');
      await shoot(page, 'share', '.readiness-panel');
      assert.deepEqual(page.watch.pageErrors, []);
    });
  } finally {
    await maker.stop();
    await ollama.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
