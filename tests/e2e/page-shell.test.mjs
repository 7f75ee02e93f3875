// The page shell in a browser: demo mode from static files, application mode
// through the page host with the real core behind it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  buildDir,
  copiedBy,
  frontendDir,
  launchBrowser,
  makeTempDir,
  painted,
  serveStatic,
  sharedAppPage,
  waitUntil as waitFor,
} from './support/page-host.mjs';

const DEMO_WARNING = "Démo navigateur : lancez l'application de bureau pour scanner ce PC.";
const WORKSPACES = ['overview', 'machine', 'models', 'tests', 'assistant', 'workflows', 'account'];
const STARTUP_COMMANDS = [
  'list_local_snapshots',
  'get_trialworks_hidden_suite_status',
  'get_trialworks_worker_sandbox_status',
  'get_evidence_ledger',
  'get_local_action_lane_status',
  'get_app_build_info',
  'get_parlavel_status',
  'get_comfyui_model_catalog',
  'get_comfyui_model_download',
  'get_comfyui_image_benchmark',
  'get_desktop_auth',
  // the bridge panel's silent refresh when it installs
  'get_local_capability_bridge_status',
  // the answers a page gone before this one left to take
  'plugin:kept|take',
  // the archive's list, once its cache migration has been looked at
  'list_brevant_benchmark_history',
  'fetch_desktop_manifest',
];

function readCommands(file) {
  if (!fs.existsSync(file)) return [];
  return fs
    .readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => line.slice(0, line.indexOf('\t')));
}

async function screenshot(page, name, width) {
  const shots = path.join(buildDir(), 'screenshots');
  fs.mkdirSync(shots, { recursive: true });
  await page.setViewportSize({ width, height: 880 });
  await painted(page);
  const file = path.join(shots, name);
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 1000, file);
}

// "Copier rapport app" in the account's release strip: the text it copies;
// the page is back on the overview.
async function copyAppReport(page) {
  await page.click('[data-workspace-tab-target="account"]');
  const tools = page.locator('.release-recipe-tools');
  if (!(await tools.evaluate((fold) => fold.open))) await page.click('.release-recipe-tools > summary');
  const copied = await copiedBy(page, () => page.click('#copyBetaReportBtn'));
  assert.equal(await page.textContent('#statusText'), 'Rapport app copié');
  await page.click('[data-workspace-tab-target="overview"]');
  return copied;
}

async function assertClean(page) {
  assert.deepEqual(page.watch.pageErrors, []);
  assert.deepEqual(await page.watch.cspViolations(), []);
  assert.deepEqual(page.watch.cspConsole, []);
}

