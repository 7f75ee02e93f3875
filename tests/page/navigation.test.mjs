// Workspaces, sections and navigation: restore from local storage, the
// section menu and rail, stepping, features, deep links and the instruments.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  FakeDocument,
  HELPER_SCRIPTS,
  buildShellPage,
  createPageContext,
  el,
  memoryStorage,
  panelOf,
  uiDir,
} from './support/fake-page.mjs';

const TAB_KEY = 'korvanta-local-helmora-workspace-tab';
const MODE_KEY = 'korvanta-local-helmora-ui-mode';
const SECTIONS_KEY = 'korvanta-local-helmora-workspace-sections';
const VERSION_KEY = 'korvanta-local-helmora-workspace-layout-version';
const VERSION = 'focused-workspaces-2026-07-28';

const DEFAULT_SECTIONS = {
  overview: '__all__',
  machine: '.machine-panel',
  models: '.models-panel',
  tests: '.prepare-panel',
  assistant: '.linecrafter-panel',
  workflows: '.workstack-composer-panel',
  account: '.account-panel',
};

const STATUS_FILE = path.join(uiDir, 'app/panels/status/status.js');

// standIns: code run before the modules load, whose functions stand in for
// the modules' own.
function navPage({ storage = memoryStorage(), restore = true, standIns = '', ids = [] } = {}) {
  const document = new FakeDocument();
  const layout = buildShellPage(document, { ids });
  const page = createPageContext({ document, storage });
  for (const helper of HELPER_SCRIPTS) page.load(helper);
  if (standIns) page.run(standIns);
  page.load('app/page-view.js');
  page.load('app/panels/navigation/navigation.js');
  if (fs.existsSync(STATUS_FILE)) page.load(STATUS_FILE);
  else page.run('function setStatus(text, tone) { els.statusText.textContent = text; els.statusText.className = tone || ""; }');
  page.run('installWorkspaceNavigation()');
  if (restore) page.run('restoreWorkspaceSectionState(); restoreWorkspaceTab();');
  page.flushFrames();
  const shell = document.getElementById('appShell');
  return {
    page,
    document,
    layout,
    shell,
    id: (name) => document.getElementById(name),
    panel: (name) => panelOf(document, name),
    visiblePanels: () =>
      document
        .querySelectorAll('article.panel[data-workspace]')
        .filter((panel) => panel.getAttribute('aria-hidden') === 'false')
        .map((panel) => panel.className.replace(/^panel /, '').split(' ')[0]),
    options: () => document.getElementById('workspaceSectionSelect').children.map((option) => [option.textContent, option.value]),
    railLinks: () =>
      document
        .getElementById('railSections')
        .children.map((link) => [link.textContent, link.getAttribute('data-goto-tab'), link.getAttribute('data-goto-section')]),
  };
}

function seeded(values) {
  return memoryStorage(values);
}

