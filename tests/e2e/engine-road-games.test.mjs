// Two short decision-quality games from the page against the real test
// engine (tests/engine) on 127.0.0.1:11434 inside a private network
// namespace: real replies, JSON by the grammar of format "json". The rest of
// the native road is in engine-road.test.mjs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { TINY, describeName, withEngineHost } from './support/engine-road.mjs';

const gamesName = 'the page against the engine on 11434: decision quality';

describe(describeName, () => {
  test(gamesName, { timeout: 600_000 }, async () => {
    await withEngineHost(async (page, engine, work, models) => {
      const tiny = models.find((m) => m.size === 'tiny');
      const run = await page.evaluate(async (model) => {
        const request = { model, runtime: 'native', games: 2, max_decisions: 20, move_timeout_seconds: 60 };
        try {
          return { answer: await window.__KORVANTA_SHELL__.core.invoke('run_decision_quality_bench', { request }) };
        } catch (error) {
          return { error: String(error) };
        }
      }, TINY);
      assert.equal(run.error, undefined, run.error);
      const report = JSON.parse(run.answer);
      assert.equal(report.status, 'completed');
      assert.equal(report.warmup.status, 'ok');
      assert.equal(report.games.length, 2);
      assert.equal(report.model.digest_prefix, tiny.sha256.slice(0, 12));
      // The replies are JSON objects (the grammar of format "json"), meaningless as moves.
      const invalid = report.summary.invalid_by_reason;
      assert.equal(invalid.empty ?? 0, 0, JSON.stringify(invalid));
      assert.equal(invalid.no_json ?? 0, 0, JSON.stringify(invalid));
      for (const game of report.games) {
        assert.ok(game.decisions > 0 && game.llm_calls >= game.decisions, JSON.stringify(game));
        assert.equal(game.timeout_retries, 0, JSON.stringify(game));
        assert.ok(game.invalid_responses <= game.llm_calls, JSON.stringify(game));
      }
    });
  });
});
