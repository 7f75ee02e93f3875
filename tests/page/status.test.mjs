// Status line, badge tones and the operation monitor and console, on small
// element stubs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext } from './support/fake-page.mjs';

class FakeElement {
  // badge: whether the element is a panel badge, as the observer's selector reads it
  constructor(text = '', badge = true) {
    this.textContent = text;
    this.className = '';
    this.disabled = false;
    this.value = '';
    this.scrollTop = 0;
    this.scrollHeight = 500;
    this.attributes = new Map();
    this.scrolledInto = [];
    const classes = new Set();
    this.classList = {
      add: (name) => classes.add(name),
      remove: (name) => classes.delete(name),
      contains: (name) => classes.has(name),
      toggle: (name, force) => {
        const on = force === undefined ? !classes.has(name) : Boolean(force);
        if (on) classes.add(name);
        else classes.delete(name);
        return on;
      },
    };
    this.badges = [];
    this.nodeType = 1;
    this.badge = badge;
  }
  closest() {
    return this.badge ? this : null;
  }
  matches() {
    return this.badge;
  }
  querySelector() {
    return null;
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  scrollIntoView(options) {
    this.scrolledInto.push(options);
  }
  querySelectorAll(selector) {
    assert.equal(selector, '.panel-title > span');
    return this.badges;
  }
}

const ELEMENTS = [
  'statusText', 'operationMonitor', 'operationMonitorTitle', 'operationMonitorLines', 'operationJumpBtn',
  'cancelOperationBtn', 'operationPanel', 'operationState', 'operationConsole', 'cancelOperationPanelBtn',
  'workspaceContent',
];

// A fresh page: the element stubs and hand-driven animation frames and timers.
function loadStatus({ withObserver = true, missing = [] } = {}) {
  const els = {};
  for (const id of ELEMENTS) els[id] = missing.includes(id) ? null : new FakeElement();
  const frames = [];
  const timers = [];
  const observers = [];
  const revealed = [];
  class FakeMutationObserver {
    constructor(callback) {
      this.callback = callback;
      observers.push(this);
    }
    observe(target, options) {
      this.target = target;
      this.options = options;
    }
  }
  // the workspace content, which the navigation reads by id from the document
  const document = new FakeDocument();
  const byId = document.getElementById.bind(document);
  document.getElementById = (id) => (id in els ? els[id] : byId(id));
  const globals = {
    requestAnimationFrame: (fn) => frames.push(fn),
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
  };
  if (withObserver) globals.MutationObserver = FakeMutationObserver;
  const page = createPageContext({ document, globals });
  page.load('app/panels/status/status.js');
  const { context, run } = page;
  context.installStatusPanel({ ...context.panelContext([]), elements: els });
  // the status panel reaches the navigation, and the TrialWorks panel for
  // its section badge, through the registry
  const summaries = [];
  context.provide({
    revealWorkspacePanel: (...args) => revealed.push(args),
    syncTrialWorksExecutionSummary: () => void summaries.push(true),
  });
  const flushFrames = () => {
    while (frames.length) frames.shift()();
  };
  return { context, els, run, frames, timers, observers, revealed, summaries, flushFrames };
}

const consoleLines = (page) => page.els.operationConsole.textContent.split('\n');

describe('status line', () => {
  test('setStatus writes the text and the tone as the class, none by default', () => {
    const page = loadStatus();
    page.context.setStatus('Scan terminé', 'ok');
    assert.equal(page.els.statusText.textContent, 'Scan terminé');
    assert.equal(page.els.statusText.className, 'ok');
    page.context.setStatus('Analyse en cours...');
    assert.equal(page.els.statusText.textContent, 'Analyse en cours...');
    assert.equal(page.els.statusText.className, '');
    page.context.setStatus('Refusé', 'warn');
    assert.equal(page.els.statusText.className, 'warn');
  });

  test('the last outcome is shown in a notice at the bottom until its timer ends', () => {
    const page = loadStatus();
    const notice = () => page.run('document.getElementById("statusNotice")');
    page.context.setStatus('Scan terminé', 'ok');
    page.context.setStatus('Modèle Ollama requis pour le benchmark', 'bad');
    const shown = notice();
    assert.equal(shown.textContent, 'Modèle Ollama requis pour le benchmark');
    assert.equal(shown.getAttribute('data-tone'), 'bad');
    assert.equal(shown.getAttribute('role'), 'status');
    assert.equal(shown.hidden, false);
    const timer = page.timers.at(-1);
    assert.equal(timer.ms, 8000);
    timer.fn();
    assert.equal(notice().hidden, true);
    page.context.setStatus('Analyse en cours...');
    assert.equal(notice().hidden, false);
    assert.equal(notice().getAttribute('data-tone'), 'info');
  });

  test('the room kept for the notice is written on its readers, only when it grows', () => {
    const page = loadStatus();
    const document = page.run('document');
    const create = document.createElement.bind(document);
    document.createElement = (tag) => Object.assign(create(tag), { offsetHeight: 41 });
    const writes = [];
    document.documentElement = { style: { setProperty: (name, value) => writes.push(`${name}: ${value}`) } };
    page.els.appShell = create('main');
    page.context.setStatus('Scan terminé', 'ok');
    page.context.setStatus('Modele Ollama requis pour benchmark', 'bad');
    assert.deepEqual(writes, ['--status-notice-room: 41px']);
    page.timers.at(-1).fn();
    page.context.setStatus('Analyse en cours...');
    // kept as the notice goes, so nothing above it moves
    assert.deepEqual(writes, ['--status-notice-room: 41px']);
    // not inherited, it is written on each element whose rules read it
    const notice = page.run('document.getElementById("statusNotice")');
    for (const reader of [document.body, page.els.appShell, notice]) assert.equal(reader.style.getPropertyValue('--status-notice-room'), '41px');
    notice.offsetHeight = 60;
    page.context.setStatus('Modèle Ollama requis pour le benchmark de ce modèle', 'bad');
    assert.deepEqual(writes, ['--status-notice-room: 41px', '--status-notice-room: 60px']);
  });

  test('a resting text goes to the status line only, never to a notice', () => {
    const page = loadStatus();
    const notice = () => page.run('document.getElementById("statusNotice")');
    for (const idle of page.context.IDLE_STATUS_LINES) {
      page.context.setStatus(idle, '');
      assert.equal(page.els.statusText.textContent, idle);
      assert.equal(notice(), null, idle);
    }
    page.context.setStatus('Scan terminé', 'ok');
    page.context.setStatus('Prêt à analyser ce PC');
    assert.equal(notice().textContent, 'Scan terminé');
    assert.equal(page.els.statusText.textContent, 'Prêt à analyser ce PC');
  });
});

describe('panel badge tones', () => {
  test('panelStatusTone follows the word lists in order', () => {
    const { context } = loadStatus();
    const cases = [
      ['', 'neutral'],
      ['   ', 'neutral'],
      ['non scannée', 'action'],
      ['prêt', 'ready'],
      ['Prêt', 'ready'],
      ['0 modèle', 'action'],
      ['0', 'action'],
      ['0 bloqué', 'error'],
      ['non connecté', 'action'],
      ['désactivée', 'neutral'],
      ['inactive', 'action'],
      ['87/100', 'ready'],
      ['87/100 estimé', 'neutral'],
      ['ÉCHEC du scan', 'error'],
      ['modèle indisponible', 'error'],
      ['3 installés', 'ready'],
      ['10 modèles', 'neutral'],
      ['test à lancer', 'action'],
      ['rapport prêt', 'ready'],
      ['matériel + preuve', 'neutral'],
    ];
    for (const [text, tone] of cases) assert.equal(context.panelStatusTone(text), tone, JSON.stringify(text));
  });

  test('syncPanelStatusTones sets data-status-tone on every badge', () => {
    const page = loadStatus();
    page.els.workspaceContent.badges = [new FakeElement('non scannée'), new FakeElement('Erreur réseau'), new FakeElement('')];
    page.context.syncPanelStatusTones();
    assert.deepEqual(
      page.els.workspaceContent.badges.map((b) => b.getAttribute('data-status-tone')),
      ['action', 'error', 'neutral'],
    );
  });

  test('the observer runs once at install, then one pass per frame for a burst', () => {
    const page = loadStatus();
    const badge = new FakeElement('prêt');
    page.els.workspaceContent.badges = [badge];
    page.context.installPanelStatusObserver();
    assert.equal(badge.getAttribute('data-status-tone'), 'ready');
    assert.equal(page.summaries.length, 1);
    const [observer] = page.observers;
    assert.equal(observer.target, page.els.workspaceContent);
    assert.deepEqual({ ...observer.options }, { childList: true, characterData: true, subtree: true });

    // A change outside every badge (a redrawn card) leaves the tones as they are.
    const card = new FakeElement('carte', false);
    observer.callback([{ target: card, addedNodes: [new FakeElement('ligne', false)] }]);
    assert.equal(page.frames.length, 0);

    badge.textContent = 'échec';
    const written = { target: badge, addedNodes: [] };
    observer.callback([written]);
    observer.callback([written]);
    observer.callback([{ target: card, addedNodes: [badge] }]);
    assert.equal(page.frames.length, 1);
    page.flushFrames();
    assert.equal(badge.getAttribute('data-status-tone'), 'error');
    assert.equal(page.summaries.length, 2);
    observer.callback([written]);
    assert.equal(page.frames.length, 1);
  });

  test('without a mutation observer no badge gets a tone and the summary is not asked', () => {
    const page = loadStatus({ withObserver: false });
    const badge = new FakeElement('prêt');
    page.els.workspaceContent.badges = [badge];
    page.context.installPanelStatusObserver();
    assert.equal(badge.getAttribute('data-status-tone'), null);
    assert.equal(page.summaries.length, 0);
  });
});

describe('operation console', () => {
  test('line cleaning removes escapes, their remains, controls and bar blocks', () => {
    const { context } = loadStatus();
    const cases = [
      ['\u001b[2K\u001b[1Gpulling manifest', 'pulling manifest'],
      ['\u001b[?25l\u001b[?25hdone', 'done'],
      ['[2K[1Gpulling manifest', 'pulling manifest'],
      ['[?25lverifying', 'verifying'],
      ['step [12] ok', 'step ok'],
      ['[info] stays', '[info] stays'],
      ['pulling abc: 45% \u2595\u2588\u2588\u258f 1.2 GB', 'pulling abc: 45% \u2588\u2588 1.2 GB'],
      ['bad\u0000\u0007\u007f\ufffd bytes', 'bad bytes'],
      ['  many\t\tblanks\r\nand lines  ', 'many blanks and lines'],
      ['pulling abc \u00b7 45\u00a0% \u00b7 1\u202f024 Mo', 'pulling abc \u00b7 45\u00a0% \u00b7 1\u202f024 Mo'],
      [null, ''],
      [undefined, ''],
      [42, '42'],
    ];
    for (const [input, expected] of cases) assert.equal(context.cleanOperationLine(input), expected, JSON.stringify(input));
  });

  test('a line of only escapes and controls adds nothing', () => {
    const page = loadStatus();
    page.context.appendOperationLine('\u001b[2K\u001b[1G\u0007\u2595\u258f', 'ollama');
    assert.equal(page.run('operationConsoleLines.length'), 0);
    assert.equal(page.els.operationConsole.textContent, '');
  });

  test('an immediate repeat is dropped; the same line after another is added again', () => {
    const page = loadStatus();
    const { appendOperationLine } = page.context;
    appendOperationLine('Téléchargement', 'info');
    appendOperationLine('Téléchargement', 'info');
    appendOperationLine('autre');
    appendOperationLine('Téléchargement', 'info');
    assert.deepEqual(consoleLines(page), ['[info] Téléchargement', 'autre', '[info] Téléchargement']);
  });

  test('progress lines of one layer replace each other in place, only for the keyed kinds', () => {
    const layer = 'pulling aabbccddeeff: ';
    const page = loadStatus();
    const { appendOperationLine } = page.context;
    appendOperationLine('pulling manifest', 'ollama');
    appendOperationLine(layer + '10%', 'ollama');
    appendOperationLine('verifying sha256 digest', 'stdout');
    appendOperationLine(layer + '55%', 'ollama');
    appendOperationLine(layer + '100%', 'ollama');
    appendOperationLine('pulling manifest', 'ollama');
    assert.deepEqual(consoleLines(page), [
      '[ollama] pulling manifest',
      '[ollama] ' + layer + '100%',
      '[stdout] verifying sha256 digest',
    ]);
    assert.deepEqual([...page.run('operationConsoleLines')], [
      '[ollama:pulling-manifest][ollama] pulling manifest',
      '[ollama:pulling:aabbccddeeff][ollama] ' + layer + '100%',
      '[ollama:verifying-sha256][stdout] verifying sha256 digest',
    ]);

    const wsl = loadStatus();
    for (const pct of ['10%', '55%', '100%']) wsl.context.appendOperationLine(layer + pct, 'ollama-wsl');
    assert.equal(consoleLines(wsl).length, 3);
  });

  test('progress keys', () => {
    const { context } = loadStatus();
    const cases = [
      ['pulling manifest', 'ollama', 'ollama:pulling-manifest'],
      ['Pulling Manifest', 'stderr', 'ollama:pulling-manifest'],
      ['verifying sha256 digest', 'ollama', 'ollama:verifying-sha256'],
      ['writing manifest', 'ollama', 'ollama:writing-manifest'],
      ['removing any unused layers', 'ollama', 'ollama:removing-unused-layers'],
      ['pulling 0123456789ab: 3%', 'ollama', 'ollama:pulling:0123456789ab'],
      ['pulling 0123456: 3%', 'ollama', ''],
      ['pulling ABCDEF0123: 3%', 'ollama', ''],
      ['pulling manifest', 'ollama-wsl', ''],
      ['pulling manifest', 'info', ''],
      ['pulling manifest', undefined, ''],
      ['success', 'ollama', ''],
    ];
    for (const [text, kind, key] of cases) assert.equal(context.operationProgressKey(text, kind), key, `${text} / ${kind}`);

    const page = loadStatus();
    page.context.appendOperationLine('pulling 0123456: 3%', 'ollama');
    page.context.appendOperationLine('pulling 0123456: 9%', 'ollama');
    assert.equal(consoleLines(page).length, 2);
  });

  test('150 distinct lines: the console keeps 120, the monitor 40 and shows 4', () => {
    const page = loadStatus();
    for (let i = 1; i <= 150; i += 1) page.context.appendOperationLine(`ligne ${i}`, 'cmd');
    const shown = consoleLines(page);
    assert.equal(shown.length, 120);
    assert.equal(shown[0], '[cmd] ligne 31');
    assert.equal(shown.at(-1), '[cmd] ligne 150');
    assert.equal(page.els.operationConsole.scrollTop, page.els.operationConsole.scrollHeight);
    assert.equal(page.run('operationLines.length'), 40);
    assert.equal(page.run('operationLines[0]'), '[cmd] ligne 111');
    assert.equal(
      page.els.operationMonitorLines.textContent,
      ['147', '148', '149', '150'].map((n) => `[cmd] ligne ${n}`).join('\n'),
    );
  });

  test('a keyed line switches the monitor to downloading only while an install is registered', () => {
    const idle = loadStatus();
    idle.els.operationState.textContent = 'inactive';
    idle.els.operationMonitorTitle.textContent = 'Aucune opération en cours';
    idle.context.appendOperationLine('pulling manifest', 'ollama');
    assert.equal(idle.els.operationState.textContent, 'inactive');
    assert.equal(idle.els.operationMonitorTitle.textContent, 'Aucune opération en cours');
    assert.equal(idle.run('operationLive'), false);

    const busy = loadStatus();
    busy.context.state.installingModels['qwen3:0.6b'] = true;
    busy.context.appendOperationLine('pulling manifest', 'ollama');
    assert.equal(busy.els.operationState.textContent, 'téléchargement');
    assert.equal(busy.els.operationMonitorTitle.textContent, 'Téléchargement en cours');
    assert.equal(busy.run('operationLive'), true);
    assert.ok(busy.els.operationMonitor.classList.contains('operation-live'));
    assert.ok(!busy.els.operationMonitor.classList.contains('is-idle'));
    busy.context.appendOperationLine('une ligne sans clé', 'info');
    assert.equal(busy.els.operationMonitorTitle.textContent, 'Téléchargement en cours');
  });

  test('the monitor without lines reads "Opération lancée..."', () => {
    const page = loadStatus();
    page.context.renderOperationMonitor('Titre');
    assert.equal(page.els.operationMonitorTitle.textContent, 'Titre');
    assert.equal(page.els.operationMonitorLines.textContent, 'Opération lancée...');
  });

  test('reset starts a new operation with a cleared console and the title as first line', () => {
    const page = loadStatus();
    const { context, els } = page;
    context.appendOperationLine('ancienne', 'cmd');
    context.setCancelOperationEnabled(true, 'qwen3:8b');
    context.resetOperationConsole('Installation WSL');
    assert.equal(els.operationState.textContent, 'en cours');
    assert.equal(els.operationConsole.textContent, '[info] Installation WSL');
    assert.equal(els.operationMonitorTitle.textContent, 'Installation WSL');
    assert.equal(page.run('operationLive'), true);
    assert.ok(els.operationPanel.classList.contains('operation-active'));
    assert.equal(els.cancelOperationBtn.disabled, true);
    assert.equal(els.cancelOperationPanelBtn.getAttribute('data-cancel-install-model'), '');
    assert.equal(page.run('activeInstallModel'), '');
    assert.deepEqual({ ...els.operationMonitor.scrolledInto.at(-1) }, { behavior: 'smooth', block: 'nearest' });
    // The same title again is no repeat: the last line was forgotten.
    context.resetOperationConsole('Installation WSL');
    assert.equal(els.operationConsole.textContent, '[info] Installation WSL');

    context.resetOperationConsole();
    assert.equal(els.operationMonitorTitle.textContent, 'Opération lancée');
    assert.equal(els.operationConsole.textContent, '');
  });

  test('setOperationFocus replaces the monitor lines, not the console', () => {
    const page = loadStatus();
    const { context, els } = page;
    context.appendOperationLine('console seule', 'cmd');
    els.operationMonitorTitle.textContent = 'avant';
    context.setOperationFocus('', ['Vérifier le disque', '', 'Télécharger']);
    assert.equal(els.operationMonitorTitle.textContent, 'Opération en cours');
    assert.equal(els.operationMonitorLines.textContent, '[info] Vérifier le disque\n[étape] Télécharger');
    assert.equal(els.operationConsole.textContent, '[cmd] console seule');
    assert.equal(page.run('operationLive'), true);

    context.setOperationFocus('Benchmark qwen3', ['Modèle prêt']);
    assert.equal(els.operationMonitorTitle.textContent, 'Benchmark qwen3');
    assert.equal(els.operationMonitorLines.textContent, '[info] Benchmark qwen3\n[étape] Modèle prêt');
  });

  test('the cancel buttons follow setCancelOperationEnabled', () => {
    const page = loadStatus();
    const { context, els } = page;
    context.setCancelOperationEnabled(true, 'qwen3:8b');
    for (const button of [els.cancelOperationBtn, els.cancelOperationPanelBtn]) {
      assert.equal(button.disabled, false);
      assert.equal(button.getAttribute('data-cancel-install-model'), 'qwen3:8b');
    }
    context.setCancelOperationEnabled(true);
    assert.equal(page.run('activeInstallModel'), 'qwen3:8b');
    context.setCancelOperationEnabled(false, 'ignored');
    assert.equal(page.run('activeInstallModel'), '');
    for (const button of [els.cancelOperationBtn, els.cancelOperationPanelBtn]) {
      assert.equal(button.disabled, true);
      assert.equal(button.getAttribute('data-cancel-install-model'), '');
    }
  });

  test('finishing ends the operation; the console keeps its lines', () => {
    const page = loadStatus();
    const { context, els } = page;
    context.resetOperationConsole('Téléchargement qwen3');
    context.appendOperationLine('success', 'ollama');
    context.finishOperationMonitor('Opération terminée');
    assert.equal(els.operationMonitorTitle.textContent, 'Opération terminée');
    assert.equal(page.run('operationLive'), false);
    assert.ok(els.operationMonitor.classList.contains('is-idle'));
    assert.ok(!els.operationMonitor.classList.contains('operation-live'));
    assert.ok(!els.operationPanel.classList.contains('operation-active'));
    assert.equal(consoleLines(page).length, 2);
    context.finishOperationMonitor();
    assert.equal(els.operationMonitorTitle.textContent, 'Opération terminée');
  });

  test('revealing the console highlights it, briefly when no operation runs', () => {
    const idle = loadStatus();
    idle.context.revealOperationConsole();
    assert.deepEqual(idle.revealed, [['tests', idle.els.operationPanel, 'center']]);
    assert.ok(idle.els.operationPanel.classList.contains('operation-active'));
    assert.equal(idle.timers.length, 1);
    assert.equal(idle.timers[0].ms, 1800);
    idle.timers[0].fn();
    assert.ok(!idle.els.operationPanel.classList.contains('operation-active'));

    const live = loadStatus();
    live.context.setOperationLive(true);
    live.context.revealOperationConsole();
    assert.equal(live.timers.length, 0);
    assert.ok(live.els.operationPanel.classList.contains('operation-active'));

    const missing = loadStatus({ missing: ['operationPanel', 'operationMonitor', 'operationMonitorLines'] });
    missing.context.revealOperationConsole();
    missing.context.revealOperationMonitor();
    missing.context.appendOperationLine('sans moniteur', 'info');
    assert.equal(missing.revealed.length, 0);
  });
});
