// Two page hosts on one data folder, as two processes of the application
// sharing it: each appends 40 evidence entries, then each saves 15
// snapshots, every call of both sent at once. Every append answered
// "appended" is in the one chain both then read, whose verification says
// valid and whose seals and links are checked here again (an append that
// waited past the ledger's bound is refused as busy and keeps nothing);
// every snapshot saved is in the history, up to its 25 newest, a save
// refused as busy tried again as a person would.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { hostInvoke, makeTempDir, repoRoot, startPageHost } from './support/page-host.mjs';

const APPENDS_EACH = 40;
const SAVES_EACH = 15;
// Calls of one host running at once.
const IN_FLIGHT = 4;
const HISTORY_LIMIT = 25;

// One command on its own connection, closed after its answer: a call never
// goes out on a kept connection that the host is closing as idle, which
// calls waiting their turn at the other host's lock would otherwise meet.
function invokeOnOwnConnection(host, cmd, args = {}) {
  const body = JSON.stringify({ cmd, args });
  return new Promise((resolve, reject) => {
    const request = http.request(
      new URL('/__core/invoke', host.url),
      {
        method: 'POST',
        agent: false,
        headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
      },
      (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => {
          if (response.statusCode !== 200) reject(new Error(`invoke ${cmd}: HTTP ${response.statusCode}`));
          else resolve(JSON.parse(Buffer.concat(chunks).toString('utf8')));
        });
        response.on('error', reject);
      },
    );
    request.on('error', (error) => reject(new Error(`invoke ${cmd}: ${error.message}`)));
    request.end(body);
  });
}

const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');
// The canonical text: keys in byte order at every depth, no white space.
// The ledger holds no fractional number.
function canonical(value) {
  if (Array.isArray(value)) return '[' + value.map(canonical).join(',') + ']';
  if (value && typeof value === 'object') {
    const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    return '{' + keys.map((key) => JSON.stringify(key) + ':' + canonical(value[key])).join(',') + '}';
  }
  return JSON.stringify(value);
}
const sealedDigest = ({ integrity, ...rest }) => sha256(canonical(rest));

// A board observation whose response digest names it: the entry's
// source_integrity_sha256.
function observation(label) {
  return {
    schema: 'korvanta.board_observer_result.v1',
    read_only: true,
    credential_persisted: false,
    raw_payload_returned: false,
    snapshot: {
      schema: 'korvanta.board_snapshot.v1',
      permissions: { write_board: false },
      privacy: { api_key_returned: false, raw_descriptions_returned: false },
      evidence: { source_response_sha256: sha256(label) },
      counts: { lanes: 3, cards: 1, incomplete_contracts: 0 },
      states: { ready_for_agent: 1 },
      warnings: [],
    },
  };
}
const appendRequest = (label) => ({
  request: { schema: 'korvanta.evidence_append_request.v1', event_type: 'board_observed', source_document: observation(label) },
});

const scan = JSON.parse(fs.readFileSync(path.join(repoRoot, 'tests', 'fixtures', 'measurements', 'session-scan.json'), 'utf8'));

// A store's refusal when the other host held it past the wait's bound: the
// core's sentence, alone or after the store's own words.
const busyText = (file) =>
  `« ${file} » est en cours d'utilisation par une autre fenêtre ou un autre processus de l'application ; réessayez dans un instant.`;
const LEDGER_BUSY = busyText('evidence-ledger-v1.json');
const SNAPSHOTS_BUSY = busyText('snapshots.json');
const refusedAsBusy = (answer, busy) => answer.ok === undefined && String(answer.err).endsWith(busy);
// How many times a person tries a change refused as busy.
const BUSY_TRIES = 5;

// The answers that were not "ok", counted by their text.
function refusals(answers) {
  const counted = {};
  for (const answer of answers) {
    if (answer.ok !== undefined) continue;
    const reason = String(answer.err);
    counted[reason] = (counted[reason] ?? 0) + 1;
  }
  return counted;
}

