// The signed proof section through the page host, clicked as a person clicks
// it: in demo mode its buttons stay off; in the application, with a sealed
// passport and the core's ledger in hand, the export accepted in the native
// dialogs writes a bundle into the picked folder, the file chosen in the file
// input verifies, and the verify link is shown: a signed link, too long for
// a readable QR code, alone with the line that says so, and a short one with
// a QR code that a decoder reads back as the link; an independent verifier
// (node's own Ed25519 and canonical writer) checks the bundle and the link
// the core wrote. A passport the page's own panel generated after a scan
// exports too. With the dialogs refused the cancelled receipt is shown and
// nothing is written. Screenshots at 1360x880.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';

import { hostInvoke, machineShown, makeTempDir, screenshotAt, statusAfter, waitUntil, withAppPage, withDemoPage } from './support/page-host.mjs';

const jsQR = createRequire(import.meta.url)('jsqr');
const BUTTONS = ['exportBrevantProofBtn', 'verifyBrevantProofBtn', 'createVerifyLinkBtn'];

// The canonical text: keys in byte order at every depth, no white space.
// The documents here hold no fractional number.
function canonical(value) {
  if (Array.isArray(value)) return '[' + value.map(canonical).join(',') + ']';
  if (value && typeof value === 'object') {
    const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    return '{' + keys.map((key) => JSON.stringify(key) + ':' + canonical(value[key])).join(',') + '}';
  }
  return JSON.stringify(value);
}
const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

const KEYRING_LINE = "Première signature : le trousseau du système peut demander d'être créé ou déverrouillé pour garder la clé de preuve de ce PC.";
// Each text the status line takes from now on.
const recordStatusLines = (page) => page.evaluate(() => {
  const line = document.getElementById('statusText');
  window.__statusLines = [];
  window.__statusLinesObserver?.disconnect();
  window.__statusLinesObserver = new MutationObserver(() => window.__statusLines.push(line.textContent));
  window.__statusLinesObserver.observe(line, { childList: true, characterData: true, subtree: true });
});
const statusLines = (page) => page.evaluate(() => window.__statusLines.filter((text, i, all) => text !== all[i - 1]));
const ED25519_SPKI = Buffer.from('302a300506032b6570032100', 'hex');
const publicKey = (base64) => crypto.createPublicKey({ key: Buffer.concat([ED25519_SPKI, Buffer.from(base64, 'base64')]), format: 'der', type: 'spki' });
// The signature covers the digest's 64 characters.
const signs = (keyBase64, digest, signatureBase64) =>
  crypto.verify(null, Buffer.from(digest), publicKey(keyBase64), Buffer.from(signatureBase64, 'base64'));

// A passport in the page's format, sealed as the page seals it.
function sealedPassport() {
  const passport = {
    schema: 'korvanta.ai_capability_passport.v1',
    document_kind: 'capability_snapshot',
    passport_version: '1.6.0',
    source_revision: 'e2e',
    binding: { machine_key: 'mk-e2e', app_version: '0.2.1', build_id: 'e2e', source_commit: '', os: 'Debian 12' },
    machine: { cpu: 'CPU e2e', cpu_cores: 8, ram_gb: 32, vram_gb: 12, gpu: 'GPU e2e', gpu_vendor: 'nvidia', unified_memory: false },
    privacy: Object.fromEntries(
      ['local_generation', 'excludes_account_tokens', 'excludes_prompt_and_model_outputs', 'excludes_personal_files',
        'excludes_ollama_storage_path', 'machine_key_is_local_pseudonymous_identifier'].map((flag) => [flag, true]),
    ),
    assurance: {
      level: 'self_consistency_only', digest_generated_by: 'web_crypto_sha256', native_rederived: false, os_key_attested: false,
      machine_identity_proven: false, owner_identity_proven: false, provenance_verified: false, portable_unsigned_json: true,
    },
  };
  return {
    ...passport,
    integrity: {
      algorithm: 'SHA-256', canonicalization: 'recursive-key-sort-json-v1', scope: 'canonical_document_without_integrity',
      digest: sha256(canonical(passport)), identity_signature: false, verification_semantics: 'coherence_not_provenance',
    },
  };
}

