// A line that speaks of another step follows that step's state: the stack
// arena's plan box names the hidden suite as sealed once it is.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { trialWorksStackPlanBoxView } from '../../ui/app/panels/stack-arena/rules.js';
import { GREENFIELD } from './support/stack-arena-documents.mjs';

test('the plan box follows the hidden suite', () => {
  const cases = [
    [false, "Le plan ne lance aucun outil. Scelle d'abord la suite cachée pour rendre l'évaluation possible."],
    [true, "Le plan ne lance aucun outil. La suite cachée est scellée : l'évaluation est possible."],
  ];
  for (const [suiteSealed, line] of cases) {
    const view = trialWorksStackPlanBoxView({ error: '', shown: null, draftReady: true, taskId: GREENFIELD, suiteSealed });
    assert.deepEqual(view.lines, [line], String(suiteSealed));
  }
});
