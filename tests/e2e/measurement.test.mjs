// The measurement panels in the browser: the session label and export, the
// snapshot list, the memory document and the vault export, in demo mode
// (static files) and in application mode through the page host; then a
// measure-and-export against a fake Ollama on 11434 (inside a private
// network namespace) whose saved record is checked by an independent script.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  buildDir,
  doublesBin,
  frontendDir,
  launchBrowser,
  makeTempDir,
  painted,
  serveStatic,
  sharedAppPage,
  startFakeOllama,
  statusAfter,
  withAppPage,
} from './support/page-host.mjs';

const shots = path.join(buildDir(), 'test', 'screenshots');
const SESSION_KEY = 'korvanta.localHelmora.measurementSession.v1';
const HISTORY_KEY = 'korvanta.localHelmora.benchmarkHistory.v1';
const exportName = 'export a session against a fake Ollama on 11434 and verify the saved record';
const measureName = 'measure with a fake Ollama on 11434, export, verify the saved record';

// The seeded session: two benchmarks of the current session, one older.
async function seedSession(page) {
  await page.evaluate(
    ([sessionKey, historyKey]) => {
      localStorage.setItem(sessionKey, JSON.stringify({ id: 'seance-1765850000000', started_at_ms: 1765850000000 }));
      localStorage.setItem(
        historyKey,
        JSON.stringify([
          { model: 'qwen3:8b', success: true, estimated_tokens_per_second: 41.5, session_id: 'seance-1765850000000' },
          { model: 'qwen3:0.6b', success: true, estimated_tokens_per_second: 120, session_id: 'seance-1765850000000' },
          { model: 'phi4', success: true, estimated_tokens_per_second: 9, session_id: 'seance-1' },
        ]),
      );
    },
    [SESSION_KEY, HISTORY_KEY],
  );
  await page.reload({ waitUntil: 'load' });
}

const preparing = /^Préparation du relevé de mesure\.\.\.$/;

