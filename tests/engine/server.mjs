// An Ollama-compatible HTTP server over a real inference engine
// (node-llama-cpp's prebuilt CPU build of llama.cpp), for end-to-end tests
// and benchmarks with the made models. Test tooling only.
//
// It serves GET /api/version, /api/tags, /api/ps, POST /api/show,
// /api/chat, /api/generate (streamed NDJSON or one object), /api/pull (from
// a folder of made models, with progress lines; a model the page suggests,
// qwen3:0.6b, is made on its first pull) and DELETE /api/delete. The
// counters of a generation are measured on the engine: prompt and eval
// counts, their durations, the load and total durations.
//
//   node server.mjs --store DIR --library DIR [--port 11434] [--host 127.0.0.1]
//                   [--install tiny,small] [--threads 1]
// prints "listening PORT" once it accepts connections. With
// KVH_ENGINE_REQUEST_LOG=FILE it appends each request to FILE as one JSON
// line { method, path, body } (the body's text as received).
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { ensureSuggested, fileSha256 } from './models.mjs';

export const ENGINE_VERSION = '0.12.6';
// The made models never end by themselves: without num_predict a
// generation stops there, as "length".
const DEFAULT_NUM_PREDICT = 256;
const DEFAULT_NUM_CTX = 4096;
const DEFAULT_KEEP_ALIVE_MS = 5 * 60_000;
// format "json": one flat object of at most three short members, so that a
// model with random weights closes it well inside the bench's output cap.
const JSON_GRAMMAR = String.raw`
root ::= "{" ws member ("," ws member){0,2} ws "}"
member ::= key ws ":" ws value
key ::= "\"" [a-zA-Z_ ]{1,12} "\""
value ::= key | number | "true" | "false" | "null"
number ::= "-"? [0-9]{1,3} ("." [0-9]{1,3})?
ws ::= " "?
`;

// format given as a JSON schema (an object): the answer follows it, as
// Ollama's structured outputs do, with every string kept short for the same
// reason as above.
const SCHEMA_STRING_MAX = 48;
const isSchema = (format) => format !== null && typeof format === 'object' && !Array.isArray(format);
function boundedSchema(schema) {
  if (Array.isArray(schema)) return schema.map(boundedSchema);
  if (schema === null || typeof schema !== 'object') return schema;
  const out = Object.fromEntries(Object.entries(schema).map(([key, value]) => [key, boundedSchema(value)]));
  if (out.type === 'string' && out.maxLength === undefined) out.maxLength = SCHEMA_STRING_MAX;
  return out;
}

let enginePromise = null;
async function engine() {
  if (!enginePromise) {
    enginePromise = (async () => {
      const llamaCpp = await import('node-llama-cpp');
      const llama = await llamaCpp.getLlama({ gpu: false, build: 'never', logLevel: llamaCpp.LlamaLogLevel.error });
      return { llama, llamaCpp };
    })();
  }
  return enginePromise;
}

// "name:tag" in lower case, ":latest" when no tag is given.
export function normalizeName(name) {
  const out = String(name ?? '').trim().toLowerCase();
  return out.includes(':') ? out : `${out}:latest`;
}
const fileKey = (name) => normalizeName(name).replace(/[^a-z0-9._-]/g, '-');

// keep_alive as milliseconds: a number of seconds or "5m", "30s", "1h";
// negative keeps the model loaded.
function keepAliveMs(value) {
  if (value === undefined || value === null || value === '') return DEFAULT_KEEP_ALIVE_MS;
  if (typeof value === 'number') return value < 0 ? Infinity : value * 1000;
  const m = /^(-?\d+(?:\.\d+)?)(ms|s|m|h)?$/.exec(String(value).trim());
  if (!m) return DEFAULT_KEEP_ALIVE_MS;
  const n = Number(m[1]);
  if (n < 0) return Infinity;
  return n * { ms: 1, s: 1000, m: 60_000, h: 3_600_000 }[m[2] || 's'];
}

function parameterSize(count) {
  if (count >= 1e9) return `${(count / 1e9).toFixed(1)}B`;
  if (count >= 1e6) return `${(count / 1e6).toFixed(1)}M`;
  return `${(count / 1e3).toFixed(1)}K`;
}

