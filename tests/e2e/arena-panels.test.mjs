// The comparison and private tests panels: a campaign and a private run in
// demo mode, then through the page host against a fake Ollama on the fixed
// port 11434 (inside a private network namespace) answering scripted chats;
// screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  acceptDialogs,
  copiedBy,
  doublesBin,
  machineShown,
  makeTempDir,
  screenshotsDir,
  startFakeOllama,
  textOf,
  waitStatus,
  withAppPage,
  withDemoPage,
} from './support/page-host.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const appTestName = 'comparison and private tests through the page host against a fake Ollama';

async function openPanel(page, selector) {
  await page.evaluate((s) => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector(s)), selector);
}

async function scan(page) {
  await page.evaluate(() => __KORVANTA_PAGE__.scanMachine());
  await machineShown(page);
}

describe('comparison and private tests in demo mode', () => {
  test('a campaign ranks the installed models and a private run keeps digests only', async () => {
    await withDemoPage(async (page) => {
      assert.equal(await textOf(page, '#arenaState'), 'scan requis');
      assert.equal(await page.evaluate(() => document.getElementById('runArenaBtn').disabled), true);
      await scan(page);
      await openPanel(page, '.arena-panel');
      assert.equal(await textOf(page, '#runArenaBtn'), 'Lancer la comparaison · ≤ 3 min');
      assert.match(await textOf(page, '#arenaBox'), /Sélection Comparaison/);
      const dialogs = acceptDialogs(page);
      await page.click('#runArenaBtn');
      assert.match(await waitStatus(page, /^Comparaison terminée/), /^Comparaison terminée: .+ gagne$/);
      assert.match(dialogs[0], /^Lancer la même épreuve sur 3 modèles installés \?\n\n- /);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#arenaBox .arena-result').length), 3);
      const report = await copiedBy(page, () => page.click('#copyArenaBtn'));
      assert.match(report, /^# Comparaison automatique Korvanta\n/);
      assert.equal(report.split('\n### ').length - 1, 3, report);
      assert.equal(await page.evaluate(() => document.getElementById('clearArenaRunBtn').disabled), false);

      await openPanel(page, '.private-workload-panel');
      assert.equal(await page.evaluate(() => document.querySelectorAll('#privateWorkloadModelList input:checked').length), 2);
      await page.selectOption('#privateWorkloadPackSelect', 'custom');
      assert.equal(await page.evaluate(() => document.getElementById('privateWorkloadCustomFields').hidden), false);
      assert.equal(await page.evaluate(() => document.getElementById('runPrivateWorkloadBtn').disabled), true);
      await page.fill('#privateWorkloadCustomPrompt', 'Explique la VRAM ' + HOSTILE);
      await page.fill('#privateWorkloadRequiredTerms', 'VRAM; RAM');
      await page.click('#runPrivateWorkloadBtn');
      await waitStatus(page, /^Tests privés/);
      assert.match(dialogs.at(-1), /^Lancer Métier personnalisé sur 2 modèles déjà installés \? Aucun téléchargement ni envoi cloud\.$/);
      const stored = await page.evaluate(() => localStorage.getItem('korvanta.localHelmora.privateWorkloadRuns.v1'));
      assert.ok(!stored.includes('Explique la VRAM'));
      assert.match(await textOf(page, '#privateWorkloadBox'), /SHA-256 [0-9a-f]{12}\.\.\.[0-9a-f]{8} · contenu brut non conservé/);
    }, { hostile: true });
  });

  for (const [name, viewport] of [
    ['1360x880', { width: 1360, height: 880 }],
    ['420 wide', { width: 420, height: 900 }],
  ]) {
    test(`screenshots at ${name}`, async () => {
      fs.mkdirSync(screenshotsDir, { recursive: true });
      await withDemoPage(async (page) => {
        acceptDialogs(page);
        await scan(page);
        await openPanel(page, '.arena-panel');
        await page.click('#runArenaBtn');
        await waitStatus(page, /^Comparaison terminée/);
        const tag = viewport.width;
        await page.locator('.arena-panel').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `arena-${tag}.png`) });
        await openPanel(page, '.private-workload-panel');
        await page.click('#runPrivateWorkloadBtn');
        await waitStatus(page, /^Tests privés/);
        await page.locator('.private-workload-panel').screenshot({ animations: 'disabled', path: path.join(screenshotsDir, `private-workload-${tag}.png`) });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(overflow <= 1, `no horizontal overflow (${overflow})`);
      }, { viewport, hostile: true });
    });
  }
});

