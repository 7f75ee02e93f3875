// The account panels and the version strip through the page host, clicked as
// a person does, against the maker's service stand-in over HTTPS under its own
// name on port 443 inside a private network namespace: the rail's build and
// manifest lines, a release signed by a key made for the run and then a
// tampered one, the self-test, pairing (pending, then approved by the poll),
// machine sync, share and its revocation, the machine list, deletion, feedback,
// a refused then an accepted disconnection. No answer to the page holds the
// desktop token.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  analyseMachine,
  makeTempDir,
  painted,
  startDouble,
  statusAfter,
  waitUntil,
  withAppPage,
} from './support/page-host.mjs';

const testName = 'the account panels and the version strip against the HTTPS stand-in';
const machineId = 4242;
const otherMachine = 77;
const origin = 'https://korvanta.example';

// JSON with the members of every object in key order, as the core's trust
// document is written.
function sortedJson(value, indent) {
  const sort = (v) =>
    Array.isArray(v) ? v.map(sort) : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sort(v[k])])) : v;
  return JSON.stringify(sort(value), null, indent);
}

// A release key made for the run: its trust document and receipts it signs.
function releaseKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 3072 });
  const jwk = publicKey.export({ format: 'jwk' });
  const spki = crypto.createHash('sha256').update(publicKey.export({ type: 'spki', format: 'der' })).digest('hex');
  const keyId = `korvanta-release-rsa3072-${spki.slice(0, 16)}`;
  const trust = sortedJson({
    ok: true,
    schema: 'korvanta-release-trust/v1',
    key_id: keyId,
    algorithm: 'RSASSA-PKCS1-v1_5-SHA256',
    spki_sha256: spki,
    public_key: {
      jwk: { kty: 'RSA', alg: 'RS256', use: 'sig', key_ops: ['verify'], n: jwk.n, e: jwk.e },
      modulus_base64: Buffer.from(jwk.n, 'base64url').toString('base64'),
      exponent_base64: Buffer.from(jwk.e, 'base64url').toString('base64'),
    },
  }, 2);
  const receipt = (manifest) => JSON.stringify({
    ok: true,
    schema: 'korvanta-release-signature/v1',
    key_id: keyId,
    algorithm: 'RSASSA-PKCS1-v1_5-SHA256',
    manifest_sha256: crypto.createHash('sha256').update(manifest).digest('hex'),
    signed_at: '2026-12-01T10:00:00Z',
    signature_base64: crypto.sign('sha256', Buffer.from(manifest), privateKey).toString('base64'),
  });
  return { keyId, trust, receipt };
}

const debFile = {
  name: 'korvanta-vovaz-helmora_0.2.2_amd64.deb',
  original_name: 'korvanta-vovaz-helmora_0.2.2_amd64.deb',
  platform: 'linux',
  arch: 'x86_64',
  kind: 'package',
  url: '/static/downloads/local-helmora/korvanta-vovaz-helmora_0.2.2_amd64.deb',
  sha256: 'd'.repeat(64),
  size_bytes: 48234496,
};
const manifest = JSON.stringify({
  ok: true,
  product: 'Korvanta Vovaz Helmora',
  version: '0.2.2',
  latest_version: '0.2.2',
  build_id: '20261201100000',
  label: 'Beta 0.2.2',
  channel: 'beta',
  published_at: '2026-12-01T10:00:00Z',
  files: [debFile, { ...debFile, name: 'korvanta-vovaz-helmora_0.2.2_x64-setup.exe', platform: 'windows', kind: 'setup', url: '/d/setup.exe' }],
});
const tampered = manifest.replace('"sha256":"' + 'd'.repeat(64), '"sha256":"' + 'e'.repeat(64));
const desktopManifest = {
  ok: true,
  current_version: '0.2.1',
  catalog_version: '2026.12',
  content_signals_version: 'signals-7',
  release_feed_url: `${origin}/static/downloads/local-helmora/release.json`,
  features: { sync_machine: true, share_report: true, feedback: true },
};
const tokenPaths = new Set([
  '/api/desktop/sync',
  `/api/account/machines/${machineId}/share`,
  `/api/account/machines/${machineId}/share/revoke`,
  `/api/account/machines/${otherMachine}`,
  '/api/desktop/updates',
  '/api/desktop/feedback',
  '/api/desktop/token/revoke',
]);

