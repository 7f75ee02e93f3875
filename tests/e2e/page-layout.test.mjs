// What a person sees of the page's layout, in demo mode: the rail shows that
// it scrolls, a finished benchmark leads to the export of its record, the
// status notice and the live monitor cover no control and the monitor moves
// none, at narrow widths each workspace shows its own title and panels first,
// and side by side texts are read apart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { analyseMachine, screenshotsDir, sharedBrowser, withDemoPage } from './support/page-host.mjs';

const WIDE = { width: 1360, height: 880 };
const NARROW = [
  ['700', { width: 700, height: 900 }],
  ['420', { width: 420, height: 900 }],
];
const WORKSPACES = [
  ['workspaceMachineBtn', 'Machine'],
  ['workspaceModelsBtn', 'Modèles'],
  ['workspaceTestsBtn', 'Tests'],
  ['workspaceAssistantBtn', 'Assistant'],
  ['workspaceWorkflowsBtn', 'Atelier IA'],
  ['workspaceAccountBtn', 'Compte'],
];

// Whether the element is in the window and nothing covers its middle.
function inSight(page, selector) {
  return page.evaluate((name) => {
    const element = document.querySelector(name);
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.top < 0 || box.bottom > innerHeight || box.left < 0 || box.right > innerWidth) return false;
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return Boolean(hit && element.contains(hit));
  }, selector);
}

// The controls matching CONTROLS that the box BOX still covers once each is
// scrolled into view (their ids, else their texts).
function controlsUnder(page, box, controls) {
  return page.evaluate(([boxSelector, selector]) => {
    const cover = document.querySelector(boxSelector).getBoundingClientRect();
    const under = [];
    for (const element of document.querySelectorAll(selector)) {
      if (element.getClientRects().length === 0) continue;
      element.scrollIntoView({ block: 'nearest' });
      const place = element.getBoundingClientRect();
      const across = place.right > cover.left && place.left < cover.right;
      // a pixel's fraction of rounding aside
      if (across && place.bottom > cover.top + 1 && place.top < cover.bottom) under.push(element.id || element.textContent.trim().slice(0, 40));
    }
    return under;
  }, [box, controls]);
}

// A benchmark of the demo's small model, from its section of the rail (or,
// at narrow widths, of the section list).
async function measure(page, { narrow = false } = {}) {
  if (narrow) await page.selectOption('#workspaceSectionSelect', { label: 'Mesurer un modèle' });
  else await page.click('#railSections >> text=Mesurer un modèle');
  // The section scrolls into view smoothly: as a person does, wait until it stops.
  await untilStill(page, '#benchmarkBtn');
  await page.fill('#benchmarkModelInput', 'qwen3:0.6b');
  await page.click('#benchmarkBtn');
  await page.waitForFunction(() => /^Test réussi/.test(document.getElementById('benchmarkResult').textContent));
}

// Until the element keeps its place on screen for twenty frames in a row
// (a smooth scroll may start a few frames after the choice).
async function untilStill(page, selector) {
  await page.waitForFunction(
    (target) =>
      new Promise((resolve) => {
        const element = document.querySelector(target);
        if (!element) return resolve(false);
        const places = [];
        const frame = () => {
          const box = element.getBoundingClientRect();
          places.push(`${box.top},${box.left}`);
          if (places.length < 20) requestAnimationFrame(frame);
          else resolve(new Set(places).size === 1);
        };
        requestAnimationFrame(frame);
      }),
    selector,
  );
}

async function shot(page, name) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `layout-${name}.png`) });
}