describe('restore at start-up', () => {
  test('first launch opens Accueil with all its sections and saves the defaults', () => {
    const storage = memoryStorage();
    const view = navPage({ storage });
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'overview');
    assert.equal(view.shell.getAttribute('data-workspace-section'), 'all');
    assert.ok(view.shell.classList.contains('mode-essential'));
    assert.ok(!view.shell.classList.contains('mode-advanced'));
    assert.deepEqual(view.visiblePanels(), ['readiness-panel', 'verdict-panel']);
    assert.equal(view.id('workspaceTitle').textContent, 'Accueil');
    assert.equal(view.id('workspaceSubtitle').textContent, 'Décider quoi faire');
    assert.deepEqual(JSON.parse(storage.getItem(SECTIONS_KEY)), DEFAULT_SECTIONS);
    assert.equal(storage.getItem(VERSION_KEY), VERSION);
    assert.equal(storage.getItem(TAB_KEY), null, 'the restored tab is not saved again');
    assert.deepEqual(view.options(), [
      ['Bilan machine', '.readiness-panel'],
      ['Verdict immédiat', '.verdict-panel'],
      ['Toutes les sections', '__all__'],
    ]);
    assert.deepEqual(view.railLinks(), [
      ['Bilan machine', 'overview', '.readiness-panel'],
      ['Verdict immédiat', 'overview', '.verdict-panel'],
      ['Toutes les sections', 'overview', '__all__'],
    ]);
    assert.equal(view.id('railSections').children[0].getAttribute('href'), '#');
    assert.equal(view.id('railSections').children[2].getAttribute('aria-current'), 'page');
    assert.equal(view.id('pageCrumbSection').textContent, 'Toutes les sections');
  });

  test('stored workspace models opens on its first section', () => {
    const view = navPage({
      storage: seeded({ [TAB_KEY]: 'models', [SECTIONS_KEY]: '{}', [VERSION_KEY]: VERSION }),
    });
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'models');
    assert.ok(view.shell.classList.contains('mode-advanced'));
    assert.deepEqual(view.visiblePanels(), ['models-panel']);
    assert.ok(view.panel('next-panel').classList.contains('workspace-section-hidden'));
    assert.equal(view.panel('next-panel').inert, true);
    assert.ok(!view.panel('readiness-panel').classList.contains('workspace-section-hidden'), 'other workspaces are left to the styles');
    const prev = view.id('workspaceSectionPrevBtn');
    const next = view.id('workspaceSectionNextBtn');
    assert.equal(prev.disabled, true);
    assert.equal(prev.title, 'Première section');
    assert.equal(next.disabled, false);
    assert.equal(next.title, 'Afficher Prochain palier');
    assert.equal(view.id('pageCrumbTab').textContent, 'Modèles');
    assert.equal(view.id('pageCrumbSection').textContent, 'Modèles compatibles');
    assert.equal(view.options().length, 7);
    const current = view.id('railSections').children.filter((link) => link.getAttribute('aria-current') === 'page');
    assert.deepEqual(current.map((link) => link.textContent), ['Modèles compatibles']);
  });

  test('which workspace opens, from the stored key and view mode', () => {
    for (const [stored, expected] of [
      [{ [MODE_KEY]: 'advanced' }, 'models'],
      [{ [MODE_KEY]: 'essential' }, 'overview'],
      [{ [TAB_KEY]: 'inconnu', [MODE_KEY]: 'advanced' }, 'models'],
      [{ [TAB_KEY]: 'inconnu' }, 'overview'],
      [{ [TAB_KEY]: 'workflows', [MODE_KEY]: 'essential' }, 'workflows'],
    ]) {
      const view = navPage({ storage: seeded(stored) });
      assert.equal(view.shell.getAttribute('data-workspace-tab'), expected, JSON.stringify(stored));
    }
  });

  test('stored sections: kept when valid, defaults otherwise', () => {
    const cases = [
      {
        name: 'valid values of the current layout are kept',
        stored: { [SECTIONS_KEY]: JSON.stringify({ machine: '.verdict-panel', tests: '__all__' }), [VERSION_KEY]: VERSION },
        state: { machine: '.verdict-panel', tests: '__all__' },
      },
      {
        name: 'a section that no longer exists is ignored',
        stored: {
          [SECTIONS_KEY]: JSON.stringify({ models: '.old-panel', account: '.feedback-panel', unknown: '.x' }),
          [VERSION_KEY]: VERSION,
        },
        state: { account: '.feedback-panel' },
      },
      {
        name: 'another layout version resets every workspace',
        stored: { [SECTIONS_KEY]: JSON.stringify({ machine: '.verdict-panel' }), [VERSION_KEY]: 'focused-workspaces-2025-01-01' },
        state: DEFAULT_SECTIONS,
        saved: DEFAULT_SECTIONS,
      },
      {
        name: 'no layout version resets every workspace',
        stored: { [SECTIONS_KEY]: JSON.stringify({ tests: '.arena-panel' }) },
        state: DEFAULT_SECTIONS,
        saved: DEFAULT_SECTIONS,
      },
      { name: 'corrupted JSON', stored: { [SECTIONS_KEY]: '{machine:', [VERSION_KEY]: 'old' }, state: {}, saved: '{machine:' },
      { name: 'an array', stored: { [SECTIONS_KEY]: '["x"]', [VERSION_KEY]: 'old' }, state: {}, saved: '["x"]' },
      { name: 'null', stored: { [SECTIONS_KEY]: 'null' }, state: {}, saved: 'null' },
    ];
    for (const entry of cases) {
      const storage = seeded(entry.stored);
      const view = navPage({ storage, restore: false });
      view.page.run('restoreWorkspaceSectionState()');
      assert.deepEqual(JSON.parse(view.page.run('JSON.stringify(store.workspaceSectionState)')), entry.state, entry.name);
      if (entry.saved !== undefined) {
        const saved = storage.getItem(SECTIONS_KEY);
        assert.deepEqual(typeof entry.saved === 'string' ? saved : JSON.parse(saved), entry.saved, entry.name);
      }
    }
  });

  test('the restored section is the one shown', () => {
    const view = navPage({
      storage: seeded({ [TAB_KEY]: 'machine', [SECTIONS_KEY]: JSON.stringify({ machine: '.verdict-panel' }), [VERSION_KEY]: VERSION }),
    });
    assert.deepEqual(view.visiblePanels(), ['verdict-panel']);
    assert.equal(view.id('pageCrumbSection').textContent, 'Capacité IA');
  });

  test('a refusing storage leaves the page on Accueil and navigation working', () => {
    for (const storage of ['refused', { getItem: () => { throw new Error('quota'); }, setItem: () => { throw new Error('quota'); } }]) {
      const view = navPage({ storage });
      assert.equal(view.shell.getAttribute('data-workspace-tab'), 'overview');
      assert.deepEqual(view.visiblePanels(), ['readiness-panel', 'verdict-panel']);
      assert.equal(view.page.run('setWorkspaceTab("tests")'), 'tests');
      view.page.run('stepWorkspaceSection(1)');
      assert.deepEqual(view.visiblePanels(), ['first-test-panel']);
    }
  });
});