describe('page shell in browser demo mode', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    const root = frontendDir();
    assert.ok(fs.existsSync(path.join(root, 'index.html')), `${root}/index.html is missing: build the front end`);
    server = await serveStatic(root);
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(server.url);
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });

  test('the status line carries the demo warning', async () => {
    await page.waitForFunction(
      (text) => document.getElementById('statusText')?.textContent === text,
      DEMO_WARNING,
    );
    assert.equal(await page.getAttribute('#statusText', 'class'), 'warn');
    assert.equal(await page.evaluate(() => typeof window.__KORVANTA_SHELL__), 'undefined');
  });

  test('the rail line says no binary runs', async () => {
    await page.waitForFunction(
      () => document.getElementById('installedVersionText').textContent === 'Aperçu navigateur · aucun binaire exécuté',
    );
    // The identity behind it, as the app report copies it.
    const report = await copyAppReport(page);
    assert.ok(report.includes('\n- App lancée : 0.1.1 (demo)\n- Build lancé : browser-demo\n'), report);
  });

  test('every workspace tab shows its own panels', async () => {
    const tabs = await page.$$eval('[data-workspace-tab-target]', (buttons) =>
      buttons.map((b) => b.getAttribute('data-workspace-tab-target')),
    );
    assert.deepEqual(tabs, WORKSPACES);
    for (const key of [...WORKSPACES.slice(1), WORKSPACES[0]]) {
      await page.click(`[data-workspace-tab-target="${key}"]`);
      await page.waitForFunction((k) => document.getElementById('appShell').dataset.workspaceTab === k, key);
      assert.equal(await page.getAttribute(`[data-workspace-tab-target="${key}"]`, 'aria-selected'), 'true');
      const shown = page.locator(`article.panel[data-workspace~="${key}"]:not(.workspace-section-hidden)`).first();
      assert.ok(await shown.isVisible(), `a panel of ${key} is visible`);
      const foreign = await page.$$eval(
        'article.panel[data-workspace]',
        (panels, k) =>
          panels
            .filter((p) => !p.dataset.workspace.split(/\s+/).includes(k))
            .filter((p) => p.getBoundingClientRect().height > 0 && getComputedStyle(p).display !== 'none')
            .map((p) => p.className),
        key,
      );
      assert.deepEqual(foreign, [], `only panels of ${key} are displayed`);
    }
  });

  test('the console button opens the console panel in the tests workspace', async () => {
    await page.evaluate(() => document.getElementById('resultsConsoleBtn').click());
    await page.waitForFunction(() => document.getElementById('appShell').dataset.workspaceTab === 'tests');
    assert.ok(await page.locator('#operationPanel').isVisible());
    assert.match(await page.getAttribute('#operationPanel', 'class'), /operation-active/);
    await page.click('[data-workspace-tab-target="overview"]');
  });

  test('the rooms kept for the notice and the live monitor restyle their readers only, not the page', async () => {
    const cdp = await page.context().newCDPSession(page);
    // the elements restyled by one write of the rooms, on the elements that
    // read them as the status panel writes them, in Chromium's trace of its
    // style passes
    const restyledBy = async (rooms) => {
      const events = [];
      const collect = (data) => events.push(...data.value);
      cdp.on('Tracing.dataCollected', collect);
      const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
      await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['devtools.timeline'] }, transferMode: 'ReportEvents' });
      const read = await page.evaluate((values) => {
        const readers = [document.documentElement, document.body, document.getElementById('appShell'), document.getElementById('statusNotice')];
        for (const [name, value] of Object.entries(values)) for (const reader of readers) reader?.style.setProperty(name, value);
        const shell = getComputedStyle(document.getElementById('appShell')).gridTemplateRows.split(' ');
        // the shell's rows: the work area, the restart notice, the status notice, the monitor's room
        return { padding: getComputedStyle(document.body).paddingBottom, monitorRow: shell.length === 4 ? shell[3] : '' };
      }, rooms);
      await cdp.send('Tracing.end');
      await complete;
      cdp.off('Tracing.dataCollected', collect);
      const restyled = events.filter((event) => event.name === 'UpdateLayoutTree').reduce((sum, event) => sum + (event.args?.elementCount ?? 0), 0);
      return { ...read, restyled };
    };
    try {
      for (const width of [1360, 420]) {
        await page.setViewportSize({ width, height: 880 });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const shown = await page.evaluate(() => [...document.querySelectorAll('*')].filter((node) => node.getClientRects().length).length);
        const open = await restyledBy({ '--status-notice-room': '41px', '--operation-monitor-room': '120px' });
        const shut = await restyledBy({ '--status-notice-room': '0px', '--operation-monitor-room': '0px' });
        // the readers: below the desktop frame the page's end, in it the shell's last row
        assert.deepEqual(
          [open.padding, open.monitorRow, shut.padding, shut.monitorRow],
          width < 900 ? ['161px', '', '0px', ''] : ['0px', '120px', '0px', '0px'],
          `at ${width}`,
        );
        for (const { restyled } of [open, shut]) assert.ok(restyled < shown / 2, `at ${width}: ${restyled} elements restyled, ${shown} shown`);
      }
    } finally {
      await cdp.detach();
      await page.setViewportSize({ width: 1360, height: 880 });
    }
  });

  test('no CSP violation and no uncaught error; screenshots', async () => {
    await screenshot(page, 'page-shell-demo-1360.png', 1360);
    await screenshot(page, 'page-shell-demo-420.png', 420);
    // The status line is displayed in the account workspace only.
    await page.setViewportSize({ width: 1360, height: 880 });
    await page.click('[data-workspace-tab-target="account"]');
    assert.ok(await page.locator('#statusText').isVisible());
    await screenshot(page, 'page-shell-demo-account-1360.png', 1360);
    await page.click('[data-workspace-tab-target="overview"]');
    await page.setViewportSize({ width: 1360, height: 880 });
    await assertClean(page);
  });
});

