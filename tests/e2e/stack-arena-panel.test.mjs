// The stack arena composer ("Ring des arrangements") clicked as a person
// clicks it. In demo mode it draws the preset and offers no command. Through
// the page host with the real core: a preset picked, the versions typed, the
// seal (the plan box lines), the brief copied, the export with the folder
// dialog accepted (the kit under the host's picked folder; the stopwatch's
// hint goes and what is under it keeps its place) and a second
// export into the same folder refused, a version changed after sealing (the
// plan dropped, the export disabled), the hidden suite sealed (the plan
// dropped, a new seal names the holdout sealed), the repair track sealed and
// exported; with the dialog refused, "Export TrialWorks annulé." and no kit;
// "Démarrer" where it was, at 1360 and 420 wide, once the sealed plan is
// dropped or its export refused. Screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { copiedBy, makeTempDir, statusAfter, textOf, withAppPage, withDemoPage } from './support/page-host.mjs';
import { arenaScreenshot } from './support/trialworks-steps.mjs';

const BUTTONS = ['compileTrialWorksStackBtn', 'exportTrialWorksStackBtn', 'copyTrialWorksStackBriefBtn'];
const KIT_ENTRIES = ['ARRANGEMENT.json', 'BRIEF.md', 'handoffs', 'workspace'];

const state = (page) => textOf(page, '#trialWorksStackArenaState');
const enabled = (page) => page.evaluate((ids) => ids.filter((id) => !document.getElementById(id).disabled), BUTTONS);
// The plan box as read: its strong, lines and small line, each as shown.
const planBox = (page) => page.$$eval('#trialWorksStackPlanBox > *', (lines) => lines.map((line) => line.innerText));
const versionField = (index) => `[data-stack-stage="${index}"] [data-stack-stage-field="version"]`;
// How far under "Démarrer" the first observation field and "Évaluer le
// dossier final" are, below the stopwatch's hint, which comes and goes.
const underHint = (page) =>
  page.evaluate(() => {
    const top = (id) => document.getElementById(id).getBoundingClientRect().top;
    return ['trialWorksStackInterventions', 'evaluateTrialWorksStackBtn'].map((id) => top(id) - top('startTrialWorksStackTimerBtn'));
  });
// How far under the plan box's top "Démarrer" is.
const startUnderPlan = (page) =>
  page.evaluate(() => {
    const top = (id) => document.getElementById(id).getBoundingClientRect().top;
    return top('startTrialWorksStackTimerBtn') - top('trialWorksStackPlanBox');
  });
const samePlace = (after, before) => assert.ok(after.every((y, i) => Math.abs(y - before[i]) <= 1), `${after} against ${before}`);

async function openComposer(page) {
  await page.click('[data-workspace-tab-target="workflows"]');
  await page.selectOption('#workspaceSectionSelect', '.trialworks-panel');
  if (!(await page.evaluate(() => document.getElementById('trialWorksStackArenaDetails').open))) {
    await page.click('#trialWorksStackArenaDetails > summary');
  }
}

// Picks PRESET and types a version in every stage row.
async function composeArrangement(page, preset, versions) {
  const [text] = await statusAfter(page, () => page.selectOption('#trialWorksStackPreset', preset));
  assert.equal(text, 'Arrangement chargé : renseigne les versions exactes');
  for (const [index, version] of versions.entries()) await page.fill(versionField(index), version);
}

const seal = (page) => statusAfter(page, () => page.click('#compileTrialWorksStackBtn'));
const exportKit = (page) => statusAfter(page, () => page.click('#exportTrialWorksStackBtn'));


describe('stack arena composer in browser demo mode', () => {
  test('outside the application the preset is drawn and no command is offered', async () => {
    await withDemoPage(async (page) => {
      await openComposer(page);
      assert.equal(await state(page), 'app native requise');
      assert.equal(await textOf(page, '#trialWorksStackArenaDetails > summary strong'), 'Ring des arrangements');
      assert.equal(await page.inputValue('#trialWorksStackLabel'), 'Kimi conçoit · Grok construit · Claude relit');
      assert.equal(await page.locator('.trialworks-stack-stage').count(), 4);
      for (let index = 0; index < 4; index += 1) await page.fill(versionField(index), '1');
      assert.deepEqual(await enabled(page), []);
    });
  });
});

