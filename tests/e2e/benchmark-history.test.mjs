// The benchmark history through the page host against a fake Ollama on
// 11434 (inside a private network namespace): two benchmarks run as a
// person runs them, both listed in the recent runs and in the Brevant
// archive, both copies read back from the clipboard; a later start-up
// carries the local history into the archive; the archive's clear refused
// in the native dialog, then accepted.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  buildDir,
  copiedBy,
  doublesBin,
  launchBrowser,
  makeTempDir,
  painted,
  startFakeOllama,
  statusAfter,
  withAppPage,
} from './support/page-host.mjs';

const shots = path.join(buildDir(), 'test', 'screenshots');
const HISTORY_KEY = 'korvanta.localHelmora.benchmarkHistory.v1';
const ARCHIVE_FILE = 'brevant-benchmark-history-v1.jsonl';
const name = 'two benchmarks reach the recent list and the archive, a start-up migrates, the clear asks natively';

const hostOptions = (dataDir, dialogs) => ({
  dataDir,
  dialogs,
  env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
});

const archiveLabel = (page) => page.textContent('#benchmarkHistoryBrevantState');
const waitArchive = (page, text) =>
  page.waitForFunction((want) => document.getElementById('benchmarkHistoryBrevantState').textContent === want, text);
const showHistory = (page) =>
  page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-history-panel'), 'start'));

async function runBenchmark(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-panel'), 'start'));
  await page.fill('#benchmarkModelInput', 'qwen3:0.6b');
  const [text, tone] = await statusAfter(page, () => page.click('#benchmarkBtn'), /^Confirme le benchmark /);
  assert.equal(tone, 'ok', text);
}

