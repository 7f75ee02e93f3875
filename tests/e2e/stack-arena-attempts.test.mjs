// chromium-sandbox: starts Chromium inside bubblewrap, apart from the other such files (scripts/test).
// The stack arena's attempts clicked as a person clicks them, through the
// page host with the real core and its real evaluators: the hidden suite
// sealed, an arrangement sealed and its kit exported, the stopwatch started
// and stopped, the observation form filled (its decimal commas read, a
// line under it saying why "Évaluer" waits, in a place kept), the consent ticked, and the
// final folder (the host's picked folder, filled here) evaluated three
// times: the reference game accepted with 51/51 checks, the same folder
// with a fourth file refused as an attributable failure, and the repair
// track's own starter, whose regressions the visible evaluation does not
// accept, kept as inconclusive. A reload keeps the attempts; clearing the
// repair track asks, keeps everything on a refusal, and removes only that
// track's attempt. With the dialogs refused the kit is never exported and
// the guided run stays closed. Screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { makeTempDir, repoRoot, statusAfter, textOf, withAppPage } from './support/page-host.mjs';
import { arenaScreenshot, openArena } from './support/trialworks-steps.mjs';

const FINAL_FILES = ['game.js', 'index.html', 'styles.css'];
const referenceDir = path.join(repoRoot, 'src/agent_bench/assets/reference');

const state = (page) => textOf(page, '#trialWorksStackArenaState');
// The line under the observations once the typing pauses: its text, "" once it is hidden.
const hintAfterPause = async (page, text) => {
  await page.waitForFunction((expected) => {
    const line = document.getElementById('trialWorksStackObservationHint');
    return (line.hidden ? '' : line.textContent) === expected;
  }, text, { timeout: 10_000 });
  return text;
};
const buttonTop = (page) => page.evaluate(() => document.getElementById('evaluateTrialWorksStackBtn').getBoundingClientRect().top + scrollY);
const disabled = (page, id) => page.evaluate((name) => document.getElementById(name).disabled, id);
// The attempts box as read, newest first: each line's parts as shown.
const attemptLines = (page) =>
  page.$$eval('#trialWorksStackRunsBox > .trialworks-stack-run', (items) => items.map((item) => [...item.children].map((part) => part.innerText)));


async function sealHiddenSuite(page) {
  await page.click('#trialWorksExecutionDetails > summary');
  await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
  assert.equal(await textOf(page, '#trialWorksVaultState'), 'scellée localement');
  await page.click('#trialWorksExecutionDetails > summary');
}

// Seals the local-solo preset for the selected track and exports its kit
// under PICKED; moves the kit out of it into KITS and returns its folder.
async function sealAndExport(page, picked, kits) {
  await page.selectOption('#trialWorksStackPreset', 'local-solo');
  await page.fill('[data-stack-stage="0"] [data-stack-stage-field="version"]', 'qwen3:8b');
  assert.deepEqual(await statusAfter(page, () => page.click('#compileTrialWorksStackBtn')), ['Arrangement TrialWorks scellé sans lancer les IA', 'ok']);
  const [exported] = await statusAfter(page, () => page.click('#exportTrialWorksStackBtn'));
  assert.match(exported, /^Kit Korvanta-TrialWorks-twsa-[0-9a-f]{24} exporté$/);
  const folder = exported.slice('Kit '.length, -' exporté'.length);
  fs.renameSync(path.join(picked, folder), path.join(kits, folder));
  assert.equal(await state(page), 'kit exporté');
  return path.join(kits, folder);
}

// Fills PICKED with exactly FILES ({ name: text }).
function finalFolder(picked, files) {
  fs.rmSync(picked, { recursive: true, force: true });
  fs.mkdirSync(picked);
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(picked, name), text);
}

const referenceCandidate = () =>
  Object.fromEntries(FINAL_FILES.map((name) => {
    const text = fs.readFileSync(path.join(referenceDir, name), 'utf8');
    return [name, name === 'index.html' ? text.replace('data-status="reference"', 'data-status="candidate"') : text];
  }));

