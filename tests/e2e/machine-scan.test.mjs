// The machine scan through the page host: the page's bridge calls
// `scan_machine` on the real core, once on this machine as it is, once with
// the stand-in tools and a fake Ollama on the fixed port 11434 inside a
// private network namespace.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  doublesBin,
  makeTempDir,
  plainPath,
  repoRoot,
  startFakeOllama,
  withAppPage,
} from './support/page-host.mjs';

const doublesTestName = 'scan with stand-in tools and a fake Ollama on 11434';

const scanKeys = [
  'name', 'machine_key', 'source', 'os_name', 'os_version', 'cpu_name', 'cpu_cores', 'ram_gb', 'gpu_name',
  'gpu_vendor', 'gpu_category', 'vram_gb', 'unified_memory', 'storage_free_gb', 'runtimes', 'installed_models',
  'raw_scan',
];

// What the scan reads on Linux, read the same way.
function machineFacts() {
  const cpuinfo = fs.readFileSync('/proc/cpuinfo', 'utf8');
  // The first processor's "model name" only.
  const firstBlock = cpuinfo.split(/\n\s*\n/)[0];
  const model = /^model name\s*:\s*(.*?)\s*$/m.exec(firstBlock);
  const memTotal = /^MemTotal:\s*(\d+)\s*kB/m.exec(fs.readFileSync('/proc/meminfo', 'utf8'));
  const release = {};
  const releaseText = fs.existsSync('/etc/os-release')
    ? fs.readFileSync('/etc/os-release', 'utf8')
    : fs.readFileSync('/usr/lib/os-release', 'utf8');
  for (const line of releaseText.split('\n')) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
    if (m) release[m[1]] = m[2].replace(/^(["'])(.*)\1$/, '$2').trim();
  }
  return {
    cpuName: model && model[1] ? model[1] : null,
    // Whole GiB, rounded to the nearest.
    ramGb: memTotal ? Math.round((Number(memTotal[1]) * 1024) / 1073741824) : 0,
    osName: release.NAME || null,
    osVersion: release.VERSION || release.VERSION_ID || null,
  };
}

// Starts a page host with HOST_OPTIONS, opens its page and runs
// `scan_machine` through its bridge.
async function scanThroughPage(hostOptions) {
  let scanned = null;
  await withAppPage(hostOptions, async (page) => {
    const outcome = await page.evaluate(async () => {
      try {
        return { record: await window.__KORVANTA_SHELL__.core.invoke('scan_machine') };
      } catch (error) {
        return { error: String(error) };
      }
    });
    scanned = { outcome, pageErrors: [...page.watch.pageErrors] };
  });
  return scanned;
}

function assertWellFormed(record) {
  assert.equal(typeof record, 'object');
  assert.deepEqual(Object.keys(record).sort(), [...scanKeys].sort(), 'the record has its 17 members');
  assert.equal(record.source, 'korvanta-desktop-v2');
  assert.equal(typeof record.machine_key, 'string');
  assert.match(record.machine_key, /^local-[0-9a-f]{16}$/);
  assert.equal(typeof record.name, 'string');
  assert.ok(record.name.length > 0);
  assert.equal(typeof record.unified_memory, 'boolean');
  assert.ok(Array.isArray(record.installed_models));
  for (const name of ['ollama', 'ollama_wsl', 'docker', 'llama_cpp', 'wsl']) {
    assert.equal(typeof record.runtimes[name], 'object', `runtimes.${name}`);
  }
  for (const name of ['gpu_probe', 'memory_probe', 'motherboard_probe']) {
    assert.equal(typeof record.raw_scan[name], 'object', `raw_scan.${name}`);
  }
}

function assertMatchesMachine(record) {
  const facts = machineFacts();
  assert.equal(record.cpu_name, facts.cpuName);
  assert.equal(record.ram_gb, facts.ramGb);
  assert.equal(record.os_name, facts.osName);
  assert.equal(record.os_version, facts.osVersion);
  assert.ok(Number.isInteger(record.cpu_cores) && record.cpu_cores >= 1, `cpu_cores ${record.cpu_cores}`);
}

// Starts fake_ollama and resolves once it listens.

test('scan on this machine, as it is', { timeout: 180_000 }, async () => {
  const dataDir = makeTempDir();
  try {
    const { outcome, pageErrors } = await scanThroughPage({ dataDir, env: { PATH: plainPath() } });
    assert.equal(outcome.error, undefined, `scan_machine rejected: ${outcome.error}`);
    const record = outcome.record;
    assertWellFormed(record);
    assertMatchesMachine(record);
    // No graphics card here and no stand-in for one: nothing invented.
    assert.equal(record.gpu_name, null);
    assert.equal(record.vram_gb, null);
    assert.deepEqual(pageErrors, []);
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

test(doublesTestName, { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const ollama = await startFakeOllama(dataDir, {
    tags: {
      models: [
        { name: 'qwen2.5:7b', size: 4683087332, details: { quantization_level: 'Q4_K_M', format: 'gguf' } },
        { name: 'mistral', size: 4113301824 },
      ],
    },
  });
  try {
    // The command line fails: the scan finds Ollama through its API.
    const { outcome, pageErrors } = await scanThroughPage({
      dataDir,
      env: { PATH: `${doublesBin}:${plainPath()}`, KVH_FAKE_OLLAMA: 'fail' },
    });
    assert.equal(outcome.error, undefined, `scan_machine rejected: ${outcome.error}`);
    const record = outcome.record;
    assertWellFormed(record);
    assertMatchesMachine(record);

    const native = record.runtimes.ollama;
    assert.equal(native.installed, true, JSON.stringify(native));
    assert.equal(native.reachable, true, JSON.stringify(native));
    assert.equal(native.source, 'ollama-api');
    assert.equal(native.version, 'Ollama 0.5.7 (API 11434)');
    assert.equal(native.endpoint, 'http://127.0.0.1:11434');
    // On Linux "inside WSL" is this host: its Ollama is the same instance,
    // told once in the WSL entry and its models listed once.
    const wsl = record.runtimes.ollama_wsl;
    assert.equal(wsl.installed, true, JSON.stringify(wsl));
    assert.equal(wsl.source, 'ollama-api');
    assert.equal(wsl.version, 'Ollama 0.5.7 (API 11434)');
    assert.equal(record.runtimes.wsl.state, 'wsl_ready', JSON.stringify(record.runtimes.wsl));
    assert.doesNotMatch(String(record.runtimes.wsl.version), /WSL version:/);
    assert.deepEqual(
      record.installed_models.map((m) => [m.model_name, m.model_tag, m.runtime]),
      [
        ['qwen2.5', '7b', 'ollama-api'],
        ['mistral', null, 'ollama-api'],
      ],
      JSON.stringify(record.installed_models),
    );
    assert.equal(record.installed_models[0].quantization, 'Q4_K_M');
    assert.equal(record.installed_models[0].size_gb, 4.4);
    // The nvidia-smi stand-in's card.
    const card = fs
      .readFileSync(path.join(repoRoot, 'tests', 'fixtures', 'inspection', 'nvidia-smi-query-single.csv'), 'utf8')
      .split(',')[0]
      .trim();
    assert.equal(record.gpu_name, card);
    assert.equal(record.gpu_vendor, 'NVIDIA');
    // The other stand-ins answer too.
    assert.equal(record.runtimes.docker.installed, true, JSON.stringify(record.runtimes.docker));
    assert.equal(record.runtimes.llama_cpp.installed, true, JSON.stringify(record.runtimes.llama_cpp));
    assert.deepEqual(pageErrors, []);
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
