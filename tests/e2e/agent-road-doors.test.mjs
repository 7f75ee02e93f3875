// Closed doors of the agent road that say why, through the page host with the
// real core, as a person meets them: the stack arena's "Démarrer" waits with a
// hint naming what it waits for (a sealed arrangement), and an arrangement
// sealed with no hidden suite says, before and after its kit is exported,
// that it cannot be evaluated; the signed folder of "Vérifier
// les preuves" asks for a capability snapshot and its link opens the snapshot's
// section. On a machine without any coding-agent tool, from a board card
// through the composer and the router: TrialWorks names the ticked stacks the
// router found no tool for, beside the preflight's refusal, and once the stack
// it names is unticked the experiment compiles blocked and the workspaces say
// what keeps its protocol from being ready. The project's own reference game
// handed in as it is shipped: its attempt card gives the core's reason after
// the failure label. Screenshots of each.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { composeAndRoute, loginHome, startPlanka, TWO_CARD_BOARD } from './support/agent-steps.mjs';
import { makeTempDir, painted, plainPath, repoRoot, screenshotsDir, statusAfter, textOf, withAppPage } from './support/page-host.mjs';
import { openPanel } from './support/trialworks-steps.mjs';

const versionField = (index) => `[data-stack-stage="${index}"] [data-stack-stage-field="version"]`;
const hint = (page) => page.$eval('#trialWorksStackTimerHint', (line) => (line.hidden ? null : line.innerText));
const startEnabled = (page) => page.$eval('#startTrialWorksStackTimerBtn', (button) => !button.disabled);

test('the stack arena says what "Démarrer" waits for, and that an arrangement sealed with no hidden suite cannot be evaluated', { timeout: 180_000 }, async () => {
  const dataDir = path.join(makeTempDir('kvh-road-doors-arena-'), 'data');
  await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
    await page.click('[data-workspace-tab-target="workflows"]');
    await page.selectOption('#workspaceSectionSelect', '.trialworks-panel');
    await page.click('#trialWorksStackArenaDetails > summary');

    assert.equal(await startEnabled(page), false);
    assert.equal(await hint(page), '« Démarrer » attend un arrangement scellé (« Sceller l\'arrangement ») et son kit exporté.');

    await statusAfter(page, () => page.selectOption('#trialWorksStackPreset', 'local-codex-local'));
    for (const [index, version] of ['qwen3:8b', '0.50.0', 'qwen3:8b'].entries()) await page.fill(versionField(index), version);
    await page.fill('#trialWorksStackMonthlyCost', '23');
    assert.deepEqual(await statusAfter(page, () => page.click('#compileTrialWorksStackBtn')), ['Arrangement TrialWorks scellé sans lancer les IA', 'ok']);
    assert.equal(await startEnabled(page), false);
    // sealed with no hidden suite: the line says so, before the kit's own wait
    assert.match(await hint(page), /^Cet arrangement a été scellé sans suite cachée : « Évaluer le dossier final » la demande\./);
    fs.mkdirSync(screenshotsDir, { recursive: true });
    await (await page.$('.trialworks-stack-timer')).scrollIntoViewIfNeeded();
    await (await page.$('#trialWorksStackArenaDetails')).screenshot({ path: path.join(screenshotsDir, 'agent-road-start-hint.png') });

    const [exported, tone] = await statusAfter(page, () => page.click('#exportTrialWorksStackBtn'));
    assert.equal(tone, 'ok', exported);
    assert.equal(await startEnabled(page), true);
    // and still once the kit is out: "Évaluer" would stay greyed
    assert.match(await hint(page), /^Cet arrangement a été scellé sans suite cachée/);
  });
});

test('the signed folder asks for a capability snapshot and links to its section', { timeout: 120_000 }, async () => {
  const dataDir = path.join(makeTempDir('kvh-road-doors-ledger-'), 'data');
  await withAppPage({ dataDir }, async (page) => {
    await page.click('[data-workspace-tab-target="workflows"]');
    await page.selectOption('#workspaceSectionSelect', '.evidence-ledger-panel');
    await page.click('#proofExportDetails > summary');
    await page.waitForFunction(() => document.getElementById('proofExportState').textContent === 'instantané requis');
    assert.match(await textOf(page, '#proofExportBox'), /^Générez un instantané IA à jour/);
    const way = page.locator('.proof-export-passport-way');
    assert.equal(await way.innerText(), "L'instantané IA se génère dans sa section : ouvrir « Instantané IA »");
    fs.mkdirSync(screenshotsDir, { recursive: true });
    await (await page.$('.evidence-ledger-panel')).screenshot({ path: path.join(screenshotsDir, 'agent-road-passport-link.png') });

    await page.click('#proofExportPassportLink');
    await page.waitForFunction(() => {
      const panel = document.querySelector('.capability-passport-panel');
      return panel && panel.getClientRects().length > 0;
    });
    assert.equal(await page.inputValue('#workspaceSectionSelect'), '.capability-passport-panel');
    assert.equal(await page.locator('.evidence-ledger-panel').isVisible(), false);
    assert.equal(await textOf(page, '.capability-passport-panel h2'), 'Instantané IA AI Capability Snapshot');
  });
});

