// The lane panel through the page host, as a person uses it: after a scan
// and a generated report, "Démarrer les demandes 15 min" opens the lane past
// the native dialog (accepted by the host), each token button copies its own
// token, the configuration copied holds none, the 2 s poll shows a request
// that an MCP client prepared, and the emergency stop closes the lane.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { machineShown, makeTempDir, screenshotsDir, statusAfter, textOf, withAppPage } from './support/page-host.mjs';

async function recordClipboard(page) {
  await page.evaluate(() => {
    window.__copied = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (text) => (window.__copied.push(text), Promise.resolve()) },
    });
  });
}

const lastCopied = (page) => page.evaluate(() => window.__copied.at(-1));

test('the lane opened, used by an MCP client and stopped from its panel', { timeout: 180_000 }, async () => {
  await withAppPage({ dataDir: path.join(makeTempDir('kvh-lane-panel-'), 'data'), dialogs: 'accept' }, async (page) => {
    await recordClipboard(page);
    await page.evaluate(() => __KORVANTA_PAGE__.runMachineAnalysis());
    await machineShown(page);

    // The report that the lane freezes.
    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspaceFeature('readiness'));
    await page.waitForFunction(() => !document.getElementById('saveReadinessMemoryBtn').disabled);
    await page.click('.readiness-export-tools summary');
    await page.click('#saveReadinessMemoryBtn');

    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspaceFeature('action_lane'));
    await page.waitForFunction(() => !document.getElementById('startLocalActionLaneBtn').disabled);
    assert.equal(await textOf(page, '#localActionLaneState'), 'désactivée');
    await page.selectOption('#localActionClientSelect', 'claude');
    const [opened] = await statusAfter(page, () => page.click('#startLocalActionLaneBtn'), /^Vérifie la boîte de dialogue système/);
    assert.equal(opened, 'Vovaz Action Lane active pour 15 minutes');
    assert.match(await textOf(page, '#localActionLaneState'), /^active · 1[45] min$/);
    assert.match(await textOf(page, '#localActionLaneBox'), /Claude Code Windows peut préparer puis piloter des actions bornées\./);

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
    const card = await textOf(page, '#localActionQueue');
    assert.match(card, /Export du rapport · korvanta-[a-z0-9_-]+-\d{14}\.md/);
    assert.ok(card.includes('awaiting_human') && card.includes(prepared.plan_sha256));
    const pageText = await page.evaluate(() => document.body.innerText);
    assert.ok(!pageText.includes(token) && !pageText.includes(controlToken), 'no token on the page');

    fs.mkdirSync(screenshotsDir, { recursive: true });
    await (await page.$('.local-action-lane-panel')).screenshot({ path: path.join(screenshotsDir, 'action-lane-panel.png') });

    const [stopped] = await statusAfter(page, () => page.click('#stopLocalActionLaneBtn'));
    assert.equal(stopped, 'Vovaz Action Lane arrêtée et capacités révoquées');
    assert.equal(await textOf(page, '#localActionLaneState'), 'désactivée');
    assert.equal(await textOf(page, '#localActionQueue'), 'Aucune file active. Le jeton, les demandes et les capacités restent uniquement en mémoire.');
    await assert.rejects(client.callTool({ name: 'korvanta_prepare_report_export', arguments: {} }));
    await client.close().catch(() => {});
  });
});
