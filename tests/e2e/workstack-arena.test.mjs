// chromium-sandbox: the Codex pilot's gates run Chromium inside bubblewrap, apart from the other such files (scripts/test).
// The workstack arena and its human review clicked as a person clicks them,
// through the page host: a Planka card composed and routed to the fake agent
// tools (on the login shell's path only, API keys in the host's
// environment), the TrialWorks steps done through their own panels, both consents
// ticked, the pilot's question refused (nothing sent) then accepted (the
// fake Codex writes the reference game, the real gates check it), the
// receipt copied; one box ticked then both, the decision recorded and
// locked, the review cleared; a second card drops the whole chain.
// Screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { composeAndRoute, installCodexStandIn, loginHome, openSection, profileTroubles, runningJobs, shots, startPlanka, TWO_CARD_BOARD } from './support/agent-steps.mjs';
import { coreAnswers, copiedBy, makeTempDir, painted, plainPath, statusAfter, textOf, withAppPage } from './support/page-host.mjs';
import { PILOT_QUESTION, answerNextDialog, openPanel } from './support/trialworks-steps.mjs';

const KEY = 'fixture-key-workstack-7Qa2';

const ARENA_QUESTION =
  'Lancer le pilote Codex CLI ?\n\nCe run peut consommer le quota ou le coût associé à votre connexion Codex. Korvanta ne peut ni le mesurer ni le rembourser. Un seul Dezize Dara jetable sera modifié et exécuté.';

// The fake agent tools in one folder, first on the login shell's path (the
// home's .profile) and absent from the host's. "codex" is the fake Codex
// CLI: it answers its version probe, and in its run checks its sign-in and
// writes the reference game (marked as a candidate); it fails on seeing an
// API key. The .profile also changes folder, exports a key, reads standard
// input, prints the old fixed marker and a version, and leaves a job out of
// its session: none of it may reach the tool or outlive the host's calls.
function installTools(root) {
  const tools = installCodexStandIn(root);
  const troubles = profileTroubles(root);
  const home = loginHome(root, tools, troubles.text);
  fs.mkdirSync(path.join(home, '.codex'));
  fs.writeFileSync(path.join(home, '.codex', 'auth.json'), '{}\n');
  return { home, tools, troubles };
}

const KEYS = { OPENAI_API_KEY: 'sk-fixture-openai', ANTHROPIC_API_KEY: 'sk-fixture-anthropic', GITHUB_TOKEN: 'ghp_fixture' };

const held = (page, name) => page.evaluate((member) => window.__KORVANTA_PAGE__.lookup(member)(), name);

