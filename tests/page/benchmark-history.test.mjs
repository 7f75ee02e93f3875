// The Brevant archive's rules: the page's limits are the core's (one shared
// fixture), texts cut by UTF-8 bytes, the entry built from a local record,
// the comparable series with their confirmation rule, and the sparkline.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  BREVANT_BENCHMARK_HISTORY_PAGE_LIMIT,
  BREVANT_ID_BYTES,
  BREVANT_TEXT_MAX_BYTES,
  brevantBenchmarkArchiveEntry,
  brevantBenchmarkHistoryMarkdown,
  brevantBenchmarkSeries,
  brevantBenchmarkSparklinePoints,
  brevantChangeLabel,
  cutUtf8,
} from '../../ui/app/panels/measurement/archive-rules.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const limits = JSON.parse(fs.readFileSync(path.join(root, 'tests/fixtures/benchmark-history-limits.json'), 'utf8'));
const bytes = (text) => Buffer.byteLength(text, 'utf8');

// Sorted-key JSON text, as the proof engine's canonical text writes it.
const canonical = (value) => {
  if (Array.isArray(value)) return '[' + value.map(canonical).join(',') + ']';
  if (value && typeof value === 'object') {
    return '{' + Object.keys(value).sort().map((key) => JSON.stringify(key) + ':' + canonical(value[key])).join(',') + '}';
  }
  return JSON.stringify(value ?? null);
};
const context = (scan = {}) => ({
  scan,
  release: { app_version: '0.1.1', build_id: 'build-1', source_commit: '' },
  canonicalJson: canonical,
  now: () => 1765000009999,
});
const member = (entry, dotted) => dotted.split('.').reduce((at, key) => at[key], entry);

describe('limits shared with the core', () => {
  test('the page cuts to the byte limits the core checks', () => {
    assert.deepEqual({ ...BREVANT_TEXT_MAX_BYTES }, limits.text_max_bytes);
    assert.deepEqual({ ...BREVANT_ID_BYTES }, limits.id_bytes);
    assert.equal(BREVANT_BENCHMARK_HISTORY_PAGE_LIMIT, limits.list_limit.max);
  });

  test('texts are cut by UTF-8 bytes at whole code points, controls made blanks', () => {
    const cases = [
      ['abc', 2, 'ab'],
      ['éééé', 5, 'éé'],
      ['a😀b', 4, 'a'],
      ['a😀b', 5, 'a😀'],
      ['a\tb\u0085c', 10, 'a b c'],
      ['court', 80, 'court'],
    ];
    for (const [text, max, expected] of cases) assert.equal(cutUtf8(text, max), expected, `${text} ${max}`);
  });

  test('a record of long accented texts gives an entry within every byte limit', async () => {
    const long = 'é'.repeat(300) + '\t';
    const item = {
      id: 'bench-1765000000000', model: 'modèle-' + long, runtime: long, execution_mode: long, created_at_ms: 1765000000000,
      measurement_source: long, runtime_evidence_source: long, success: true, estimated_tokens_per_second: 12.5,
      machine: { cpu_name: long, gpu_name: long, ram_gb: 32, vram_gb: 12 },
      benchmark_protocol_v2: { schema: long, binding: { ollama_version: long, settings: { num_ctx: 2048 } }, producer: { app_version: long, build_id: long, source_commit: long } },
      performance_environment_v1: { schema: 'korvanta.benchmark_environment.v1', gpu: { driver_version: long, cuda_driver_max: long, rebar_status: long, pcie_link: long } },
    };
    const entry = await brevantBenchmarkArchiveEntry(item, context({ os_name: long, os_version: long }));
    for (const [dotted, max] of Object.entries(limits.text_max_bytes)) {
      if (dotted === 'machine.name') continue;
      const value = member(entry, dotted);
      assert.ok(bytes(value) <= max && bytes(value) > max - 2, `${dotted}: ${bytes(value)} of ${max}`);
      assert.doesNotMatch(value, /[\u0000-\u001f\u007f-\u009f]/, dotted);
    }
  });
});

