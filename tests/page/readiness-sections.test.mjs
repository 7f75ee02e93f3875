// The readiness report's measured-decision and bottleneck lines: each ends
// with one full stop, whether the decision's texts bring their own or not.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { createPageContext } from './support/fake-page.mjs';

const sections = createPageContext().module('app/panels/readiness/sections.js');
// the lines as an array of this realm
const decisionLines = (report) => [...sections.readinessDecisionLines(report)];

const decisionReport = ({ headline, trend, delta, label, reason, purchase } = {}) => ({
  measured_decision: {
    headline,
    trend: { label: trend, delta_percent: delta },
    action: { label, reason },
    purchase: { headline: purchase },
  },
});

describe('measured decision lines', () => {
  test('a reason ends the action line with one full stop, whatever it ends with', () => {
    for (const [reason, line] of [
      ["Un modèle plus petit est l'essai minimal avant tout changement matériel.", "- Action minimale : Comparer · Un modèle plus petit est l'essai minimal avant tout changement matériel."],
      ['Un modèle plus petit suffit', '- Action minimale : Comparer · Un modèle plus petit suffit.'],
      ['Mesure déjà faite.  ', '- Action minimale : Comparer · Mesure déjà faite.'],
      ['Vraiment ?', '- Action minimale : Comparer · Vraiment ?'],
      ['À suivre…', '- Action minimale : Comparer · À suivre…'],
      ['', '- Action minimale : Comparer · aucune action matérielle automatique.'],
      [undefined, '- Action minimale : Comparer · aucune action matérielle automatique.'],
    ]) {
      assert.equal(sections.readinessDecisionLines(decisionReport({ label: 'Comparer', reason }))[2], line, String(reason));
    }
  });

  test('headline, trend and purchase: their own full stop kept, one added otherwise', () => {
    const own = decisionReport({
      headline: 'Baisse confirmée.', trend: 'Plus lent que la référence.', label: 'Remesurer.', reason: 'Le pilote a changé.', purchase: 'Aucun achat.',
    });
    assert.deepEqual(decisionLines(own), [
      '- Décision mesurée : Baisse confirmée.',
      '- Tendance : Plus lent que la référence.',
      '- Action minimale : Remesurer. · Le pilote a changé.',
      '- Achat : Aucun achat.',
    ]);
    assert.deepEqual(decisionLines(decisionReport({ trend: 'plus lent', delta: -12.5 })), [
      '- Décision mesurée : mesure requise.',
      '- Tendance : plus lent · -12,5\u00a0%.',
      "- Action minimale : mesurer avant d'agir · aucune action matérielle automatique.",
      '- Achat : aucun achat avant preuve supplémentaire.',
    ]);
    assert.equal(sections.readinessDecisionLines(decisionReport({ delta: 4 }))[1], '- Tendance : aucune référence comparable · +4\u00a0%.');
    assert.deepEqual(decisionLines({}), []);
  });

  test('the bottleneck line ends with one full stop', () => {
    for (const [confidence, line] of [
      ['moyenne', '- Goulot principal : VRAM · confiance moyenne.'],
      ['faible.', '- Goulot principal : VRAM · confiance faible.'],
      [undefined, '- Goulot principal : VRAM · confiance aucune.'],
    ]) {
      const report = { bottleneck_explainer: { primary: { label: 'VRAM' }, confidence } };
      assert.equal(sections.readinessBottleneckLines(report)[0], line, String(confidence));
    }
  });
});
