// What a keystroke costs in the page's text fields: the staged page (demo
// mode, static files) in Debian's Chromium with its CPU slowed down as on a
// busy machine, one field typed into key by key, beside a bare page that
// holds one field and nothing else. The bare field is typed into just before
// each page field, in every round, so both share the machine's load of the
// moment. Prints, per field, the median time from the key press to the next
// painted frame (the browser's Event Timing entries), the renderer's script,
// style, layout and task time per key, and the page functions that took the
// most time during a second, untimed typing (a CPU profile); then one table
// of every field: the bare field's task time per key, the field's, and their
// ratio (bare / field: 1 is as fast as the bare field, 0.5 twice its time),
// the median of each round's ratio, the two typed one after the other under
// the same load of the machine. Run by hand:
//
//   node bench/page/typing.mjs [--throttle N] [--keys N] [--pause MS] [--rounds N] [--top N] [--alone] [--field NAME]...
//
// --pause is the wait after each key (60 ms; 0 types the keys back to back).
// Each field is emptied with the keyboard before it is typed into; a round
// whose field does not hold every key typed (one at its length limit
// refuses them, at next to no cost) is left out of the table.
// With --alone, each field is also typed into with the rest of the page
// unrendered (everything but the field and its ancestors display: none),
// which gives what a key costs in this document whatever else it shows.
//
// Without --field, every text field of the page is typed into, the arena's
// stage rows among them (named after their row and field). KVH_BUILD_DIR
// names the build whose staged page is measured (build/test).
import { launchBrowser, frontendDir, serveStatic } from '../../tests/e2e/support/page-host.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const throttle = Number(option('--throttle', 6));
const keys = Number(option('--keys', 60));
const pause = Number(option('--pause', 60));
const rounds = Number(option('--rounds', 2));
const topCount = Number(option('--top', 4));
const chosen = args.flatMap((arg, i) => (args[i - 1] === '--field' ? [arg] : []));
const alone = args.includes('--alone');

const TEXT = 'Quel modele essayer ensuite sur cette machine avec 8 Go de VRAM ? '.repeat(8);
const DIGITS = '1234567890'.repeat(16);
const TEXT_FIELDS =
  'textarea, input:not([type]), input[type="text"], input[type="search"], input[type="url"], ' +
  'input[type="number"], input[type="password"], input[type="email"]';
const BARE_PAGE = '<!doctype html><html lang="fr"><meta charset="utf-8"><title>Champ seul</title><input id="bare" type="text">';

// The middle value, the mean of the two middle ones for an even count (of
// two rounds, their mean, not the better one).
function median(values) {
  if (!values.length) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The renderer's cumulative counters (seconds), by name.
async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((entry) => [entry.name, entry.value]));
}

async function slowDown(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: throttle });
  await cdp.send('Profiler.enable');
  await cdp.send('Performance.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  return cdp;
}

// Shows, clears and focuses the field that SELECTOR names in PAGE, then
// starts listening for its keys' Event Timing entries.
async function focusField(page, selector) {
  await page.bringToFront();
  const kind = await page.evaluate(async (fieldSelector) => {
    const input = document.querySelector(fieldSelector);
    const workspace = input.closest('[data-workspace]')?.getAttribute('data-workspace');
    if (workspace) window.__KORVANTA_PAGE__.revealWorkspacePanel(workspace, input.closest('article') || input);
    for (let fold = input.closest('details'); fold; fold = fold.parentElement.closest('details')) fold.open = true;
    // The reveal scrolls to its panel smoothly from the next frame on, the
    // longer the larger the panel: the field is scrolled to once the
    // scrollers around it have stood still for ten frames (five seconds at
    // most), so no scroll of the page runs under the keys.
    const scrollers = [document.scrollingElement];
    for (let box = input.parentElement; box; box = box.parentElement) if (box.scrollHeight > box.clientHeight) scrollers.push(box);
    const place = () => scrollers.map((box) => box.scrollTop + ',' + box.scrollLeft).join(' ');
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const until = performance.now() + 5000;
    for (let still = 0, last = place(); still < 10 && performance.now() < until; ) {
      await frame();
      const now = place();
      still = now === last ? still + 1 : 0;
      last = now;
    }
    input.scrollIntoView({ block: 'center', behavior: 'instant' });
    input.disabled = false;
    input.focus();
    const shown = input.getClientRects().length > 0;
    if (!shown) input.value = '';
    return { type: input.type, shown };
  }, selector);
  // Emptied as a person empties it, so the page's own copy of what it holds
  // (the arena's draft, which its next redraw writes back) is emptied too.
  if (kind.shown) {
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
  }
  await page.waitForTimeout(500);
  await page.evaluate(() => {
    window.__keyTimes = [];
    window.__keyObserver?.disconnect();
    window.__keyObserver = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) if (entry.name === 'keydown') window.__keyTimes.push(entry.duration);
    });
    window.__keyObserver.observe({ type: 'event', durationThreshold: 16, buffered: false });
  });
  return kind;
}

