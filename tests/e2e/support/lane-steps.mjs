// Steps of the lane panel's browser tests: the clipboard recorded, the
// start made ready (a scan, the report the lane freezes and the capability
// snapshot it is tied to), the lane opened for an MCP client of the
// preparation endpoint, and a request's card read and decided.
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { machineShown, statusAfter } from './page-host.mjs';

export async function recordClipboard(page) {
  await page.evaluate(() => {
    window.__copied = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (text) => (window.__copied.push(text), Promise.resolve()) },
    });
  });
}

export const lastCopied = (page) => page.evaluate(() => window.__copied.at(-1));

// A scan, the report that the lane freezes and the capability snapshot the
// lane is tied to; then the lane's start button is offered.
export async function readyToStart(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.runMachineAnalysis());
  await machineShown(page);
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspaceFeature('readiness'));
  await page.waitForFunction(() => !document.getElementById('saveReadinessMemoryBtn').disabled);
  await page.click('.readiness-export-tools summary');
  await page.click('#saveReadinessMemoryBtn');
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('workflows', document.querySelector('.capability-passport-panel')));
  const [snapshot] = await statusAfter(page, () => page.click('#generateCapabilityPassportBtn'));
  assert.equal(snapshot, 'Instantané IA généré · cohérence JSON vérifiée');
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspaceFeature('action_lane'));
  await page.waitForFunction(() => !document.getElementById('startLocalActionLaneBtn').disabled);
}

export const decide = (page, id, kind) => page.click(`#localActionQueue [data-request-id="${id}"] [data-local-action-decision="${kind}"]`);
export const cardOf = (page, id) => page.$eval(`#localActionQueue [data-request-id="${id}"]`, (node) => node.innerText.split('\n').filter(Boolean));

// Opens the lane for Claude Code (the host accepts the native dialog) and
// connects an MCP client NAME to its preparation endpoint with its token.
export async function startLaneFor(page, name) {
  await recordClipboard(page);
  await readyToStart(page);
  await page.selectOption('#localActionClientSelect', 'claude');
  await statusAfter(page, () => page.click('#startLocalActionLaneBtn'), /^Vérifie la boîte de dialogue système/);
  await page.click('#copyLocalActionTokenBtn');
  const token = await lastCopied(page);
  await page.click('#copyLocalActionConfigBtn');
  const { korvanta_actions: actions } = JSON.parse(await lastCopied(page)).mcpServers;
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(actions.url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
  return client;
}
