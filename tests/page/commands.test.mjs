// The page's one call function: every call in the page sources names a
// command of the catalogue with its own argument keys, nothing but the
// command module touches the shell's invoke, and at run time a call outside
// the catalogue is refused before anything is sent.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  FakeDocument,
  HELPER_SCRIPTS,
  buildShellPage,
  catalogueFile,
  createPageContext,
  repoRoot,
  uiDir,
} from './support/fake-page.mjs';

const CATALOGUE = JSON.parse(fs.readFileSync(catalogueFile, 'utf8'));
const KEYS = new Map(CATALOGUE.map((entry) => [entry.name, entry.args.map((arg) => arg.key)]));

const COMMAND_MODULE = 'app/lib/commands.js';

// Functions whose first argument is a command name, and the forwarders among
// them: inside a forwarder's body its own parameters may be passed on, since
// its callers are checked in their place.
const CALLERS = ['callCommand', 'sendStatusLoad', 'registerDemo'];
const FORWARDERS = new Set(['sendStatusLoad']);

// Tokens of a script: strings with their value, template literals, regular
// expressions, names and punctuators; comments dropped.
function tokenize(source) {
  const tokens = [];
  let i = 0;
  let line = 1;
  const push = (type, value, extra = {}) => tokens.push({ type, value, line, ...extra });
  const regexMayStart = () => {
    const last = tokens.at(-1);
    if (!last) return true;
    if (last.type === 'name') return ['return', 'typeof', 'case', 'in', 'of', 'new', 'delete', 'void'].includes(last.value);
    if (last.type === 'punct') return !(last.value === ')' || last.value === ']' || last.value === '}');
    return false;
  };
  const skipTemplate = () => {
    // i is just after the opening backquote.
    while (i < source.length && source[i] !== '`') {
      if (source[i] === '\\') i += 2;
      else if (source[i] === '$' && source[i + 1] === '{') {
        i += 2;
        let depth = 1;
        while (i < source.length && depth > 0) {
          const c = source[i];
          if (c === '`') {
            i += 1;
            skipTemplate();
          } else if (c === '"' || c === "'") {
            i = skipString(i);
            continue;
          } else if (c === '{') depth += 1;
          else if (c === '}') depth -= 1;
          else if (c === '\n') line += 1;
          i += 1;
        }
      } else {
        if (source[i] === '\n') line += 1;
        i += 1;
      }
    }
  };
  const skipString = (start) => {
    const quote = source[start];
    let j = start + 1;
    while (j < source.length && source[j] !== quote) j += source[j] === '\\' ? 2 : 1;
    return j + 1;
  };
  while (i < source.length) {
    const c = source[i];
    if (c === '\n') {
      line += 1;
      i += 1;
    } else if (/\s/.test(c)) {
      i += 1;
    } else if (c === '/' && source[i + 1] === '/') {
      while (i < source.length && source[i] !== '\n') i += 1;
    } else if (c === '/' && source[i + 1] === '*') {
      const end = source.indexOf('*/', i + 2);
      line += (source.slice(i, end).match(/\n/g) || []).length;
      i = end + 2;
    } else if (c === '"' || c === "'") {
      const end = skipString(i);
      push('string', JSON.parse('"' + source.slice(i + 1, end - 1).replace(/\\'/g, "'").replace(/(?<!\\)"/g, '\\"') + '"'));
      i = end;
    } else if (c === '`') {
      const start = i;
      i += 1;
      skipTemplate();
      i += 1;
      push('template', source.slice(start, i));
    } else if (c === '/' && regexMayStart()) {
      let j = i + 1;
      let inClass = false;
      while (j < source.length && (inClass || source[j] !== '/')) {
        if (source[j] === '\\') j += 1;
        else if (source[j] === '[') inClass = true;
        else if (source[j] === ']') inClass = false;
        j += 1;
      }
      j += 1;
      while (/[a-z]/.test(source[j] || '')) j += 1;
      push('regex', source.slice(i, j));
      i = j;
    } else if (/[\w$]/.test(c)) {
      const match = /^[\w$]+/.exec(source.slice(i, i + 200));
      push('name', match[0]);
      i += match[0].length;
    } else if (source.startsWith('...', i)) {
      push('punct', '...');
      i += 3;
    } else {
      push('punct', c);
      i += 1;
    }
  }
  return tokens;
}