describe('archive entry of a local record', () => {
  test('ids: a qualifying one kept, another replaced by instant and digest', async () => {
    const kept = await brevantBenchmarkArchiveEntry({ id: 'bench-1765000000000', model: 'qwen3:0.6b', created_at_ms: 5 }, context());
    assert.equal(kept.id, 'bench-1765000000000');
    const made = await brevantBenchmarkArchiveEntry({ id: 'abc', model: 'qwen3:0.6b', created_at_ms: 1765000000000 }, context());
    assert.match(made.id, /^bench-1765000000000-[0-9a-f]{12}$/);
    assert.equal(made.id.length, 32);
    const again = await brevantBenchmarkArchiveEntry({ id: 'abc', model: 'qwen3:0.6b', created_at_ms: 1765000000000 }, context());
    assert.equal(again.id, made.id);
  });

  test('instants, offload clamp and the members the page always fixes', async () => {
    const cases = [
      [{}, 1765000009999, null],
      [{ created_at_ms: -4 }, 1765000009999, null],
      [{ created_at_ms: 1765000000000.6 }, 1765000000001, null],
      [{ runtime_evidence_source: 'ollama_api_ps', runtime_gpu_offload_percent: 130 }, 1765000009999, 100],
      [{ runtime_evidence_source: 'ollama_api_ps', runtime_gpu_offload_percent: -3 }, 1765000009999, 0],
      [{ runtime_gpu_offload_percent: 60 }, 1765000009999, null],
    ];
    for (const [item, createdAt, offload] of cases) {
      const entry = await brevantBenchmarkArchiveEntry({ model: 'phi4', ...item }, context());
      assert.equal(entry.created_at_ms, createdAt, JSON.stringify(item));
      assert.equal(entry.metrics.gpu_offload_percent, offload, JSON.stringify(item));
      assert.equal(entry.machine.name, 'Machine locale');
      assert.deepEqual(entry.provenance, {
        measurement_source: 'legacy_history', runtime_evidence_source: item.runtime_evidence_source ?? '',
        local_only: true, raw_prompt_stored: false, raw_output_stored: false, cause_proven: false,
      });
      assert.deepEqual(Object.keys(entry), ['schema', 'id', 'created_at_ms', 'model', 'runtime', 'execution_mode', 'success', 'timed_out', 'machine', 'protocol', 'metrics', 'environment', 'provenance']);
    }
  });

  test('the machine digest: the display name never counts, a cut processor name still does', async () => {
    const cpu = 'x'.repeat(240);
    const a = await brevantBenchmarkArchiveEntry({ model: 'phi4', machine: { name: 'A', cpu_name: cpu + 'a' } }, context());
    const b = await brevantBenchmarkArchiveEntry({ model: 'phi4', machine: { name: 'B', cpu_name: cpu + 'a' } }, context());
    const c = await brevantBenchmarkArchiveEntry({ model: 'phi4', machine: { cpu_name: cpu + 'b' } }, context());
    assert.equal(a.machine.profile_sha256, b.machine.profile_sha256);
    assert.equal(a.machine.cpu, c.machine.cpu);
    assert.notEqual(a.machine.profile_sha256, c.machine.profile_sha256);
    assert.equal(a.protocol.settings_sha256, c.protocol.settings_sha256);
    assert.match(a.protocol.protocol_sha256, /^[0-9a-f]{64}$/);
  });
});

// Comparable entries of one series, oldest first, at these speeds.
const seriesOf = (speeds, change = () => ({})) =>
  speeds.map((speed, index) => ({
    model: 'qwen3:0.6b', runtime: 'native', execution_mode: 'auto', success: true, created_at_ms: 1000 + index,
    machine: { profile_sha256: 'm' }, protocol: { prompt_sha256: 'p', settings_sha256: 's', ollama_version: '0.5' },
    provenance: { measurement_source: 'ollama_api' }, metrics: { generation_tokens_per_second: speed },
    ...change(index),
  })).reverse();

