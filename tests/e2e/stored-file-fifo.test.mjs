// The page host's command channel when stored files are FIFOs: 40 calls
// that read them, sent at once, each answer with the file's refusal, and a
// short call is answered while they are under way and after them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { hostInvoke, makeTempDir, startPageHost } from './support/page-host.mjs';

const fifos = {
  'brevant-benchmark-history-v1.jsonl': /historique Brevant: « brevant-benchmark-history-v1\.jsonl » n'est pas un fichier ordinaire/,
  'evidence-ledger-v1.json': /Evidence Ledger: « evidence-ledger-v1\.json » n'est pas un fichier ordinaire/,
  'snapshots.json': /historique local: « snapshots\.json » n'est pas un fichier ordinaire/,
};

const calls = [
  ['list_brevant_benchmark_history', {}, 'brevant-benchmark-history-v1.jsonl'],
  ['import_brevant_benchmark_history', { entries: [] }, 'brevant-benchmark-history-v1.jsonl'],
  ['get_evidence_ledger', {}, 'evidence-ledger-v1.json'],
  ['list_local_snapshots', {}, 'snapshots.json'],
];

test('40 calls meeting FIFOs answer at once and a short call is still answered', { timeout: 120_000 }, async () => {
  const dataDir = makeTempDir('kvh-stored-fifo-');
  fs.mkdirSync(dataDir, { recursive: true });
  for (const name of Object.keys(fifos)) execFileSync('mkfifo', [path.join(dataDir, name)]);
  const host = await startPageHost({ dataDir });
  try {
    const sent = Array.from({ length: 40 }, (_, index) => {
      const [cmd, args, file] = calls[index % calls.length];
      return hostInvoke(host, cmd, args).then((answer) => ({ cmd, file, answer }));
    });
    const info = await hostInvoke(host, 'get_app_build_info');
    assert.equal(typeof info.ok?.app_version, 'string', JSON.stringify(info));

    for (const { cmd, file, answer } of await Promise.all(sent)) {
      assert.equal(answer.ok, undefined, `${cmd}: ${JSON.stringify(answer)}`);
      assert.match(String(answer.err), fifos[file], cmd);
    }
    const after = await hostInvoke(host, 'get_app_build_info');
    assert.equal(typeof after.ok?.app_version, 'string', JSON.stringify(after));
    // The FIFOs are as they were.
    for (const name of Object.keys(fifos)) assert.ok(fs.lstatSync(path.join(dataDir, name)).isFIFO(), name);
  } finally {
    await host.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
