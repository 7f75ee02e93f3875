// The image card in the browser preview (no core): the verdict computed in
// the page, the hand-off that needs the native dialog, the sample runtime,
// the sample plan and its completed render of 8420 ms.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { analyseMachine, withDemoPage } from './support/page-host.mjs';

const status = (page) => page.evaluate(() => document.getElementById('statusText').textContent);
const textOf = (page, id) => page.evaluate((name) => document.getElementById(name).innerText.replace(/\s+/g, ' ').trim(), id);

test('image card in the browser preview', { timeout: 180_000 }, async () => {
  await withDemoPage(async (page) => {
    await analyseMachine(page);
    await page.click('#workspaceMachineBtn');
    await page.selectOption('#workspaceSectionSelect', '.image-readiness-panel');
    await page.waitForFunction(() => document.getElementById('imageReadinessBox').className.startsWith('image-readiness-box is-'));
    assert.match(await textOf(page, 'imageReadinessBox'), /^Verdict matériel /);
    assert.match(await textOf(page, 'imageInstallHandoffBox'), /^Installation guidée /);
    if (!(await page.isDisabled('#launchComfyInstallerBtn'))) {
      await page.click('#launchComfyInstallerBtn');
      assert.equal(await status(page), 'Le dialogue natif Windows est requis pour ouvrir le téléchargement.');
    }
    await page.click('#probeImageRuntimeBtn');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Runtime ComfyUI observé en lecture seule');
    assert.match(await textOf(page, 'imageRuntimeProbeResult'), /Version 0\.3\.50 Périphérique cuda:0 NVIDIA GeForce RTX 4080 SUPER VRAM libre 14\.8 Go \/ 16 Go/);
    await page.click('#prepareImageBenchmarkBtn');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Benchmark IA Image prêt');
    await page.selectOption('#imageCheckpointSelect', 'sdxl-demo.safetensors');
    await page.click('#runImageBenchmarkBtn');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Benchmark IA Image mesuré');
    assert.equal(await textOf(page, 'imageBenchmarkState'), 'mesuré');
    assert.match(await textOf(page, 'imageBenchmarkFacts'), /^Checkpoint sdxl-demo\.safetensors Protocole 512 × 512 · 20 étapes Temps total 8,42 s Qualité non notée/);
    assert.equal(await textOf(page, 'imageReadinessBoundary'), 'Benchmark image mesuré en 8,42 s · aperçu non lu · qualité non notée · aucun cloud.');
    assert.equal(await page.isHidden('#cancelImageBenchmarkBtn'), true);
  });
});