export class EngineServer {
  constructor({ store, library, threads = 1, requestLog = process.env.KVH_ENGINE_REQUEST_LOG || null }) {
    this.store = store;
    this.library = library;
    this.threads = threads;
    this.requestLog = requestLog;
    this.generations = []; // { model, eval_count, done_reason, abandoned } of each generation, in order
    this.loaded = new Map(); // name -> { name, manifest, model, context, sequence, numCtx, expiresAt, timer }
    // Loads, unloads and generations run one at a time, as on one thread.
    this.turn = Promise.resolve();
    fs.mkdirSync(store, { recursive: true });
  }

  // --- installed models: <store>/<key>.gguf and <store>/<key>.json
  manifestPath(name) { return path.join(this.store, `${fileKey(name)}.json`); }
  blobPath(name) { return path.join(this.store, `${fileKey(name)}.gguf`); }
  libraryPath(name) {
    const [family, tag] = normalizeName(name).split(':');
    return path.join(this.library, `${family}-${tag}.gguf`);
  }

  installed() {
    return fs.readdirSync(this.store)
      .filter((f) => f.endsWith('.json'))
      .map((f) => JSON.parse(fs.readFileSync(path.join(this.store, f), 'utf8')))
      .sort((a, b) => a.name.localeCompare(b.name));
  }
  manifest(name) {
    try {
      return JSON.parse(fs.readFileSync(this.manifestPath(name), 'utf8'));
    } catch {
      return null;
    }
  }

  // Reads the GGUF header for /api/show and the listing.
  async describe(file) {
    const { llamaCpp } = await engine();
    const info = await llamaCpp.readGgufFileInfo(file, { sourceType: 'filesystem', readTensorInfo: true, logWarnings: false });
    const meta = info.metadata;
    const arch = meta.general.architecture;
    const a = meta[arch] || {};
    const parameters = (info.fullTensorInfo || info.tensorInfo || []).reduce(
      (sum, t) => sum + t.dimensions.reduce((x, y) => x * Number(y), 1), 0);
    const details = {
      parent_model: '',
      format: 'gguf',
      family: arch,
      families: [arch],
      parameter_size: parameterSize(parameters),
      quantization_level: meta.general.file_type === 1 ? 'F16' : 'F32',
    };
    const modelInfo = {
      'general.architecture': arch,
      'general.name': meta.general.name,
      'general.file_type': meta.general.file_type,
      'general.parameter_count': parameters,
      [`${arch}.context_length`]: a.context_length,
      [`${arch}.embedding_length`]: a.embedding_length,
      [`${arch}.block_count`]: a.block_count,
      [`${arch}.feed_forward_length`]: a.feed_forward_length,
      [`${arch}.attention.head_count`]: a.attention?.head_count,
      [`${arch}.attention.head_count_kv`]: a.attention?.head_count_kv,
      [`${arch}.vocab_size`]: a.vocab_size,
      'tokenizer.ggml.model': meta.tokenizer?.ggml?.model,
    };
    return { details, modelInfo, contextLength: Number(a.context_length) || DEFAULT_NUM_CTX };
  }

  // Installs SOURCE (a made GGUF) as NAME without a pull.
  async install(name, source) {
    const blob = this.blobPath(name);
    try {
      fs.linkSync(source, blob);
    } catch {
      fs.copyFileSync(source, blob);
    }
    await this.writeManifest(name, blob, fileSha256(blob));
  }
  async writeManifest(name, blob, digest) {
    const { details, modelInfo, contextLength } = await this.describe(blob);
    const manifest = {
      name: normalizeName(name),
      model: normalizeName(name),
      modified_at: new Date().toISOString(),
      size: fs.statSync(blob).size,
      digest,
      details,
      model_info: modelInfo,
      context_length: contextLength,
    };
    const partial = `${this.manifestPath(name)}.part`;
    fs.writeFileSync(partial, JSON.stringify(manifest));
    fs.renameSync(partial, this.manifestPath(name));
    return manifest;
  }

