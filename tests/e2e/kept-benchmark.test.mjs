// A benchmark whose page is reloaded during its run, through the page host
// against a fake Ollama on 11434 whose chat answers wait for a file: the
// run goes on in the core, and once it ends the reloaded page records it as
// the page that asked would have: in the recent runs, in the Brevant
// archive as a success, drawn in the benchmark panel, and says it took it
// back. Nothing is recorded twice.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { analyseMachine, doublesBin, makeTempDir, startFakeOllama, textOf, waitStatus, waitText, waitUntil, withAppPage } from './support/page-host.mjs';

const ARCHIVE_FILE = 'brevant-benchmark-history-v1.jsonl';
const MODEL = 'qwen3:0.6b';

test('a benchmark whose page reloads during its run reaches the history through the next page', { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const gate = path.join(dataDir, 'chat-gate');
  const log = path.join(dataDir, 'ollama.log');
  const ollama = await startFakeOllama(
    dataDir,
    { tags: { models: [{ name: MODEL, digest: 'sha256:' + 'cd'.repeat(32), size: 522653767, details: { quantization_level: 'Q4_K_M' } }] } },
    ['--chat-gate', gate, '--log', log],
  );
  try {
    const hostOptions = {
      dataDir,
      dialogs: 'accept',
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
    };
    await withAppPage(hostOptions, async (page) => {
      const [analysed] = await analyseMachine(page);
      assert.notEqual(await textOf(page, '#machineKey'), 'non scannée', `the machine scanned (${analysed})`);
      await page.click('[data-workspace-tab-target="tests"]');
      await page.selectOption('#workspaceSectionSelect', { label: 'Mesurer un modèle' });
      await page.fill('#benchmarkModelInput', MODEL);
      await page.click('#benchmarkBtn');
      // The run is in the core, held at its first chat.
      const logged = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');
      const chats = () => logged().match(/^POST \/api\/chat$/gm)?.length ?? 0;
      const seen = async () => `#statusText ${JSON.stringify(await textOf(page, '#statusText'))}, Ollama's requests ${JSON.stringify(logged().match(/^[A-Z]+ \S+$/gm) ?? [])}`;
      await waitUntil(() => chats() > 0, 'the benchmark to reach Ollama', 120_000, seen);

      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => document.getElementById('statusText') && window.__KORVANTA_PAGE__);
      // a new page, which draws the run still under way with its model
      await page.waitForFunction(() => document.getElementById('benchmarkBtn').disabled);
      assert.equal(await page.inputValue('#benchmarkModelInput'), MODEL);
      fs.writeFileSync(gate, '');

      const resumed = await waitStatus(page, new RegExp(`^Benchmark de ${MODEL.replace('.', '\\.')} repris après la relance de la page : `));
      assert.equal(resumed, `Benchmark de ${MODEL} repris après la relance de la page : Test réussi`);
      assert.equal(await page.inputValue('#benchmarkModelInput'), MODEL);
      await page.waitForFunction(() => !document.getElementById('benchmarkBtn').disabled);
      assert.match(await page.textContent('#benchmarkResult'), /tok\/s/);
      await waitText(page, '#benchmarkHistoryBrevantState', '1 mesure · Brevant');
      assert.equal(await page.locator('#benchmarkHistoryBox .benchmark-history-item').count(), 1);

      const lines = fs.readFileSync(path.join(dataDir, ARCHIVE_FILE), 'utf8').split('\n').filter(Boolean);
      assert.equal(lines.length, 1);
      const entry = JSON.parse(lines[0]);
      assert.equal(entry.model, MODEL);
      assert.equal(entry.success, true, lines[0]);

      // A later reload finds nothing more to take.
      await page.reload({ waitUntil: 'load' });
      await waitText(page, '#benchmarkHistoryBrevantState', '1 mesure · Brevant');
      assert.equal(await page.locator('#benchmarkHistoryBox .benchmark-history-item').count(), 1);
      assert.doesNotMatch(await page.textContent('#statusText'), /repris après la relance/);
    });
  } finally {
    await ollama.stop();
  }
});
