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
      assert.equal(await status(page), "La boîte de dialogue native de l'application est requise pour ouvrir le téléchargement.");
    }
    await page.click('#probeImageRuntimeBtn');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Runtime ComfyUI observé en lecture seule');
    assert.match(await textOf(page, 'imageRuntimeProbeResult'), /Version 0\.3\.50 Périphérique cuda:0 NVIDIA GeForce RTX 4080 SUPER VRAM libre 14,8 Go \/ 16 Go/);
    await page.click('#prepareImageBenchmarkBtn');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Benchmark IA Image prêt');
    await page.selectOption('#imageCheckpointSelect', 'sdxl-demo.safetensors');
    await page.click('#runImageBenchmarkBtn');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Benchmark IA Image mesuré');
    assert.equal(await textOf(page, 'imageBenchmarkState'), 'mesuré');
    assert.match(await textOf(page, 'imageBenchmarkFacts'), /^Checkpoint sdxl-demo\.safetensors Protocole 512 × 512 · 20 étapes Temps total 8,42 s Qualité non notée/);
    assert.equal(await textOf(page, 'imageReadinessBoundary'), 'Benchmark image mesuré en 8,42 s · aperçu non lu · qualité non notée · aucun cloud.');
    assert.equal(await page.isHidden('#cancelImageBenchmarkBtn'), true);

    // The readiness report copied from its panel carries the three image results.
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: (text) => (window.__copied.push(text), Promise.resolve()) } });
    });
    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspaceFeature('readiness'));
    await page.waitForFunction(() => document.querySelector('.readiness-hero'));
    await page.click('.readiness-export-tools summary');
    await page.click('#copyReadinessSummaryBtn');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Résumé machine prête copié');
    await page.click('#copyReadinessBtn');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Rapport machine prête copié');
    const [summary, markdown] = await page.evaluate(() => window.__copied);
    assert.ok(summary.split('\n').includes('IA Image : sdxl-demo.safetensors · 8,42 s mesuré'), summary);
    const lines = markdown.split('\n');
    for (const line of [
      '- Runtime ComfyUI : observé en lecture seule · version 0.3.50 · port local 8188.',
      '- Frontière runtime : workflow lu non · modèles lus non · image générée non · performance mesurée non.',
      '- Benchmark image : Rendu standard mesuré · sdxl-demo.safetensors · 8,42 s · qualité non notée.',
      '- Frontière benchmark : image lue non · autre historique lu non · cloud non · modèle téléchargé non.',
    ]) {
      assert.ok(lines.includes(line), line);
    }
    assert.ok(lines.some((line) => /^- Verdict : .+ \((prête pour commencer|sous conditions|machine contrainte|CPU seulement|à confirmer)\)\.$/.test(line)), markdown);
    assert.ok(!lines.includes('- Diagnostic : non lancé.'));
  });
});
