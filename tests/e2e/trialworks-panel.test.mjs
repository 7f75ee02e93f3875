// chromium-sandbox: starts Chromium inside bubblewrap, apart from the other such files (scripts/test).
// The "Comparer des stacks" panel (TrialWorks) clicked as a person clicks it.
// In demo mode nothing is offered. Through the page host, with the workstack
// and router documents the core seals (bin/trialworks_fixtures) parsed by
// the page and offered under the names the composer and router panels use:
// stacks ticked and unticked, "Préparer l'expérience", "Copier protocole"
// read back from the clipboard, "Sceller 5 seeds privés", "Remplacer la
// suite" answered no (nothing sent) then yes (the experiment forgotten),
// both "Effacer"; a damaged vault shown and cleared; and the documents'
// round trip through the page: the sealed inputs pass the compile's checks,
// a whole float (8.0) in the router result does not. Then the later steps
// with the real core and real bubblewrap: "Préparer les espaces", "Tester
// l'isolation", "Lancer le pilote" answered no then yes, a recompile that
// leaves a stale batch ("batch ancien", the isolation button disabled) and
// the workspaces' "Effacer"; an unusable sandbox shown at start-up and
// cleared. The Chromium step with the real core: "Vérifier Chromium" with
// the machine's Chromium under bubblewrap (no command to copy), and with a
// host whose /usr/lib/chromium is hidden (an empty tmpfs in a mount
// namespace of its own): the guided install, "Copier la commande" read back
// from the clipboard. Screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  doublesBin,
  makeTempDir,
  painted,
  plainPath,
  screenshotFitting,
  statusAfter,
  textOf,
  withAppPage,
  withDemoPage,
} from './support/page-host.mjs';
import { FIGURE, figurePattern } from '../page/support/french-figure.mjs';
import { answerNextDialog, executionSummary, fixturesText, openPanel } from './support/trialworks-steps.mjs';

const VAULT_FILE = 'trialworks-hidden-suite-v1.json';
const REPLACE_QUESTION = 'Remplacer la suite cachée locale ? Les expériences liées à son ancienne empreinte devront être recréées.';
const CLEAR_QUESTION = 'Effacer la suite cachée locale ? Cette empreinte ne pourra plus être utilisée pour reproduire ses cas privés.';
const COMMAND_BUTTONS = [
  'compileTrialWorksBtn', 'copyTrialWorksJsonBtn', 'copyTrialWorksProtocolBtn', 'clearTrialWorksBtn',
  'sealTrialWorksVaultBtn', 'refreshTrialWorksVaultBtn', 'clearTrialWorksVaultBtn',
];

const badge = (page) => textOf(page, '#trialWorksState');
const vaultBadge = (page) => textOf(page, '#trialWorksVaultState');
const boxText = (page) => textOf(page, '#trialWorksBox');
const waitText = (page, id, text) =>
  page.waitForFunction(([element, expected]) => document.getElementById(element).textContent === expected, [id, text]);
const enabled = (page) => page.evaluate((ids) => ids.filter((id) => !document.getElementById(id).disabled), COMMAND_BUTTONS);
const held = (page) => page.evaluate(() => __KORVANTA_PAGE__.lookup('trialWorksCompileResult')());

// The page's plan and routing, as the composer and router panels offer them:
// WORKSTACK and ROUTER name members of the fixtures, parsed in the page.
async function placeInputs(page, text, workstack = 'workstack', router = 'router_result') {
  await page.evaluate(
    ([all, plan, routing]) => {
      const fixtures = JSON.parse(all);
      __KORVANTA_PAGE__.provide({ workstackComposerPlan: () => fixtures[plan], capabilityRouterResult: () => fixtures[routing] });
      __KORVANTA_PAGE__.lookup('renderTrialWorksPanel')();
    },
    [text, workstack, router],
  );
}

const SANDBOX_ROOT = 'trialworks-worker-sandboxes-v1';
const PILOT_ROOT = 'trialworks-reference-runs-v1';
const SANDBOX_CLEAR_QUESTION = 'Effacer tous les workspaces TrialWorks préparés ?';
const SANDBOX_REPLACE_QUESTION = 'Remplacer le batch de workspaces TrialWorks ? Les espaces actuels seront supprimés.';
const PILOT_QUESTION = 'Lancer le pilote technique TrialWorks ?\n\nIl exécute un worker déterministe sans IA, sans réseau et sans API payante, puis un évaluateur séparé. Il ne teste pas encore Codex, Claude ou Hermes.';
const STEP_BUTTONS = ['prepareTrialWorksSandboxBtn', 'refreshTrialWorksSandboxBtn', 'clearTrialWorksSandboxBtn', 'probeTrialWorksIsolationBtn', 'runTrialWorksPilotBtn'];
const stepBadges = (page) =>
  page.evaluate(() => ['trialWorksSandboxState', 'trialWorksIsolationState', 'trialWorksRunnerState'].map((id) => document.getElementById(id).textContent));
const stepsEnabled = (page) => page.evaluate((ids) => ids.filter((id) => !document.getElementById(id).disabled), STEP_BUTTONS);

