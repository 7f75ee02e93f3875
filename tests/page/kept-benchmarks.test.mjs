// The panels that run benchmark_ollama in a sequence (comparison, workshop
// session, measured recommendation): a page restarted during a call takes
// that call's kept answer and saves the history entry the run would have
// saved, without the sequence's own record.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { modelPage } from './support/model-page.mjs';
import { memoryStorage, uiDir } from './support/fake-page.mjs';

const HISTORY_KEY = 'korvanta.localHelmora.benchmarkHistory.v1';
const SESSION_KEY = 'korvanta.localHelmora.measurementSession.v1';
const SEQUENCE_KEYS = ['korvanta.localHelmora.lastArenaRun.v1', 'korvanta.localHelmora.recommendationRun.v2'];
const WORKSHOP_SCRIPT = fs.readFileSync(path.join(uiDir, 'workshop.js'), 'utf8');

const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

const scan = () => ({
  machine_key: 'm-1',
  name: 'Poste test',
  ram_gb: 32,
  vram_gb: 12,
  gpu_name: 'NVIDIA GeForce RTX 3060',
  runtimes: { ollama: { installed: true, version: '0.12.3', source: 'ollama' }, ollama_wsl: { installed: false } },
  installed_models: [
    { model_name: 'qwen3', model_tag: '0.6b', source: 'ollama', size_gb: 0.5 },
    { model_name: 'mistral', model_tag: '7b', source: 'ollama', size_gb: 4.1 },
  ],
});

// One page of the window on STORAGE (kept across a restart), scanned, with
// the three panels; ANSWER(name, args) stands in for the core.
function windowPage(storage, answer) {
  const calls = [];
  let tickets = 0;
  const invoke = async (name, args, options) => {
    // The benchmark archive reads the core on its own.
    if (name.endsWith('_brevant_benchmark_history')) return null;
    calls.push({ name, args: plain(args), options: plain(options) });
    if (name === 'check_compatibility') return { compatibility: { compatible: [] } };
    if (name === 'unload_ollama_model') return {};
    try {
      return await answer(name, args);
    } finally {
      // a kept call's ticket, as the bridge gives it with the answer
      options?.held?.((tickets += 1));
    }
  };
  const built = modelPage({ storage, standIns: WORKSHOP_SCRIPT, shell: { core: { invoke, listen: async () => {} } } });
  for (const file of ['app/panels/arena/arena.js', 'app/panels/measurement/measurement.js', 'app/panels/workshop/workshop.js']) built.page.load(file);
  built.page.context.__scan = scan();
  built.run('state.scan = __scan; installWorkshopSession();');
  built.page.context.confirm = () => true;
  return { ...built, calls };
}

async function until(what, done) {
  for (let turn = 0; turn < 200 && !done(); turn += 1) await new Promise((resolve) => setImmediate(resolve));
  assert.ok(done(), 'waited for ' + what);
}

const history = (storage) => JSON.parse(storage.getItem(HISTORY_KEY) || '[]');

const REFUSAL = 'Ollama a fermé la connexion';
const SITES = [
  {
    site: 'comparison',
    start: 'runAutomaticArena()',
    tag: 'arena-model',
    model: 'qwen3:0.6b',
    // what the run's page would have saved with the answer
    context: "({ ...arenaPreflightFields(arenaPreflightState(), 'qwen3:0.6b'), benchmark_protocol: ARENA_OBJECTIVE_PROTOCOL, machine_key: 'm-1' })",
    said: (outcome) =>
      `Micro-test Comparaison de qwen3:0.6b repris après la relance de la page : ${outcome}. La campagne s'est arrêtée là : relance la comparaison pour classer les modèles.`,
  },
  {
    site: 'workshop session',
    start: "lookup('setBenchmarkFormText')('prompt', 'Décris ta machine'); proposeWorkshopSession().then(() => startWorkshopSession())",
    tag: 'workshop-measure',
    model: 'qwen3:0.6b',
    context: "({ prompt: 'Décris ta machine', runtime: 'native' })",
    said: (outcome) =>
      `Mesure atelier de qwen3:0.6b reprise après la relance de la page : ${outcome}. La séance s'est arrêtée là : propose-la de nouveau pour mesurer les modèles suivants.`,
  },
  {
    site: 'measured recommendation',
    start: "runRecommendationEngine('chat')",
    tag: 'recommendation-measure',
    model: 'mistral:7b',
    context: "({ benchmark_protocol: 'korvanta.recommendation.v2', resource_estimates: recommendationEngineCandidates('chat').find((c) => c.ref === 'mistral:7b').resources })",
    proof: { profile: 'chat', passed_count: 7 },
    said: (outcome) =>
      `Test Chat de mistral:7b repris après la relance de la page : ${outcome}. La comparaison s'est arrêtée là : relance-la pour obtenir la décision.`,
  },
];