describe('measurement panels in browser demo mode', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await serveStatic(frontendDir());
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(server.url, { waitUntil: 'load' });
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });

  test('an empty session disables the export; a seeded one counts its tests and refuses in demo', async () => {
    assert.equal(await page.textContent('#measurementSessionState'), 'Séance : aucun test');
    assert.equal(await page.isDisabled('#exportMeasurementBtn'), true);
    await seedSession(page);
    assert.equal(await page.textContent('#measurementSessionState'), 'Séance en cours : 2 tests');
    assert.equal(await page.isDisabled('#exportMeasurementBtn'), false);
    await page.evaluate(async () => {
      await __KORVANTA_PAGE__.scanMachine();
      __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-history-panel'), 'start');
    });
    const [text, tone] = await statusAfter(page, () => page.click('#exportMeasurementBtn'));
    assert.equal(tone, 'warn');
    assert.match(text, /uniquement dans l'application desktop/);
    fs.mkdirSync(shots, { recursive: true });
    await page.locator('.benchmark-history-panel').screenshot({ path: path.join(shots, 'measurement-session-1360.png') });
  });

  test('a refusal after "Tester" is shown where the person is, at 1360 and at 420 wide', async () => {
    fs.mkdirSync(shots, { recursive: true });
    for (const [width, height] of [[1360, 880], [420, 880]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-panel'), 'start'));
      await page.fill('#benchmarkModelInput', '');
      await page.click('#benchmarkBtn');
      const notice = page.locator('#statusNotice');
      await notice.waitFor({ state: 'visible' });
      assert.equal(await notice.textContent(), 'Modèle Ollama requis pour le benchmark');
      assert.equal(await notice.getAttribute('data-tone'), 'bad');
      // inside the window, above what it covers
      const box = await notice.boundingBox();
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height, JSON.stringify(box));
      const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
      assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.id, [x, y]), 'statusNotice');
      // narrow, the notice covers the page's end, which keeps its height as room
      const room = await page.evaluate(() => getComputedStyle(document.body).paddingBottom);
      assert.equal(room, width < 900 ? `${Math.round(box.height)}px` : '0px');
      await page.screenshot({ path: path.join(shots, `status-notice-${width}.png`) });
    }
    await page.setViewportSize({ width: 1360, height: 880 });
  });

  test('the snapshot list shows the demo snapshot with its three actions', async () => {
    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('account', document.querySelector('.history-panel'), 'start'));
    const row = page.locator('#historyList .snapshot-row');
    await row.first().waitFor();
    assert.equal(await row.count(), 1);
    assert.equal(await row.locator('strong').textContent(), demoName);
    assert.deepEqual(await row.locator('button').allTextContents(), ['Recharger', 'Actualiser catalogue', 'Supprimer']);
    assert.equal(await page.isDisabled('#copyHistoryBtn'), false);
    await page.locator('.history-panel').screenshot({ path: path.join(shots, 'snapshot-list-1360.png') });
    assert.deepEqual(await statusAfter(page, () => row.locator('[data-restore-snapshot]').click()), ['Snapshot local rechargé', 'ok']);
  });

  test('the action plan and the decision pack of the demo verdict, copied as Markdown', async () => {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
    await page.evaluate(() => {
      __KORVANTA_PAGE__.renderScan(__KORVANTA_PAGE__.demoScan());
      __KORVANTA_PAGE__.renderCompatibility(__KORVANTA_PAGE__.demoCompatibility());
      __KORVANTA_PAGE__.revealWorkspacePanel('machine', document.querySelector('.decision-panel'), 'start');
    });
    assert.match(await page.textContent('#decisionPackState'), /^\d+\/100$|^score absent$/);
    assert.ok((await page.locator('#decisionPackBox p').count()) === 4);
    assert.match(await page.textContent('#actionCount'), /^\d+ actions?$/);
    await page.click('#copyDecisionPackBtn');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Pack décision copié');
    const pack = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(pack.startsWith('# Pack décision Korvanta Vovaz Helmora\n\n- Date : '), pack);
    await page.click('#copyShoppingListBtn');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Dossier de configuration copie');
    await page.locator('.decision-panel').screenshot({ path: path.join(shots, 'decision-pack-1360.png') });
    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('machine', document.querySelector('.action-panel'), 'start'));
    await page.locator('.action-panel').screenshot({ path: path.join(shots, 'action-plan-1360.png') });
  });

  test('the memory document, the vault export and the folder opening', async () => {
    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('assistant', document.querySelector('.memory-panel'), 'start'));
    assert.deepEqual(await statusAfter(page, () => page.click('#memoryBtn')), ['Journal RecallSmith prêt', 'ok']);
    const memory = await page.inputValue('#memoryText');
    assert.match(memory, /^---\ntype: "index"\nsource: "korvanta-local-helmora"\n/);
    assert.ok(memory.includes('\n\n---\n\n---\ntype: "vault_manifest"'));
    assert.ok(memory.includes('# Fiches modèles Korvanta'));
    assert.deepEqual(await statusAfter(page, () => page.click('#vaultBtn'), /^Export Obsidian en cours\.\.\.$/), ['Vault Obsidian exporté', 'ok']);
    const result = await page.textContent('#vaultResult');
    assert.match(result, /^Export vault disponible dans l'application desktop/);
    assert.ok(result.endsWith('INDEX.md, MANIFESTE.md, 00-Machine.md, 01-Modeles-compatibles.md, 02-Modeles-installes.md, 03-Benchmarks.md, 04-Achats-guides.md, 05-Dialogues-locaux.md, 06-Dossier-configuration.md, 07-Rapport-partageable.md, 08-Fiches-modeles.md, 09-Catalogues-Korvanta.md, 10-Journal-helmora.md, MEMORY.md, HERMES.md'));
    assert.equal(await page.isDisabled('#openVaultBtn'), true);
    await page.locator('.memory-panel').screenshot({ path: path.join(shots, 'memory-panel-1360.png') });
    await page.setViewportSize({ width: 420, height: 880 });
    await painted(page);
    await page.locator('.memory-panel').screenshot({ path: path.join(shots, 'memory-panel-420.png') });
    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-history-panel'), 'start'));
    await page.locator('.benchmark-history-panel').screenshot({ path: path.join(shots, 'measurement-session-420.png') });
    await page.setViewportSize({ width: 1360, height: 880 });
    assert.deepEqual(page.watch.pageErrors, []);
  });
});

