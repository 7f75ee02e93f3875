// The bridge script both hosts put before the page's own: each call carries
// the document's mark, an answer to an earlier document's call is dropped,
// a kept answer's ticket goes to its caller, and a call cut while
// the page is being left does not fail at once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const source = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../src/shell/bridge.js'), 'utf8');

// A window for the script: the desktop window's message handler when
// `posted` is given, else the page host's fetch.
function bridgeWindow({ posted, fetch } = {}) {
  const listeners = {};
  const timers = [];
  const window = {
    crypto: { getRandomValues: (bytes) => bytes.fill(171) },
    addEventListener: (name, fn) => (listeners[name] ??= []).push(fn),
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    sessionStorage: { getItem: () => 'token' },
    fetch,
  };
  if (posted) window.webkit = { messageHandlers: { korvanta: { postMessage: (text) => posted.push(JSON.parse(text)) } } };
  window.window = window;
  vm.runInNewContext(source, window);
  return { shell: window.__KORVANTA_SHELL__, fire: (name) => (listeners[name] ?? []).forEach((fn) => fn()), timers };
}

const settledYet = async (promise) => {
  let state = 'pending';
  promise.then(() => (state = 'resolved'), () => (state = 'rejected'));
  await new Promise((resolve) => setImmediate(resolve));
  return state;
};

test('the desktop window: marks, answers of an earlier page dropped, a kept answer\'s ticket to its caller', async () => {
  const posted = [];
  const { shell, timers } = bridgeWindow({ posted });
  const tickets = [];
  const asked = shell.core.invoke('benchmark_ollama', { request: {} }, { keep: 'models-benchmark', held: (ticket) => tickets.push(ticket) });
  const plain = shell.core.invoke('get_app_build_info');
  const page = 'ab'.repeat(16);
  assert.deepEqual(posted, [
    { id: 1, cmd: 'benchmark_ollama', args: { request: {} }, page, keep: 'models-benchmark' },
    { id: 2, cmd: 'get_app_build_info', args: {}, page },
  ]);

  // The same id, from the page of an earlier load: not this page's answer.
  shell.__reply({ id: 1, page: 'cd'.repeat(16), kept: 5, ok: 'stale' });
  assert.equal(await settledYet(asked), 'pending');
  assert.deepEqual(tickets, []);
  shell.__reply({ id: 1, page, kept: 7, ok: { tokens: 1 } });
  assert.deepEqual(tickets, [7], 'given before the answer, for the caller to release once recorded');
  assert.deepEqual(await asked, { tokens: 1 });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(posted.length, 2, 'the bridge releases nothing itself');
  assert.deepEqual(timers, []);
  shell.__reply({ id: 2, page, err: 'non' });
  await assert.rejects(plain, (error) => error === 'non');
});

test('the page host: a call cut while the page is left fails only after a hold', async () => {
  const bodies = [];
  let cut = false;
  const fetch = async (url, init) => {
    const body = JSON.parse(init.body);
    if (url === '/__core/invoke') bodies.push(body);
    if (cut) throw new TypeError('Failed to fetch');
    return { ok: true, json: async () => ({ ...(body.keep ? { kept: 3 } : {}), ok: 'fait' }) };
  };
  const { shell, fire, timers } = bridgeWindow({ fetch });
  const tickets = [];
  assert.equal(await shell.core.invoke('chat_ollama', {}, { keep: 'chat-send', held: (ticket) => tickets.push(ticket) }), 'fait');
  assert.deepEqual(tickets, [3]);
  assert.deepEqual(bodies.map((body) => [body.cmd, body.keep ?? null, body.args]), [['chat_ollama', 'chat-send', {}]]);

  cut = true;
  await assert.rejects(shell.core.invoke('get_app_build_info'), TypeError, 'a page that stays: at once');
  fire('beforeunload');
  const left = shell.core.invoke('benchmark_ollama', {}, { keep: 'models-benchmark' });
  assert.equal(await settledYet(left), 'pending');
  assert.deepEqual(timers.map((timer) => timer.ms), [3000]);
  timers[0].fn();
  await assert.rejects(left, TypeError, 'a page still there after the hold hears of it');
});