// A rejected request's receipt of the local action lane, sealed: one real
// entry of the ledger.
function laneReceipt() {
  const receipt = {
    schema: 'korvanta.local_action_receipt.v0',
    contract_version: '2026-07-28-native-consent-v1',
    action: 'benchmark_model',
    state: 'rejected',
    plan_sha256: 'a'.repeat(64),
    session_id_sha256: 'b'.repeat(64),
    request_id: 'req-e2e',
    client_id: 'client-1',
    target: { model: 'qwen3:0.6b' },
    privacy: {
      raw_source_stored: false, raw_prompt_stored: false, raw_model_output_stored: false, credentials_stored: false,
      export_content_stored: false, capability_secret_stored: false,
    },
    capability: { issued: true, secret_stored: false, secret_exposed: false, consumed_at_ms: null },
    execution: { started: false, success: false, elapsed_ms: 12 },
    human_decision: { status: 'explicitly_rejected_in_native_ui' },
  };
  return {
    ...receipt,
    integrity: {
      algorithm: 'SHA-256', canonicalization: 'recursive-key-sort-json-v1', scope: 'canonical_document_without_integrity',
      digest: sha256(canonical(receipt)),
    },
  };
}

async function appendEntry(host) {
  const appended = await hostInvoke(host, 'append_evidence_entry', {
    request: { schema: 'korvanta.evidence_append_request.v1', event_type: 'local_action_decision_recorded', source_document: laneReceipt() },
  });
  assert.equal(appended.err, undefined, appended.err);
}

// The section as the passport and ledger panels will feed it: the passport
// current, the ledger as the core reads it.
async function standIn(page, passport) {
  await page.evaluate(async (doc) => {
    // the ledger panel reads the entry the host appended
    await __KORVANTA_PAGE__.lookup('refreshEvidenceLedger')();
    __KORVANTA_PAGE__.provide({
      capabilityPassportIsCurrent: () => true,
      currentCapabilityPassport: () => doc,
    });
    __KORVANTA_PAGE__.lookup('renderBrevantProofExport')();
    __KORVANTA_PAGE__.revealWorkspacePanel('workflows', document.querySelector('.evidence-ledger-panel'));
    document.getElementById('proofExportDetails').open = true;
  }, passport);
}

// The panel's QR code read by jsQR, as a phone would read it: its SVG (a
// white ground and one dark path) drawn on a white canvas at four pixels a
// module with a quiet zone around it (the page's policy loads no data:
// image, so the path is drawn through Path2D).
async function readQr(page) {
  const { width, gray } = await page.evaluate(() => {
    const svg = document.querySelector('#verifyLinkQr > svg');
    const drawn = [...svg.children].map((child) => child.nodeName.toLowerCase());
    if (drawn.join(' ') !== 'rect path') throw new Error('unexpected QR drawing: ' + drawn.join(' '));
    const box = Number(svg.getAttribute('viewBox').split(' ')[2]);
    const scale = 4 / 3;
    const quiet = 32;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = Math.ceil(box * scale) + 2 * quiet;
    const context = canvas.getContext('2d');
    context.fillStyle = '#fff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.translate(quiet, quiet);
    context.scale(scale, scale);
    context.fillStyle = '#000';
    context.fill(new Path2D(svg.querySelector('path').getAttribute('d')));
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let text = '';
    for (let i = 0; i < data.length; i += 4) text += String.fromCharCode(data[i]);
    return { width: canvas.width, gray: btoa(text) };
  });
  const red = Buffer.from(gray, 'base64');
  const rgba = new Uint8ClampedArray(red.length * 4);
  for (let i = 0; i < red.length; i += 1) rgba.set([red[i], red[i], red[i], 255], i * 4);
  const code = jsQR(rgba, width, width);
  assert.ok(code, 'the QR code reads');
  return Buffer.from(code.binaryData).toString('utf8');
}

// The verify link box as shown: the link, its QR code and the line beside it.
const shownLink = (page) =>
  page.evaluate(() => ({
    hidden: document.getElementById('verifyLinkBox').hidden,
    link: document.getElementById('verifyLinkField').value,
    qrHidden: document.getElementById('verifyLinkQr').hidden,
    noteHidden: !document.getElementById('verifyLinkQrNote').checkVisibility(),
    note: document.getElementById('verifyLinkQrNote').textContent,
  }));

const enabled = (page) => page.evaluate((ids) => ids.filter((id) => !document.getElementById(id).disabled), BUTTONS);
const text = (page, id) => page.evaluate((name) => document.getElementById(name).textContent, id);