describe('series and their trend', () => {
  test('the confirmation rule', () => {
    const cases = [
      [[100, 85, 79, 78], 'regression', 2, '-22\u00a0%'],
      [[100, 79, 85], 'watch', 0, '-15\u00a0%'],
      [[100, 78], 'watch', 1, '-22\u00a0%'],
      [[100, 80], 'watch', 1, '-20\u00a0%'],
      [[100, 112], 'improved', 0, '+12\u00a0%'],
      [[100, 109], 'stable', 0, '+9\u00a0%'],
      [[100], 'stable', 0, '+0\u00a0%'],
    ];
    for (const [speeds, status, count, change] of cases) {
      const [series] = brevantBenchmarkSeries(seriesOf(speeds));
      assert.equal(series.status, status, speeds.join());
      assert.equal(series.consecutiveRegressions, count, speeds.join());
      assert.equal(brevantChangeLabel(series), change, speeds.join());
    }
  });

  test('what never enters a series, and what splits one', () => {
    const outside = [
      ...seriesOf([50], () => ({ success: false })),
      ...seriesOf([50], () => ({ provenance: { measurement_source: 'ollama_api_estimate' } })),
      ...seriesOf([0]),
    ];
    assert.deepEqual(brevantBenchmarkSeries(outside), []);
    const split = seriesOf([100, 90], (index) => ({ protocol: { prompt_sha256: 'p', settings_sha256: 's' + index, ollama_version: '0.5' } }));
    assert.equal(brevantBenchmarkSeries(split).length, 2);
  });

  test('the sparkline of one value sits in the middle; of several, spans the width', () => {
    assert.equal(brevantBenchmarkSparklinePoints(seriesOf([42])), '90.0,41.0');
    assert.equal(brevantBenchmarkSparklinePoints(seriesOf([10, 20]).reverse()), '0.0,41.0 180.0,5.0');
    assert.equal(brevantBenchmarkSparklinePoints([]), '');
  });

  test('the synthesis lists every series', () => {
    const page = { total: 5000, entries: [...seriesOf([100, 85, 79, 78]), ...seriesOf([10], () => ({ model: 'phi4' }))] };
    const text = brevantBenchmarkHistoryMarkdown(page, { labelOf: (model) => model, nowIso: '2026-12-18T07:00:00.000Z' });
    assert.equal(text, [
      '# Historique Brevant Korvanta Vovaz Helmora',
      '',
      '- Export : 2026-12-18T07:00:00.000Z',
      '- Mesures archivées : 5000',
      '- Mesures synthétisées : 5',
      '- Stockage : local uniquement, sans limite produit',
      '- Contenu brut : aucun prompt, aucune sortie modèle',
      '- Cause de régression : non prouvée',
      '',
      '## Tendances comparables',
      '',
      '- qwen3:0.6b : 78,0 tok/s · -22\u00a0% · Régression confirmée · 2 mesures sous -20\u00a0%',
      '- phi4 : 10,0 tok/s · +0\u00a0% · Performance stable',
    ].join('\n'));
  });
});

// The measurement panel on the fake page, with its archive section; the
// core's answers (when a shell is given) from ANSWER(cmd, args).
async function historyPage({ history = [], answer } = {}) {
  const { machinePage } = await import('./support/machine-page.mjs');
  const { memoryStorage } = await import('./support/fake-page.mjs');
  const storage = memoryStorage({ 'korvanta.localHelmora.benchmarkHistory.v1': JSON.stringify(history) });
  const calls = [];
  const invoke = answer
    ? async (cmd, args) => {
        calls.push([cmd, args]);
        return answer(cmd, args);
      }
    : undefined;
  const built = machinePage({ storage, shell: invoke ? { core: { invoke } } : undefined });
  // The browser's digest, which the archive's entries need.
  Object.assign(built.page.context, { crypto: globalThis.crypto, TextEncoder });
  for (const file of ['app/panels/measurement/measurement.js', 'app/panels/measurement/wiring.js']) built.page.load(file);
  built.calls = calls;
  // Until the archive's label leaves its loading state.
  built.settle = async () => {
    const label = () => built.id('benchmarkHistoryBrevantState').textContent;
    while (label() === 'chargement local' || label() === 'archive locale') await new Promise(setImmediate);
  };
  return built;
}

const record = (model, speed, extra = {}) => ({
  model, success: true, estimated_tokens_per_second: speed, elapsed_ms: 900, created_at_ms: 1765000000000, output_preview: '', ...extra,
});