describe('the release policy script', () => {
  test('loads third, publishes its frozen policy, and without it the page stops at load with its message', async () => {
    const server = await serveStatic(frontendDir());
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await page.goto(server.url);
      await page.waitForFunction(() => document.getElementById('installedVersionText').textContent === 'Aperçu navigateur · aucun binaire exécuté');
      const loaded = await page.evaluate(() => ({
        order: [...document.scripts].map((script) => script.getAttribute('src')).slice(0, 4),
        frozen: Object.isFrozen(window.__KORVANTA_RELEASE_UPDATE_POLICY__),
        platform: window.__KORVANTA_RELEASE_UPDATE_POLICY__.normalizeDesktopPlatform('Windows 11', 'arm64'),
      }));
      assert.deepEqual(loaded, {
        order: ['./runtime-driver-matrix.js', './private-workload-packs.js', './release-update-policy.js', './benchmark-proof-engine.js'],
        frozen: true,
        platform: 'windows-arm64',
      });
      assert.deepEqual(page.watch.pageErrors, []);

      const stopped = await browser.newPage();
      await stopped.route('**/release-update-policy.js', (route) => route.fulfill({ status: 404, body: '' }));
      await stopped.goto(server.url);
      await waitFor(() => stopped.watch.pageErrors.length > 0, 'the page script to stop');
      assert.match(stopped.watch.pageErrors[0], /^Error: Release update policy is unavailable\./);
      // Nothing of the page script runs: the first text stays, a click does nothing.
      await stopped.click('#essentialAnalyzeBtn');
      assert.equal(await stopped.textContent('#statusText'), 'Prêt à scanner');
      assert.equal(await stopped.evaluate(() => typeof window.__KORVANTA_PAGE__), 'undefined');
    } finally {
      await browser.close();
      await server.close();
    }
  });
});

