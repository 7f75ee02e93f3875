// The home tells one story of the last measure, whichever road ran it:
// through the page host with the fake Ollama on 11434 in a private network
// namespace, a benchmark through the action lane (approved and executed
// from its card) is what the home's « Dernière mesure », step 3, the
// measured decision's « Fait », the readiness panel's proof card and the
// Bilan all name, on a fresh data folder where it is the only run, and
// after a run of the page's own benchmark panel. The fake Ollama answers
// the page's run at 10 tok/s and the lane's at 11,5 tok/s (a warm-up and a
// measured pass each). Step 2 names the model the Bilan's « Modèle
// conseillé » names. Screenshots of the home.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { cardOf, decide, startLaneFor } from './support/lane-steps.mjs';
import {
  doublesBin,
  machineShown,
  makeTempDir,
  painted,
  screenshotsDir,
  startFakeOllama,
  statusAfter,
  withAppPage,
} from './support/page-host.mjs';

const PAGE_MODEL = 'qwen3:0.6b';
const LANE_MODEL = 'moteur-essai:tiny';
const SIZE = 522653767;
const NBSP = '\u00a0';

const reply = (tokens) => ({
  model: PAGE_MODEL, message: { role: 'assistant', content: 'Bonjour' }, done: true, done_reason: 'stop',
  eval_count: tokens, eval_duration: 2_000_000_000,
});

function fakeOllama(dir, script) {
  const listed = (name) => ({ name, model: name, digest: 'sha256:' + 'cd'.repeat(32), size: SIZE });
  return startFakeOllama(dir, {
    tags: { models: [listed(PAGE_MODEL), listed(LANE_MODEL)] },
    ps: { models: [{ name: PAGE_MODEL, model: PAGE_MODEL, size: SIZE, size_vram: SIZE }, { name: LANE_MODEL, model: LANE_MODEL, size: SIZE, size_vram: SIZE }] },
    'chat-script': script,
  });
}

const hostOptions = (dir) => ({
  dataDir: path.join(dir, 'data'),
  dialogs: 'accept',
  env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
});

// A benchmark of LANE_MODEL prepared by an MCP client, approved and executed from its card.
async function laneBenchmark(page) {
  const client = await startLaneFor(page, 'kvh-home-last-measure');
  const prepared = (await client.callTool({ name: 'korvanta_prepare_benchmark', arguments: { model: LANE_MODEL } })).structuredContent;
  await page.waitForFunction((id) => document.querySelector(`#localActionQueue [data-request-id="${id}"] [data-local-action-decision]`), prepared.request_id, { timeout: 20_000 });
  assert.equal((await cardOf(page, prepared.request_id))[0], 'Benchmarker un modèle installé');
  await statusAfter(page, () => decide(page, prepared.request_id, 'approve'));
  const [executed, tone] = await statusAfter(page, () => decide(page, prepared.request_id, 'execute'), /^Vérifie la boîte de dialogue système avant l'exécution$/);
  assert.deepEqual([executed, tone], ['Benchmark Vovaz Action Lane terminé.', 'ok']);
  await client.close().catch(() => {});
}

// What each place that names the last measure reads.
async function lastMeasureReadings(page, name) {
  await page.evaluate(() => __KORVANTA_PAGE__.setWorkspaceTab('overview'));
  await page.waitForFunction(() => document.getElementById('essentialProofState').textContent === 'Prête');
  await page.locator('#homeInstruments').scrollIntoViewIfNeeded();
  await painted(page);
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotsDir, `home-last-measure-${name}.png`), fullPage: false });
  const home = await page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      instrument: [text('instSpeed'), text('instSpeedModel')],
      test: [text('essentialTestState'), text('essentialTestDetail')],
      testModel: document.getElementById('essentialTestBtn').getAttribute('data-primary-model'),
      proof: [text('essentialProofState'), text('essentialProofDetail')],
      fact: text('essentialDecisionFact'),
    };
  });
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('overview', document.querySelector('.readiness-panel'), 'start'));
  await page.waitForFunction(() => document.querySelector('#readinessBox .readiness-proof-card'));
  await page.locator('#readinessBox .readiness-proof-card').screenshot({ path: path.join(screenshotsDir, `home-last-measure-${name}-card.png`) });
  const readiness = await page.evaluate(() => ({
    card: document.querySelector('#readinessBox .readiness-proof-card p').textContent,
    // the card's figures, label and value
    grid: Object.fromEntries(
      [...document.querySelectorAll('#readinessBox .readiness-proof-grid dt')].map((term) => [term.textContent, term.nextElementSibling.textContent]),
    ),
    bilan: document.getElementById('readinessBox').innerText,
    // the tile « Modèle conseillé », its name and its line
    advised: [...document.querySelectorAll('#readinessBox .readiness-tile')]
      .filter((tile) => tile.querySelector('.label').textContent === 'Modèle conseillé')
      .map((tile) => [tile.querySelector('strong').textContent, tile.querySelector('small').textContent])[0],
  }));
  return { ...home, ...readiness };
}

