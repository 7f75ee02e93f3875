// The arena and TrialWorks set-up across a page reload, through the page
// host with the real core: a board card of a Planka stand-in composed,
// compiled and routed, the hidden suite sealed, the experiment prepared with
// its ticked stacks, an arrangement with its version sealed, its kit
// exported, the stopwatch run and the consent ticked. The reloaded page
// shows all of it as it was, with no step to correct, and keeps nothing of
// the board's key. An evaluation whose answer comes after a reload is taken
// back on the new page with the set-up in place, its stopwatch and consent
// spent as after an answer. Once the hidden suite is replaced behind it, the
// next page says in one line why its experiment and arrangement no longer
// hold.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { agentTools, composeAndRoute, loginHome, startPlanka, TWO_CARD_BOARD } from './support/agent-steps.mjs';
import { hostInvoke, makeTempDir, painted, screenshotsDir, statusAfter, withAppPage } from './support/page-host.mjs';
import { openArena, openPanel } from './support/trialworks-steps.mjs';
import { repoRoot, waitStatus } from './support/page-host.mjs';

const KEY = 'fixture-key-place-5Rt8';
const referenceDir = path.join(repoRoot, 'src/agent_bench/assets/reference');
const VERSION = 'qwen3:8b';

// What the set-up shows, as a person reads it.
const setUp = (page) =>
  page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const text = (id) => byId(id).textContent;
    return {
      composer: [text('workstackComposerState'), document.querySelector('#workstackComposerBox .workstack-plan-summary strong')?.textContent ?? ''],
      router: [text('capabilityRouterState'), document.querySelector('#capabilityRouterBox .capability-router-summary strong')?.textContent ?? ''],
      experiment: [text('trialWorksState'), document.querySelector('#trialWorksBox .trialworks-summary strong')?.textContent ?? ''],
      stacks: [...document.querySelectorAll('input[name="trialWorksStack"]')].filter((box) => box.checked).map((box) => box.value),
      preset: byId('trialWorksStackPreset').value,
      versions: [...document.querySelectorAll('[data-stack-stage-field="version"]')].map((field) => field.value),
      arena: text('trialWorksStackArenaState'),
      plan: byId('trialWorksStackPlanBox').querySelector('strong')?.textContent ?? '',
      timer: text('trialWorksStackTimer'),
      consent: byId('trialWorksStackArtifactConsent').checked,
      evaluate: byId('evaluateTrialWorksStackBtn').disabled ? 'disabled' : 'enabled',
    };
  });

// The badges of the page that say a step is to be corrected.
const toCorrect = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-status-tone="bad"], .is-bad')].map((node) => node.id || node.className).filter(Boolean));

async function reloaded(page) {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.__KORVANTA_PAGE__ && document.getElementById('trialWorksVaultState').textContent === 'scellée localement');
  await painted(page);
}