// Each site once answered, once refused.
const CASES = SITES.flatMap((site) => [
  { ...site, ok: true },
  { ...site, ok: false },
]);

describe('a benchmark of a run kept across a page restart', () => {
  for (const row of CASES) {
    test(`${row.site}: the ${row.ok ? 'answer' : 'refusal'} that came after the restart joins the history`, async () => {
      const storage = memoryStorage();
      // The first page starts the run; its first call never answers there.
      const first = windowPage(storage, (name) => (name === 'benchmark_ollama' ? new Promise(() => {}) : Promise.reject(`Command ${name} not found`)));
      first.run(row.start);
      const sent = () => first.calls.find((call) => call.name === 'benchmark_ollama');
      await until('the first benchmark call', sent);
      const { args, options } = sent();
      assert.deepEqual(options, { keep: row.tag });
      assert.equal(args.request.model, row.model);
      assert.deepEqual(history(storage), []);
      const session = JSON.parse(storage.getItem(SESSION_KEY)).id;
      const context = plain(first.run(row.context));

      // The page after it takes the call's answer from the core.
      const answer = {
        model: row.model,
        success: true,
        estimated_tokens_per_second: 42.14,
        output_preview: row.proof ? '' : 'sans JSON',
      };
      const second = windowPage(storage, (name) => {
        if (name !== 'plugin:kept|take') return Promise.reject(`Command ${name} not found`);
        if (row.proof) answer.output_preview = second.run("recommendationDemoAnswer('chat')");
        const kept = { tag: row.tag, command: 'benchmark_ollama', args };
        return { answers: [row.ok ? { ...kept, ok: answer } : { ...kept, err: REFUSAL }], pending: 0 };
      });
      await second.run('takeKeptAnswers()');

      const entries = history(storage);
      assert.equal(entries.length, 1);
      const [entry] = entries;
      assert.equal(entry.model, row.model);
      assert.equal(entry.success, row.ok);
      assert.equal(entry.session_id, session, 'the entry belongs to the measurement session of the run');
      for (const [name, value] of Object.entries(context)) assert.deepEqual(entry[name], value, name);
      if (row.ok) assert.equal(entry.estimated_tokens_per_second, 42.14);
      else assert.equal(entry.error, REFUSAL);
      if (row.proof && row.ok) {
        for (const [name, value] of Object.entries(row.proof)) assert.equal(entry.recommendation_proof[name], value, name);
      }
      const outcome = row.ok ? '42,1 tok/s' + (row.proof ? ', 7/7 preuves validées pour Chat' : '') : `échec (${REFUSAL})`;
      assert.equal(second.id('statusText').textContent, row.said(outcome));
      assert.equal(second.id('statusText').className, row.ok ? 'ok' : 'warn');
      // Nothing runs again and the sequence's own record is not made up.
      assert.deepEqual(second.calls.map((call) => call.name), ['plugin:kept|take']);
      for (const key of SEQUENCE_KEYS) assert.equal(storage.getItem(key), null, key);
    });
  }
});

describe("the page's own answer", () => {
  for (const row of SITES) {
    test(`${row.site}: each is let go by the core once its history entry is saved`, async () => {
      const storage = memoryStorage();
      // the entries saved when each release came
      const saved = [];
      const page = windowPage(storage, (name) => {
        if (name === 'benchmark_ollama') {
          const preview = row.proof ? page.run("recommendationDemoAnswer('chat')") : 'sans JSON';
          return { model: row.model, success: true, estimated_tokens_per_second: 42.14, output_preview: preview };
        }
        if (name === 'plugin:kept|release') return saved.push(history(storage).length) && null;
        return Promise.reject(`Command ${name} not found`);
      });
      page.run(row.start);
      await until('a release', () => saved.length > 0);
      await until('the run', () => saved.length === page.calls.filter((call) => call.name === 'benchmark_ollama').length);
      assert.deepEqual(saved, saved.map((_, index) => index + 1));
    });
  }
});

describe('a refusal kept across a page restart', () => {
  // The time the call ran is not known after the restart: a time-out ran to
  // the call's own bound.
  for (const row of SITES.filter((site) => site.site !== 'workshop session')) {
    test(`${row.site}: a time-out is saved as having run to the call's bound`, async () => {
      const storage = memoryStorage();
      const args = { request: { model: row.model, prompt: 'x', timeout_seconds: 75 } };
      const page = windowPage(storage, () => ({
        answers: [{ tag: row.tag, command: 'benchmark_ollama', args, err: 'OLLAMA_TIMEOUT : délai de 75 s atteint' }],
        pending: 0,
      }));
      await page.run('takeKeptAnswers()');
      const [entry] = history(storage);
      assert.deepEqual([entry.timed_out, entry.elapsed_ms], [true, 75000]);
      assert.equal(page.id('statusText').className, 'warn');
    });
  }
});