// The demo machine's name, as the demo scan gives it.
let demoName = '';
before(async () => {
  const source = fs.readFileSync(path.join(frontendDir(), 'app.js'), 'utf8');
  demoName = /function demoScan\(\)[\s\S]*?name: "([^"]+)"/.exec(source)?.[1] ?? '';
});

describe('measurement panels through the page host', () => {
  let page;

  const session = sharedAppPage(() => ({ dataDir: makeTempDir() }));
  before(() => {
    page = session.page();
  });

  test('the snapshot list is the core answer: empty at first', async () => {
    // The static page already says "empty": the list is read once the core answered.
    const listed = page.waitForResponse((response) => response.url().endsWith('/__core/invoke') && /"cmd":"list_local_snapshots"/.test(response.request().postData() || ''));
    await page.reload({ waitUntil: 'load' });
    await listed;
    await painted(page);
    const text = await page.textContent('#historyList');
    assert.equal(text, 'Aucun diagnostic sauvegardé.');
    assert.equal(await page.getAttribute('#historyList', 'class'), 'list empty');
  });

  test('an export is sent with the seeded session and its answer or refusal shown as it came', async () => {
    await seedSession(page);
    await page.evaluate(async () => {
      await __KORVANTA_PAGE__.scanMachine();
      __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-history-panel'), 'start');
    });
    const downloads = [];
    page.on('download', (download) => downloads.push(download.suggestedFilename()));
    const [text, tone] = await statusAfter(page, () => page.click('#exportMeasurementBtn'), preparing);
    assert.equal(tone, 'bad', text);
    // Without a reachable Ollama the core cannot read the models' digests.
    assert.ok(text.startsWith('Empreinte du modèle introuvable dans /api/tags : '), text);
    assert.deepEqual(downloads, []);
    assert.equal(await page.isDisabled('#exportMeasurementBtn'), false);
    assert.deepEqual(page.watch.pageErrors, []);
  });
});

