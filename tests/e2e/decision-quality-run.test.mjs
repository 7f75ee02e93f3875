// The decision-quality bench end to end through the page host: a fake Ollama
// on the fixed port 11434 (inside a private network namespace) lists one
// model and plays a scripted game; the page calls the command through its
// bridge, follows the progress events and gets the core's report text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import {
  doublesBin,
  makeTempDir,
  startFakeOllama,
  withAppPage,
} from './support/page-host.mjs';

const testName = 'decision-quality bench from the page against a fake Ollama on 11434';

const says = (content) => ({ model: 'qwen3:8b', message: { role: 'assistant', content }, done: true });

test(testName, { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const files = {
    tags: { models: [{ name: 'qwen3:8b', digest: 'abcdef0123456789', size: 5225388164 }] },
    show: {
      capabilities: ['completion'],
      details: { format: 'gguf', quantization_level: 'Q4_K_M', parameter_size: '8.2B', family: 'qwen3' },
    },
    // The warm-up, a good move, a reply without action, one that is no JSON, then the same move on.
    'chat-script': [
      {},
      says('{"action":"up","confidence":0.9}'),
      says('{}'),
      says('Je vais vers le haut.'),
      says('{"action":"right","confidence":0.7,"risk":0.2}'),
    ],
  };
  const ollama = await startFakeOllama(dataDir, files);
  try {
    await withAppPage({
      dataDir,
      dialogs: 'accept',
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail' },
    }, async (page, host, browser) => {

      const run = await page.evaluate(async () => {
        const shell = window.__KORVANTA_SHELL__;
        const events = [];
        await shell.event.listen('decision-quality-progress', (event) => events.push(event.payload));
        const request = { model: 'qwen3:8b', runtime: 'native', games: 2 };
        try {
          const answer = await shell.core.invoke('run_decision_quality_bench', { request });
          return { answer, events };
        } catch (error) {
          return { error: String(error), events };
        }
      });
      assert.equal(run.error, undefined);
      assert.equal(typeof run.answer, 'string');
      assert.ok(run.answer.startsWith('{"schema":"korvanta.decision_quality.report.v1","status":"completed",'));
      const report = JSON.parse(run.answer);
      assert.equal(report.runtime, 'ollama');
      assert.equal(report.ollama_version, '0.5.7');
      assert.deepEqual(report.config.seeds, [0, 1]);
      assert.equal(report.model.digest_prefix, 'abcdef012345');
      assert.equal(report.warmup.status, 'ok');
      assert.equal(report.games.length, 2);
      assert.deepEqual(report.summary.invalid_by_reason, { missing_action: 1, no_json: 1 });
      assert.equal(report.games[0].invalid_responses, 2);
      assert.equal(report.games[1].invalid_responses, 0);
      assert.equal(report.games[0].llm_calls, report.games[0].decisions + 2);
      assert.match(report.report_sha256, /^[0-9a-f]{64}$/);
      assert.equal(report.raw_model_output_stored, false);

      // The progress the page saw: the warm-up, then each game from start to end.
      const statuses = run.events.map((event) => event.status);
      assert.equal(statuses[0], 'warmup');
      assert.deepEqual(statuses.filter((s) => s !== 'playing'), [
        'warmup', 'game_started', 'game_finished', 'game_started', 'game_finished',
      ]);
      const finished = run.events.filter((event) => event.status === 'game_finished');
      assert.deepEqual(finished.map((event) => [event.game_index, event.seed, event.decisions, event.outcome]),
        report.games.map((game, index) => [index, game.seed, game.decisions, game.outcome]));
      assert.ok(run.events.filter((e) => e.status === 'playing').every((e) => e.decisions % 10 === 0));
      assert.deepEqual(page.watch.pageErrors, []);

      // Refused in the dialog: the page gets the refusal text.
      await withAppPage({
        dataDir,
        dialogs: 'refuse',
        env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail' },
      }, async (refusedPage) => {
        const refused = await refusedPage.evaluate(() =>
          window.__KORVANTA_SHELL__.core
            .invoke('run_decision_quality_bench', { request: { model: 'qwen3:8b', runtime: 'native', games: 1 } })
            .then((answer) => ({ answer }), (error) => ({ error: String(error) })),
        );
        assert.deepEqual(refused, {
          error: 'benchmark_cancelled_by_user: banc annulé dans la boîte de dialogue système',
        });
      }, { browser });
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