const screenshot = (page, name) => screenshotAt(page, '#proofExportDetails', name);

test('in demo mode the signed proof buttons stay off', async () => {
  await withDemoPage(async (page) => {
    assert.deepEqual(await enabled(page), []);
    assert.equal(await page.evaluate(() => document.getElementById('verifyLinkBox').hidden), true);
  });
});

test('an accepted export lands in the picked folder, verifies, and a verify link is drawn', async () => {
  const dataDir = makeTempDir('kvh-proofs-');
  const passport = sealedPassport();
  await withAppPage({ dataDir, dialogs: 'accept' }, async (page, host) => {
    // Before the passport is there, only the verification is offered.
    assert.deepEqual(await enabled(page), ['verifyBrevantProofBtn']);
    assert.equal(await text(page, 'proofExportState'), 'instantané requis');
    await appendEntry(host);
    await standIn(page, passport);
    assert.deepEqual(await enabled(page), BUTTONS);
    assert.equal(await text(page, 'proofExportState'), 'prêt à exporter');

    // the first signature says first, on the status line, that the system keyring may ask
    await recordStatusLines(page);
    const [status, tone] = await statusAfter(page, () => page.click('#exportBrevantProofBtn'), /^Première signature : /);
    assert.deepEqual([status, tone], ['Dossier de preuve signé, écrit et relu localement.', 'ok']);
    assert.deepEqual(await statusLines(page), [KEYRING_LINE, status]);
    const picked = path.join(dataDir, 'picked');
    const files = fs.readdirSync(picked);
    assert.equal(files.length, 1);
    assert.match(files[0], /^korvanta-proof-bundle-proof-[0-9a-f]{24}\.json$/);
    assert.equal(await text(page, 'proofExportState'), 'export relu et signé');
    assert.match(await text(page, 'proofExportBox'), new RegExp(files[0].replace(/\./g, '\\.')));
    await screenshot(page, 'proof-bundle-exported-1360.png');

    // The bundle as another program checks it.
    const file = path.join(picked, files[0]);
    const bundle = JSON.parse(fs.readFileSync(file, 'utf8'));
    const rest = { ...bundle };
    delete rest.integrity;
    delete rest.signature;
    assert.equal(sha256(canonical(rest)), bundle.integrity.digest);
    assert.ok(signs(bundle.signer.public_key_base64, bundle.integrity.digest, bundle.signature.signature_base64));
    assert.equal(bundle.documents.passport.integrity.digest, passport.integrity.digest);
    const reported = await hostInvoke(host, 'verify_brevant_proof_bundle', {
      request: { schema: 'korvanta.proof_export_verify_request.v1', document: bundle },
    });
    assert.equal(reported.ok.document_sha256, bundle.integrity.digest);
    assert.equal(reported.ok.same_local_installation, true);

    // The same file chosen in the file input.
    const [verified] = await statusAfter(page, () => page.setInputFiles('#verifyBrevantProofInput', file));
    assert.equal(verified, 'Dossier de preuve intact. Signature locale Ed25519 valide.');
    assert.equal(await text(page, 'proofExportState'), 'signature valide');
    assert.match(await text(page, 'proofExportBox'), /clé reconnue sur cette installation/);

    // A bundle signed by another key is sound, and not this installation's.
    const other = crypto.generateKeyPairSync('ed25519');
    const otherRaw = other.publicKey.export({ format: 'der', type: 'spki' }).subarray(12);
    const foreign = structuredClone(bundle);
    foreign.signer.public_key_base64 = otherRaw.toString('base64');
    foreign.signer.key_id = 'local-proof-' + crypto.createHash('sha256').update(otherRaw).digest('hex').slice(0, 24);
    const foreignRest = { ...foreign };
    delete foreignRest.integrity;
    delete foreignRest.signature;
    foreign.integrity.digest = sha256(canonical(foreignRest));
    foreign.signature.signature_base64 = crypto.sign(null, Buffer.from(foreign.integrity.digest), other.privateKey).toString('base64');
    const foreignFile = path.join(dataDir, 'foreign.json');
    fs.writeFileSync(foreignFile, JSON.stringify(foreign));
    const [foreignStatus, foreignTone] = await statusAfter(page, () => page.setInputFiles('#verifyBrevantProofInput', foreignFile));
    assert.deepEqual(
      [foreignStatus, foreignTone],
      ['Dossier de preuve intact. Signature Ed25519 valide, d’une clé qui n’est pas celle de cette installation.', 'ok'],
    );
    assert.match(await text(page, 'proofExportBox'), /clé externe ou installation différente/);
    // A tampered file is refused with the core's message.
    foreign.limitations[0] = 'Autre.';
    fs.writeFileSync(foreignFile, JSON.stringify(foreign));
    const [refused, refusedTone] = await statusAfter(page, () => page.setInputFiles('#verifyBrevantProofInput', foreignFile));
    assert.deepEqual([refused, refusedTone], ['Vérification du dossier : Integrite du dossier de preuve invalide.', 'bad']);
    assert.equal(await text(page, 'proofExportState'), 'dossier refusé');
    // a bundle cut short: a French sentence, not the engine's JSON error
    const cutFile = path.join(dataDir, 'cut.json');
    fs.writeFileSync(cutFile, fs.readFileSync(file, 'utf8').slice(0, 400));
    const [cut] = await statusAfter(page, () => page.setInputFiles('#verifyBrevantProofInput', cutFile));
    assert.equal(cut, "Vérification du dossier : Fichier illisible : ce n'est pas un document JSON complet (fichier tronqué ou d'un autre format).");

    // The verify link, its QR code and its signature.
    await recordStatusLines(page);
    const [created] = await statusAfter(page, () => page.click('#createVerifyLinkBtn'));
    assert.equal(created, 'Lien vérifiable créé. Il ne quitte pas votre machine tant que vous ne le partagez pas.');
    assert.deepEqual(await statusLines(page), [created], 'the keyring line is said once');
    const shown = await shownLink(page);
    assert.equal(shown.hidden, false);
    assert.match(shown.link, /^https:\/\/korvanta\.example\/verify#p=[A-Za-z0-9_-]+$/);
    // A signed link is too long for modules of 3 px in the panel's square:
    // the link alone, with the line that says why.
    assert.deepEqual([shown.qrHidden, shown.noteHidden], [true, false]);
    assert.equal(shown.note, 'Lien trop long pour un QR code lisible : copiez-le et partagez-le tel quel.');
    const envelope = JSON.parse(Buffer.from(shown.link.split('#p=')[1], 'base64url').toString('utf8'));
    assert.equal(sha256(canonical(envelope.payload)), envelope.payload_sha256);
    assert.ok(signs(envelope.signature.public_key_base64, envelope.payload_sha256, envelope.signature.value_base64));
    assert.equal(envelope.signature.key_id, bundle.signer.key_id);
    assert.equal(envelope.payload.binding.machine_key, undefined);
    await screenshot(page, 'proof-bundle-verify-link-1360.png');

    // A link short enough for a readable code is drawn, and a decoder of its
    // own reads it back as that very link.
    const short = 'https://korvanta.example/verify#p=' + shown.link.split('#p=')[1].slice(0, 40);
    await page.route('**/__core/invoke', async (route) => {
      const sent = JSON.parse(route.request().postData() || '{}');
      if (sent.cmd !== 'export_brevant_verify_link') return route.continue();
      return route.fulfill({ json: { ok: { schema: 'korvanta.verify_link_receipt.v1', status: 'ready', link: short } } });
    });
    await statusAfter(page, () => page.click('#createVerifyLinkBtn'));
    await page.unroute('**/__core/invoke');
    const drawn = await shownLink(page);
    assert.deepEqual([drawn.link, drawn.qrHidden, drawn.noteHidden], [short, false, true]);
    assert.equal(await readQr(page), short);
    await screenshot(page, 'proof-bundle-verify-link-qr-1360.png');
  });
  fs.rmSync(dataDir, { recursive: true, force: true });
});

// The keyring line of a first signature made through the verify link: read
// before the core answers, still in the section's box while the command is
// under way (past the status notice's own seconds, the page's clock run on),
// gone once it ended.
test('the keyring line of a first signature stays while the verify link is signed', async () => {
  const dataDir = makeTempDir('kvh-proofs-');
  await withAppPage({ dataDir, dialogs: 'accept' }, async (page, host) => {
    await appendEntry(host);
    await standIn(page, sealedPassport());
    await page.clock.install();
    let release;
    const answered = new Promise((resolve) => (release = resolve));
    let asked = false;
    await page.route('**/__core/invoke', async (route) => {
      if (JSON.parse(route.request().postData() || '{}').cmd !== 'export_brevant_verify_link') return route.continue();
      asked = true;
      await answered;
      return route.continue();
    });
    // where the page shows the line: the visible elements that hold it alone
    const keyringShown = () =>
      page.evaluate((line) => {
        const holders = [...document.querySelectorAll('body *')].filter((node) => node.textContent === line && node.checkVisibility());
        return holders.map((node) => node.id || node.closest('[id]').id + ' ' + node.localName);
      }, KEYRING_LINE);
    await page.click('#createVerifyLinkBtn');
    assert.notDeepEqual(await keyringShown(), [], 'the keyring line is read before the signature');
    assert.equal(await text(page, 'statusText'), KEYRING_LINE);
    await waitUntil(() => asked, 'the verify link command to be sent', 30_000);
    await page.clock.runFor(20_000);
    assert.equal(await text(page, 'proofExportState'), 'vérification native');
    assert.deepEqual(await keyringShown(), ['proofExportBox small'], 'the keyring line stays while the signature is under way');
    await screenshot(page, 'proof-keyring-line-1360.png');
    const [created] = await statusAfter(page, () => release());
    assert.equal(created, 'Lien vérifiable créé. Il ne quitte pas votre machine tant que vous ne le partagez pas.');
    assert.doesNotMatch(await text(page, 'proofExportBox'), /trousseau/);
    assert.equal((await shownLink(page)).hidden, false);
  });
  fs.rmSync(dataDir, { recursive: true, force: true });
});

test('a passport generated by its panel after a scan exports, and the bundle holds it', { timeout: 180_000 }, async () => {
  const dataDir = makeTempDir('kvh-proofs-');
  await withAppPage({ dataDir, dialogs: 'accept' }, async (page, host) => {
    await page.evaluate(() => __KORVANTA_PAGE__.runMachineAnalysis());
    await machineShown(page);
    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('workflows', document.querySelector('.capability-passport-panel')));
    const [generated] = await statusAfter(page, () => page.click('#generateCapabilityPassportBtn'));
    assert.equal(generated, 'Instantané IA généré · cohérence JSON vérifiée');
    await appendEntry(host);
    await page.evaluate(() => __KORVANTA_PAGE__.lookup('refreshEvidenceLedger')());
    await page.evaluate(() => {
      __KORVANTA_PAGE__.revealWorkspacePanel('workflows', document.querySelector('.evidence-ledger-panel'));
      document.getElementById('proofExportDetails').open = true;
    });
    await page.waitForFunction(() => !document.getElementById('exportBrevantProofBtn').disabled);
    assert.equal(await text(page, 'proofExportState'), 'prêt à exporter');

    const [status, tone] = await statusAfter(page, () => page.click('#exportBrevantProofBtn'), /^Première signature : /);
    assert.deepEqual([status, tone], ['Dossier de preuve signé, écrit et relu localement.', 'ok']);
    assert.equal(await text(page, 'proofExportState'), 'export relu et signé');
    const [file] = fs.readdirSync(path.join(dataDir, 'picked'));
    const bundle = JSON.parse(fs.readFileSync(path.join(dataDir, 'picked', file), 'utf8'));
    const generatedPassport = await page.evaluate(() => __KORVANTA_PAGE__.lookup('currentCapabilityPassport')());
    assert.equal(bundle.documents.passport.integrity.digest, generatedPassport.integrity.digest);
    assert.equal(bundle.documents.passport.assurance.native_rederived, false);
  });
  fs.rmSync(dataDir, { recursive: true, force: true });
});

test('a refused dialog shows the cancelled export and writes nothing', async () => {
  const dataDir = makeTempDir('kvh-proofs-');
  await withAppPage({ dataDir, dialogs: 'refuse' }, async (page, host) => {
    await appendEntry(host);
    await standIn(page, sealedPassport());
    const [status, tone] = await statusAfter(page, () => page.click('#exportBrevantProofBtn'), /^Première signature : /);
    assert.deepEqual([status, tone], ['Export du dossier de preuve annulé. Aucun fichier créé.', 'warn']);
    assert.equal(await text(page, 'proofExportState'), 'prêt à exporter');
    assert.equal(fs.existsSync(path.join(dataDir, 'picked')), false);
    assert.equal(fs.existsSync(path.join(dataDir, 'proof-export-ed25519-v1.key')), false);
  });
  fs.rmSync(dataDir, { recursive: true, force: true });
});
