// The "Contribution volontaire" section through the page host, clicked as a
// person clicks it: in demo mode every command control stays off; in the
// application a measured standard benchmark is previewed, approved (after a
// refused confirmation), exported, withdrawn and the pseudonym rotated, a
// refusal of the core is shown in French; then, inside a private network
// namespace, an export that the maker's service accepted is withdrawn there
// through the HTTPS stand-in (a malformed receipt refused, then accepted).
// Screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  hostInvoke,
  machineShown,
  makeTempDir,
  plainPath,
  screenshotAt,
  startDouble,
  statusAfter,
  textOf,
  withAppPage,
  withDemoPage,
} from './support/page-host.mjs';

const networkTestName = 'an accepted contribution is withdrawn from the HTTPS stand-in by a click';
const HISTORY_KEY = 'korvanta.localHelmora.benchmarkHistory.v1';
const STANDARD_PROMPT =
  'Pourquoi la VRAM est importante pour un LLM local ?\nRéponse finale uniquement, une phrase courte en français.';
const CONTROLS = [
  'prepareParlavelBtn', 'prepareParlavelTestBtn', 'parlavelDestination', 'parlavelConsent', 'approveParlavelBtn',
  'exportParlavelBtn', 'revokeParlavelBtn', 'rotateParlavelBtn', 'syncParlavelBtn', 'parlavelNetworkConsent',
  'submitParlavelBtn', 'revokeParlavelRemoteBtn',
];

// A standard benchmark measured a minute ago on the machine of MACHINE_KEY,
// with the protocol block the proof engine attaches.
function standardBenchmark(machineKey) {
  return {
    model: 'qwen3:0.6b',
    prompt: STANDARD_PROMPT,
    elapsed_ms: 2600,
    output_chars: 60,
    estimated_tokens: 42,
    estimated_tokens_per_second: 35.5,
    measurement_source: 'ollama_api',
    total_duration_ms: 2400,
    load_duration_ms: 300,
    prompt_eval_count: 24,
    prompt_eval_duration_ms: 200,
    prompt_tokens_per_second: 120.5,
    eval_count: 42,
    eval_duration_ms: 1200,
    success: true,
    timed_out: false,
    output_preview: 'La VRAM garde le modèle.',
    error: null,
    execution_mode: 'gpu',
    runtime_gpu_offload_percent: 100,
    runtime_processor: '100% GPU',
    runtime_evidence_source: 'ollama_ps',
    runtime: 'native',
    created_at_ms: Date.now() - 60_000,
    machine_key: machineKey,
    benchmark_protocol_v2: {
      schema: 'korvanta.benchmark_protocol.v2',
      eligibility: { standard_comparison: true },
      binding: { prompt_sha256: 'ab'.repeat(32), ollama_version: '0.6.5' },
    },
  };
}

const enabledControls = (page) =>
  page.evaluate((ids) => ids.filter((id) => !document.getElementById(id).disabled), CONTROLS);
const stateLabel = (page) => textOf(page, '#parlavelState');
const boxText = (page) => page.evaluate(() => document.getElementById('parlavelBox').textContent);
const waitLabel = (page, label) =>
  page.waitForFunction((text) => document.getElementById('parlavelState').textContent === text, label);

// Answers the next confirmation with ANSWER (and runs BEFORE first); resolves
// with its text once it was shown.
function answerNextDialog(page, answer, before = () => {}) {
  return new Promise((resolve) => {
    page.once('dialog', async (dialog) => {
      const message = dialog.message();
      await before(message);
      if (answer) await dialog.accept();
      else await dialog.dismiss();
      resolve(message);
    });
  });
}

async function screenshot(page, name, width) {
  await page.setViewportSize({ width, height: 880 });
  await screenshotAt(page, '.parlavel', name);
  await page.setViewportSize({ width: 1360, height: 880 });
}

// The page host's page again with a scan of this machine and a standard
// benchmark of it in the local history, the benchmark history panel shown.
async function withBenchmark(page, host) {
  const scan = await hostInvoke(host, 'scan_machine');
  assert.equal(scan.err, undefined, scan.err);
  await page.evaluate(
    ([key, entry]) => localStorage.setItem(key, JSON.stringify([entry])),
    [HISTORY_KEY, standardBenchmark(scan.ok.machine_key)],
  );
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.__KORVANTA_SHELL__?.core?.invoke === 'function');
  await waitLabel(page, 'scan requis');
  await scanMachine(page);
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.parlavel')));
  await waitLabel(page, 'prêt à préparer');
  return page;
}