describe('workspaces and sections', () => {
  test('tab buttons follow the workspace shown', () => {
    const view = navPage();
    view.page.run('setWorkspaceTab("assistant")');
    const selected = view.layout.tabButtons.map((button) => [button.getAttribute('aria-selected'), button.tabIndex]);
    assert.deepEqual(selected, [
      ['false', -1], ['false', -1], ['false', -1], ['false', -1], ['true', 0], ['false', -1], ['false', -1],
    ]);
    assert.equal(view.id('workspaceContent').getAttribute('aria-labelledby'), 'workspaceAssistantBtn');
    assert.equal(view.page.storage.getItem(TAB_KEY), 'assistant');
    assert.equal(view.page.storage.getItem(MODE_KEY), 'advanced');
    assert.equal(view.page.run('setWorkspaceTab("nowhere")'), 'overview');
    assert.equal(view.page.storage.getItem(MODE_KEY), 'essential');
  });

  test('the selected tab is centred in a strip that overflows', () => {
    const view = navPage();
    Object.assign(view.layout.strip, { scrollWidth: 900, clientWidth: 300 });
    Object.assign(view.layout.tabButtons[5], { offsetLeft: 600, offsetWidth: 100 });
    view.page.run('setWorkspaceTab("workflows")');
    view.page.flushFrames();
    assert.deepEqual(view.layout.strip.scrolls.at(-1), { kind: 'to', left: 500, behavior: 'instant' });
  });

  test('"Toutes les sections" shows every panel of the workspace', () => {
    const view = navPage();
    view.page.run('setWorkspaceTab("machine"); setWorkspaceSection("machine", "__all__")');
    const machinePanels = view.document
      .querySelectorAll('article.panel[data-workspace]')
      .filter((panel) => panel.getAttribute('data-workspace').split(' ').includes('machine'));
    assert.equal(machinePanels.length, 10);
    for (const panel of machinePanels) {
      assert.equal(panel.getAttribute('aria-hidden'), 'false');
      assert.ok(!panel.classList.contains('workspace-section-hidden'));
    }
    assert.equal(view.panel('models-panel').getAttribute('aria-hidden'), 'true');
    assert.equal(view.id('workspaceSectionPrevBtn').disabled, true);
    assert.equal(view.id('workspaceSectionNextBtn').disabled, true);
    assert.equal(view.id('workspaceSectionNextBtn').title, 'Dernière section');
    assert.equal(view.id('pageCrumbSection').textContent, 'Toutes les sections');
    assert.equal(view.shell.getAttribute('data-workspace-section'), 'all');
    assert.equal(JSON.parse(view.page.storage.getItem(SECTIONS_KEY)).machine, '__all__');
  });

  test('showing the section already shown writes nothing into the panels', () => {
    const view = navPage();
    view.page.run('setWorkspaceTab("machine")');
    const writes = [];
    for (const panel of view.document.querySelectorAll('article.panel[data-workspace]')) {
      const setAttribute = panel.setAttribute.bind(panel);
      // the stubs' classList writes its attribute even when nothing changes, which a browser does not
      panel.setAttribute = (name, value) => {
        if (name !== 'class') writes.push(name);
        setAttribute(name, value);
      };
    }
    view.page.run('setWorkspaceSection("machine", ".verdict-panel")');
    assert.ok(writes.includes('aria-hidden'), 'a new section changes the panels');
    writes.length = 0;
    view.page.run('setWorkspaceSection("machine", ".verdict-panel")');
    assert.deepEqual(writes, []);
    assert.deepEqual(view.visiblePanels(), ['verdict-panel']);
  });

  test('the verdict panel shows in Accueil and in the Capacité IA section of Machine', () => {
    const view = navPage();
    assert.equal(view.panel('verdict-panel').getAttribute('aria-hidden'), 'false');
    view.page.run('setWorkspaceTab("machine")');
    assert.equal(view.panel('verdict-panel').getAttribute('aria-hidden'), 'true');
    assert.ok(view.panel('verdict-panel').classList.contains('workspace-section-hidden'));
    view.page.run('setWorkspaceSection("machine", ".verdict-panel")');
    assert.deepEqual(view.visiblePanels(), ['verdict-panel']);
  });

  test('stepping moves within the sections and stops at the ends', () => {
    const view = navPage();
    view.page.run('setWorkspaceTab("account")');
    view.id('workspaceSectionNextBtn').click();
    assert.deepEqual(view.visiblePanels(), ['readiness-panel']);
    view.page.flushFrames();
    assert.deepEqual(view.panel('readiness-panel').scrolls.at(-1), { kind: 'intoView', behavior: 'smooth', block: 'start' });
    view.page.run('stepWorkspaceSection(1); stepWorkspaceSection(1)');
    assert.deepEqual(view.visiblePanels(), ['history-panel']);
    assert.equal(view.id('workspaceSectionNextBtn').disabled, true);
    assert.equal(view.id('workspaceSectionPrevBtn').title, 'Afficher Signaler un problème');
    view.page.run('stepWorkspaceSection(1)');
    assert.deepEqual(view.visiblePanels(), ['history-panel']);
    view.id('workspaceSectionPrevBtn').click();
    assert.deepEqual(view.visiblePanels(), ['feedback-panel']);
    assert.equal(JSON.parse(view.page.storage.getItem(SECTIONS_KEY)).account, '.feedback-panel');
    view.page.run('setWorkspaceSection("account", "__all__"); stepWorkspaceSection(-1)');
    assert.equal(view.shell.getAttribute('data-workspace-section'), 'all');
  });

  test('a workspace with one section lists no "Toutes les sections"', () => {
    const view = navPage();
    view.page.run('WORKSPACE_SECTIONS.account = [["Sauvegarde Korvanta", ".account-panel"]]; setWorkspaceTab("account")');
    assert.deepEqual(view.options(), [['Sauvegarde Korvanta', '.account-panel']]);
    assert.equal(view.railLinks().length, 1);
  });

  test('the section menu shows the chosen section', () => {
    const view = navPage();
    view.page.run('setWorkspaceTab("tests")');
    const select = view.id('workspaceSectionSelect');
    select.value = '.benchmark-panel';
    select.dispatch('change');
    assert.deepEqual(view.visiblePanels(), ['benchmark-panel']);
    view.page.flushFrames();
    assert.equal(view.panel('benchmark-panel').scrolls.length, 1);
    select.value = '';
    select.dispatch('change');
    assert.deepEqual(view.visiblePanels(), ['benchmark-panel']);
  });

  test('tab keys wrap around and move the focus', () => {
    const view = navPage();
    const buttons = view.layout.tabButtons;
    const press = (button, key) => button.dispatch('keydown', { key });
    const account = buttons[6];
    const event = press(account, 'ArrowRight');
    assert.equal(event.defaultPrevented, true);
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'overview');
    assert.equal(view.document.activeElement, buttons[0]);
    press(buttons[0], 'ArrowLeft');
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'account');
    press(buttons[6], 'Home');
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'overview');
    press(buttons[0], 'End');
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'account');
    assert.equal(press(buttons[6], 'Enter').defaultPrevented, false);
  });

  test('a tab click shows the workspace and brings the navigation into view', () => {
    const view = navPage();
    view.layout.nav.parentElement.offsetTop = 120;
    view.layout.tabButtons[3].click();
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'tests');
    view.page.flushFrames();
    assert.deepEqual(view.page.windowScrolls.at(-1), { top: 112, behavior: 'instant' });
    view.layout.main.computedOverflowY = 'auto';
    view.layout.tabButtons[1].click();
    view.page.flushFrames();
    assert.deepEqual(view.layout.main.scrolls.at(-1), { kind: 'to', top: 0, behavior: 'instant' });
  });
});