// Index of the token closing the bracket opened at `open`.
function closing(tokens, open) {
  const pairs = { '(': ')', '[': ']', '{': '}' };
  const stack = [];
  for (let k = open; k < tokens.length; k += 1) {
    const { type, value } = tokens[k];
    if (type !== 'punct') continue;
    if (pairs[value]) stack.push(pairs[value]);
    else if (value === ')' || value === ']' || value === '}') {
      if (stack.pop() !== value) throw new Error(`unbalanced ${value} at line ${tokens[k].line}`);
      if (stack.length === 0) return k;
    }
  }
  throw new Error(`unclosed bracket at line ${tokens[open].line}`);
}

// Splits tokens[from, to) at the commas of depth 0.
function splitTopLevel(tokens, from, to) {
  const segments = [];
  let depth = 0;
  let start = from;
  for (let k = from; k < to; k += 1) {
    const { type, value } = tokens[k];
    if (type === 'punct' && '([{'.includes(value)) depth += 1;
    else if (type === 'punct' && ')]}'.includes(value)) depth -= 1;
    else if (type === 'punct' && value === ',' && depth === 0) {
      segments.push(tokens.slice(start, k));
      start = k + 1;
    }
  }
  if (start < to) segments.push(tokens.slice(start, to));
  return segments;
}

// The keys of an object literal written in full, or null when the argument
// is something else; spreads are left to the run-time check.
function objectKeys(arg) {
  if (!(arg.length >= 2 && arg[0].value === '{' && closing(arg, 0) === arg.length - 1)) return null;
  const keys = [];
  for (const entry of splitTopLevel(arg, 1, arg.length - 1)) {
    if (entry[0].value === '...') continue;
    if (entry[0].type === 'name' || entry[0].type === 'string') keys.push(entry[0].value);
    else keys.push(`<${entry.map((token) => token.value).join(' ')}>`);
  }
  return keys;
}

// Every call of a caller in a script, and the problems found with it.
function checkCalls(file, source) {
  const tokens = tokenize(source);
  const forwarders = [];
  for (let k = 0; k + 2 < tokens.length; k += 1) {
    if (tokens[k].value === 'function' && FORWARDERS.has(tokens[k + 1].value) && tokens[k + 2].value === '(') {
      const paramsEnd = closing(tokens, k + 2);
      const params = tokens.slice(k + 3, paramsEnd).filter((token) => token.type === 'name').map((token) => token.value);
      forwarders.push({ params, from: paramsEnd + 1, to: closing(tokens, paramsEnd + 1) });
    }
  }
  const calls = [];
  const problems = [];
  for (let k = 0; k + 1 < tokens.length; k += 1) {
    const token = tokens[k];
    if (token.type !== 'name' || !CALLERS.includes(token.value) || tokens[k + 1].value !== '(') continue;
    const before = tokens[k - 1];
    if (before && (before.value === 'function' || before.value === '.')) continue;
    const where = `${file}:${token.line} ${token.value}`;
    const end = closing(tokens, k + 1);
    const [nameArg = [], argsArg] = splitTopLevel(tokens, k + 2, end);
    const forwarder = forwarders.find((range) => k > range.from && k < range.to);
    if (nameArg.length === 1 && nameArg[0].type === 'name' && forwarder && forwarder.params.includes(nameArg[0].value)) {
      continue;
    }
    if (nameArg.length !== 1 || nameArg[0].type !== 'string') {
      problems.push(`${where}: the command name is not a literal`);
      continue;
    }
    const name = nameArg[0].value;
    calls.push({ file, line: token.line, caller: token.value, name });
    if (!KEYS.has(name)) {
      problems.push(`${where}: "${name}" is not in the command catalogue`);
      continue;
    }
    if (token.value === 'registerDemo' || !argsArg) continue;
    const keys = objectKeys(argsArg);
    if (keys === null) {
      problems.push(`${where}: the arguments of "${name}" are not an object literal`);
      continue;
    }
    for (const key of keys) {
      if (!KEYS.get(name).includes(key)) problems.push(`${where}: "${name}" has no argument "${key}"`);
    }
  }
  return { calls, problems };
}

function pageSources() {
  const scripts = fs.readdirSync(uiDir).filter((name) => name.endsWith('.js'));
  const appFiles = fs
    .readdirSync(path.join(uiDir, 'app'), { recursive: true })
    .filter((name) => name.endsWith('.js'))
    .map((name) => `app/${name}`);
  return [...scripts, ...appFiles].map((file) => [file, fs.readFileSync(path.join(uiDir, file), 'utf8')]);
}

