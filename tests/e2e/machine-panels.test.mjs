// The machine panels through the page host: the home "Analyser ce PC" button
// runs the real scan and fills the instruments, the head and the machine
// panel with this machine's processor and memory; a hostile verdict (markup
// in names and reasons, a javascript: guide link) stays text and opens
// nothing; screenshots at 1360x880 and 420 wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { frontendDir, launchBrowser, makeTempDir, serveStatic, startPageHost } from './support/page-host.mjs';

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

// The maker's verdict, answered in place of the service for check_compatibility
// calls from the page; every other call reaches the core.
async function answerVerdict(page, verdict) {
  await page.route('**/__core/invoke', async (route) => {
    const body = JSON.parse(route.request().postData() || '{}');
    if (body.cmd !== 'check_compatibility') return route.continue();
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: verdict }) });
  });
}

async function analyse(page) {
  await page.click('#essentialAnalyzeBtn');
  await page.waitForFunction(() => document.getElementById('topCpuText').textContent !== '--', null, { timeout: 90_000 });
  await page.waitForFunction(
    () => !['Scan local en cours...', 'Vérification Korvanta...', 'Scan termine'].includes(
      document.getElementById('statusText').textContent,
    ),
    null,
    { timeout: 60_000 },
  );
}

describe('machine panels through the page host', () => {
  let work;
  let host;
  let openLog;
  before(async () => {
    work = makeTempDir('kvh-machine-panels-');
    openLog = path.join(work, 'open.log');
    host = await startPageHost({ dataDir: path.join(work, 'data'), openLog });
  });
  after(async () => {
    if (host) await host.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test('the home button shows this machine', async () => {
    const facts = machineFacts();
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await page.goto(host.url, { waitUntil: 'load' });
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
      }));
      assert.equal(shown.topCpu, facts.cpuName);
      assert.equal(shown.cpu, facts.cpuName);
      assert.equal(shown.instCpu, facts.cpuName);
      assert.equal(shown.topRam, facts.ramGb + ' Go');
      assert.equal(shown.instRam, facts.ramGb + 'Go');
      assert.match(shown.key, /^local-[0-9a-f]{16}$/);
      assert.ok(shown.doctor.includes('Zovadidi Vorade 2.0'), shown.doctor);
      assert.equal(shown.busy, false);
      assert.deepEqual(page.watch.pageErrors, []);
    } finally {
      await browser.close();
    }
  });

  test('a hostile verdict shows as text and opens nothing', async () => {
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await answerVerdict(page, {
        compatibility: {
          score: 64,
          summary: HOSTILE,
          model_recommendations: [{ name: HOSTILE, reason: HOSTILE, ollama: 'qwen3:8b' }],
          blocked_next: [{ name: HOSTILE, vram_q4: 90 }],
          upgrades: [{ name: HOSTILE, reason: HOSTILE, guide_url: 'javascript:window.__pwned=2' }],
          buying_guides: [{ title: HOSTILE, url: 'javascript:window.__pwned=3' }],
        },
      });
      await page.goto(host.url, { waitUntil: 'load' });
      await analyse(page);
      await page.waitForFunction(() => document.getElementById('scoreText').textContent === '64/100');
      const seen = await page.evaluate(() => ({
        pwned: window.__pwned ?? null,
        images: document.querySelectorAll('#workspaceContent img').length,
        verdict: document.getElementById('verdictBox').textContent,
        models: document.getElementById('modelList').textContent,
        links: document.querySelectorAll('#upgradeList [data-open-url], #buyingList [data-open-url]').length,
        guides: document.getElementById('buyingCount').textContent,
      }));
      assert.equal(seen.pwned, null);
      assert.equal(seen.images, 0);
      assert.ok(seen.verdict.includes(HOSTILE));
      assert.ok(seen.models.includes(HOSTILE));
      assert.equal(seen.links, 0);
      assert.equal(seen.guides, '0 guide');
      await page.$eval('#upgradeList .upgrade-item', (card) => card.click());
      assert.equal(fs.existsSync(openLog) ? fs.readFileSync(openLog, 'utf8') : '', '');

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
          await page.waitForTimeout(700);
          await page.screenshot({ path: path.join(shots, `${name}-1360.png`) });
          await page.setViewportSize({ width: 420, height: 880 });
          await page.locator(`#workspaceContent ${section}`).scrollIntoViewIfNeeded().catch(() => {});
          await page.waitForTimeout(700);
          await page.screenshot({ path: path.join(shots, `${name}-420.png`) });
        }
      }
      assert.deepEqual(page.watch.pageErrors, []);
    } finally {
      await browser.close();
    }
  });
});

describe('machine panels in browser demo mode', () => {
  test('the home button fills the panels from the demonstration data', async () => {
    const server = await serveStatic(frontendDir());
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await page.goto(server.url, { waitUntil: 'load' });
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
        { cpu: 'Ryzen 9', ram: '64Go', gpu: 'NVIDIA GeForce RTX 3090', installed: '3 modèles' },
      );
      assert.ok(shown.doctor.includes('Zovadidi Vorade 2.0'));
      assert.deepEqual(page.watch.pageErrors, []);
    } finally {
      await browser.close();
      await server.close();
    }
  });
});