describe('prerequisite, reveal and features', () => {
  test('the prerequisite notice shows outside Accueil until a scan exists', () => {
    const view = navPage();
    const notice = view.id('workspacePrerequisite');
    assert.equal(notice.hidden, true);
    view.page.run('setWorkspaceTab("tests")');
    assert.equal(notice.hidden, false);
    assert.equal(
      view.id('workspacePrerequisiteText').textContent,
      'Détectez Ollama et les modèles installés avant de lancer une mesure locale.',
    );
    view.page.run('state.scan = { machine_key: "pc" }; renderWorkspacePrerequisite()');
    assert.equal(notice.hidden, true);
    view.page.run('state.scan = null; renderWorkspacePrerequisite("elsewhere")');
    assert.equal(view.id('workspacePrerequisiteText').textContent, 'Analysez ce PC avant de continuer.');
  });

  test('revealWorkspacePanel selects the section that holds the element', () => {
    const view = navPage();
    const input = el(view.document, 'textarea#feedbackMessage');
    view.panel('feedback-panel').append(input);
    view.page.run('revealWorkspacePanel("account", document.getElementById("feedbackMessage"))');
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'account');
    assert.deepEqual(view.visiblePanels(), ['feedback-panel']);
    assert.equal(view.page.storage.getItem(TAB_KEY), 'account');
    view.page.flushFrames();
    assert.deepEqual(view.panel('feedback-panel').scrolls.at(-1), { kind: 'intoView', behavior: 'smooth', block: 'center' });
  });

  test('revealBenchmarkHistory opens the history in Tests', () => {
    const view = navPage();
    view.page.run('revealBenchmarkHistory()');
    assert.deepEqual(view.visiblePanels(), ['benchmark-history-panel']);
    view.page.flushFrames();
    assert.equal(view.panel('benchmark-history-panel').scrolls.at(-1).block, 'start');
  });

  test('opening the readiness feature pulses and focuses its box', () => {
    const view = navPage();
    view.page.run('setWorkspaceTab("models")');
    const stale = view.panel('arena-panel');
    stale.classList.add('feature-focus-pulse');
    assert.equal(view.page.run('revealWorkspaceFeature("readiness")'), true);
    const box = view.id('readinessBox');
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'overview');
    assert.deepEqual(view.visiblePanels(), ['readiness-panel']);
    assert.equal(view.id('pageCrumbSection').textContent, 'Bilan machine');
    assert.equal(box.getAttribute('tabindex'), '-1');
    assert.ok(box.classList.contains('feature-focus-pulse'));
    assert.ok(!stale.classList.contains('feature-focus-pulse'));
    assert.equal(view.id('statusText').textContent, 'Bilan machine ouvert');
    assert.equal(view.id('statusText').className, 'ok');

    view.page.flushFrames();
    assert.deepEqual(box.scrolls.at(-1), { kind: 'intoView', behavior: 'smooth', block: 'center' });
    view.page.advance(259);
    assert.notEqual(view.document.activeElement, box);
    view.page.advance(1);
    assert.equal(view.document.activeElement, box);
    assert.deepEqual(box.focusOptions, { preventScroll: true });
    view.page.advance(1800 - 260 - 1);
    assert.ok(box.classList.contains('feature-focus-pulse'));
    view.page.advance(1);
    assert.ok(!box.classList.contains('feature-focus-pulse'));
  });

  test('a feature focuses its enabled control, else its target', () => {
    const view = navPage();
    assert.equal(view.page.run('revealWorkspaceFeature("recommendation")'), true);
    const card = view.document.querySelector('.recommendation-engine-card');
    assert.ok(card.classList.contains('feature-focus-pulse'));
    view.page.flushFrames();
    view.page.advance(260);
    assert.equal(view.document.activeElement, card.querySelector('[data-run-recommendation]'));

    const runArena = view.id('runArenaBtn');
    runArena.disabled = true;
    runArena.setAttribute('tabindex', '0');
    assert.equal(view.page.run('revealWorkspaceFeature("arena")'), true);
    view.page.flushFrames();
    view.page.advance(260);
    const arena = view.panel('arena-panel');
    assert.equal(view.document.activeElement, arena, 'the panel itself is the target');
    assert.equal(arena.getAttribute('tabindex'), '-1');
    assert.equal(view.id('statusText').textContent, 'Comparaison locale ouverte');
  });

  test('the status line agrees with the feature it opened', () => {
    const view = navPage();
    const cases = [
      ['board', 'Board Observer ouvert'], ['arena', 'Comparaison locale ouverte'],
      ['autopilot', 'Réglages Ollama ouverts'], ['action_lane', 'Actions IA contrôlées ouvertes'],
    ];
    for (const [key, status] of cases) {
      assert.equal(view.page.run(`revealWorkspaceFeature(${JSON.stringify(key)})`), true, key);
      assert.equal(view.id('statusText').textContent, status);
    }
  });

  test('an unknown feature or a missing panel changes nothing', () => {
    const view = navPage();
    view.page.run('setWorkspaceTab("models")');
    view.id('statusText').textContent = 'avant';
    for (const key of ['nope', 'toString', 'passport_missing']) {
      assert.equal(view.page.run(`revealWorkspaceFeature(${JSON.stringify(key)})`), false, key);
    }
    view.panel('capability-passport-panel').parentElement.children.splice(
      view.panel('capability-passport-panel').parentElement.children.indexOf(view.panel('capability-passport-panel')),
      1,
    );
    assert.equal(view.page.run('revealWorkspaceFeature("passport")'), false);
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'models');
    assert.equal(view.id('statusText').textContent, 'avant');
  });
});

