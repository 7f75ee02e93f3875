// The usage profiles, the profile pack and the measured recommendation in the
// prepare panel, in Chromium. Demo mode (the staged page on a static server)
// and application mode (the page host with the stand-in ollama on PATH, the
// benchmark confirmations accepted).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  copiedBy,
  coreAnswers,
  doublesBin,
  frontendDir,
  launchBrowser,
  machineShown,
  makeTempDir,
  plainPath,
  RECOMMENDATION_RIGHT_ANSWER,
  screenshotsDir,
  serveStatic,
  startFakeOllama,
  statusAfter,
  textOf,
  withAppPage,
} from './support/page-host.mjs';

async function openPrepare(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.prepare-panel')));
  await page.waitForSelector('.recommendation-engine-card [data-run-recommendation]');
}

async function runRecommendation(page, timeout = 120_000) {
  await page.click('.recommendation-engine-card [data-run-recommendation]');
  await page.waitForFunction(() => document.querySelector('.recommendation-engine-card [data-run-recommendation]')?.textContent !== 'Comparaison en cours...' && Boolean(__KORVANTA_PAGE__.readRecommendationRun()), null, { timeout });
  await page.waitForSelector('.recommendation-engine-card .recommendation-ranking, .recommendation-engine-card .recommendation-decision');
}

describe('measured recommendation in demo mode', () => {
  test('a profile, its pack and a run with a kept winner', async () => {
    fs.mkdirSync(screenshotsDir, { recursive: true });
    const server = await serveStatic(frontendDir());
    const browser = await launchBrowser({ sessionCookies: false, viewport: { width: 1360, height: 880 } });
    try {
      const page = await browser.newPage();
      await page.goto(server.url, { waitUntil: 'load' });
      await page.evaluate(() => __KORVANTA_PAGE__.runMachineAnalysis());
      await machineShown(page, { verdict: true });
      await openPrepare(page);
      const [profile] = await statusAfter(page, () => page.click('.usage-profile-buttons [data-usage-profile="chat"]'));
      assert.equal(profile, 'Profil Chat prêt');
      assert.equal(await page.inputValue('#chatPromptInput'), 'Réponds comme assistant local : que puis-je faire avec cette machine, et quel modèle utiliser au quotidien ?');
      // The pack card sits in the folded section of the panel.
      await page.click('.prepare-fold > summary');
      const [pack] = await statusAfter(page, () => page.click('.usage-pack-card [data-usage-pack="benchmark"]'));
      assert.equal(pack, 'Pack Chat prêt pour benchmark');
      const card = await textOf(page, '.recommendation-engine-card');
      assert.match(card, /Quel modèle pour le profil Chat \?/);
      assert.match(card, /pas encore comparé/);
      await runRecommendation(page);
      const decided = await textOf(page, '.recommendation-engine-card');
      assert.match(decided, /Décision mesurée/);
      assert.match(decided, /1\. .+ · \d+\/100 · 7\/7 preuves · /);
      assert.match(decided, /confiance (solide|à confirmer|limitée)/);
      assert.equal(await page.locator('.recommendation-engine-card [data-post-install-chat]').count(), 1);
      const verdict = await textOf(page, '.recommendation-engine-card .recommendation-decision strong');
      assert.equal(await textOf(page, '#statusText'), verdict);
      // The readiness report carries the run, as "Copier le rapport" copies it.
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspaceFeature('readiness'));
      await page.waitForFunction(() => document.querySelector('.readiness-hero'));
      await page.click('.readiness-export-tools summary');
      assert.match(await copiedBy(page, () => page.click('#copyReadinessBtn')), /\n- Recommendation Engine v2 \(Chat\) : /);
      await openPrepare(page);
      await page.locator('.recommendation-engine-card').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, 'recommendation-card-1360.png') });
      await page.setViewportSize({ width: 420, height: 880 });
      await openPrepare(page);
      await page.locator('.usage-profile-box').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, 'recommendation-card-420.png') });
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(overflow <= 1, `no horizontal overflow at 420 (${overflow})`);
      assert.deepEqual(page.watch.pageErrors, []);
    } finally {
      await browser.close();
      await server.close();
    }
  });
});


// The fake Ollama takes 127.0.0.1:11434, inside the file's network namespace.
const hostTestName = 'measured recommendation through the page host: two installed models answer through benchmark_ollama against a fake Ollama, and a winner is kept';

describe('measured recommendation through the page host', () => {
  test(hostTestName, async () => {
    const work = makeTempDir('kvh-recommendation-');
    const model = (name) => ({ name, model: name, digest: 'sha256:' + 'ab'.repeat(32), size: 4_900_000_000, details: { quantization_level: 'Q4_K_M', parameter_size: '8B' } });
    const reply = { message: { role: 'assistant', content: RECOMMENDATION_RIGHT_ANSWER }, done: true, done_reason: 'stop', eval_count: 60, eval_duration: 1_500_000_000 };
    const ollama = await startFakeOllama(work, { tags: { models: [model('qwen3:8b'), model('mistral:7b')] }, 'chat-script': [reply] });
    try {
      await withAppPage({
        dataDir: path.join(work, 'data'),
        dialogs: 'accept',
        env: { PATH: `${doublesBin}:${plainPath()}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
      }, async (page) => {
        await page.evaluate(async () => {
          localStorage.setItem('korvanta.localHelmora.usageProfile.v1', 'polyvalent');
          await __KORVANTA_PAGE__.scanMachine();
        });
        await page.evaluate(() => __KORVANTA_PAGE__.renderPreparePanel());
        await openPrepare(page);
        const core = coreAnswers(page);
        const candidates = await page.$$eval('.recommendation-engine-card .recommendation-candidates li strong', (refs) => refs.map((ref) => ref.textContent));
        assert.equal(candidates.length, 2, `two candidates: ${candidates}`);
        await runRecommendation(page, 240_000);
        // Each candidate measured once under the recommendation protocol, and answered.
        const measured = await core.calls('benchmark_ollama');
        assert.deepEqual(measured.map(({ args }) => args.request.model), candidates);
        for (const { args, answer } of measured) {
          assert.equal(args.request.protocol, 'korvanta.recommendation.v2');
          assert.equal(answer.ok?.success, true, JSON.stringify(answer));
        }
        // The ranking: both, each with all its proofs, the winner's verdict on the status line.
        const ranking = await page.$$eval('.recommendation-engine-card .recommendation-ranking li', (rows) => rows.map((row) => row.textContent));
        assert.equal(ranking.length, 2, JSON.stringify(ranking));
        assert.deepEqual(ranking.map((row) => /^\d\. (\S+) · /.exec(row)?.[1]).sort(), [...candidates].sort());
        for (const row of ranking) assert.match(row, / · 7\/7 preuves · /);
        const verdict = await textOf(page, '.recommendation-engine-card .recommendation-decision strong');
        assert.match(verdict, /^(Garder|Meilleur candidat mesuré : )/);
        assert.equal(await textOf(page, '#statusText'), verdict);
        assert.match(await textOf(page, '.recommendation-engine-card'), /Décision mesurée/);
        await page.locator('.recommendation-engine-card').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, 'recommendation-card-host.png') });
      }, { viewport: { width: 1360, height: 880 } });
    } finally {
      await ollama.stop();
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
});
