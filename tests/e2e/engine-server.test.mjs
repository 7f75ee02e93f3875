// The test engine's own contract, on an ephemeral loopback port: the made
// models match their pinned digests, and the Ollama API answers as the
// application expects (details from the GGUF, measured counters, streamed
// and whole answers alike, stop sequences, JSON by grammar, a hang-up that
// stops the generation, pulls with progress, unload and removal).
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeTempDir, waitUntil } from './support/page-host.mjs';
import { STARTER_MODEL as STARTER, assertEngineInstalled, engineDir, engineLibrary } from './support/engine.mjs';

const TINY = 'moteur-essai:tiny';
const SMALL = 'moteur-essai:small';
const ask = (extra = {}) => ({
  model: TINY,
  messages: [{ role: 'user', content: 'Explique la VRAM en une phrase.' }],
  stream: false,
  options: { num_predict: 24, seed: 42, temperature: 0, num_ctx: 1024 },
  ...extra,
});

// The NDJSON objects of a streamed answer.
async function lines(response) {
  return (await response.text()).split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

describe('the test engine behind the Ollama API', () => {
  let started;
  let models;
  let url;
  const post = (route, body) => fetch(url + route, { method: 'POST', body: JSON.stringify(body) });
  const json = async (route, body) => (await (body === undefined ? fetch(url + route) : post(route, body))).json();

  before(async () => {
    assertEngineInstalled();
    const work = makeTempDir('kvh-engine-server-');
    models = await engineLibrary(work, ['tiny', 'small']);
    const { startEngineServer } = await import(path.join(engineDir, 'server.mjs'));
    started = await startEngineServer({ port: 0, store: path.join(work, 'store'), library: path.join(work, 'library') });
    await started.engine.install(TINY, models[0].file);
    url = `http://127.0.0.1:${started.port}`;
  });
  after(async () => {
    if (started) await started.close();
  });

  test('made models have their pinned digests, and the listing and details come from the file', async () => {
    const { SPECS } = await import(path.join(engineDir, 'models.mjs'));
    for (const made of models) assert.equal(made.sha256, SPECS[made.size].sha256);
    const tags = await json('/api/tags');
    assert.deepEqual(tags.models.map((m) => [m.name, m.digest, m.size]), [[TINY, models[0].sha256, models[0].bytes]]);
    const show = await json('/api/show', { model: TINY });
    assert.deepEqual(show.capabilities, ['completion']);
    assert.equal(show.details.format, 'gguf');
    assert.equal(show.model_info['general.architecture'], 'llama');
    assert.equal(show.model_info['llama.block_count'], 2);
    assert.ok(show.model_info['general.parameter_count'] > 0);
    assert.equal((await post('/api/show', { model: 'absent:1b' })).status, 404);
    assert.equal((await json('/api/version')).version.length > 0, true);
  });

  test('a generation is measured, deterministic with a seed, and the same streamed or whole', async () => {
    const whole = await json('/api/chat', ask());
    assert.equal(whole.done, true);
    assert.equal(whole.done_reason, 'length');
    assert.equal(whole.eval_count, 24);
    assert.ok(whole.prompt_eval_count > 8);
    for (const key of ['total_duration', 'load_duration', 'prompt_eval_duration', 'eval_duration']) {
      assert.ok(Number.isInteger(whole[key]) && whole[key] >= 0, key);
    }
    assert.ok(whole.total_duration >= whole.eval_duration + whole.prompt_eval_duration);
    assert.ok(whole.message.content.length > 0);
    assert.equal((await json('/api/chat', ask())).message.content, whole.message.content);

    const streamed = await lines(await post('/api/chat', ask({ stream: true })));
    assert.ok(streamed.length > 2);
    assert.ok(streamed.slice(0, -1).every((line) => line.done === false));
    assert.equal(streamed.map((line) => line.message.content).join(''), whole.message.content);
    assert.equal(streamed.at(-1).eval_count, 24);

    const generated = await json('/api/generate', { model: TINY, prompt: 'Bonjour', stream: false, options: { num_predict: 5 } });
    assert.equal(generated.eval_count, 5);
    assert.equal(typeof generated.response, 'string');

    // A stop sequence ends the answer before it.
    const cut = whole.message.content.slice(6, 9);
    const stopped = await json('/api/chat', ask({ options: { ...ask().options, stop: [cut] } }));
    assert.equal(stopped.done_reason, 'stop');
    assert.equal(stopped.message.content, whole.message.content.slice(0, whole.message.content.indexOf(cut)));
  });

  test('format json or a schema gives a closed JSON object; thinking is refused', async () => {
    const answer = await json('/api/chat', ask({ format: 'json', options: { num_predict: 160, seed: 42, temperature: 0 } }));
    const value = JSON.parse(answer.message.content);
    assert.equal(typeof value, 'object');
    assert.equal(answer.done_reason, 'stop');
    assert.ok(answer.eval_count < 160);
    // A schema as format: its object, each string short enough for a model of
    // random weights to close it.
    const schema = {
      type: 'object',
      properties: { a: { type: 'string' }, b: { type: 'string' } },
      required: ['a', 'b'],
      additionalProperties: false,
    };
    const shaped = await json('/api/chat', ask({ format: schema, options: { num_predict: 400, seed: 42, temperature: 0 } }));
    const fields = JSON.parse(shaped.message.content);
    assert.deepEqual(Object.keys(fields), ['a', 'b']);
    assert.ok(Object.values(fields).every((text) => typeof text === 'string' && text.length <= 48), shaped.message.content);
    assert.equal(shaped.done_reason, 'stop');
    const thinking = await post('/api/chat', ask({ think: true }));
    assert.equal(thinking.status, 400);
    assert.match((await thinking.json()).error, /does not support thinking/);
  });

  test('a client that hangs up stops the generation', async () => {
    const before = started.engine.generations.length;
    const response = await post('/api/chat', ask({ stream: true, options: { num_predict: 4000, num_ctx: 8192 } }));
    const reader = response.body.getReader();
    await reader.read();
    await reader.read();
    await reader.cancel();
    const ended = await waitUntil(() => started.engine.generations.slice(before).find((g) => g.abandoned), 'the abandoned generation', 60_000);
    assert.ok(ended.eval_count < 4000, `stopped after ${ended.eval_count} tokens`);
    // The engine serves the next request.
    assert.equal((await json('/api/chat', ask())).eval_count, 24);
  });

  test('requests at once are served in turn, whatever their context size', async () => {
    const answers = await Promise.all([1024, 2048, 1024].map((num_ctx) => json('/api/chat', ask({ options: { ...ask().options, num_ctx } }))));
    assert.deepEqual(answers.map((a) => [a.eval_count, a.done_reason]), [[24, 'length'], [24, 'length'], [24, 'length']]);
    assert.equal(answers[0].message.content, answers[2].message.content);
  });

  test('a pull of the model the page suggests makes it, and it answers', async () => {
    const progress = await lines(await post('/api/pull', { model: STARTER, stream: true }));
    assert.equal(progress.at(-1).status, 'success', JSON.stringify(progress.at(-1)));
    const listed = (await json('/api/tags')).models.find((m) => m.name === STARTER);
    assert.ok(listed, `${STARTER} is listed after its pull`);
    assert.equal(listed.digest, models[0].sha256, 'made from the tiny model');
    const answer = await json('/api/chat', ask({ model: STARTER }));
    assert.equal(answer.eval_count, 24);
    const removed = await fetch(`${url}/api/delete`, { method: 'DELETE', body: JSON.stringify({ model: STARTER }) });
    assert.equal(removed.status, 200);
  });

  test('a pull copies a made model with progress, then unload and removal', async () => {
    const missing = await lines(await post('/api/pull', { model: 'absent:1b' }));
    assert.match(missing.at(-1).error, /file does not exist/);

    const progress = await lines(await post('/api/pull', { model: SMALL, stream: true }));
    assert.equal(progress[0].status, 'pulling manifest');
    const pulling = progress.filter((line) => line.total);
    assert.ok(pulling.length > 2);
    assert.equal(pulling.at(-1).completed, models[1].bytes);
    assert.ok(pulling.every((line, i) => i === 0 || line.completed >= pulling[i - 1].completed));
    assert.deepEqual(progress.slice(-3).map((line) => line.status), ['verifying sha256 digest', 'writing manifest', 'success']);
    assert.deepEqual((await json('/api/tags')).models.map((m) => [m.name, m.digest]), [[SMALL, models[1].sha256], [TINY, models[0].sha256]]);

    await json('/api/chat', ask());
    assert.deepEqual((await json('/api/ps')).models.map((m) => [m.name, m.size_vram]), [[TINY, 0]]);
    const unloaded = await json('/api/generate', { model: TINY, prompt: '', keep_alive: 0, stream: false });
    assert.equal(unloaded.done_reason, 'unload');
    assert.deepEqual((await json('/api/ps')).models, []);

    const removed = await fetch(`${url}/api/delete`, { method: 'DELETE', body: JSON.stringify({ model: SMALL }) });
    assert.equal(removed.status, 200);
    const again = await fetch(`${url}/api/delete`, { method: 'DELETE', body: JSON.stringify({ model: SMALL }) });
    assert.equal(again.status, 404);
    assert.deepEqual((await json('/api/tags')).models.map((m) => m.name), [TINY]);
  });
});