describe('deep links and the feature index', () => {
  test('a deep link shows its workspace and section and scrolls to the top', () => {
    const view = navPage();
    const link = el(view.document, 'a', { href: '#', 'data-goto-tab': 'tests', 'data-goto-section': '.arena-panel' }, [
      el(view.document, 'span', {}, 'Comparer'),
    ]);
    view.panel('readiness-panel').append(link);
    const event = link.children[0].click();
    assert.equal(event.defaultPrevented, true);
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'tests');
    assert.deepEqual(view.visiblePanels(), ['arena-panel']);
    assert.equal(view.page.storage.getItem(TAB_KEY), 'tests');
    assert.equal(JSON.parse(view.page.storage.getItem(SECTIONS_KEY)).tests, '.arena-panel');
    assert.deepEqual(view.page.windowScrolls.at(-1), { top: 0, behavior: 'instant' });

    const plain = el(view.document, 'a', { href: '#', 'data-goto-tab': 'machine', 'data-goto-section': '.gone' });
    view.panel('readiness-panel').append(plain);
    plain.click();
    assert.deepEqual(view.visiblePanels(), ['machine-panel']);

    const other = el(view.document, 'a', { href: '/compte' });
    view.panel('readiness-panel').append(other);
    assert.equal(other.click().defaultPrevented, false);
    assert.equal(view.shell.getAttribute('data-workspace-tab'), 'machine');
  });

  test('a rail link is a deep link', () => {
    const view = navPage();
    view.page.run('setWorkspaceTab("workflows")');
    const link = view.id('railSections').children[3];
    assert.equal(link.textContent, 'Comparer des stacks');
    link.click();
    assert.deepEqual(view.visiblePanels(), ['trialworks-panel']);
    const current = view.id('railSections').children.filter((rail) => rail.getAttribute('aria-current') === 'page');
    assert.deepEqual(current.map((rail) => rail.textContent), ['Comparer des stacks']);
  });

  test('the feature index shows six tiles and 47 functions', () => {
    const view = navPage();
    const tiles = view.id('featureIndexGrid').children;
    assert.equal(view.id('featureIndexCount').textContent, '47 fonctions');
    assert.deepEqual(
      tiles.map((tile) => [
        tile.getAttribute('data-goto-tab'),
        tile.getAttribute('data-goto-section'),
        tile.querySelector('strong').textContent,
        tile.querySelector('small').textContent,
        tile.querySelector('.feature-tile-count').textContent,
      ]),
      [
        ['machine', '.machine-panel', 'Machine', 'Comprendre le matériel', '10'],
        ['models', '.models-panel', 'Modèles', 'Choisir et gérer', '6'],
        ['tests', '.prepare-panel', 'Tests', 'Mesurer localement', '12'],
        ['assistant', '.linecrafter-panel', 'Assistant', 'Utiliser les modèles', '5'],
        ['workflows', '.workstack-composer-panel', 'Atelier IA', 'Composer et prouver', '10'],
        ['account', '.account-panel', 'Compte', 'Sauver et partager', '4'],
      ],
    );
    const tile = tiles[2];
    assert.ok(tile.classList.contains('feature-tile'));
    assert.equal(tile.getAttribute('href'), '#');
    const icon = tile.querySelector('.feature-tile-icon .rail-icon');
    assert.equal(icon.getAttribute('data-icon'), 'tests');
    assert.notEqual(icon, view.layout.tabButtons[3].querySelector('.rail-icon'), 'a copy, not the drawing itself');
    tile.click();
    assert.deepEqual(view.visiblePanels(), ['prepare-panel']);
  });
});