  // --- loading
  async load(name, numCtx) {
    const key = normalizeName(name);
    let entry = this.loaded.get(key);
    const started = process.hrtime.bigint();
    if (entry && entry.numCtx === numCtx) return { entry, loadNs: process.hrtime.bigint() - started };
    if (entry) await this.unload(key);
    const manifest = this.manifest(key);
    const { llama } = await engine();
    const model = await llama.loadModel({ modelPath: this.blobPath(key), gpuLayers: 0 });
    const context = await model.createContext({ contextSize: numCtx, threads: this.threads, batchSize: Math.min(512, numCtx), sequences: 1 });
    entry = { name: key, manifest, model, context, sequence: context.getSequence(), numCtx, timer: null, expiresAt: null };
    this.loaded.set(key, entry);
    return { entry, loadNs: process.hrtime.bigint() - started };
  }
  async unload(key) {
    const entry = this.loaded.get(key);
    if (!entry) return;
    this.loaded.delete(key);
    clearTimeout(entry.timer);
    await entry.context.dispose();
    await entry.model.dispose();
  }
  // Within a turn: unloads at once for 0, else after MS.
  async keep(entry, ms) {
    clearTimeout(entry.timer);
    if (ms === 0) return this.unload(entry.name);
    entry.expiresAt = ms === Infinity ? null : Date.now() + ms;
    if (ms !== Infinity) {
      entry.timer = setTimeout(() => void this.serially(() => this.unload(entry.name)), ms);
      entry.timer.unref();
    }
  }

  // Runs FN after the work before it; resolves with its outcome.
  serially(fn) {
    const run = this.turn.then(fn);
    this.turn = run.catch(() => {});
    return run;
  }

  // One generation on a loaded model. ON_TEXT(delta) gets the text as it
  // comes; ABORTED() tells that the client went away.
  async generate(entry, prompt, options, format, onText, aborted) {
    const { model, sequence, numCtx } = entry;
    const { llama, llamaCpp } = await engine();
    const numPredict = Number.isInteger(options.num_predict) && options.num_predict >= 0 ? options.num_predict : DEFAULT_NUM_PREDICT;
    let tokens = model.tokenize(prompt);
    // Keep the end of a prompt too long for the context, as Ollama does.
    const room = Math.max(1, numCtx - Math.min(numPredict, Math.floor(numCtx / 2)) - 1);
    if (tokens.length > room) tokens = tokens.slice(tokens.length - room);
    if (model.tokens.bos !== null) tokens = [model.tokens.bos, ...tokens];
    await sequence.clearHistory();

    const promptStart = process.hrtime.bigint();
    if (tokens.length > 1) await sequence.evaluateWithoutGeneratingNewTokens(tokens.slice(0, -1));
    const promptNs = process.hrtime.bigint() - promptStart;

    const evaluate = {
      temperature: typeof options.temperature === 'number' ? options.temperature : 0.8,
      topK: Number.isInteger(options.top_k) ? options.top_k : 40,
      topP: typeof options.top_p === 'number' ? options.top_p : 0.9,
      seed: Number.isInteger(options.seed) ? options.seed : undefined,
    };
    if (format === 'json') {
      const grammar = await llama.createGrammar({ grammar: JSON_GRAMMAR });
      evaluate.grammarEvaluationState = new llamaCpp.LlamaGrammarEvaluationState({ model, grammar });
    } else if (isSchema(format)) {
      const grammar = await llama.createGrammarForJsonSchema(boundedSchema(format));
      evaluate.grammarEvaluationState = new llamaCpp.LlamaGrammarEvaluationState({ model, grammar });
    }
    const stops = (Array.isArray(options.stop) ? options.stop : options.stop ? [options.stop] : []).filter(
      (s) => typeof s === 'string' && s.length > 0);

    const out = [];
    let text = '';
    let sent = 0;
    let doneReason = 'length';
    const evalStart = process.hrtime.bigint();
    if (numPredict > 0) {
      for await (const token of sequence.evaluate(tokens.slice(-1), evaluate)) {
        out.push(token);
        text = model.detokenize(out);
        const stopAt = stops.map((s) => text.indexOf(s, Math.max(0, sent - s.length))).filter((i) => i >= 0);
        if (stopAt.length) {
          text = text.slice(0, Math.min(...stopAt));
          doneReason = 'stop';
        }
        // A byte token may end inside a character: wait for the rest.
        if (!text.endsWith('\uFFFD') && text.length > sent) {
          onText(text.slice(sent));
          sent = text.length;
        }
        if (doneReason === 'stop' || aborted()) break;
        if (out.length >= numPredict || tokens.length + out.length >= numCtx) break;
      }
      if (out.length < numPredict && doneReason !== 'stop' && tokens.length + out.length < numCtx && !aborted()) {
        doneReason = 'stop'; // the model ended (end of its JSON object)
      }
    }
    const evalNs = process.hrtime.bigint() - evalStart;
    this.generations.push({ model: entry.name, eval_count: out.length, done_reason: doneReason, abandoned: aborted() });
    if (text.length > sent && !aborted()) onText(text.slice(sent));
    return {
      prompt_eval_count: tokens.length,
      prompt_eval_duration: Number(promptNs),
      eval_count: out.length,
      eval_duration: Number(evalNs),
      done_reason: doneReason,
    };
  }