// Recomputes the record's digest from the saved file, independently of the
// page and of the core: compact JSON of `contenu`, keys sorted, UTF-8, the
// numbers as the file writes them.
function verifyRecord(file) {
  const script = [
    'import hashlib, json, sys',
    'doc = json.load(open(sys.argv[1], encoding="utf-8"))',
    'text = json.dumps(doc["contenu"], sort_keys=True, separators=(",", ":"), ensure_ascii=False)',
    'print(hashlib.sha256(text.encode("utf-8")).hexdigest(), doc["integrite"]["empreinte_sha256"])',
  ].join('\n');
  const run = spawnSync('python3', ['-c', script, file], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const [computed, stated] = run.stdout.trim().split(' ');
  return { computed, stated };
}

// A fake Ollama on 11434 listing qwen3:0.6b with its digest, the page host
// on the doubles' PATH, and a page on it; body(page, dataDir) runs the rest.
async function withFakeOllamaPage(body) {
  const dataDir = makeTempDir();
  const ollama = await startFakeOllama(dataDir, {
    tags: { models: [{ name: 'qwen3:0.6b', digest: 'sha256:' + 'cd'.repeat(32), size: 522653767, details: { quantization_level: 'Q4_K_M' } }] },
  });
  try {
    await withAppPage({
      dataDir,
      dialogs: 'accept',
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
    }, async (page) => {
      await page.evaluate(async () => {
        await __KORVANTA_PAGE__.scanMachine();
      });
      await body(page, dataDir);
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

// Clicks the export button; answers its status and the saved downloads.
async function exportFromPage(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-history-panel'), 'start'));
  const saved = [];
  page.on('download', (download) => saved.push(download));
  const [text, tone] = await statusAfter(page, () => page.click('#exportMeasurementBtn'), preparing);
  if (tone === 'ok') while (saved.length < 2) await page.waitForEvent('download');
  const filesLine = page.locator('#measurementExportFiles');
  const files = (await filesLine.isVisible()) ? await filesLine.textContent() : null;
  return { text, tone, saved, files };
}

// The two files of a successful export: names, and the JSON file verified.
async function checkSavedRecord({ text, saved, files }, dataDir, counts) {
  assert.match(text, new RegExp(`^Relevé exporté \\(${counts}, SHA-256 [0-9a-f]{12}…\\)$`));
  const names = saved.map((download) => download.suggestedFilename());
  assert.equal(names.length, 2, names.join(', '));
  assert.match(names[0], /^releve-mesure-\d{8}-\d{6}\.json$/);
  assert.equal(names[1], names[0].replace(/\.json$/, '.md'));
  // The panel says where both files went.
  assert.equal(files, `Relevé enregistré dans Téléchargements : ${names[0]}, ${names[1]}`);
  const file = path.join(dataDir, names[0]);
  await saved[0].saveAs(file);
  const { computed, stated } = verifyRecord(file);
  assert.equal(computed, stated);
  assert.ok(text.includes(stated.slice(0, 12) + '…'));
  return fs.readFileSync(file, 'utf8');
}

test(exportName, { timeout: 300_000 }, async () => {
  await withFakeOllamaPage(async (page, dataDir) => {
    await page.evaluate(
      ([sessionKey, historyKey]) => {
        localStorage.setItem(sessionKey, JSON.stringify({ id: 'seance-1765843000000', started_at_ms: 1765843000000 }));
        const entry = {
          model: 'qwen3:0.6b', prompt: 'Explique la VRAM.', runtime: 'ollama', created_at_ms: 1765843100000,
          elapsed_ms: 4100, measured_runs: [40, 41], warmup_ms: 1800, estimated_tokens_per_second: 40.5,
          success: true, execution_mode: 'auto', session_id: 'seance-1765843000000',
        };
        localStorage.setItem(historyKey, JSON.stringify([entry, { ...entry, model: 'phi4', session_id: 'seance-1' }]));
        __KORVANTA_PAGE__.renderMeasurementSessionControls();
      },
      [SESSION_KEY, HISTORY_KEY],
    );
    const outcome = await exportFromPage(page);
    assert.equal(outcome.tone, 'ok', outcome.text);
    const text = await checkSavedRecord(outcome, dataDir, '1 modèle\\(s\\), 1 mesure\\(s\\)');
    // The file is the core's text: its whole doubles keep their ".0".
    assert.notEqual(text, JSON.stringify(JSON.parse(text), null, 2) + '\n');
    assert.deepEqual(page.watch.pageErrors, []);
  });
});

test(measureName, { timeout: 300_000 }, async () => {
  await withFakeOllamaPage(async (page, dataDir) => {
    // "Tester" in the benchmark panel, as a person presses it; the session
    // controls follow the measurement without a reload.
    assert.equal(await page.textContent('#measurementSessionState'), 'Séance : aucun test');
    assert.equal(await page.isDisabled('#exportMeasurementBtn'), true);
    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.benchmark-panel'), 'start'));
    await page.fill('#benchmarkModelInput', 'qwen3:0.6b');
    const [benchText, benchTone] = await statusAfter(page, () => page.click('#benchmarkBtn'), /^Confirme le benchmark /);
    assert.equal(benchTone, 'ok', benchText);
    assert.equal(await page.getAttribute('#benchmarkResult .benchmark-card-result', 'class'), 'benchmark-card-result is-ok');
    assert.equal(await page.textContent('#measurementSessionState'), 'Séance en cours : 1 test');
    assert.equal(await page.textContent('#benchmarkHistoryState'), '1 récent');
    assert.equal(await page.isDisabled('#exportMeasurementBtn'), false);
    const outcome = await exportFromPage(page);
    assert.equal(outcome.tone, 'ok', outcome.text);
    await checkSavedRecord(outcome, dataDir, '1 modèle\\(s\\), \\d+ mesure\\(s\\)');
    assert.deepEqual(page.watch.pageErrors, []);
  });
});

describe('snapshots and the vault through the page host', () => {
  let page;
  let dataDir;
  let openLog;

  const session = sharedAppPage(() => {
    dataDir = makeTempDir();
    openLog = path.join(dataDir, 'open.log');
    return { dataDir, openLog, dialogs: 'accept' };
  }, { prepare: (opened) => opened.on('dialog', (dialog) => dialog.accept()) });

  before(async () => {
    page = session.page();
    await page.evaluate(async () => {
      __KORVANTA_PAGE__.renderScan(await __KORVANTA_PAGE__.callCommand('scan_machine'));
      __KORVANTA_PAGE__.revealWorkspacePanel('account', document.querySelector('.history-panel'), 'start');
    });
  });

  after(() => {
    fs.rmSync(dataDir, { recursive: true, force: true });
  });

  test('save, list, delete and clear go through the core', async (t) => {
    // The header's save button, wherever the layout puts it.
    const save = () => page.evaluate(() => document.getElementById('saveBtn').click());
    const [saved, tone] = await statusAfter(page, save, /^Sauvegarde locale\.\.\.$/);
    assert.equal(tone, 'ok', saved);
    assert.match(saved, /^Diagnostic sauvegardé: snapshot-\d+$/);
    const rows = page.locator('#historyList .snapshot-row');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 1);
    await rows.first().locator('[data-delete-snapshot]').click();
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Diagnostic local supprime');
    assert.equal(await page.textContent('#historyList'), 'Aucun diagnostic sauvegardé.');
    assert.equal(await page.isDisabled('#copyHistoryBtn'), true);
    for (let i = 0; i < 2; i += 1) {
      await save();
      await page.waitForFunction((n) => document.querySelectorAll('#historyList .snapshot-row').length === n, i + 1);
    }
    await page.click('#clearHistoryBtn');
    await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Historique local vide');
    assert.equal(await page.textContent('#historyList'), 'Aucun diagnostic sauvegardé.');
    assert.deepEqual(page.watch.pageErrors, []);
  });

  test('the vault is written with the page memory and opened', async (t) => {
    await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('assistant', document.querySelector('.memory-panel'), 'start'));
    assert.deepEqual(await statusAfter(page, () => page.click('#memoryBtn')), ['Journal RecallSmith prêt', 'ok']);
    const [text, tone] = await statusAfter(page, () => page.click('#vaultBtn'), /^Export Obsidian en cours\.\.\.$/);
    assert.equal(tone, 'ok', text);
    assert.equal(text, 'Vault Obsidian exporté');
    const vault = await page.textContent('#vaultResult strong');
    assert.ok(fs.existsSync(path.join(vault, 'MEMORY.md')), vault);
    assert.equal(fs.readFileSync(path.join(vault, 'MEMORY.md'), 'utf8'), (await page.inputValue('#memoryText')).trim());
    assert.equal(fs.readdirSync(vault).length, 15);
    assert.equal(await page.isDisabled('#openVaultBtn'), false);
    assert.deepEqual(await statusAfter(page, () => page.click('#openVaultBtn')), ['Dossier vault ouvert', 'ok']);
    assert.ok(fs.readFileSync(openLog, 'utf8').includes(path.basename(vault)));
  });
});
