// The stack arena's scoreboard, compass and finish review clicked as a
// person clicks them, through the page host with the real core. The page
// holds, as a person's earlier sessions left them, two arrangements' five
// accepted runs each and one run of the repair track, sealed by the arena's
// own builders (bin/trialworks_fixtures stack_attempts). The scoreboard is
// compiled at start-up and marks the frontier; "Compiler la Boussole" gives
// five lens cards; the repair track's compass is reserved to the build
// track. A finish review answered no keeps the form and records nothing;
// answered yes it is sealed, the run's option says " · revu" and the form
// is locked; a reload keeps it. Screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import { makeTempDir, painted, statusAfter, textOf, withAppPage } from './support/page-host.mjs';
import { arenaScreenshot, fixturesText, openArena } from './support/trialworks-steps.mjs';

const FOLDS = ['trialWorksStackArenaDetails', 'trialWorksStackCompassDetails', 'trialWorksFinishReviewDetails'];
const RUNS_KEY = 'korvanta.localHelmora.trialWorksStackRuns.v1';
const REVIEWS_KEY = 'korvanta.localHelmora.trialWorksStackFinishReviews.v1';
const AXES = ['trialWorksFinishVisualCoherence', 'trialWorksFinishInteractionClarity', 'trialWorksFinishDesktop', 'trialWorksFinishMobile', 'trialWorksFinishResponsiveness'];
const ACKS = ['trialWorksFinishArtifactAck', 'trialWorksFinishLimitsAck', 'trialWorksFinishScoreAck'];

const BOARD = 'Construction depuis le squelette · jeu de navigateur à construire · aucune agrégation entre pistes.' +
  'Claude puis Ollama5/3 runs acceptés · 5 tentatives100\u00a0% objectif01:03:038,00 €/mois · coût/run incomplet' +
  'Fiabilité observée : 100\u00a0% sur 5 tentatives conclusives · 0 inconclusive exclue' +
  'Codex solo · Pareto5/3 runs acceptés · 5 tentatives100\u00a0% objectif00:32:0020,00 €/mois · 1,5500 €/run' +
  'Fiabilité observée : 100\u00a0% sur 5 tentatives conclusives · 0 inconclusive exclue' +
  "Frontière exploratoire : 2 arrangements éligibles, dimensions qualité objective, temps réel, aide humaine. Attribution des arrangements déclarée par l'utilisateur, non attestée. " +
  'Aucun vainqueur universel. Les échecs attribuables alimentent le taux de réussite ; les pannes d\'évaluation restent visibles mais hors dénominateur.';
const LENSES = [
  ['fixed_commitment', 'Engagement mensuel minimal · 8,00 €/mois déclarés Claude puis Ollama 5 runs · 5 conclusifs'],
  ['speed', 'Plus rapide · 00:32:00 Codex solo 5 runs · 5 conclusifs'],
  ['autonomy', 'Plus autonome · 100/100 Codex solo 5 runs · 5 conclusifs'],
  ['reliability', 'Plus fiable observé · 100\u00a0% observés Claude puis Ollama · Codex solo 5 runs · 5 conclusifs · 5 runs · 5 conclusifs · ex æquo conservés'],
  ['trade_off', 'Compromis Pareto · frontière non dominée Claude puis Ollama · Codex solo 5 runs · 5 conclusifs · 5 runs · 5 conclusifs'],
];
const LOCKED = { axes: [['4', true], ['4', true], ['3', true], ['3', true], ['3', true]], acks: ACKS.map(() => [true, true]), run: 'Claude puis Ollama · 000000cc · revu' };

const attempts = JSON.parse(fixturesText(['stack_attempts']));
const stored = [...attempts.greenfield, ...attempts.repair];

// The attempts in the page's storage before its scripts run, once.
const seeded = (page) =>
  page.addInitScript(({ key, runs }) => {
    if (localStorage.getItem(key) === null) localStorage.setItem(key, runs);
  }, { key: RUNS_KEY, runs: JSON.stringify(stored) });


// The scoreboard's rows as read once the start-up compile has answered.
async function scoreboardText(page) {
  await page.waitForFunction(() => !document.getElementById('trialWorksStackScoreboardBox').classList.contains('empty'), null, { timeout: 60_000 });
  return textOf(page, '#trialWorksStackScoreboardBox');
}

const lensCards = (page) =>
  page.$$eval('#trialWorksStackCompassBox .trialworks-stack-compass-lens', (cards) => cards.map((card) => [card.dataset.axis, card.innerText.replace(/[^\S\u00a0]+/g, ' ').trim()]));

// The review form as shown: each axis's value and state, each box, the run.
const reviewForm = (page) =>
  page.evaluate(({ axes, acks }) => ({
    axes: axes.map((id) => [document.getElementById(id).value, document.getElementById(id).disabled]),
    acks: acks.map((id) => [document.getElementById(id).checked, document.getElementById(id).disabled]),
    run: document.getElementById('trialWorksFinishReviewRun').selectedOptions[0]?.textContent ?? null,
  }), { axes: AXES, acks: ACKS });

async function fillReview(page, values) {
  for (const [i, id] of AXES.entries()) await page.selectOption(`#${id}`, String(values[i]));
  for (const id of ACKS) await page.check(`#${id}`);
}


