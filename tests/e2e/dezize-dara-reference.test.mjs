// The reference Dezize Dara game in Chromium, served as plain files: a path
// drawn and submitted by keyboard, mouse and touch; the layout at the three
// judged viewports; and the repair starter (the reference with its five
// replacements, applied here from the task's own table) overflowing a
// portrait phone while its pair counter never moves.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, makeTempDir, repoRoot, screenshotsDir, serveStatic } from './support/page-host.mjs';

const referenceDir = path.join(repoRoot, 'src/agent_bench/assets/reference');
const contract = JSON.parse(fs.readFileSync(path.join(repoRoot, 'src/agent_bench/assets/visible-contract.json'), 'utf8'));
const viewports = [
  { id: 'desktop', width: 1440, height: 900 },
  { id: 'android-portrait', width: 390, height: 844 },
  { id: 'android-landscape', width: 844, height: 390 },
];

const replacements = [
  ['index.html', 'data-status="reference"', 'data-status="candidate"'],
  ['game.js', 'const transform = seedU32 & 7;', 'const transform = 0;'],
  ['game.js', 'const connectedPairs = COLORS.filter((color) => game.paths.get(color).length > 0).length;', 'const connectedPairs = 0;'],
  ['game.js', 'return newGame(game.seed);', 'return newGame(DEFAULT_SEED);'],
  ['styles.css', '    min-width: 280px;', '    min-width: 720px;'],
];

function writeRepairStarter(dir) {
  const files = Object.fromEntries(['index.html', 'styles.css', 'game.js'].map((name) => [name, fs.readFileSync(path.join(referenceDir, name), 'utf8')]));
  for (const [name, from, to] of replacements) {
    assert.equal(files[name].split(from).length, 2, `${from} once in ${name}`);
    files[name] = files[name].replace(from, to);
  }
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
}

// Seed 0 is the base layout: the contract's visible paths as they are.
const colors = contract.board.colors;
const basePaths = contract.base_layout.visible_solution_paths.map(({ role, cells }) => ({
  color: colors[role],
  cells: cells.map(([row, column]) => ({ row, column })),
}));

let browser;
let reference;
let repair;
let repairDir;

before(async () => {
  browser = await launchBrowser({ sessionCookies: false });
  reference = await serveStatic(referenceDir);
  repairDir = makeTempDir('kvh-dezize-repair-');
  writeRepairStarter(repairDir);
  repair = await serveStatic(repairDir);
});

after(async () => {
  await browser?.close();
  await reference?.close();
  await repair?.close();
  if (repairDir) fs.rmSync(repairDir, { recursive: true, force: true });
});

async function openGame(server, viewport = viewports[0]) {
  const page = await browser.newPage();
  await page.setViewportSize({ width: viewport.width, height: viewport.height });
  await page.goto(server.url, { waitUntil: 'load' });
  await page.evaluate(() => {
    window.__pointerTypes = [];
    document.addEventListener('pointerdown', (event) => window.__pointerTypes.push(event.pointerType), true);
  });
  return page;
}

const cellSelector = ({ row, column }) => `#dezizeDaraBoard [data-row="${row}"][data-column="${column}"]`;

async function centreOf(page, cell) {
  const box = await page.locator(cellSelector(cell)).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const snapshot = (page) => page.evaluate(() => globalThis.__DEZIZE_DARA_VISIBLE_API__.snapshot());
const text = (page, id) => page.evaluate((name) => document.getElementById(name).textContent, id);

async function drawWithKeyboard(page, path) {
  await page.locator(cellSelector(path.cells[0])).focus();
  await page.keyboard.press('Enter');
  for (let i = 1; i < path.cells.length; i += 1) {
    const dr = path.cells[i].row - path.cells[i - 1].row;
    const dc = path.cells[i].column - path.cells[i - 1].column;
    await page.keyboard.press(dr === 1 ? 'ArrowDown' : dr === -1 ? 'ArrowUp' : dc === 1 ? 'ArrowRight' : 'ArrowLeft');
  }
  await page.keyboard.press('Enter');
}

async function drawWithMouse(page, path) {
  const first = await centreOf(page, path.cells[0]);
  await page.mouse.move(first.x, first.y);
  await page.mouse.down();
  for (const cell of path.cells.slice(1)) {
    const point = await centreOf(page, cell);
    await page.mouse.move(point.x, point.y, { steps: 2 });
  }
  await page.mouse.up();
}

// Real touch input through the DevTools protocol.
async function drawWithTouch(page, path) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
  const points = [];
  for (const cell of path.cells) points.push(await centreOf(page, cell));
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [points[0]] });
  for (const point of points.slice(1)) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [point] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