// The Chromium step as shown: its badge, its box, whether "Vérifier
// Chromium" can be clicked and whether "Copier la commande" is offered.
const runtimeStep = (page) =>
  page.evaluate(() => {
    const [probe, copy] = ['probeTrialWorksRuntimeBtn', 'copyTrialWorksRuntimeCommandBtn'].map((id) => document.getElementById(id));
    return {
      badge: document.getElementById('trialWorksRuntimeState').textContent,
      box: document.getElementById('trialWorksRuntimeBox').textContent,
      probe: probe.disabled ? 'disabled' : 'enabled',
      copy: copy.hidden || copy.getClientRects().length === 0 ? 'hidden' : copy.disabled ? 'disabled' : 'shown',
    };
  });

// The experiment of Codex alone and the local model, compiled by clicks.
async function compileWithLocalStack(page, text) {
  await placeInputs(page, text);
  await openPanel(page);
  await page.uncheck('input[name="trialWorksStack"][value="claude-solo"]');
  await page.uncheck('input[name="trialWorksStack"][value="hermes-codex-claude"]');
  await page.check('input[name="trialWorksStack"][value="ollama-local"]');
  await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
}

const commandsSent = (log, name) =>
  (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n') : []).filter((line) => line.startsWith(name + '\t')).length;

// nothing of the panel is wider than the window
const screenshot = (page, name, width, selector) => screenshotFitting(page, name, width, selector, '.trialworks-panel *');

describe('TrialWorks panel in browser demo mode', () => {
  test('outside the application the steps say so and offer no command', async () => {
    await withDemoPage(async (page) => {
      await openPanel(page);
      assert.equal(await badge(page), 'Vodavarur requise');
      assert.equal(await boxText(page), "Compile d'abord une Vodavarur puis un routage complet. TrialWorks préparera l'expérience sans l'exécuter.");
      assert.equal(await vaultBadge(page), 'app native requise');
      assert.equal(await textOf(page, '#trialWorksVaultBox'), "Le vault local est disponible uniquement dans l'application Windows/Linux.");
      await page.evaluate(() => {
        __KORVANTA_PAGE__.provide({ workstackComposerPlan: () => ({}), capabilityRouterResult: () => ({}) });
        __KORVANTA_PAGE__.lookup('renderTrialWorksPanel')();
      });
      assert.equal(await badge(page), 'app native requise');
      assert.equal(await boxText(page), "Le compilateur TrialWorks signé est disponible uniquement dans l'application Windows/Linux.");
      assert.deepEqual(await enabled(page), []);
    });
  });
});

describe('TrialWorks later steps in browser demo mode', () => {
  test('the workspaces, isolation and pilot steps say they need the application and offer no command', async () => {
    await withDemoPage(async (page) => {
      await openPanel(page);
      assert.deepEqual(await stepBadges(page), ['app native requise', 'app native requise', 'app native requise']);
      assert.equal(await textOf(page, '#trialWorksSandboxBox'), "La matérialisation des workspaces est disponible uniquement dans l'application Windows/Linux.");
      assert.equal(await textOf(page, '#trialWorksIsolationBox'), "Le canari d'isolation nécessite l'application Windows/Linux.");
      assert.equal(await textOf(page, '#trialWorksRunnerBox'), "Le runner isolé est disponible uniquement dans l'application Windows/Linux.");
      assert.deepEqual(await stepsEnabled(page), []);
      assert.deepEqual(await runtimeStep(page), {
        badge: 'app native requise',
        box: "Le test Chromium isolé nécessite l'application Windows/Linux.",
        probe: 'disabled',
        copy: 'hidden',
      });
    });
  });
});

describe('TrialWorks panel through the page host', () => {
  test('stacks, compile, protocol copy, seal, replace answered no then yes, and both clears, by clicks', { timeout: 300_000 }, async () => {
    const work = makeTempDir('kvh-trialworks-e2e-');
    const dataDir = path.join(work, 'data');
    const commandLog = path.join(work, 'commands.log');
    const text = fixturesText();
    await withAppPage({ dataDir, commandLog }, async (page) => {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
      // the start-up's silent load of the empty vault
      await waitText(page, 'trialWorksVaultState', 'non scellée');
      assert.equal(await badge(page), 'Vodavarur requise');
      await placeInputs(page, text);
      await openPanel(page);
      assert.equal(await badge(page), 'prêt à préparer');
      assert.deepEqual(await enabled(page), ['compileTrialWorksBtn', 'sealTrialWorksVaultBtn', 'refreshTrialWorksVaultBtn']);

      // one stack is not a comparison; the local stack takes the routed model
      await page.uncheck('input[name="trialWorksStack"][value="claude-solo"]');
      await page.uncheck('input[name="trialWorksStack"][value="hermes-codex-claude"]');
      assert.equal(await badge(page), 'deux stacks requises');
      assert.equal(await boxText(page), 'Sélectionne au moins deux stacks pour former une comparaison.');
      assert.ok(!(await enabled(page)).includes('compileTrialWorksBtn'));
      await page.check('input[name="trialWorksStack"][value="ollama-local"]');
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll('#trialWorksCandidateModel option')].map((o) => [o.value, o.textContent])),
        [['local-model:ollama_native:qwen3:0.6b', 'qwen3:0.6b · Ollama natif']],
      );
      assert.equal(await badge(page), 'prêt à préparer');

      const [compiled, tone] = await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
      assert.deepEqual([compiled, tone], ['Expérience TrialWorks prête, sans exécution', 'ok']);
      assert.equal(await badge(page), 'exploratoire prêt');
      const first = await held(page);
      assert.match(first.experiment.experiment_id, /^tw-[0-9a-f]{24}$/);
      assert.deepEqual(first.experiment.candidate_stacks.map((entry) => [entry.key, entry.available]), [['codex-solo', true], ['ollama-local', true]]);
      const box = await boxText(page);
      assert.ok(box.startsWith(first.experiment.experiment_id + 'dezize-dara-v1 · 3 seed(s) · starter scelléExploratoire prêt · scientifique bloqué'), box);
      assert.ok(box.includes('Modèle Ollama localExécutant : qwen3:0.6b · Ollama natif · Évaluateur indépendant : Évaluateur déterministe TrialWorksprotocole attribué'), box);
      assert.ok(box.includes('Niveau scientifique : tests cachés non scellés, aucune conclusion scientifique autorisée.'), box);

      // "Copier protocole": the Markdown summary on the clipboard
      await statusAfter(page, () => page.click('#copyTrialWorksProtocolBtn'));
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      assert.equal(copied, (await page.evaluate(() => __KORVANTA_PAGE__.lookup('trialWorksMarkdown')())) + '\n');
      const lines = copied.split('\n');
      assert.deepEqual(lines.slice(0, 5), [
        '# TrialWorks · dezize-dara-v1', '', '- Expérience : ' + first.experiment.experiment_id, '- Niveau demandé : exploratoire',
        '- Seeds identiques : 17011, 17029, 17047',
      ]);
      assert.ok(lines.includes('- Tests holdout scellés : non'));
      assert.deepEqual(lines.slice(lines.indexOf('## Stacks candidates') + 1, -4), ['- Codex CLI seul : disponible', '- Modèle Ollama local : disponible']);
      assert.deepEqual(lines.slice(-3), ['Protocole SHA-256 : ' + first.experiment.protocol_digest, 'Expérience SHA-256 : ' + first.experiment.integrity.digest, '']);
      await statusAfter(page, () => page.click('#copyTrialWorksJsonBtn'));
      assert.deepEqual(JSON.parse(await page.evaluate(() => navigator.clipboard.readText())), first);

      // a first seal asks nothing, and forgets the experiment compiled without it
      const after = () => page.$$eval('#refreshTrialWorksVaultBtn, #clearTrialWorksVaultBtn', (buttons) => buttons.map((button) => button.getBoundingClientRect().left));
      const beside = await after();
      const [sealed] = await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
      assert.equal(sealed, 'Suite cachée scellée localement');
      assert.equal(await vaultBadge(page), 'scellée localement');
      assert.equal(await textOf(page, '#sealTrialWorksVaultBtn'), 'Remplacer la suite');
      // the shorter label moves neither button beside it
      assert.deepEqual(await after(), beside);
      assert.match(await textOf(page, '#trialWorksVaultBox'), /^hs-[0-9a-f]{24}5 seeds privés · 5 familles de checks · SHA-256 [0-9a-f]{12}…[0-9a-f]{8}Contenu non renvoyé/);
      assert.equal(await held(page), null);
      assert.equal(await badge(page), 'prêt à préparer');
      assert.ok(fs.existsSync(path.join(dataDir, VAULT_FILE)));
      const receipt = await page.evaluate(() => __KORVANTA_PAGE__.lookup('trialWorksVaultReceipt')());

      await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
      const second = await held(page);
      assert.equal(second.experiment.protocol.hidden_suite.status, 'locally_sealed');
      assert.equal(second.experiment.protocol.hidden_suite.receipt_digest, receipt.integrity.digest);
      assert.ok((await boxText(page)).includes('Suite privée réservée au holdout Ollama après gel du code'));
      await screenshot(page, 'trialworks-vault-1360.png', 1360, '.trialworks-vault');
      await screenshot(page, 'trialworks-experiment-1360.png', 1360, '#trialWorksBox');
      await screenshot(page, 'trialworks-vault-420.png', 420, '.trialworks-vault');
      await screenshot(page, 'trialworks-experiment-420.png', 420, '#trialWorksBox');

      // "Remplacer la suite" answered no: nothing is sent, nothing forgotten
      const seals = commandsSent(commandLog, 'seal_trialworks_hidden_suite');
      const refused = answerNextDialog(page, false);
      await page.click('#sealTrialWorksVaultBtn');
      assert.equal(await refused, REPLACE_QUESTION);
      await painted(page);
      assert.equal(commandsSent(commandLog, 'seal_trialworks_hidden_suite'), seals);
      assert.equal((await held(page)).experiment.experiment_id, second.experiment.experiment_id);
      assert.equal(await badge(page), 'exploratoire prêt');

      // answered yes: a new suite, and the experiment bound to the old one is forgotten
      const accepted = answerNextDialog(page, true);
      const [replaced] = await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Remplacement/);
      assert.equal(await accepted, REPLACE_QUESTION);
      assert.equal(replaced, 'Suite cachée remplacée');
      assert.equal(commandsSent(commandLog, 'seal_trialworks_hidden_suite'), seals + 1);
      const newer = await page.evaluate(() => __KORVANTA_PAGE__.lookup('trialWorksVaultReceipt')());
      assert.notEqual(newer.suite_id, receipt.suite_id);
      assert.equal(await held(page), null);
      assert.equal(await badge(page), 'prêt à préparer');

      // the experiment's "Effacer" resets the form
      await page.selectOption('#trialWorksClaimLevel', 'scientific');
      await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
      assert.equal(await badge(page), 'préflight bloqué');
      assert.ok((await boxText(page)).includes('Bloqué : suite cachée locale non isolée des workers'));
      const [cleared] = await statusAfter(page, () => page.click('#clearTrialWorksBtn'));
      assert.equal(cleared, 'TrialWorks effacé');
      assert.deepEqual(
        await page.evaluate(() => [
          document.getElementById('trialWorksClaimLevel').value,
          document.getElementById('trialWorksSeedCount').value,
          [...document.querySelectorAll('input[name="trialWorksStack"]')].filter((box) => box.checked).map((box) => box.value),
        ]),
        ['exploratory', '3', ['codex-solo', 'claude-solo', 'hermes-codex-claude']],
      );
      assert.equal(await held(page), null);

      // the vault's "Effacer" asks, then the suite is gone
      const asked = answerNextDialog(page, true);
      const [gone] = await statusAfter(page, () => page.click('#clearTrialWorksVaultBtn'));
      assert.equal(await asked, CLEAR_QUESTION);
      assert.equal(gone, 'Suite cachée locale effacée');
      assert.equal(await vaultBadge(page), 'non scellée');
      assert.equal(fs.existsSync(path.join(dataDir, VAULT_FILE)), false);
      await screenshot(page, 'trialworks-start-1360.png', 1360, '.trialworks-panel');
    });
  });

  test('a damaged vault is shown, refuses the compile and can be cleared; a whole float does not survive the page', { timeout: 300_000 }, async () => {
    const work = makeTempDir('kvh-trialworks-e2e-');
    const dataDir = path.join(work, 'data');
    fs.mkdirSync(dataDir, { recursive: true });
    fs.writeFileSync(path.join(dataDir, VAULT_FILE), '{"schema": ');
    const text = fixturesText();
    await withAppPage({ dataDir }, async (page) => {
      await waitText(page, 'trialWorksVaultState', 'vault refusé');
      const damage = (await textOf(page, '#trialWorksVaultBox')).replace(/^Suite cachée non fiable/, '');
      assert.match(damage, /^Hidden Suite locale corrompue: /);
      assert.doesNotMatch(damage, new RegExp(dataDir.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
      await placeInputs(page, text);
      await openPanel(page);
      const [refusal, tone] = await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
      assert.deepEqual([refusal, tone], ['TrialWorks : ' + damage, 'bad']);
      assert.equal(await boxText(page), 'Expérience non préparée' + damage);

      const asked = answerNextDialog(page, true);
      await statusAfter(page, () => page.click('#clearTrialWorksVaultBtn'));
      assert.equal(await asked, CLEAR_QUESTION);
      assert.equal(await vaultBadge(page), 'non scellée');
      assert.equal(fs.existsSync(path.join(dataDir, VAULT_FILE)), false);
      const [compiled] = await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
      assert.equal(compiled, 'Expérience TrialWorks prête, sans exécution');

      // the router result holding 8.0 reaches the core as 8: its digest no longer matches
      await placeInputs(page, text, 'workstack', 'router_result_whole_float');
      const [float] = await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
      assert.equal(float, 'TrialWorks : Empreinte Zuderorire Rerude incoherente.');
    });
  });
});

