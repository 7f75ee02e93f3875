// The GPU diagnostic panel through the page host: a fake Ollama on the fixed
// port 11434 (inside a private network namespace) declares one loaded model;
// the page scans, lists the model, runs the probe on the real core, shows the
// verdict and exports it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  doublesBin,
  makeTempDir,
  startFakeOllama,
  withAppPage,
} from './support/page-host.mjs';

const testName = 'GPU diagnostic panel against a fake Ollama on 11434';

// Starts fake_ollama and resolves once it listens.

test(testName, { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const ollama = await startFakeOllama(dataDir, {
    tags: { models: [{ name: 'qwen3:8b', size: 5225388164 }, { name: 'mistral' }] },
    ps: { models: [{ name: 'qwen3:8b', model: 'qwen3:8b', size: 8000, size_vram: 7000 }] },
  });
  try {
    const hostOptions = {
      dataDir,
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail' },
    };
    await withAppPage(hostOptions, async (page) => {
      await page.click('[data-workspace-tab-target="machine"]');
      await page.selectOption('#workspaceSectionSelect', '.gpu-diagnostic-panel');

      const panel = page.locator('.gpu-diagnostic-panel');
      const result = panel.locator('.gpu-diagnostic-result');
      assert.equal(await result.getAttribute('data-state'), 'idle');
      assert.equal(await panel.locator('h3').textContent(), 'Placement non vérifié');
      assert.equal(await panel.locator('[data-gpu-diagnostic="export"]').isDisabled(), true);

      // The scan through the core lists the models the panel offers.
      const scanError = await page.evaluate(async () => {
        try {
          __KORVANTA_PAGE__.resetGpuDiagnosticForScan(await window.__KORVANTA_SHELL__.core.invoke('scan_machine'));
          return null;
        } catch (error) {
          return String(error);
        }
      });
      assert.equal(scanError, null);
      const offered = await panel.locator('[data-gpu-diagnostic="model"] option').evaluateAll((nodes) =>
        nodes.map((node) => node.value),
      );
      assert.deepEqual(offered, ['', 'mistral', 'qwen3:8b']);

      // An exact name that is installed but not loaded.
      await panel.locator('[data-gpu-diagnostic="model"]').selectOption('mistral');
      await panel.locator('[data-gpu-diagnostic="start"]').click();
      await page.waitForFunction(
        () => document.querySelector('.gpu-diagnostic-result').getAttribute('data-state') === 'model_not_loaded',
      );
      assert.equal(await panel.locator('h3').textContent(), 'Modèle choisi non chargé');

      await panel.locator('[data-gpu-diagnostic="model"]').selectOption('qwen3:8b');
      await panel.locator('[data-gpu-diagnostic="start"]').click();
      await page.waitForFunction(
        () => document.querySelector('.gpu-diagnostic-result').getAttribute('data-state') === 'hybrid',
      );
      assert.equal(await panel.locator('h3').textContent(), 'Placement mixte CPU / GPU');
      assert.equal(await panel.locator('[data-gpu-diagnostic="share"]').textContent(), '87,5\u00a0%');
      assert.equal(await result.getAttribute('aria-busy'), 'false');
      assert.equal(await panel.locator('[data-gpu-diagnostic="cancel"]').isHidden(), true);

      const [download] = await Promise.all([
        page.waitForEvent('download'),
        panel.locator('[data-gpu-diagnostic="export"]').click(),
      ]);
      assert.equal(download.suggestedFilename(), 'korvanta-diagnostic-gpu.json');
      const saved = path.join(dataDir, 'export.json');
      await download.saveAs(saved);
      const text = fs.readFileSync(saved, 'utf8');
      const exported = JSON.parse(text);
      assert.equal(text, JSON.stringify(exported, null, 2));
      assert.deepEqual(Object.keys(exported), [
        'schema', 'status', 'runtime', 'observed_at_ms', 'gpu_placement_percent', 'source', 'model_selection',
        'generation_started', 'model_downloaded', 'performance_measured', 'raw_response_persisted',
      ]);
      assert.equal(exported.status, 'hybrid');
      assert.equal(exported.gpu_placement_percent, 87.5);
      assert.equal(exported.model_selection, 'exact_name');
      assert.equal(exported.runtime, 'native');
      assert.deepEqual(await page.evaluate(() => __KORVANTA_PAGE__.gpuDiagnostic.snapshot()), exported);
      assert.deepEqual(await page.watch.cspViolations(), []);
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