test('a Codex pilot run from a board card, its receipt reviewed, then the chain dropped by a second card', { timeout: 600_000 }, async () => {
  const root = makeTempDir('kvh-workstack-arena-');
  const { home, tools, troubles } = installTools(root);
  const codexLog = path.join(tools, 'codex-log');
  const planka = await startPlanka(TWO_CARD_BOARD, KEY);
  try {
    await withAppPage(
      { dataDir: path.join(root, 'data'), env: { ...KEYS, HOME: home, PATH: plainPath() } },
      async (page) => {
        const wire = coreAnswers(page);
        await page.waitForFunction(() => document.getElementById('trialWorksVaultState').textContent === 'non scellée');
        // ---- board, composer, router ----
        const routed = await composeAndRoute(page, planka, KEY);
        assert.equal(routed, 'Zuderorire Rerude : proposition complète');
        assert.deepEqual(runningJobs(troubles.jobs), [], 'the profile left nothing running');
        // Both probes of the fake Codex answered: no key reached it.
        const codexTiles = await page.$$eval('#capabilityRouterBox .capability-candidate', (list) =>
          list.map((tile) => tile.innerText.split('\n').filter(Boolean)).filter(([label]) => label.startsWith('Codex CLI')),
        );
        assert.deepEqual(codexTiles, [
          ['Codex CLI · Linux', 'Linux · 0.50.0', 'détecté'],
          ['Codex CLI · WSL', 'WSL par défaut · 0.50.0', 'détecté'],
        ]);

        // ---- the TrialWorks steps, through their own panels ----
        await openPanel(page);
        await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
        const [experiment] = await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/);
        assert.equal(experiment, 'Expérience TrialWorks prête, sans exécution');
        await statusAfter(page, () => page.click('#prepareTrialWorksSandboxBtn'), /^Préparation des workspaces/);
        const [probed] = await statusAfter(page, () => page.click('#probeTrialWorksIsolationBtn'), /^Test du backend/);
        assert.equal(probed, "Canari d'isolation TrialWorks vérifié");
        const pilotAsked = answerNextDialog(page, true);
        const [piloted] = await statusAfter(page, () => page.click('#runTrialWorksPilotBtn'), /^Exécution du pilote/);
        assert.equal(await pilotAsked, PILOT_QUESTION);
        assert.equal(piloted, 'Pilote isolé TrialWorks vérifié');
        const [checked] = await statusAfter(page, () => page.click('#probeTrialWorksRuntimeBtn'), /^Vérification de Chromium/);
        assert.equal(checked, 'Chromium isolé vérifié');

        // ---- the arena ----
        await openSection(page, '.workstack-arena-panel');
        assert.equal(await textOf(page, '#workstackArenaState'), '2 prérequis');
        const options = await page.$$eval('#workstackArenaCandidate option', (list) => list.map((option) => option.value));
        assert.equal(options.length, 1);
        assert.match(options[0], /^codex-cli:/);
        await shots(page, 'workstack-arena-missing', 'workstackArenaBox');
        await page.check('#workstackArenaQuotaConsent');
        await page.check('#workstackArenaExecutionConsent');
        assert.equal(await textOf(page, '#workstackArenaState'), 'prêt sur consentement');
        await shots(page, 'workstack-arena-ready', 'workstackArenaBox');

        const refused = answerNextDialog(page, false);
        await page.click('#runWorkstackArenaBtn');
        assert.equal(await refused, ARENA_QUESTION);
        await painted(page);
        assert.deepEqual(await wire.calls('run_workstack_arena_codex_pilot'), []);
        assert.equal(await textOf(page, '#workstackArenaState'), 'prêt sur consentement');

        const accepted = answerNextDialog(page, true);
        const [ran, ranKind] = await statusAfter(page, () => page.click('#runWorkstackArenaBtn'), /^Pilote Vodavarur Arena : Codex construit/, 300_000);
        assert.equal(await accepted, ARENA_QUESTION);
        assert.deepEqual([ran, ranKind], ['Pilote Codex vérifié dans Vodavarur Arena', 'ok']);
        // The one run of the tool found on the login path, signed in through
        // its home, without the host's keys.
        const logged = fs.readFileSync(codexLog, 'utf8');
        assert.equal(logged.match(/^sha256 /gm)?.length, 1, logged);
        assert.ok(logged.includes(`\nenv HOME=${home}\n`), logged);
        for (const name of Object.keys(KEYS)) assert.ok(!logged.includes(`\nenv ${name}=`), name);
        // In its workspace, on its whole instruction; nothing in the profile's folder.
        const result = await held(page, 'workstackArenaResult');
        assert.equal(logged.match(/^sha256 (.*)$/m)[1], result.execution.prompt_sha256);
        assert.match(logged, new RegExp(`\ncwd ${path.join(root, 'data')}/.*/workspace\n`));
        assert.deepEqual(fs.readdirSync(troubles.elsewhere), []);
        assert.deepEqual(runningJobs(troubles.jobs), [], 'the profile left nothing running');
        assert.equal(await textOf(page, '#workstackArenaState'), 'pilote Codex vérifié');
        assert.deepEqual([await page.isChecked('#workstackArenaQuotaConsent'), await page.isChecked('#workstackArenaExecutionConsent')], [false, false]);
        const tiles = await page.$$eval('#workstackArenaBox .workstack-arena-proof', (list) => list.map((tile) => tile.innerText.split('\n').filter(Boolean)));
        assert.deepEqual(tiles, [
          ['Worker', 'Codex exécuté', '1 essai borné'], ['Structure', '7/7', 'contrôles statiques'],
          ['Gameplay', '39/39', '3 formats Chromium'], ['Coût / quota', 'Inconnu', 'connexion CLI utilisateur'],
        ]);
        const receipt = await copiedBy(page, () => page.click('#copyWorkstackArenaBtn'));
        const runId = (await held(page, 'workstackArenaResult')).run_id;
        assert.ok(receipt.startsWith(`# Reçu Vodavarur Arena · pilote Codex\n\n- Run : ${runId}\n`), receipt);
        assert.match(receipt, /\n- Contrôle statique : 7\/7\n- Jeu Chromium : 39\/39 · 3 formats\n- Soumission SHA-256 : [0-9a-f]{64}\n/);
        assert.ok(receipt.endsWith('ni une autorisation de livraison.\n'));
        await shots(page, 'workstack-arena-receipt', 'workstackArenaBox');

        // ---- the review ----
        assert.equal(await page.isVisible('#workstackReviewPanel'), true);
        await page.click('#workstackReviewPanel > summary');
        await page.check('#workstackReviewReceiptAck');
        assert.equal(await textOf(page, '#workstackReviewState'), '2 accusés requis');
        assert.equal(await page.isDisabled('#recordWorkstackReviewBtn'), true);
        await page.check('#workstackReviewLimitsAck');
        assert.equal(await textOf(page, '#workstackReviewState'), 'prête à signer');
        const [recorded, recordedKind] = await statusAfter(page, () => page.click('#recordWorkstackReviewBtn'));
        assert.deepEqual([recorded, recordedKind], ['Revue humaine : Accepté pour comparaison', 'ok']);
        assert.equal(await textOf(page, '#workstackReviewState'), 'accepté pour comparaison');
        assert.deepEqual(
          await page.$$eval('#workstackReviewBox .workstack-review-flag', (list) => list.map((flag) => flag.innerText.split('\n').filter(Boolean))),
          [['Comparaison', 'autorisée'], ['Livraison', 'interdite'], ['Gagnant', 'non déclaré']],
        );
        assert.equal(await page.isDisabled('#workstackReviewDecision'), true);
        await shots(page, 'workstack-review-verdict', 'workstackReviewBox');
        const [cleared] = await statusAfter(page, () => page.click('#clearWorkstackReviewBtn'));
        assert.equal(cleared, 'Revue humaine effacée');
        assert.equal(await page.isDisabled('#workstackReviewDecision'), false);
        assert.equal(await page.isChecked('#workstackReviewReceiptAck'), false);
        await page.selectOption('#workstackReviewDecision', 'reject_run');
        assert.equal(await textOf(page, '#workstackReviewReason'), 'Reçu public rejeté');
        await page.check('#workstackReviewReceiptAck');
        await page.check('#workstackReviewLimitsAck');
        const [rejected] = await statusAfter(page, () => page.click('#recordWorkstackReviewBtn'));
        assert.equal(rejected, 'Revue humaine : Reçu rejeté');

        // ---- a run the core refuses: no receipt, no review, both consents to give again ----
        const REFUSAL = 'Codex CLI non connecte: authentification requise.';
        await page.route('**/__core/invoke', async (route) => {
          const sent = JSON.parse(route.request().postData() || '{}');
          if (sent.cmd !== 'run_workstack_arena_codex_pilot') return route.continue();
          return route.fulfill({ json: { err: REFUSAL } });
        });
        await page.check('#workstackArenaQuotaConsent');
        await page.check('#workstackArenaExecutionConsent');
        const again = answerNextDialog(page, true);
        const [failed, failedKind] = await statusAfter(page, () => page.click('#runWorkstackArenaBtn'), /^Pilote Vodavarur Arena : Codex construit/);
        assert.equal(await again, ARENA_QUESTION);
        assert.deepEqual([failed, failedKind], ['Vodavarur Arena : ' + REFUSAL, 'bad']);
        assert.equal(await textOf(page, '#workstackArenaState'), 'pilote refusé');
        assert.deepEqual(
          await page.$$eval('#workstackArenaBox > *', (list) => list.map((line) => line.innerText)),
          ['Aucune preuve enregistrée', REFUSAL],
        );
        assert.deepEqual([await page.isChecked('#workstackArenaQuotaConsent'), await page.isChecked('#workstackArenaExecutionConsent')], [false, false]);
        assert.equal(await held(page, 'workstackArenaResult'), null);
        assert.equal(await held(page, 'workstackHumanReviewResult'), null);
        assert.equal(await page.isVisible('#workstackReviewPanel'), false);
        await shots(page, 'workstack-arena-refused', 'workstackArenaBox');
        await page.unroute('**/__core/invoke');

        // ---- a second card: everything after it is gone ----
        await openSection(page, '.board-observer-panel');
        await statusAfter(page, () => page.click('[data-compose-board-card="planka:r2"]'));
        for (const name of ['workstackComposerPlan', 'capabilityRouterResult', 'trialWorksCompileResult', 'workstackArenaResult', 'workstackHumanReviewResult']) {
          assert.equal(await held(page, name), null, name);
        }
        assert.equal(await page.isVisible('#workstackReviewPanel'), false);
        assert.notEqual(await textOf(page, '#workstackArenaState'), 'pilote Codex vérifié');
      },
      { hostile: true },
    );
  } finally {
    await planka.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
