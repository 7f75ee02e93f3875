// The machine's one score, read from the compatibility verdict, and why
// there is none: the rule every place (verdict, readiness, memory, the
// capability snapshot) goes through.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { machineScore, machineScoreText, verdictScoreOf } from '../../ui/app/shared/machine-score.js';

test('the score of a verdict', () => {
  const cases = [
    [{ score: 72 }, 72],
    [{ score: { score: 54.6 } }, 55],
    [{ compatibility_score: 140 }, 100],
    [{ score: '80' }, null],
    [{ score: null, compatibility_score: 12 }, 12],
    [{}, null],
    [null, null],
  ];
  for (const [verdict, score] of cases) assert.equal(verdictScoreOf(verdict), score, JSON.stringify(verdict));
});

test('the score, or why there is none', () => {
  const scan = { machine_key: 'mk' };
  const cases = [
    [null, { score: 70 }, null, "non calculé (ce PC n'est pas encore analysé)"],
    // a scan with no verdict: on its way, or never asked (a scan alone, or one kept from a last run)
    [scan, null, null, "non calculé (le verdict Korvanta n'est pas encore reçu)", true],
    [scan, null, null, "non calculé (le verdict Korvanta n'a pas été demandé pour ce scan)", false],
    [scan, { compatibility: {}, verdict_unavailable: 'Korvanta injoignable' }, null, 'non calculé (verdict Korvanta indisponible — Korvanta injoignable)'],
    // a failure asked again is on its way too
    [scan, { compatibility: {}, verdict_unavailable: 'Korvanta injoignable' }, null, "non calculé (le verdict Korvanta n'est pas encore reçu)", true],
    [scan, { compatibility: { score: 81 } }, 81, '81/100', true],
    [scan, { compatibility: { summary: 'ok' } }, null, 'non calculé (le verdict Korvanta reçu ne donne pas de score)'],
    [scan, { compatibility: { score: 81 } }, 81, '81/100'],
  ];
  for (const [given, payload, score, text, asked = false] of cases) {
    const found = machineScore(given, payload, asked);
    assert.equal(found.score, score);
    assert.equal(machineScoreText(found), text);
  }
});
