// The line that says a panel's action runs and for how long: the time as it
// reads, its room made after the row of the control before any run and kept
// after a redraw of the row, the line shown at the start, counted each
// second, the later of two runs shown, and gone at the end, also when the
// action fails; without its place the action runs alone. An action that
// opens a native dialog shows once the window has its focus back from it,
// and counts from then.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, mock, test } from 'node:test';

import { ASK_MS, SETTLE_MS, runningLine, spentText } from '../../ui/app/lib/running.js';

// Elements enough for the line: children, attributes, after() and closest().
class Element {
  constructor(tag, className = '') {
    this.tagName = tag.toUpperCase();
    this.className = className;
    this.children = [];
    this.parent = null;
    this.dataset = {};
    this.attributes = {};
    this.ownText = '';
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  append(...nodes) {
    for (const node of nodes) {
      const child = typeof node === 'string' ? Object.assign(new Element('#text'), { ownText: node }) : node;
      child.parent = this;
      this.children.push(child);
    }
  }
  after(node) {
    if (node.parent) node.parent.children.splice(node.parent.children.indexOf(node), 1);
    node.parent = this.parent;
    this.parent.children.splice(this.parent.children.indexOf(this) + 1, 0, node);
  }
  get parentNode() {
    return this.parent;
  }
  get nextElementSibling() {
    return this.parent?.children[this.parent.children.indexOf(this) + 1] ?? null;
  }
  // selectors of classes only (".a, .b")
  closest(selector) {
    const names = selector.split(',').map((part) => part.trim().slice(1));
    for (let at = this; at; at = at.parent) if (names.some((name) => at.className.split(' ').includes(name))) return at;
    return null;
  }
  get textContent() {
    return this.ownText + this.children.map((child) => child.textContent).join('');
  }
  set textContent(text) {
    this.children = [];
    this.ownText = text;
  }
}

let clock = 0;
beforeEach(() => {
  globalThis.document = { createElement: (tag) => new Element(tag) };
  globalThis.window = new EventTarget();
  clock = 0;
  mock.timers.enable({ apis: ['setInterval', 'setTimeout'] });
});
afterEach(() => {
  mock.timers.reset();
  delete globalThis.document;
  delete globalThis.window;
});

// A panel with a row (ROW_CLASS) holding a button, and the line of that button.
function panelWithLine(rowClass = 'row-actions') {
  const panel = new Element('article', 'panel');
  const row = new Element('div', rowClass);
  const button = new Element('button');
  row.append(button);
  panel.append(row, new Element('div', 'box'));
  return { panel, row, line: runningLine(() => button, () => clock) };
}

// The shown line's text, "" while hidden.
const shown = (line) => (line.element()?.dataset.state === 'running' ? line.element().textContent : '');
const tick = (ms) => {
  clock += ms;
  mock.timers.tick(ms);
};

test('the time spent as the line says it', () => {
  for (const [seconds, text] of [[0, '0 s'], [0.9, '0 s'], [12, '12 s'], [59.99, '59 s'], [60, '1 min 00 s'], [65, '1 min 05 s'], [3725, '62 min 05 s'], [-3, '0 s']]) {
    assert.equal(spentText(seconds), text, String(seconds));
  }
});

test('a run: the line at once after the row, each second counted, gone at the end', async () => {
  const { panel, row, line } = panelWithLine();
  // the room made before the first run, hidden
  assert.equal(line.element(), null);
  await Promise.resolve();
  assert.equal(panel.children.indexOf(line.element()), panel.children.indexOf(row) + 1);
  assert.equal(line.element().dataset.state, 'idle');
  let finish;
  const running = line.during('Évaluation en cours', () => new Promise((resolve) => (finish = resolve)));
  assert.equal(shown(line), 'Évaluation en cours… 0 s');
  assert.equal(panel.children.indexOf(line.element()), panel.children.indexOf(row) + 1);
  assert.equal(line.element().attributes.role, 'status');
  // the seconds are not what a screen reader hears as the line changes
  assert.equal(line.element().children.at(-1).attributes['aria-hidden'], 'true');
  tick(1000);
  assert.equal(shown(line), 'Évaluation en cours… 1 s');
  tick(64_000);
  assert.equal(shown(line), 'Évaluation en cours… 1 min 05 s');
  finish('réponse');
  assert.equal(await running, 'réponse');
  assert.equal(shown(line), '');
  // a second run uses the same line, from 0
  const again = line.during('Export en cours', async () => 'fait');
  assert.equal(shown(line), 'Export en cours… 0 s');
  assert.equal(await again, 'fait');
  assert.equal(panel.children.filter((child) => child.className === 'running-line').length, 1);
});

test('a button of the panel title: the line under the title', async () => {
  const { panel, row, line } = panelWithLine('panel-title');
  await line.during('Benchmark en cours', async () => assert.equal(panel.children.indexOf(line.element()), panel.children.indexOf(row) + 1));
});

test('two runs at once: the later one shown, then the other; a failure ends its run too', async () => {
  const { line } = panelWithLine();
  let failFirst;
  const first = line.during('Première', () => new Promise((resolve, reject) => (failFirst = reject)));
  tick(2000);
  let endSecond;
  const second = line.during('Seconde', () => new Promise((resolve) => (endSecond = resolve)));
  assert.equal(shown(line), 'Seconde… 0 s');
  endSecond();
  await second;
  assert.equal(shown(line), 'Première… 2 s');
  failFirst(new Error('refusé'));
  await assert.rejects(first, /refusé/);
  assert.equal(shown(line), '');
});

test('without its place (a panel absent) the action runs without a line', async () => {
  const line = runningLine(() => null, () => clock);
  assert.equal(await line.during('Rien', async () => 42), 42);
  assert.equal(line.element(), null);
});

test('a row drawn again: the line follows the new row, the run still shown', async () => {
  const panel = new Element('article', 'panel');
  let button = new Element('button');
  const drawRow = () => {
    const row = new Element('div', 'row-actions');
    button = new Element('button');
    row.append(button);
    panel.children = [];
    panel.append(row, new Element('div', 'box'));
    return row;
  };
  drawRow();
  const line = runningLine(() => button, () => clock);
  let finish;
  const running = line.during('Test en cours', () => new Promise((resolve) => (finish = resolve)));
  const row = drawRow();
  line.keep();
  assert.equal(panel.children.indexOf(line.element()), panel.children.indexOf(row) + 1);
  tick(1000);
  assert.equal(shown(line), 'Test en cours… 1 s');
  finish();
  await running;
  assert.equal(panel.children.filter((child) => child.className === 'running-line').length, 1);
});

// The window's focus taken by a native dialog (false) or given back (true).
const focus = (back) => globalThis.window.dispatchEvent(new Event(back ? 'focus' : 'blur'));

test('an action that opens a native dialog: shown once the person answered, counted from then', async () => {
  // [case, steps, answered]: each step [ms waited, then the focus taken
  // (false), given back (true) or left (null), the line's text then];
  // answered: a dialog was answered, the window's focus no longer counts
  const cases = [
    ['a dialog answered after 40 s', [[10, false, ''], [40_000, true, ''], [SETTLE_MS, null, 'Export en cours… 0 s'], [2000, null, 'Export en cours… 2 s']], true],
    ['a chooser, then its confirmation', [[10, false, ''], [3000, true, ''], [100, false, ''], [5000, true, ''], [SETTLE_MS + 1000, null, 'Export en cours… 1 s']], true],
    ['no dialog takes the focus', [[ASK_MS - 10, null, ''], [10, null, 'Export en cours… 0 s'], [1000, null, 'Export en cours… 1 s']], false],
    ['a focus no dialog of the run took', [[10, true, ''], [SETTLE_MS, null, ''], [ASK_MS - 10 - SETTLE_MS, null, 'Export en cours… 0 s']], false],
    ['a dialog after the line showed', [[ASK_MS, null, 'Export en cours… 0 s'], [1000, null, 'Export en cours… 1 s'], [0, false, ''], [9000, true, ''], [SETTLE_MS, null, 'Export en cours… 0 s']], true],
  ];
  for (const [name, steps, answered] of cases) {
    const { line } = panelWithLine();
    let finish;
    const running = line.during('Export en cours', () => new Promise((resolve) => (finish = resolve)), { asks: true });
    assert.equal(shown(line), '', name);
    for (const [after, back, text] of steps) {
      tick(after);
      if (back !== null) focus(back);
      assert.equal(shown(line), text, name + ' at ' + after + ' ms');
    }
    if (answered) {
      focus(false);
      tick(5000);
      assert.match(shown(line), /^Export en cours… \d+ s$/, name);
    }
    finish();
    await running;
    assert.equal(shown(line), '', name);
  }
});

test('an action refused behind its dialog, or without one, never shows its line', async () => {
  const { line } = panelWithLine();
  const seen = [];
  const refused = line.during('Benchmark en cours', async () => {
    seen.push(shown(line));
    focus(false);
    tick(2000);
    seen.push(shown(line));
    focus(true);
    throw new Error('refusé');
  }, { asks: true });
  await assert.rejects(refused, /refusé/);
  tick(SETTLE_MS + ASK_MS);
  seen.push(shown(line));
  assert.equal(await line.during('Benchmark en cours', async () => shown(line), { asks: true }), '');
  assert.deepEqual(seen, ['', '', '']);
});

test('a run a page before started: shown at once from its start, with no dialog to wait for', async () => {
  const { line } = panelWithLine();
  clock = 50_000;
  let finish;
  const running = line.during('Benchmark en cours', () => new Promise((resolve) => (finish = resolve)), { since: 38_000, asks: true });
  assert.equal(shown(line), 'Benchmark en cours… 12 s');
  finish();
  await running;
});