test(name, { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const archive = path.join(dataDir, ARCHIVE_FILE);
  const ollama = await startFakeOllama(dataDir, {
    tags: { models: [{ name: 'qwen3:0.6b', digest: 'sha256:' + 'cd'.repeat(32), size: 522653767, details: { quantization_level: 'Q4_K_M' } }] },
  });
  fs.mkdirSync(shots, { recursive: true });
  // One browser for the three start-ups (each host has its own origin, so
  // its own local storage).
  const browser = await launchBrowser();
  try {
    // Two runs: each one listed in the recent runs and archived at once.
    await withAppPage(hostOptions(dataDir, 'accept'), async (page) => {
      await page.evaluate(async () => {
        await __KORVANTA_PAGE__.scanMachine();
      });
      await waitArchive(page, '0 mesure · Brevant');
      await runBenchmark(page);
      await waitArchive(page, '1 mesure · Brevant');
      await runBenchmark(page);
      await waitArchive(page, '2 mesures · Brevant');
      await showHistory(page);
      assert.equal(await page.textContent('#benchmarkHistoryState'), '2 récents');
      assert.equal(await page.textContent('#resultsJumpBtn'), 'Mes résultats (2)');
      assert.equal(await page.locator('#benchmarkHistoryBox .benchmark-history-item').count(), 2);
      const latest = page.locator('#benchmarkHistoryBrevantBox .brevant-history-latest > p');
      assert.equal(await latest.count(), 2);
      assert.match(await latest.first().textContent(), /qwen3:0\.6b.* tok\/s · native · réussi$/);
      assert.match(await page.textContent('#benchmarkHistoryBrevantBox .brevant-history-summary'), /^2 mesures conservées/);

      const recent = await copiedBy(page, () => page.click('#copyBenchmarkHistoryBtn'));
      assert.ok(recent.startsWith('# Historique benchmarks Korvanta Vovaz Helmora\n\n- Date export : '), recent);
      assert.ok(recent.includes('\n- Tests locaux : 2\n'), recent);
      assert.equal(recent.match(/^### .*qwen3:0\.6b - succès$/gm)?.length, 2, recent);
      // Each kept record carries the machine of the scan.
      assert.equal(recent.match(/^- GPU : .*RTX 4070 SUPER \(12 Go VRAM\)$/gm)?.length, 2, recent);
      assert.equal(await page.textContent('#statusText'), 'Historique benchmarks copié');

      const synthesis = await copiedBy(page, () => page.click('#copyBrevantBenchmarkHistoryBtn'));
      assert.ok(synthesis.startsWith('# Historique Brevant Korvanta Vovaz Helmora\n\n- Export : '), synthesis);
      assert.ok(synthesis.includes('\n- Mesures archivées : 2\n- Mesures synthétisées : 2\n'), synthesis);
      assert.equal(await page.textContent('#statusText'), 'Synthèse de l’historique Brevant copiée');

      const lines = fs.readFileSync(archive, 'utf8').split('\n');
      assert.equal(lines.length, 3);
      assert.equal(lines[2], '');
      for (const line of lines.slice(0, 2)) {
        const entry = JSON.parse(line);
        assert.equal(entry.model, 'qwen3:0.6b');
        assert.equal(entry.provenance.raw_prompt_stored, false);
        assert.ok(!line.includes('output_preview') && !line.includes('"prompt"'), line);
      }
      await painted(page);
      await page.locator('.benchmark-history-panel').screenshot({ path: path.join(shots, 'benchmark-history-1360.png') });
    }, { browser });

    // A later start-up, refusing every native dialog: the local history it
    // holds (one record the archive lacks, one accented name longer than the
    // core's bytes) goes to the archive; the clear is refused.
    const before = fs.readFileSync(archive);
    await withAppPage(hostOptions(dataDir, 'refuse'), async (page) => {
      await page.evaluate((key) => {
        const record = {
          id: 'bench-1765000000000', model: 'é'.repeat(150), runtime: 'native', created_at_ms: 1765000000000,
          elapsed_ms: 2100, estimated_tokens_per_second: 31.5, success: true, measurement_source: 'ollama_api',
          machine: { cpu_name: 'é'.repeat(240), gpu_name: 'GPU de test', ram_gb: 16, vram_gb: 8 },
        };
        localStorage.setItem(key, JSON.stringify([record]));
      }, HISTORY_KEY);
      await page.reload({ waitUntil: 'load' });
      await waitArchive(page, '3 mesures · Brevant');
      await showHistory(page);
      assert.equal(await page.locator('#benchmarkHistoryBrevantBox .brevant-history-latest > p').count(), 3);

      const migrated = fs.readFileSync(archive);
      const [text, tone] = await statusAfter(page, () => page.click('#clearBrevantBenchmarkHistoryBtn'));
      assert.deepEqual([text, tone], ["Suppression de l'historique Brevant annulee.", 'bad']);
      assert.deepEqual(fs.readFileSync(archive), migrated);
      assert.ok(migrated.subarray(0, before.length).equals(before));
      assert.equal(await archiveLabel(page), '3 mesures · Brevant');
    }, { browser });

    // Accepted: the archive file is gone.
    await withAppPage(hostOptions(dataDir, 'accept'), async (page) => {
      await waitArchive(page, '3 mesures · Brevant');
      await showHistory(page);
      const [text, tone] = await statusAfter(page, () => page.click('#clearBrevantBenchmarkHistoryBtn'));
      assert.equal(tone, 'ok', text);
      assert.ok(text.startsWith('Archive Brevant vidée.'), text);
      await waitArchive(page, '0 mesure · Brevant');
      assert.equal(fs.existsSync(archive), false);
      assert.match(await page.textContent('#benchmarkHistoryBrevantBox'), /^Archive Brevant prête/);
      assert.equal(await page.isDisabled('#clearBrevantBenchmarkHistoryBtn'), true);
      await painted(page);
      await page.locator('.benchmark-history-panel').screenshot({ path: path.join(shots, 'benchmark-history-cleared-1360.png') });
    }, { browser });
  } finally {
    await browser.close();
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
