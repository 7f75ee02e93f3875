// The image benchmark card through the page host with the real core and the
// fake ComfyUI on 8188 (inside the file's private network namespace): the
// page is reloaded while the render runs; the new page finds the run in the
// core's state, shows it running, then its measure, says once that it was
// taken back, and holds it as the readiness report and the passport read it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { FIGURE } from '../page/support/french-figure.mjs';
import { makeTempDir, startDouble, waitStatus, withAppPage } from './support/page-host.mjs';

const checkpoint = 'sd15/v1-5-pruned-emaonly.safetensors';

// Every text the status line takes, on every document of the page.
function recordStatusLines() {
  window.__statusLines = [];
  document.addEventListener('DOMContentLoaded', () => {
    const line = document.getElementById('statusText');
    new MutationObserver(() => window.__statusLines.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
  });
}

// What the card shows, and the run the page holds for the report and the passport.
function bench(page) {
  return page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const held = window.__KORVANTA_PAGE__.lookup('imageBenchmarkRunSummary')?.() ?? null;
    return {
      box: byId('imageBenchmarkBox').className,
      headline: byId('imageBenchmarkHeadline').textContent,
      chip: byId('imageBenchmarkState').textContent,
      facts: byId('imageBenchmarkFacts').hidden ? null : byId('imageBenchmarkFacts').innerText.replace(/[^\S\u00a0\u202f]+/g, ' ').trim(),
      boundary: byId('imageReadinessBoundary').textContent,
      status: [byId('statusText').textContent, byId('statusText').className],
      lines: window.__statusLines,
      held: held && { run_id: held.run_id, status: held.status, total_elapsed_ms: held.metrics.total_elapsed_ms },
    };
  });
}

const coreRun = (page) => page.evaluate(() => window.__KORVANTA_SHELL__.core.invoke('get_comfyui_image_benchmark', {}));

async function showImageCard(page) {
  await page.click('#workspaceMachineBtn');
  await page.selectOption('#workspaceSectionSelect', '.image-readiness-panel');
}

const RESUMED = 'repris après la relance de la page';

test('image benchmark: a page reloaded during the render shows it running, then its measure, once', { timeout: 300_000 }, async () => {
  // The render stays pending until the test opens the gate, once the reloaded
  // page has shown it running.
  const gate = path.join(makeTempDir(), 'history-gate');
  const comfyui = await startDouble('fake_comfyui', ['--port', '8188', '--history-gate', gate]);
  try {
    await withAppPage({ dataDir: makeTempDir(), dialogs: 'accept' }, async (page) => {
      await showImageCard(page);
      await page.click('#probeImageRuntimeBtn');
      await waitStatus(page, /^(Runtime ComfyUI observé en lecture seule|ComfyUI non détecté)/);
      await page.click('#prepareImageBenchmarkBtn');
      await waitStatus(page, /^Benchmark IA Image prêt$/);
      await page.selectOption('#imageCheckpointSelect', checkpoint);
      await page.click('#runImageBenchmarkBtn');
      await waitStatus(page, /^(Rendu standard ComfyUI en cours\.\.\.|Benchmark IA Image mesuré)$/);
      const before = await bench(page);
      assert.equal(before.chip, 'en cours', JSON.stringify(before));
      const started = await coreRun(page);

      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => typeof window.__KORVANTA_SHELL__?.core?.invoke === 'function');
      await showImageCard(page);
      // The first thing the new page says of the run: it is still running.
      await waitStatus(page, new RegExp(RESUMED), 60_000).catch(async (error) => {
        throw new Error(`the new page never took the run back; it shows ${JSON.stringify(await bench(page))}: ${error.message}`);
      });
      const during = await bench(page);
      assert.deepEqual(during.status, ['Rendu standard ComfyUI ' + RESUMED + ' : en cours...', ''], JSON.stringify(during));
      assert.deepEqual([during.box, during.headline, during.chip], ['image-benchmark-box is-running', 'Rendu standard en cours', 'en cours']);
      assert.equal(during.boundary, "Rendu local en cours · Korvanta attend uniquement l'historique de ce prompt · aucun octet d'image lu.");
      assert.deepEqual(during.held, { run_id: started.run_id, status: 'running', total_elapsed_ms: null });
      fs.writeFileSync(gate, '');

      const done = new RegExp(`^Benchmark IA Image de ${checkpoint.replace(/[./]/g, '\\$&')} ${RESUMED} : mesuré en ${FIGURE} m?s\\.$`);
      await waitStatus(page, done, 120_000);
      const after = await bench(page);
      assert.equal(after.status[1], 'ok');
      assert.deepEqual([after.box, after.headline, after.chip], ['image-benchmark-box is-completed', 'Rendu standard mesuré', 'mesuré']);
      assert.match(after.facts, new RegExp(`^Checkpoint .+ Protocole 512 × 512 · 20 étapes Temps total ${FIGURE} m?s Qualité non notée`));
      assert.match(after.boundary, new RegExp(String.raw`^Benchmark image mesuré en ${FIGURE} m?s · aperçu non lu · qualité non notée · aucun cloud\.$`));
      // Held as the core finished it, and said once.
      const finished = await coreRun(page);
      assert.equal(finished.status, 'completed');
      assert.deepEqual(after.held, { run_id: started.run_id, status: 'completed', total_elapsed_ms: finished.metrics.total_elapsed_ms });
      assert.equal(after.lines.filter((text) => text.includes(RESUMED)).length, 2, JSON.stringify(after.lines));
      assert.equal(after.lines.filter((text) => done.test(text)).length, 1, JSON.stringify(after.lines));
    }, { prepare: (page) => page.addInitScript(recordStatusLines) });
  } finally {
    await comfyui.stop();
  }
});