  // --- HTTP
  handler() {
    return (req, res) => {
      const chunks = [];
      res.on('close', () => {
        if (!res.writableFinished) res.clientGone = true;
      });
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        const raw = Buffer.concat(chunks).toString('utf8');
        this.route(req, res, raw).catch((error) => {
          if (!res.headersSent) sendJson(res, 500, { error: String(error?.message ?? error) });
          else res.end();
        });
      });
    };
  }

  async route(req, res, raw) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const route = `${req.method} ${url.pathname}`;
    if (this.requestLog) {
      fs.appendFileSync(this.requestLog, JSON.stringify({ method: req.method, path: url.pathname, body: raw }) + '\n');
    }
    let body = {};
    if (raw.trim()) {
      try {
        body = JSON.parse(raw);
      } catch {
        return sendJson(res, 400, { error: 'invalid JSON body' });
      }
    }
    switch (route) {
      case 'GET /':
      case 'HEAD /':
        res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
        return res.end('Ollama is running');
      case 'GET /api/version':
        return sendJson(res, 200, { version: ENGINE_VERSION });
      case 'GET /api/tags':
        return sendJson(res, 200, { models: this.installed().map(listing) });
      case 'GET /api/ps':
        return sendJson(res, 200, {
          models: [...this.loaded.values()].map((e) => ({
            ...listing(e.manifest),
            expires_at: e.expiresAt ? new Date(e.expiresAt).toISOString() : '2318-01-01T00:00:00Z',
            size_vram: 0,
            context_length: e.numCtx,
          })),
        });
      case 'POST /api/show': {
        const manifest = this.manifest(body.model ?? body.name);
        if (!manifest) return sendJson(res, 404, { error: `model '${body.model ?? body.name}' not found` });
        return sendJson(res, 200, {
          license: '',
          modelfile: `FROM ${this.blobPath(manifest.name)}\n`,
          parameters: '',
          template: '{{ .Prompt }}',
          details: manifest.details,
          model_info: manifest.model_info,
          capabilities: ['completion'],
          modified_at: manifest.modified_at,
        });
      }
      case 'POST /api/chat':
      case 'POST /api/generate':
        return this.serveGeneration(req, res, body, route === 'POST /api/chat');
      case 'POST /api/pull':
        return this.servePull(req, res, body);
      case 'DELETE /api/delete': {
        const manifest = this.manifest(body.model ?? body.name);
        if (!manifest) return sendJson(res, 404, { error: `model '${body.model ?? body.name}' not found` });
        await this.serially(() => this.unload(manifest.name));
        fs.rmSync(this.manifestPath(manifest.name), { force: true });
        fs.rmSync(this.blobPath(manifest.name), { force: true });
        res.writeHead(200);
        return res.end();
      }
      default:
        return sendJson(res, 404, { error: '404 page not found' });
    }
  }

  async serveGeneration(req, res, body, chat) {
    const started = process.hrtime.bigint();
    return this.serially(() => this.serveGenerationNow(req, res, body, chat, started));
  }
  async serveGenerationNow(req, res, body, chat, started) {
    if (res.clientGone) return undefined;
    const name = body.model;
    const manifest = typeof name === 'string' ? this.manifest(name) : null;
    if (!manifest) return sendJson(res, 404, { error: `model '${name}' not found` });
    if (body.think === true || typeof body.think === 'string') {
      return sendJson(res, 400, { error: `"${name}" does not support thinking` });
    }
    const options = body.options && typeof body.options === 'object' ? body.options : {};
    const keepMs = keepAliveMs(body.keep_alive);
    const prompt = chat ? chatPrompt(body.messages) : generatePrompt(body);
    const stream = body.stream !== false;
    const base = { model: manifest.name, created_at: new Date().toISOString() };

    // An empty prompt only loads or unloads the model.
    if (prompt === null) {
      if (keepMs === 0) {
        await this.unload(manifest.name);
        return sendJson(res, 200, { ...base, ...(chat ? { message: { role: 'assistant', content: '' } } : { response: '' }), done: true, done_reason: 'unload' });
      }
      const { entry } = await this.load(manifest.name, loadOnlyNumCtx(this, manifest, options));
      await this.keep(entry, keepMs);
      return sendJson(res, 200, { ...base, ...(chat ? { message: { role: 'assistant', content: '' } } : { response: '' }), done: true, done_reason: 'load' });
    }

    const numCtx = Math.max(64, Math.min(Number.isInteger(options.num_ctx) && options.num_ctx > 0 ? options.num_ctx : DEFAULT_NUM_CTX, manifest.context_length));
    const { entry, loadNs } = await this.load(manifest.name, numCtx);
    clearTimeout(entry.timer);

    const gone = () => res.clientGone === true;
    const piece = (text) => (chat ? { message: { role: 'assistant', content: text } } : { response: text });
    let whole = '';
    if (stream) res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
    const format = body.format === 'json' || isSchema(body.format) ? body.format : null;
    const counters = await this.generate(entry, prompt, options, format, (delta) => {
      whole += delta;
      if (stream && !gone()) res.write(JSON.stringify({ ...base, created_at: new Date().toISOString(), ...piece(delta), done: false }) + '\n');
    }, gone);
    await this.keep(entry, keepMs);
    if (gone()) return undefined;
    const final = {
      ...base,
      created_at: new Date().toISOString(),
      ...piece(stream ? '' : whole),
      done: true,
      done_reason: counters.done_reason,
      total_duration: Number(process.hrtime.bigint() - started),
      load_duration: Number(loadNs),
      prompt_eval_count: counters.prompt_eval_count,
      prompt_eval_duration: counters.prompt_eval_duration,
      eval_count: counters.eval_count,
      eval_duration: counters.eval_duration,
    };
    if (stream) return res.end(JSON.stringify(final) + '\n');
    return sendJson(res, 200, final);
  }

  async servePull(req, res, body) {
    const name = normalizeName(body.model ?? body.name);
    const stream = body.stream !== false;
    const lines = [];
    const emit = (line) => {
      if (stream) res.write(JSON.stringify(line) + '\n');
      else lines.push(line);
    };
    if (stream) res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
    emit({ status: 'pulling manifest' });
    const source = this.libraryPath(name);
    if (!fs.existsSync(source)) ensureSuggested(this.library, name);
    if (!fs.existsSync(source)) {
      const error = { error: 'pull model manifest: file does not exist' };
      if (stream) return res.end(JSON.stringify(error) + '\n');
      return sendJson(res, 500, error);
    }
    const total = fs.statSync(source).size;
    const digest = fileSha256(source);
    const status = `pulling ${digest.slice(0, 12)}`;
    const partial = `${this.blobPath(name)}.partial`;
    const chunk = Math.max(64 << 10, Math.ceil(total / 20));
    const input = fs.openSync(source, 'r');
    const output = fs.openSync(partial, 'w');
    const buffer = Buffer.alloc(chunk);
    const hash = crypto.createHash('sha256');
    let completed = 0;
    try {
      emit({ status, digest: `sha256:${digest}`, total, completed: 0 });
      while (completed < total) {
        if (res.clientGone) throw new Error('client went away');
        const n = fs.readSync(input, buffer, 0, chunk, completed);
        fs.writeSync(output, buffer, 0, n);
        hash.update(buffer.subarray(0, n));
        completed += n;
        emit({ status, digest: `sha256:${digest}`, total, completed });
        // Let the line go out before the next chunk.
        await new Promise((resolve) => setImmediate(resolve));
      }
    } catch (error) {
      fs.closeSync(input);
      fs.closeSync(output);
      fs.rmSync(partial, { force: true });
      if (!res.clientGone) res.end(JSON.stringify({ error: String(error.message) }) + '\n');
      return undefined;
    }
    fs.closeSync(input);
    fs.closeSync(output);
    emit({ status: 'verifying sha256 digest' });
    if (hash.digest('hex') !== digest) {
      fs.rmSync(partial, { force: true });
      const error = { error: 'digest mismatch' };
      if (stream) return res.end(JSON.stringify(error) + '\n');
      return sendJson(res, 500, error);
    }
    emit({ status: 'writing manifest' });
    await this.serially(() => this.unload(name));
    fs.renameSync(partial, this.blobPath(name));
    await this.writeManifest(name, this.blobPath(name), digest);
    emit({ status: 'success' });
    if (stream) return res.end();
    return sendJson(res, 200, lines.at(-1));
  }

  async close() {
    for (const key of [...this.loaded.keys()]) await this.unload(key);
  }
}