// One stage of the walk; a failure names it.
async function step(name, body) {
  try {
    await body();
  } catch (error) {
    error.message = `${name}: ${error.message}`;
    throw error;
  }
}

const textOf = (page, id) => page.$eval(`#${id}`, (element) => element.textContent);

async function shoot(page, name, selector) {
  const shots = process.env.KVH_SCREENSHOT_DIR;
  if (!shots) return;
  fs.mkdirSync(shots, { recursive: true });
  await page.click('#workspaceAccountBtn');
  for (const width of [1360, 420]) {
    await page.setViewportSize({ width, height: 880 });
    await page.locator(selector).scrollIntoViewIfNeeded({ timeout: 5000 });
    await painted(page);
    await page.screenshot({ path: path.join(shots, `${name}-${width}.png`) });
  }
  await page.setViewportSize({ width: 1360, height: 880 });
}

test(testName, { timeout: 300_000 }, async () => {
  const root = makeTempDir('kvh-account-panels-');
  const tlsDir = path.join(root, 'tls');
  const dataDir = path.join(root, 'app');
  fs.mkdirSync(tlsDir);
  fs.mkdirSync(dataDir);
  const makerLog = path.join(root, 'maker.log');
  const openLog = path.join(root, 'open.log');
  const key = releaseKey();
  const trustFile = path.join(root, 'trust.json');
  fs.writeFileSync(trustFile, key.trust);
  const token = `kvh-desk-${crypto.randomBytes(16).toString('hex')}`;
  const updates = {
    ok: true,
    catalog_version: '2026.12',
    updates: [
      {
        machine_id: machineId, name: 'Atelier', gpu_name: 'RTX 4070', vram_gb: 12, ram_gb: 32, score: { score: 71 },
        new_models: [{ name: 'Qwen3 8B', params: '8B' }], recommended_commands: [{ ollama: 'qwen3:8b' }],
        primary_upgrade: { name: 'RAM 64 Go' }, score_after_primary_upgrade: { score: 0 },
        buying_guides: [{ title: 'Choisir sa carte IA', url: '/materiel/choisir-gpu' }],
      },
      { machine_id: otherMachine, name: 'Portable' },
    ],
  };
  const replies = [
    ['/api/desktop/manifest', desktopManifest],
    ['/api/desktop/manifest', desktopManifest],
    ['/static/downloads/local-helmora/release.json', manifest],
    ['/static/downloads/local-helmora/release.json.sig', key.receipt(manifest)],
    ['/static/downloads/local-helmora/release.json', tampered],
    ['/static/downloads/local-helmora/release.json.sig', key.receipt(manifest)],
    ['/api/desktop/pair/claim', { status: 'pending' }],
    ['/api/desktop/pair/claim', { status: 'pending' }],
    ['/api/desktop/pair/claim', { status: 'pending' }],
    ['/api/desktop/pair/claim', {
      status: 'approved', desktop_token: token, account_url: `${origin}/compte`, account_email: 'camille@example.org',
    }],
    ['/api/desktop/sync', { ok: true, machine: { id: machineId, name: 'Atelier' }, recallsmith_url: `/api/account/machines/${machineId}/recallsmith.md` }],
    [`/api/account/machines/${machineId}/share`, { ok: true, absolute_url: `${origin}/r/abc123` }],
    [`/api/account/machines/${machineId}/share/revoke`, { ok: true, revoked_links: 2 }],
    ['/api/desktop/updates', updates],
    [`/api/account/machines/${otherMachine}`, { ok: true }],
    ['/api/desktop/updates', { ok: true, updates: [] }],
    ['/api/desktop/feedback', { ok: true, feedback: { id: 91 } }],
    // The service answers the first revocation with a page, not JSON.
    ['/api/desktop/token/revoke', '<html>Service en maintenance</html>'],
  ];
  const replyArgs = replies.flatMap(([where, body]) => ['--reply', where, typeof body === 'string' ? body : JSON.stringify(body)]);
  const maker = await startDouble('fake_maker_service', ['--tls-dir', tlsDir, '--port', '443', '--log', makerLog, ...replyArgs]);
  let host;
  const answers = [];
  const dialogs = [];
  const authFile = path.join(dataDir, 'desktop-auth.json');
  const opened = () => (fs.existsSync(openLog) ? fs.readFileSync(openLog, 'utf8') : '');
  try {
    await withAppPage({
      dataDir,
      openLog,
      extraArgs: [
        '--maker-service-ca', path.join(tlsDir, 'ca.pem'),
        '--maker-service-resolve', 'korvanta.example:443:127.0.0.1',
        '--release-trust', trustFile,
      ],
      env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'no-bus')}` },
    }, async (page, pageHost) => {
      host = pageHost;
      page.on('response', (response) => {
        if (new URL(response.url()).pathname === '/__core/invoke') answers.push(response.text().catch((error) => `unread: ${error}`));
      });
      // Answers the next confirmation with ANSWER.
      const nextDialog = (answer) =>
        page.once('dialog', async (dialog) => {
          dialogs.push(dialog.message());
          await (answer ? dialog.accept() : dialog.dismiss());
        });
      await page.setViewportSize({ width: 1360, height: 880 });

      await step('the rail lines and a signed release', async () => {
        await page.waitForFunction(() => /^Installée : \S+ · build \d{14}/.test(document.getElementById('installedVersionText').textContent));
        const installed = await textOf(page, 'installedVersionText');
        const version = /^Installée : (\S+)/.exec(installed)[1];
        assert.match(installed, / · linux\/x86_64$/);
        await page.waitForFunction(() => document.getElementById('releaseTitle').textContent === 'Mise à jour disponible · 0.2.2');
        assert.equal(
          await textOf(page, 'desktopManifestText'),
          `Application ${version} - catalogue 2026.12 - signaux signals-7 - sync + rapport`,
        );
        // Both lines show at the foot of the rail.
        assert.deepEqual(await page.$$eval('.rail-foot p', (lines) => lines.map((line) => [line.id, line.checkVisibility()])), [
          ['installedVersionText', true],
          ['desktopManifestText', true],
        ]);
        const text = await textOf(page, 'releaseText');
        for (const part of [`Version installée ${version}`, 'Autorisation Korvanta valide', `clé ${key.keyId}`, 'build public 20261201100000', 'Linux/x64 DEB', '46,0 Mo', 'SHA dddddddddddd...dddddddd']) {
          assert.ok(text.includes(part), `${part} in ${text}`);
        }
        // A Linux machine is pointed at the download page, never at the file.
        const link = await page.$eval('#releaseDownloadBtn', (a) => [a.textContent, a.getAttribute('href'), a.hasAttribute('download')]);
        assert.deepEqual(link, ['Choisir le paquet Linux', `${origin}/local-helmora/telecharger`, false]);
        await shoot(page, 'release-verified', '.release-strip');

        // The same receipt over other bytes: the core refuses, the page falls back.
        // The version strip shows in the account workspace.
        await page.click('#workspaceAccountBtn');
        await page.click('#releaseRefreshBtn');
        await page.waitForFunction(() => document.getElementById('releaseText').textContent === 'Vérification en ligne indisponible. La page téléchargement reste accessible.');
        assert.equal(await textOf(page, 'releaseTitle'), `Version ${version} · vérification indisponible`);
        assert.equal(await textOf(page, 'releaseDownloadBtn'), 'Voir les téléchargements');
      });

      await step('the self-test names what failed', async () => {
        const [status, tone] = await statusAfter(page, () => page.click('#selfTestBtn'), /^Auto-test app\.\.\.$/);
        assert.deepEqual([status, tone], ['Auto-test app avec alerte', 'warn']);
        const rows = await page.$$eval('#selfTestResult .self-test-row strong', (cells) => cells.map((cell) => cell.textContent));
        assert.deepEqual(rows, [
          'OK · Manifeste', 'OK · Fonctions compte', 'OK · Contrat API', 'KO · Release publique', 'OK · Token desktop', 'OK · Scan chargé',
        ]);
        assert.ok(await page.$eval('#selfTestResult', (box) => box.classList.contains('bad')));
      });

      await step('pairing: a pending claim, then the poll sees the approval', async () => {
        await page.click('#workspaceOverviewBtn');
        await analyseMachine(page);
        await page.click('#workspaceAccountBtn');
        assert.equal(await textOf(page, 'pairBox'), 'Compte non connectéSauvegarde ce PC, tes modèles et tes benchmarks.');
        assert.equal(await textOf(page, 'syncState'), 'non connecté');
        const [started] = await statusAfter(page, () => page.click('#pairBtn'), /^Connexion au compte\.\.\.$/);
        assert.equal(started, 'Page ouverte. En attente de validation.');
        assert.ok(opened().includes(`${origin}/desktop/pair?code=KVH-4821`), opened());
        assert.match(await textOf(page, 'pairBox'), /^Connexion en attenteValide sur Korvanta\. L'app se connecte ensuite\.Ouvrir la validation/);
        // the first pairing: the system keyring may ask, said before it does
        assert.match(await textOf(page, 'pairBox'), /Première connexion : le trousseau du système peut demander d'être créé ou déverrouillé pour garder le jeton de ce PC\.$/);
        const [pending, tone] = await statusAfter(page, () => page.click('#claimBtn'), /^Vérification\.\.\.$/);
        assert.deepEqual([pending, tone], ['Pas encore validé sur le site', 'warn']);
        assert.equal(fs.existsSync(authFile), false, 'a pending claim stored something');
        await page.waitForFunction(() => document.getElementById('syncState').textContent === 'connecté', null, { timeout: 60_000 });
        await waitUntil(async () => (await textOf(page, 'statusText')) === 'Compte connecté', 'the connected status');
        assert.equal(await textOf(page, 'pairBox'), 'Connectécamille@example.orgToken protégé : protection locale de base');
        assert.equal(await textOf(page, 'pairBtn'), 'Changer');
        assert.equal(await textOf(page, 'topAccountBtn'), 'Connecté');
        assert.ok(!fs.readFileSync(authFile, 'utf8').includes(token), 'the token is stored in the clear');
        await shoot(page, 'account-connected', '.account-panel');
      });

      await step('machine sync, share and the revocation of its links', async () => {
        const [synced] = await statusAfter(page, () => page.click('#syncBtn'), /^Synchronisation compte Korvanta\.\.\.$/);
        assert.equal(synced, 'Machine synchronisee avec le compte');
        assert.equal(await textOf(page, 'syncState'), 'synchronisé');
        assert.equal(await textOf(page, 'syncResult'), `AtelierExport RecallSmith: ${origin}/api/account/machines/${machineId}/recallsmith.md`);
        const [shared] = await statusAfter(page, () => page.click('#shareReportBtn'), /^Creation du rapport partageable\.\.\.$/);
        assert.equal(shared, 'Rapport partageable créé et URL copiée');
        assert.equal(await textOf(page, 'syncResult'), `Rapport partageable pret${origin}/r/abc123`);
        await waitUntil(() => opened().includes(`${origin}/r/abc123`), 'the share link opened');

        // No: nothing is sent. Yes: the links are revoked.
        nextDialog(false);
        await page.click('#revokeShareReportBtn');
        await waitUntil(() => dialogs.length === 1, 'the first confirmation');
        nextDialog(true);
        const [revoked] = await statusAfter(page, () => page.click('#revokeShareReportBtn'), /^Révocation du rapport partageable\.\.\.$/);
        assert.equal(revoked, 'Lien public révoqué');
        assert.equal(await textOf(page, 'syncResult'), 'Lien public révoqué2 lien(s) désactivé(s). La machine et ses mesures sont conservées.');
        assert.deepEqual(dialogs, [
          'Révoquer tous les liens publics actifs de cette machine ? Le benchmark et la machine seront conservés.',
          'Révoquer tous les liens publics actifs de cette machine ? Le benchmark et la machine seront conservés.',
        ]);
      });

      await step('the machine list and the deletion of another machine', async () => {
        const [loaded] = await statusAfter(page, () => page.click('#refreshUpdatesBtn'), /^$/);
        assert.equal(loaded, 'Updates Korvanta chargées');
        const blocks = await page.$$eval('#updatesList .update-entry', (items) => items.map((item) => [...item.children].map((c) => c.textContent)));
        assert.equal(blocks.length, 2);
        assert.deepEqual(blocks[0].slice(0, 5), [
          'Atelier - 71/100', 'RTX 4070 - 12 Go VRAM - 32 Go RAM', 'Nouveaux modèles: Qwen3 8B 8B', 'Upgrade prioritaire: RAM 64 Go', 'Score après upgrade: 0/100',
        ]);
        assert.deepEqual(blocks[1].slice(0, 3), ['Portable - --/100', 'GPU inconnu - VRAM non confirmée - 0 Go RAM', 'Watchlist à jour']);
        const buttons = await page.$$eval('#updatesList .update-entry:first-child button', (list) => list.map((b) => b.textContent));
        assert.deepEqual(buttons, ['ollama run qwen3:8b', 'Préparer install + test', 'Choisir sa carte IA', 'Rapport', 'RecallSmith', 'Signaler', 'Supprimer']);
        await shoot(page, 'account-machines', '#updatesList');
        // the benchmark button prepares that model's measure in the tests workspace
        const [prepared] = await statusAfter(page, () => page.click('#updatesList [data-benchmark-model="qwen3:8b"]'));
        assert.match(prepared, /^qwen3:8b prêt dans Mesurer un modèle\./);
        assert.equal(await page.inputValue('#benchmarkModelInput'), 'qwen3:8b');
        assert.equal(await page.isVisible('#benchmarkBtn'), true);
        await page.click('#workspaceAccountBtn');

        nextDialog(true);
        const [deleted] = await statusAfter(
          page,
          () => page.click(`#updatesList [data-delete-machine="${otherMachine}"]`),
          /^(Suppression machine compte\.\.\.|Machine supprimee du compte|)$/,
        );
        assert.equal(deleted, 'Updates Korvanta chargées');
        assert.equal(await textOf(page, 'updatesList'), 'Aucune machine synchronisée pour le moment.');
        assert.equal(dialogs.at(-1), 'Supprimer cette machine du compte Korvanta et effacer ses benchmarks ?');
        assert.equal(await page.$eval('#shareReportBtn', (b) => b.disabled), false, 'this PC is still the synced machine');
      });

      await step('feedback: too short, then sent', async () => {
        await page.click('a[data-goto-section=".feedback-panel"]');
        await page.fill('#feedbackMessage', '  court  ');
        const [short] = await statusAfter(page, () => page.click('#feedbackBtn'));
        assert.equal(short, 'Feedback trop court');
        assert.equal(await textOf(page, 'feedbackResult'), "Ajoute au moins quelques mots pour qu'on puisse reproduire le problème.");
        await page.selectOption('#feedbackCategory', 'ollama');
        await page.fill('#feedbackMessage', 'Ollama ne remonte pas qwen3:8b.');
        const [sent] = await statusAfter(page, () => page.click('#feedbackBtn'), /^Envoi retour test\.\.\.$/);
        assert.equal(sent, 'Retour test envoyé');
        assert.equal(await textOf(page, 'feedbackState'), 'reçu #91');
        assert.equal(await page.$eval('#feedbackMessage', (area) => area.value), '');
      });

      await step('a refused revocation keeps the account linked; an accepted one disconnects', async () => {
        await page.click('a[data-goto-section=".account-panel"]');
        const [refused, tone] = await statusAfter(page, () => page.click('#disconnectBtn'), /^Révocation du token desktop\.\.\.$/);
        assert.equal(tone, 'warn');
        assert.match(refused, /^Reponse Korvanta illisible: .*/);
        assert.equal(await textOf(page, 'syncState'), 'connecté');
        assert.equal(await page.$eval('#forgetDesktopBtn', (b) => b.hidden), false);
        assert.ok(fs.existsSync(authFile), 'a refused revocation removed the token');
        const [done] = await statusAfter(page, () => page.click('#disconnectBtn'), /^Révocation du token desktop\.\.\.$/);
        assert.equal(done, 'Compte desktop deconnecte');
        assert.equal(await textOf(page, 'syncState'), 'non connecté');
        assert.equal(await textOf(page, 'syncResult'), 'Connecte ton compte pour retrouver ce PC sur Korvanta.');
        assert.equal(await page.$eval('#forgetDesktopBtn', (b) => b.hidden), true);
        assert.equal(fs.existsSync(authFile), false);
      });
    });
  } finally {
    await maker.stop();
  }

  const texts = await Promise.all(answers);
  for (const text of texts) assert.ok(!text.includes(token), `an answer to the page holds the token: ${text}`);
  assert.ok(!host.stderr().includes(token), 'the page host wrote the token on standard error');
  const logged = fs.readFileSync(makerLog, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  for (const request of logged) {
    const authorization = request.headers.filter(([name]) => name.toLowerCase() === 'authorization');
    if (tokenPaths.has(request.path)) assert.deepEqual(authorization.map(([, value]) => value), [`Bearer ${token}`], request.path);
    else assert.deepEqual(authorization, [], request.path);
  }
  const feedback = logged.find((request) => request.path === '/api/desktop/feedback');
  const sentFeedback = JSON.parse(feedback.body);
  assert.equal(sentFeedback.category, 'ollama');
  assert.equal(sentFeedback.machine_id, machineId);
  assert.equal(sentFeedback.context.app_surface, 'local-helmora');
  assert.equal(sentFeedback.context.catalog_version, '2026.12');
  assert.equal(logged.filter((request) => request.path.endsWith('/share/revoke')).length, 1, 'the refused confirmation sent a revocation');
  fs.rmSync(root, { recursive: true, force: true });
});

