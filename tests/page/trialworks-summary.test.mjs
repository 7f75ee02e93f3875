// The badge of the TrialWorks folding section: the TrialWorks panel counts
// its five step badges and the local candidate step's, which it installs
// after them; the status panel's badge pass redraws it when a step badge is
// written. On a small page holding the section's markup, outside the
// application.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { STACK_KEYS, settle } from './support/trialworks-page.mjs';

const modules = createPageContext();
const idsOf = (panel) => [...modules.module(`app/panels/${panel}/ids.js`).IDS];

// Each step's head class and its badge's id.
const STEPS = [
  ['vault', 'trialWorksVaultState'], ['sandbox', 'trialWorksSandboxState'], ['isolation', 'trialWorksIsolationState'],
  ['runtime', 'trialWorksRuntimeState'], ['runner', 'trialWorksRunnerState'], ['candidate', 'trialWorksCandidateState'],
];
const BADGES = STEPS.map(([, id]) => id);

// The record of a change in ELEMENT's text node.
const textChange = (element) => ({ target: { nodeType: 3, parentElement: element }, addedNodes: [] });

class FakeMutationObserver {
  constructor(callback) {
    this.callback = callback;
    FakeMutationObserver.last = this;
  }
  observe(target, options) {
    this.target = target;
    this.options = options;
  }
}

// The workspace with the section (its badge, then each step's head: a title
// and the badge, but for the badges in MISSING, and the step's box), the
// other elements of the TrialWorks and workflow panels; both panels
// installed, then the status panel's badge observer.
async function loadSection({ missing = [] } = {}) {
  const document = new FakeDocument();
  const E = (spec, attributes, content) => el(document, spec, attributes, content);
  const summary = E('span#trialWorksExecutionSummary', {}, '6 étapes avancées');
  const steps = STEPS.map(([step, id]) =>
    E(`div.trialworks-${step}`, {}, [
      E(`div.trialworks-${step}-head`, {}, [E('strong', {}, step), ...(missing.includes(id) ? [] : [E(`span#${id}`)])]),
    ]),
  );
  const section = E('details#trialWorksExecutionDetails', {}, [E('summary', {}, [E('strong', {}, 'Préparation'), summary]), ...steps]);
  const stacks = E('fieldset#trialWorksStacks', {}, STACK_KEYS.map((key) => E('input', { type: 'checkbox', name: 'trialWorksStack', value: key })));
  const panel = E('article.panel.trialworks-panel', {}, [E('div.panel-title', {}, [E('h2', {}, 'TrialWorks'), E('span', {}, '')]), stacks, section]);
  const trialWorksIds = idsOf('trialworks');
  for (const id of trialWorksIds) {
    if (id === 'trialWorksStacks' || BADGES.includes(id) || id === 'trialWorksExecutionSummary') continue;
    panel.appendChild(E(`div#${id}`));
  }
  document.body.appendChild(E('div#workspaceContent', {}, [panel]));
  const frames = [];
  const globals = { MutationObserver: FakeMutationObserver, requestAnimationFrame: (fn) => frames.push(fn) };
  const page = createPageContext({ document, globals });
  page.module('app/panels/status/status.js');
  page.run(`installTrialWorks(panelContext(${JSON.stringify(trialWorksIds)}));`);
  await settle();
  const els = Object.fromEntries(BADGES.map((id) => [id, document.getElementById(id)]));
  const badges = (texts) => {
    for (const id of BADGES) if (els[id]) els[id].textContent = texts[id] ?? '';
  };
  const flushFrames = () => {
    while (frames.length) frames.shift()();
  };
  return { page, els, summary, frames, flushFrames, badges, sync: () => page.run('lookup("syncTrialWorksExecutionSummary")')() };
}

describe('TrialWorks section badge', () => {
  test('the TrialWorks summary counts its six step badges', async () => {
    const cases = [
      [{ trialWorksVaultState: 'refusé', trialWorksSandboxState: 'workspaces vérifiés', trialWorksIsolationState: 'canari isolé vérifié' }, '1 étape à corriger', 'error'],
      [{ trialWorksVaultState: 'erreur', trialWorksRunnerState: 'indisponible' }, '2 étapes à corriger', 'error'],
      [{ trialWorksVaultState: 'scellée localement', trialWorksRunnerState: 'en cours' }, 'opération locale en cours', 'action'],
      [{ trialWorksVaultState: 'scellée localement', trialWorksSandboxState: 'workspaces vérifiés', trialWorksRuntimeState: 'non vérifié' }, '2/6 vérifiées · 1 à préparer', 'action'],
      [{ trialWorksVaultState: 'scellée localement', trialWorksCandidateState: 'holdout vérifié' }, '2/6 étapes vérifiées', 'ready'],
      [{ trialWorksVaultState: 'non scellé' }, '6 étapes avancées', 'neutral'],
      [{}, '6 étapes avancées', 'neutral'],
    ];
    // the isolation badge is missing: it counts as empty
    const section = await loadSection({ missing: ['trialWorksIsolationState'] });
    for (const [badges, text, tone] of cases) {
      section.badges(badges);
      section.sync();
      assert.equal(section.summary.textContent, text, JSON.stringify(badges));
      assert.equal(section.summary.getAttribute('data-status-tone'), tone);
    }
  });

  test('a write into a step badge, found by its head, has the status pass redraw the summary', async () => {
    const section = await loadSection();
    const { page, els, summary, frames } = section;
    section.badges({ trialWorksVaultState: 'scellée localement', trialWorksRuntimeState: 'non vérifié' });
    page.run('installPanelStatusObserver()');
    // the pass at install
    assert.equal(summary.textContent, '1/6 vérifiées · 1 à préparer');
    assert.equal(summary.getAttribute('data-status-tone'), 'action');
    const observer = FakeMutationObserver.last;
    assert.equal(observer.target, page.document.getElementById('workspaceContent'));

    // the summary itself, a step's title or a box is no step badge
    const title = els.trialWorksVaultState.parentElement.querySelector('strong');
    for (const target of [summary, title, page.document.getElementById('trialWorksVaultBox')]) observer.callback([textChange(target)]);
    assert.equal(frames.length, 0);

    for (const [written, text, expected] of [
      ['trialWorksRunnerState', 'refusé', '1 étape à corriger'],
      ['trialWorksRunnerState', 'préflight requis', '1/6 vérifiées · 2 à préparer'],
      // the candidate step's badge, read through the function it offers
      ['trialWorksCandidateState', 'holdout vérifié', '2/6 vérifiées · 2 à préparer'],
    ]) {
      els[written].textContent = text;
      observer.callback([textChange(els[written])]);
      assert.equal(frames.length, 1);
      section.flushFrames();
      assert.equal(summary.textContent, expected, `${written}: ${text}`);
    }
  });
});