// Prepare, consent, approve and export by clicks; the export answer's file
// name as the status shows it.
async function exportByClicks(page) {
  const [prepared] = await statusAfter(page, () => page.click('#prepareParlavelBtn'), /^Préparation locale/);
  assert.equal(prepared, "Aperçu pseudonymisé prêt. Vérifie-le avant d'autoriser.");
  await page.check('#parlavelConsent');
  let dialog = answerNextDialog(page, true);
  await statusAfter(page, () => page.click('#approveParlavelBtn'));
  await dialog;
  await waitLabel(page, 'autorisé · 2 min');
  dialog = answerNextDialog(page, true);
  const [exported] = await statusAfter(page, () => page.click('#exportParlavelBtn'));
  const message = await dialog;
  await waitLabel(page, 'export local');
  return { status: exported, id: /^Exporter maintenant (pv-[0-9a-f]{24})\.json \?/.exec(message)[1] };
}

// The machine scanned as the scan panel does it.
async function scanMachine(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.scanMachine());
  await machineShown(page);
}

function findFile(root, name) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === name) return path.join(entry.parentPath ?? entry.path, entry.name);
  }
  return null;
}

describe('contribution panel in browser demo mode', () => {
  test('outside the application only the standard test preparation is offered', async () => {
    await withDemoPage(async (page) => {
      assert.equal(await stateLabel(page), 'app native requise');
      assert.equal(
        await boxText(page),
        "L'aperçu et l'export sont disponibles uniquement dans l'application Windows/Linux.",
      );
      assert.equal(await page.evaluate(() => document.getElementById('parlavelBox').className), 'parlavel-box empty');
      assert.equal(await textOf(page, '#parlavelNetworkState'), 'Application native requise');
      // Before a scan nothing is offered; after it the standard test fills the benchmark form.
      assert.deepEqual(await enabledControls(page), ['parlavelDestination']);
      assert.equal(await textOf(page, '#parlavelTitle'), 'Contribution volontaire');
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll('#parlavelDestination option')].map((o) => [o.value, o.textContent])),
        [['downloads', 'Téléchargements / Korvanta'], ['app_data', 'Dossier sécurisé Korvanta']],
      );
      await scanMachine(page);
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.parlavel')));
      const [prepared, okKind] = await statusAfter(page, () => page.click('#prepareParlavelTestBtn'));
      assert.match(prepared, /^Test standard préparé pour \S+\. Relis puis lance le benchmark\.$/);
      assert.equal(okKind, 'ok');
      assert.equal(await page.inputValue('#benchmarkPromptInput'), 'Pourquoi la VRAM est importante pour un LLM local ?');
      assert.equal(await page.inputValue('#benchmarkModelInput'), /pour (\S+)\./.exec(prepared)[1]);
      assert.equal(await stateLabel(page), 'app native requise');
      assert.deepEqual(await enabledControls(page), ['prepareParlavelTestBtn', 'parlavelDestination']);
    });
  });
});

