// The stack arena's evaluation of the final folder whose answer comes after
// the page was reloaded, through the page host with the real core: the
// hidden suite sealed, an arrangement sealed and its kit exported, the
// stopwatch run, the consent ticked, and a final folder with a fourth file
// (refused at its listing, before any evaluator runs) evaluated. The core
// runs the evaluation to its end while its answer is held back from the
// page, which is then reloaded, as a page that is gone before its answer;
// the new page takes the attempt the core kept: the status line says it was
// taken back, the attempts box and the stored list hold it once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { makeTempDir, repoRoot, statusAfter, textOf, waitStatus, withAppPage } from './support/page-host.mjs';
import { openArena } from './support/trialworks-steps.mjs';

const COMMAND = 'evaluate_trialworks_stack_artifact';
const KEY = 'korvanta.localHelmora.trialWorksStackRuns.v1';
const referenceDir = path.join(repoRoot, 'src/agent_bench/assets/reference');

async function sealHiddenSuite(page) {
  await page.click('#trialWorksExecutionDetails > summary');
  await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
  assert.equal(await textOf(page, '#trialWorksVaultState'), 'scellée localement');
  await page.click('#trialWorksExecutionDetails > summary');
}

// Seals the local-solo preset and exports its kit under PICKED, then leaves
// in PICKED the reference game's three files and a fourth one.
async function sealExportAndFill(page, picked) {
  await page.selectOption('#trialWorksStackPreset', 'local-solo');
  await page.fill('[data-stack-stage="0"] [data-stack-stage-field="version"]', 'qwen3:8b');
  assert.deepEqual(await statusAfter(page, () => page.click('#compileTrialWorksStackBtn')), ['Arrangement TrialWorks scellé sans lancer les IA', 'ok']);
  const [exported] = await statusAfter(page, () => page.click('#exportTrialWorksStackBtn'));
  assert.match(exported, /^Kit Korvanta-TrialWorks-twsa-[0-9a-f]{24} exporté$/);
  fs.rmSync(picked, { recursive: true, force: true });
  fs.mkdirSync(picked);
  for (const name of ['game.js', 'index.html', 'styles.css']) fs.copyFileSync(path.join(referenceDir, name), path.join(picked, name));
  fs.writeFileSync(path.join(picked, 'notes.txt'), 'de trop\n');
}

// The answer of the first COMMAND call the page sends, which the core runs
// to its end; the page never gets it (its request is aborted then).
function holdBackAnswer(page) {
  let held;
  const answered = new Promise((resolve) => (held = resolve));
  page.route('**/__core/invoke', async (route) => {
    if (route.request().postDataJSON()?.cmd !== COMMAND) return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    await route.abort();
    held(answer);
  });
  return answered;
}

describe('stack arena evaluation across a page reload', () => {
  test('the attempt of an evaluation whose answer came after the reload is taken back on the new page', { timeout: 300_000 }, async () => {
    const dataDir = path.join(makeTempDir('kvh-stack-kept-e2e-'), 'data');
    await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
      await openArena(page);
      await sealHiddenSuite(page);
      await sealExportAndFill(page, path.join(dataDir, 'picked'));
      await statusAfter(page, () => page.click('#startTrialWorksStackTimerBtn'));
      await page.waitForFunction(() => document.getElementById('trialWorksStackTimer').textContent === '00:00:01');
      await statusAfter(page, () => page.click('#stopTrialWorksStackTimerBtn'));
      await page.check('#trialWorksStackArtifactConsent');

      const answered = holdBackAnswer(page);
      await page.click('#evaluateTrialWorksStackBtn');
      const answer = await answered;
      assert.equal(answer.ok?.outcome?.reason_code, 'artifact_folder_contract_invalid', JSON.stringify(answer));
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), null);

      await page.reload({ waitUntil: 'load' });
      const said = await waitStatus(page, /^Tu avais lancé cette évaluation avant la relance de la page/);
      assert.equal(said, 'Tu avais lancé cette évaluation avant la relance de la page, son résultat est repris : Échec attribuable enregistré : dossier final non conforme');
      const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
      assert.deepEqual(stored.map((attempt) => attempt.attempt_id), [answer.ok.attempt_id]);
      await openArena(page);
      assert.deepEqual(
        await page.$$eval('#trialWorksStackRunsBox > .trialworks-stack-run', (items) => items.map((item) => item.className)),
        ['trialworks-stack-run failed'],
      );
    });
  });
});