function assertNames(readings, model, rate) {
  const shown = JSON.stringify(readings, null, 1);
  assert.deepEqual(readings.instrument, [`${rate}${NBSP}tok/s`, model], shown);
  assert.equal(readings.test[0], 'Mesuré', shown);
  assert.ok(readings.test[1].startsWith(`${model} · ${rate} tok/s · `), shown);
  assert.equal(readings.proof[0], 'Prête', shown);
  assert.match(readings.proof[1], new RegExp(` · ${model.replace(/[.]/g, '\\.')} · ${rate} tok/s · SHA-256 calculé$`), shown);
  assert.equal(readings.fact, `Débit Ollama API mesuré : ${rate} tok/s.`, shown);
  assert.equal(readings.card, `${model} · ${rate} tok/s`, shown);
  assert.ok(readings.bilan.includes(`${rate} tok/s`), shown);
  // step 2, « Tester le modèle conseillé », names and tests the model the
  // tile « Modèle conseillé » names (without a verdict, the test model)
  const [name, line] = readings.advised ?? [];
  assert.ok(name, shown);
  const advised = line.startsWith('Modèle de test') ? name : line.split(' · ')[0];
  assert.equal(readings.testModel, advised, shown);
  if (advised === model) assert.doesNotMatch(readings.test[1], /modèle conseillé/, shown);
  else assert.ok(readings.test[1].endsWith(` · modèle conseillé : ${advised}`), shown);
}

test('on a fresh data folder, a benchmark through the lane is the home\'s last measure and its step 3', { timeout: 240_000 }, async () => {
  const dir = makeTempDir('kvh-home-lane-');
  const ollama = await fakeOllama(dir, [reply(23)]);
  try {
    await withAppPage(hostOptions(dir), async (page) => {
      await laneBenchmark(page);
      const readings = await lastMeasureReadings(page, 'lane-only');
      assertNames(readings, LANE_MODEL, '11,5');
      // the lane's run tells no placement and no prefill: the card says so
      // once, as its diagnosis does, and never 0 % GPU
      assert.deepEqual([readings.grid['Placement'], readings.grid['Préfill']], ['inconnu', 'non mesuré'], JSON.stringify(readings.grid));
      assert.match(readings.bilan, /Placement CPU\/GPU inconnu/);
      assert.doesNotMatch(readings.bilan, /% GPU|n\/a/);
      assert.deepEqual(page.watch.pageErrors, []);
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a benchmark of the page, then one through the lane: every place names the lane\'s', { timeout: 300_000 }, async () => {
  const dir = makeTempDir('kvh-home-both-');
  const ollama = await fakeOllama(dir, [reply(20), reply(20), reply(23)]);
  try {
    await withAppPage(hostOptions(dir), async (page) => {
      await page.setViewportSize({ width: 1360, height: 880 });
      await page.evaluate(() => __KORVANTA_PAGE__.scanMachine());
      await machineShown(page);
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-panel'), 'start'));
      await page.fill('#benchmarkModelInput', PAGE_MODEL);
      await page.fill('#benchmarkPromptInput', '');
      const [text, tone] = await statusAfter(page, () => page.click('#benchmarkBtn'), /^Confirme le benchmark /);
      assert.equal(tone, 'ok', text);
      assertNames(await lastMeasureReadings(page, 'page-run'), PAGE_MODEL, '10');

      await laneBenchmark(page);
      assertNames(await lastMeasureReadings(page, 'page-then-lane'), LANE_MODEL, '11,5');
      assert.deepEqual(page.watch.pageErrors, []);
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
