// chromium-sandbox: starts Chromium inside bubblewrap, apart from the other such files (scripts/test).
// The "Candidat Ollama local" step of the TrialWorks section, clicked as a
// person clicks it. In demo mode it says it needs the application. Through
// the page host, with the real core: no router (the scan hint), then the
// router's documents the core seals (bin/trialworks_fixtures), the suite
// sealed, the experiment compiled with the local stack, the workspaces
// prepared, the isolation and Chromium probed under bubblewrap and the pilot
// run, the step walks from "préflight requis" to "prêt sur consentement";
// "Lancer le candidat local" answered no sends nothing and changes nothing;
// answered yes, the candidate's answer (a stand-in on the command channel
// for the local model run, built from the documents the page holds) is
// checked and summed up, and one that declares a winner is refused.
// Screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  makeTempDir,
  painted,
  screenshotsDir,
  statusAfter,
  textOf,
  withAppPage,
  withDemoPage,
} from './support/page-host.mjs';
import { PILOT_QUESTION, QUESTION, READY_HINT, answerNextDialog, candidateStep, executionSummary, fixturesText, openPanel } from './support/trialworks-steps.mjs';
import { candidateResult } from '../page/support/trialworks-candidate-result.mjs';

const COMMAND = 'run_trialworks_ollama_candidate';
const SCAN_HINT = "Aucun modèle Ollama n'est routé et ce PC n'est pas encore analysé : lance d'abord « Analyser ce PC », puis Zuderorire Rerude (« Affecter les rôles »).";

const commandsSent = (log, name) =>
  (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n') : []).filter((line) => line.startsWith(name + '\t')).length;

// The step's screenshot at WIDTH; nothing of the step wider than the window,
// and each select as wide as its field.
async function screenshot(page, name, width) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.setViewportSize({ width, height: 880 });
  await page.evaluate(() => {
    const notice = document.getElementById('statusNotice');
    if (notice) notice.hidden = true;
    document.querySelector('.trialworks-candidate').scrollIntoView({ block: 'start' });
  });
  await painted(page);
  const file = path.join(screenshotsDir, name);
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 1000, file);
  const layout = await page.evaluate(() => {
    const right = document.documentElement.clientWidth + 1;
    const step = document.querySelector('.trialworks-candidate');
    const wide = [step, ...step.querySelectorAll('*')].filter((node) => node.getBoundingClientRect().right > right).map((node) => node.id || node.className);
    const selects = [...step.querySelectorAll('select')].map((select) => Math.round(select.getBoundingClientRect().width - select.closest('.field').getBoundingClientRect().width));
    return { wide, selects };
  });
  assert.deepEqual(layout, { wide: [], selects: [0, 0] }, name);
  await page.setViewportSize({ width: 1360, height: 880 });
}

describe('TrialWorks candidate step in browser demo mode', () => {
  test('outside the application it says so, offers no model and keeps its button disabled', async () => {
    await withDemoPage(async (page) => {
      await openPanel(page);
      assert.deepEqual(await candidateStep(page), {
        badge: 'app native requise',
        box: "Le candidat Ollama est disponible uniquement dans l'application Windows/Linux.",
        boxClass: 'trialworks-candidate-box empty',
        run: 'disabled',
        model: ['disabled', '=Aucun modèle local routé'],
        duration: ['300', '180=3 minutes', '300=5 minutes', '600=10 minutes'],
      });
      assert.deepEqual(
        await page.evaluate(() => [
          document.querySelector('.trialworks-candidate-head strong').textContent,
          document.getElementById('trialWorksCandidateModel').getAttribute('aria-describedby'),
          document.getElementById('trialWorksCandidateDuration').getAttribute('aria-describedby'),
          document.getElementById('trialWorksCandidatePrivacy').textContent,
        ]),
        [
          'Candidat Ollama local', 'trialWorksCandidatePrivacy', 'trialWorksCandidatePrivacy',
          'Ollama local uniquement · coût API 0 € · aucun fichier fourni au modèle · visible 39 checks puis holdout 5 familles · Chromium isolé sans réseau · aucun score scientifique automatique.',
        ],
      );
      for (const [name, width] of [['trialworks-candidate-demo-1360.png', 1360], ['trialworks-candidate-demo-420.png', 420]]) await screenshot(page, name, width);
    });
  });
});

