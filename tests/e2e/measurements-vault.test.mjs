// The snapshot, memory file and vault commands called from the page through
// the page host: snapshots.json in --data-dir, the vault in the folder the
// scripted dialog picks (--dialogs accept), its opening recorded by --open-log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeTempDir, repoRoot, withAppPage } from './support/page-host.mjs';

const fixtures = path.join(repoRoot, 'tests', 'fixtures', 'measurements');
const readFixture = (name) => JSON.parse(fs.readFileSync(path.join(fixtures, name), 'utf8'));

test('each snapshot, memory and vault command answers from the page', { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir('kvh-e2e-measure-');
  const openLog = path.join(dataDir, 'opened.log');
  await withAppPage({ dataDir, openLog, dialogs: 'accept' }, async (page) => {
    const session = {
      scan: readFixture('session-scan.json'),
      compatibility: readFixture('session-compatibility.json'),
      benchmark: readFixture('session-benchmark.json'),
    };
    const answers = await page.evaluate(async ({ scan, compatibility, benchmark }) => {
      const invoke = (cmd, args) =>
        window.__KORVANTA_SHELL__.core.invoke(cmd, args).then(
          (value) => ({ ok: true, value }),
          (error) => ({ ok: false, error }),
        );
      const saved = await invoke('save_local_snapshot', { scan, compatibility, benchmark: null });
      return {
        saved,
        listed: await invoke('list_local_snapshots', {}),
        deleted: await invoke('delete_local_snapshot', { snapshotId: ` ${saved.value?.id} ` }),
        cleared: await invoke('clear_local_snapshots', {}),
        memory: await invoke('generate_recallsmith', { scan, compatibility }),
        vault: await invoke('export_obsidian_vault', { scan, compatibility, benchmark, memoryMarkdown: '  ' }),
        outside: await invoke('open_obsidian_vault', { path: '/etc' }),
      };
    }, session);

    assert.ok(answers.saved.ok, JSON.stringify(answers.saved));
    assert.match(answers.saved.value.id, /^snapshot-\d{13}$/);
    assert.deepEqual(Object.keys(answers.saved.value), ['id', 'saved_at_ms', 'scan', 'compatibility', 'benchmark']);
    assert.deepEqual(answers.listed.value.map((s) => s.id), [answers.saved.value.id]);
    assert.deepEqual(answers.deleted.value, []);
    assert.deepEqual(answers.cleared.value, []);
    assert.equal(fs.readFileSync(path.join(dataDir, 'snapshots.json'), 'utf8'), '[]');
    assert.ok(answers.memory.value.includes('\n- Score : 78/100\n'), answers.memory.value);

    assert.ok(answers.vault.ok, JSON.stringify(answers.vault));
    const vault = answers.vault.value.path;
    assert.equal(path.dirname(vault), fs.realpathSync(path.join(dataDir, 'picked')));
    assert.match(path.basename(vault), /^pc-de-jeu-rtx-4070-\d{13}$/);
    assert.deepEqual(fs.readdirSync(vault).sort(), [...answers.vault.value.files].sort());
    assert.equal(fs.readFileSync(path.join(vault, 'MEMORY.md'), 'utf8'), answers.memory.value);
    assert.deepEqual(answers.outside, { ok: false, error: 'Ouverture refusee hors dossier Obsidian Korvanta.' });

    const opened = await page.evaluate(
      (p) => window.__KORVANTA_SHELL__.core.invoke('open_obsidian_vault', { path: p }),
      vault,
    );
    assert.equal(opened, null);
    assert.deepEqual(fs.readFileSync(openLog, 'utf8').trim().split('\n'), [vault]);
  });
});
