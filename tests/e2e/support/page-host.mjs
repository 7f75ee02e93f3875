// Shared helpers of the browser tests: the page host (the embedded page with
// the real core behind it), Debian's Chromium driven by playwright-core, a
// watcher of the page's errors, a static server for browser demo mode, a
// test's body run on the demo page or on the page host's page, the test
// doubles and the private network namespace for the fixed-port peers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

// A browser test file runs inside a private network namespace with only the
// loopback up (`unshare -rn`): Chromium, the page host and every double it
// starts reach 127.0.0.1 and nothing else, whatever they try, and a test may
// take a fixed port (Ollama's 11434), since no other file shares the
// namespace and the file's tests run one after another. A process of the file
// outside one runs itself again in one and ends as that run ends; its output
// is that run's. KVH_IN_NETNS marks a run inside one (this one's, or a
// bench's that made it); a run marked so with a route out stops here.
if (!process.env.KVH_IN_NETNS) {
  await new Promise(() => {
    const child = spawn(
      'unshare',
      ['-rn', 'setpriv', '--pdeathsig', 'KILL', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', process.execPath, ...process.execArgv, ...process.argv.slice(1)],
      { stdio: 'inherit', env: { ...process.env, KVH_IN_NETNS: '1' } },
    );
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => child.kill(signal));
    child.once('error', (error) => {
      console.error(`cannot make a private network namespace here (unshare -rn + ip link set lo up): ${error.message}`);
      process.exit(1);
    });
    child.once('exit', (code, signal) => process.exit(code ?? (signal ? 128 + (os.constants.signals[signal] ?? 0) : 1)));
  });
}
if (networkInterfaces().join() !== 'lo') {
  console.error(`KVH_IN_NETNS is set where the network has ${networkInterfaces().join(', ')}: run the file without it (node --test FILE)`);
  process.exit(1);
}

// The network interfaces of process PID's namespace ('self' for this one),
// from /proc: only "lo" where nothing can leave.
export function networkInterfaces(pid = 'self') {
  return fs
    .readFileSync(`/proc/${pid}/net/dev`, 'utf8')
    .split('\n')
    .slice(2)
    .map((line) => line.split(':')[0].trim())
    .filter(Boolean);
}

let ownHome = null;
// Test files run side by side, one process each: each gets a HOME, XDG
// folders and a temporary folder of its own, which every host, double and
// browser it starts inherits, and which go with it. A run of the file inside
// a network namespace keeps its parent's. The home is a short folder of
// /tmp, whatever TMPDIR says: Chromium's socket in the temporary folder
// must fit a socket address (107 bytes).
if (!process.env.KVH_TEST_HOME) {
  const home = fs.mkdtempSync('/tmp/kvh-e2e-');
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    TMPDIR: path.join(home, 'tmp'),
  };
  for (const [name, dir] of Object.entries(dirs)) {
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    process.env[name] = dir;
  }
  process.env.KVH_TEST_HOME = home;
  ownHome = home;
}
export const chromiumPath = '/usr/bin/chromium';
export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function buildDir() {
  return path.resolve(repoRoot, process.env.KVH_BUILD_DIR || 'build/test');
}

export function hostBinary() {
  return path.join(buildDir(), 'bin', 'kvh_page_host');
}

// The staged front-end folder of the build (what is embedded).
export function frontendDir() {
  return path.join(buildDir(), 'frontend');
}

// The built test doubles' stand-in programs (ollama, wsl.exe...), put first
// on a page host's PATH; and where the browser tests save their screenshots.
export const doublesBin = path.join(repoRoot, 'tests', 'doubles', 'bin');
export const screenshotsDir = process.env.KVH_SCREENSHOT_DIR || path.join(repoRoot, 'build', 'test', 'test', 'screenshots');

// PATH without the stand-in tools.
export function plainPath() {
  return (process.env.PATH || '/usr/bin:/bin')
    .split(':')
    .filter((entry) => entry && path.resolve(entry) !== doublesBin)
    .join(':');
}