// ---- Application mode ----

const chatReply = (content) => ({
  model: 'llama3:8b',
  message: { role: 'assistant', content },
  done: true,
  done_reason: 'stop',
  eval_count: 20,
  eval_duration: 2_000_000_000,
});

async function withFakeOllama(dataDir, answer, body) {
  const ollama = await startFakeOllama(dataDir, {
    tags: { models: [{ name: 'llama3:8b', size: 4661224676 }, { name: 'phi3:latest', size: 2176178913 }, { name: 'nomic-embed-text:latest', size: 274302450 }] },
    'chat-script': [chatReply(answer)],
  });
  try {
    const hostOptions = { dataDir: path.join(dataDir, 'data'), dialogs: 'accept', env: { PATH: `${doublesBin}:${process.env.PATH}` } };
    await withAppPage(hostOptions, async (page) => {
      const dialogs = acceptDialogs(page);
      await scan(page);
      await body(page, dialogs);
    }, { hostile: true });
  } finally {
    await ollama.stop();
  }
}

test(appTestName, { timeout: 600_000 }, async () => {
  const work = makeTempDir('kvh-arena-');
  try {
    const arenaAnswer = JSON.stringify({
      instruction: 'BLEU-47',
      memory: 'RIVIERE-29',
      calculation: 42,
      correction: 'La VRAM accélère l’inférence locale. ' + HOSTILE,
      action: 'Tester le modèle puis comparer les résultats.',
    });
    await withFakeOllama(path.join(work, 'arena'), arenaAnswer, async (page, dialogs) => {
      await openPanel(page, '.arena-panel');
      await page.click('#runArenaBtn');
      await waitStatus(page, /^Comparaison terminée/, 300_000);
      // The installed candidates, as the confirmation names them; a row each.
      const asked = /^Lancer la même épreuve sur (\d+) modèles installés \?\n/.exec(dialogs[0]);
      assert.ok(asked && Number(asked[1]) >= 2, dialogs[0]);
      const rows = await page.$$eval('#arenaBox .arena-result', (items) => items.map((item) => [item.className, item.querySelector('.arena-result-model').textContent]));
      assert.equal(rows.length, Number(asked[1]), JSON.stringify(rows));
      const llama = rows.find(([, model]) => model === 'llama3:8b' || model.endsWith(' · llama3:8b'));
      assert.deepEqual(llama?.[0], 'arena-result', JSON.stringify(rows));
      // Its proof and rate on the console as it ran, and in the copied report.
      assert.match(await textOf(page, '#operationConsole'), /llama3:8b: 6\/6 preuves objectives validées, 10 tok\/s/);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#arenaBox img').length), 0);
      const report = await copiedBy(page, () => page.click('#copyArenaBtn'));
      assert.match(report, /\n- Protocole : Comparaison objective v1 \(6 vérifications reproductibles\)\n/);
      const section = report.split('\n### ').find((part) => /^\d+\. (.+ · )?llama3:8b - /.test(part));
      assert.ok(section, report);
      assert.match(section, /\n- Preuve objective : 6\/6 \(100\/100\)\n/);
      assert.match(section, /\n- Débit mesuré : 10 tok\/s\n/);
    });

    const packAnswer = JSON.stringify({
      answer: 'Mon IA locale répond bien en français.',
      evidence: 'Accord de « locale ».',
      action: 'Relire la phrase à voix haute.',
    });
    await withFakeOllama(path.join(work, 'private'), packAnswer, async (page) => {
      await openPanel(page, '.private-workload-panel');
      await page.selectOption('#privateWorkloadPackSelect', 'french');
      await page.click('#runPrivateWorkloadBtn');
      const status = await waitStatus(page, /^Tests privés/, 300_000);
      const rows = await page.$$eval('#privateWorkloadBox .private-workload-results li', (items) => items.map((item) => [...item.children].map((node) => node.textContent)));
      const llama = rows.find(([model]) => model === 'llama3:8b');
      assert.ok(llama, JSON.stringify(rows));
      assert.equal(llama[1], '100/100', JSON.stringify(llama));
      assert.match(status, /^Tests privés : .+ gagne 100\/100$/);
      const stored = await page.evaluate(() => localStorage.getItem('korvanta.localHelmora.privateWorkloadRuns.v1'));
      assert.ok(!stored.includes('Relire la phrase'));
    });
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});
