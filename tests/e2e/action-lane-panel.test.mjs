// The lane panel through the page host, as a person uses it: after a scan
// and a generated report, "Démarrer les demandes 15 min" opens the lane past
// the native dialog (accepted by the host), each token button copies its own
// token, the configuration copied holds none, the 2 s poll shows a request
// that an MCP client prepared as its card, "Vérifier et autoriser" and
// "Confirmer l'exécution" (both native dialogs accepted) write the frozen
// report into the host's Downloads/Korvanta (DATA_DIR/Downloads) with its
// receipt in the ledger, a second request is refused from its card, and the
// emergency stop closes the lane.
// Against the fake Ollama on 11434 in a private network namespace, a
// benchmark prepared by the client runs from its card and lands in the
// page's history with its receipt in the ledger and on the home as the last
// measure (read at 420 px wide); the new result makes the capability
// snapshot stale, so the lane stops.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { figurePattern } from '../page/support/french-figure.mjs';
import { cardOf, decide, lastCopied, readyToStart, recordClipboard, startLaneFor } from './support/lane-steps.mjs';
import {
  doublesBin,
  makeTempDir,
  painted,
  screenshotsDir,
  startFakeOllama,
  statusAfter,
  textOf,
  withAppPage,
} from './support/page-host.mjs';

const benchmarkTest = 'a benchmark an MCP client prepared, approved and run from its card, reaches the history';
const MODEL = 'qwen3:0.6b';
const SIZE = 522653767;