describe('stack arena composer through the page host', () => {
  test('seal, export accepted then refused into the same folder, a version change, the sealed suite and the repair track', { timeout: 300_000 }, async () => {
    const dataDir = path.join(makeTempDir('kvh-stack-arena-e2e-'), 'data');
    const picked = path.join(dataDir, 'picked');
    await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
      await openComposer(page);
      assert.equal(await state(page), 'versions requises');
      assert.deepEqual(await planBox(page), [
        'Versions exactes requises',
        'Renseigne chaque client ou modèle et sa version. Les rôles doivent rester uniques et ordonnés.',
      ]);
      assert.deepEqual(await enabled(page), []);

      await composeArrangement(page, 'local-codex-local', ['qwen3:8b', '0.50.0', 'qwen3:8b']);
      await page.fill('#trialWorksStackMonthlyCost', '23');
      assert.deepEqual(await enabled(page), ['compileTrialWorksStackBtn']);
      assert.deepEqual(await seal(page), ['Arrangement TrialWorks scellé sans lancer les IA', 'ok']);
      assert.equal(await state(page), 'arrangement scellé');
      const lines = await planBox(page);
      assert.deepEqual(lines.slice(0, 4), [
        'Vovaz conçoit · Codex construit · Vovaz vérifie · hybride',
        'Construction depuis le squelette · juge final Dezize Dara 51 checks',
        'Conception : Modèle Ollama local qwen3:8b · Construction : Codex 0.50.0 · Vérification finale : Modèle Ollama local qwen3:8b',
        '3 runs visés · holdout à sceller · kit non exporté',
      ]);
      assert.match(lines[4], /^Intégrité SHA-256 [0-9a-f]{14}…[0-9a-f]{8} · cohérence locale, pas signature de provenance · attribution future déclarée par l'utilisateur$/);
      assert.deepEqual(await enabled(page), BUTTONS);

      const brief = await copiedBy(page, () => page.click('#copyTrialWorksStackBriefBtn'));
      assert.match(brief, /Vovaz conçoit · Codex construit · Vovaz vérifie/);
      await arenaScreenshot(page, 'stack-arena-sealed-1360.png', 1360);
      await arenaScreenshot(page, 'stack-arena-sealed-420.png', 420);
      await arenaScreenshot(page, 'stack-arena-plan-420.png', 420, 'compileTrialWorksStackBtn');

      const waiting = await underHint(page);
      const [exported, tone] = await exportKit(page);
      assert.match(exported, /^Kit Korvanta-TrialWorks-twsa-[0-9a-f]{24} exporté$/);
      assert.equal(tone, 'ok');
      samePlace(await underHint(page), waiting);
      const folder = exported.slice('Kit '.length, -' exporté'.length);
      assert.deepEqual(fs.readdirSync(path.join(picked, folder)).sort(), KIT_ENTRIES);
      assert.deepEqual(fs.readdirSync(path.join(picked, folder, 'workspace')).sort(), ['game.js', 'index.html', 'styles.css']);
      assert.equal(await state(page), 'kit exporté');
      assert.equal((await planBox(page))[3], '3 runs visés · holdout à sceller · kit exporté');

      // the same plan into the same folder: the core refuses, the plan stays
      const [again, againTone] = await exportKit(page);
      assert.match(again, /^Export Stack Arena : \S/);
      assert.equal(againTone, 'bad');
      assert.equal(await state(page), 'action refusée');
      assert.deepEqual(await planBox(page), ['Opération non validée', again.slice('Export Stack Arena : '.length)]);
      assert.deepEqual(await enabled(page), BUTTONS);
      assert.deepEqual(fs.readdirSync(picked), [folder]);

      // a version changed after sealing drops the plan
      await page.fill(versionField(1), '0.51.0');
      assert.equal(await state(page), 'prêt à sceller');
      samePlace(await underHint(page), waiting);
      assert.deepEqual(await planBox(page), [
        'Construction depuis le squelette',
        "Le plan ne lance aucun outil. Scelle d'abord la suite cachée pour rendre l'évaluation possible.",
      ]);
      assert.deepEqual(await enabled(page), ['compileTrialWorksStackBtn']);

      // an arrangement sealed without the hidden suite says, under
      // "Démarrer", that the evaluation needs it; a sealed suite then drops
      // the plan and the plan box says what it forgot; the next seal names
      // the suite and the line asks for the kit, in the same place
      await seal(page);
      assert.equal(await state(page), 'arrangement scellé');
      assert.match(await textOf(page, '#trialWorksStackTimerHint'), /^Cet arrangement a été scellé sans suite cachée : « Évaluer le dossier final » la demande\./);
      assert.equal(await page.isVisible('#trialWorksStackTimerHint'), true);
      await page.click('#trialWorksExecutionDetails > summary');
      await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
      assert.equal(await textOf(page, '#trialWorksVaultState'), 'scellée localement');
      await page.click('#trialWorksExecutionDetails > summary');
      assert.equal(await state(page), 'prêt à sceller');
      assert.deepEqual(await planBox(page), [
        'Arrangement à sceller à nouveau',
        "La suite cachée a changé : l'arrangement scellé est oublié, car le plan porte l'empreinte de la suite. Scelle à nouveau l'arrangement.",
      ]);
      await seal(page);
      assert.equal((await planBox(page))[3], '3 runs visés · holdout scellé · kit non exporté');
      assert.equal(await textOf(page, '#trialWorksStackTimerHint'), "« Démarrer » attend le kit de départ : « Exporter le kit », puis donne-le à l'arrangement.");
      samePlace(await underHint(page), waiting);

      // the repair track
      const [notice] = await statusAfter(page, () => page.selectOption('#trialWorksStackTask', 'dezize-dara-repair-v1'));
      assert.equal(notice, 'Piste maintenance sélectionnée : quatre régressions, même juge final, tableau séparé');
      assert.equal(await state(page), 'prêt à sceller');
      assert.equal((await planBox(page))[0], 'Maintenance de 4 régressions');
      assert.match(await textOf(page, '#trialWorksStackRunsBox'), /^Aucune tentative de maintenance importée\./);
      await page.selectOption('#trialWorksStackTargetRuns', '5');
      assert.deepEqual(await seal(page), ['Arrangement TrialWorks scellé sans lancer les IA', 'ok']);
      assert.deepEqual((await planBox(page)).slice(1, 4), [
        'Maintenance de 4 régressions · juge final Dezize Dara 51 checks',
        'Conception : Modèle Ollama local qwen3:8b · Construction : Codex 0.51.0 · Vérification finale : Modèle Ollama local qwen3:8b',
        '5 runs visés · holdout scellé · kit non exporté',
      ]);
      const [repair] = await exportKit(page);
      assert.match(repair, /^Kit Korvanta-TrialWorks-twsa-[0-9a-f]{24} exporté$/);
      const repairFolder = repair.slice('Kit '.length, -' exporté'.length);
      assert.notEqual(repairFolder, folder);
      assert.deepEqual(fs.readdirSync(path.join(picked, repairFolder)).sort(), KIT_ENTRIES);
      await arenaScreenshot(page, 'stack-arena-repair-1360.png', 1360);
    });
  });

  test('"Démarrer" keeps its place when the plan is sealed, dropped by a version or refused, at 1360 and 420 wide', { timeout: 300_000 }, async () => {
    const dataDir = path.join(makeTempDir('kvh-stack-arena-e2e-'), 'data');
    await withAppPage({ dataDir, dialogs: 'refuse' }, async (page) => {
      await openComposer(page);
      await composeArrangement(page, 'local-codex-local', ['qwen3:8b', '0.50.0', 'qwen3:8b']);
      for (const [width, version] of [[1360, '0.51.0'], [420, '0.52.0']]) {
        await page.setViewportSize({ width, height: 880 });
        assert.deepEqual(await seal(page), ['Arrangement TrialWorks scellé sans lancer les IA', 'ok']);
        const sealed = await startUnderPlan(page);
        await page.fill(versionField(1), version);
        assert.equal(await state(page), 'prêt à sceller');
        const dropped = await startUnderPlan(page);
        assert.ok(Math.abs(dropped - sealed) <= 1, `${width}: dropped ${dropped} against sealed ${sealed}`);
        await seal(page);
        assert.deepEqual(await exportKit(page), ['Export Stack Arena : Export TrialWorks annulé.', 'bad']);
        const refused = await startUnderPlan(page);
        assert.ok(Math.abs(refused - sealed) <= 1, `${width}: refused ${refused} against sealed ${sealed}`);
      }
      await page.setViewportSize({ width: 1360, height: 880 });
    });
  });

  test('with the folder dialog refused the export ends and writes nothing', { timeout: 300_000 }, async () => {
    const dataDir = path.join(makeTempDir('kvh-stack-arena-e2e-'), 'data');
    await withAppPage({ dataDir, dialogs: 'refuse' }, async (page) => {
      await openComposer(page);
      await composeArrangement(page, 'local-solo', ['qwen3:0.6b']);
      await seal(page);
      assert.deepEqual(await exportKit(page), ['Export Stack Arena : Export TrialWorks annulé.', 'bad']);
      assert.deepEqual(await planBox(page), ['Opération non validée', 'Export TrialWorks annulé.']);
      assert.deepEqual(await enabled(page), BUTTONS);
      assert.equal(fs.existsSync(path.join(dataDir, 'picked')), false);
    });
  });
});
