// The connection panel's pairing: the claim poll's bound, a claim that neither
// waits nor links the desktop, and a refused revocation that keeps the token.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeDocument } from './support/fake-page.mjs';

globalThis.document = new FakeDocument();
globalThis.window = { addEventListener() {}, confirm: () => true };
Object.defineProperty(globalThis, 'navigator', { value: {}, configurable: true });
const { createConnection } = await import('../../ui/app/panels/account/connection.js');

const IDS = ['topAccountBtn', 'syncState', 'pairBox', 'pairBtn', 'openPairBtn', 'claimBtn', 'disconnectBtn', 'forgetDesktopBtn',
  'syncBtn', 'shareReportBtn', 'revokeShareReportBtn', 'refreshUpdatesBtn', 'syncResult', 'updatesList', 'syncBenchmarkBtn',
  'feedbackBtn', 'feedbackResult'];

// A panel over fake elements; ANSWERS maps a command to its answer (a
// function of the call count) or throws its message.
function panel(answers, { inShell = true } = {}) {
  const els = Object.fromEntries(IDS.map((id) => [id, globalThis.document.createElement('div')]));
  const calls = [];
  const statuses = [];
  const store = { lastSyncedMachineId: null, lastSyncedBenchmarkFingerprint: '', lastShareReportUrl: '', readinessProof: {} };
  const tools = {
    inShell, els, store,
    call: async (name, args) => {
      calls.push(name);
      const answer = answers[name];
      if (answer === undefined) throw new Error('unexpected ' + name);
      const value = typeof answer === 'function' ? answer(calls.filter((c) => c === name).length, args) : answer;
      if (value instanceof Error) throw value.message;
      return value;
    },
    page: () => ({ scan: { name: 'PC' } }),
    status: (text, tone = '') => statuses.push([text, tone]),
    redraw() {},
    lookup() {},
    setDisabled(ids, disabled) {
      for (const id of ids) els[id].disabled = disabled;
    },
  };
  return { els, calls, statuses, store, connection: createConnection(tools, { pollMs: 1 }) };
}

const started = { code: 'KVH-1', poll_token: 'p-1', authorize_url: '/desktop/pair?code=KVH-1' };
const count = (calls, name) => calls.filter((c) => c === name).length;
const until = async (check) => {
  for (let i = 0; i < 2000 && !check(); i += 1) await new Promise((resolve) => setTimeout(resolve, 2));
  assert.ok(check(), 'condition never met');
};

test('the poll sends at most 40 silent claims, then warns and keeps the pairing usable', async () => {
  const { calls, statuses, els, connection } = panel({
    start_pairing: started, claim_pairing: { status: 'pending' }, get_desktop_auth: null, open_external_url: null,
  });
  await connection.startPairing();
  assert.deepEqual(statuses.at(-1), ['Page ouverte. En attente de validation.', 'ok']);
  await until(() => !connection.isPolling());
  assert.equal(count(calls, 'claim_pairing'), 40);
  assert.deepEqual(statuses.at(-1), ['Connexion en attente. Valide sur le site ou rouvre la page.', 'warn']);
  assert.equal(els.syncState.textContent, 'en attente');
  assert.equal(els.openPairBtn.disabled, false);
  assert.equal(els.pairBtn.textContent, 'Recommencer');
  await connection.claimPairing();
  assert.deepEqual(statuses.at(-1), ['Pas encore validé sur le site', 'warn']);
});

test('a claim answer that neither waits nor linked the desktop is a failure', async () => {
  const { statuses, els, connection } = panel({
    start_pairing: started, claim_pairing: { status: 'expired', error: 'code_expire' }, get_desktop_auth: null, open_external_url: null,
  });
  await connection.startPairing();
  await connection.claimPairing();
  assert.deepEqual(statuses.at(-1), ['Connexion refusée par Korvanta : code_expire', 'bad']);
  assert.equal(connection.isPolling(), false);
  assert.equal(els.syncState.textContent, 'non connecté');
  await connection.claimPairing();
  assert.deepEqual(statuses.at(-1), ['Aucune connexion en attente', 'bad']);
});

test('a start answer without code or poll token stops the poll silently', async () => {
  const { calls, statuses, connection } = panel({ start_pairing: {}, get_desktop_auth: null, open_external_url: null });
  await connection.startPairing();
  await until(() => !connection.isPolling());
  assert.equal(count(calls, 'claim_pairing'), 0);
  assert.deepEqual(statuses.at(-1), ['Page ouverte. En attente de validation.', 'ok']);
});

test('a refused revocation keeps the token; an accepted one forgets the machine', async () => {
  let linked = true;
  const { statuses, els, store, connection } = panel({
    get_desktop_auth: () => (linked ? { account_email: 'a@b.c', token_protection: 'Secret Service' } : null),
    revoke_desktop_auth: (n) => {
      if (n === 1) return new Error('Korvanta a refuse la requete (503 Service Unavailable): busy');
      linked = false;
      return { ok: true };
    },
  });
  await connection.refreshAuthState();
  assert.equal(els.pairBox.textContent, 'Connectéa@b.cToken protégé : Secret Service');
  assert.equal(els.syncState.textContent, 'connecté');
  store.lastSyncedMachineId = 7;
  await connection.disconnectDesktop();
  assert.deepEqual(statuses.at(-1), ['Korvanta a refuse la requete (503 Service Unavailable): busy', 'warn']);
  assert.equal(connection.isConnected(), true);
  assert.equal(store.lastSyncedMachineId, 7);
  assert.equal(els.forgetDesktopBtn.hidden, false);
  await connection.disconnectDesktop();
  assert.deepEqual(statuses.at(-1), ['Compte desktop deconnecte', 'ok']);
  assert.equal(connection.isConnected(), false);
  assert.equal(store.lastSyncedMachineId, null);
  assert.equal(els.syncState.textContent, 'non connecté');
  assert.equal(els.forgetDesktopBtn.hidden, true);
});

test('the first pairing says, in its waiting box, that the system keyring may ask to be created or unlocked', async () => {
  const KEYRING = 'Première connexion : le trousseau du système peut demander d\'être créé ou déverrouillé pour garder le jeton de ce PC.';
  let linked = false;
  const { els, statuses, connection } = panel({
    start_pairing: started, open_external_url: null,
    claim_pairing: () => {
      linked = true;
      return { status: 'approved' };
    },
    get_desktop_auth: () => (linked ? { account_email: 'a@b.c', token_protection: 'Secret Service' } : null),
  });
  await connection.startPairing();
  assert.ok(els.pairBox.textContent.includes(KEYRING), els.pairBox.textContent);
  await connection.claimPairing();
  assert.deepEqual(statuses.at(-1), ['Compte connecté', 'ok']);
  // once through, a new pairing does not say it again
  linked = false;
  await connection.refreshAuthState();
  await connection.startPairing();
  assert.ok(els.pairBox.textContent.startsWith('Connexion en attente'), els.pairBox.textContent);
  assert.ok(!els.pairBox.textContent.includes(KEYRING), els.pairBox.textContent);
});
