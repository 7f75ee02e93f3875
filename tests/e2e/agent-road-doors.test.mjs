// Closed doors of the agent road that say why, through the page host with the
// real core, as a person meets them: the stack arena's "Démarrer" waits with a
// hint naming what it waits for (a sealed arrangement, then its exported kit)
// and the hint goes once the kit is exported; the signed folder of "Vérifier
// les preuves" asks for a capability snapshot and its link opens the snapshot's
// section. Screenshots of both.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeTempDir, screenshotsDir, statusAfter, textOf, withAppPage } from './support/page-host.mjs';

const versionField = (index) => `[data-stack-stage="${index}"] [data-stack-stage-field="version"]`;
const hint = (page) => page.$eval('#trialWorksStackTimerHint', (line) => (line.hidden ? null : line.innerText));
const startEnabled = (page) => page.$eval('#startTrialWorksStackTimerBtn', (button) => !button.disabled);

test('the stack arena says what "Démarrer" waits for, until the kit is exported', { timeout: 180_000 }, async () => {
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
    assert.equal(await hint(page), '« Démarrer » attend le kit de départ : « Exporter le kit », puis donne-le à l\'arrangement.');
    fs.mkdirSync(screenshotsDir, { recursive: true });
    await (await page.$('.trialworks-stack-timer')).scrollIntoViewIfNeeded();
    await (await page.$('#trialWorksStackArenaDetails')).screenshot({ path: path.join(screenshotsDir, 'agent-road-start-hint.png') });

    const [exported, tone] = await statusAfter(page, () => page.click('#exportTrialWorksStackBtn'));
    assert.equal(tone, 'ok', exported);
    assert.equal(await startEnabled(page), true);
    assert.equal(await hint(page), null);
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