describe('contribution panel through the page host', () => {
  test('preview, approval, export, status, local revocation, rotation and a refusal, by clicks', { timeout: 300_000 }, async () => {
    const dataDir = makeTempDir('kvh-parlavel-e2e-');
    try {
      await withAppPage({ dataDir, env: { PATH: plainPath() } }, async (opened, host) => {
        const page = await withBenchmark(opened, host);
        assert.match(await boxText(page), /^qwen3:0\.6b35,5 tok\/s mesurésMesure Ollama API exacte · 1\u202f200 ms de génération · runtime native\.Pseudonyme rotatif : anon-\S+…\S{4}\. Clique sur Préparer/);
        assert.deepEqual(await enabledControls(page), ['prepareParlavelBtn', 'prepareParlavelTestBtn', 'parlavelDestination', 'rotateParlavelBtn']);
        assert.equal(await textOf(page, '#parlavelNetworkState'), 'Désactivé dans ce build candidat');

        // Preview: the destination locks, the consent box opens, approval waits for it.
        const [prepared, kind] = await statusAfter(page, () => page.click('#prepareParlavelBtn'), /^Préparation locale/);
        assert.deepEqual([prepared, kind], ["Aperçu pseudonymisé prêt. Vérifie-le avant d'autoriser.", 'ok']);
        assert.equal(await stateLabel(page), 'aperçu à vérifier');
        assert.match(await boxText(page), /^Aperçu figé, aucun envoiqwen3:0\.6b35,5 tok\/s · 2\s400 ms · offload 100\s%/);
        assert.match(await boxText(page), /SHA-256 [0-9a-f]{12}…[0-9a-f]{8}Exclus : prompt, réponse, scan brut, machine_key, hostname, compte, jeton, chemin et fichier personnel\.$/);
        assert.deepEqual(await enabledControls(page), ['prepareParlavelTestBtn', 'parlavelConsent', 'rotateParlavelBtn']);
        await page.check('#parlavelConsent');
        assert.equal(await page.isDisabled('#approveParlavelBtn'), false);
        await page.uncheck('#parlavelConsent');
        assert.equal(await page.isDisabled('#approveParlavelBtn'), true);
        await page.check('#parlavelConsent');

        // A refused confirmation changes nothing; a yes approves for 2 minutes.
        let dialog = answerNextDialog(page, false);
        await page.click('#approveParlavelBtn');
        const asked = await dialog;
        assert.match(asked, /^Autoriser cet export pendant 2 minutes \?\n\nqwen3:0\.6b · 35,5 tok\/s\nSHA-256 [0-9a-f]{64}\n\nAucune donnée ne sera envoyée\.$/);
        assert.equal(await stateLabel(page), 'aperçu à vérifier');
        dialog = answerNextDialog(page, true);
        const [approved] = await statusAfter(page, () => page.click('#approveParlavelBtn'));
        await dialog;
        assert.equal(approved, 'Export autorisé pour 2 minutes. Un second clic reste nécessaire.');
        assert.equal(await stateLabel(page), 'autorisé · 2 min');
        assert.match(await boxText(page), /^Export autorisé, second clic requis/);
        assert.equal(await page.isChecked('#parlavelConsent'), false);
        assert.deepEqual(await enabledControls(page), ['prepareParlavelTestBtn', 'exportParlavelBtn', 'rotateParlavelBtn']);
        await screenshot(page, 'contributions-approved-1360.png', 1360);

        // Export into the Downloads folder's Korvanta folder; its receipt goes into the evidence ledger.
        dialog = answerNextDialog(page, true);
        const [exported, exportKind] = await statusAfter(page, () => page.click('#exportParlavelBtn'));
        const exportAsked = await dialog;
        const id = /^Exporter maintenant (pv-[0-9a-f]{24})\.json \?\n\nAucun envoi réseau ne sera effectué\.$/.exec(exportAsked)[1];
        const filename = `korvanta-benchmark-contribution-${id}.json`;
        assert.deepEqual([exported, exportKind], [`Contribution exportée : ${filename}`, 'ok']);
        const file = findFile(path.join(dataDir, 'Downloads'), filename);
        assert.ok(file, 'the export is not in the Downloads folder');
        assert.equal(path.basename(path.dirname(file)), 'Korvanta');
        const written = JSON.parse(fs.readFileSync(file, 'utf8'));
        assert.equal(written.contribution_id, id);
        assert.equal(JSON.stringify(written).includes(standardBenchmark('').output_preview), false);

        // Status: the active export, its file and its server line.
        assert.equal(await stateLabel(page), 'export local');
        const shown = await boxText(page);
        assert.ok(shown.startsWith('Contribution exportée localement'), shown);
        assert.ok(shown.includes(`SHA-256 ${written.integrity.digest.slice(0, 12)}…${written.integrity.digest.slice(-8)}`), shown);
        assert.ok(shown.endsWith(`Fichier : ${filename} · destination downloads.Serveur : aucune soumission. Le fichier reste strictement local.`), shown);
        assert.deepEqual(await enabledControls(page), ['prepareParlavelTestBtn', 'parlavelDestination', 'revokeParlavelBtn', 'rotateParlavelBtn']);
        assert.equal(await textOf(page, '#parlavelNetworkState'), 'Désactivé dans ce build candidat');
        await screenshot(page, 'contributions-exported-420.png', 420);

        // Local revocation: refused once, then the file goes and a revocation stays.
        dialog = answerNextDialog(page, false);
        await page.click('#revokeParlavelBtn');
        assert.equal(
          await dialog,
          `Retirer l'export local ${id} ?\n\nLe fichier local sera supprimé s'il existe. Une révocation locale sera conservée.`,
        );
        assert.equal(fs.existsSync(file), true);
        dialog = answerNextDialog(page, true);
        const [revoked, revokedKind] = await statusAfter(page, () => page.click('#revokeParlavelBtn'));
        await dialog;
        assert.deepEqual([revoked, revokedKind], ['Export retiré et révocation locale enregistrée', 'ok']);
        assert.equal(fs.existsSync(file), false);
        assert.ok(findFile(path.join(dataDir), `korvanta-benchmark-revocation-${id}.json`), 'no local revocation document');
        await waitLabel(page, 'prêt à préparer');

        // A refusal of the core in French: a file already at the export's path.
        await statusAfter(page, () => page.click('#prepareParlavelBtn'), /^Préparation locale/);
        await page.check('#parlavelConsent');
        dialog = answerNextDialog(page, true);
        await statusAfter(page, () => page.click('#approveParlavelBtn'));
        await dialog;
        dialog = answerNextDialog(page, true, () => fs.writeFileSync(file, '{"autre":true}'));
        const [refused, refusedKind] = await statusAfter(page, () => page.click('#exportParlavelBtn'));
        await dialog;
        assert.deepEqual([refused, refusedKind], ['Un fichier Parlavel portant ce nom existe deja.', 'bad']);
        assert.equal(fs.readFileSync(file, 'utf8'), '{"autre":true}');
        assert.equal(await stateLabel(page), 'autorisé · 2 min');

        // Rotation: refused once; then a new pseudonym and the approved preview dropped.
        const pseudonymBefore = (await hostInvoke(host, 'get_parlavel_status')).ok.registry.pseudonym.value;
        dialog = answerNextDialog(page, false);
        await page.click('#rotateParlavelBtn');
        assert.equal(
          await dialog,
          'Changer le pseudonyme rotatif ?\n\nLes aperçus en attente seront annulés. Les exports existants restent inchangés.',
        );
        assert.equal(await stateLabel(page), 'autorisé · 2 min');
        dialog = answerNextDialog(page, true);
        const [rotated, rotatedKind] = await statusAfter(page, () => page.click('#rotateParlavelBtn'));
        await dialog;
        assert.deepEqual([rotated, rotatedKind], ['Nouveau pseudonyme local créé', 'ok']);
        await waitLabel(page, 'prêt à préparer');
        const pseudonymAfter = (await hostInvoke(host, 'get_parlavel_status')).ok.registry.pseudonym.value;
        assert.notEqual(pseudonymAfter, pseudonymBefore);
        assert.ok((await boxText(page)).includes(`Pseudonyme rotatif : ${pseudonymAfter.slice(0, 12)}…${pseudonymAfter.slice(-4)}.`));
        await screenshot(page, 'contributions-ready-420.png', 420);
        assert.deepEqual(page.watch.pageErrors, []);
      });
    } finally {
      fs.rmSync(dataDir, { recursive: true, force: true });
    }
  });

  test(networkTestName, { timeout: 300_000 }, async () => {
    const root = makeTempDir('kvh-parlavel-net-');
    const tlsDir = path.join(root, 'tls');
    const dataDir = path.join(root, 'app');
    fs.mkdirSync(tlsDir);
    fs.mkdirSync(dataDir);
    const makerLog = path.join(root, 'maker.log');
    let maker;
    try {
      await withAppPage({
        dataDir,
        extraArgs: ['--maker-service-ca', path.join(tlsDir, 'ca.pem'), '--maker-service-resolve', 'korvanta.example:443:127.0.0.1'],
        env: { PATH: plainPath(), DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(root, 'no-bus')}` },
      }, async (opened, host) => {
        let page = await withBenchmark(opened, host);
        const { id } = await exportByClicks(page);

        // The service accepted this export earlier: its receipt is in the registry.
        const registryFile = path.join(dataDir, 'parlavel', 'registry-v1.json');
        const entry = addServerReceipt(registryFile, id);
        page = await reopen(page);
        await waitLabel(page, 'reçu serveur');
        assert.equal(await textOf(page, '#parlavelNetworkState'), 'Reçu serveur conservé · retrait disponible');
        const shown = await boxText(page);
        assert.ok(shown.includes(`Serveur : reçu associé le ${new Date(entry.accepted).toLocaleString('fr-FR')} · digest déclaré dddddddddddd…dddddddd.`), shown);
        assert.ok(shown.endsWith('Ce reçu ne vaut ni preuve terrain, ni validation communautaire, ni classement.'), shown);
        // Without an account the withdrawal stays off, and so does the local one.
        assert.deepEqual(await enabledControls(page), ['prepareParlavelTestBtn', 'parlavelDestination', 'rotateParlavelBtn']);

        // The account paired; the service answers a malformed receipt, then a good one.
        const token = `kvh-desk-${crypto.randomBytes(16).toString('hex')}`;
        const revokePath = `/api/desktop/parlavel/${id}/revoke`;
        const malformed = { ...revocationReceipt(entry, Date.now()), reason: 'owner_request' };
        const replies = [
          ['/api/desktop/pair/claim', { status: 'approved', desktop_token: token, account_url: 'https://korvanta.example/compte', account_email: 'camille@example.org' }],
          [revokePath, { revoked: true, receipt: malformed }],
          [revokePath, { revoked: true, receipt: revocationReceipt(entry, Date.now()) }],
        ];
        maker = await startDouble('fake_maker_service', [
          '--tls-dir', tlsDir, '--port', '443', '--log', makerLog,
          ...replies.flatMap(([where, body]) => ['--reply', where, JSON.stringify(body)]),
        ]);
        const started = await hostInvoke(host, 'start_pairing', { scan: null });
        assert.equal(started.err, undefined, started.err);
        const claimed = await hostInvoke(host, 'claim_pairing', { request: { code: started.ok.code, poll_token: started.ok.poll_token } });
        assert.equal(claimed.ok?.status, 'approved', JSON.stringify(claimed));

        page = await reopen(page);
        await waitLabel(page, 'reçu serveur');
        assert.deepEqual(await enabledControls(page), ['prepareParlavelTestBtn', 'parlavelDestination', 'rotateParlavelBtn', 'revokeParlavelRemoteBtn']);
        await screenshot(page, 'contributions-server-receipt-1360.png', 1360);

        let dialog = answerNextDialog(page, false);
        await page.click('#revokeParlavelRemoteBtn');
        assert.equal(
          await dialog,
          `Retirer ${id} du Parlavel ?\n\nLe serveur conservera uniquement le reçu de révocation. L'export JSON local restera présent.`,
        );
        const registryBefore = fs.readFileSync(registryFile, 'utf8');
        dialog = answerNextDialog(page, true);
        const [refused, refusedKind] = await statusAfter(page, () => page.click('#revokeParlavelRemoteBtn'), /^Révocation HTTPS en cours…$/);
        await dialog;
        assert.deepEqual([refused, refusedKind], ['Recu de revocation serveur detache de la contribution.', 'bad']);
        assert.equal(fs.readFileSync(registryFile, 'utf8'), registryBefore);
        assert.equal(await stateLabel(page), 'reçu serveur');

        dialog = answerNextDialog(page, true);
        const [withdrawn, withdrawnKind] = await statusAfter(page, () => page.click('#revokeParlavelRemoteBtn'), /^Révocation HTTPS en cours…$/);
        await dialog;
        assert.deepEqual([withdrawn, withdrawnKind], ['Contribution retirée du serveur; export local conservé', 'ok']);
        await waitLabel(page, 'retiré du serveur');
        assert.equal(await textOf(page, '#parlavelNetworkState'), 'Contribution retirée du serveur');
        assert.ok((await boxText(page)).endsWith("L'export local peut maintenant être supprimé."));
        assert.deepEqual(await enabledControls(page), ['prepareParlavelTestBtn', 'parlavelDestination', 'revokeParlavelBtn', 'rotateParlavelBtn']);
        await screenshot(page, 'contributions-server-revoked-1360.png', 1360);
        await screenshot(page, 'contributions-server-revoked-420.png', 420);

        await maker.stop();
        maker = null;
        const seen = fs.readFileSync(makerLog, 'utf8').trim().split('\n').map((line) => JSON.parse(line)).filter((r) => r.path === revokePath);
        assert.equal(seen.length, 2);
        for (const request of seen) {
          assert.equal(request.method, 'POST');
          assert.equal(request.body, '{"confirmed_in_native_ui":true}');
          assert.ok(request.headers.some(([name, value]) => name === 'Authorization' && value === `Bearer ${token}`));
        }
        assert.deepEqual(page.watch.pageErrors, []);
      });
    } finally {
      if (maker) await maker.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
});

// The page again, scanned, the section shown.
async function reopen(page) {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.__KORVANTA_SHELL__?.core?.invoke === 'function');
  await scanMachine(page);
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.parlavel')));
  return page;
}

// The registry's canonical digest as the core computes it: keys sorted at
// every depth, compact, each number written as the file wrote it (a float
// such as 100.0 keeps its point).
const NUMBER_MARK = '\uE000';
function parseKeepingNumbers(text) {
  return JSON.parse(
    text.replace(/"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/g, (token) =>
      token.startsWith('"') ? token : `"${NUMBER_MARK}${token}"`,
    ),
  );
}
function writeKeepingNumbers(value, indent) {
  return JSON.stringify(value, null, indent).replace(new RegExp(`"${NUMBER_MARK}([^"]*)"`, 'g'), '$1');
}
function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sorted(value[key])]));
  }
  return value;
}
const unmark = (value) => Number(String(value).replace(NUMBER_MARK, ''));

