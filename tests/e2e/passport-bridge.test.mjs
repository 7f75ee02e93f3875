// The capability passport and the local bridge through the page host with
// the real core: a scan, the passport built, copied and downloaded, the
// bridge opened from its panel after the system dialog, a real MCP client
// reading the passport with the token the page copied, a new scan stopping
// the bridge, the unload sending the stop; a refused dialog; screenshots of
// the three panels.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import vm from 'node:vm';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import {
  analyseMachine,
  copiedBy,
  doublesBin,
  hostInvoke,
  makeTempDir,
  repoRoot,
  screenshotsDir,
  statusAfter,
  textOf,
  waitUntil,
  withAppPage,
} from './support/page-host.mjs';

const PANELS = ['.capability-passport-panel', '.local-capability-bridge-panel', '.strategy-bridge-panel'];

function hostOptions(work, dialogs) {
  return { dataDir: path.join(work, 'data'), dialogs, env: { PATH: `${doublesBin}:${process.env.PATH}` } };
}

async function withHost(dialogs, body, options = {}) {
  const work = makeTempDir('kvh-passport-');
  try {
    await withAppPage(hostOptions(work, dialogs), body, options);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// Brings a workflow panel into view, as its link in the rail does.
const openPanel = (page, selector) =>
  page.evaluate((name) => __KORVANTA_PAGE__.revealWorkspacePanel('workflows', document.querySelector(name)), selector);

// "Analyser ce PC" on the overview, where a person finds it.
async function scan(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.setWorkspaceTab('overview'));
  await analyseMachine(page);
}

async function scanAndOpen(page, selector = '.capability-passport-panel') {
  await scan(page);
  await openPanel(page, selector);
}

const badge = (page) => textOf(page, '#localCapabilityBridgeState');

function mcpClient(url, token) {
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
  return { client: new Client({ name: 'kvh-passport-e2e', version: '1.0.0' }), transport };
}

describe('capability passport and local bridge', () => {
  test('built, copied, downloaded, served to an MCP client and stopped', { timeout: 300_000 }, async () => {
    await withHost('accept', async (page, host) => {
      assert.equal(await textOf(page, '#capabilityPassportState'), 'scan requis');
      await scanAndOpen(page);
      assert.equal(await textOf(page, '#capabilityPassportState'), 'prêt à générer');
      assert.equal(await badge(page), 'prête à préparer');

      const [status, tone] = await statusAfter(page, () => page.click('#generateCapabilityPassportBtn'));
      assert.deepEqual([status, tone], ['Instantané IA généré · cohérence JSON vérifiée', 'ok']);
      assert.equal(await textOf(page, '#capabilityPassportState'), 'cohérence vérifiée');
      assert.match(await textOf(page, '#capabilityPassportBox'), /SHA-256 [0-9a-f]{16}…[0-9a-f]{8}Checksum de cohérence uniquement/);

      const text = await copiedBy(page, () => page.click('#copyCapabilityPassportBtn'));
      assert.equal(await textOf(page, '#statusText'), 'Instantané IA copié');
      assert.ok(text.endsWith('}\n'));
      const passport = JSON.parse(text);
      assert.equal(passport.assurance.producer_layer, 'webkitgtk_webview');
      assert.equal(passport.binding.machine_key, (await page.evaluate(() => __KORVANTA_PAGE__.state.scan.machine_key)));
      assert.equal(passport.issuer.url, 'https://korvanta.example/local-helmora/telecharger');
      assert.ok(await page.evaluate((copied) => __KORVANTA_PAGE__.lookup('capabilityPassportIsCurrent')(copied), passport));

      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#downloadCapabilityPassportBtn')]);
      assert.equal(download.suggestedFilename(), `korvanta-ai-capability-snapshot-${passport.binding.machine_key}.json`);
      assert.equal(fs.readFileSync(await download.path(), 'utf8'), text);

      // The bridge: one click, the system dialog accepted by the host.
      await openPanel(page, '.local-capability-bridge-panel');
      assert.equal(await badge(page), 'désactivée');
      const [started] = await statusAfter(page, () => page.click('#startLocalCapabilityBridgeBtn'), /^Confirme l'ouverture/);
      assert.equal(started, 'Serveur MCP local actif pour 15 minutes');
      assert.equal(await badge(page), 'active · 15 min');
      assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((key) => /token|jeton|bridge/i.test(key)).length), 0);

      const config = await copiedBy(page, () => page.click('#copyLocalCapabilityClientConfigBtn'));
      assert.equal(await textOf(page, '#statusText'), 'Configuration Codex copiée · aucun secret inclus');
      const url = /^url = "([^"]+)"$/m.exec(config)[1];
      assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/mcp$/);
      assert.match(config, /^bearer_token_env_var = "KORVANTA_LOCAL_MCP_TOKEN"$/m);
      await page.selectOption('#localCapabilityClientSelect', 'claude');
      const claude = await copiedBy(page, () => page.click('#copyLocalCapabilityClientConfigBtn'));
      assert.equal(JSON.parse(claude).mcpServers.korvanta_local.headers.Authorization, 'Bearer ${KORVANTA_LOCAL_MCP_TOKEN}');

      const token = await copiedBy(page, () => page.click('#copyLocalCapabilityTokenBtn'));
      assert.match(token, /^[0-9a-f]{64}$/);
      assert.ok(!config.includes(token) && !claude.includes(token));
      assert.ok(!(await textOf(page, '#localCapabilityBridgeBox')).includes(token));
      assert.equal(await page.evaluate((secret) => Object.values(localStorage).some((value) => value.includes(secret)), token), false);
      const summary = await page.evaluate(() => JSON.stringify(__KORVANTA_PAGE__.lookup('localCapabilityBridgeSummary')()));
      assert.ok(!summary.includes(token));

      // A real MCP client reads the passport the page built: the core
      // re-derived its digest before opening the port.
      const { client, transport } = mcpClient(url, token);
      await client.connect(transport);
      const served = await client.callTool({ name: 'korvanta_get_capability_passport', arguments: {} });
      assert.deepEqual(served.structuredContent, passport);
      const helmora = await client.callTool({ name: 'korvanta_get_helmora_status', arguments: {} });
      assert.equal(helmora.structuredContent.snapshot.passport_sha256, passport.integrity.digest);
      await client.close();

      // A new scan drops the passport and stops the bridge at once.
      await scan(page);
      await openPanel(page, '.local-capability-bridge-panel');
      await waitUntil(async () => (await hostInvoke(host, 'get_local_capability_bridge_status', {})).ok?.running === false, 'the bridge stopped');
      assert.equal(await badge(page), 'arrêt sécurité');
      assert.equal(await textOf(page, '#capabilityPassportState'), 'prêt à générer');
      await openPanel(page, '.capability-passport-panel');
      assert.equal(await page.evaluate(() => document.getElementById('copyCapabilityPassportBtn').disabled), true);
      assert.equal(await page.evaluate(() => __KORVANTA_PAGE__.state.capabilityPassport), null);

      // Started again, then the page goes away: it sends the stop.
      await openPanel(page, '.local-capability-bridge-panel');
      const [again] = await statusAfter(page, () => page.click('#startLocalCapabilityBridgeBtn'), /^(Confirme l'ouverture|Instantané IA généré)/);
      assert.equal(again, 'Serveur MCP local actif pour 15 minutes');
      // The page host's channel is an HTTP call, which a leaving document
      // cancels; the page's own leaving step is what is checked here.
      await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
      await waitUntil(async () => (await hostInvoke(host, 'get_local_capability_bridge_status', {})).ok?.running === false, 'the stop sent at unload');
    });
  });

  test('a refused dialog is a warning, and nothing opens', { timeout: 200_000 }, async () => {
    await withHost('refuse', async (page, host) => {
      // Before a scan the buttons are off; pressed all the same, each says why.
      for (const [button, panel, expected] of [
        ['#generateCapabilityPassportBtn', '.capability-passport-panel', 'Scan requis avant instantané IA'],
        ['#copyCapabilityPassportBtn', '.capability-passport-panel', "Génère d'abord un instantané à jour"],
        ['#downloadCapabilityPassportBtn', '.capability-passport-panel', "Génère d'abord un instantané à jour"],
        ['#startLocalCapabilityBridgeBtn', '.local-capability-bridge-panel', "Scan requis avant connexion d'une IA"],
        ['#copyStrategyBridgeJsonBtn', '.strategy-bridge-panel', 'Scan requis avant copie du profil Vantrel'],
      ]) {
        await openPanel(page, panel);
        assert.equal(await page.evaluate((id) => document.querySelector(id).disabled, button), true, button);
        const [status, tone] = await statusAfter(page, () => page.evaluate((id) => {
          const element = document.querySelector(id);
          element.disabled = false;
          element.click();
        }, button));
        assert.deepEqual([status, tone], [expected, 'warn'], button);
      }
      await scanAndOpen(page, '.local-capability-bridge-panel');
      const [status, tone] = await statusAfter(page, () => page.click('#startLocalCapabilityBridgeBtn'), /^(Confirme l'ouverture|Instantané IA généré)/);
      assert.deepEqual([status, tone], ['Serveur MCP local non ouvert : autorisation système annulée', 'warn']);
      assert.equal(await badge(page), 'désactivée');
      assert.equal((await hostInvoke(host, 'get_local_capability_bridge_status', {})).ok.running, false);
      assert.equal(await page.evaluate(() => document.getElementById('copyLocalCapabilityTokenBtn').disabled), true);
      // The passport it prepared stays current; the Vantrel profile names it.
      await openPanel(page, '.strategy-bridge-panel');
      const profile = await copiedBy(page, () => page.click('#copyStrategyBridgeJsonBtn'));
      assert.equal(await textOf(page, '#statusText'), 'Profil Vantrel JSON copié');
      const parsed = JSON.parse(profile);
      assert.equal(parsed.schema, 'korvanta.vantrel_readiness.v1');
      assert.match(parsed.capability_passport.digest, /^[0-9a-f]{64}$/);
      assert.equal(parsed.local_capability_bridge.running, false);
      // A machine name with markup stays text in the panels.
      const shown = await page.evaluate(() => {
        const page = __KORVANTA_PAGE__;
        page.state.scan = { ...page.state.scan, gpu_name: '<img src=x onerror="window.__pwned=1">' };
        page.lookup('renderStrategyBridge')();
        page.lookup('renderCapabilityPassport')();
        const box = document.getElementById('strategyBridgeBox');
        return { text: box.textContent, images: document.querySelectorAll('.workspace-content img[src="x"], #strategyBridgeBox img').length };
      });
      assert.ok(shown.text.includes(' - <img src=x onerror="window.__pwned=1">'), shown.text);
      assert.equal(shown.images, 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });

  test('a passport the page cannot seal is refused and not kept', { timeout: 120_000 }, async () => {
    await withHost('accept', async (page) => {
      await scanAndOpen(page);
      await page.evaluate(() => (window.__scanBefore = __KORVANTA_PAGE__.state.scan));
      // What the page holds must reach the core as it is; and without
      // WebCrypto there is no checksum.
      for (const [name, spoil, expected] of [
        [
          'a text that is not valid Unicode',
          () => {
            const view = __KORVANTA_PAGE__;
            view.state.scan = { ...view.state.scan, cpu_name: 'Zen \ud800' };
          },
          'Instantané impossible : valeur non transmissible telle quelle au cœur (texte Unicode invalide en /machine/cpu)',
        ],
        [
          'no WebCrypto',
          () => Object.defineProperty(globalThis.crypto, 'subtle', { value: undefined, configurable: true }),
          'Instantané impossible : SHA-256 indisponible dans ce runtime',
        ],
      ]) {
        await page.evaluate(spoil);
        const [status, tone] = await statusAfter(page, () => page.click('#generateCapabilityPassportBtn'));
        assert.deepEqual([status, tone], [expected, 'bad'], name);
        assert.equal(await textOf(page, '#capabilityPassportState'), 'prêt à générer', name);
        assert.equal(await page.evaluate(() => __KORVANTA_PAGE__.state.capabilityPassport), null, name);
        assert.equal(await page.evaluate(() => document.getElementById('copyCapabilityPassportBtn').disabled), true, name);
        await page.evaluate(() => {
          __KORVANTA_PAGE__.state.scan = window.__scanBefore;
          delete globalThis.crypto.subtle;
        });
      }
    });
  });

  test('a passport sealed by the page writer with every vector value is accepted by the core', { timeout: 120_000 }, async () => {
    const context = vm.createContext({ window: {} });
    vm.runInContext(readFileSync(path.join(repoRoot, 'ui/benchmark-proof-engine.js'), 'utf8'), context);
    const { canonicalJson } = context.window.__KORVANTA_BENCHMARK_PROOF_ENGINE__;
    const { createHash } = await import('node:crypto');
    const vectors = JSON.parse(readFileSync(path.join(repoRoot, 'tests/fixtures/canonical-json-vectors.json'), 'utf8'));
    await withHost('accept', async (page, host) => {
      // The page's own payload around a passport carrying every vector's value.
      const payload = await page.evaluate(async (values) => {
        await __KORVANTA_PAGE__.scanMachine();
        const passport = await __KORVANTA_PAGE__.lookup('generateCapabilityPassport')();
        const payload = __KORVANTA_PAGE__.lookup('localCapabilityBridgePayload')();
        payload.passport = { ...passport, vectors: values.map((text) => JSON.parse(text)) };
        delete payload.passport.integrity;
        return payload;
      }, vectors.map((vector) => vector.input));
      const integrity = { algorithm: 'SHA-256', canonicalization: 'recursive-key-sort-json-v1', scope: 'canonical_document_without_integrity',
        identity_signature: false, verification_semantics: 'coherence_not_provenance' };
      // Sent as the page sends it: JSON.stringify of what the page holds.
      const held = JSON.parse(JSON.stringify(payload.passport));
      payload.passport.integrity = { ...integrity, digest: createHash('sha256').update(canonicalJson(held), 'utf8').digest('hex') };
      const started = await hostInvoke(host, 'start_local_capability_bridge', { request: { payload: JSON.parse(JSON.stringify(payload)), ttl_seconds: 60 } });
      assert.ok(started.ok, JSON.stringify(started.err ?? started));
      const { client, transport } = mcpClient(started.ok.mcp_url, started.ok.token);
      await client.connect(transport);
      const helmora = await client.callTool({ name: 'korvanta_get_helmora_status', arguments: {} });
      assert.equal(helmora.structuredContent.snapshot.passport_sha256, payload.passport.integrity.digest);
      await client.close();
      assert.equal((await hostInvoke(host, 'stop_local_capability_bridge', {})).ok.running, false);
    });
  });

  for (const [name, viewport] of [
    ['1360x880', { width: 1360, height: 880 }],
    ['420 wide', { width: 420, height: 900 }],
  ]) {
    test(`screenshots at ${name}`, { timeout: 200_000 }, async () => {
      fs.mkdirSync(screenshotsDir, { recursive: true });
      await withHost(
        'accept',
        async (page) => {
          await scanAndOpen(page, '.local-capability-bridge-panel');
          await page.locator('#startLocalCapabilityBridgeBtn').scrollIntoViewIfNeeded();
          await statusAfter(page, () => page.click('#startLocalCapabilityBridgeBtn'), /^(Confirme l'ouverture|Instantané IA généré)/);
          assert.match(await badge(page), /^active · \d+ min$/);
          for (const selector of PANELS) {
            const file = `${selector.slice(1)}-${viewport.width}.png`;
            await openPanel(page, selector);
            await page.locator(selector).screenshot({ animations: 'disabled', path: path.join(screenshotsDir, file) });
          }
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
          assert.ok(overflow <= 1, `no horizontal overflow (${overflow})`);
          await page.evaluate(() => __KORVANTA_PAGE__.lookup('stopLocalCapabilityBridge')({ silent: true }));
        },
        { viewport },
      );
    });
  }
});
