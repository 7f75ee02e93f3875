// The signed proof section's rules: which box each state shows, and when an
// export receipt still describes the current passport and ledger.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  proofExportReceiptIsCurrent,
  proofExportView,
  proofFailureText,
  proofVerifiedStatus,
  shortProofDigest,
} from '../../ui/app/panels/proof-export/rules.js';

const DIGEST = 'a'.repeat(20) + 'b'.repeat(36) + 'c'.repeat(8);
const passport = { integrity: { digest: 'p'.repeat(64) } };
const ledger = { verification: { chain_valid: true }, integrity: { digest: 'l'.repeat(64) } };
const receipt = {
  schema: 'korvanta.proof_export_receipt.v1',
  status: 'exported',
  filename: 'korvanta-proof-bundle-proof-1.json',
  passport_sha256: 'p'.repeat(64),
  ledger_sha256: 'l'.repeat(64),
  ledger_entries: 3,
  document_sha256: DIGEST,
};

test('a receipt is current only for the passport and ledger it was made from', () => {
  const now = { passport, passportCurrent: true, ledger };
  assert.equal(proofExportReceiptIsCurrent(receipt, now), true);
  const cases = [
    [{ ...receipt, status: 'cancelled' }, now],
    [{ ...receipt, schema: 'x' }, now],
    [receipt, { ...now, passportCurrent: false }],
    [receipt, { ...now, passport: { integrity: { digest: 'q'.repeat(64) } } }],
    [receipt, { ...now, ledger: { ...ledger, integrity: { digest: 'm'.repeat(64) } } }],
    [receipt, { ...now, ledger: { ...ledger, verification: { chain_valid: 'true' } } }],
    [null, now],
  ];
  for (const [r, state] of cases) assert.equal(proofExportReceiptIsCurrent(r, state), false, JSON.stringify(r)?.slice(0, 60));
});

test('the box shows the first state that applies', () => {
  const base = { busy: false, error: '', verification: null, receipt: null, receiptCurrent: false, passportReady: true, ledgerReady: true };
  const verification = { schema: 'korvanta.proof_export_verification.v1', ledger_entries: 2, document_sha256: DIGEST, same_local_installation: false };
  const cases = [
    [{ busy: true, error: 'x' }, 'vérification native', 'proof-export-box empty', 'Contrôle du dossier'],
    [{ error: 'Signature locale du dossier non reconnue.', verification }, 'dossier refusé', 'proof-export-box empty', 'Preuve non valide'],
    [{ verification, receipt, receiptCurrent: true }, 'signature valide', 'proof-export-box verified', 'Dossier intact · Ed25519'],
    [{ receipt, receiptCurrent: true }, 'export relu et signé', 'proof-export-box verified', receipt.filename],
    [{ receipt: { ...receipt, filename: '' }, receiptCurrent: true }, 'export relu et signé', 'proof-export-box verified', 'Dossier de preuve créé'],
    [{ passportReady: false, ledgerReady: false }, 'instantané requis', 'proof-export-box empty', 'Générez un instantané IA à jour'],
    [{ ledgerReady: false }, 'Ledger requis', 'proof-export-box empty', 'Chargez et vérifiez Evidence Ledger'],
    [{ receipt, receiptCurrent: false }, 'prêt à exporter', 'proof-export-box', 'Passport + Evidence Ledger prêts'],
  ];
  for (const [state, word, className, title] of cases) {
    const view = proofExportView({ ...base, ...state });
    assert.deepEqual([view.word, view.className, view.title], [word, className, title], word);
  }
  const verified = proofExportView({ ...base, verification });
  assert.equal(verified.line, '2 entrée(s) · SHA-256 aaaaaaaaaaaaaa…cccccccc');
  assert.equal(verified.small, 'clé externe ou installation différente · identité, matériel et notarisation Korvanta non attestés.');
  assert.equal(
    proofExportView({ ...base, verification: { ...verification, same_local_installation: true, ledger_entries: undefined } }).line.startsWith('0 entrée(s)'),
    true,
  );
  assert.equal(proofExportView({ ...base, error: 'Cle locale de preuve invalide.' }).line, 'Cle locale de preuve invalide.');
});

test('a first signature under way keeps the keyring line in the box', () => {
  const keyring = "Première signature : le trousseau du système peut demander d'être créé ou déverrouillé pour garder la clé de preuve de ce PC.";
  const base = { busy: true, error: '', verification: null, receipt: null, receiptCurrent: false, passportReady: true, ledgerReady: true };
  assert.equal(proofExportView({ ...base, keyring }).small, keyring);
  // a signature the keyring was already asked for, and the box once it ended
  assert.equal(proofExportView({ ...base, keyring: '' }).small, undefined);
  assert.notEqual(proofExportView({ ...base, busy: false, keyring }).small, keyring);
});

test('the status line of a valid bundle says whose key signed it', () => {
  const local = 'Dossier de preuve intact. Signature locale Ed25519 valide.';
  const other = 'Dossier de preuve intact. Signature Ed25519 valide, d’une clé qui n’est pas celle de cette installation.';
  const cases = [
    [{ same_local_installation: true, local_key_available: true }, local],
    [{ same_local_installation: false, local_key_available: true }, other],
    [{ same_local_installation: false, local_key_available: false }, other],
    [{ same_local_installation: 'true' }, other],
    [{}, other],
    [null, other],
  ];
  for (const [report, line] of cases) assert.equal(proofVerifiedStatus(report), line, JSON.stringify(report));
});

test('digests are shortened and failures keep the core message', () => {
  assert.equal(shortProofDigest(DIGEST), 'aaaaaaaaaaaaaa…cccccccc');
  assert.equal(shortProofDigest(''), 'absent');
  assert.equal(shortProofDigest(undefined), 'absent');
  assert.equal(proofFailureText('Dossier de preuve trop volumineux.', 'x'), 'Dossier de preuve trop volumineux.');
  assert.equal(proofFailureText(new Error('reçu natif incomplet'), 'x'), 'reçu natif incomplet');
  assert.equal(proofFailureText('', 'Export du dossier de preuve impossible'), 'Export du dossier de preuve impossible');
});
