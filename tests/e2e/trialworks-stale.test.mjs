// What a TrialWorks step makes stale, clicked as a person clicks it through
// the page host with the real core: in the order the panel invites
// ("Préparer l'expérience", "Préparer les espaces", then "Sceller 5 seeds
// privés"), the seal says under the hidden-suite step that the experiment
// is stale, and the "Préparer l'expérience" beside that line compiles it
// again against the sealed suite; ticking "Modèle Ollama local" says so
// under the stacks, with the same press. After a restart on the same data
// folder the workspaces step says what the page must make again and opens
// the composer from there, then offers the compile once the plan and the
// routing are back. A line that goes keeps its place, so "Préparer les
// espaces" under it stays where it was when the next line comes in that
// place. Screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import { makeTempDir, screenshotFitting, statusAfter, textOf, withAppPage } from './support/page-host.mjs';
import { answerNextDialog, fixturesText, openPanel } from './support/trialworks-steps.mjs';

const SANDBOX_REPLACE_QUESTION = 'Remplacer le batch de workspaces TrialWorks ? Les espaces actuels seront supprimés.';
const READY = 'Expérience TrialWorks prête, sans exécution';
const OTHER_BATCH = 'Ces espaces ont été préparés pour une autre expérience : « Préparer les espaces » les remplace pour celle-ci.';

const held = (page) => page.evaluate(() => __KORVANTA_PAGE__.lookup('trialWorksCompileResult')());
const waitText = (page, id, text) =>
  page.waitForFunction(([element, expected]) => document.getElementById(element).textContent === expected, [id, text]);

// The page's plan and routing, as the composer and router panels offer them.
async function placeInputs(page, text) {
  await page.evaluate((all) => {
    const fixtures = JSON.parse(all);
    __KORVANTA_PAGE__.provide({ workstackComposerPlan: () => fixtures.workstack, capabilityRouterResult: () => fixtures.router_result });
    __KORVANTA_PAGE__.lookup('renderTrialWorksPanel')();
  }, text);
}

// A fresh page's experiment of two stacks and its workspaces, made by their buttons.
async function experimentWithWorkspaces(page, text) {
  await waitText(page, 'trialWorksVaultState', 'non scellée');
  await placeInputs(page, text);
  await openPanel(page);
  await page.uncheck('input[name="trialWorksStack"][value="hermes-codex-claude"]');
  assert.equal((await statusAfter(page, () => page.click('#compileTrialWorksBtn'), /^Préparation du protocole/))[0], READY);
  assert.equal((await statusAfter(page, () => page.click('#prepareTrialWorksSandboxBtn'), /^Préparation des workspaces/))[0], 'Workspaces TrialWorks préparés');
}

// The stale lines shown: where each stands (its step or the stacks), its
// text, its button and whether the whole line is inside the window.
const staleLines = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.trialworks-panel .trialworks-stale')]
      .filter((line) => line.getClientRects().length > 0)
      .map((line) => {
        const box = line.getBoundingClientRect();
        const button = line.querySelector('button');
        return {
          where: ['stacks', 'vault', 'workspaces'][['#trialWorksStacks', '.trialworks-vault', '.trialworks-sandbox'].findIndex((css) => line.closest(css))] ?? 'elsewhere',
          text: line.querySelector('p').textContent,
          button: [button.textContent, button.disabled ? 'disabled' : 'enabled'],
          inView: box.top >= 0 && box.bottom <= window.innerHeight,
        };
      }),
  );

const screenshot = (page, name, width, selector) =>
  screenshotFitting(page, name, width, selector, '.trialworks-stale, .trialworks-stale *');

// Where a button stands in the panel, in pixels from its top: "Préparer les
// espaces", and the button of the workspaces' line.
const topInPanel = (page, selector) =>
  page.evaluate((css) => {
    const panel = document.querySelector('.trialworks-panel').getBoundingClientRect().top;
    return document.querySelector(css).getBoundingClientRect().top - panel;
  }, selector);
const prepareTop = (page) => topInPanel(page, '#prepareTrialWorksSandboxBtn');
const lineButtonTop = (page) => topInPanel(page, '.trialworks-sandbox .trialworks-stale button');