describe('home instruments', () => {
  // BENCHMARK: the one the benchmark panel shows; HISTORY: the local history.
  function instrumentsPage(benchmark = null, history = []) {
    const view = navPage({
      standIns: `
        function ollamaRuntimeLabel(scan) { return "Ollama " + (scan.ollama || "absent"); }
      `,
    });
    // the inspection and the model panels offer their facts through the registry
    view.page.run(`provide({
      gpuDisplayLabel: (scan) => scan.gpu_name || "GPU non déterminé",
      currentBenchmark: () => (${JSON.stringify(benchmark)}),
      benchmarkHistory: () => (${JSON.stringify(history)}),
    })`);
    const reading = (id) => {
      const element = view.id(id);
      const unit = element.querySelector('em');
      return [element.text, unit ? unit.textContent : null, element.getAttribute('data-empty')];
    };
    return { view, reading };
  }
  const measured = (model, speed, at, changes = {}) => ({
    model, estimated_tokens_per_second: speed, created_at_ms: at, success: true, machine_key: 'mk', ...changes,
  });

  test('without a scan every instrument reads "—"', () => {
    const { view, reading } = instrumentsPage(measured('qwen3:0.6b', 41.5, 1000));
    view.page.run('renderHomeInstruments()');
    for (const id of ['instVram', 'instRam', 'instModels', 'instSpeed']) assert.deepEqual(reading(id), ['—', null, 'true'], id);
    assert.equal(view.id('instGpu').textContent, 'GPU non analysé');
    assert.equal(view.id('instCpu').textContent, 'CPU non analysé');
    assert.equal(view.id('instCpu').title, '');
    assert.equal(view.id('instRuntime').textContent, 'Runtime non analysé');
    assert.equal(view.id('instSpeedModel').textContent, 'Aucun test mesuré');
  });

  test('readings from the scan and the last measurement of its machine', () => {
    const { view, reading } = instrumentsPage(measured('qwen3:0.6b', 41.5, 1000));
    view.page.run(`state.scan = { machine_key: "mk", unified_memory: true, ram_gb: 32, vram_gb: 0, cpu_name: "Apple M2",
                                  gpu_name: "Apple GPU", installed_models: [{}, {}], ollama: "0.9" };
                   renderHomeInstruments()`);
    assert.deepEqual(reading('instVram'), ['32', '\u00a0Go unifiée', 'false']);
    assert.deepEqual(reading('instRam'), ['32', '\u00a0Go', 'false']);
    assert.deepEqual(reading('instModels'), ['2', null, 'false']);
    assert.deepEqual(reading('instSpeed'), ['41,5', '\u00a0tok/s', 'false']);
    assert.equal(view.id('instGpu').textContent, 'Apple GPU');
    assert.equal(view.id('instCpu').textContent, 'Apple M2');
    assert.equal(view.id('instCpu').title, 'Apple M2');
    assert.equal(view.id('instRuntime').textContent, 'Ollama 0.9');
    assert.equal(view.id('instSpeedModel').textContent, 'qwen3:0.6b');

    // another machine: its measurements are not this one's
    view.page.run('state.scan = { machine_key: "other", unified_memory: false, ram_gb: "16", vram_gb: 8 }; renderHomeInstruments()');
    assert.deepEqual(reading('instVram'), ['8', '\u00a0Go', 'false']);
    assert.deepEqual(reading('instRam'), ['—', null, 'true']);
    assert.deepEqual(reading('instModels'), ['0', null, 'false']);
    assert.equal(view.id('instCpu').textContent, 'CPU inconnu');
    assert.deepEqual(reading('instSpeed'), ['—', null, 'true']);
    assert.equal(view.id('instSpeedModel').textContent, 'Aucun test mesuré');
  });

  test('the figure is the newest successful run of this machine, the journey\'s proof or not', () => {
    // the run that proves the journey, and a later one through the action lane (no protocol of its own)
    const proof = measured('qwen3:0.6b', 167.3, 1000, { benchmark_protocol: { id: 'korvanta.benchmark_protocol.v2' } });
    const lane = measured('qwen3:8b', 189.2, 2000, { prompt: '' });
    const cases = [
      ['a lane run after the proof', proof, [lane, proof], ['189,2', 'qwen3:8b']],
      ['the lane run as the shown result', lane, [lane, proof], ['189,2', 'qwen3:8b']],
      ['the proof is the last run', proof, [proof], ['167,3', 'qwen3:0.6b']],
      ['a later failed run', proof, [{ ...lane, success: false }, proof], ['167,3', 'qwen3:0.6b']],
      ['a later run of another machine', proof, [{ ...lane, machine_key: 'other' }, proof], ['167,3', 'qwen3:0.6b']],
      ['a later run without a figure', proof, [{ ...lane, estimated_tokens_per_second: 0 }, proof], ['—', 'qwen3:8b']],
      ['no run', null, [], ['—', 'Aucun test mesuré']],
    ];
    for (const [name, shown, history, [figure, caption]] of cases) {
      const { view } = instrumentsPage(shown, history);
      view.page.run(`provide({ journeyProofBenchmark: () => (${JSON.stringify(proof)}) });
        state.scan = { machine_key: "mk", ram_gb: 16 }; renderHomeInstruments()`);
      assert.equal(view.id('instSpeed').text, figure, name);
      assert.equal(view.id('instSpeedModel').textContent, caption, name);
      assert.equal(view.id('instSpeedModel').title ?? '', '', name);
    }
  });

  // The page as it stands, without the inspection and runtime helpers that
  // supply the labels and the proving benchmark.
  test('on the page alone the first call draws and later scans use the fallbacks', () => {
    const view = navPage();
    assert.doesNotThrow(() => view.page.run('renderHomeInstruments()'));
    assert.equal(view.id('instVram').getAttribute('data-empty'), 'true');
    assert.equal(view.id('instSpeedModel').textContent, 'Aucun test mesuré');
    const runtimes = (native, wsl, wslOnly = false) => ({
      ollama: { installed: native }, ollama_wsl: { installed: wsl }, wsl: { installed: wsl || wslOnly },
    });
    for (const [scan, gpu, runtime] of [
      [{ gpu_name: 'RTX 4070', runtimes: runtimes(true, false) }, 'RTX 4070', 'Ollama Windows'],
      [{ vram_gb: 0, gpu_category: 'CPU-Only', runtimes: runtimes(false, true) }, 'Aucun GPU dédié déclaré', 'Ollama WSL'],
      [{ vram_gb: 0, gpu_category: 'integrated', runtimes: runtimes(false, false, true) }, 'GPU non déterminé', 'WSL détecté, Ollama absent'],
      [{}, 'GPU non déterminé', 'Ollama non détecté'],
      [{ runtimes: runtimes(true, true), installed_models: [{ source: 'ollama-wsl' }] }, 'GPU non déterminé', 'Ollama WSL · Windows prêt'],
      [{ runtimes: runtimes(true, true), installed_models: [{ runtime: 'ollama' }] }, 'GPU non déterminé', 'Ollama Windows · WSL prêt'],
      [{ runtimes: runtimes(true, true), installed_models: [] }, 'GPU non déterminé', 'Ollama Windows + WSL'],
    ]) {
      view.page.run(`state.scan = ${JSON.stringify(scan)}; renderHomeInstruments()`);
      assert.equal(view.id('instGpu').textContent, gpu, JSON.stringify(scan));
      assert.equal(view.id('instRuntime').textContent, runtime, JSON.stringify(scan));
      assert.equal(view.id('instSpeed').getAttribute('data-empty'), 'true');
    }
  });

  test('a benchmark without a positive speed reads "—"', () => {
    const { view, reading } = instrumentsPage(measured('x', 0, 1000));
    view.page.run('state.scan = { machine_key: "mk" }; renderHomeInstruments()');
    assert.deepEqual(reading('instSpeed'), ['—', null, 'true']);
    assert.equal(view.id('instSpeedModel').textContent, 'x');
  });
});