// The text of the first element the selector names.
export const textOf = (page, selector) => page.evaluate((name) => document.querySelector(name).textContent, selector);

export function makeTempDir(prefix = 'kvh-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

const liveHosts = new Set();
// The started hosts by address: a page gets each one's token in its
// session storage before the host's page runs, as a browser that opened the
// host's session address (whose page leaves it there).
const startedHosts = new Map();
export const sessionStorageKey = 'kvh_session';
process.on('exit', () => {
  for (const child of liveHosts) child.kill('SIGKILL');
  if (ownHome) fs.rmSync(ownHome, { recursive: true, force: true });
});

// Starts kvh_page_host and resolves once it has printed its first line.
// Options: port, dataDir, dialogs ('accept' | 'refuse'), openLog, commandLog,
// extraArgs, env, sandboxTimeFloor (seconds, 90 by default; null or 0: none). Resolves with { url, token, port, sessionUrl, dataDir, child, stderr(), stop() }.
export async function startPageHost(options = {}) {
  const binary = hostBinary();
  if (!fs.existsSync(binary)) {
    throw new Error(`${binary} is missing: build the kvh_page_host target first (KVH_BUILD_DIR=${buildDir()})`);
  }
  const args = [];
  if (options.port !== undefined) args.push('--port', String(options.port));
  if (options.dataDir) args.push('--data-dir', options.dataDir);
  if (options.dialogs) args.push('--dialogs', options.dialogs);
  if (options.openLog) args.push('--open-log', options.openLog);
  if (options.commandLog) args.push('--command-log', options.commandLog);
  // The agent suite's sandboxed steps get a busy machine's time, within
  // statusAfter's wait; null or 0 (KVH_SANDBOX_TIME_FLOOR=0: a bench's run) keeps the product's own limits.
  const floor = Object.hasOwn(options, 'sandboxTimeFloor') ? options.sandboxTimeFloor : (process.env.KVH_SANDBOX_TIME_FLOOR ?? 90);
  if (Number(floor) > 0) args.push('--sandbox-time-floor', String(floor));
  if (options.extraArgs) args.push(...options.extraArgs);

  const env = { ...process.env, ...(options.env || {}) };
  env.ASAN_OPTIONS = [env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':');
  // options.wrap: the command the host runs under (its program, then its
  // arguments; the host's own command line follows them).
  const [program, ...prefix] = options.wrap || [binary];
  const child = spawn(program, options.wrap ? [...prefix, binary, ...args] : args, { cwd: repoRoot, env, stdio: ['ignore', 'pipe', 'pipe'] });
  liveHosts.add(child);
  let stderrText = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderrText += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  exited.then(() => liveHosts.delete(child));

  const lines = readline.createInterface({ input: child.stdout });
  const firstLine = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`page host printed nothing within 60 s\n${stderrText}`)), 60_000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`page host exited (${code ?? signal}) before its first line\n${stderrText}`));
    });
  });
  lines.on('line', () => {});
  const { url, token } = JSON.parse(firstLine);
  const port = Number(new URL(url).port);

  let stopped = null;
  const stop = async () => {
    if (!stopped) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      stopped = exited.finally(() => clearTimeout(killer));
    }
    return stopped;
  };
  // Opened once by a browser: its page keeps the token in the origin's
  // session storage and goes on to the page.
  const sessionUrl = new URL(`/__core/session?token=${token}`, url).href;
  const host = { url, token, port, sessionUrl, dataDir: options.dataDir, child, exited, stderr: () => stderrText, stop, stopAsked: () => stopped !== null };
  startedHosts.set(url, host);
  exited.then(() => startedHosts.delete(url));
  return host;
}