describe('TrialWorks stale steps through the page host', () => {
  test('the seal after the experiment, then the local stack ticked: the line where the click was, one press back to a ready experiment; then a restart', { timeout: 300_000 }, async () => {
    const work = makeTempDir('kvh-trialworks-stale-e2e-');
    const dataDir = path.join(work, 'data');
    const text = fixturesText();
    await withAppPage({ dataDir }, async (page) => {
      await experimentWithWorkspaces(page, text);
      assert.deepEqual(await staleLines(page), []);

      // the seal: the experiment goes, and the line stands under the hidden-suite step
      assert.equal((await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/))[0], 'Suite cachée scellée localement');
      assert.equal(await held(page), null);
      const sealText = "Le scellement a rendu l'expérience caduque : prépare-la à nouveau. Ensuite, remplace les espaces worker.";
      assert.deepEqual(await staleLines(page), [{ where: 'vault', text: sealText, button: ["Préparer l'expérience", 'enabled'], inView: true }]);
      assert.equal(await textOf(page, '#trialWorksSandboxState'), 'batch ancien');
      assert.ok((await textOf(page, '#trialWorksSandboxBox')).endsWith("Ces espaces appartiennent à l'expérience devenue caduque : prépare-la à nouveau, puis remplace-les ici."));
      assert.ok((await textOf(page, '#trialWorksBox')).includes(sealText), 'the experiment box says it above its own button');
      await screenshot(page, 'trialworks-stale-seal-1360.png', 1360, '.trialworks-vault');
      await screenshot(page, 'trialworks-stale-seal-420.png', 420, '.trialworks-vault');

      // its press: the experiment again, bound to the sealed suite
      const [compiled, tone] = await statusAfter(page, () => page.click('.trialworks-vault .trialworks-stale button'), /^Préparation du protocole/);
      assert.deepEqual([compiled, tone], [READY, 'ok']);
      assert.equal(await textOf(page, '#trialWorksState'), 'exploratoire prêt');
      const receipt = await page.evaluate(() => __KORVANTA_PAGE__.lookup('trialWorksVaultReceipt')());
      const sealed = await held(page);
      assert.deepEqual([sealed.experiment.protocol.hidden_suite.status, sealed.experiment.protocol.hidden_suite.receipt_digest], ['locally_sealed', receipt.integrity.digest]);
      assert.deepEqual(await staleLines(page), []);
      // the next press is in the workspaces step, enabled
      assert.equal(await textOf(page, '#trialWorksSandboxState'), 'batch ancien');
      assert.ok((await textOf(page, '#trialWorksSandboxBox')).endsWith(OTHER_BATCH));
      const replace = answerNextDialog(page, true);
      assert.equal((await statusAfter(page, () => page.click('#prepareTrialWorksSandboxBtn'), /^Remplacement des workspaces/))[0], 'Workspaces TrialWorks remplacés');
      assert.equal(await replace, SANDBOX_REPLACE_QUESTION);
      assert.equal(await textOf(page, '#trialWorksSandboxState'), 'workspaces vérifiés');

      // "Modèle Ollama local" ticked: the line stands under the stacks
      await page.check('input[name="trialWorksStack"][value="ollama-local"]');
      assert.equal(await held(page), null);
      assert.deepEqual(await staleLines(page), [{
        where: 'stacks',
        text: "Cocher « Modèle Ollama local » a rendu l'expérience caduque : prépare-la à nouveau. Ensuite, remplace les espaces worker.",
        button: ["Préparer l'expérience", 'enabled'],
        inView: true,
      }]);
      await screenshot(page, 'trialworks-stale-stacks-1360.png', 1360, '#trialWorksStacks');
      await screenshot(page, 'trialworks-stale-stacks-420.png', 420, '#trialWorksStacks');
      assert.equal((await statusAfter(page, () => page.click('#trialWorksStacks .trialworks-stale button'), /^Préparation du protocole/))[0], READY);
      const local = await held(page);
      assert.deepEqual(local.experiment.candidate_stacks.map((entry) => [entry.key, entry.available]), [['codex-solo', true], ['claude-solo', true], ['ollama-local', true]]);
      assert.deepEqual(await staleLines(page), []);
    });

    // a restart on the same data folder: the suite and the batch are read again, nothing else
    await withAppPage({ dataDir }, async (page) => {
      await waitText(page, 'trialWorksSandboxState', 'batch ancien');
      await openPanel(page);
      assert.match(await textOf(page, '#trialWorksSandboxBox'), /^6 espaces frais à remplacer/);
      assert.deepEqual((await staleLines(page)).map(({ where, text: said, button }) => ({ where, said, button })), [{
        where: 'workspaces',
        said: "La page ne garde plus le board, la Vodavarur, le routage ni l'expérience de ces espaces : lis d'abord le board à nouveau et choisis la carte, puis compose le plan, le routage et l'expérience, et remplace les espaces ici.",
        button: ['Lire le board', 'enabled'],
      }]);
      await screenshot(page, 'trialworks-stale-restart-1360.png', 1360, '.trialworks-sandbox');
      await screenshot(page, 'trialworks-stale-restart-420.png', 420, '.trialworks-sandbox');
      // 420 wide, the line's text wraps: its button stays where it is as the text changes
      await page.setViewportSize({ width: 420, height: 880 });
      const boardPress = await lineButtonTop(page);
      await page.setViewportSize({ width: 1360, height: 880 });
      assert.equal((await statusAfter(page, () => page.click('.trialworks-sandbox .trialworks-stale button')))[0], 'Board Observer ouvert');
      assert.ok(await page.isVisible('.board-observer-panel'));

      // with the plan and the routing back, the same line offers the compile
      await placeInputs(page, text);
      await openPanel(page);
      assert.deepEqual(await staleLines(page).then((lines) => lines.map(({ text: said, button }) => [said, button])), [
        ["La page ne garde plus l'expérience de ces espaces : prépare-la à nouveau, puis remplace les espaces ici.", ["Préparer l'expérience", 'enabled']],
      ]);
      await page.setViewportSize({ width: 420, height: 880 });
      const compilePress = await lineButtonTop(page);
      assert.ok(Math.abs(compilePress - boardPress) <= 1, `420 wide: ${boardPress} px, then ${compilePress} px`);
      await page.setViewportSize({ width: 1360, height: 880 });
      assert.equal((await statusAfter(page, () => page.click('.trialworks-sandbox .trialworks-stale button'), /^Préparation du protocole/))[0], READY);
      assert.equal((await held(page)).experiment.protocol.hidden_suite.status, 'locally_sealed');
      assert.ok((await textOf(page, '#trialWorksSandboxBox')).endsWith(OTHER_BATCH));
      assert.equal(await page.isEnabled('#prepareTrialWorksSandboxBtn'), true);
    });
  });

  test('a line that goes keeps its place: "Préparer les espaces" under it stays put as the lines come and go, at 1360 and 420 wide', { timeout: 300_000 }, async () => {
    const work = makeTempDir('kvh-trialworks-place-e2e-');
    const text = fixturesText();
    await withAppPage({ dataDir: path.join(work, 'data') }, async (page) => {
      await experimentWithWorkspaces(page, text);
      await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Scellement/);
      const replaceText = "Le remplacement de la suite cachée a rendu l'expérience caduque : prépare-la à nouveau.";
      const replaceSuite = async () => {
        const replaced = answerNextDialog(page, true);
        await statusAfter(page, () => page.click('#sealTrialWorksVaultBtn'), /^Remplacement/);
        await replaced;
        assert.deepEqual((await staleLines(page)).map(({ where, text: said }) => [where, said]), [['vault', replaceText]]);
      };
      const pressLine = async () => {
        assert.equal((await statusAfter(page, () => page.click('.trialworks-vault .trialworks-stale button'), /^Préparation du protocole/))[0], READY);
        assert.deepEqual(await staleLines(page), []);
      };
      const same = (width, before, after) => assert.ok(Math.abs(after - before) <= 1, `${width} wide: ${before} px, then ${after} px`);
      for (const width of [1360, 420]) {
        await page.setViewportSize({ width, height: 880 });
        // the first line at this width may be of another height than the place kept at the other one
        if (width === 420) {
          await pressLine();
          await replaceSuite();
        }
        const shown = await prepareTop(page);
        await pressLine();
        const gone = await prepareTop(page);
        same(width, shown, gone);
        // the kept place, as shown (the screenshot leaves the window 1360 wide)
        await screenshot(page, `trialworks-stale-place-${width}.png`, width, '.trialworks-vault');
        await page.setViewportSize({ width, height: 880 });
        await replaceSuite();
        same(width, gone, await prepareTop(page));
      }
    });
  });
});
