// The runtime watch panel end to end: the page host with the stand-in
// Ollama and llama.cpp tools, pointed at the fake releases API. The local
// read shows the cards (the native Ollama named "Ollama Linux" on this
// system), the check fills them from the fake API, and a release
// link goes out through `open_external_url` (recorded by --open-log).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { doublesBin, makeTempDir, startDouble, waitUntil, withAppPage } from './support/page-host.mjs';

test('cards and badges from the fake releases API, and a recorded release link', { timeout: 300_000 }, async () => {
  const releases = await startDouble('fake_releases_api', ['--mode', 'normal']);
  const dataDir = makeTempDir('kvh-e2e-watch-');
  const openLog = path.join(dataDir, 'opened.log');
  try {
    const hostOptions = {
      dataDir,
      openLog,
      extraArgs: ['--releases-api', releases.origin],
      env: { PATH: `${doublesBin}:${process.env.PATH || '/usr/bin:/bin'}` },
    };
    await withAppPage(hostOptions, async (page) => {
      await page.click('#workspaceMachineBtn');
      await page.evaluate(() => __KORVANTA_PAGE__.setWorkspaceSection('machine', '.runtime-watch-panel'));

      // The local read: cards without any data yet, no request made.
      await page.evaluate(() => __KORVANTA_PAGE__.showRuntimeWatchForScan());
      await page.waitForSelector('.runtime-watch-card[data-runtime="llama_cpp"]');
      const before = await page.$$eval('.runtime-watch-card .runtime-watch-badge', (nodes) => nodes.map((n) => n.textContent));
      assert.deepEqual(before, ['Jamais vérifié', 'Jamais vérifié']);
      assert.equal(await page.textContent('#runtimeWatchStatus'), 'Aucune connexion tant que vous ne cliquez pas.');

      await page.click('#runtimeWatchCheck');
      await page.waitForFunction(
        () => document.getElementById('runtimeWatchStatus').textContent === "Vérification terminée. Rien n'a été installé ni modifié.",
      );
      const cards = await page.$$eval('.runtime-watch-card', (nodes) =>
        nodes.map((n) => ({
          id: n.getAttribute('data-runtime'),
          label: n.querySelector('h3').textContent,
          badge: n.querySelector('.runtime-watch-badge').textContent,
          tone: [...n.classList].find((c) => c.startsWith('tone-')),
        })),
      );
      assert.deepEqual(cards, [
        // The native Ollama named after the system the core runs on.
        { id: 'ollama_native', label: 'Ollama Linux', badge: '1 version de retard', tone: 'tone-warn' },
        { id: 'llama_cpp', label: 'llama.cpp', badge: 'À jour', tone: 'tone-ok' },
      ]);
      assert.ok(fs.existsSync(path.join(dataDir, 'runtime-watch-cache.v1.json')));

      await page.click('.runtime-watch-card[data-runtime="ollama_native"] button:has-text("Notes de version 0.6.0")');
      await waitUntil(() => fs.existsSync(openLog) && fs.readFileSync(openLog, 'utf8').trim(), 'the release link in the open log');
      assert.equal(fs.readFileSync(openLog, 'utf8').trim(), 'https://github.com/ollama/ollama/releases/tag/v0.6.0');
    });
  } finally {
    await releases.stop();
  }
});
