// A benchmark against a stalled Ollama, stopped from the page: "Tester",
// the native confirmation (accepted by the page host), the runtime dripping
// its answer, then "Arrêter le benchmark". The fake Ollama takes 11434 inside
// a private network namespace.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  analyseMachine,
  doublesBin,
  makeTempDir,
  startFakeOllama,
  waitStatus,
  waitUntil,
  withAppPage,
} from './support/page-host.mjs';

const stopName = 'a benchmark of a stalled runtime is stopped from the page';

test(stopName, { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const logFile = path.join(dataDir, 'ollama.log');
  const tags = { models: [{ name: 'qwen3:0.6b', digest: 'sha256:' + 'cd'.repeat(32), size: 522653767 }] };
  const ollama = await startFakeOllama(dataDir, { tags }, ['--chat-drip', '200', '--log', logFile]);
  try {
    await withAppPage({
      dataDir,
      dialogs: 'accept',
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
    }, async (page) => {
      await analyseMachine(page);
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-panel'), 'start'));
      const historyBefore = await page.textContent('#benchmarkHistoryState');
      await page.fill('#benchmarkModelInput', 'qwen3:0.6b');
      await page.click('#benchmarkBtn');
      const stop = page.getByRole('button', { name: 'Arrêter le benchmark' });
      await stop.waitFor();
      assert.equal(await page.isDisabled('#benchmarkBtn'), true);
      // Confirmed and measuring: the runtime is dripping the warm-up's answer.
      await waitUntil(() => fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').includes('POST /api/chat\n'), 'the first chat request');
      await stop.click();
      assert.equal(
        await waitStatus(page, /^Benchmark arrêté/, 60_000),
        'Benchmark arrêté à ta demande, aucune mesure enregistrée',
      );
      assert.equal(await page.getAttribute('#statusText', 'class'), 'warn');
      const consoleText = await page.textContent('#operationConsole');
      assert.ok(consoleText.includes('Arrêt du benchmark demandé : qwen3:0.6b'), consoleText);
      assert.ok(consoleText.includes('Benchmark arrêté : qwen3:0.6b'), consoleText);
      assert.equal(await page.isDisabled('#benchmarkBtn'), false);
      assert.equal(await stop.count(), 0);
      // Nothing measured is kept.
      assert.equal(await page.textContent('#benchmarkHistoryState'), historyBefore);
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