function loadOnlyNumCtx(server, manifest, options) {
  const current = server.loaded.get(manifest.name);
  if (Number.isInteger(options.num_ctx) && options.num_ctx > 0) return Math.min(options.num_ctx, manifest.context_length);
  return current ? current.numCtx : Math.min(DEFAULT_NUM_CTX, manifest.context_length);
}

function listing(manifest) {
  const { name, model, modified_at, size, digest, details } = manifest;
  return { name, model, modified_at, size, digest, details };
}

// The made models have no template of their own: one line per message,
// then the assistant's turn. Null when there is nothing to answer.
function chatPrompt(messages) {
  if (!Array.isArray(messages) || messages.length === 0) return null;
  const lines = messages
    .filter((m) => m && typeof m.content === 'string')
    .map((m) => `${m.role || 'user'}: ${m.content}`);
  if (lines.length === 0) return null;
  return `${lines.join('\n')}\nassistant:`;
}
function generatePrompt(body) {
  if (typeof body.prompt !== 'string' || body.prompt === '') return null;
  return typeof body.system === 'string' && body.system ? `${body.system}\n${body.prompt}` : body.prompt;
}

function sendJson(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

// Starts the server. Resolves with { server, port, close() }.
// INSTALL: names of library models installed first when missing.
export async function startEngineServer({ port = 0, host = '127.0.0.1', store, library, threads = 1, install = [] }) {
  const engineServer = new EngineServer({ store, library, threads });
  for (const name of install) {
    if (!engineServer.manifest(name)) await engineServer.install(name, engineServer.libraryPath(name));
  }
  const server = http.createServer(engineServer.handler());
  server.keepAliveTimeout = 5_000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  return {
    engine: engineServer,
    port: server.address().port,
    close: async () => {
      await new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      });
      await engineServer.close();
    },
  };
}

function parseArgs(argv) {
  const args = { port: 11434, host: '127.0.0.1', threads: 1, install: [] };
  for (let i = 0; i < argv.length; i += 1) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--port': args.port = Number(value); i += 1; break;
      case '--host': args.host = value; i += 1; break;
      case '--store': args.store = path.resolve(value); i += 1; break;
      case '--library': args.library = path.resolve(value); i += 1; break;
      case '--threads': args.threads = Number(value); i += 1; break;
      case '--install': args.install = value.split(',').filter(Boolean); i += 1; break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  if (!args.store || !args.library) throw new Error('--store DIR and --library DIR are required');
  return args;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = parseArgs(process.argv.slice(2));
  const started = await startEngineServer(args);
  process.stdout.write(`listening ${started.port}\n`);
  const stop = async () => {
    await started.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdin.on('end', () => {});
}