// A screenshot NAME of the element SELECTOR, the status notice hidden.
async function shot(page, selector, name) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.evaluate(() => {
    const notice = document.getElementById('statusNotice');
    if (notice) notice.hidden = true;
  });
  // in the middle of the window, clear of the sticky header
  await page.$eval(selector, (element) => element.scrollIntoView({ block: 'center' }));
  const element = await page.$(selector);
  await painted(page);
  await element.screenshot({ path: path.join(screenshotsDir, name) });
}

const notes = (page, box) => page.$$eval(`#${box} > .trialworks-note`, (lines) => lines.map((line) => line.innerText));
const REFUSAL = 'Worker et evaluateur TrialWorks doivent etre distincts.';
const NAMED =
  "Le routeur n'a trouvé aucun outil pour ces stacks cochées : Codex CLI seul (exécutant : Codex CLI) · Claude Code seul (exécutant : Claude Code) · " +
  'Hermes planifie, Codex construit, Claude vérifie (planificateur : Hermes Agent, exécutant : Codex CLI, évaluateur indépendant : Claude Code).';
const UNTICK =
  "Décoche « Hermes planifie, Codex construit, Claude vérifie » : sans exécutant ni évaluateur indépendant, le préflight refuse l'expérience. " +
  'Les autres stacks sans outil sont préparées indisponibles.';

test('without any coding-agent tool, TrialWorks names the stacks to untick and what keeps the protocol from being ready', { timeout: 240_000 }, async () => {
  const root = makeTempDir('kvh-road-doors-tools-');
  const key = 'fixture-key-road-doors-3Xk9';
  // a login shell and a path without any of the tools
  const home = loginHome(root, path.join(root, 'no-tools'));
  const planka = await startPlanka(TWO_CARD_BOARD, key);
  try {
    await withAppPage({ dataDir: path.join(root, 'data'), env: { HOME: home, PATH: plainPath() } }, async (page) => {
      await page.waitForFunction(() => document.getElementById('trialWorksVaultState').textContent === 'non scellée');
      await composeAndRoute(page, planka, key);

      await openPanel(page);
      await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
      assert.equal(await textOf(page, '#trialWorksState'), 'prêt à préparer');
      assert.deepEqual(await notes(page, 'trialWorksBox'), [NAMED, UNTICK]);

      // the preflight's refusal, its text as the core gives it, the stacks named beside it
      const [refused, tone] = await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
      assert.deepEqual([refused, tone], ['TrialWorks : ' + REFUSAL, 'bad']);
      assert.equal(await textOf(page, '#trialWorksState'), 'préflight refusé');
      assert.equal(await textOf(page, '#trialWorksBox .trialworks-error'), REFUSAL);
      assert.deepEqual(await notes(page, 'trialWorksBox'), [NAMED, UNTICK]);
      await shot(page, '#trialWorksBox', 'agent-road-unrouted-refusal.png');

      // the stack it names unticked: the experiment compiles, blocked
      await page.uncheck('#trialWorksStacks input[value="hermes-codex-claude"]');
      assert.deepEqual(await notes(page, 'trialWorksBox'), [
        "Le routeur n'a trouvé aucun outil pour ces stacks cochées : Codex CLI seul (exécutant : Codex CLI) · Claude Code seul (exécutant : Claude Code).",
        "Le préflight les préparera indisponibles : installe l'outil qui manque ou décoche-les.",
      ]);
      const [blocked] = await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
      assert.equal(blocked, 'Préflight TrialWorks compilé avec blocages');
      assert.equal(await textOf(page, '#trialWorksState'), 'préflight bloqué');
      assert.deepEqual(await notes(page, 'trialWorksBox'), []);
      const rows = await page.$$eval('#trialWorksBox .trialworks-stack-row.unavailable small', (lines) => lines.map((line) => line.innerText));
      assert.deepEqual(rows, ['exécutant indisponible', 'exécutant indisponible']);

      // the workspaces say why they cannot be made yet
      assert.equal(await textOf(page, '#trialWorksSandboxState'), 'préflight requis');
      assert.equal(await page.isDisabled('#prepareTrialWorksSandboxBtn'), true);
      const sandboxBox = await page.locator('#trialWorksSandboxBox').innerText();
      assert.ok(sandboxBox.startsWith("Prépare d'abord une expérience TrialWorks dont le protocole est prêt."), sandboxBox);
      const [why] = await notes(page, 'trialWorksSandboxBox');
      assert.match(why, /^Protocole bloqué : (?:.+ · )?une stack sélectionnée est indisponible \(Codex CLI seul : exécutant indisponible ; Claude Code seul : exécutant indisponible\)/);
      await shot(page, '.trialworks-sandbox', 'agent-road-unrouted-workspaces.png');
    });
  } finally {
    await planka.stop();
  }
});

