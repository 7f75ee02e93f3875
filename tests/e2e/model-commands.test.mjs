// The model benchmark, chat, install, preflight, unload and removal commands
// through the page host's bridge, against a fake Ollama on the fixed port 11434 (inside a
// private network namespace) natively, and through the WSL stand-in with
// the stand-in Ollama command line.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import {
  doublesBin,
  invokeWithProgress,
  makeTempDir,
  startFakeOllama,
  withAppPage,
} from './support/page-host.mjs';

const testName = 'model commands against a fake Ollama on 11434 and through WSL';

// Runs the calls in the page, each with the progress events it caused.
const callAll = (page, calls) => invokeWithProgress(page, calls, ['model', 'stream', 'message', 'done', 'success']);

test(testName, { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const ollama = await startFakeOllama(dataDir, { tags: { models: [{ name: 'qwen3:8b', size: 5225388164 }, { name: 'llama3:8b', size: 4661224676 }] } });
  try {
    const hostOptions = { dataDir, dialogs: 'accept', env: { PATH: `${doublesBin}:${process.env.PATH}` } };
    await withAppPage(hostOptions, async (page) => {
      const [benchmark, benchmarkWsl, chat, chatWsl, preflight, preflightWsl, install, installWsl, refused, unload,
        unloadWsl, removal, absent, removalWsl] =
        await callAll(page, [
          ['benchmark_ollama', { request: { model: 'llama3:8b', timeout_seconds: 30 } }, false],
          ['benchmark_ollama', { request: { model: 'llama3:8b', timeout_seconds: 30, runtime: 'wsl' } }, false],
          ['chat_ollama', { request: { model: 'llama3:8b', prompt: 'Bonjour ?' } }, false],
          ['chat_ollama', { request: { model: 'llama3:8b', prompt: 'Bonjour ?', runtime: 'wsl' } }, false],
          ['preflight_ollama_install', { request: { model: ' qwen3:8b ' } }, false],
          ['preflight_ollama_install', { request: { model: 'qwen3:8b', runtime: ' Ubuntu ' } }, false],
          ['install_ollama_model', { request: { model: 'llama3.2:3b', timeout_seconds: 1800 } }, true],
          ['install_ollama_model', { request: { model: 'llama3.2:3b', timeout_seconds: 1800, runtime: 'wsl' } }, true],
          ['install_ollama_model', { request: { model: 'llama 3' } }, false],
          ['unload_ollama_model', { model: 'qwen3:8b' }, false],
          ['unload_ollama_model', { model: 'qwen3:8b', runtime: 'wsl' }, false],
          ['delete_ollama_model', { request: { model: 'qwen3:8b', timeout_seconds: 120 } }, true],
          ['delete_ollama_model', { request: { model: 'qwen3:8b', timeout_seconds: 120 } }, true],
          ['delete_ollama_model', { request: { model: 'qwen3:8b', timeout_seconds: 120, runtime: 'wsl' } }, true],
        ]);

      // Both listed by the stand-in `ollama list`; the fake answers every chat with 20 tokens in 2 s: 10 tok/s.
      for (const answer of [benchmark, benchmarkWsl, chat, chatWsl]) {
        assert.equal(answer.error, undefined, answer.error);
        assert.equal(answer.ok.model, 'llama3:8b');
        assert.equal(answer.ok.success, true, JSON.stringify(answer.ok));
        assert.equal(answer.ok.output_preview, 'Bonjour');
        assert.equal(answer.ok.estimated_tokens_per_second, 10);
      }
      for (const answer of [benchmark, chat]) assert.equal(answer.ok.measurement_source, 'ollama_api');
      // Below 12.0 tok/s the benchmark stops after its first measured pass.
      assert.deepEqual(benchmark.ok.measured_runs, [10]);

      for (const [answer, runtime] of [[preflight, 'ollama'], [preflightWsl, 'ollama-wsl']]) {
        assert.equal(answer.error, undefined, answer.error);
        assert.deepEqual(Object.keys(answer.ok), [
          'schema', 'model', 'runtime', 'runtime_ready', 'model_already_installed', 'storage_free_gb',
          'storage_scope', 'storage_source', 'storage_path_exposed', 'checked_at_ms',
        ]);
        assert.equal(answer.ok.schema, 'korvanta.install_safety_preflight.v1');
        assert.equal(answer.ok.model, 'qwen3:8b');
        assert.equal(answer.ok.runtime, runtime);
        assert.equal(answer.ok.runtime_ready, true);
        assert.equal(answer.ok.storage_path_exposed, false);
      }

      const pulled = 'llama3.2:3b';
      assert.equal(install.error, undefined, install.error);
      assert.deepEqual(Object.keys(install.ok), ['model', 'success', 'elapsed_ms', 'output_preview', 'error', 'created_at_ms']);
      assert.equal(install.ok.success, true);
      assert.equal(install.ok.output_preview, 'Installation terminée via API Ollama.');
      assert.equal(install.ok.error, null);
      assert.deepEqual(install.events, [
        [pulled, 'ollama', 'Serveur Ollama local connecté · téléchargement via API', false, false],
        [pulled, 'ollama', 'pulling manifest', false, false],
        [pulled, 'ollama', 'pulling 2bada8a7 · 45\u00a0%', false, false],
        [pulled, 'ollama', 'verifying sha256 digest', false, false],
        [pulled, 'ollama', 'writing manifest', false, false],
        [pulled, 'ollama', 'success', false, false],
        [pulled, 'ok', 'Installation terminée.', true, true],
      ]);
      assert.equal(installWsl.ok?.success, true, JSON.stringify(installWsl));
      assert.deepEqual(installWsl.events[0], [pulled, 'cmd', 'ollama-wsl pull llama3.2:3b', false, false]);
      assert.deepEqual(installWsl.events.at(-1), [pulled, 'ok', 'Installation terminée.', true, true]);
      assert.match(refused.error, /Nom de modèle Ollama invalide\./);
      assert.deepEqual(refused.events, []);

      for (const answer of [unload, unloadWsl]) assert.deepEqual(answer.ok, { model: 'qwen3:8b', unloaded: true });

      assert.equal(removal.ok?.success, true, JSON.stringify(removal));
      assert.equal(removal.ok.output_preview, 'qwen3:8b supprimé via API Ollama.');
      assert.deepEqual(removal.events, [
        ['qwen3:8b', 'cmd', 'API Ollama : suppression', false, false],
        ['qwen3:8b', 'ok', 'Modèle supprimé.', true, true],
      ]);
      assert.equal(absent.ok?.success, false, JSON.stringify(absent));
      assert.equal(absent.ok.error, 'qwen3:8b est absent de ce serveur Ollama.');
      assert.deepEqual(absent.events.at(-1), ['qwen3:8b', 'erreur', 'Suppression incomplète.', true, false]);
      assert.equal(removalWsl.ok?.success, true, JSON.stringify(removalWsl));
      assert.deepEqual(removalWsl.events[0], ['qwen3:8b', 'cmd', 'ollama-wsl rm qwen3:8b', false, false]);
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