// Every running host's token, in the session storage of each page of a
// browser context that opens that host (before the page's scripts run), as
// the session address leaves it; no cookie, as with the session address.
export async function addSessionTokens(context) {
  const tokens = Object.fromEntries([...startedHosts.values()].map((host) => [new URL(host.url).origin, host.token]));
  const known = JSON.stringify(tokens);
  if (!startedHosts.size || context.__kvhSessionTokens === known) return;
  context.__kvhSessionTokens = known;
  await context.addInitScript(
    ({ byOrigin, key }) => {
      const token = byOrigin[window.location.origin];
      if (!token) return;
      try {
        window.sessionStorage.setItem(key, token);
      } catch (error) {
        // A page without storage opens without the core.
      }
    },
    { byOrigin: tokens, key: sessionStorageKey },
  );
}
// Its former name, for the tests that call it so.
export const addSessionCookies = addSessionTokens;

// Calls one command on the host directly, as the bridge does.
export async function hostInvoke(host, cmd, args = {}) {
  let response;
  try {
    response = await fetch(new URL('/__core/invoke', host.url), {
      method: 'POST',
      headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
  } catch (error) {
    // fetch says only "fetch failed": the cause says which side gave up.
    throw new Error(`invoke ${cmd}: ${error.message} (${error.cause?.code ?? error.cause})`, { cause: error });
  }
  if (response.status !== 200) throw new Error(`invoke ${cmd}: HTTP ${response.status}`);
  return response.json();
}

// Launches Debian's Chromium with a fresh profile. Resolves with
// { context, newPage(options), close() }; newPage installs the watcher, and
// its goto first hands the page the running hosts' session tokens (unless
// options.sessionCookies is false: the page then has only what a session
// address it opens gives it).
export async function launchBrowser(options = {}) {
  if (!fs.existsSync(chromiumPath)) {
    throw new Error(`${chromiumPath} is missing: install Debian's chromium package (scripts/setup)`);
  }
  // The namespace this file runs in (above) is Chromium's: it must have
  // no way out.
  assert.deepEqual(networkInterfaces(), ['lo'], 'Chromium would start with a route out of this machine');
  const { chromium } = await import('playwright-core');
  const userDataDir = makeTempDir('kvh-chromium-');
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: chromiumPath,
      headless: true,
      args: chromiumArgs,
      // options.scrollbars: drawn as in the window, not hidden as headless has them
      ignoreDefaultArgs: options.scrollbars ? ['--hide-scrollbars'] : [],
      viewport: options.viewport || { width: 1360, height: 880 },
    });
    // Core work under the sanitizer on a busy machine: waits get 120 s.
    context.setDefaultTimeout(120_000);
  } catch (error) {
    fs.rmSync(userDataDir, { recursive: true, force: true });
    throw error;
  }
  await context.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__cspViolations.push({
        directive: event.violatedDirective,
        blocked: event.blockedURI,
        sample: event.sample,
      });
    });
  });
  const blank = context.pages();
  const newPage = async () => {
    const page = blank.length ? blank.shift() : await context.newPage();
    page.watch = watchPage(page);
    const goto = page.goto.bind(page);
    page.goto = async (target, gotoOptions) => {
      if (options.sessionCookies !== false) await addSessionTokens(context);
      return goto(target, gotoOptions);
    };
    // A wait that runs out says what it waited for and what the page's
    // status line read then, not only its time.
    const waitForFunction = page.waitForFunction.bind(page);
    page.waitForFunction = async (predicate, arg, waitOptions) => {
      try {
        return await waitForFunction(predicate, arg, waitOptions);
      } catch (error) {
        if (error?.name !== 'TimeoutError') throw error;
        const [status] = await statusLine(page).catch(() => [null]);
        const given = arg === undefined ? '' : ` with ${JSON.stringify(arg)}`;
        const told = new Error(
          `${error.message.split('\n')[0]}: waited for ${String(predicate).slice(0, 400)}${given}; #statusText read ${JSON.stringify(status)}`,
          { cause: error },
        );
        told.name = error.name;
        throw told;
      }
    };
    return page;
  };
  const close = async () => {
    await context.close().catch(() => {});
    fs.rmSync(userDataDir, { recursive: true, force: true });
  };
  return { context, newPage, close };
}

