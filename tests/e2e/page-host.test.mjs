// The page host: the embedded page in Chromium with the real core behind it,
// and the same page as static files in browser demo mode.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  buildDir,
  frontendDir,
  hostInvoke,
  launchBrowser,
  makeTempDir,
  serveStatic,
  startPageHost,
  waitStatus,
  waitUntil as waitFor,
} from './support/page-host.mjs';

// A raw HTTP request, for headers fetch does not let us set (Host).
function rawRequest(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    // With its length, as the page sends it: the host reads no chunked body.
    if (body) headers = { ...headers, 'Content-Length': Buffer.byteLength(body) };
    const req = http.request(
      { host: target.hostname, port: target.port, path: target.pathname + target.search, method, headers },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => {
          text += chunk;
        });
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      },
    );
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function readLines(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

describe('page host', () => {
  let host;
  let browser;
  let page;
  let work;
  let openLog;
  let commandLog;

  before(async () => {
    work = makeTempDir('kvh-page-host-');
    openLog = path.join(work, 'open.log');
    commandLog = path.join(work, 'commands.log');
    host = await startPageHost({ dataDir: path.join(work, 'data'), openLog, commandLog });
    // The page is opened as a person would: the session URL first.
    browser = await launchBrowser({ sessionCookies: false });
    page = await browser.newPage();
    await page.goto(host.sessionUrl);
    await page.waitForURL(host.url);
  });

  after(async () => {
    if (browser) await browser.close();
    if (host) {
      const { code, signal } = await host.stop();
      assert.equal(code, 0, `page host exit ${code ?? signal}\n${host.stderr()}`);
      assert.doesNotMatch(host.stderr(), /Sanitizer|runtime error/);
    }
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test('prints its address and token, binds the loopback and uses the data folder', () => {
    assert.match(host.url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    assert.match(host.token, /^[0-9a-f]{64}$/);
    assert.ok(fs.statSync(path.join(work, 'data')).isDirectory());
  });

  test('core routes need the token; other hosts are refused', async () => {
    const invoke = new URL('/__core/invoke', host.url).href;
    const events = new URL('/__core/events', host.url).href;
    const call = JSON.stringify({ cmd: 'get_app_build_info', args: {} });
    const wrong = `Bearer ${'0'.repeat(64)}`;
    for (const [url, method, auth] of [
      [invoke, 'POST', undefined],
      [invoke, 'POST', wrong],
      [invoke, 'POST', host.token],
      [events, 'GET', undefined],
      [events, 'GET', wrong],
    ]) {
      const headers = { 'Content-Type': 'application/json' };
      if (auth) headers.Authorization = auth;
      const response = await fetch(url, { method, headers, body: method === 'POST' ? call : undefined });
      assert.equal(response.status, 401, `${method} ${url} with ${auth}`);
    }

    const good = await hostInvoke(host, 'get_app_build_info');
    assert.equal(good.ok.app_version, '0.2.1');

    const auth = { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' };
    for (const hostHeader of [`evil.example:${host.port}`, `127.0.0.1:${host.port + 1}`, 'localhost']) {
      for (const route of ['/', '/__core/bridge.js']) {
        const response = await rawRequest(new URL(route, host.url).href, { headers: { Host: hostHeader } });
        assert.equal(response.status, 403, `${route} with Host ${hostHeader}`);
      }
      const response = await rawRequest(invoke, { method: 'POST', headers: { ...auth, Host: hostHeader }, body: call });
      assert.equal(response.status, 403, `invoke with Host ${hostHeader}`);
    }
    const viaName = await rawRequest(invoke, {
      method: 'POST',
      headers: { ...auth, Host: `localhost:${host.port}` },
      body: call,
    });
    assert.equal(viaName.status, 200);
    assert.equal(JSON.parse(viaName.body).ok.app_version, '0.2.1');

    const malformed = await rawRequest(invoke, { method: 'POST', headers: auth, body: '{"args":{}}' });
    assert.equal(malformed.status, 400);
  });

  test('serves the embedded page with its policy and the bridge first in <head>', async () => {
    const response = await fetch(host.url);
    assert.equal(response.status, 200);
    const csp = response.headers.get('content-security-policy');
    assert.match(csp, /script-src 'self'[^;]* 'sha256-/);
    const html = await response.text();
    assert.match(html, /<head[^>]*><script src="\/__core\/bridge\.js"><\/script>/i);

    assert.match(csp, /; frame-ancestors 'none'$/);
    assert.equal(response.headers.get('x-frame-options'), 'DENY');

    const script = await fetch(new URL('/app.js', host.url));
    assert.equal(script.status, 200);
    assert.equal(script.headers.get('content-security-policy'), "frame-ancestors 'none'");
    assert.equal(script.headers.get('x-frame-options'), 'DENY');
    assert.match(script.headers.get('content-type'), /^text\/javascript/);
  });

  test('the session address keeps the token out of cookies; the bridge script holds no secret', async () => {
    const wrong = '0'.repeat(64);
    const bridge = await fetch(new URL('/__core/bridge.js', host.url));
    assert.equal(bridge.status, 200);
    assert.ok(!(await bridge.text()).includes(host.token));

    // The session address answers a page (its script alone may run) and no cookie.
    const entry = await fetch(host.sessionUrl, { redirect: 'manual' });
    assert.equal(entry.status, 200);
    assert.equal(entry.headers.get('set-cookie'), null);
    assert.match(entry.headers.get('content-security-policy'), /^default-src 'none'; script-src 'self'; /);
    assert.equal(entry.headers.get('referrer-policy'), 'no-referrer');
    const script = await fetch(new URL('/__core/session.js', host.url));
    assert.equal(script.status, 200);
    assert.ok(!(await script.text()).includes(host.token));
    const badEntry = await fetch(new URL(`/__core/session?token=${wrong}`, host.url), { redirect: 'manual' });
    assert.equal(badEntry.status, 401);

    // The browser that went through it holds the token in the page's
    // session storage only, and the address with the token left its history
    // (the tab's first blank page, then the page).
    assert.deepEqual(await browser.context.cookies(), []);
    assert.equal(await page.evaluate(() => window.sessionStorage.getItem('kvh_session')), host.token);
    assert.equal(await page.evaluate(() => window.history.length), 2);

    // The token as a cookie opens nothing.
    const invoke = await fetch(new URL('/__core/invoke', host.url), {
      method: 'POST',
      headers: { Cookie: `kvh_session=${host.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: 'get_app_build_info', args: {} }),
    });
    assert.equal(invoke.status, 401);
  });

  test('a second local server visited by the same browser receives no credential', async () => {
    const seen = [];
    const other = http.createServer((req, res) => {
      seen.push({ url: req.url, headers: req.headers });
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(
        req.url === '/'
          ? "<!DOCTYPE html><title>autre</title><img src='/pixel'><script>" +
              "fetch('/probe', { credentials: 'include' }).then(() => { document.title = 'fin'; });" +
              "window.name = String(window.sessionStorage.getItem('kvh_session'));</script>"
          : '',
      );
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    const otherUrl = `http://127.0.0.1:${other.address().port}/`;
    const visitor = await browser.newPage();
    try {
      // In a second tab, then in the page's own tab after the page.
      for (const tab of [visitor, page]) {
        await tab.goto(otherUrl);
        await tab.waitForFunction(() => document.title === 'fin');
        assert.equal(await tab.evaluate(() => window.name), 'null');
      }
      assert.ok(seen.some((request) => request.url === '/probe'));
      for (const request of seen) {
        assert.equal(request.headers.cookie, undefined, request.url);
        assert.equal(request.headers.authorization, undefined, request.url);
        assert.ok(!JSON.stringify(request.headers).includes(host.token), `${request.url}: ${JSON.stringify(request.headers)}`);
      }
    } finally {
      await visitor.close();
      other.closeAllConnections();
      await new Promise((resolve) => other.close(resolve));
      // Back to the page, for the tests after this one.
      await page.goBack();
      await page.waitForURL(host.url);
      await page.waitForFunction(() => typeof window.__KORVANTA_SHELL__?.core?.invoke === 'function');
    }
  });

  test('a foreign origin is refused, our own is served', async () => {
    const invoke = new URL('/__core/invoke', host.url).href;
    const body = JSON.stringify({ cmd: 'get_app_build_info', args: {} });
    for (const [origin, status] of [
      ['http://evil.example', 403],
      [`http://127.0.0.1:${host.port + 1}`, 403],
      ['null', 403],
      [`http://127.0.0.1:${host.port}`, 200],
      [`http://localhost:${host.port}`, 200],
    ]) {
      const response = await rawRequest(invoke, {
        method: 'POST',
        headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json', Origin: origin },
        body,
      });
      assert.equal(response.status, status, origin);
    }
  });

  test('the page starts in application mode', async () => {
    assert.equal(page.url(), host.url);
    // The static page already has a status: it is read once the bridge is in place.
    await page.waitForFunction(() => typeof window.__KORVANTA_SHELL__?.core?.invoke === 'function');
    const text = await page.textContent('#statusText');
    assert.doesNotMatch(text, /^Démo navigateur/);
    assert.deepEqual(page.watch.pageErrors, []);
    assert.deepEqual(await page.watch.cspViolations(), []);
  });

  test('commands round-trip from the page, with the framework refusals', async () => {
    const info = await page.evaluate(() => window.__KORVANTA_SHELL__.core.invoke('get_app_build_info'));
    assert.equal(info.app_version, '0.2.1');
    assert.equal(info.target_os, 'linux');

    const rejection = (cmd, args) =>
      page.evaluate(
        ([name, payload]) =>
          window.__KORVANTA_SHELL__.core.invoke(name, payload).then(
            (value) => ({ resolved: value }),
            (error) => ({ rejected: error }),
          ),
        [cmd, args],
      );
    assert.deepEqual(await rejection('nope', {}), { rejected: 'Command nope not found' });
    assert.deepEqual(await rejection('plugin:window|close', {}), {
      rejected: 'Command plugin:window|close not allowed by ACL',
    });
    assert.deepEqual(await rejection('plugin:dialog|confirm', {}), {
      rejected: 'Command plugin:dialog|confirm not allowed by ACL',
    });
    assert.deepEqual(await rejection('plugin:app|version', {}), { resolved: '0.2.1' });
  });

  test('events reach listeners of the page', async () => {
    // The event stream opens after the first listen resolves: emit until it arrives.
    const payload = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const shell = window.__KORVANTA_SHELL__;
          let tick = null;
          const timer = setTimeout(() => {
            clearInterval(tick);
            reject(new Error('no korvanta-test event'));
          }, 120_000);
          const emit = () =>
            shell.core.invoke('plugin:event|emit', { event: 'korvanta-test', payload: { x: 1 } }).catch(reject);
          shell.event
            .listen('korvanta-test', (event) => {
              clearTimeout(timer);
              clearInterval(tick);
              resolve(event.payload);
            })
            .then(() => {
              tick = setInterval(emit, 200);
              emit();
            }, reject);
        }),
    );
    assert.deepEqual(payload, { x: 1 });

    const progress = await page.evaluate(async () => {
      const shell = window.__KORVANTA_SHELL__;
      const events = [];
      await shell.event.listen('ollama-install-progress', (event) => events.push(event.payload));
      const result = await shell.core.invoke('install_wsl_runtime');
      const deadline = Date.now() + 120_000;
      while (!events.some((e) => e.done) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 300));
      return { result, events };
    });
    assert.equal(progress.result.success, true);
    assert.equal(progress.events.length, 1, JSON.stringify(progress.events));
    assert.deepEqual(
      { ...progress.events[0], message: undefined },
      { model: 'wsl', stream: 'ok', message: undefined, done: true, success: true },
    );
    assert.match(progress.events[0].message, /WSL est déjà installé/);
  });

  test('the policy refuses an inline script', async () => {
    const ran = await page.evaluate(async () => {
      window.__inlineRan = false;
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(script);
      return window.__inlineRan;
    });
    assert.equal(ran, false);
    // The refusal is reported by an event that comes after the append.
    await page.waitForFunction(() => window.__cspViolations.some((v) => v.blocked === 'inline'));
    const violations = await page.watch.cspViolations();
    assert.ok(
      violations.some((v) => v.directive.startsWith('script-src') && v.blocked === 'inline'),
      JSON.stringify(violations),
    );
  });

  test('--open-log records what would be opened, and nothing for a refused link', async () => {
    const before = readLines(openLog).length;
    const opened = await page.evaluate(() =>
      window.__KORVANTA_SHELL__.core.invoke('open_external_url', { url: 'https://korvanta.example/aide' }),
    );
    assert.equal(opened, null);
    assert.deepEqual(readLines(openLog).slice(before), ['https://korvanta.example/aide']);

    const refused = await page.evaluate(() =>
      window.__KORVANTA_SHELL__.core
        .invoke('open_external_url', { url: 'https://evil.example/aide' })
        .then(() => 'resolved', (error) => error),
    );
    assert.equal(refused, 'URL externe refusee.');
    assert.equal(readLines(openLog).length, before + 1);
  });

  test('--command-log records each command with its arguments', async () => {
    await hostInvoke(host, 'get_app_build_info', { probe: 'é' });
    const lines = await waitFor(() => {
      const all = readLines(commandLog);
      return all.some((line) => line.includes('"probe"')) && all;
    }, 'the command log');
    const records = lines.map((line) => {
      const tab = line.indexOf('\t');
      return { cmd: line.slice(0, tab), args: JSON.parse(line.slice(tab + 1)) };
    });
    // The page's own start-up calls are logged too.
    assert.ok(records.some((r) => r.cmd === 'list_local_snapshots'));
    assert.ok(records.some((r) => r.cmd === 'nope'));
    assert.ok(records.some((r) => r.cmd === 'plugin:window|close'));
    assert.deepEqual(
      records.filter((r) => r.cmd === 'open_external_url').map((r) => r.args),
      [{ url: 'https://korvanta.example/aide' }, { url: 'https://evil.example/aide' }],
    );
    assert.deepEqual(records.at(-1), { cmd: 'get_app_build_info', args: { probe: 'é' } });
  });

  test('concurrent calls from the page all answer, one log line each', async () => {
    const before = readLines(commandLog).length;
    const answers = await page.evaluate(() =>
      Promise.all(
        Array.from({ length: 20 }, (_, i) =>
          window.__KORVANTA_SHELL__.core.invoke('plugin:event|emit', { event: 'burst', payload: i }),
        ),
      ),
    );
    assert.deepEqual(answers, Array(20).fill(null));
    assert.equal(readLines(commandLog).length - before, 20);
  });

  test('screenshot of the page in application mode', async () => {
    const shots = path.join(buildDir(), 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    await page.setViewportSize({ width: 1360, height: 880 });
    const file = path.join(shots, 'page-host.png');
    await page.screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 1000);
    assert.deepEqual(page.watch.pageErrors, []);
  });
});

describe('page host options', () => {
  test('a fixed --port is used and the host stops cleanly', async () => {
    const port = await freePort();
    const work = makeTempDir('kvh-page-host-port-');
    try {
      const host = await startPageHost({ port, dataDir: work, dialogs: 'accept' });
      try {
        assert.equal(host.url, `http://127.0.0.1:${port}/`);
        assert.equal((await hostInvoke(host, 'get_app_build_info')).ok.app_version, '0.2.1');
      } finally {
        const { code } = await host.stop();
        assert.equal(code, 0);
      }
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
});

describe('browser demo mode', () => {
  test('the staged front end loads as static files without the core', async () => {
    const root = frontendDir();
    assert.ok(fs.existsSync(path.join(root, 'index.html')), `${root}/index.html is missing: build the front end`);
    const server = await serveStatic(root);
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await page.goto(server.url);
      await waitStatus(page, /^Démo navigateur/);
      assert.equal(await page.evaluate(() => typeof window.__KORVANTA_SHELL__), 'undefined');
      assert.deepEqual(page.watch.pageErrors, []);
    } finally {
      await browser.close();
      await server.close();
    }
  });
});
