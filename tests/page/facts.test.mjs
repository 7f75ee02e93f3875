// The page's current facts: the last measurement of the scanned machine, the
// analysis kept for the next start, and the platform the runtime labels name.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  KEPT_ANALYSIS_KEY,
  NATIVE_RUNTIME_LABEL,
  currentScan,
  isWindowsScan,
  keepAnalysis,
  keptAnalysis,
  lastMeasurement,
  newestMeasurement,
  runtimeLabelAsShown,
} from '../../ui/app/lib/facts.js';
import { provide } from '../../ui/app/lib/registry.js';

const scan = { machine_key: 'local-aa', os_name: 'Debian GNU/Linux' };
const run = (model, at, extra = {}) => ({ model, created_at_ms: at, success: true, machine_key: 'local-aa', ...extra });

describe('the last measurement', () => {
  test('the newest success of the scanned machine, whatever the order', () => {
    const entries = [
      run('qwen3:8b', 20),
      run('qwen3:0.6b', 30),
      run('mistral', 40, { success: false }),
      run('llama3', 50, { machine_key: 'local-bb' }),
      run('phi3', 60, { machine_key: undefined, machine: { machine_key: 'local-aa' } }),
      null,
      run('gemma', 70, { machine_key: '' }),
    ];
    assert.equal(newestMeasurement(scan, entries).model, 'phi3');
    assert.equal(newestMeasurement(scan, entries.slice(0, 4)).model, 'qwen3:0.6b');
    assert.equal(newestMeasurement(null, entries), null);
    assert.equal(newestMeasurement({ machine_key: '' }, entries), null);
    assert.equal(newestMeasurement(scan, []), null);
  });

  test('read through the registry: the shown benchmark and the history', () => {
    provide({
      currentScan: () => scan,
      currentBenchmark: () => run('qwen3:8b', 90),
      benchmarkHistory: () => [run('qwen3:0.6b', 80)],
    });
    assert.equal(currentScan(), scan);
    assert.equal(lastMeasurement().model, 'qwen3:8b');
    provide({ currentBenchmark: () => null });
    assert.equal(lastMeasurement().model, 'qwen3:0.6b');
  });
});

describe('the kept analysis', () => {
  const storage = new Map();
  globalThis.window = {
    localStorage: {
      getItem: (key) => (storage.has(key) ? storage.get(key) : null),
      setItem: (key, value) => storage.set(key, String(value)),
    },
  };

  test('the scan and its verdict come back; an unreadable or foreign value reads as none', () => {
    assert.equal(keptAnalysis(), null);
    keepAnalysis(scan, { compatibility: { score: 78 } });
    assert.deepEqual(keptAnalysis(), { scan, compatibility: { compatibility: { score: 78 } } });
    keepAnalysis(scan, null);
    assert.deepEqual(keptAnalysis(), { scan, compatibility: null });
    keepAnalysis(null, {});
    assert.deepEqual(keptAnalysis().scan, scan);
    for (const stored of ['{', '[]', '{"scan":{}}', '{"scan":"x"}', 'null']) {
      storage.set(KEPT_ANALYSIS_KEY, stored);
      assert.equal(keptAnalysis(), null, stored);
    }
  });

  test('a refused storage keeps nothing and throws nothing', () => {
    const refusing = { getItem: () => { throw new Error('refused'); }, setItem: () => { throw new Error('full'); } };
    const saved = globalThis.window;
    globalThis.window = { localStorage: refusing };
    try {
      keepAnalysis(scan, null);
      assert.equal(keptAnalysis(), null);
    } finally {
      globalThis.window = saved;
    }
  });
});

describe('the platform of the runtime labels', () => {
  test('only a system known not to be Windows leaves Windows', () => {
    for (const [os, windows] of [
      ['Windows 11 Pro', true], ['Microsoft Windows', true], ['', true], [undefined, true], ['Demo', true],
      ['Debian GNU/Linux', false], ['Ubuntu', false], ['Fedora Linux', false], ['macOS', false],
    ]) {
      assert.equal(isWindowsScan({ os_name: os }), windows, String(os));
    }
    assert.equal(isWindowsScan(null), true);
  });

  test('off Windows the label reads the scan without WSL and names the native runtime', () => {
    const labelOf = (shown) => {
      const runtimes = shown.runtimes || {};
      if (runtimes.ollama?.installed && runtimes.ollama_wsl?.installed) return 'Ollama Windows + WSL';
      if (runtimes.ollama?.installed) return 'Ollama Windows';
      if (runtimes.wsl?.installed) return 'WSL détecté, Ollama absent';
      return 'Ollama non détecté';
    };
    const both = { ollama: { installed: true }, ollama_wsl: { installed: true }, wsl: { installed: true } };
    const wslOnly = { wsl: { installed: true } };
    assert.equal(runtimeLabelAsShown({ os_name: 'Windows 11', runtimes: both }, labelOf), 'Ollama Windows + WSL');
    assert.equal(runtimeLabelAsShown({ os_name: 'Debian GNU/Linux', runtimes: both }, labelOf), NATIVE_RUNTIME_LABEL);
    assert.equal(runtimeLabelAsShown({ os_name: 'Windows 11', runtimes: wslOnly }, labelOf), 'WSL détecté, Ollama absent');
    assert.equal(runtimeLabelAsShown({ os_name: 'Debian GNU/Linux', runtimes: wslOnly }, labelOf), 'Ollama non détecté');
    const linux = { os_name: 'Debian GNU/Linux', runtimes: both };
    runtimeLabelAsShown(linux, labelOf);
    assert.deepEqual(Object.keys(linux.runtimes), ['ollama', 'ollama_wsl', 'wsl'], 'the scan itself is left as it is');
  });
});
