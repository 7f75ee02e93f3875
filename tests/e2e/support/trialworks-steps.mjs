// The TrialWorks section as the browser tests drive it: the router's
// documents the core seals (bin/trialworks_fixtures), the panel opened, the
// next dialog answered, and the candidate step's texts and state as shown.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { buildDir, painted, screenshotFitting, statusAfter, textOf } from './page-host.mjs';

export const READY_HINT = 'Le modèle recevra uniquement le contrat public. Après gel du code, Chromium utilisera les seeds holdout sans monter le vault ni autoriser le réseau.';
export const QUESTION = 'Lancer qwen3:0.6b comme candidat TrialWorks ?\n\nBudget : 300 secondes, 1 tentative, coût API maximal 0 €. Le modèle reçoit seulement la tâche publique. ' +
  'Après gel du code, Chromium exécute le contrôle visible puis 5 familles de holdout avec les seeds locales scellées, sans monter le vault ni autoriser le réseau. ' +
  'Les familles de checks restent publiques et aucun score scientifique ou vainqueur ne sera déclaré.';
export const PILOT_QUESTION = 'Lancer le pilote technique TrialWorks ?\n\nIl exécute un worker déterministe sans IA, sans réseau et sans API payante, puis un évaluateur séparé. Il ne teste pas encore Codex, Claude ou Hermes.';

// All the fixtures as JSON text; ARGS (--local-model ID) as the program takes them.
export function fixturesText(args = []) {
  const binary = path.join(buildDir(), 'bin', 'trialworks_fixtures');
  if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: build the trialworks_fixtures target first`);
  return execFileSync(binary, args, { encoding: 'utf8', env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
}

// The section badge "Préparation sécurisée et exécution" as shown: the page
// writes it in the animation frame after a step badge changes.
export async function executionSummary(page) {
  await painted(page);
  return textOf(page, '#trialWorksExecutionSummary');
}

// The step as shown: badge, box, its class, the button, the two selects.
export const candidateStep = (page) =>
  page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    return {
      badge: byId('trialWorksCandidateState').textContent,
      box: byId('trialWorksCandidateBox').textContent,
      boxClass: byId('trialWorksCandidateBox').className,
      run: byId('runTrialWorksCandidateBtn').disabled ? 'disabled' : 'enabled',
      model: [byId('trialWorksCandidateModel').disabled ? 'disabled' : 'enabled', ...[...byId('trialWorksCandidateModel').options].map((o) => o.value + '=' + o.textContent)],
      duration: [byId('trialWorksCandidateDuration').value, ...[...byId('trialWorksCandidateDuration').options].map((o) => o.value + '=' + o.textContent)],
    };
  });

export async function openPanel(page) {
  await page.click('[data-workspace-tab-target="workflows"]');
  await page.selectOption('#workspaceSectionSelect', '.trialworks-panel');
  if (!(await page.evaluate(() => document.getElementById('trialWorksExecutionDetails').open))) {
    await page.click('#trialWorksExecutionDetails > summary');
  }
}

// Resolves with the next dialog's message once it is accepted (ANSWER) or dismissed.
export function answerNextDialog(page, answer) {
  return new Promise((resolve) => {
    page.once('dialog', async (dialog) => {
      const message = dialog.message();
      if (answer) await dialog.accept();
      else await dialog.dismiss();
      resolve(message);
    });
  });
}

// Opens the workflows tab's TrialWorks section and the arena's folds FOLDS.
export async function openArena(page, folds = ['trialWorksStackArenaDetails']) {
  await page.click('[data-workspace-tab-target="workflows"]');
  await page.selectOption('#workspaceSectionSelect', '.trialworks-panel');
  for (const id of folds) {
    if (!(await page.evaluate((name) => document.getElementById(name).open, id))) await page.click(`#${id} > summary`);
  }
}

// A screenshot WIDTH wide with the element ID at the top; nothing of the
// arena is wider than the window.
export const arenaScreenshot = (page, name, width, id = 'trialWorksStackArenaDetails') =>
  screenshotFitting(page, name, width, '#' + id, '#trialWorksStackArenaDetails *');

// The suite's steps with the real core, from the router's documents to
// "prêt sur consentement".
export async function walkToReady(page, fixtures, candidate) {
  await page.waitForFunction(() => document.getElementById('trialWorksVaultState').textContent === 'non scellée');
  await openPanel(page);
  await page.evaluate((all) => {
    const documents = JSON.parse(all);
    __KORVANTA_PAGE__.provide({ workstackComposerPlan: () => documents.workstack, capabilityRouterResult: () => documents.router_result });
    __KORVANTA_PAGE__.lookup('renderTrialWorksPanel')();
    __KORVANTA_PAGE__.lookup('renderTrialWorksCandidatePanel')();
  }, fixtures);
  assert.deepEqual((await candidateStep(page)).model, ['enabled', `${candidate.id}=${candidate.label}`]);
  await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
  await page.uncheck('input[name="trialWorksStack"][value="claude-solo"]');
  await page.uncheck('input[name="trialWorksStack"][value="hermes-codex-claude"]');
  await page.check('input[name="trialWorksStack"][value="ollama-local"]');
  assert.equal((await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/))[0], 'Expérience TrialWorks prête, sans exécution');
  await statusAfter(page, () => page.click('#prepareTrialWorksSandboxBtn'), /^Préparation des workspaces/);
  assert.equal((await statusAfter(page, () => page.click('#probeTrialWorksIsolationBtn'), /^Test du backend/))[0], "Canari d'isolation TrialWorks vérifié");
  const pilotAsked = answerNextDialog(page, true);
  const [piloted] = await statusAfter(page, () => page.click('#runTrialWorksPilotBtn'), /^Exécution du pilote/);
  assert.equal(await pilotAsked, PILOT_QUESTION);
  assert.equal(piloted, 'Pilote isolé TrialWorks vérifié');
  assert.equal((await statusAfter(page, () => page.click('#probeTrialWorksRuntimeBtn'), /^Vérification de Chromium/))[0], 'Chromium isolé vérifié');
  const ready = await candidateStep(page);
  assert.deepEqual([ready.badge, ready.box, ready.run, ready.duration[0]], ['prêt sur consentement', READY_HINT, 'enabled', '300']);
}