// Adds a server submission receipt (accepted a minute ago) to the export ID
// of the registry file and seals the registry again.
function addServerReceipt(file, id) {
  const registry = parseKeepingNumbers(fs.readFileSync(file, 'utf8'));
  const record = registry.exports.find((e) => e.contribution_id === id);
  const entry = {
    id,
    observation: record.observation_sha256,
    document: record.document_sha256,
    accepted: unmark(record.exported_at_ms) + 1000,
  };
  record.server_submission_receipt = {
    schema: 'korvanta.parlavel.server_receipt.v1',
    contract_version: '2026-07-28',
    status: 'accepted',
    contribution_id: id,
    observation_sha256: entry.observation,
    document_sha256: entry.document,
    accepted_at_ms: entry.accepted,
    verification: {
      document_integrity: true,
      machine_account_match: true,
      benchmark_account_match: true,
      server_deduplicated: true,
      cohort_key: 'e'.repeat(64),
    },
    network: { received: true, transport: 'authenticated_https_candidate' },
    proof: { field_test_proof: false, community_verified: false, leaderboard_eligible: false },
    privacy: {
      account_identifier_returned: false,
      machine_identifier_returned: false,
      subject_key_returned: false,
      ip_stored_in_parlavel_record: false,
      user_agent_stored_in_parlavel_record: false,
      raw_prompt_stored: false,
      model_output_stored: false,
    },
    revocation: { available_to_authenticated_owner: true },
    retention: { maximum_days: 180, revocation_supported: true },
    server_digest_declaration: digestDeclaration(),
  };
  record.server_submitted_at_ms = entry.accepted;
  delete registry.integrity;
  const digest = crypto.createHash('sha256').update(writeKeepingNumbers(sorted(registry)), 'utf8').digest('hex');
  registry.integrity = {
    algorithm: 'SHA-256',
    canonicalization: 'recursive-key-sort-json-v1',
    scope: 'canonical_document_without_integrity',
    digest,
  };
  fs.writeFileSync(file, writeKeepingNumbers(registry, 2));
  return entry;
}

function digestDeclaration() {
  return {
    algorithm: 'SHA-256',
    digest: 'd'.repeat(64),
    scope: 'opaque_server_receipt_correlation',
    verification: 'format_and_binding_only_not_cryptographic',
  };
}

function revocationReceipt(entry, revokedAt) {
  return {
    schema: 'korvanta.parlavel.server_revocation.v1',
    contract_version: '2026-07-28',
    status: 'revoked',
    contribution_id: entry.id,
    observation_sha256: entry.observation,
    document_sha256: entry.document,
    revoked_at_ms: revokedAt,
    reason: 'authenticated_owner_request',
    proof: { field_test_proof: false, community_verified: false, leaderboard_eligible: false },
    privacy: { account_identifier_returned: false, machine_identifier_returned: false, subject_key_returned: false },
    server_digest_declaration: digestDeclaration(),
  };
}