describe('TrialWorks local stack without a routed model through the page host', () => {
  const NO_SCAN =
    "Ce PC n'est pas encore analysé : lance d'abord « Analyser ce PC » pour trouver ses modèles Ollama, puis « Détecter et proposer » " +
    'dans Affecter les rôles (Zuderorire Rerude). Le modèle de la stack locale se choisit ensuite dans « Candidat Ollama local ».';
  const CANDIDATE_NO_SCAN =
    "Aucun modèle Ollama n'est routé et ce PC n'est pas encore analysé : lance d'abord « Analyser ce PC », puis Zuderorire Rerude (« Affecter les rôles »).";
  // The hint as read: the box's text, then its controls.
  const hint = (page) =>
    page.evaluate(() => {
      const box = document.getElementById('trialWorksBox');
      const row = box.querySelector('.row-actions');
      return { text: box.firstChild.textContent, controls: row ? [...row.children].map((control) => control.textContent) : [] };
    });

  test('"Modèle Ollama local" ticked: the hint says to scan first, takes the person to the model select, and follows the scan', { timeout: 300_000 }, async () => {
    const work = makeTempDir('kvh-trialworks-local-e2e-');
    // the router's documents with no local model routed
    const fixtures = JSON.parse(fixturesText());
    fixtures.router_no_local = {
      ...fixtures.router_result,
      candidates: fixtures.router_result.candidates.filter((candidate) => !candidate.id.startsWith('local-model:')),
    };
    const env = { PATH: `${doublesBin}:${plainPath()}` };
    await withAppPage({ dataDir: path.join(work, 'data'), dialogs: 'accept', env }, async (page) => {
      await waitText(page, 'trialWorksVaultState', 'non scellée');
      await placeInputs(page, JSON.stringify(fixtures), 'workstack', 'router_no_local');
      await page.click('[data-workspace-tab-target="workflows"]');
      await page.selectOption('#workspaceSectionSelect', '.trialworks-panel');
      await page.check('input[name="trialWorksStack"][value="ollama-local"]');
      assert.equal(await badge(page), 'modèle local requis');
      assert.deepEqual(await hint(page), { text: NO_SCAN, controls: ['Analyser ce PC', 'Choisir le modèle local'] });
      assert.equal(await page.isDisabled('#compileTrialWorksBtn'), true);
      assert.equal(await page.evaluate(() => document.getElementById('trialWorksExecutionDetails').open), false);
      await screenshot(page, 'trialworks-local-model-hint-1360.png', 1360, '#trialWorksBox');
      await screenshot(page, 'trialworks-local-model-hint-420.png', 420, '#trialWorksBox');

      // to the model's select: its block opened, the select in view, and the
      // line under it (the select holds no model yet) focused
      await page.click('text=Choisir le modèle local');
      const reached = await page.evaluate(() => {
        const select = document.getElementById('trialWorksCandidateModel').getBoundingClientRect();
        return {
          open: document.getElementById('trialWorksExecutionDetails').open,
          inView: select.top >= 0 && select.bottom <= window.innerHeight,
          focused: document.activeElement.id,
          says: document.activeElement.textContent,
        };
      });
      assert.deepEqual(reached, { open: true, inView: true, focused: 'trialWorksCandidateBox', says: CANDIDATE_NO_SCAN });
      await screenshot(page, 'trialworks-local-model-select-1360.png', 1360, '.trialworks-candidate');

      // the first step done from the hint: the scan finds the stand-in's models, the routing is what is missing
      await page.click('#trialWorksBox >> text=Analyser ce PC');
      await page.waitForFunction(() => document.getElementById('machineKey').textContent !== 'non scannée');
      await page.waitForFunction(() => !document.getElementById('essentialAnalyzeBtn').disabled);
      const scanned = await hint(page);
      assert.match(scanned.text, /^Le scan de ce PC trouve \d+ modèles? Ollama, mais le routage n'en a affecté aucun à la stack locale : relance d'abord « Détecter et proposer » dans Affecter les rôles \(Zuderorire Rerude\), puis choisis le modèle dans « Candidat Ollama local »\.$/);
      assert.deepEqual(scanned.controls, ['Affecter les rôles', 'Choisir le modèle local']);
      // which opens the router's panel
      await page.click('#trialWorksBox >> text=Affecter les rôles');
      await page.waitForFunction(() => document.querySelector('.capability-router-panel').getBoundingClientRect().top < window.innerHeight);
    });
    fs.rmSync(work, { recursive: true, force: true });
  });
});