describe('stack arena scoreboard, compass and finish review through the page host', () => {
  test('the scoreboard at start-up, the compass compiled, the repair track reserved, a review answered no', { timeout: 300_000 }, async () => {
    const dataDir = path.join(makeTempDir('kvh-stack-compass-e2e-'), 'data');
    await withAppPage({ dataDir, dialogs: 'refuse' }, async (page) => {
      await openArena(page, FOLDS);
      assert.equal(await scoreboardText(page), BOARD);
      assert.deepEqual([await textOf(page, '#trialWorksStackCompassState'), await textOf(page, '#trialWorksStackCompassBox')], [
        '2/2 arrangements mensuels',
        '2/2 arrangements prêtsCinq runs acceptés et cinq tentatives conclusives par arrangement. Compilez pour obtenir les cinq lectures sans déclarer de vainqueur.',
      ]);

      const [compiled, tone] = await statusAfter(page, () => page.click('#compileTrialWorksStackCompassBtn'));
      assert.deepEqual([compiled, tone], ['Boussole compilée : cinq lectures séparées, aucun gagnant global', 'ok']);
      assert.equal(await textOf(page, '#trialWorksStackCompassState'), '2 arrangements · 5 lectures');
      assert.deepEqual(await lensCards(page), LENSES);
      await arenaScreenshot(page, 'stack-compass-1360.png', 1360, 'trialWorksStackCompassDetails');
      await arenaScreenshot(page, 'stack-compass-420.png', 420, 'trialWorksStackCompassDetails');

      // a review answered no: nothing stored, the form kept
      assert.equal(await textOf(page, '#trialWorksFinishReviewState'), '5 axes requis');
      assert.deepEqual(await reviewForm(page), { axes: AXES.map(() => ['', false]), acks: ACKS.map(() => [false, false]), run: 'Claude puis Ollama · 000000cc' });
      await fillReview(page, [4, 4, 3, 3, 3]);
      const before = await reviewForm(page);
      const [refused, refusedTone] = await statusAfter(page, () => page.click('#recordTrialWorksFinishReviewBtn'));
      assert.deepEqual([refused, refusedTone], ['Finition TrialWorks : Revue de finition annulee.', 'bad']);
      assert.deepEqual([await textOf(page, '#trialWorksFinishReviewState'), await textOf(page, '#trialWorksFinishReviewBox')], ['revue refusée', 'Aucun reçu crééRevue de finition annulee.']);
      assert.deepEqual(await reviewForm(page), before);
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), REVIEWS_KEY), null);

      // the repair track: its scoreboard waits for its next evaluation, its compass is the build track's alone
      await page.selectOption('#trialWorksStackTask', 'dezize-dara-repair-v1');
      await painted(page);
      assert.deepEqual([await textOf(page, '#trialWorksStackScoreboardBox'), await textOf(page, '#trialWorksStackCompassState'), await textOf(page, '#trialWorksStackCompassBox')], [
        'Le tableau maintenance apparaîtra après validation native des reçus. Il mesure la réparation des quatre régressions sans la comparer à une construction depuis zéro.',
        'réservée à la construction',
        'Piste maintenance séparéeLa Boussole V1 compare uniquement les arrangements qui construisent Dezize Dara depuis le même squelette. Les réparations ne sont jamais fusionnées avec ces résultats.',
      ]);
      assert.equal(await page.evaluate(() => document.getElementById('compileTrialWorksStackCompassBtn').disabled), true);
    }, { prepare: seeded });
  });

  test('a review answered yes is sealed, marks its run and locks the form; a reload keeps it', { timeout: 300_000 }, async () => {
    const dataDir = path.join(makeTempDir('kvh-stack-review-e2e-'), 'data');
    await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
      await openArena(page, FOLDS);
      await scoreboardText(page);
      await fillReview(page, [4, 4, 3, 3, 3]);
      const [recorded, tone] = await statusAfter(page, () => page.click('#recordTrialWorksFinishReviewBtn'));
      assert.deepEqual([recorded, tone], ['Finition observée : 3,4/4, hors score objectif', 'ok']);
      assert.equal(await textOf(page, '#trialWorksFinishReviewState'), '3,4/4 · propriétaire');
      assert.equal(await textOf(page, '#trialWorksFinishReviewBox'),
        '3,4/4 · soignéRevue subjective du propriétaire · non aveugle · non indépendante · artefact et captures non conservés' +
        'Score objectif 51/51 inchangé · comparaison, Pareto, gagnant et publication interdits');
      assert.deepEqual(await reviewForm(page), LOCKED);
      const [review] = JSON.parse(await page.evaluate((key) => localStorage.getItem(key), REVIEWS_KEY));
      assert.match(review.review_id, /^twsfr-[0-9a-f]{24}$/);
      assert.equal(review.source_ref.run_id, attempts.greenfield.at(-1).run_id);
      await arenaScreenshot(page, 'stack-finish-review-1360.png', 1360, 'trialWorksFinishReviewDetails');
      await arenaScreenshot(page, 'stack-finish-review-420.png', 420, 'trialWorksFinishReviewDetails');
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => typeof window.__KORVANTA_SHELL__?.core?.invoke === 'function');
      await openArena(page, FOLDS);
      await scoreboardText(page);
      assert.equal(await textOf(page, '#trialWorksFinishReviewState'), '3,4/4 · propriétaire');
      assert.deepEqual(await reviewForm(page), LOCKED);
    }, { prepare: seeded });
  });
});
