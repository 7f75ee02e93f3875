// The memory document and the local snapshots through the page host: a
// comparison and a measured recommendation against a fake Ollama on the
// fixed port 11434 (inside a private network namespace), then the memory
// document's benchmark cards; a snapshot saved by clicking "Sauver" in the
// "Historique local" panel.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { FIGURE } from '../page/support/french-figure.mjs';
import {
  acceptDialogs,
  doublesBin,
  machineShown,
  makeTempDir,
  plainPath,
  RECOMMENDATION_RIGHT_ANSWER,
  screenshotsDir,
  startFakeOllama,
  statusAfter,
  waitStatus,
  withAppPage,
  withDemoPage,
} from './support/page-host.mjs';

const GIB = 1024 ** 3;

async function withFakeOllama(dir, body) {
  const model = (name) => ({ name, model: name, digest: 'sha256:' + 'ab'.repeat(32), size: 4_900_000_000, details: { quantization_level: 'Q4_K_M', parameter_size: '8B' } });
  const loaded = (name) => ({ name, model: name, size: 5 * GIB, size_vram: 5 * GIB });
  const files = {
    tags: { models: [model('qwen3:8b'), model('mistral:7b')] },
    ps: { models: [loaded('qwen3:8b'), loaded('mistral:7b')] },
    'chat-script': [{ message: { role: 'assistant', content: RECOMMENDATION_RIGHT_ANSWER }, done: true, done_reason: 'stop', eval_count: 60, eval_duration: 1_500_000_000 }],
  };
  const ollama = await startFakeOllama(dir, files);
  try {
    const hostOptions = { dataDir: path.join(dir, 'data'), dialogs: 'accept', env: { PATH: `${doublesBin}:${plainPath()}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' } };
    await withAppPage(hostOptions, async (page) => {
      acceptDialogs(page);
      await page.evaluate(() => localStorage.setItem('korvanta.localHelmora.usageProfile.v1', 'polyvalent'));
      await page.evaluate(() => __KORVANTA_PAGE__.scanMachine());
      await machineShown(page);
      await body(page);
    });
  } finally {
    await ollama.stop();
  }
}

const reveal = (page, workspace, selector) =>
  page.evaluate(([w, s]) => __KORVANTA_PAGE__.revealWorkspacePanel(w, document.querySelector(s), 'start'), [workspace, selector]);

const appTestName = 'the memory document writes the evidence of a comparison and a measured recommendation; a snapshot is saved from its panel';

test(appTestName, { timeout: 600_000 }, async () => {
  const work = makeTempDir('kvh-memory-');
  try {
    await withFakeOllama(work, async (page) => {
      // A comparison of the two installed models.
      await reveal(page, 'tests', '.arena-panel');
      await page.click('#runArenaBtn');
      await waitStatus(page, /^Comparaison terminée/, 300_000);

      // The measured recommendation of the polyvalent profile.
      await reveal(page, 'tests', '.prepare-panel');
      await page.click('.recommendation-engine-card [data-run-recommendation]');
      await page.waitForFunction(
        () => document.querySelector('.recommendation-engine-card [data-run-recommendation]')?.textContent !== 'Comparaison en cours...' && Boolean(__KORVANTA_PAGE__.readRecommendationRun()),
        null,
        { timeout: 300_000 },
      );

      // The memory document.
      await reveal(page, 'assistant', '.memory-panel');
      assert.deepEqual(await statusAfter(page, () => page.click('#memoryBtn')), ['Journal RecallSmith prêt', 'ok']);
      const memory = await page.inputValue('#memoryText');
      const cards = memory.split('\n\n---\n\n').find((section) => section.startsWith('# Fiches benchmarks locaux'));
      assert.ok(cards, memory);
      const lines = cards.split('\n');
      const checks = 'JSON conforme NON · Instruction exacte OK · Rappel mémoire OK · Calcul court OK · Correction française OK · Action concrète OK';
      for (const line of [
        '- Preuve Comparaison objective : 5/6 (80/100)',
        '- Vérifications : ' + checks,
        '- Placement mesuré : GPU · 100\u00a0% du modèle sur le GPU · 5,0 Go / 5,0 Go placés en VRAM.',
        '- Recommendation Engine Polyvalent : 7/7 (100/100)',
        '## Lecture Comparaison',
        '- Protocole : Comparaison objective v1',
        '## Décision Recommendation Engine v2',
        '- Profil : Polyvalent',
        '- Confiance : solide',
      ]) {
        assert.ok(lines.includes(line), `${line}\n${cards}`);
      }
      assert.ok(lines.some((line) => new RegExp(`^- Runtime Comparaison : .+ · .+ · délai ${FIGURE} s$`).test(line)), cards);
      assert.ok(lines.some((line) => new RegExp(String.raw`^- Ressources : (?:${FIGURE}|\?) Go VRAM Q4 estimés · (?:${FIGURE}|\?) Go RAM disponibles · .+$`).test(line)), cards);
      assert.ok(lines.some((line) => /^- Modèle à garder : (qwen3:8b|mistral:7b) \(\d+\/100, 7\/7 preuves\)$/.test(line)), cards);
      for (const role of ['Plus rapide', 'Assistant', 'Code', 'Mémoire / Obsidian', 'Raisonnement court', 'Compromis']) {
        assert.ok(lines.some((line) => new RegExp(`^- ${role} : (qwen3:8b|mistral:7b)$`).test(line)), `${role}\n${cards}`);
      }

      // A snapshot saved from the "Historique local" panel.
      await reveal(page, 'account', '.history-panel');
      const save = page.locator('.history-panel #saveBtn');
      assert.equal(await save.isVisible(), true);
      const [saved, tone] = await statusAfter(page, () => save.click(), /^Sauvegarde locale\.\.\.$/);
      assert.equal(tone, 'ok', saved);
      const id = saved.replace(/^Diagnostic sauvegardé: /, '');
      assert.match(id, /^snapshot-\d{13}$/);
      const row = page.locator('#historyList .snapshot-row').first();
      await row.waitFor();
      assert.equal(await row.locator('[data-restore-snapshot]').getAttribute('data-restore-snapshot'), id);
      assert.match(await row.textContent(), /score (non calculé|\d+\/100)/);
      // Reloading it empties the memory box, whose copy and download wait for a new text.
      assert.deepEqual(await statusAfter(page, () => row.locator('[data-restore-snapshot]').click()), ['Snapshot local rechargé', 'ok']);
      assert.equal(await page.inputValue('#memoryText'), '');
      assert.deepEqual(await page.evaluate(() => ['copyBtn', 'downloadBtn', 'vaultBtn'].map((id) => document.getElementById(id).disabled)), [true, true, false]);
      // and draws the measurement it holds in the benchmark box
      assert.match(await page.textContent('#benchmarkResult'), /(qwen3:8b|mistral:7b)[\s\S]*Débit mesuré : 40 tok\/s/i);
      assert.deepEqual(page.watch.pageErrors, []);
    });
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});

describe('the local history panel in demo mode', () => {
  for (const [name, viewport] of [
    ['1360x880', { width: 1360, height: 880 }],
    ['420 wide', { width: 420, height: 900 }],
  ]) {
    test(`"Sauver" saves a snapshot from the panel, then the memory document and the vault, screenshot at ${name}`, async () => {
      fs.mkdirSync(screenshotsDir, { recursive: true });
      await withDemoPage(async (page) => {
        await page.evaluate(() => __KORVANTA_PAGE__.scanMachine());
        await machineShown(page);
        await reveal(page, 'account', '.history-panel');
        const [saved, tone] = await statusAfter(page, () => page.click('.history-panel #saveBtn'), /^Sauvegarde locale\.\.\.$/);
        assert.deepEqual([saved, tone], ['Diagnostic sauvegardé: snapshot-demo', 'ok']);
        await page.locator('#historyList .snapshot-row').first().waitFor();
        await page.locator('.history-panel').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `history-${viewport.width}.png`) });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(overflow <= 1, `no horizontal overflow (${overflow})`);

        // The memory document and the demo vault export.
        await reveal(page, 'assistant', '.memory-panel');
        assert.deepEqual(await statusAfter(page, () => page.click('#memoryBtn')), ['Journal RecallSmith prêt', 'ok']);
        assert.match(await page.inputValue('#memoryText'), /^---\ntype: "index"\n/);
        assert.deepEqual(await statusAfter(page, () => page.click('#vaultBtn'), /^Export Obsidian en cours\.\.\.$/), ['Vault Obsidian exporté', 'ok']);
        assert.match(await page.textContent('#vaultResult'), /MEMORY\.md, HERMES\.md$/);
      }, { viewport });
    });
  }
});