const FINAL_FILES = ['game.js', 'index.html', 'styles.css'];
const MARKER = 'Marqueur candidat absent: data-status="candidate".';

test('the reference game handed in as shipped: the attempt card gives the core\'s reason', { timeout: 240_000 }, async () => {
  const dataDir = path.join(makeTempDir('kvh-road-doors-reason-'), 'data');
  const picked = path.join(dataDir, 'picked');
  await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
    await page.click('[data-workspace-tab-target="workflows"]');
    await page.selectOption('#workspaceSectionSelect', '.trialworks-panel');
    await page.click('#trialWorksExecutionDetails > summary');
    await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
    await page.click('#trialWorksExecutionDetails > summary');
    await page.click('#trialWorksStackArenaDetails > summary');

    await page.selectOption('#trialWorksStackPreset', 'local-solo');
    await page.fill(versionField(0), 'qwen3:8b');
    assert.deepEqual(await statusAfter(page, () => page.click('#compileTrialWorksStackBtn')), ['Arrangement TrialWorks scellé sans lancer les IA', 'ok']);
    const [exported] = await statusAfter(page, () => page.click('#exportTrialWorksStackBtn'));
    assert.match(exported, /^Kit Korvanta-TrialWorks-twsa-[0-9a-f]{24} exporté$/);

    await statusAfter(page, () => page.click('#startTrialWorksStackTimerBtn'));
    await page.waitForFunction(() => document.getElementById('trialWorksStackTimer').textContent === '00:00:01');
    await statusAfter(page, () => page.click('#stopTrialWorksStackTimerBtn'));
    await page.check('#trialWorksStackArtifactConsent');

    // the final folder: the three files of the reference game, untouched
    fs.rmSync(picked, { recursive: true, force: true });
    fs.mkdirSync(picked);
    const reference = path.join(repoRoot, 'src/agent_bench/assets/reference');
    for (const name of FINAL_FILES) fs.copyFileSync(path.join(reference, name), path.join(picked, name));
    assert.ok(fs.readFileSync(path.join(picked, 'index.html'), 'utf8').includes('data-status="reference"'));

    assert.equal(await page.isDisabled('#evaluateTrialWorksStackBtn'), false);
    await page.click('#evaluateTrialWorksStackBtn');
    await page.waitForFunction(
      () => document.querySelector('#trialWorksStackRunsBox > .trialworks-stack-run') && document.getElementById('trialWorksStackArenaState').textContent !== 'opération native',
      null,
      { timeout: 200_000 },
    );
    assert.equal(await textOf(page, '#statusText'), 'Échec attribuable enregistré : contrat de l\'artefact invalide');
    const card = await page.$$eval('#trialWorksStackRunsBox > .trialworks-stack-run', (items) => items.map((item) => [...item.children].map((part) => part.innerText)));
    assert.equal(card.length, 1);
    assert.equal(card[0][2], 'Échec attribuable · contrat de l\'artefact invalide — ' + MARKER);
    await shot(page, '#trialWorksStackRunsBox', 'agent-road-attempt-reason.png');

    // the stored receipt holds no reason: after a reload the card shows the label alone
    const stored = await page.evaluate(() => localStorage.getItem('korvanta.localHelmora.trialWorksStackRuns.v1'));
    assert.equal(stored.includes('Marqueur'), false);
    await page.reload({ waitUntil: 'load' });
    await page.click('[data-workspace-tab-target="workflows"]');
    await page.selectOption('#workspaceSectionSelect', '.trialworks-panel');
    await page.click('#trialWorksStackArenaDetails > summary');
    await page.waitForFunction(() => document.querySelector('#trialWorksStackRunsBox > .trialworks-stack-run'));
    const after = await page.$$eval('#trialWorksStackRunsBox > .trialworks-stack-run', (items) => items.map((item) => item.children[2].innerText));
    assert.deepEqual(after, ['Échec attribuable · contrat de l\'artefact invalide']);
  });
});