test('the arena and TrialWorks set-up comes back after a reload, and says why once the suite was replaced', { timeout: 300_000 }, async () => {
  const root = makeTempDir('kvh-place-arena-');
  const home = loginHome(root, agentTools(root));
  const planka = await startPlanka(TWO_CARD_BOARD, KEY);
  try {
    await withAppPage({ dataDir: path.join(root, 'data'), dialogs: 'accept', env: { HOME: home } }, async (page, host) => {
      await composeAndRoute(page, planka, KEY);
      await openPanel(page);
      await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
      await page.click('#trialWorksExecutionDetails > summary');
      await page.uncheck('input[name="trialWorksStack"][value="claude-solo"]');
      await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);

      await openArena(page);
      await page.selectOption('#trialWorksStackPreset', 'local-solo');
      await page.fill('[data-stack-stage="0"] [data-stack-stage-field="version"]', VERSION);
      assert.deepEqual(await statusAfter(page, () => page.click('#compileTrialWorksStackBtn')), ['Arrangement TrialWorks scellé sans lancer les IA', 'ok']);
      await statusAfter(page, () => page.click('#exportTrialWorksStackBtn'));
      await statusAfter(page, () => page.click('#startTrialWorksStackTimerBtn'));
      await page.waitForFunction(() => document.getElementById('trialWorksStackTimer').textContent === '00:00:01');
      await statusAfter(page, () => page.click('#stopTrialWorksStackTimerBtn'));
      await page.check('#trialWorksStackArtifactConsent');
      const before = await setUp(page);
      assert.deepEqual(before.stacks, ['codex-solo', 'hermes-codex-claude']);
      assert.equal(before.versions[0], VERSION);
      assert.equal(before.timer, '00:00:01');
      assert.equal(before.consent, true);
      assert.match(before.composer[1], /^ws-[0-9a-f]{24}$/);
      const correctBefore = await toCorrect(page);

      await reloaded(page);
      await openArena(page);
      assert.deepEqual(await setUp(page), before);
      assert.deepEqual(await toCorrect(page), correctBefore, 'no step to correct that was not before');
      const kept = await page.evaluate(() => JSON.stringify(Object.entries(sessionStorage)));
      assert.ok(!kept.includes(KEY), 'the board\'s key is never kept');
      assert.equal(await page.inputValue('#boardObserverApiKey'), '');
      await page.evaluate(() => document.getElementById('trialWorksStackArenaDetails').scrollIntoView({ block: 'start' }));
      await painted(page);
      fs.mkdirSync(screenshotsDir, { recursive: true });
      await page.screenshot({ path: path.join(screenshotsDir, 'place-arena-restored.png') });

      // an evaluation of a final folder with a fourth file (refused at its
      // listing), whose answer the core keeps for the next page
      const picked = path.join(root, 'data', 'picked');
      for (const name of ['game.js', 'index.html', 'styles.css']) fs.copyFileSync(path.join(referenceDir, name), path.join(picked, name));
      fs.writeFileSync(path.join(picked, 'notes.txt'), 'de trop\n');
      let held;
      const answered = new Promise((resolve) => (held = resolve));
      await page.route('**/__core/invoke', async (route) => {
        if (route.request().postDataJSON()?.cmd !== 'evaluate_trialworks_stack_artifact') return route.continue();
        const response = await route.fetch();
        held(await response.json());
        await route.abort();
      });
      await page.click('#evaluateTrialWorksStackBtn');
      await answered;
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await reloaded(page);
      await waitStatus(page, /^Tu avais lancé cette évaluation avant la relance de la page/);
      await openArena(page);
      const evaluated = await setUp(page);
      assert.deepEqual({ ...evaluated, timer: before.timer, consent: before.consent, evaluate: before.evaluate, arena: before.arena }, before, 'the set-up stays');
      assert.deepEqual([evaluated.timer, evaluated.consent, evaluated.evaluate], ['00:00:00', false, 'disabled']);
      assert.equal(await page.locator('#trialWorksStackRunsBox > .trialworks-stack-run').count(), 1);
      assert.deepEqual(await toCorrect(page), correctBefore, 'no step to correct that was not before');

      // the hidden suite replaced behind the page: what was made against it
      // no longer holds, and the next page says why
      const replaced = await hostInvoke(host, 'seal_trialworks_hidden_suite', {
        request: { schema: 'korvanta.trialworks_hidden_suite_seal_request.v1', benchmark_id: 'dezize-dara-v1', hidden_seed_count: 5, replace_existing: true },
      });
      assert.equal(replaced.ok?.replaced, true, JSON.stringify(replaced));
      await reloaded(page);
      await openArena(page);
      const after = await setUp(page);
      assert.equal(after.versions[0], VERSION, 'the versions typed stay');
      assert.deepEqual(after.stacks, before.stacks, 'the ticked stacks stay');
      assert.equal(after.timer, '00:00:00');
      assert.equal(after.consent, false);
      const lines = await page.evaluate(() => document.getElementById('trialWorksStackPlanBox').innerText);
      assert.match(lines, /La suite cachée a changé : l'arrangement scellé et son kit exporté sont oubliés, car le plan porte l'empreinte de la suite\./);
      assert.match(await page.evaluate(() => document.querySelector('.trialworks-panel').innerText), /La suite cachée a changé depuis la préparation : l'expérience est caduque, prépare-la à nouveau\./);
      await page.evaluate(() => document.getElementById('trialWorksStackPlanBox').scrollIntoView({ block: 'center' }));
      await painted(page);
      await page.screenshot({ path: path.join(screenshotsDir, 'place-arena-suite-replaced.png') });
    });
  } finally {
    await planka.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
