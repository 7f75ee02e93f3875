// The page host's command channel under long calls: 64 chats against an
// Ollama that never answers in time (on the fixed port 11434, inside a
// private network namespace) while short calls come one after another.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  hostInvoke,
  makeTempDir,
  startFakeOllama,
  startPageHost,
} from './support/page-host.mjs';

const testName = 'short calls are answered at once while 64 chats wait for a slow Ollama';

test(testName, { timeout: 120_000 }, async () => {
  const dataDir = makeTempDir('kvh-command-channel-');
  const ollama = await startFakeOllama(dataDir, { tags: { models: [{ name: 'llama3:8b', size: 4661224676 }] } }, [
    '--mode',
    'slow',
  ]);
  const host = await startPageHost({ dataDir });
  try {
    const sent = Date.now();
    // A chat whose call fails is kept with the cause, read below.
    const chats = Array.from({ length: 64 }, () =>
      hostInvoke(host, 'chat_ollama', { request: { model: 'llama3:8b', prompt: 'Bonjour ?', timeout_seconds: 10 } }).then(
        (answer) => ({ answer, after: Date.now() - sent }),
        (error) => ({ failed: `${error.message} after ${Date.now() - sent} ms` }),
      ),
    );
    const slowest = [];
    for (let call = 0; call < 20; call += 1) {
      const start = Date.now();
      const info = await hostInvoke(host, 'get_app_build_info');
      slowest.push(Date.now() - start);
      assert.equal(typeof info.ok.app_version, 'string', JSON.stringify(info));
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    // A short call that waited for a chat's worker would wait at least the
    // chat's first bounded step (10 s: the slow Ollama answers in 30 s); the
    // bound leaves room for the burst of 64 connections on a busy machine.
    assert.ok(Math.max(...slowest) < 8000, `short calls took ${slowest.join(', ')} ms`);

    // The chats ran side by side, each in its own time (a probe, the model's
    // details, then the chat, each bounded): none waited for a place, which
    // would have put the last ones a whole chat after the first, at twice its
    // time or later. A busy machine spreads the ends below that (1.84 seen).
    const ended = await Promise.all(chats);
    assert.deepEqual(ended.filter(({ failed }) => failed).map(({ failed }) => failed), []);
    for (const { answer } of ended) assert.ok(answer.err !== undefined || answer.ok?.success === false, JSON.stringify(answer));
    const times = ended.map(({ after }) => after).sort((a, b) => a - b);
    assert.ok(times.at(-1) < times[0] * 2, `the chats ended after ${times.join(', ')} ms`);
  } finally {
    await host.stop();
    await ollama.stop();
  }
});