const fallbackName = 'the built-in manifest stands in for an unusable or unreachable one';

test(fallbackName, { timeout: 240_000 }, async () => {
  const root = makeTempDir('kvh-account-fallback-');
  const tlsDir = path.join(root, 'tls');
  fs.mkdirSync(tlsDir);
  // A manifest answer without ok: the built-in manifest's catalogue and features.
  const maker = await startDouble('fake_maker_service', ['--tls-dir', tlsDir, '--port', '443', '--reply', '/api/desktop/manifest', '{"channel":"beta"}']);
  const transport = ['--maker-service-ca', path.join(tlsDir, 'ca.pem'), '--maker-service-resolve', 'korvanta.example:443:127.0.0.1'];
  try {
    await withAppPage({ dataDir: path.join(root, 'one'), extraArgs: transport }, async (page, host, browser) => {
      // The strip as the manifest's answer writes it, not the page's first text.
      await page.waitForFunction(() => {
        const line = document.getElementById('desktopManifestText').textContent;
        return /^Application \S+ - /.test(line) && line !== 'Application locale - catalogue Korvanta.';
      });
      const version = /^Installée : (\S+)/.exec(await textOf(page, 'installedVersionText'))[1];
      assert.equal(
        await textOf(page, 'desktopManifestText'),
        `Application ${version} - catalogue demo - signaux content-signals-demo - sync + rapport + RecallSmith + Obsidian`,
      );
      assert.deepEqual(page.watch.pageErrors, []);
      await maker.stop();

      // Nothing answers at all: the rail says so and the strip falls back.
      await withAppPage({ dataDir: path.join(root, 'two'), extraArgs: transport }, async (lone) => {
        await lone.waitForFunction(() => document.getElementById('desktopManifestText').textContent === 'Manifeste desktop indisponible - mode local utilisable.');
        assert.equal(await textOf(lone, 'releaseTitle'), `Version ${version} · vérification indisponible`);
        assert.equal(await textOf(lone, 'releaseText'), "Le manifeste public n'a pas répondu. L'application locale reste utilisable.");
        assert.equal(await textOf(lone, 'releaseDownloadBtn'), 'Voir les téléchargements');
        assert.deepEqual(lone.watch.pageErrors, []);
      }, { browser });
    });
  } finally {
    await maker.stop().catch(() => {});
  }
  fs.rmSync(root, { recursive: true, force: true });
});