describe('calls in the page sources', () => {
  test('the scan reports names, keys and computed names outside the catalogue', () => {
    const cases = [
      ['callCommand("scan_machine");', []],
      ['callCommand("open_external_url", { url });', []],
      ['callCommand(`open_external_url`, { url });', ['the command name is not a literal']],
      ["callCommand('unload_ollama_model', { model: ref, ...payload(ref) });", []],
      ['callCommand("open_external_url", { "url": x, link: y });', ['"open_external_url" has no argument "link"']],
      ['callCommand("scan_machines");', ['"scan_machines" is not in the command catalogue']],
      ['// callCommand("no_such_command");\nconst text = "callCommand(\\"nope\\")";', []],
      ['const name = "scan_machine"; callCommand(name);', ['the command name is not a literal']],
      ['callCommand("check_compatibility", args);', ['the arguments of "check_compatibility" are not an object literal']],
      ['sendStatusLoad("get_app_buildinfo");', ['"get_app_buildinfo" is not in the command catalogue']],
      ['registerDemo("scan_machine", () => demoScan());', []],
      ['registerDemo("demo_scan", () => demoScan());', ['"demo_scan" is not in the command catalogue']],
      ['function sendStatusLoad(command, args) { return callCommand(command, args); }', []],
      ['function other(command) { return callCommand(command); }', ['the command name is not a literal']],
      [
        'const re = /["{]/g; callCommand("delete_local_snapshot", { snapshotId: `${a}-${"b"}`, id: 1 });',
        ['"delete_local_snapshot" has no argument "id"'],
      ],
    ];
    for (const [source, expected] of cases) {
      const { problems } = checkCalls('case.js', source);
      assert.deepEqual(
        problems.map((problem) => problem.replace(/^case\.js:\d+ \w+: /, '')),
        expected,
        source,
      );
    }
  });

  test('every call names a catalogue command with its own argument keys', () => {
    const all = pageSources().map(([file, source]) => checkCalls(file, source));
    assert.deepEqual(all.flatMap((result) => result.problems), []);
    const names = new Set(all.flatMap((result) => result.calls.map((call) => call.name)));
    for (const name of ['check_compatibility', 'open_external_url', 'get_app_build_info', 'fetch_desktop_manifest']) {
      assert.ok(names.has(name), `no call of ${name} found`);
    }
  });

  test('only the command module reaches the shell invoke', () => {
    const offenders = [];
    for (const [file, source] of pageSources()) {
      if (file === COMMAND_MODULE) continue;
      for (const token of tokenize(source)) {
        if ((token.type === 'name' || token.type === 'string') && token.value === 'invoke') {
          offenders.push(`${file}:${token.line}`);
        }
      }
    }
    const html = fs.readFileSync(path.join(uiDir, 'index.html'), 'utf8');
    if (/\binvoke\b/.test(html)) offenders.push('index.html');
    assert.deepEqual(offenders, []);
    assert.match(fs.readFileSync(path.join(uiDir, COMMAND_MODULE), 'utf8'), /__KORVANTA_SHELL__\?\.core\?\.invoke/);
  });
});