describe('the recent runs on the page', () => {
  test('ranked by model identity, the five newest drawn, the Markdown of the ten newest', async () => {
    const history = [
      record('hermes3:8b', 40),
      record('hermes3', 55),
      record('mistral', 30),
      record('mistral:latest', 20, { success: false, error: 'boom' }),
      ...Array.from({ length: 8 }, (_, i) => record('phi4', i)),
    ];
    const { id, run } = await historyPage({ history });
    assert.equal(id('benchmarkHistoryState').textContent, '10 récents');
    assert.equal(id('benchmarkHistoryBox').querySelectorAll('.benchmark-history-item').length, 5);
    const text = run('benchmarkHistoryMarkdown()');
    assert.match(text, /^# Historique benchmarks Korvanta Vovaz Helmora\n\n- Date export : \S+\n- Tests locaux : 10\n- Machine active : non scannée\n/);
    const ranking = text.split('## Classement local par meilleur débit\n\n')[1].split('\n\n')[0].split('\n');
    assert.deepEqual(ranking.map((line) => line.replace(/ : .*/, '')), [
      '- 1. Hermes 3 8B · hermes3:8b', '- 2. mistral', '- 3. phi4', '- 4. mistral:latest',
    ]);
    assert.ok(ranking[0].endsWith(' : 55 tok/s, 900 ms (2 tests)'), ranking[0]);
    assert.ok(ranking[3].endsWith(': aucune mesure réussie (1 test)'), ranking[3]);
    assert.equal(text.match(/^### /gm).length, 10);
    // an empty answer leaves its two fences side by side
    assert.ok(text.includes('- Tokens : 0\n```text\n```'), text);
    assert.ok(text.includes('### mistral:latest - erreur\n'), text);
  });

  test('a finished run is kept as its record: members normalised, the scan\'s machine, other members beside them', async () => {
    const { run } = await historyPage();
    run('state.scan = { name: "PC", cpu_name: "Ryzen", gpu_name: "RTX", ram_gb: 32, vram_gb: 12, machine_key: "m-1" }');
    const cases = [
      [{ model: 'qwen3:0.6b', success: true, gpu_share_percent: 0 }, undefined, {
        runtime: 'native', elapsed_ms: 0, eval_count: 0, gpu_share_percent: 0, measured_runs: [], long_context: null,
        measurement_source: 'legacy_history', execution_mode: 'auto', runtime_processor: 'unknown', success: true, timed_out: false,
      }],
      [{ model: 'phi4', runtime: 'native', estimated_tokens: 12, measured_runs: ['3', null], machine_key: 'own', note: 'kept' }, 'wsl', {
        runtime: 'wsl', eval_count: 12, gpu_share_percent: null, measured_runs: [3, 0], machine_key: 'own', note: 'kept', success: false,
      }],
    ];
    for (const [result, runtime, expected] of cases) {
      run('saveBenchmarkHistoryEntry(' + JSON.stringify(result) + ', ' + JSON.stringify(runtime ?? null) + ')');
      const saved = JSON.parse(JSON.stringify(run('readBenchmarkHistory()[0]')));
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(saved[key], value, result.model + ' ' + key);
      assert.match(saved.id, /^bench-\d+$/);
      assert.match(saved.session_id, /^seance-\d+$/);
      assert.deepEqual(saved.machine, { name: 'PC', cpu_name: 'Ryzen', gpu_name: 'RTX', ram_gb: 32, vram_gb: 12, machine_key: 'm-1' });
    }
  });

  test('a run without a model is not kept; the 81st record drops the oldest', async () => {
    const history = Array.from({ length: 80 }, (_, i) => record('phi4', i, { id: 'bench-' + (1765000000000 - i) }));
    const { run } = await historyPage({ history });
    const ids = () => JSON.parse(JSON.stringify(run('readBenchmarkHistory().map((item) => item.id)')));
    run('saveBenchmarkHistoryEntry({ success: true, estimated_tokens_per_second: 9 })');
    assert.equal(ids().length, 80);
    assert.equal(ids()[0], 'bench-1765000000000');
    run('saveBenchmarkHistoryEntry({ model: "qwen3:0.6b", success: true })');
    assert.equal(ids().length, 80);
    assert.notEqual(ids()[0], 'bench-1765000000000');
    assert.equal(ids()[79], 'bench-1764999999922');
  });

  test('an empty list disables its buttons and says what it will hold', async () => {
    const { id } = await historyPage();
    assert.equal(id('benchmarkHistoryState').textContent, '0 récent');
    assert.equal(id('copyBenchmarkHistoryBtn').disabled, true);
    assert.equal(id('clearBenchmarkHistoryBtn').disabled, true);
    assert.match(id('benchmarkHistoryBox').textContent, /^Chaque test Ollama réussi ou échoué/);
  });
});

describe('the archive section on the page', () => {
  const pageOf = (entries, total = entries.length) => ({
    schema: 'korvanta.brevant_benchmark_history_page.v1', local_only: true, total, returned: entries.length, invalid_entries: 0, entries,
  });

  test('start-up offers the local history, then draws the page of 200', async () => {
    const answer = (cmd) =>
      cmd === 'list_brevant_benchmark_history' ? pageOf(seriesOf([100, 85, 79, 78]), 5000) : { schema: 'status' };
    const built = await historyPage({ history: [record('phi4', 10, { id: 'bench-1765000000000' })], answer });
    await built.settle();
    const [imported, listed] = built.calls;
    assert.equal(imported[0], 'import_brevant_benchmark_history');
    assert.equal(imported[1].entries.length, 1);
    assert.equal(imported[1].entries[0].id, 'bench-1765000000000');
    assert.deepEqual(JSON.parse(JSON.stringify(listed)), ['list_brevant_benchmark_history', { limit: 200 }]);
    assert.equal(built.id('benchmarkHistoryBrevantState').textContent, '5000 mesures · Brevant');
    const box = built.id('benchmarkHistoryBrevantBox');
    assert.match(box.textContent, /^5000 mesures conservéesVue calculée sur les 4 plus récentes/);
    assert.equal(box.querySelectorAll('.brevant-history-trend').length, 1);
    assert.match(box.querySelectorAll('.brevant-history-trend')[0].className, /regression/);
    assert.equal(built.id('clearBrevantBenchmarkHistoryBtn').disabled, false);
  });

  test('a page of one entry says so in the singular', async () => {
    const answer = (cmd) => (cmd === 'list_brevant_benchmark_history' ? pageOf(seriesOf([100])) : { schema: 'status' });
    const built = await historyPage({ answer });
    await built.settle();
    assert.match(built.id('benchmarkHistoryBrevantBox').textContent, /^1 mesure conservéeVue calculée sur la plus récente · archive complète conservée/);
  });

  test('a saved run is archived under the id the local history stores it with', async () => {
    const answer = (cmd) => (cmd === 'list_brevant_benchmark_history' ? pageOf([]) : { schema: 'status' });
    const built = await historyPage({ answer });
    await built.settle();
    built.run('saveBenchmarkHistoryEntry({ model: "qwen3:0.6b", success: true, estimated_tokens_per_second: 21 }, "wsl")');
    while (built.calls.filter(([cmd]) => cmd === 'import_brevant_benchmark_history').length < 1) await new Promise(setImmediate);
    const [, args] = built.calls.find(([cmd]) => cmd === 'import_brevant_benchmark_history');
    const stored = JSON.parse(JSON.stringify(built.run('readBenchmarkHistory()[0]')));
    assert.equal(args.entries.length, 1);
    assert.equal(args.entries[0].id, stored.id);
    assert.equal(args.entries[0].runtime, 'wsl');
    assert.equal(args.entries[0].metrics.generation_tokens_per_second, 21);
  });

  test('a refused migration shows its message and keeps the clear available', async () => {
    const answer = (cmd) => {
      if (cmd === 'import_brevant_benchmark_history') throw 'Contrat de mesure Brevant invalide.';
      return pageOf([]);
    };
    const built = await historyPage({ history: [record('phi4', 10)], answer });
    await built.settle();
    assert.equal(built.id('benchmarkHistoryBrevantState').textContent, 'archive indisponible');
    assert.equal(built.id('benchmarkHistoryBrevantBox').textContent, 'Contrat de mesure Brevant invalide.');
    assert.match(built.id('benchmarkHistoryBrevantBox').className, /\berror\b/);
    assert.equal(built.id('copyBrevantBenchmarkHistoryBtn').disabled, true);
    assert.equal(built.id('clearBrevantBenchmarkHistoryBtn').disabled, false);
  });

  test('without the core: the empty archive view, and the clear says it needs the application', async () => {
    const built = await historyPage();
    assert.equal(built.id('benchmarkHistoryBrevantState').textContent, '0 mesure · Brevant');
    await built.run('clearBrevantBenchmarkHistory()');
    assert.equal(built.id('statusText').textContent, 'L’effacement de l’archive Brevant exige la confirmation système de l’application native.');
  });
});