// Starts the stopwatch, waits until it reads one second, stops it; returns
// what the status line said at the stop and what the stopped stopwatch
// reads (a busy machine may click the stop a second later).
async function timeWork(page) {
  assert.deepEqual(await statusAfter(page, () => page.click('#startTrialWorksStackTimerBtn')), ['Chronomètre TrialWorks démarré', '']);
  assert.equal(await state(page), 'chrono en cours');
  await page.waitForFunction(() => document.getElementById('trialWorksStackTimer').textContent === '00:00:01');
  const [said] = await statusAfter(page, () => page.click('#stopTrialWorksStackTimerBtn'));
  return [said, await textOf(page, '#trialWorksStackTimer')];
}

// Clicks "Évaluer le dossier final" and waits for the evaluation's end;
// returns the last [text, class] the status line took that speaks of it.
// The line under the button says the evaluation runs once its folder and
// its confirmation are answered (the page host's, at once: the line waits a
// second for a dialog that never takes the window's focus), before its
// outcome, from 0 s (with COUNTED, a run of seconds: it shows and counts one
// before the outcome), and it goes at the end; a refusal within that second
// shows none.
async function evaluateFolder(page, { counted = false } = {}) {
  await page.evaluate(() => {
    const line = document.getElementById('statusText');
    const arena = document.querySelector('.trialworks-stack-arena-details');
    const running = () => {
      const shown = [...arena.querySelectorAll('.running-line')].find((element) => element.checkVisibility({ visibilityProperty: true }));
      const button = document.getElementById('evaluateTrialWorksStackBtn');
      return shown ? shown.textContent + (shown.previousElementSibling?.contains(button) ? ' (sous le bouton)' : '') : '';
    };
    window.__stackStatuses = [];
    window.__stackEvents = [];
    let last = running();
    window.__stackStatusObserver?.disconnect();
    window.__stackStatusObserver = new MutationObserver(() => {
      window.__stackStatuses.push([line.textContent, line.className]);
      window.__stackEvents.push(['status', line.textContent]);
    });
    window.__stackStatusObserver.observe(line, { childList: true, characterData: true, subtree: true, attributes: true });
    window.__stackLineObserver?.disconnect();
    window.__stackLineObserver = new MutationObserver(() => {
      const now = running();
      if (now !== last) window.__stackEvents.push(['line', (last = now)]);
    });
    window.__stackLineObserver.observe(arena, { childList: true, characterData: true, subtree: true, attributes: true });
  });
  assert.equal(await textOf(page, '#evaluateTrialWorksStackBtn'), 'Évaluer le dossier final');
  await page.click('#evaluateTrialWorksStackBtn');
  await page.waitForFunction(() => document.getElementById('trialWorksStackArenaState').textContent !== 'opération native', null, { timeout: 280_000 });
  const outcome = /^(Run validé|Échec attribuable|Évaluation inconclusive|Évaluation Stack Arena)/;
  const events = await page.evaluate(() => window.__stackEvents);
  const told = events.findIndex(([kind, text]) => kind === 'status' && outcome.test(text));
  const lines = events.slice(0, told).filter(([kind]) => kind === 'line').map(([, text]) => text);
  if (counted || lines.length) assert.equal(lines[0], 'Évaluation en cours… 0 s (sous le bouton)', JSON.stringify(events));
  if (counted) assert.ok(lines.includes('Évaluation en cours… 1 s (sous le bouton)'), JSON.stringify(events));
  assert.equal(events.filter(([kind]) => kind === 'line').at(-1)?.[1] ?? '', '', JSON.stringify(events));
  return page.evaluate(() => window.__stackStatuses.filter(([text]) => /^(Run validé|Échec attribuable|Évaluation inconclusive|Évaluation Stack Arena)/.test(text)).at(-1));
}