describe('callCommand at run time', () => {
  function commandPage(shell) {
    const document = new FakeDocument();
    buildShellPage(document);
    const page = createPageContext({ document, shell });
    for (const helper of HELPER_SCRIPTS) page.load(helper);
    page.load('app/page-view.js');
    page.loadCommands();
    page.load('app/30-demo.js');
    return page;
  }

  function shellPage(answer = () => Promise.resolve('ok')) {
    const sent = [];
    const page = commandPage({ core: { invoke: (...args) => (sent.push(args), answer(...args)) } });
    return { page, sent };
  }

  const refusal = (page, call) => page.run(call).then(
    () => assert.fail(`${call} was not refused`),
    (error) => error.message,
  );

  test('the page knows the catalogue: every name with its kind and argument keys, frozen', () => {
    const { page } = shellPage();
    const known = JSON.parse(page.run('JSON.stringify(Object.values(COMMANDS))'));
    assert.deepEqual(
      known,
      CATALOGUE.map((entry) => ({ name: entry.name, kind: entry.kind, keys: entry.args.map((arg) => arg.key) })),
    );
    assert.equal(page.run('Object.isFrozen(COMMANDS) && Object.values(COMMANDS).every((c) => Object.isFrozen(c.keys))'), true);
  });

  test('an unknown name or key is refused and nothing is sent, in the application and in demo mode', async () => {
    const cases = [
      ['callCommand("scan_machines")', 'Commande inconnue du catalogue : scan_machines'],
      ['callCommand("constructor")', 'Commande inconnue du catalogue : constructor'],
      ['callCommand("__proto__")', 'Commande inconnue du catalogue : __proto__'],
      ['callCommand(undefined)', 'Commande inconnue du catalogue : undefined'],
      ['callCommand("open_external_url", { url: "x", link: "y" })', 'Argument inconnu pour open_external_url : link'],
      ['callCommand("get_app_build_info", { verbose: true })', 'Argument inconnu pour get_app_build_info : verbose'],
      ['callCommand("open_external_url", "https://korvanta.example/")', 'Arguments de open_external_url : un objet est attendu'],
      ['callCommand("open_external_url", ["https://korvanta.example/"])', 'Arguments de open_external_url : un objet est attendu'],
    ];
    const errors = console.error;
    const logged = [];
    console.error = (...args) => logged.push(args.join(' '));
    try {
      const { page, sent } = shellPage();
      const demo = commandPage(undefined);
      for (const [call, message] of cases) {
        assert.equal(await refusal(page, call), message, call);
        assert.equal(await refusal(demo, call), message, `${call} (demo)`);
      }
      assert.deepEqual(sent, []);
      assert.deepEqual(demo.opened, []);
      assert.equal(logged.length, cases.length * 2);
    } finally {
      console.error = errors;
    }
  });

  test('a catalogue call is sent as it is and its answer or rejection comes back unchanged', async () => {
    const { page, sent } = shellPage((name) =>
      name === 'get_parlavel_status' ? Promise.reject(`Command ${name} not found`) : Promise.resolve({ name }),
    );
    assert.deepEqual(JSON.parse(JSON.stringify(await page.run('callCommand("scan_machine")'))), { name: 'scan_machine' });
    await page.run('callCommand("unload_ollama_model", { model: "qwen3:8b", runtime: "wsl" })');
    await page.run('callCommand("list_local_snapshots", null)');
    await assert.rejects(page.run('callCommand("get_parlavel_status")'), (error) => error === 'Command get_parlavel_status not found');
    assert.deepEqual(JSON.parse(JSON.stringify(sent)), [
      ['scan_machine'],
      ['unload_ollama_model', { model: 'qwen3:8b', runtime: 'wsl' }],
      ['list_local_snapshots', null],
      ['get_parlavel_status'],
    ]);
  });

  test('in demo mode the registered answer replies; a command without one is refused', async () => {
    const page = commandPage(undefined);
    assert.equal(page.run('inShell'), false);
    const verdict = await page.run('callCommand("check_compatibility", { scan: null })');
    assert.equal(verdict.compatibility.score, 96);
    assert.equal(await page.run('callCommand("fetch_desktop_recallsmith_with_token", { machineId: 3 })'), page.run('demoMarkdown()'));
    assert.equal(await refusal(page, 'callCommand("get_parlavel_status")'), 'Démo navigateur : pas de réponse pour get_parlavel_status');
    await page.run('callCommand("open_external_url", { url: "https://korvanta.example/aide" })');
    assert.deepEqual(page.opened, [['https://korvanta.example/aide', '_blank', 'noopener,noreferrer']]);
  });

  test('a demo answer is registered once and only for a catalogue command', () => {
    const page = commandPage(undefined);
    assert.throws(() => page.run('registerDemo("scan_machines", () => null)'), {
      message: 'Commande inconnue du catalogue : scan_machines',
    });
    assert.throws(() => page.run('registerDemo("scan_machine", () => null)'), {
      message: 'Réponse de démo déjà enregistrée : scan_machine',
    });
  });
});

