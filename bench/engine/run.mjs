// The application's measured benchmark against the test engine (llama.cpp on
// the CPU behind the Ollama API, tests/engine) for the three made model
// sizes, beside the engine's own figures measured directly in the same run
// with the same request, so that the cost of the application's whole
// measurement path (the page host's command, the core, HTTP, the details
// and placement requests of each pass) reads as a ratio. Run by hand:
//
//   node bench/engine/run.mjs [tiny] [small] [medium] [--threads N] [--rounds N]
//
// It runs itself again inside a private network namespace (the core talks
// to 127.0.0.1:11434), starts the engine there and the page host of
// KVH_BUILD_DIR (build/app when it holds one, else build/test), and prints
// one table. Tokens per second are the engine's counters (eval_count over
// eval_duration); wall times are the client's.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const thisFile = fileURLToPath(import.meta.url);
const repoRoot = path.resolve(path.dirname(thisFile), '../..');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const threads = option('--threads', 1);
const rounds = option('--rounds', 1);
const sizes = args.filter((a, i) => !a.startsWith('--') && !(i > 0 && args[i - 1].startsWith('--')));
if (!sizes.length) sizes.push('tiny', 'small', 'medium');

if (!process.env.KVH_IN_NETNS) {
  const run = spawnSync('unshare', ['-rn', 'sh', '-c', 'ip link set lo up && KVH_IN_NETNS=1 exec "$0" "$@"', process.execPath, thisFile, ...args], {
    stdio: 'inherit',
  });
  process.exit(run.status ?? 1);
}

if (!process.env.KVH_BUILD_DIR) {
  process.env.KVH_BUILD_DIR = fs.existsSync(path.join(repoRoot, 'build/app/bin/kvh_page_host')) ? 'build/app' : 'build/test';
}
const { startPageHost, hostInvoke } = await import(path.join(repoRoot, 'tests/e2e/support/page-host.mjs'));
const { ensureLibrary, modelName } = await import(path.join(repoRoot, 'tests/engine/models.mjs'));

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-engine-bench-'));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const rssMb = (pid) => {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
};

let engine;
let host;
try {
  const madeAt = Date.now();
  ensureLibrary(path.join(work, 'library'), sizes);
  const madeMs = Date.now() - madeAt;
  engine = spawn(process.execPath, [
    path.join(repoRoot, 'tests/engine/server.mjs'), '--port', '11434', '--store', path.join(work, 'store'),
    '--library', path.join(work, 'library'), '--threads', String(threads), '--install', sizes.map(modelName).join(','),
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    readline.createInterface({ input: engine.stdout }).once('line', (line) => (/^listening /.test(line) ? resolve() : reject(new Error(line))));
    engine.once('exit', (code) => reject(new Error(`engine exited ${code}`)));
  });
  host = await startPageHost({ dataDir: path.join(work, 'data'), dialogs: 'accept', env: { PATH: process.env.PATH } });

  const chat = async (body) => {
    const started = process.hrtime.bigint();
    const answer = await (await fetch('http://127.0.0.1:11434/api/chat', { method: 'POST', body: JSON.stringify(body) })).json();
    return { answer, wallMs: Number(process.hrtime.bigint() - started) / 1e6 };
  };

  // Each side starts with the model out of memory, so both count its load.
  const unload = (model) =>
    fetch('http://127.0.0.1:11434/api/generate', { method: 'POST', body: JSON.stringify({ model, prompt: '', keep_alive: 0, stream: false }) });

  const rows = [];
  for (const size of sizes) {
    const model = modelName(size);
    for (let round = 0; round < rounds; round += 1) {
      await unload(model);
      // The application: warm-up and three measured passes, through the page host's command.
      const appStarted = process.hrtime.bigint();
      const outcome = await hostInvoke(host, 'benchmark_ollama', { request: { model, timeout_seconds: 300 } });
      const appWallMs = Number(process.hrtime.bigint() - appStarted) / 1e6;
      if (!outcome.ok) throw new Error(`${model}: ${outcome.error ?? JSON.stringify(outcome)}`);
      const result = outcome.ok;

      // The engine directly: the same warm-up and passes, the same body.
      const body = (numPredict) => ({
        model, messages: [{ role: 'user', content: result.prompt }], stream: false, think: false, keep_alive: '2m',
        options: { num_ctx: 2048, num_predict: numPredict, seed: 42, temperature: 0 },
      });
      await unload(model);
      const directStarted = process.hrtime.bigint();
      const warmup = await chat(body(1));
      const passes = [];
      for (let i = 0; i < result.measured_runs.length; i += 1) passes.push(await chat(body(192)));
      const directWallMs = Number(process.hrtime.bigint() - directStarted) / 1e6;
      const directRates = passes.map(({ answer }) => answer.eval_count / (answer.eval_duration / 1e9));

      rows.push({
        model,
        'app tok/s': result.estimated_tokens_per_second,
        'engine tok/s': Math.round(median(directRates) * 10) / 10,
        'prompt tok/s': result.prompt_tokens_per_second,
        passes: result.measured_runs.length,
        'app run ms': Math.round(appWallMs),
        'direct run ms': Math.round(directWallMs),
        'overhead ratio': Math.round((appWallMs / directWallMs) * 1000) / 1000,
        'app pass − engine total ms': result.elapsed_ms - result.total_duration_ms,
        'load ms': Math.round(warmup.answer.load_duration / 1e6),
        'engine RSS MB': Math.round(rssMb(engine.pid)),
      });
    }
  }
  console.log(`made models ${madeMs} ms (cached when 0-ish); engine threads ${threads}; page host ${process.env.KVH_BUILD_DIR}`);
  console.table(rows);
} finally {
  if (host) await host.stop();
  if (engine && engine.exitCode === null) {
    engine.kill('SIGTERM');
    await new Promise((resolve) => engine.once('exit', resolve));
  }
  fs.rmSync(work, { recursive: true, force: true });
}