describe('TrialWorks workspaces, isolation and pilot through the page host', () => {
  test('prepare, probe with real bubblewrap, the pilot asked no then yes, a stale batch, and "Effacer", by clicks', { timeout: 300_000 }, async () => {
    const work = makeTempDir('kvh-trialworks-steps-e2e-');
    const dataDir = path.join(work, 'data');
    const commandLog = path.join(work, 'commands.log');
    const text = fixturesText();
    await withAppPage({ dataDir, commandLog }, async (page) => {
      // the start-up's silent load of the empty sandbox
      await waitText(page, 'trialWorksSandboxState', 'préflight requis');
      assert.deepEqual(await stepBadges(page), ['préflight requis', 'workspaces requis', 'préflight requis']);
      assert.deepEqual(await stepsEnabled(page), ['refreshTrialWorksSandboxBtn']);
      await compileWithLocalStack(page, text);
      assert.equal(await textOf(page, '#trialWorksSandboxState'), 'prêts à matérialiser');
      assert.deepEqual(await stepsEnabled(page), ['prepareTrialWorksSandboxBtn', 'refreshTrialWorksSandboxBtn']);

      // "Préparer les espaces": one fresh workspace per stack and seed, bound to this experiment
      const [prepared, tone] = await statusAfter(page, () => page.click('#prepareTrialWorksSandboxBtn'), /^Préparation des workspaces/);
      assert.deepEqual([prepared, tone], ['Workspaces TrialWorks préparés', 'ok']);
      assert.equal(await textOf(page, '#trialWorksSandboxState'), 'workspaces vérifiés');
      assert.match(await textOf(page, '#trialWorksSandboxBox'),
        /^6 espaces frais liés au préflight2 stacks × 3 seeds publics · starter SHA-256 vérifiéAucun chemin exposé · aucun worker lancé · processus, réseau et accès au vault non isolés · SHA-256 [0-9a-f]{12}…[0-9a-f]{8}$/);
      assert.ok(fs.statSync(path.join(dataDir, SANDBOX_ROOT)).isDirectory());
      assert.equal(await textOf(page, '#trialWorksIsolationState'), 'à tester');
      assert.equal(await textOf(page, '#trialWorksRunnerState'), 'préflight requis');
      assert.ok((await stepsEnabled(page)).includes('probeTrialWorksIsolationBtn'));
      assert.ok(!(await stepsEnabled(page)).includes('runTrialWorksPilotBtn'));
      const receipt = await page.evaluate(() => __KORVANTA_PAGE__.lookup('trialWorksSandboxReceipt')());
      assert.match(receipt.batch_id, /^twsb-[0-9a-f]{24}$/);

      // "Tester l'isolation": the real canary under bubblewrap
      const [probed, probeTone] = await statusAfter(page, () => page.click('#probeTrialWorksIsolationBtn'), /^Test du backend/);
      assert.deepEqual([probed, probeTone], ["Canari d'isolation TrialWorks vérifié", 'ok']);
      assert.equal(await textOf(page, '#trialWorksIsolationState'), 'canari isolé vérifié');
      const isolationBox = await textOf(page, '#trialWorksIsolationBox');
      assert.match(isolationBox, / · canari réussiNamespaces utilisateur, montage, réseau et processus séparés · écriture limitée au workspace · racine hôte masquée.* · aucun worker lancé par ce canari · pilote technique séparé disponible · aucune conclusion scientifique$/);
      const isolation = await page.evaluate(() => __KORVANTA_PAGE__.lookup('trialWorksIsolationResult')());
      assert.equal(isolation.selected_backend, 'linux-bwrap-native');
      assert.equal(await textOf(page, '#trialWorksRunnerState'), 'prêt sur consentement');
      assert.equal(fs.existsSync(path.join(dataDir, 'trialworks-isolation-probe-v1')), false);

      // "Lancer le pilote" answered no: nothing is sent
      const refused = answerNextDialog(page, false);
      await page.click('#runTrialWorksPilotBtn');
      assert.equal(await refused, PILOT_QUESTION);
      await painted(page);
      assert.equal(commandsSent(commandLog, 'run_trialworks_reference_pilot'), 0);
      assert.equal(await textOf(page, '#trialWorksRunnerState'), 'prêt sur consentement');

      // answered yes: the reference worker and the evaluator run under bubblewrap
      const accepted = answerNextDialog(page, true);
      const [piloted, pilotTone] = await statusAfter(page, () => page.click('#runTrialWorksPilotBtn'), /^Exécution du pilote/);
      assert.equal(await accepted, PILOT_QUESTION);
      assert.equal(commandsSent(commandLog, 'run_trialworks_reference_pilot'), 1);
      assert.deepEqual([piloted, pilotTone], ['Pilote isolé TrialWorks vérifié', 'ok']);
      assert.equal(await textOf(page, '#trialWorksRunnerState'), 'transport isolé vérifié');
      assert.match(await textOf(page, '#trialWorksRunnerBox'),
        new RegExp(String.raw`^Worker de référence réussi · évaluateur indépendant 6\/6linux-bwrap-native · worker ${FIGURE} ms · vérification ${FIGURE} ms · soumission montée en lecture seuleAucun Codex, Claude, Hermes ou modèle local exécuté`));
      assert.deepEqual(fs.readdirSync(path.join(dataDir, PILOT_ROOT)), []);
      for (const [name, width, selector] of [
        ['trialworks-steps-1360.png', 1360, '.trialworks-sandbox'],
        ['trialworks-steps-420.png', 420, '.trialworks-sandbox'],
        ['trialworks-pilot-420.png', 420, '.trialworks-runner'],
      ]) await screenshot(page, name, width, selector);

      // a recompile of another experiment: the batch is stale and the isolation cannot be tested again
      await page.selectOption('#trialWorksSeedCount', '1');
      await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
      assert.equal(await textOf(page, '#trialWorksSandboxState'), 'batch ancien');
      assert.equal(await page.evaluate(() => document.getElementById('trialWorksSandboxBox').className), 'trialworks-sandbox-box empty');
      assert.match(await textOf(page, '#trialWorksSandboxBox'), /^6 espaces frais à remplacer/);
      assert.equal(await textOf(page, '#trialWorksIsolationState'), 'canari isolé vérifié');
      assert.equal(await textOf(page, '#trialWorksIsolationBox'), isolationBox);
      assert.equal(await textOf(page, '#trialWorksRunnerState'), 'préflight requis');
      assert.deepEqual(await stepsEnabled(page), ['prepareTrialWorksSandboxBtn', 'refreshTrialWorksSandboxBtn', 'clearTrialWorksSandboxBtn']);
      assert.equal(await executionSummary(page), '1 étape à corriger');
      await screenshot(page, 'trialworks-stale-1360.png', 1360, '.trialworks-sandbox');

      // "Vérifier" reads the same batch again; replacing it is asked first
      const [checked] = await statusAfter(page, () => page.click('#refreshTrialWorksSandboxBtn'), /^Vérification des workspaces/);
      assert.equal(checked, 'Workspaces TrialWorks vérifiés');
      assert.equal(await textOf(page, '#trialWorksSandboxState'), 'batch ancien');
      const replace = answerNextDialog(page, true);
      const [replaced] = await statusAfter(page, () => page.click('#prepareTrialWorksSandboxBtn'), /^Remplacement des workspaces/);
      assert.equal(await replace, SANDBOX_REPLACE_QUESTION);
      assert.equal(replaced, 'Workspaces TrialWorks remplacés');
      assert.match(await textOf(page, '#trialWorksSandboxBox'), /^2 espaces frais liés au préflight2 stacks × 1 seeds publics/);
      assert.ok((await stepsEnabled(page)).includes('probeTrialWorksIsolationBtn'));

      // the workspaces' "Effacer" asks, then the sandbox is gone
      const asked = answerNextDialog(page, true);
      const [gone] = await statusAfter(page, () => page.click('#clearTrialWorksSandboxBtn'));
      assert.equal(await asked, SANDBOX_CLEAR_QUESTION);
      assert.equal(gone, 'Workspaces TrialWorks effacés');
      assert.equal(await textOf(page, '#trialWorksSandboxState'), 'prêts à matérialiser');
      assert.equal(fs.existsSync(path.join(dataDir, SANDBOX_ROOT)), false);
      assert.equal(await textOf(page, '#trialWorksIsolationState'), 'canari isolé vérifié');
      assert.deepEqual(await stepsEnabled(page), ['prepareTrialWorksSandboxBtn', 'refreshTrialWorksSandboxBtn']);
    });
  });

  test('an unusable sandbox is shown at start-up, keeps the later steps disabled, and "Effacer" removes it', { timeout: 300_000 }, async () => {
    const work = makeTempDir('kvh-trialworks-steps-e2e-');
    const dataDir = path.join(work, 'data');
    const root = path.join(dataDir, SANDBOX_ROOT);
    fs.mkdirSync(root, { recursive: true });
    fs.writeFileSync(path.join(root, 'active.json'), '{"schema": ');
    fs.writeFileSync(path.join(root, 'active.json.bak'), '[]');
    await withAppPage({ dataDir }, async (page) => {
      await waitText(page, 'trialWorksSandboxState', 'sandbox refusé');
      const damage = (await textOf(page, '#trialWorksSandboxBox')).replace(/^Espaces non fiables/, '');
      assert.match(damage, /^Sandbox et backup invalides: /);
      assert.doesNotMatch(damage, new RegExp(dataDir.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
      assert.deepEqual(await stepsEnabled(page), ['refreshTrialWorksSandboxBtn', 'clearTrialWorksSandboxBtn']);
      assert.deepEqual((await stepBadges(page)).slice(1), ['workspaces requis', 'préflight requis']);
      await openPanel(page);
      const asked = answerNextDialog(page, true);
      const [cleared, tone] = await statusAfter(page, () => page.click('#clearTrialWorksSandboxBtn'));
      assert.equal(await asked, SANDBOX_CLEAR_QUESTION);
      assert.deepEqual([cleared, tone], ['Workspaces TrialWorks effacés', 'ok']);
      assert.equal(await textOf(page, '#trialWorksSandboxState'), 'préflight requis');
      assert.equal(fs.existsSync(root), false);
    });
  });
});

const RUNTIME_FOLDER = 'trialworks-runtime-probe-v1';
const NPX_INSTALL = 'npx --yes playwright install --with-deps chromium';

// Two stacks compiled, their workspaces prepared and the isolation probed
// with real bubblewrap, by clicks.
async function isolate(page, text) {
  await compileWithLocalStack(page, text);
  await statusAfter(page, () => page.click('#prepareTrialWorksSandboxBtn'), /^Préparation des workspaces/);
  const [probed] = await statusAfter(page, () => page.click('#probeTrialWorksIsolationBtn'), /^Test du backend/);
  assert.equal(probed, "Canari d'isolation TrialWorks vérifié");
}

// The page host in a mount namespace of its own where an empty tmpfs covers
// /usr/lib/chromium, so neither the host nor what it starts finds the
// machine's Chromium (propagation is private: nothing changes outside).
// The browser that drives the page is started outside and keeps it.
// BODY(page) on that host's page, as withAppPage.
async function withPageWithoutChromium(dataDir, commandLog, body) {
  const flag = process.getuid() === 0 ? '-m' : '-rm';
  const hide = 'mount -t tmpfs -o mode=0755 tmpfs /usr/lib/chromium';
  const check = spawnSync('unshare', [flag, '--propagation', 'private', 'sh', '-c', `${hide} && ! test -e /usr/lib/chromium/chromium`], { encoding: 'utf8' });
  if (check.status !== 0) {
    throw new Error(`cannot hide /usr/lib/chromium in a mount namespace here (unshare ${flag}): ${check.error || check.stderr || `exit ${check.status}`}`);
  }
  const wrap = ['unshare', flag, '--propagation', 'private', 'sh', '-c', `${hide} && exec "$0" "$@"`];
  await withAppPage({ dataDir, commandLog, wrap }, body);
}

describe('TrialWorks Chromium step through the page host', () => {
  test('"Vérifier Chromium" starts the machine\'s Chromium under bubblewrap: verified, nothing to copy', { timeout: 300_000 }, async () => {
    const work = makeTempDir('kvh-trialworks-chromium-e2e-');
    const dataDir = path.join(work, 'data');
    const text = fixturesText();
    await withAppPage({ dataDir }, async (page) => {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
      await waitText(page, 'trialWorksSandboxState', 'préflight requis');
      assert.deepEqual(await runtimeStep(page), {
        badge: 'isolation requise', box: "Teste d'abord l'isolation Bubblewrap sous Linux ou WSL.", probe: 'disabled', copy: 'hidden',
      });
      await isolate(page, text);
      assert.deepEqual(await runtimeStep(page), {
        badge: 'à vérifier', box: 'Vérifie maintenant que Chromium démarre réellement dans le runtime isolé.', probe: 'enabled', copy: 'hidden',
      });

      const [checked, tone] = await statusAfter(page, () => page.click('#probeTrialWorksRuntimeBtn'), /^Vérification de Chromium/);
      assert.deepEqual([checked, tone], ['Chromium isolé vérifié', 'ok']);
      const step = await runtimeStep(page);
      assert.deepEqual([step.badge, step.probe, step.copy], ['Chromium vérifié', 'enabled', 'hidden']);
      assert.match(step.box, new RegExp(`^Chromium headless démarre dans Linuxinstallation système · canari ${figurePattern({ fromOne: true })} ms · réseau isolé par BubblewrapAucun worker, secret ou dépôt utilisateur transmis · aucune installation lancée par Korvanta$`));
      assert.equal(await page.evaluate(() => document.getElementById('trialWorksRuntimeBox').className), 'trialworks-runtime-box');
      assert.equal(fs.existsSync(path.join(dataDir, RUNTIME_FOLDER)), false);
      assert.equal(await executionSummary(page), '3/6 vérifiées · 2 à préparer');
      await statusAfter(page, () => page.click('#copyTrialWorksProtocolBtn'));
      assert.ok((await page.evaluate(() => navigator.clipboard.readText())).split('\n').includes('- Chromium isolé : canari headless vérifié sans réseau'));
      for (const [name, width] of [['trialworks-chromium-ready-1360.png', 1360], ['trialworks-chromium-ready-420.png', 420]]) {
        await screenshot(page, name, width, '.trialworks-isolation');
      }

      // a new isolation probe forgets the report
      await statusAfter(page, () => page.click('#probeTrialWorksIsolationBtn'), /^Test du backend/);
      assert.equal((await runtimeStep(page)).badge, 'à vérifier');
      assert.equal(await page.evaluate(() => __KORVANTA_PAGE__.lookup('trialWorksRuntimeResult')()), null);
    });
  });

  test('with /usr/lib/chromium hidden from the core: the guided install, and "Copier la commande" only copies it', { timeout: 300_000 }, async () => {
    const work = makeTempDir('kvh-trialworks-chromium-e2e-');
    const dataDir = path.join(work, 'data');
    const commandLog = path.join(work, 'commands.log');
    const text = fixturesText();
    await withPageWithoutChromium(dataDir, commandLog, async (page) => {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
      await waitText(page, 'trialWorksSandboxState', 'préflight requis');
      await isolate(page, text);

      const [checked, tone] = await statusAfter(page, () => page.click('#probeTrialWorksRuntimeBtn'), /^Vérification de Chromium/);
      assert.deepEqual([checked, tone], ['Chromium doit être installé dans Linux/WSL', 'warn']);
      assert.deepEqual(await runtimeStep(page), {
        badge: 'installation guidée',
        box: 'Chromium absent dans Linux/WSL : installez le paquet chromium' +
          'npx est disponible dans ce runtime. La commande officielle Playwright installe Chromium et ses dépendances après votre confirmation.' +
          'La commande reste inactive tant que vous ne la collez pas vous-même dans le terminal.',
        probe: 'enabled',
        copy: 'shown',
      });
      assert.equal(fs.existsSync(path.join(dataDir, RUNTIME_FOLDER)), false);
      assert.equal(await executionSummary(page), '2/6 vérifiées · 3 à préparer');
      for (const [name, width] of [['trialworks-chromium-guided-1360.png', 1360], ['trialworks-chromium-guided-420.png', 420]]) {
        await screenshot(page, name, width, '.trialworks-isolation');
      }

      // "Copier la commande": the command on the clipboard, nothing sent to the core
      const sent = fs.readFileSync(commandLog, 'utf8');
      const [copied, copyTone] = await statusAfter(page, () => page.click('#copyTrialWorksRuntimeCommandBtn'));
      assert.deepEqual([copied, copyTone], ["Commande d'installation Chromium copiée", 'ok']);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), NPX_INSTALL);
      await painted(page);
      assert.equal(fs.readFileSync(commandLog, 'utf8'), sent);
      assert.equal(commandsSent(commandLog, 'probe_trialworks_runtime'), 1);
    });
  });
});