// Collects what goes wrong in a page: console errors, uncaught errors and
// content-security refusals (console and the securitypolicyviolation event).
export function watchPage(page) {
  const seen = { consoleErrors: [], pageErrors: [], cspConsole: [] };
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const text = message.text();
    seen.consoleErrors.push(text);
    if (/Content Security Policy/i.test(text)) seen.cspConsole.push(text);
  });
  page.on('pageerror', (error) => seen.pageErrors.push(String(error && error.stack ? error.stack : error)));
  seen.cspViolations = () => page.evaluate(() => window.__cspViolations || []);
  return seen;
}

const staticTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

// Serves a folder as plain static files on 127.0.0.1 (browser demo mode).
// Resolves with { url, close() }.
export async function serveStatic(root) {
  const base = path.resolve(root);
  const server = http.createServer((req, res) => {
    let rel = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    if (rel.endsWith('/')) rel += 'index.html';
    const file = path.resolve(base, '.' + rel);
    if (!file.startsWith(base + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': staticTypes[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

// The staged page on a static server (demo mode) in a new page of the file's
// demo browser, or of options.browser (launched with sessionCookies false),
// or with options.scrollbars in a browser of its own; the page at
// options.viewport when given: BODY(page), then the page has thrown nothing and,
// with options.hostile, no injected markup ran (window.__pwned stays unset).
// The server and the browser or the page are closed whatever happens.
export async function withDemoPage(body, options = {}) {
  const server = await serveStatic(frontendDir());
  const own = !options.browser && options.scrollbars;
  const browser = options.browser
    || (own ? await launchBrowser({ sessionCookies: false, viewport: options.viewport, scrollbars: true }) : await fileBrowser('demo'));
  let page;
  try {
    page = await browser.newPage();
    if (!own && options.viewport) await page.setViewportSize(options.viewport);
    await page.goto(server.url, { waitUntil: 'load' });
    await body(page);
    assert.deepEqual(page.watch.pageErrors, []);
    if (options.hostile) assert.equal(await page.evaluate(() => window.__pwned), undefined);
  } finally {
    if (own) await browser.close();
    else if (page) await closeSharedPage(page);
    await server.close();
  }
}

// The file's browsers that withDemoPage and withAppPage open their pages in
// (one for the demo page, one for the page host's, which hands the page its
// host's session token), each launched at its first page and closed after
// the file's last test: a launch costs more than many pages.
const fileBrowsers = new Map();
function fileBrowser(kind) {
  if (!fileBrowsers.has(kind)) {
    const launched = launchBrowser(kind === 'demo' ? { sessionCookies: false } : {});
    launched.catch(() => fileBrowsers.delete(kind));
    fileBrowsers.set(kind, launched);
  }
  return fileBrowsers.get(kind);
}
after(async () => {
  for (const launched of fileBrowsers.values()) await (await launched.catch(() => null))?.close();
  fileBrowsers.clear();
});

// Closes a page of a browser that other tests share, once what its origin
// stored is gone: a later test whose host or server gets the same port
// starts from nothing, as in a browser of its own. Cookies are left alone:
// they are the host's, not the port's, and the page uses none.
const ORIGIN_STORAGE = 'local_storage,indexeddb,cache_storage,service_workers,file_systems';
async function closeSharedPage(page) {
  const origin = new URL(page.url()).origin;
  if (origin.startsWith('http')) {
    const session = await page.context().newCDPSession(page).catch(() => null);
    await session?.send('Storage.clearDataForOrigin', { origin, storageTypes: ORIGIN_STORAGE }).catch(() => {});
  }
  await page.close().catch(() => {});
}

const statusLine = (page) =>
  page.evaluate(() => [document.getElementById('statusText').textContent, document.getElementById('statusText').className]);

// The status line's text once it matches PATTERN; a failure tells what it said.
export async function waitStatus(page, pattern, timeout = 120_000) {
  try {
    await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('statusText').textContent), pattern.source, { timeout });
  } catch (error) {
    const [text] = await statusLine(page).catch(() => [null]);
    throw new Error(`#statusText ${JSON.stringify(text)} does not match ${pattern}: ${error.message}`);
  }
  return (await statusLine(page))[0];
}

// The status line as [text, class] once ACT (a click) has written it and it
// no longer matches BUSY (the action's busy text): a write counted from
// before ACT, so an earlier action's status never answers.
export async function statusAfter(page, act, busy = null, timeout = 120_000) {
  await page.evaluate(() => {
    const line = document.getElementById('statusText');
    window.__statusObserver?.disconnect();
    window.__statusWrites = 0;
    window.__statusObserver = new MutationObserver(() => (window.__statusWrites += 1));
    window.__statusObserver.observe(line, { childList: true, characterData: true, subtree: true, attributes: true });
  });
  await act();
  try {
    await page.waitForFunction(
      (source) => window.__statusWrites > 0 && !(source && new RegExp(source).test(document.getElementById('statusText').textContent)),
      busy ? busy.source : null,
      { timeout },
    );
  } catch (error) {
    const [text] = await statusLine(page).catch(() => [null]);
    throw new Error(`#statusText stayed ${JSON.stringify(text)} after the action: ${error.message}`);
  }
  return statusLine(page);
}

// The text of the element SELECTOR once it is EXPECTED (a text, or a
// pattern it matches); a failure says what it read last and what the
// status line said.
export async function waitText(page, selector, expected, timeout = 120_000) {
  const wanted = expected instanceof RegExp ? { source: expected.source, flags: expected.flags } : { text: expected };
  try {
    await page.waitForFunction(
      ({ css, want }) => {
        const text = document.querySelector(css)?.textContent;
        return typeof text === 'string' && (want.text !== undefined ? text === want.text : new RegExp(want.source, want.flags).test(text));
      },
      { css: selector, want: wanted },
      { timeout },
    );
  } catch (error) {
    const read = await page.evaluate((css) => document.querySelector(css)?.textContent ?? null, selector).catch(() => null);
    const [status] = await statusLine(page).catch(() => [null]);
    throw new Error(`${selector} read ${JSON.stringify(read)}, not ${expected instanceof RegExp ? expected : JSON.stringify(expected)}, within ${Math.round(timeout / 1000)} s (#statusText ${JSON.stringify(status)})`, { cause: error });
  }
  return page.textContent(selector);
}

// Clicks the home "Analyser ce PC" button; the status as [text, class] once
// the scan and the verdict request are over and the button is back.
export async function analyseMachine(page) {
  const busy = /^(Scan local en cours\.\.\.|Scan terminé|Vérification Korvanta\.\.\.)$/;
  const status = await statusAfter(page, () => page.click('#essentialAnalyzeBtn'), busy);
  await page.waitForFunction(() => !document.getElementById('essentialAnalyzeBtn').disabled);
  return status;
}

// Resolves once the page shows a scanned machine, as a person sees it: the
// machine card's key no longer reads "non scannée"; with options.verdict,
// once the verdict's summary is drawn too.
export async function machineShown(page, { verdict = false, timeout = 120_000 } = {}) {
  await page.waitForFunction(
    (withVerdict) =>
      document.getElementById('machineKey').textContent !== 'non scannée' &&
      (!withVerdict || Boolean(document.querySelector('#verdictBox .verdict-summary'))),
    verdict,
    { timeout },
  );
}

// The models the machine card lists as installed (the scan's), by title.
export const installedShown = (page) => page.$$eval('#installedList .model-card-head strong', (titles) => titles.map((title) => title.textContent));

// The body of withAppPage running now: its signal ends the waits of a body
// given up (its host ended unasked).
let bodySignal = null;

// Resolves with CHECK()'s first truthy answer, polled every 100 ms; fails
// after TIMEOUT ms naming WHAT it waited for and what it saw last: SEEN()'s
// answer (async, a text), else CHECK()'s last answer.
export async function waitUntil(check, what, timeout = 120_000, seen = null) {
  const deadline = Date.now() + timeout;
  const signal = bodySignal;
  for (;;) {
    const value = await check();
    if (value) return value;
    const given = signal?.aborted ? `gave up waiting for ${what}: ${signal.reason?.message ?? signal.reason}` : null;
    if (given || Date.now() > deadline) {
      const last = seen ? await Promise.resolve().then(seen).catch((error) => `(unread: ${error.message})`) : JSON.stringify(value);
      throw new Error(`${given ?? `timed out after ${Math.round(timeout / 1000)} s waiting for ${what}`}; last seen: ${last}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Two animation frames: the layout after a resize or a scroll is painted.
export const painted = (page) =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// A screenshot NAME of the window with the element SELECTOR scrolled to its
// top, once painted, saved under screenshotsDir.
export async function screenshotAt(page, selector, name) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.evaluate((css) => document.querySelector(css).scrollIntoView({ block: 'start' }), selector);
  await painted(page);
  const file = path.join(screenshotsDir, name);
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 1000, file);
}

// A screenshot WIDTH wide (the status notice hidden) with SELECTOR at the
// top; nothing shown inside SCOPE is wider than the window. The window is
// 1360 wide again after it.
export async function screenshotFitting(page, name, width, selector, scope) {
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.setViewportSize({ width, height: 880 });
  await page.evaluate((target) => {
    const notice = document.getElementById('statusNotice');
    if (notice) notice.hidden = true;
    document.querySelector(target).scrollIntoView({ block: 'start' });
  }, selector);
  await painted(page);
  const file = path.join(screenshotsDir, name);
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 1000, file);
  const overflow = await page.evaluate(
    (within) =>
      [...document.querySelectorAll(within)]
        .filter((node) => node.getClientRects().length && node.getBoundingClientRect().right > document.documentElement.clientWidth + 1)
        .map((node) => node.id || node.className || node.tagName),
    scope,
  );
  assert.deepEqual(overflow, [], name);
  await page.setViewportSize({ width: 1360, height: 880 });
}

// The commands the page sends the page host from now on and the host's
// answers, read off the wire: answer(cmd) resolves with the last answer to
// CMD ({ ok } or { err }), once it has come (a failure names the commands
// answered); calls(cmd) with every call of CMD so far as { args, answer }.
export function coreAnswers(page) {
  const seen = [];
  page.on('response', (response) => {
    if (new URL(response.url()).pathname !== '/__core/invoke') return;
    let sent = {};
    try {
      sent = JSON.parse(response.request().postData() || '{}');
    } catch (error) {
      // not a command
    }
    seen.push({ cmd: sent.cmd, args: sent.args, body: response.json().catch((error) => ({ unread: String(error) })) });
  });
  const answer = async (cmd, timeout = 120_000) => {
    await waitUntil(() => seen.some((entry) => entry.cmd === cmd), `the answer to ${cmd} (answered: ${seen.map((entry) => entry.cmd).join(' ')})`, timeout);
    return seen.filter((entry) => entry.cmd === cmd).at(-1).body;
  };
  const calls = (cmd) => Promise.all(seen.filter((entry) => entry.cmd === cmd).map(async ({ args, body }) => ({ args, answer: await body })));
  return { answer, calls };
}

// What ACT (a click on a copy button) puts on the clipboard of PAGE: the
// text, once the status line no longer reads as it did before.
export async function copiedBy(page, act) {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await statusAfter(page, act);
  return page.evaluate(() => navigator.clipboard.readText());
}

// Accepts every dialog of PAGE; returns the list of their messages, filled
// as they come.
export function acceptDialogs(page) {
  const seen = [];
  page.on('dialog', async (dialog) => {
    seen.push(dialog.message());
    await dialog.accept();
  });
  return seen;
}

// A new page of BROWSER on the page host HOST, once the framework global
// the page calls the core through is in place; PREPARE(page) runs before the
// page opens (listeners of its traffic, say).
export async function openAppPage(browser, host, prepare = null) {
  const page = await browser.newPage();
  if (prepare) await prepare(page);
  await page.goto(host.url, { waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.__KORVANTA_SHELL__?.core?.invoke === 'function');
  return page;
}

// BODY() while HOST runs: a host that ends unasked (a crash, a sanitizer's
// report) fails it at once with the host's exit and the end of its error
// output, and the body's waitUntil calls give up, rather than each wait
// running out its time.
async function runWhileHostLives(host, body) {
  const given = new AbortController();
  const outer = bodySignal;
  bodySignal = given.signal;
  const ended = host.exited.then(({ code, signal }) => {
    if (host.stopAsked()) return new Promise(() => {});
    const error = new Error(`the page host ended unasked (${code ?? signal}) during the test; its error output ends:\n${host.stderr().slice(-3000)}`);
    given.abort(error);
    throw error;
  });
  // An end after the body is over is not the body's failure.
  ended.catch(() => {});
  try {
    return await Promise.race([body(), ended]);
  } finally {
    bodySignal = outer;
  }
}

// The page host started with HOST_OPTIONS (see startPageHost) and its page
// in a new page of the file's browser, or of options.browser, or with
// options.scrollbars in a browser of its own (at options.viewport when given), options.prepare(page) run before it
// opens the host: BODY(page, host, browser), then the page
// has thrown nothing and, with options.hostile, no injected markup ran. The
// host and the browser or the page are closed whatever happens.
export async function withAppPage(hostOptions, body, options = {}) {
  const own = !options.browser && options.scrollbars;
  let host;
  let browser;
  let page;
  try {
    host = await startPageHost(hostOptions);
    browser = options.browser
      || (own ? await launchBrowser({ viewport: options.viewport, scrollbars: true }) : await fileBrowser('app'));
    const prepare = !own && options.viewport
      ? async (opened) => {
        await opened.setViewportSize(options.viewport);
        if (options.prepare) await options.prepare(opened);
      }
      : options.prepare;
    page = await openAppPage(browser, host, prepare);
    await runWhileHostLives(host, () => body(page, host, browser));
    assert.deepEqual(page.watch.pageErrors, []);
    if (options.hostile) assert.equal(await page.evaluate(() => window.__pwned), undefined);
  } finally {
    if (own) await browser?.close();
    else if (page) await closeSharedPage(page);
    if (host) await host.stop();
  }
}

// withAppPage for the tests of a describe block that share one page: the
// host started with HOST_OPTIONS and its page opened (options as
// withAppPage's) before the first test, closed after the last, where
// options.stopped(exit, host) then sees the host's exit. Returns getters
// { page(), host() }.
export function sharedAppPage(hostOptions, options = {}) {
  let host = null;
  let browser = null;
  let page = null;
  before(async () => {
    host = await startPageHost(typeof hostOptions === 'function' ? hostOptions() : hostOptions);
    browser = await launchBrowser({ viewport: options.viewport, scrollbars: options.scrollbars });
    page = await openAppPage(browser, host, options.prepare);
  });
  after(async () => {
    await browser?.close();
    if (host) {
      const exit = await host.stop();
      if (options.stopped) options.stopped(exit, host);
    }
  });
  return { page: () => page, host: () => host };
}

// One browser for the tests of a describe block: launched before the
// first, closed after the last (OPTIONS as launchBrowser's). Returns a
// getter of it, for withAppPage's and withDemoPage's options.browser.
export function sharedBrowser(options = {}) {
  let browser = null;
  before(async () => {
    browser = await launchBrowser(options);
  });
  after(async () => {
    await browser?.close();
  });
  return () => browser;
}

// Starts a test double of the build (bin/NAME ARGS...) and waits for its
// first line, which READ(line) turns into a value (or throws). Resolves with
// { value, stop() }; stop() ends it and waits for its exit.
async function startDoubleReading(name, args, read) {
  const binary = path.join(buildDir(), 'bin', name);
  if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: build the ${name} target first`);
  const env = { ...process.env };
  env.ASAN_OPTIONS = [env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':');
  const child = spawn(binary, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  liveHosts.add(child);
  let stderrText = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderrText += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  exited.then(() => liveHosts.delete(child));
  const lines = readline.createInterface({ input: child.stdout });
  const value = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} printed nothing within 30 s\n${stderrText}`)), 30_000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      try {
        resolve(read(line));
      } catch (error) {
        reject(new Error(`${name}: unexpected first line ${line}\n${stderrText}`));
      }
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`${name} exited (${code}) before its first line\n${stderrText}`));
    });
  });
  // A double held mid-answer (a chat at its gate) may not end on its own:
  // killed 10 s on, so a failed test's cleanup never outwaits the test's
  // time and hides its failure.
  const stop = async () => {
    child.stdin.end();
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const killer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await exited.finally(() => clearTimeout(killer));
  };
  return { value, stop };
}

// Starts a test double of the build (bin/NAME ARGS...) that prints
// "listening PORT" once it accepts connections. Resolves with
// { port, origin, stop() }; stop() ends it and waits for its exit.
export async function startDouble(name, args = []) {
  const { value: port, stop } = await startDoubleReading(name, args, (line) => {
    const m = /^listening (\d+)$/.exec(line);
    if (!m) throw new Error('not listening');
    return Number(m[1]);
  });
  return { port, origin: `http://127.0.0.1:${port}`, stop };
}

// The measured recommendation's micro-test answered right, as the content of
// a chat reply of the fake Ollama (its six keys; the comparison's format
// check, which wants five, fails on it).
export const RECOMMENDATION_RIGHT_ANSWER = JSON.stringify({
  instruction: 'BLEU-47',
  memory: 'RIVIERE-29',
  calculation: 42,
  correction: "La VRAM accélère l'inférence locale.",
  action: 'Tester le modèle puis comparer les résultats.',
  usage: 'Tester, comparer et garder le modèle le plus adapté.',
});

// The fake Ollama on 11434, for a run inside the private network namespace:
// each member of FILES (tags, ps, show, chat-script...) is written as JSON
// into DIR and given as the option of its name, then ARGS. Resolves as
// startDouble does.
export async function startFakeOllama(dir, files, args = []) {
  fs.mkdirSync(dir, { recursive: true });
  const options = Object.entries(files).flatMap(([option, value]) => {
    const file = path.join(dir, `${option}.json`);
    fs.writeFileSync(file, JSON.stringify(value));
    return [`--${option}`, file];
  });
  return startDouble('fake_ollama', ['--port', '11434', ...options, ...args]);
}

// Starts the fake HTTPS model host of the build (bin/fake_model_host ARGS...)
// and writes its first line, the page host's --model-library document, to a
// file of DIR. Resolves with { file, library, stop() }; OVERRIDE(library)
// may change that document before it is written (a wrong digest, say).
export async function startModelHost(dir, args = [], override = (library) => library) {
  const { value, stop } = await startDoubleReading('fake_model_host', args, (line) => JSON.parse(line));
  const library = override(value);
  const file = path.join(dir, 'model-library.json');
  fs.writeFileSync(file, JSON.stringify(library));
  return { file, library, stop };
}

// Calls commands in the page one after another ([cmd, args, closes]), each
// with the install progress events it caused, up to its closing event when
// it sends one; each event as the list of its FIELDS.
export async function invokeWithProgress(page, calls, fields = ['stream', 'message', 'done', 'success']) {
  return page.evaluate(
    async ({ calls, fields }) => {
      const shell = window.__KORVANTA_SHELL__;
      let events = [];
      await shell.event.listen('ollama-install-progress', (event) => events.push(event.payload));
      const out = [];
      for (const [cmd, args, closes] of calls) {
        events = [];
        let answer;
        try {
          answer = { ok: await shell.core.invoke(cmd, args) };
        } catch (error) {
          answer = { error: String(error) };
        }
        const deadline = Date.now() + 120_000;
        while (closes && !events.some((e) => e.done) && Date.now() < deadline) {
          await new Promise((r) => setTimeout(r, 50));
        }
        out.push({ ...answer, events: events.map((e) => fields.map((field) => e[field])) });
      }
      return out;
    },
    { calls, fields },
  );
}