describe('page shell in application mode', () => {
  let page;
  let work;
  let commandLog;
  let openLog;

  const session = sharedAppPage(() => {
    work = makeTempDir('kvh-page-shell-');
    commandLog = path.join(work, 'commands.log');
    openLog = path.join(work, 'open.log');
    return { dataDir: path.join(work, 'data'), commandLog, openLog };
  }, {
    // The order in which the page sends its commands, seen at the bridge's fetch.
    prepare: (opened) => opened.context().addInitScript(() => {
      window.__sentCommands = [];
      const originalFetch = window.fetch.bind(window);
      window.fetch = (input, init) => {
        if (String(input).endsWith('/__core/invoke') && init && typeof init.body === 'string') {
          try {
            window.__sentCommands.push(JSON.parse(init.body).cmd);
          } catch (error) {
            // not a command
          }
        }
        return originalFetch(input, init);
      };
    }),
    stopped: ({ code, signal }, stoppedHost) => {
      assert.equal(code, 0, `page host exit ${code ?? signal}\n${stoppedHost.stderr()}`);
      assert.doesNotMatch(stoppedHost.stderr(), /Sanitizer|runtime error/);
    },
  });

  before(() => {
    page = session.page();
  });

  after(() => {
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test('the start-up sends its status commands in order', async () => {
    await waitFor(() => readCommands(commandLog).includes('fetch_desktop_manifest'), 'the manifest request');
    // The manifest's refusal is the start-up's last step.
    await page.waitForFunction(
      () => document.getElementById('desktopManifestText').textContent === 'Manifeste desktop indisponible - mode local utilisable.',
    );
    assert.deepEqual(await page.evaluate(() => window.__sentCommands), STARTUP_COMMANDS);
    // The host takes each call on its own connection, so calls sent together
    // may reach the core in any order; the manifest waits for the build info.
    const logged = readCommands(commandLog);
    assert.deepEqual([...logged].sort(), [...STARTUP_COMMANDS].sort());
    assert.ok(logged.indexOf('fetch_desktop_manifest') > logged.indexOf('get_app_build_info'), logged.join(' '));
    // Without the manifest the content signals and release metadata are not asked for.
    assert.equal(
      await page.textContent('#desktopManifestText'),
      'Manifeste desktop indisponible - mode local utilisable.',
    );
    assert.notEqual(await page.textContent('#statusText'), DEMO_WARNING);
  });

  test('the rail line shows the build identity of the running core', async () => {
    const info = await page.evaluate(() => window.__KORVANTA_SHELL__.core.invoke('get_app_build_info'));
    assert.ok(info.build_id && info.build_id !== 'unknown-build', JSON.stringify(info));
    const target = [info.target_os, info.target_arch].filter(Boolean).join('/');
    assert.equal(
      await page.textContent('#installedVersionText'),
      `Installée : ${info.app_version} · build ${info.build_id}${target ? ` · ${target}` : ''}`,
    );
    // The rest of it, as the app report copies it.
    const report = await copyAppReport(page);
    const lines = [`- App lancée : ${info.app_version} (${info.channel})`, `- Build lancé : ${info.build_id}`, `- Commit source : ${info.source_commit || 'non embarqué'}`];
    assert.ok(report.includes(`\n${lines.join('\n')}\n`), report);
  });

  test('the console shows an install-progress event from the core', async () => {
    const result = await page.evaluate(async () => {
      await __KORVANTA_PAGE__.ensureInstallProgressListener();
      return window.__KORVANTA_SHELL__.core.invoke('install_wsl_runtime');
    });
    assert.equal(result.success, true);
    await page.waitForFunction(() => /\[ok\] .*WSL est déjà installé/.test(document.getElementById('operationConsole').textContent));
    const consoleText = await page.textContent('#operationConsole');
    assert.match(consoleText, /^\[info\] Console connectée au flux Ollama\.$/m);
    await page.waitForFunction(() => document.getElementById('operationState').textContent === 'terminé');
    assert.equal(await page.textContent('#operationMonitorTitle'), 'Opération terminée');
  });

  test('delegated links open through the core and report in the status line', async () => {
    await page.evaluate(() => {
      const link = document.createElement('a');
      link.href = '/aide';
      link.id = 'shellTestLink';
      link.textContent = 'Aide';
      const refused = document.createElement('button');
      refused.type = 'button';
      refused.id = 'shellTestRefused';
      refused.setAttribute('data-open-url', 'https://evil.example/x');
      refused.textContent = 'Ailleurs';
      const box = document.getElementById('operationMonitor');
      box.append(link, refused);
    });
    await page.evaluate(() => document.getElementById('shellTestLink').click());
    await page.waitForFunction(
      () => document.getElementById('statusText').textContent === 'Page Korvanta ouverte dans le navigateur',
    );
    assert.equal(await page.getAttribute('#statusText', 'class'), 'ok');
    assert.deepEqual(fs.readFileSync(openLog, 'utf8').split('\n').filter(Boolean), ['https://korvanta.example/aide']);

    await page.evaluate(() => document.getElementById('shellTestRefused').click());
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'URL externe refusee.');
    assert.equal(await page.getAttribute('#statusText', 'class'), 'bad');
    await page.evaluate(() => {
      document.getElementById('shellTestLink').remove();
      document.getElementById('shellTestRefused').remove();
    });
  });

  test('the window guards cancel the reload keys and the context menu', async () => {
    const cancelled = await page.evaluate(() => {
      const key = (init) => !document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
      const menu = (target) => !target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      const field = document.createElement('textarea');
      document.body.append(field);
      const result = {
        f5: key({ key: 'F5' }),
        ctrlR: key({ key: 'r', ctrlKey: true }),
        plainR: key({ key: 'r' }),
        menu: menu(document.body),
        menuInField: menu(field),
      };
      field.remove();
      return result;
    });
    assert.deepEqual(cancelled, { f5: true, ctrlR: true, plainR: false, menu: true, menuInField: false });
  });

  test('no CSP violation and no uncaught error; screenshots', async () => {
    await screenshot(page, 'page-shell-app-1360.png', 1360);
    await screenshot(page, 'page-shell-app-420.png', 420);
    await page.setViewportSize({ width: 1360, height: 880 });
    await page.evaluate(() => __KORVANTA_PAGE__.revealOperationConsole());
    await screenshot(page, 'page-shell-app-console-1360.png', 1360);
    await screenshot(page, 'page-shell-app-console-420.png', 420);
    await page.setViewportSize({ width: 1360, height: 880 });
    await assertClean(page);
  });

  test('leaving the page asks the core to stop the bridge and the lane', async () => {
    const before = readCommands(commandLog).length;
    await page.reload();
    await waitFor(() => readCommands(commandLog).slice(before).includes('fetch_desktop_manifest'), 'the second start-up');
    const sent = readCommands(commandLog).slice(before);
    assert.deepEqual(sent.slice(0, 2).sort(), ['stop_local_action_lane', 'stop_local_capability_bridge']);
    await assertClean(page);
  });
});