describe('script elements of the staged page', () => {
  // Stages a small ui/ folder whose index.html names the given scripts, of
  // which those in `files` exist.
  function stageScripts(scripts, files) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-scripts-'));
    const ui = path.join(dir, 'ui');
    fs.mkdirSync(ui);
    const tags = scripts.map((name) => `  <script src="./${name}"></script>\n`).join('');
    fs.writeFileSync(path.join(ui, 'index.html'), `<!doctype html>\n<body>\n${tags}</body>\n`);
    for (const name of files) fs.writeFileSync(path.join(ui, name), '// helper\n');
    const run = spawnSync('cmake', [
      `-DUI_DIR=${ui}`,
      `-DNODE_MODULES=${path.join(dir, 'node_modules')}`,
      `-DCOMMAND_CATALOGUE=${catalogueFile}`,
      `-DOUT_DIR=${path.join(dir, 'out')}`,
      '-P',
      path.join(repoRoot, 'cmake/stage_frontend.cmake'),
    ], { encoding: 'utf8' });
    const staged = path.join(dir, 'out', 'index.html');
    const kept = fs.existsSync(staged) ? [...fs.readFileSync(staged, 'utf8').matchAll(/src="\.\/([^"]+)"/g)].map((m) => m[1]) : [];
    fs.rmSync(dir, { recursive: true, force: true });
    return { status: run.status, stdout: run.stdout, stderr: run.stderr, kept };
  }

  test('a script element without its file stops the build; the adapter policy script is staged', () => {
    const missing = stageScripts(['present.js', 'agent-adapter-policy.js'], ['present.js']);
    assert.notEqual(missing.status, 0);
    assert.match(missing.stderr, /index\.html names scripts that are not built:\s+agent-adapter-policy\.js/);

    const landed = stageScripts(['present.js', 'agent-adapter-policy.js'], ['present.js', 'agent-adapter-policy.js']);
    assert.equal(landed.status, 0, landed.stderr);
    assert.deepEqual(landed.kept, ['present.js', 'agent-adapter-policy.js']);
    assert.doesNotMatch(landed.stderr, /helper_scripts_to_come/);
    assert.doesNotMatch(landed.stdout, /left out/);
  });

  test('the page as built: every script element left out names a file that ui/ does not have', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-page-scripts-'));
    try {
      const run = spawnSync('cmake', [
        `-DUI_DIR=${uiDir}`,
        `-DNODE_MODULES=${path.join(repoRoot, 'node_modules')}`,
        `-DCOMMAND_CATALOGUE=${catalogueFile}`,
        `-DOUT_DIR=${path.join(dir, 'out')}`,
        '-P',
        path.join(repoRoot, 'cmake/stage_frontend.cmake'),
      ], { encoding: 'utf8' });
      assert.equal(run.status, 0, run.stderr);
      const page = fs.readFileSync(path.join(uiDir, 'index.html'), 'utf8');
      const named = [...page.matchAll(/<script src="\.\/([^"]+)"><\/script>/g)].map((m) => m[1]);
      const staged = fs.readFileSync(path.join(dir, 'out', 'index.html'), 'utf8');
      const kept = [...staged.matchAll(/<script src="\.\/([^"]+)"><\/script>/g)].map((m) => m[1]);
      const left = named.filter((name) => !kept.includes(name));
      for (const name of left) assert.ok(!fs.existsSync(path.join(uiDir, name)), name);
      for (const name of kept) assert.ok(fs.existsSync(path.join(dir, 'out', name)), name);
      const line = run.stdout.match(/left out until their file exists: (.*)/);
      assert.deepEqual(line ? line[1].trim().split(', ') : [], left);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('catalogue written by the build', () => {
  test('the staging script stops on a missing or malformed catalogue', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kvh-catalogue-'));
    try {
      const stage = (catalogue) =>
        spawnSync('cmake', [
          `-DUI_DIR=${uiDir}`,
          `-DNODE_MODULES=${path.join(repoRoot, 'node_modules')}`,
          ...(catalogue === undefined ? [] : [`-DCOMMAND_CATALOGUE=${catalogue}`]),
          `-DOUT_DIR=${path.join(dir, 'out')}`,
          '-P',
          path.join(repoRoot, 'cmake/stage_frontend.cmake'),
        ], { encoding: 'utf8' });
      const write = (name, text) => {
        const file = path.join(dir, name);
        fs.writeFileSync(file, text);
        return file;
      };
      for (const [label, catalogue, message] of [
        ['no option', undefined, /command catalogue not found/],
        ['no file', path.join(dir, 'absent.json'), /command catalogue not found/],
        ['an object', write('object.json', '{"name": "scan_machine"}'), /is not a JSON array/],
        ['not JSON', write('broken.json', '[{"name": "scan_machine",'), /is not a JSON array/],
      ]) {
        const run = stage(catalogue);
        assert.notEqual(run.status, 0, label);
        // CMake wraps a long message at any space: runs of white space are one.
        assert.match(run.stderr.replace(/\s+/g, ' '), message, label);
      }
      assert.equal(stage(catalogueFile).status, 0);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