describe('page layout in demo mode', () => {
  // One browser for the tests drawn without scrollbars; the page at each test's size.
  const browser = sharedBrowser();
  test('the rail draws its scrollbar, and a finished benchmark links to the export of the record', async () => {
    await withDemoPage(async (page) => {
      await analyseMachine(page);
      await page.click('#workspaceTestsBtn');
      // the rail's entries scroll above its foot
      const rail = await page.$eval('.helmora-rail', (element) => {
        const entries = element.querySelector('.rail-scroll');
        const foot = element.querySelector('.rail-foot').getBoundingClientRect();
        return {
          hidden: entries.scrollHeight - entries.clientHeight,
          bar: entries.offsetWidth - entries.clientWidth,
          footAtBottom: Math.round(element.getBoundingClientRect().bottom - foot.bottom),
          footBelowEntries: foot.top >= entries.getBoundingClientRect().bottom,
        };
      });
      assert.equal(rail.footAtBottom, 0, 'the foot ends the rail');
      assert.ok(rail.footBelowEntries, 'the entries scroll above the foot, not under it');
      assert.ok(rail.hidden > 0, `the tests rail is longer than the window (${rail.hidden})`);
      assert.ok(rail.bar >= 6, `the rail's scrollbar is drawn (${rail.bar} px)`);
      await shot(page, 'rail-1360');

      await measure(page);
      assert.equal(await inSight(page, '#exportMeasurementBtn'), false);
      await page.click('#benchmarkResult >> text=Historique des mesures › Exporter le relevé');
      await page.waitForFunction(() => document.querySelector('#railSections a[aria-current="page"]')?.textContent === 'Historique des mesures');
      assert.equal(await inSight(page, '#exportMeasurementBtn'), true);
      assert.equal(await page.textContent('#exportMeasurementBtn'), 'Exporter le relevé');
      await shot(page, 'export-1360');
    }, { viewport: WIDE, scrollbars: true });
  });

  test('the status notice at 1360x880 sits below the work area and covers no card', async () => {
    await withDemoPage(async (page) => {
      await analyseMachine(page);
      await page.click('#workspaceTestsBtn');
      await measure(page);
      await page.waitForFunction(() => document.getElementById('statusNotice')?.textContent === 'Test réussi');
      const covered = await page.evaluate(() => {
        const notice = document.getElementById('statusNotice').getBoundingClientRect();
        // the part of an element its scrolling area shows
        const visible = (element) => {
          const box = element.getBoundingClientRect();
          const area = element.closest('.helmora-main, .rail-scroll, .helmora-rail').getBoundingClientRect();
          return { left: box.left, right: box.right, top: Math.max(box.top, area.top), bottom: Math.min(box.bottom, area.bottom) };
        };
        const overlaps = (box) =>
          box.top < box.bottom && box.left < notice.right && notice.left < box.right && box.top < notice.bottom && notice.top < box.bottom;
        return [...document.querySelectorAll('#workspaceContent > .panel, #workspaceContent button, .helmora-rail button, .helmora-rail a')]
          .filter((element) => element.getClientRects().length > 0 && overlaps(visible(element)))
          .map((element) => element.textContent.trim().slice(0, 40) || element.className);
      });
      assert.deepEqual(covered, []);
      await shot(page, 'notice-1360');
    }, { viewport: WIDE, browser: browser() });
  });

  for (const [name, viewport] of NARROW) {
    test(`at ${name} px each workspace shows its own title, then its panels, then the machine card`, async () => {
      await withDemoPage(async (page) => {
        await analyseMachine(page);
        for (const [tab, title] of WORKSPACES) {
          await page.click(`#${tab}`);
          const seen = await page.evaluate(() => {
            const top = (element) => element.getBoundingClientRect().top + scrollY;
            const shown = (element) => element.getClientRects().length > 0;
            const headings = [...document.querySelectorAll('.topbar h1, #pageCrumbTab')].filter(shown);
            // the account workspace opens on its status strip
            const panel = [...document.querySelectorAll('.status-strip, #workspaceContent > .panel')].find(shown);
            return {
              titles: headings.map((element) => element.innerText),
              title: headings.length ? top(headings[0]) : null,
              panel: top(panel),
              machine: top(document.querySelector('.machine-summary-strip')),
              action: top(document.getElementById('prepareBtn')),
            };
          });
          assert.deepEqual(seen.titles, [title], tab);
          assert.ok(seen.title < seen.panel && seen.panel < seen.action && seen.action < seen.machine, `${tab}: ${JSON.stringify(seen)}`);
          assert.ok(seen.panel < 400, `${tab}: the panel starts at ${seen.panel} px`);
        }
        await page.click('#workspaceTestsBtn');
        await page.evaluate(() => scrollTo(0, 0));
        await shot(page, `tests-${name}`);
      }, { viewport, browser: browser() });
    });

    test(`at ${name} px the status notice is a bar at the bottom that every control scrolls above`, async () => {
      await withDemoPage(async (page) => {
        await analyseMachine(page);
        await page.click('#workspaceTestsBtn');
        await measure(page, { narrow: true });
        await page.waitForFunction(() => document.getElementById('statusNotice')?.textContent === 'Test réussi');
        assert.deepEqual(await controlsUnder(page, '#statusNotice', '#workspaceContent button, #workspaceContent a, #workspaceContent input'), []);
        const seen = await page.evaluate(() => {
          const notice = document.getElementById('statusNotice').getBoundingClientRect();
          scrollTo(0, document.documentElement.scrollHeight);
          const last = [...document.querySelectorAll('#workspaceContent > .panel, .machine-summary-strip')]
            .filter((element) => element.getClientRects().length > 0)
            .map((element) => element.getBoundingClientRect().bottom);
          return { notice: [notice.left, notice.right, notice.bottom], width: innerWidth, height: innerHeight, end: Math.max(...last) };
        });
        assert.deepEqual(seen.notice, [0, seen.width, seen.height]);
        const noticeTop = await page.$eval('#statusNotice', (element) => element.getBoundingClientRect().top);
        assert.ok(seen.end <= noticeTop, `the page ends at ${seen.end} px, the notice starts at ${noticeTop} px`);
        await shot(page, `notice-${name}`);
      }, { viewport, browser: browser() });
    });
  }

  for (const [name, viewport] of [['1360', WIDE], ...NARROW]) {
    test(`at ${name} px the live monitor is a bar at the bottom: « Tester » keeps its place, and every control scrolls above it`, async () => {
      await withDemoPage(async (page) => {
        await analyseMachine(page);
        await page.click('#workspaceTestsBtn');
        if (viewport === WIDE) await page.click('#railSections >> text=Mesurer un modèle');
        else await page.selectOption('#workspaceSectionSelect', { label: 'Mesurer un modèle' });
        await untilStill(page, '#benchmarkBtn');
        await page.fill('#benchmarkModelInput', 'qwen3:0.6b');
        // the measure answers when the test lets it
        await page.evaluate(() => {
          const benchmark = __KORVANTA_PAGE__.demoAnswers.get('benchmark_ollama');
          const answered = new Promise((resolve) => (window.__answerBenchmark = resolve));
          __KORVANTA_PAGE__.demoAnswers.set('benchmark_ollama', async (args) => (await answered, benchmark(args)));
        });
        // how far down the window it and the rail's foot are (its label may change)
        const place = () => page.$$eval('#benchmarkBtn, #resultsJumpBtn', (buttons) => buttons.map((button) => button.getBoundingClientRect().top));
        const before = await place();
        await page.click('#benchmarkBtn');
        await page.waitForFunction(() => /^Benchmark en cours/.test(document.getElementById('benchmarkResult').textContent));
        await page.waitForFunction(() => !document.getElementById('operationMonitor').classList.contains('is-idle'));
        await untilStill(page, '#benchmarkBtn');
        assert.deepEqual(await place(), before, 'while the monitor shows');
        await shot(page, `monitor-${name}`);

        const controls = '#workspaceContent button, #workspaceContent a, #workspaceContent input, .helmora-rail button';
        assert.deepEqual(await controlsUnder(page, '#operationMonitor', controls), []);
        const seen = await page.evaluate(() => {
          const monitor = document.getElementById('operationMonitor').getBoundingClientRect();
          const notice = document.getElementById('statusNotice');
          const bar = document.querySelector('.machine-summary-strip');
          return {
            monitor: [monitor.left, monitor.right, monitor.bottom],
            // the window's last bar, or the one above the status bar when it is fixed there
            bottom: getComputedStyle(bar).position === 'fixed' ? bar.getBoundingClientRect().top : innerHeight,
            left: getComputedStyle(bar).position === 'fixed' ? document.querySelector('.helmora-rail').getBoundingClientRect().right : 0,
            width: innerWidth,
            notice: notice && !notice.hidden ? notice.getBoundingClientRect().bottom : null,
            top: monitor.top,
          };
        });
        // across the work area (the window at narrow widths, where the rail is not beside it)
        assert.deepEqual(seen.monitor, [seen.left, seen.width, seen.bottom]);
        if (seen.notice !== null) assert.ok(seen.notice <= seen.top + 1, `the notice ends at ${seen.notice} px, the monitor starts at ${seen.top} px`);

        await page.evaluate(() => document.getElementById('benchmarkBtn').scrollIntoView({ block: 'center' }));
        const shown = await place();
        await page.evaluate(() => window.__answerBenchmark());
        await page.waitForFunction(() => /^Test réussi/.test(document.getElementById('benchmarkResult').textContent));
        await page.waitForFunction(() => document.getElementById('operationMonitor').classList.contains('is-idle'));
        assert.deepEqual(await place(), shown, 'once the monitor is gone');
      }, { viewport, browser: browser() });
    });
  }

  test('labels and their values read apart: the doctor checks, the chat history, the memory note', async () => {
    await withDemoPage(async (page) => {
      // A machine whose VRAM the scan could not read, with Ollama in WSL.
      await page.evaluate(() => {
        const scan = __KORVANTA_PAGE__.demoAnswers.get('scan_machine');
        __KORVANTA_PAGE__.demoAnswers.set('scan_machine', (args) => {
          const machine = scan(args);
          return { ...machine, vram_gb: null, runtimes: { ...machine.runtimes, wsl: { installed: true, ollama_ready: true } } };
        });
      });
      await analyseMachine(page);
      await page.click('#workspaceMachineBtn');
      await page.click('.hardware-doctor-details > summary');
      const checks = await page.$$eval('.doctor-check', (lines) => lines.map((line) => [line.querySelector('strong').innerText, line.innerText]));
      assert.ok(checks.some(([label]) => label === 'VRAM') && checks.some(([label]) => label === 'RAM'), JSON.stringify(checks));
      for (const [label, text] of checks) assert.equal(text.split('\n')[0], label, text);
      await shot(page, 'doctor-checks-1360');

      await page.click('#workspaceAssistantBtn');
      await page.click('#railSections >> text=Parler à un modèle');
      await page.fill('#chatModelInput', 'qwen3:0.6b');
      await page.click('#chatSendBtn');
      await page.waitForSelector('.chat-history-item[open] > summary');
      // The gap between the summary's text and its "Masquer" drawn after it.
      const cdp = await page.context().newCDPSession(page);
      const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.chat-history-item[open] > summary' });
      const { node } = await cdp.send('DOM.describeNode', { nodeId, depth: 1 });
      const after = node.pseudoElements.find((pseudo) => pseudo.pseudoType === 'after');
      const { model } = await cdp.send('DOM.getBoxModel', { backendNodeId: after.backendNodeId });
      const textRight = await page.$eval('.chat-history-item[open] > summary', (summary) => {
        const range = document.createRange();
        range.selectNodeContents(summary);
        return range.getBoundingClientRect().right;
      });
      assert.match(await page.textContent('.chat-history-item[open] > summary'), /tok\/s$/);
      assert.ok(model.content[0] - textRight >= 8, `"Masquer" starts ${model.content[0] - textRight} px after the text`);

      await page.click('#railSections >> text=Exporter la mémoire');
      await page.click('#memoryBtn');
      await page.waitForFunction(() => document.getElementById('memoryText').value.includes('VRAM non déterminée'));
      assert.doesNotMatch(await page.inputValue('#memoryText'), /VRAM non déterminée VRAM/);
    }, { viewport: WIDE, browser: browser() });
  });

  test('a measured throughput reads in one French form on each screen', async () => {
    await withDemoPage(async (page) => {
      await analyseMachine(page);
      await page.evaluate(() => {
        const benchmark = __KORVANTA_PAGE__.demoAnswers.get('benchmark_ollama');
        __KORVANTA_PAGE__.demoAnswers.set('benchmark_ollama', (args) => ({ ...benchmark(args), estimated_tokens_per_second: 416.123 }));
      });
      await page.click('#workspaceTestsBtn');
      await measure(page);
      for (const tab of ['workspaceOverviewBtn', 'workspaceMachineBtn', 'workspaceModelsBtn', 'workspaceTestsBtn', 'workspaceAssistantBtn', 'workspaceAccountBtn']) {
        await page.click(`#${tab}`);
        await page.selectOption('#workspaceSectionSelect', { label: 'Toutes les sections' }).catch(() => {});
        const figures = await page.evaluate(() => [...new Set(document.body.innerText.match(/416[.,]\d+/g))]);
        assert.deepEqual(figures, ['416,1'], tab);
      }
    }, { viewport: WIDE, browser: browser() });
  });
});
