// The machine panels through the page host pointed at the fake maker service:
// the home "Analyser ce PC" button runs the real scan and the real verdict
// request, and fills the instruments, the head and the machine panel with this
// machine's processor and memory and the panels with the rich verdict; a
// hostile verdict (markup in names and reasons, javascript: and //host guide
// links) stays text and opens nothing; a refusal and an unreadable answer show
// their failure texts; screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  analyseMachine as analyse,
  makeTempDir,
  painted,
  startDouble,
  waitUntil,
  withAppPage,
  withDemoPage,
} from './support/page-host.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

function machineFacts() {
  const firstBlock = fs.readFileSync('/proc/cpuinfo', 'utf8').split(/\n\s*\n/)[0];
  const model = /^model name\s*:\s*(.*?)\s*$/m.exec(firstBlock);
  const memTotal = /^MemTotal:\s*(\d+)\s*kB/m.exec(fs.readFileSync('/proc/meminfo', 'utf8'));
  return {
    cpuName: model && model[1] ? model[1] : 'CPU inconnu',
    ramGb: memTotal ? Math.round((Number(memTotal[1]) * 1024) / 1073741824) : 0,
  };
}

// The page host pointed at the fake maker service in `mode`, a browser page
// on it, and its open log; cleans everything up after `body` ran.
async function withMakerService(mode, body) {
  const service = await startDouble('fake_maker_service', ['--mode', mode]);
  const work = makeTempDir('kvh-machine-panels-');
  const openLog = path.join(work, 'open.log');
  try {
    const hostOptions = { dataDir: path.join(work, 'data'), openLog, extraArgs: ['--maker-service', service.origin] };
    const opened = () => (fs.existsSync(openLog) ? fs.readFileSync(openLog, 'utf8') : '');
    await withAppPage(hostOptions, (page) => body(page, opened));
  } finally {
    await service.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

const textOf = (page, id) => page.evaluate((name) => document.getElementById(name).textContent, id);

describe('machine panels through the page host and the fake maker service', () => {
  test('the home button shows this machine and the rich verdict', async () => {
    const facts = machineFacts();
    await withMakerService('rich', async (page, opened) => {
      await analyse(page);
      const shown = await page.evaluate(() => ({
        topCpu: document.getElementById('topCpuText').textContent,
        topRam: document.getElementById('topRamText').textContent,
        instCpu: document.getElementById('instCpu').textContent,
        instRam: document.getElementById('instRam').textContent,
        cpu: document.getElementById('cpuText').textContent,
        key: document.getElementById('topMachineKey').textContent,
        doctor: document.getElementById('hardwareDoctorBox').textContent,
        busy: document.getElementById('essentialAnalyzeBtn').disabled,
        status: document.getElementById('statusText').textContent,
        score: document.getElementById('scoreText').textContent,
        verdict: document.getElementById('verdictBox').textContent,
        modelCount: document.getElementById('modelCount').textContent,
        models: document.getElementById('modelList').textContent,
        blockedCount: document.getElementById('blockedCount').textContent,
        blocked: document.getElementById('blockedList').textContent,
        newCount: document.getElementById('newModelCount').textContent,
        newModels: document.getElementById('newModelList').textContent,
        upgrades: document.getElementById('upgradeList').textContent,
        buyingCount: document.getElementById('buyingCount').textContent,
        guides: [...document.querySelectorAll('#buyingList [data-open-url]')].map((b) => b.getAttribute('data-open-url')),
      }));
      assert.equal(shown.topCpu, facts.cpuName);
      assert.equal(shown.cpu, facts.cpuName);
      assert.equal(shown.instCpu, facts.cpuName);
      assert.equal(shown.topRam, facts.ramGb + ' Go');
      assert.equal(shown.instRam, facts.ramGb + '\u00a0Go');
      assert.match(shown.key, /^local-[0-9a-f]{16}$/);
      assert.ok(shown.doctor.includes('Zovadidi Vorade 2.0'), shown.doctor);
      assert.equal(shown.busy, false);
      assert.equal(shown.status, 'Diagnostic Korvanta chargé');
      assert.equal(shown.score, '78/100');
      assert.ok(shown.verdict.includes('Machine solide pour les modeles 7B a 14B'), shown.verdict);
      assert.equal(shown.modelCount, '2 modèles');
      for (const text of ['Qwen3 8B', 'Tient en memoire avec marge', 'ollama pull qwen3:8b', 'Mistral 7B']) {
        assert.ok(shown.models.includes(text), `${text} in ${shown.models}`);
      }
      assert.equal(shown.blockedCount, '2 bloqués');
      assert.ok(shown.blocked.includes('Llama 3.3 70B'), shown.blocked);
      assert.equal(shown.newCount, '1 nouveau');
      assert.ok(shown.newModels.includes('Gemma 3 12B'), shown.newModels);
      for (const text of ['Upgrade prioritaire', 'Carte graphique 16 Go', 'VRAM 16 Go', 'Prix indicatif: 450-600 EUR']) {
        assert.ok(shown.upgrades.includes(text), `${text} in ${shown.upgrades}`);
      }
      assert.equal(shown.buyingCount, '3 guides');
      assert.deepEqual(shown.guides, [
        'https://korvanta.example/materiel/choisir-gpu',
        'https://korvanta.example/materiel/gpu-16-go',
        'https://korvanta.example/materiel/ram',
      ]);

      // A guide goes out through open_external_url (the buying panel is an
      // advanced one: the click is the element's own).
      await page.$eval('#buyingList [data-open-url]', (button) => button.click());
      await waitUntil(() => opened().includes('choisir-gpu'), 'the guide in the open log');
      assert.equal(opened().trim(), 'https://korvanta.example/materiel/choisir-gpu');

      const shots = process.env.KVH_SCREENSHOT_DIR;
      if (shots) {
        fs.mkdirSync(shots, { recursive: true });
        await page.click('#workspaceMachineBtn');
        for (const [name, section] of [
          ['machine', '.machine-panel'],
          ['verdict', '.verdict-panel'],
          ['twin', '.upgrade-digital-twin-panel'],
        ]) {
          await page.selectOption('#workspaceSectionSelect', section).catch(() => {});
          await page.setViewportSize({ width: 1360, height: 880 });
          await painted(page);
          await page.screenshot({ path: path.join(shots, `${name}-1360.png`) });
          await page.setViewportSize({ width: 420, height: 880 });
          await page.locator(`#workspaceContent ${section}`).scrollIntoViewIfNeeded().catch(() => {});
          await painted(page);
          await page.screenshot({ path: path.join(shots, `${name}-420.png`) });
        }
      }
    });
  });

  test('a hostile verdict shows as text and opens nothing', async () => {
    await withMakerService('hostile', async (page, opened) => {
      await analyse(page);
      await page.waitForFunction(() => document.getElementById('scoreText').textContent === '64/100');
      const seen = await page.evaluate(() => ({
        pwned: window.__pwned ?? null,
        images: document.querySelectorAll('#workspaceContent img').length,
        markup: document.querySelectorAll('#workspaceContent script, #upgradeList b, #buyingList b').length,
        verdict: document.getElementById('verdictBox').textContent,
        models: document.getElementById('modelList').textContent,
        upgrades: document.getElementById('upgradeList').textContent,
        links: document.querySelectorAll('#upgradeList [data-open-url], #buyingList [data-open-url]').length,
        anchors: document.querySelectorAll('#upgradeList a, #buyingList a').length,
        guides: document.getElementById('buyingCount').textContent,
      }));
      assert.equal(seen.pwned, null);
      assert.equal(seen.images, 0);
      assert.equal(seen.markup, 0);
      assert.ok(seen.verdict.includes(HOSTILE));
      assert.ok(seen.models.includes(HOSTILE));
      for (const text of [HOSTILE, '<b>RAM</b>', '<script>window.__pwned=4</script>']) {
        assert.ok(seen.upgrades.includes(text), `${text} in ${seen.upgrades}`);
      }
      assert.equal(seen.links, 0);
      assert.equal(seen.anchors, 0);
      assert.equal(seen.guides, '0 guide');
      await page.$$eval('#upgradeList .upgrade-item, #upgradeList .upgrade-item *, #buyingList *', (nodes) => {
        for (const node of nodes) node.click();
      });
      await page.waitForTimeout(500);
      assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
      assert.equal(opened(), '');
    });
  });

  for (const { mode, detail } of [
    { mode: 'refusal', detail: /Détail : Korvanta a refuse le diagnostic \(422 Unprocessable Entity\): \{"error":"invalid"\}/ },
    { mode: 'unreadable', detail: /Détail : Reponse Korvanta illisible: / },
  ]) {
    test(`the ${mode} of the service shows its failure text in the verdict card`, async () => {
      await withMakerService(mode, async (page) => {
        await analyse(page);
        assert.equal(await textOf(page, 'statusText'), VERDICT_POINTER);
        assert.equal(await textOf(page, 'scoreText'), '--');
        await verdictNotLoaded(page, detail);
        assert.notEqual(await textOf(page, 'topCpuText'), '--');
      });
    });
  }

  test('an unreachable service: the lists say the verdict was not loaded', async () => {
    // a port that was just free: nothing answers there
    const server = net.createServer();
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    const work = makeTempDir('kvh-machine-panels-');
    try {
      const hostOptions = { dataDir: path.join(work, 'data'), extraArgs: ['--maker-service', `http://127.0.0.1:${port}`] };
      await withAppPage(hostOptions, async (page) => {
        await analyse(page);
        assert.equal(await textOf(page, 'statusText'), VERDICT_POINTER);
        await verdictNotLoaded(page, /Détail : Impossible de contacter Korvanta : connexion impossible/);
      });
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
});

// The status tile only points to the verdict card, which gives the core's text.
const VERDICT_POINTER = 'Verdict Korvanta indisponible : détail dans le diagnostic';

// What a person reads in the verdict and the model lists when the verdict
// did not come: not loaded, never "0 compatible", and why (detail).
async function verdictNotLoaded(page, detail) {
  await page.click('#workspaceOverviewBtn');
  const box = await textOf(page, 'verdictBox');
  assert.match(box, /Verdict Korvanta indisponible : modèles et paliers non chargés/);
  assert.match(box, detail);
  assert.doesNotMatch(box, /modèle\(s\) compatibles/);
  await page.click('#workspaceModelsBtn');
  assert.equal(await page.locator('#modelCount').innerText(), 'non chargé');
  assert.match(await page.locator('#modelList').innerText(), /^Verdict Korvanta indisponible : liste des modèles compatibles non chargée\./);
}

describe('machine panels in browser demo mode', () => {
  test('the home button fills the panels from the demonstration data', async () => {
    await withDemoPage(async (page) => {
      await analyse(page);
      await page.waitForFunction(() => document.getElementById('scoreText').textContent === '96/100');
      const shown = await page.evaluate(() => ({
        cpu: document.getElementById('topCpuText').textContent,
        ram: document.getElementById('instRam').textContent,
        gpu: document.getElementById('gpuText').textContent,
        doctor: document.getElementById('hardwareDoctorBox').textContent,
        installed: document.getElementById('installedCount').textContent,
      }));
      assert.deepEqual(
        { cpu: shown.cpu, ram: shown.ram, gpu: shown.gpu, installed: shown.installed },
        { cpu: 'Ryzen 9', ram: '64\u00a0Go', gpu: 'NVIDIA GeForce RTX 3090', installed: '3 modèles' },
      );
      assert.ok(shown.doctor.includes('Zovadidi Vorade 2.0'));
    });
  });
});
