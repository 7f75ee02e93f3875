// What a keystroke costs in the page's text fields: the staged page (demo
// mode, static files) in Debian's Chromium with its CPU slowed down as on a
// busy machine, one field typed into key by key. Prints, per field, the
// median and the worst time from the key press to the next painted frame
// (the browser's Event Timing entries), and the page functions that took the
// most time during the typing (a CPU profile). Run by hand:
//
//   node bench/page/typing.mjs [--throttle N] [--keys N] [--field ID]...
//
// KVH_BUILD_DIR names the build whose staged page is measured (build/test).
import { launchBrowser, frontendDir, serveStatic } from '../../tests/e2e/support/page-host.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const throttle = Number(option('--throttle', 6));
const keys = Number(option('--keys', 40));
const fields = args.flatMap((arg, i) => (args[i - 1] === '--field' ? [arg] : []));
if (!fields.length) fields.push('chatPromptInput', 'chatModelInput', 'benchmarkModelInput');

const TEXT = 'Quel modele essayer ensuite sur cette machine avec 8 Go de VRAM ? '.repeat(4);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0;
}

// The renderer's cumulative counters (seconds), by name.
async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((entry) => [entry.name, entry.value]));
}

const server = await serveStatic(frontendDir());
const browser = await launchBrowser({ sessionCookies: false });
try {
  const page = await browser.newPage();
  await page.goto(server.url, { waitUntil: 'load' });
  // A scanned machine, as after "Analyser ce PC": the panels that redraw
  // from the scan have their full content.
  await page.evaluate(() => {
    __KORVANTA_PAGE__.renderScan(__KORVANTA_PAGE__.demoScan());
    __KORVANTA_PAGE__.renderCompatibility(__KORVANTA_PAGE__.demoCompatibility());
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: throttle });
  await cdp.send('Profiler.enable');
  await cdp.send('Performance.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  console.log(`CPU slowed ${throttle}x, ${keys} keys per field`);
  for (const field of fields) {
    await page.evaluate((id) => {
      const input = document.getElementById(id);
      const workspace = input.closest('[data-workspace]')?.getAttribute('data-workspace');
      if (workspace) __KORVANTA_PAGE__.revealWorkspacePanel(workspace, input.closest('article') || input);
      input.value = '';
      input.focus();
      window.__keyTimes = [];
      window.__keyObserver?.disconnect();
      window.__keyObserver = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) if (entry.name === 'keydown') window.__keyTimes.push(entry.duration);
      });
      window.__keyObserver.observe({ type: 'event', durationThreshold: 16, buffered: false });
    }, field);
    await page.waitForTimeout(500);
    await cdp.send('Profiler.start');
    const before = await metrics(cdp);
    const started = Date.now();
    for (const char of TEXT.slice(0, keys)) await page.keyboard.type(char);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const wall = Date.now() - started;
    const { profile } = await cdp.send('Profiler.stop');
    const after = await metrics(cdp);
    const spent = (name) => (((after[name] - before[name]) * 1000) / keys).toFixed(1);
    await page.waitForTimeout(300);
    const times = await page.evaluate(() => window.__keyTimes);
    // Event Timing reports only events over 16 ms (its floor), rounded to 8 ms.
    const slow = times.length;
    const self = new Map();
    const byId = new Map(profile.nodes.map((node) => [node.id, node]));
    const dt = profile.timeDeltas;
    profile.samples.forEach((id, i) => {
      const node = byId.get(id);
      const frame = node.callFrame;
      if (!frame.url.includes('app.js') && !frame.url.includes('.js')) return;
      const key = `${frame.functionName || '(anonyme)'} ${frame.url.split('/').pop()}:${frame.lineNumber + 1}`;
      self.set(key, (self.get(key) || 0) + (dt[i] || 0) / 1000);
    });
    const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 6);
    console.log(
      `${field}: ${keys} keys in ${wall} ms; keystrokes over 16 ms to paint: ${slow}/${keys}` +
        (slow ? `, median of those ${median(times)} ms, worst ${Math.max(...times)} ms` : ''),
    );
    console.log(
      `   per key: script ${spent('ScriptDuration')} ms, style ${spent('RecalcStyleDuration')} ms, ` +
        `layout ${spent('LayoutDuration')} ms, all tasks ${spent('TaskDuration')} ms`,
    );
    for (const [name, ms] of top) console.log(`   ${ms.toFixed(1).padStart(8)} ms  ${name}`);
  }
} finally {
  await browser.close();
  await server.close();
}
