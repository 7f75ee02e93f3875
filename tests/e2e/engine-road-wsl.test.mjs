// The model commands through the WSL stand-in against the real test engine
// (tests/engine) on 127.0.0.1:11434 inside a private network namespace:
// benchmark, chat, install, unload and removal, as engine-road.test.mjs runs
// them natively from the page. The engine's speeds are noise on a shared
// machine: no test reads them as more than present.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { SMALL, TINY, assertMeasured, describeName, invokeAll, withEngineHost } from './support/engine-road.mjs';

const wslName = 'the model commands against the engine through the WSL stand-in';

describe(describeName, () => {
  test(wslName, { timeout: 600_000 }, async () => {
    await withEngineHost(async (page, engine) => {
      const [benchmark, chat, install, unload, removal] = await invokeAll(page, [
        ['benchmark_ollama', { request: { model: TINY, timeout_seconds: 60, runtime: 'wsl' } }, false],
        ['chat_ollama', { request: { model: TINY, prompt: 'Bonjour ?', runtime: 'wsl' } }, false],
        ['install_ollama_model', { request: { model: SMALL, timeout_seconds: 600, runtime: 'wsl' } }, true],
        ['unload_ollama_model', { model: TINY, runtime: 'wsl' }, false],
        ['delete_ollama_model', { request: { model: SMALL, timeout_seconds: 120, runtime: 'wsl' } }, true],
      ]);
      assert.equal(benchmark.error, undefined, benchmark.error);
      assertMeasured(benchmark.ok, 'WSL benchmark');
      assert.equal(chat.error, undefined, chat.error);
      assert.equal(chat.ok.success, true, JSON.stringify(chat.ok));
      assert.ok(chat.ok.eval_count > 0);

      // The pull goes through `wsl.exe ollama pull`: the engine's command line.
      assert.equal(install.ok?.success, true, JSON.stringify(install));
      assert.deepEqual(install.events[0], ['cmd', `ollama-wsl pull ${SMALL}`, false, false]);
      assert.ok(install.events.some(([stream, message]) => stream === 'ollama' && /^success$|verifying sha256 digest/.test(message)),
        JSON.stringify(install.events));
      assert.deepEqual(install.events.at(-1), ['ok', 'Installation terminée.', true, true]);

      assert.deepEqual(unload.ok, { model: TINY, unloaded: true }, unload.error);
      assert.deepEqual((await engine.api('/api/ps')).models, []);
      assert.equal(removal.ok?.success, true, JSON.stringify(removal));
      assert.deepEqual(removal.events[0], ['cmd', `ollama-wsl rm ${SMALL}`, false, false]);
      assert.deepEqual((await engine.api('/api/tags')).models.map((m) => m.name), [TINY]);
    });
  });
});
