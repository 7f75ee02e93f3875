// The test engine of tests/engine for the browser tests: its made models (a
// cached library), its Ollama-compatible server started as a child process,
// and the folder of its Ollama command line.
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';

import { repoRoot } from './page-host.mjs';

export const engineDir = path.join(repoRoot, 'tests', 'engine');
// The engine's `ollama` command line (list, pull, rm... over its API).
export const engineBin = path.join(engineDir, 'bin');

// The first test model the page suggests (its home step, header button and
// Ollama commands card), read from the page's source: the engine makes it
// on its pull.
export const STARTER_MODEL = /export const STARTER_MODEL = "([^"]+)"/.exec(
  fs.readFileSync(path.join(repoRoot, 'ui', 'app', 'shared', 'model-refs.js'), 'utf8'))[1];

export function assertEngineInstalled() {
  if (!fs.existsSync(path.join(engineDir, 'node_modules', 'node-llama-cpp'))) {
    throw new Error('the test engine is not installed in tests/engine: run scripts/setup');
  }
}

// A library folder under WORK holding the made models of SIZES. Resolves
// with their { size, name, file, sha256, bytes }.
export async function engineLibrary(work, sizes) {
  const { ensureLibrary } = await import(path.join(engineDir, 'models.mjs'));
  return ensureLibrary(path.join(work, 'library'), sizes);
}

// Starts the engine's server on 127.0.0.1:PORT over STORE (its installed
// models) with INSTALL already in it. Resolves with { port, url, stop() }.
export async function startEngine({ work, port = 11434, install = [] }) {
  assertEngineInstalled();
  const args = [
    path.join(engineDir, 'server.mjs'),
    '--port', String(port),
    '--store', path.join(work, 'store'),
    '--library', path.join(work, 'library'),
    '--threads', '1',
  ];
  if (install.length) args.push('--install', install.join(','));
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  const lines = readline.createInterface({ input: child.stdout });
  const listening = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`test engine printed nothing within 60 s\n${stderr}`)), 60_000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      const m = /^listening (\d+)$/.exec(line);
      if (m) resolve(Number(m[1]));
      else reject(new Error(`test engine: unexpected first line ${line}\n${stderr}`));
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`test engine exited (${code}) before listening\n${stderr}`));
    });
  });
  const url = `http://127.0.0.1:${listening}`;
  return {
    port: listening,
    url,
    stderr: () => stderr,
    api: async (pathname, body) => {
      const answer = await fetch(url + pathname, body ? { method: 'POST', body: JSON.stringify(body) } : {});
      return answer.json();
    },
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(killer);
    },
  };
}