test('the lane opened, used by an MCP client and stopped from its panel', { timeout: 180_000 }, async () => {
  const dataDir = path.join(makeTempDir('kvh-lane-panel-'), 'data');
  await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
    await recordClipboard(page);
    await readyToStart(page);
    assert.equal(await textOf(page, '#localActionLaneState'), 'désactivée');
    await page.selectOption('#localActionClientSelect', 'claude');
    await page.selectOption('#localActionExportDestination', 'downloads');
    const [opened] = await statusAfter(page, () => page.click('#startLocalActionLaneBtn'), /^Vérifie la boîte de dialogue système/);
    assert.equal(opened, 'Vovaz Action Lane active pour 15 minutes');
    assert.match(await textOf(page, '#localActionLaneState'), /^active · 1[45] min$/);
    assert.match(await textOf(page, '#localActionLaneBox'), /Claude Code Linux peut préparer puis piloter des actions bornées\./);

    await page.click('#copyLocalActionTokenBtn');
    const token = await lastCopied(page);
    await page.click('#copyLocalActionControlTokenBtn');
    const controlToken = await lastCopied(page);
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.match(controlToken, /^[0-9a-f]{64}$/);
    assert.notEqual(token, controlToken);
    assert.equal(await textOf(page, '#statusText'), 'Jeton Action Control copié · GO one-shot · secret éphémère');
    await page.click('#copyLocalActionConfigBtn');
    const config = JSON.parse(await lastCopied(page));
    const { korvanta_actions: actions, korvanta_action_control: control } = config.mcpServers;
    assert.equal(actions.headers.Authorization, 'Bearer ${KORVANTA_LOCAL_ACTION_TOKEN}');
    assert.equal(control.headers.Authorization, 'Bearer ${KORVANTA_LOCAL_ACTION_CONTROL_TOKEN}');
    assert.equal(await textOf(page, '#statusText'), 'Configuration Action Lane copiée sans secret');

    // A client prepares the report's export; the poll brings it to the queue.
    const client = new Client({ name: 'kvh-lane-panel', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(actions.url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
    const prepared = (await client.callTool({ name: 'korvanta_prepare_report_export', arguments: {} })).structuredContent;
    await page.waitForFunction((id) => document.querySelector(`#localActionQueue [data-request-id="${id}"]`), prepared.request_id, { timeout: 20_000 });
    const card = await cardOf(page, prepared.request_id);
    assert.equal(card[0], 'Exporter le rapport figé');
    assert.equal(card[1], `Claude Code Linux · ${prepared.request_id}`);
    assert.equal(card[2], 'En attente de votre décision');
    assert.match(card[3], /^Fichier : korvanta-[a-z0-9_-]+-\d{14}\.md$/);
    assert.equal(card[4], 'Destination : Téléchargements / Korvanta');
    assert.ok(card.includes(`Plan SHA-256 ${prepared.plan_sha256.slice(0, 12)}…${prepared.plan_sha256.slice(-8)} · décision en attente`), card.join('\n'));
    const pageText = await page.evaluate(() => document.body.innerText);
    assert.ok(!pageText.includes(token) && !pageText.includes(controlToken), 'no token on the page');
    fs.mkdirSync(screenshotsDir, { recursive: true });
    await (await page.$('.local-action-lane-panel')).screenshot({ path: path.join(screenshotsDir, 'action-lane-request.png') });

    // approved, then executed, each past its native dialog
    const [approved] = await statusAfter(page, () => decide(page, prepared.request_id, 'approve'));
    assert.equal(approved, 'Plan autorisé par le dialogue système pendant 2 minutes · pas encore exécuté');
    assert.equal((await cardOf(page, prepared.request_id))[2], 'Autorisé pendant 2 minutes');
    const [executed, tone] = await statusAfter(page, () => decide(page, prepared.request_id, 'execute'), /^Vérifie la boîte de dialogue système avant l'exécution$/);
    assert.deepEqual([executed, tone], ['Rapport exporté par la Vovaz Action Lane.', 'ok']);
    const done = await cardOf(page, prepared.request_id);
    assert.equal(done[2], 'Terminé');
    assert.match(done.at(-1), new RegExp(`^${figurePattern({ whole: true })} octets écrits$`));
    // The page host's Downloads folder is DATA_DIR/Downloads.
    const folder = path.join(dataDir, 'Downloads', 'Korvanta');
    assert.ok(!fs.existsSync(path.join(process.env.HOME, 'Downloads', 'Korvanta')), 'nothing in the home folder');
    const written = fs.readdirSync(folder);
    assert.deepEqual(written, [card[3].slice('Fichier : '.length)]);
    assert.match(fs.readFileSync(path.join(folder, written[0]), 'utf8'), /^---\n[^]*\n# MEMORY - Korvanta Vovaz Helmora\n/);
    await page.waitForFunction(() => /^1 preuve/.test(document.getElementById('evidenceLedgerState').textContent));

    // a second request, refused from its card: its receipt joins the ledger
    const second = (await client.callTool({ name: 'korvanta_prepare_report_export', arguments: {} })).structuredContent;
    await page.waitForFunction((id) => document.querySelector(`#localActionQueue [data-request-id="${id}"] [data-local-action-decision]`), second.request_id, { timeout: 20_000 });
    const [refused, refusedTone] = await statusAfter(page, () => decide(page, second.request_id, 'reject'));
    assert.deepEqual([refused, refusedTone], ['Demande refusée et reçu ajouté au Ledger', 'ok']);
    assert.equal((await cardOf(page, second.request_id))[2], 'Refusé');
    await page.waitForFunction(() => /^2 preuves/.test(document.getElementById('evidenceLedgerState').textContent));

    await (await page.$('.local-action-lane-panel')).screenshot({ path: path.join(screenshotsDir, 'action-lane-panel.png') });

    const [stopped] = await statusAfter(page, () => page.click('#stopLocalActionLaneBtn'));
    assert.equal(stopped, 'Vovaz Action Lane arrêtée et capacités révoquées');
    assert.equal(await textOf(page, '#localActionLaneState'), 'désactivée');
    assert.equal(await textOf(page, '#localActionQueue'), 'Aucune file active. Le jeton, les demandes et les capacités restent uniquement en mémoire.');
    await assert.rejects(client.callTool({ name: 'korvanta_prepare_report_export', arguments: {} }));
    await client.close().catch(() => {});
  });
});

test(benchmarkTest, { timeout: 240_000 }, async () => {
  const dataDir = makeTempDir('kvh-lane-bench-');
  const ollama = await startFakeOllama(dataDir, {
    tags: { models: [{ name: MODEL, model: MODEL, digest: 'sha256:' + 'cd'.repeat(32), size: SIZE }] },
    ps: { models: [{ name: MODEL, model: MODEL, size: SIZE, size_vram: SIZE }] },
  });
  try {
    await withAppPage({
      dataDir: path.join(dataDir, 'data'),
      dialogs: 'accept',
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
    }, async (page) => {
      const client = await startLaneFor(page, 'kvh-lane-bench');
      const prepared = (await client.callTool({ name: 'korvanta_prepare_benchmark', arguments: { model: MODEL } })).structuredContent;
      await page.waitForFunction((id) => document.querySelector(`#localActionQueue [data-request-id="${id}"] [data-local-action-decision]`), prepared.request_id, { timeout: 20_000 });
      assert.equal((await cardOf(page, prepared.request_id))[0], 'Benchmarker un modèle installé');

      await statusAfter(page, () => decide(page, prepared.request_id, 'approve'));
      const [executed, tone] = await statusAfter(page, () => decide(page, prepared.request_id, 'execute'), /^Vérifie la boîte de dialogue système avant l'exécution$/);
      assert.deepEqual([executed, tone], ['Benchmark Vovaz Action Lane terminé.', 'ok']);
      await page.waitForFunction(() => /^1 preuve/.test(document.getElementById('evidenceLedgerState').textContent));
      // The new result makes the capability snapshot stale: the lane stops, and its panel keeps the last
      // request's outcome card under the reason of the stop.
      await page.waitForFunction(() => document.getElementById('localActionLaneState').textContent === 'instantané requis');
      assert.equal(
        await textOf(page, '#localActionQueue .local-action-stop-reason'),
        "Arrêt de sécurité : l'action exécutée a changé les preuves de cette machine (un nouveau benchmark). La voie d'action est arrêtée pour ne pas agir sur un instantané périmé ; génère un instantané à jour pour la rouvrir.",
      );
      const kept = await cardOf(page, prepared.request_id);
      assert.deepEqual([kept[0], kept[2]], ['Benchmarker un modèle installé', 'Terminé']);
      assert.equal(await page.locator('#localActionQueue [data-local-action-decision]').count(), 0);
      fs.mkdirSync(screenshotsDir, { recursive: true });
      await (await page.$('.local-action-lane-panel')).screenshot({ path: path.join(screenshotsDir, 'action-lane-stopped.png') });
      await assert.rejects(client.callTool({ name: 'korvanta_prepare_report_export', arguments: {} }));

      // The run in the page's recent history, as a benchmark of the page.
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-history-panel'), 'start'));
      assert.equal(await textOf(page, '#benchmarkHistoryState'), '1 récent');
      assert.match(await textOf(page, '#benchmarkHistoryBox'), new RegExp(MODEL.replace('.', '\\.') + '[^]* tok/s'));
      // The panels that read the current result are drawn again from it.
      assert.equal(await textOf(page, '#firstTestState'), 'réussi');
      fs.mkdirSync(screenshotsDir, { recursive: true });
      await (await page.$('.benchmark-history-panel')).screenshot({ path: path.join(screenshotsDir, 'action-lane-benchmark-history.png') });

      // The home's last measure is this run, its caption whole at 420 px wide.
      await page.setViewportSize({ width: 420, height: 900 });
      await page.evaluate(() => __KORVANTA_PAGE__.setWorkspaceTab('overview'));
      await page.locator('#homeInstruments').scrollIntoViewIfNeeded();
      await painted(page);
      const measure = await page.$eval('#homeInstruments', (box) => {
        const caption = box.querySelector('#instSpeedModel');
        const inside = caption.getBoundingClientRect().right <= box.getBoundingClientRect().right;
        return [box.querySelector('#instSpeed').textContent, caption.textContent, caption.scrollWidth <= caption.clientWidth && inside];
      });
      assert.deepEqual(measure, ['10\u00a0tok/s', MODEL, true]);
      await (await page.$('#homeInstruments')).screenshot({ path: path.join(screenshotsDir, 'home-last-measure-420.png') });
      await client.close().catch(() => {});
    });
  } finally {
    await ollama.stop();
  }
});