// Types the keys into the focused field, up to the frame that paints the
// last one, with a pause after each key as a person's typing has: each key
// then gets its own frame. Typed back to back, the keys share frames by as
// many as the moment's timing folds together, which moves a field's time
// per key by a factor of two from one typing to the next.
async function typeKeys(page, kind) {
  for (const char of (kind.type === 'number' ? DIGITS : TEXT).slice(0, keys)) {
    await page.keyboard.type(char);
    if (pause) await page.waitForTimeout(pause);
  }
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// The page functions that took the most time while the keys were typed
// again into the cleared field, by self time.
async function profiledTyping(page, cdp, selector) {
  const kind = await focusField(page, selector);
  await cdp.send('Profiler.start');
  await typeKeys(page, kind);
  const { profile } = await cdp.send('Profiler.stop');
  const self = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  profile.samples.forEach((sample, i) => {
    const frame = byId.get(sample).callFrame;
    if (!frame.url.endsWith('.js')) return;
    const key = `${frame.functionName || '(anonyme)'} ${frame.url.split('/').pop()}:${frame.lineNumber + 1}`;
    self.set(key, (self.get(key) || 0) + (profile.timeDeltas[i] || 0) / 1000);
  });
  return [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, topCount);
}

// Types into the field that SELECTOR names in PAGE; answers the figures per
// key. The timed typing runs with no profiler attached (one sampling every
// 200 µs adds its own work to every key, the bare field's as the page's,
// and so brings their ratio nearer 1); the page's functions are named from
// a second, untimed typing when PROFILED.
async function typeInto(page, cdp, selector, profiled) {
  const kind = await focusField(page, selector);
  const before = await metrics(cdp);
  await typeKeys(page, kind);
  const after = await metrics(cdp);
  const spent = (name) => ((after[name] - before[name]) * 1000) / keys;
  // A refused key (a field at its length limit) costs next to nothing.
  const held = await page.evaluate((fieldSelector) => document.querySelector(fieldSelector).value.length, selector);
  await page.waitForTimeout(300);
  // Event Timing reports only events over 16 ms (its floor), rounded to 8 ms.
  const times = await page.evaluate(() => window.__keyTimes);
  const top = profiled && topCount > 0 ? await profiledTyping(page, cdp, selector) : [];
  return {
    shown: kind.shown,
    held,
    paint: median(times),
    slow: times.length,
    script: spent('ScriptDuration'),
    style: spent('RecalcStyleDuration'),
    layout: spent('LayoutDuration'),
    task: spent('TaskDuration'),
    top,
  };
}

const line = (label, f, bare) =>
  `${label.padEnd(40)} ${String(f.paint).padStart(5)} ms to paint (${String(f.slow).padStart(2)}/${keys} over 16 ms)` +
  `  script ${f.script.toFixed(1).padStart(5)}  style ${f.style.toFixed(1).padStart(5)}  layout ${f.layout.toFixed(1).padStart(5)}` +
  `  task ${f.task.toFixed(1).padStart(6)} ms` +
  (bare ? `  (bare field just before: task ${bare.task.toFixed(1)} ms, paint ${bare.paint} ms)` : '');

// The field typed into with nothing else of the page rendered.
async function typeAlone(page, cdp, selector) {
  await page.evaluate((fieldSelector) => {
    const style = document.createElement('style');
    style.id = 'typing-bench-alone';
    style.textContent = `body *:not(:has(${fieldSelector})):not(${fieldSelector}) { display: none !important; }`;
    document.head.append(style);
  }, selector);
  try {
    return await typeInto(page, cdp, selector, false);
  } finally {
    await page.evaluate(() => document.getElementById('typing-bench-alone').remove());
  }
}

// Every text field of the page, as [name, selector]: its id, or for a
// field without one (the arena's stage rows) its row and field, which the
// bench writes on it as data-typing-bench.
async function pageFields(page) {
  return page.evaluate((selector) => {
    const unnamed = new Map();
    return [...document.querySelectorAll(selector)].map((input) => {
      if (input.id) return [input.id, `#${CSS.escape(input.id)}`];
      const row = input.closest('[data-stack-stage]')?.getAttribute('data-stack-stage');
      const field = input.getAttribute('data-stack-stage-field');
      let name = row !== undefined && field ? `stage ${Number(row) + 1} ${field}` : `${input.closest('[id]')?.id ?? 'page'} ${input.name || input.type}`;
      const seen = unnamed.get(name) ?? 0;
      unnamed.set(name, seen + 1);
      if (seen) name += ` ${seen + 1}`;
      input.setAttribute('data-typing-bench', name);
      return [name, `[data-typing-bench="${name}"]`];
    });
  }, TEXT_FIELDS);
}

const mid = (list, pick) => median(list.map(pick));

const server = await serveStatic(frontendDir());
const browser = await launchBrowser({ sessionCookies: false });
try {
  const barePage = await browser.newPage();
  await barePage.setContent(BARE_PAGE);
  const bareCdp = await slowDown(barePage);

  const page = await browser.newPage();
  await page.goto(server.url, { waitUntil: 'load' });
  // A scanned machine, as after "Analyser ce PC": the panels that redraw
  // from the scan have their full content.
  await page.evaluate(() => {
    __KORVANTA_PAGE__.renderScan(__KORVANTA_PAGE__.demoScan());
    __KORVANTA_PAGE__.renderCompatibility(__KORVANTA_PAGE__.demoCompatibility());
  });
  const all = await pageFields(page);
  const fields = chosen.length ? all.filter(([name]) => chosen.includes(name)) : all;
  const cdp = await slowDown(page);
  console.log(`CPU slowed ${throttle}x, ${keys} keys per field, ${pause} ms after each, ${rounds} rounds; per key:`);
  const measured = new Map(fields.map(([name]) => [name, { bare: [], field: [], alone: [], shown: true }]));
  for (let round = 1; round <= rounds; round += 1) {
    console.log(`round ${round}`);
    for (const [name, selector] of fields) {
      const bare = await typeInto(barePage, bareCdp, '#bare', false);
      const figures = await typeInto(page, cdp, selector, true);
      const entry = measured.get(name);
      if (figures.shown && figures.held !== keys) {
        console.log(`${name.padEnd(40)} left out: the field holds ${figures.held} of the ${keys} keys typed`);
        continue;
      }
      entry.bare.push(bare);
      entry.field.push(figures);
      const lone = alone && figures.shown ? await typeAlone(page, cdp, selector) : null;
      if (lone) entry.alone.push(lone);
      entry.shown &&= figures.shown;
      console.log(line(figures.shown ? name : name + ' (not shown)', figures, bare));
      for (const [fn, ms] of figures.top) console.log(`   ${ms.toFixed(1).padStart(8)} ms  ${fn}`);
      if (lone) console.log(`${''.padEnd(40)} alone in the page: task ${lone.task.toFixed(1)} ms`);
    }
  }
  console.log(`\nmedian over ${rounds} rounds, task time per key at ${throttle}x (goal: ratio >= 0.50)`);
  console.log(`${'field'.padEnd(40)} ${'bare ms'.padStart(8)} ${'field ms'.padStart(9)} ${'ratio'.padStart(6)}${alone ? ' alone ms' : ''}`);
  let worst = null;
  for (const [name, entry] of measured) {
    if (!entry.field.length) {
      console.log(`${name.padEnd(40)} no reading: no round held its keys`);
      continue;
    }
    const bare = mid(entry.bare, (f) => f.task);
    const field = mid(entry.field, (f) => f.task);
    const ratio = median(entry.field.map((f, round) => entry.bare[round].task / f.task));
    const lone = entry.alone.length ? ` ${mid(entry.alone, (f) => f.task).toFixed(1).padStart(8)}` : alone ? ' '.repeat(9) : '';
    console.log(`${(entry.shown ? name : name + ' (not shown)').padEnd(40)} ${bare.toFixed(1).padStart(8)} ${field.toFixed(1).padStart(9)} ${ratio.toFixed(2).padStart(6)}${lone}${ratio < 0.5 ? '  below goal' : ''}`);
    if (!worst || ratio < worst.ratio) worst = { name, ratio };
  }
  if (worst) console.log(`costliest: ${worst.name}, ${worst.ratio.toFixed(2)}x the bare field's speed`);
} finally {
  await browser.close();
  await server.close();
}