describe('stack arena attempts through the page host', () => {
  test('accepted, attributable and inconclusive attempts; a reload keeps them; clearing asks and removes one track', { timeout: 900_000 }, async () => {
    const dataDir = path.join(makeTempDir('kvh-stack-attempts-e2e-'), 'data');
    const picked = path.join(dataDir, 'picked');
    const kits = makeTempDir('kvh-stack-attempts-kits-');
    // the private run folders, each removed when its evaluation ends
    const runsRoot = path.join(dataDir, 'trialworks-guided-stack-runs-v1');
    const leftInRuns = () => (fs.existsSync(runsRoot) ? fs.readdirSync(runsRoot).filter((name) => name.startsWith('twsr-')) : []);
    await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
      await openArena(page);
      assert.match(await textOf(page, '#trialWorksStackRunsBox'), /^Aucune tentative de construction importée\. /);
      for (const id of ['startTrialWorksStackTimerBtn', 'stopTrialWorksStackTimerBtn', 'resetTrialWorksStackTimerBtn', 'evaluateTrialWorksStackBtn', 'clearTrialWorksStackRunsBtn']) {
        assert.equal(await disabled(page, id), true, id);
      }
      await sealHiddenSuite(page);
      await sealAndExport(page, picked, kits);
      assert.equal(await disabled(page, 'startTrialWorksStackTimerBtn'), false);

      // the stopwatch, then the form: a quota that grew keeps the button disabled
      await page.check('#trialWorksStackArtifactConsent');
      const [stopped, shown] = await timeWork(page);
      assert.match(shown, /^00:00:0[1-9]$/);
      assert.equal(stopped, `Travail terminé en ${shown}`);
      assert.equal(await page.isChecked('#trialWorksStackArtifactConsent'), false);
      await page.fill('#trialWorksStackInterventions', '2');
      await page.fill('#trialWorksStackPermissionClicks', '5');
      await page.selectOption('#trialWorksStackQuotaUnit', 'percent');
      await page.fill('#trialWorksStackQuotaBefore', '40');
      await page.fill('#trialWorksStackQuotaAfter', '55');
      await page.check('#trialWorksStackArtifactConsent');
      assert.equal(await disabled(page, 'evaluateTrialWorksStackBtn'), true);
      await hintAfterPause(page, 'Quota après ne peut pas dépasser Quota avant.');
      const evaluateAt = await buttonTop(page);
      await page.fill('#trialWorksStackQuotaAfter', '35');
      assert.equal(await disabled(page, 'evaluateTrialWorksStackBtn'), false);
      await hintAfterPause(page, '');
      // figures as a person writes them, a decimal comma; an energy without its tariff says why the button waits
      // typed key by key: a half-typed "0," draws nothing under the keys, nor does the field left
      await page.evaluate(() => {
        window.__hintWrites = [];
        new MutationObserver((records) => window.__hintWrites.push(...records.map((record) => record.type)))
          .observe(document.getElementById('trialWorksStackObservationHint'), { subtree: true, childList: true, characterData: true, attributes: true });
      });
      await page.click('#trialWorksStackApiCost');
      await page.keyboard.type('0,35', { delay: 80 });
      // leaving the field draws the line at once
      await page.keyboard.press('Tab');
      assert.deepEqual(await page.evaluate(() => window.__hintWrites), []);
      assert.equal(await page.inputValue('#trialWorksStackApiCost'), '0,35');
      await page.fill('#trialWorksStackEnergyWh', '12');
      assert.equal(await disabled(page, 'evaluateTrialWorksStackBtn'), true);
      await hintAfterPause(page, 'Énergie locale et Électricité vont ensemble : renseigne les deux, ou aucune.');
      // in a narrow window the longest reason takes two lines and a short one
      // a single line: "Évaluer" stays where it was
      const wide = page.viewportSize();
      await page.setViewportSize({ width: 420, height: wide.height });
      const narrowAt = await buttonTop(page);
      await page.fill('#trialWorksStackEnergyRate', '0,2516');
      await page.fill('#trialWorksStackQuotaAfter', '99');
      await hintAfterPause(page, 'Quota après ne peut pas dépasser Quota avant.');
      assert.equal(await buttonTop(page), narrowAt);
      await page.fill('#trialWorksStackQuotaAfter', '35');
      assert.equal(await disabled(page, 'evaluateTrialWorksStackBtn'), false);
      await hintAfterPause(page, '');
      await page.setViewportSize(wide);
      assert.equal(await page.isVisible('#trialWorksStackObservationHint'), false);
      assert.equal(await buttonTop(page), evaluateAt);

      // the reference game as the final folder: accepted
      finalFolder(picked, referenceCandidate());
      assert.deepEqual(await evaluateFolder(page, { counted: true }), ['Run validé : 51/51 checks', 'ok']);
      const [accepted] = await attemptLines(page);
      assert.deepEqual(accepted.slice(0, 5), ['Modèle local seul', 'Construction depuis le squelette', 'Accepté · 51/51 checks', shown, '2 corrections']);
      assert.match(accepted[5], /^abonnement inconnu · /);
      assert.equal(await textOf(page, '#trialWorksStackTimer'), '00:00:00');
      assert.equal(await page.isChecked('#trialWorksStackArtifactConsent'), false);
      assert.equal(await disabled(page, 'evaluateTrialWorksStackBtn'), true);
      assert.equal(await state(page), '1 tentative · construction');
      assert.deepEqual(leftInRuns(), []);

      // a fourth file in the final folder: an attributable failure
      finalFolder(picked, { ...referenceCandidate(), 'README.md': '# Notes\n' });
      await timeWork(page);
      await page.check('#trialWorksStackArtifactConsent');
      assert.deepEqual(await evaluateFolder(page), ['Échec attribuable enregistré : dossier final non conforme', 'bad']);
      assert.deepEqual((await attemptLines(page)).map((line) => line[2]), ['Échec attribuable · dossier final non conforme', 'Accepté · 51/51 checks']);
      assert.equal(await state(page), '2 tentatives · construction');

      // the repair track's starter as its final folder: the visible evaluation does not accept it
      assert.equal((await statusAfter(page, () => page.selectOption('#trialWorksStackTask', 'dezize-dara-repair-v1')))[0],
        'Piste maintenance sélectionnée : quatre régressions, même juge final, tableau séparé');
      assert.deepEqual(await attemptLines(page), []);
      const repairKit = await sealAndExport(page, picked, kits);
      finalFolder(picked, Object.fromEntries(FINAL_FILES.map((name) => [name, fs.readFileSync(path.join(repairKit, 'workspace', name), 'utf8')])));
      await timeWork(page);
      await page.check('#trialWorksStackArtifactConsent');
      const [inconclusiveText, inconclusiveTone] = await evaluateFolder(page);
      assert.match(inconclusiveText, /^Évaluation inconclusive enregistrée : /);
      assert.equal(inconclusiveTone, '');
      const [inconclusive] = await attemptLines(page);
      assert.equal(inconclusive[1], 'Maintenance de 4 régressions');
      // the line gives the judge's refusal after the label, cut where it is long
      const [inconclusiveLabel, inconclusiveDetail] = inconclusive[2].split(' — ');
      assert.equal(inconclusiveLabel, 'Inconclusif · ' + inconclusiveText.slice('Évaluation inconclusive enregistrée : '.length));
      assert.match(inconclusiveDetail, /^L'evaluateur navigateur TrialWorks a refuse le navigateur isole\. Cause : /);
      assert.equal(await state(page), '1 tentative · maintenance');
      await arenaScreenshot(page, 'stack-arena-attempts-1360.png', 1360, 'trialWorksStackPlanBox');
      await arenaScreenshot(page, 'stack-arena-attempts-420.png', 420, 'trialWorksStackRunsBox');
      await arenaScreenshot(page, 'stack-arena-observations-420.png', 420, 'trialWorksStackPlanBox');

      // a reload keeps the attempts, and the track the person left open
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => document.getElementById('trialWorksVaultState')?.textContent === 'scellée localement');
      await openArena(page);
      assert.equal(await state(page), '1 tentative · maintenance');
      // the other track and its two attempts
      await page.selectOption('#trialWorksStackTask', 'dezize-dara-greenfield-v1');
      assert.equal(await state(page), '2 tentatives · construction');
      assert.deepEqual((await attemptLines(page)).map((line) => line[2]), ['Échec attribuable · dossier final non conforme', 'Accepté · 51/51 checks']);
      assert.equal(await disabled(page, 'startTrialWorksStackTimerBtn'), true);
      await arenaScreenshot(page, 'stack-arena-attempts-greenfield-1360.png', 1360, 'evaluateTrialWorksStackBtn');
      await page.selectOption('#trialWorksStackTask', 'dezize-dara-repair-v1');
      assert.equal(await state(page), '1 tentative · maintenance');

      // clearing asks; refused, nothing goes; accepted, only the repair track's attempt goes
      const questions = [];
      page.once('dialog', (dialog) => {
        questions.push(dialog.message());
        dialog.dismiss();
      });
      await page.click('#clearTrialWorksStackRunsBtn');
      assert.equal(await state(page), '1 tentative · maintenance');
      page.once('dialog', (dialog) => {
        questions.push(dialog.message());
        dialog.accept();
      });
      assert.deepEqual(await statusAfter(page, () => page.click('#clearTrialWorksStackRunsBtn')), ['Tentatives de maintenance effacées', '']);
      const question =
        'Effacer les reçus locaux de la piste « Maintenance de 4 régressions » et leurs revues de finition ? Les autres pistes et les entrées déjà ajoutées à Evidence Ledger seront conservées.';
      assert.deepEqual(questions, [question, question]);
      assert.match(await textOf(page, '#trialWorksStackRunsBox'), /^Aucune tentative de maintenance importée\. /);
      assert.equal(await disabled(page, 'clearTrialWorksStackRunsBtn'), true);
      // the track left open comes back, without its attempts
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => document.getElementById('trialWorksVaultState')?.textContent === 'scellée localement');
      await openArena(page);
      assert.equal(await page.inputValue('#trialWorksStackTask'), 'dezize-dara-repair-v1');
      assert.match(await textOf(page, '#trialWorksStackRunsBox'), /^Aucune tentative de maintenance importée\. /);
      await page.selectOption('#trialWorksStackTask', 'dezize-dara-greenfield-v1');
      assert.equal(await state(page), '2 tentatives · construction');
      assert.deepEqual(leftInRuns(), []);
    });
  });

  test('with the dialogs refused the kit is never exported and the guided run stays closed', { timeout: 300_000 }, async () => {
    const dataDir = path.join(makeTempDir('kvh-stack-attempts-e2e-'), 'data');
    await withAppPage({ dataDir, dialogs: 'refuse' }, async (page) => {
      await openArena(page);
      await page.selectOption('#trialWorksStackPreset', 'local-solo');
      await page.fill('[data-stack-stage="0"] [data-stack-stage-field="version"]', 'qwen3:0.6b');
      await statusAfter(page, () => page.click('#compileTrialWorksStackBtn'));
      assert.deepEqual(await statusAfter(page, () => page.click('#exportTrialWorksStackBtn')), ['Export Stack Arena : Export TrialWorks annulé.', 'bad']);
      for (const id of ['startTrialWorksStackTimerBtn', 'evaluateTrialWorksStackBtn']) assert.equal(await disabled(page, id), true, id);
      assert.match(await textOf(page, '#trialWorksStackRunsBox'), /^Aucune tentative de construction importée\. /);
      assert.equal(fs.existsSync(path.join(dataDir, 'picked')), false);
    });
  });
});