describe('two page hosts on one data folder', () => {
  let work = null;
  let hosts = [];
  before(async () => {
    work = makeTempDir('kvh-two-hosts-');
    const dataDir = path.join(work, 'data');
    fs.mkdirSync(dataDir);
    hosts = await Promise.all([0, 1].map(() => startPageHost({ dataDir })));
  });
  after(async () => {
    await Promise.all(hosts.map((host) => host.stop()));
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  // COUNT calls from each host, the two hosts at once, each keeping
  // IN_FLIGHT calls running as the page does: a synchronous command holds
  // the host's connection worker that read it while it waits at the other
  // host's lock, and a host whose every worker waits reads no new request.
  // CALL(host, i) gives [cmd, args]; with RETRIED, a call refused with that
  // text is sent again, BUSY_TRIES times in all at most. Resolves with
  // { host, i, answer, tries } in sending order; a transport failure is an
  // answer of its own.
  const fromBoth = async (count, call, retried = null) => {
    const answers = [];
    await Promise.all(
      hosts.map(async (_, host) => {
        let next = 0;
        const lane = async () => {
          for (let i = next++; i < count; i = next++) {
            const [cmd, args] = call(host, i);
            for (let tries = 1; ; tries += 1) {
              const answer = await invokeOnOwnConnection(hosts[host], cmd, args).catch((error) => ({ err: error.message }));
              answers[host * count + i] = { host, i, answer, tries };
              if (!retried || tries === BUSY_TRIES || !refusedAsBusy(answer, retried)) break;
            }
          }
        };
        await Promise.all(Array.from({ length: IN_FLIGHT }, lane));
      }),
    );
    return answers;
  };

  test('every evidence entry answered appended is kept, in one chain that checks', { timeout: 60_000 }, async () => {
    const label = (host, i) => `host-${host}-entry-${i}`;
    const sent = await fromBoth(APPENDS_EACH, (host, i) => ['append_evidence_entry', appendRequest(label(host, i))]);
    const reads = await Promise.all(hosts.map((host) => hostInvoke(host, 'get_evidence_ledger')));
    for (const read of reads) assert.equal(read.err, undefined, read.err);
    const ledger = reads[0].ok;
    const entries = ledger.entries;

    const answers = sent.map(({ answer }) => answer);
    const appended = sent.filter(({ answer }) => answer.ok?.appended === true);
    // A call that waited past the store's bound for the other host (a
    // machine short of time) is refused as busy, in French, and keeps
    // nothing; nothing else is refused.
    const busy = answers.filter((answer) => refusedAsBusy(answer, LEDGER_BUSY)).length;
    const otherRefusals = refusals(answers.filter((answer) => !refusedAsBusy(answer, LEDGER_BUSY)));
    assert.deepEqual(
      {
        answered: appended.length + busy,
        duplicates: answers.filter((answer) => answer.ok?.duplicate === true).length,
        refused: otherRefusals,
        kept: entries.length,
      },
      { answered: 2 * APPENDS_EACH, duplicates: 0, refused: {}, kept: appended.length },
    );
    for (const host of [0, 1]) assert.ok(appended.some((call) => call.host === host), `host ${host} appended nothing`);
    // Kept are exactly the observations answered appended.
    assert.deepEqual(
      entries.map((entry) => entry.evidence.source_integrity_sha256).sort(),
      appended.map(({ host, i }) => sha256(label(host, i))).sort(),
    );

    // The second host reads the same chain.
    assert.equal(reads[1].ok.head_digest, ledger.head_digest);
    assert.equal(reads[1].ok.entries.length, entries.length);
    // The core's verification, then each entry's seal and link checked here.
    assert.equal(ledger.verification.chain_valid, true);
    assert.equal(ledger.verification.entries_verified, entries.length);
    assert.equal(ledger.integrity.digest, sealedDigest(ledger), 'the ledger seal');
    entries.forEach((entry, index) => {
      assert.equal(entry.sequence, index + 1, `entry ${index}`);
      assert.equal(entry.previous_digest, index === 0 ? null : entries[index - 1].integrity.digest, `entry ${index + 1} link`);
      assert.equal(entry.integrity.digest, sealedDigest(entry), `entry ${index + 1} seal`);
    });
    assert.equal(ledger.head_digest, entries.at(-1).integrity.digest);
  });

  // Every save is needed (more than the history keeps, so that the oldest
  // go): one refused as busy is sent again, as a person would.
  test('every snapshot answered saved is in the history, up to its newest 25', { timeout: 120_000 }, async () => {
    const sent = await fromBoth(SAVES_EACH, () => ['save_local_snapshot', { scan, compatibility: null, benchmark: null }], SNAPSHOTS_BUSY);
    const lists = await Promise.all(hosts.map((host) => hostInvoke(host, 'list_local_snapshots')));
    for (const list of lists) assert.equal(list.err, undefined, list.err);
    const history = lists[0].ok;

    const answers = sent.map(({ answer }) => answer);
    const saved = answers.filter((answer) => answer.ok !== undefined).map((answer) => answer.ok);
    const savedIds = new Set(saved.map((snapshot) => snapshot.id));
    assert.deepEqual(
      {
        saved: saved.length,
        distinct_ids: savedIds.size,
        refused: refusals(answers),
        kept: history.length,
        kept_of_saved: history.filter((snapshot) => savedIds.has(snapshot.id)).length,
      },
      {
        saved: 2 * SAVES_EACH,
        distinct_ids: 2 * SAVES_EACH,
        refused: {},
        kept: HISTORY_LIMIT,
        kept_of_saved: HISTORY_LIMIT,
      },
    );
    assert.deepEqual(lists[1].ok, history, 'the second host reads the same history');
    // Newest first, and only the oldest saves went past the limit.
    const kept = new Set(history.map((snapshot) => snapshot.id));
    assert.equal(kept.size, history.length, 'no id twice in the history');
    const times = history.map((snapshot) => snapshot.saved_at_ms);
    assert.deepEqual(times, [...times].sort((a, b) => b - a));
    const oldestKept = times.at(-1);
    for (const snapshot of saved.filter((one) => !kept.has(one.id))) {
      assert.ok(snapshot.saved_at_ms <= oldestKept, `${snapshot.id} saved at ${snapshot.saved_at_ms} left the history before ${oldestKept}`);
    }
  });
});
