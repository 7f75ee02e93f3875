// What a person reads after a scan on this Linux machine, through the page
// host with the real core and the stand-in Ollama command line: the client
// lists name Linux, the capability snapshot lists the installed models with
// their tags and names the doctor's figure apart from the machine's score,
// every empty score says why, VRAM is said once, a disabled "Partager la
// preuve" says what it needs, and the local candidate asks only for the
// routing once the scan is held. Screenshots at 1360x880.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { analyseMachine, doublesBin, makeTempDir, painted, screenshotsDir, statusAfter, textOf, withAppPage } from './support/page-host.mjs';

const options = (page, id) => page.$$eval(`#${id} option`, (items) => items.map((item) => [item.value, item.textContent]));
const openPanel = (page, workspace, selector) =>
  page.evaluate(([tab, name]) => __KORVANTA_PAGE__.revealWorkspacePanel(tab, document.querySelector(name)), [workspace, selector]);

async function shot(page, selector, name) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.evaluate((s) => document.querySelector(s).scrollIntoView({ block: 'start' }), selector);
  await painted(page);
  await page.screenshot({ path: path.join(screenshotsDir, name) });
}

test('after a scan on Linux: client names, model tags, one score and its reasons, closed doors that say why', { timeout: 200_000 }, async () => {
  const work = makeTempDir('kvh-words-');
  const hostOptions = { dataDir: path.join(work, 'data'), dialogs: 'accept', env: { PATH: `${doublesBin}:${process.env.PATH}` } };
  try {
    await withAppPage(hostOptions, async (page) => {
      await page.evaluate(() => __KORVANTA_PAGE__.setWorkspaceTab('overview'));
      await analyseMachine(page);

      // Windows words on Linux
      await openPanel(page, 'workflows', '.local-capability-bridge-panel');
      assert.deepEqual(await options(page, 'localCapabilityClientSelect'), [['codex', 'Codex Linux'], ['claude', 'Claude Code Linux']]);
      await openPanel(page, 'workflows', '.local-action-lane-panel');
      assert.deepEqual((await options(page, 'localActionClientSelect')).slice(0, 2), [['codex', 'Codex Linux'], ['claude', 'Claude Code Linux']]);

      // the snapshot: models with their tags, the doctor's figure named apart
      await openPanel(page, 'workflows', '.capability-passport-panel');
      const [generated] = await statusAfter(page, () => page.click('#generateCapabilityPassportBtn'));
      assert.equal(generated, 'Instantané IA généré · cohérence JSON vérifiée');
      const passport = await page.evaluate(() => __KORVANTA_PAGE__.lookup('currentCapabilityPassport')());
      const refs = passport.installed_models.map((model) => model.ref);
      assert.ok(refs.includes('llama3:8b') && refs.includes('nomic-embed-text:latest'), refs.join(' '));
      const note = await textOf(page, '#capabilityPassportBox .passport-score-note');
      assert.match(note, /^Doctor : note du diagnostic matériel local\. Potentiel matériel de ce PC : (\d+\/100|non calculé \(.+\))\.$/);
      await shot(page, '.capability-passport-panel', 'words-passport-1360.png');

      // the readiness panel: the score or why there is none, VRAM once, what sharing needs
      await openPanel(page, 'overview', '.readiness-panel');
      const box = await textOf(page, '#readinessBox');
      assert.doesNotMatch(box, /VRAM non déterminée VRAM/);
      const score = await page.evaluate(() => ({
        value: document.querySelector('#readinessBox .readiness-score strong').textContent,
        reason: document.querySelector('#readinessBox .readiness-score-reason')?.textContent ?? '',
      }));
      if (score.value === '--') assert.match(score.reason, /^Score non calculé : .+\.$/);
      assert.match(note, score.value === '--' ? /non calculé/ : new RegExp(`${score.value}/100`));
      assert.equal(await page.isDisabled('#shareReadinessBtn'), true);
      assert.equal(await page.isVisible('#shareReadinessHint'), true);
      assert.match(await textOf(page, '#shareReadinessHint'), /^« Partager la preuve » demande .*ce PC sauvé dans ton compte/);
      await shot(page, '.readiness-panel', 'words-readiness-1360.png');

      // the verdict box says why its score is empty
      await openPanel(page, 'overview', '.verdict-panel');
      if ((await textOf(page, '#verdictBox .score-orb strong')) === '--') {
        assert.match(await textOf(page, '#verdictBox .verdict-score-reason'), /^Score non calculé : .+\.$/);
      }
      await shot(page, '.verdict-panel', 'words-verdict-1360.png');

      // the local candidate, the scan held: only the routing is missing
      await openPanel(page, 'workflows', '.trialworks-panel');
      assert.equal(
        await textOf(page, '#trialWorksCandidateBox'),
        "Aucun modèle Ollama installé n'a été routé. Le scan de ce PC est déjà là : lance Zuderorire Rerude (« Affecter les rôles »).",
      );
    });
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});