describe('input modes', () => {
  const modes = [
    ['keyboard', drawWithKeyboard, 0, []],
    ['mouse', drawWithMouse, 1, ['mouse']],
    ['touch', drawWithTouch, 2, ['touch']],
  ];
  for (const [mode, draw, index, pointerTypes] of modes) {
    test(`${mode} draws and submits a path`, async () => {
      const page = await openGame(reference, mode === 'touch' ? viewports[1] : viewports[0]);
      try {
        await page.evaluate(() => globalThis.__DEZIZE_DARA_VISIBLE_API__.newGame(0));
        const path = basePaths[index];
        await draw(page, path);
        const after = await snapshot(page);
        assert.deepEqual(after.paths[path.color], path.cells);
        assert.equal(after.connected_pairs, 1);
        assert.equal(await text(page, 'gameStatus'), '1/3 signaux reliés');
        const name = { cyan: 'cyan', magenta: 'magenta', amber: 'ambre' }[path.color];
        assert.equal(await text(page, 'interactionStatus'), `Signal ${name} relié`);
        assert.deepEqual(await page.evaluate(() => window.__pointerTypes), pointerTypes);
        assert.equal(await page.locator('#dezizeDaraBoard .is-preview').count(), 0);
        assert.deepEqual(page.watch.pageErrors, []);
      } finally {
        await page.close();
      }
    });
  }

  test('a refused path is dropped with its reason, Escape drops a pending one', async () => {
    const page = await openGame(reference);
    try {
      await page.evaluate(() => globalThis.__DEZIZE_DARA_VISIBLE_API__.newGame(0));
      await page.locator(cellSelector({ row: 1, column: 1 })).focus();
      await page.keyboard.press('Enter');
      assert.equal(await text(page, 'interactionStatus'), 'Signal cyan sélectionné');
      await page.keyboard.press('ArrowUp');
      assert.equal(await page.locator('#dezizeDaraBoard .is-preview[data-preview-color="cyan"]').count(), 2);
      await page.keyboard.press('Enter');
      assert.equal(await text(page, 'interactionStatus'), 'Chemin refusé : endpoint_mismatch');
      assert.equal(await page.locator('#dezizeDaraBoard .is-preview').count(), 0);
      await page.keyboard.press('Enter');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#dezizeDaraBoard .is-preview').count(), 0);
      assert.equal((await snapshot(page)).connected_pairs, 0);
      await page.fill('#seedInput', '-4');
      await page.click('#newGameBtn');
      assert.equal(await text(page, 'interactionStatus'), 'Dezize Dara seed must be an integer between 0 and 4294967295.');
      await page.fill('#seedInput', '17047');
      await page.click('#newGameBtn');
      assert.equal(await text(page, 'interactionStatus'), 'Nouvelle grille prête');
      assert.equal(await page.getAttribute('#gameRoot', 'data-seed'), '17047');
      await page.click('#resetBtn');
      assert.equal(await text(page, 'interactionStatus'), 'Grille réinitialisée');
      assert.equal((await snapshot(page)).seed, 17047);
      assert.deepEqual(page.watch.pageErrors, []);
    } finally {
      await page.close();
    }
  });
});

// What the page measures of itself.
const measure = (page) =>
  page.evaluate(() => {
    const rect = (id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      return { left: box.left, right: box.right, top: box.top, bottom: box.bottom, width: box.width, height: box.height };
    };
    return {
      innerWidth: window.innerWidth,
      innerHeight: window.innerHeight,
      scrollWidth: Math.max(document.documentElement.scrollWidth, document.body.scrollWidth),
      board: rect('dezizeDaraBoard'),
      controls: document.querySelector('.game-controls').getBoundingClientRect().toJSON(),
      headerShown: getComputedStyle(document.querySelector('.game-header')).display !== 'none',
    };
  });

describe('layout', () => {
  for (const viewport of viewports) {
    test(`no horizontal overflow at ${viewport.width}x${viewport.height}`, async () => {
      const page = await openGame(reference, viewport);
      try {
        const m = await measure(page);
        assert.equal(m.innerWidth, viewport.width);
        assert.ok(m.scrollWidth <= m.innerWidth, JSON.stringify(m));
        assert.ok(m.board.left >= 0 && m.board.right <= m.innerWidth && m.board.top >= 0, JSON.stringify(m));
        assert.ok(Math.abs(m.board.width - m.board.height) < 1, 'the board is square');
        if (viewport.id === 'desktop') {
          assert.equal(Math.round(m.board.width), 620);
          assert.ok(m.controls.left >= m.board.right, 'controls beside the board');
        } else if (viewport.id === 'android-portrait') {
          assert.ok(m.board.width >= 280 && m.board.width <= m.innerWidth - 16, JSON.stringify(m.board));
          assert.ok(m.controls.top >= m.board.bottom, 'controls under the board');
        } else {
          assert.equal(m.headerShown, false);
          assert.equal(Math.round(m.board.height), m.innerHeight - 16);
          assert.ok(m.board.bottom <= m.innerHeight && m.controls.left >= m.board.right, JSON.stringify(m));
        }
        fs.mkdirSync(screenshotsDir, { recursive: true });
        // Two signals linked for the picture.
        await page.evaluate((paths) => {
          const api = globalThis.__DEZIZE_DARA_VISIBLE_API__;
          api.newGame(0);
          for (const path of paths) api.applyPath(path.color, path.cells);
        }, basePaths.slice(0, 2));
        await page.screenshot({ path: path.join(screenshotsDir, `dezize-dara-reference-${viewport.id}.png`) });
        assert.deepEqual(page.watch.pageErrors, []);
      } finally {
        await page.close();
      }
    });
  }
});

test('the repair starter overflows a portrait phone and its counter never moves', async () => {
  const page = await openGame(repair, viewports[1]);
  try {
    const m = await measure(page);
    assert.ok(m.scrollWidth > m.innerWidth, JSON.stringify(m));
    const answers = await page.evaluate((paths) => {
      const api = globalThis.__DEZIZE_DARA_VISIBLE_API__;
      api.newGame(0);
      return paths.map((path) => api.applyPath(path.color, path.cells));
    }, basePaths);
    assert.deepEqual(answers.map((answer) => answer.reason), ['accepted', 'accepted', 'accepted']);
    const last = answers[2].snapshot;
    assert.equal(last.connected_pairs, 0);
    assert.equal(last.won, false);
    assert.equal(await text(page, 'gameStatus'), '0/3 signaux reliés');
    assert.equal(await page.getAttribute('#gameRoot', 'data-state'), 'playing');
    assert.equal(await page.getAttribute('#gameRoot', 'data-status'), 'candidate');
    assert.deepEqual(page.watch.pageErrors, []);
  } finally {
    await page.close();
  }
});