// What the page holds, as its steps offer it.
const heldDocuments = (page) =>
  page.evaluate(() => {
    const read = (name) => __KORVANTA_PAGE__.lookup(name)();
    return {
      compile: read('trialWorksCompileResult'),
      worker: read('trialWorksExperimentOllamaCandidate'),
      sandbox: read('trialWorksSandboxReceipt'),
      pilot: read('trialWorksReferencePilotResult'),
      isolation: read('trialWorksIsolationResult'),
    };
  });

describe('TrialWorks candidate step through the page host', () => {
  test('from "préflight requis" to "prêt sur consentement" by the suite\'s clicks; a "no" sends nothing; a checked answer is summed up', { timeout: 300_000 }, async () => {
    const work = makeTempDir('kvh-trialworks-candidate-e2e-');
    const dataDir = path.join(work, 'data');
    const commandLog = path.join(work, 'commands.log');
    const text = fixturesText();
    await withAppPage({ dataDir, commandLog }, async (page) => {
      await page.waitForFunction(() => document.getElementById('trialWorksVaultState').textContent === 'non scellée');
      await openPanel(page);
      // no router on the page: the scan hint
      assert.deepEqual(await candidateStep(page), {
        badge: 'préflight requis', box: SCAN_HINT, boxClass: 'trialworks-candidate-box empty', run: 'disabled',
        model: ['disabled', '=Aucun modèle local routé'], duration: ['300', '180=3 minutes', '300=5 minutes', '600=10 minutes'],
      });

      // the router's local model, the suite sealed, then the experiment with the local stack
      await page.evaluate((all) => {
        const fixtures = JSON.parse(all);
        __KORVANTA_PAGE__.provide({ workstackComposerPlan: () => fixtures.workstack, capabilityRouterResult: () => fixtures.router_result });
        __KORVANTA_PAGE__.lookup('renderTrialWorksPanel')();
        __KORVANTA_PAGE__.lookup('renderTrialWorksCandidatePanel')();
      }, text);
      assert.deepEqual((await candidateStep(page)).model, ['enabled', 'local-model:ollama_native:qwen3:0.6b=qwen3:0.6b · Ollama natif']);
      assert.equal((await candidateStep(page)).box, "Coche Modèle Ollama local, puis prépare à nouveau l'expérience et les workspaces.");
      await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
      await page.uncheck('input[name="trialWorksStack"][value="claude-solo"]');
      await page.uncheck('input[name="trialWorksStack"][value="hermes-codex-claude"]');
      await page.check('input[name="trialWorksStack"][value="ollama-local"]');
      const [compiled] = await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
      assert.equal(compiled, 'Expérience TrialWorks prête, sans exécution');
      assert.deepEqual([(await candidateStep(page)).badge, (await candidateStep(page)).box], ['préflight requis', "Exécute d'abord le pilote technique de référence sur ce batch."]);

      // workspaces, isolation, Chromium and the pilot with the real core
      await statusAfter(page, () => page.click('#prepareTrialWorksSandboxBtn'), /^Préparation des workspaces/);
      const [probed] = await statusAfter(page, () => page.click('#probeTrialWorksIsolationBtn'), /^Test du backend/);
      assert.equal(probed, "Canari d'isolation TrialWorks vérifié");
      const pilotAsked = answerNextDialog(page, true);
      const [piloted] = await statusAfter(page, () => page.click('#runTrialWorksPilotBtn'), /^Exécution du pilote/);
      assert.equal(await pilotAsked, PILOT_QUESTION);
      assert.equal(piloted, 'Pilote isolé TrialWorks vérifié');
      assert.equal((await candidateStep(page)).box, "Vérifie Chromium dans le runtime isolé avant d'exécuter le code candidat.");
      const [checked] = await statusAfter(page, () => page.click('#probeTrialWorksRuntimeBtn'), /^Vérification de Chromium/);
      assert.equal(checked, 'Chromium isolé vérifié');
      const ready = await candidateStep(page);
      assert.deepEqual([ready.badge, ready.box, ready.run], ['prêt sur consentement', READY_HINT, 'enabled']);
      assert.equal(await executionSummary(page), '5/6 étapes vérifiées');
      for (const [name, width] of [['trialworks-candidate-ready-1360.png', 1360], ['trialworks-candidate-ready-420.png', 420]]) await screenshot(page, name, width);

      // answered no: nothing is sent, nothing changes
      const sent = [];
      let held = null;
      let tampered = false;
      await page.route('**/__core/invoke', async (route) => {
        const body = JSON.parse(route.request().postData() || '{}');
        if (body.cmd !== COMMAND) return route.continue();
        sent.push(body.args.request);
        const answer = candidateResult({ ...held, request: body.args.request });
        if (tampered) answer.readiness.winner_declared = true;
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: answer }) });
      });
      const status = await textOf(page, '#statusText');
      const refused = answerNextDialog(page, false);
      await page.click('#runTrialWorksCandidateBtn');
      assert.equal(await refused, QUESTION);
      await painted(page);
      assert.deepEqual([sent.length, commandsSent(commandLog, COMMAND)], [0, 0]);
      assert.deepEqual(await candidateStep(page), ready);
      assert.equal(await textOf(page, '#statusText'), status);

      // answered yes: the stand-in answers for the model run; the page checks it against what it holds
      held = await heldDocuments(page);
      const accepted = answerNextDialog(page, true);
      const [verified, tone] = await statusAfter(page, () => page.click('#runTrialWorksCandidateBtn'), /^TrialWorks interroge qwen3:0\.6b/);
      assert.equal(await accepted, QUESTION);
      assert.deepEqual([verified, tone], ['Gameplay visible et holdout de qwen3:0.6b vérifiés sans réseau', 'ok']);
      assert.equal(sent.length, 1);
      assert.deepEqual([sent[0].schema, sent[0].budget, sent[0].trialworks_result, sent[0].reference_pilot_result, sent[0].isolation_result], [
        'korvanta.trialworks_ollama_candidate_request.v3', { max_duration_seconds: 300, max_attempts: 1, max_api_cost_eur: 0, max_output_bytes: 524288 },
        held.compile, held.pilot, held.isolation,
      ]);
      const shown = await candidateStep(page);
      assert.equal(shown.badge, 'holdout vérifié');
      assert.equal(shown.boxClass, 'trialworks-candidate-box');
      assert.equal(shown.box,
        'qwen3:0.6b · visible 39/39 · holdout 5/5' +
        'Ollama natif · génération 41,3 s · statique 212 ms · visible 8,4 s · holdout 12,1 s' +
        '3 captures vérifiées (recette visible) · 3 seeds · desktop + Android portrait/paysage · clavier, souris, tactile' +
        '5 seeds absents du prompt · code gelé avant lecture du vault · aucune observation privée renvoyée · pas encore de score scientifique ni de vainqueur');
      assert.equal(await executionSummary(page), '6/6 étapes vérifiées');
      assert.equal((await page.evaluate(() => __KORVANTA_PAGE__.state.trialWorksOllamaCandidate)).run_id, 'two-0123456789abcdef01234567');
      for (const [name, width] of [['trialworks-candidate-verified-1360.png', 1360], ['trialworks-candidate-verified-420.png', 420]]) await screenshot(page, name, width);

      // another duration forgets the result; an answer that declares a winner is refused and nothing of it kept
      await page.selectOption('#trialWorksCandidateDuration', '600');
      assert.equal((await candidateStep(page)).badge, 'prêt sur consentement');
      tampered = true;
      const again = answerNextDialog(page, true);
      const [refusal, refusalTone] = await statusAfter(page, () => page.click('#runTrialWorksCandidateBtn'), /^TrialWorks interroge/);
      assert.equal(await again, QUESTION.replace('300 secondes', '600 secondes'));
      assert.deepEqual([refusal, refusalTone], ['Candidat TrialWorks : Error: preuve native du candidat Ollama non conforme', 'bad']);
      assert.equal(sent.at(-1).budget.max_duration_seconds, 600);
      const refusedStep = await candidateStep(page);
      assert.deepEqual([refusedStep.badge, refusedStep.box, refusedStep.boxClass, refusedStep.run], [
        'candidat refusé', 'Exécution candidate non prouvéeError: preuve native du candidat Ollama non conforme', 'trialworks-candidate-box', 'enabled',
      ]);
      assert.equal(await page.evaluate(() => __KORVANTA_PAGE__.state.trialWorksOllamaCandidate), null);
      assert.equal(await executionSummary(page), '1 étape à corriger');
      for (const [name, width] of [['trialworks-candidate-refused-1360.png', 1360], ['trialworks-candidate-refused-420.png', 420]]) await screenshot(page, name, width);
    });
  });
});
