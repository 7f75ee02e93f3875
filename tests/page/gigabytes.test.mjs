// Fractional memory sizes where a person reads them: the hardware doctor's
// RAM and VRAM checks, the readiness panel's proof card, the twin's target
// and a recommended model's VRAM, drawn on the page's own scripts in a fake
// page, all through the page's one « Go » formatter, which no module writes
// beside.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { machinePage } from './support/machine-page.mjs';
import { modelPage } from './support/model-page.mjs';
import { memoryStorage } from './support/fake-page.mjs';
import fs from 'node:fs';
import path from 'node:path';

import { pageModules, uiDir } from './support/fake-page.mjs';
import { frenchBytes, frenchGigabytes, gigabytesFigure, knownGigabytes } from '../../ui/app/lib/values.js';

const THIN = '\u202f';
// a figure written with a point before its unit
const POINTED = /\d\.\d+ Go/;

test('one formatter for every « Go » figure', () => {
  const cases = [
    [15.6, null, '15,6 Go'], [8, null, '8 Go'], [7.96, null, '8 Go'], [0.25, null, '0,3 Go'], [1536.25, null, `1${THIN}536,3 Go`],
    [5, 1, '5,0 Go'], [12.5, 0, '13 Go'], [1536, 0, `1${THIN}536 Go`], [0.5227, 3, '0,523 Go'],
  ];
  for (const [value, digits, expected] of cases) assert.equal(frenchGigabytes(value, digits), expected, `${value}, ${digits}`);
  // a size read from a document: a number only, else the fallback
  const known = [[12.25, undefined, '12,3 Go'], [null, undefined, '--'], ['8', undefined, '--'], [NaN, 'inconnu', 'inconnu']];
  for (const [value, fallback, expected] of known) assert.equal(knownGigabytes(value, fallback), expected, String(value));
  // as frenchFigure reads it: numeric text too, else the fallback before the unit
  const figures = [[7.5, undefined, '7,5 Go'], ['16', undefined, '16 Go'], [null, undefined, '? Go'], ['beaucoup', 'beaucoup', 'beaucoup Go']];
  for (const [value, fallback, expected] of figures) assert.equal(gigabytesFigure(value, fallback), expected, String(value));
  assert.equal(frenchBytes(1.5 * 1024 ** 3), '1,5 Go');
});

// A figure formatter (or a value's bare text) then the unit written beside
// it, on one line or across lines, in the page's own modules: the call read
// whole, at any depth of parentheses, its strings, templates and comments
// skipped, then « + " Go" » (or ' Go', ` Go`) or, inside a template, « } Go ».
const FORMATTERS = /\b(?:frenchRate|frenchFigure|frenchNumber|frenchDecimal|readinessFigure|readinessText)\(/g;
const UNIT_AFTER = /^\s*(?:\+\s*["'`] |\}\s*)Go\b/;

// Where the literal that opens at START ends (past its closing quote).
function literalEnd(text, start) {
  const quote = text[start];
  for (let at = start + 1; at < text.length; at += 1) {
    if (text[at] === '\\') at += 1;
    else if (text[at] === quote) return at + 1;
    else if (quote === '`' && text.startsWith('${', at)) at = groupEnd(text, at + 1) - 1;
  }
  return text.length;
}

// Where the group whose bracket opens at START ends (past its closing one).
function groupEnd(text, start) {
  const open = text[start];
  const close = open === '(' ? ')' : '}';
  let depth = 0;
  for (let at = start; at < text.length; at += 1) {
    const c = text[at];
    if (c === '"' || c === "'" || c === '`') at = literalEnd(text, at) - 1;
    else if (text.startsWith('//', at)) at = text.indexOf('\n', at) < 0 ? text.length : text.indexOf('\n', at);
    else if (text.startsWith('/*', at)) at = text.indexOf('*/', at) < 0 ? text.length : text.indexOf('*/', at) + 1;
    else if (c === open) depth += 1;
    else if (c === close && (depth -= 1) === 0) return at + 1;
  }
  return text.length;
}

// Each formatter's call in TEXT that « Go » follows, with its line.
function unitsAfterFormatters(text) {
  return [...text.matchAll(FORMATTERS)].flatMap((match) => {
    const end = groupEnd(text, match.index + match[0].length - 1);
    if (!UNIT_AFTER.test(text.slice(end))) return [];
    return [{ line: text.slice(0, match.index).split('\n').length, call: text.slice(match.index, end) }];
  });
}

test('the « Go » scanner reads a formatter\'s call whole', () => {
  // (text, the lines found)
  const rows = [
    ['frenchNumber(Math.round((a + b) / 2)) + " Go"', [1]],
    ['frenchRate(f(g(h(x)))) +\n  " Go RAM"', [1]],
    ["x;\nfrenchFigure(v, '?') + ' Go'", [2]],
    ['`${frenchDecimal(a.b(c))} Go`', [1]],
    ['frenchRate(x, ")") + " Go"', [1]],
    ['frenchRate(x /* ) */) + ` Go`', [1]],
    ['frenchRate(x, `(${f(")")}`) + " Go"', [1]],
    ['frenchRate(x) + " Goulot"', []],
    ['frenchRate(x) + " Mo"', []],
    ['(frenchNumber(x) + 1) + " Go"', []],
    ['frenchGigabytes(x) + " Go"', []],
    ['setReading(el, frenchRate(x), "Go")', []],
  ];
  for (const [text, lines] of rows) assert.deepEqual(unitsAfterFormatters(text).map(({ line }) => line), lines, text);
});

test('no page module writes « Go » after a figure formatter of its own', () => {
  const found = pageModules().flatMap((file) => {
    const text = fs.readFileSync(path.join(uiDir, file), 'utf8');
    return unitsAfterFormatters(text).map(({ line }) => `${file}:${line}`);
  });
  assert.deepEqual(found, []);
});

test('the hardware doctor\'s RAM and VRAM checks read 15,6 Go and 7,5 Go', () => {
  const { run, id } = machinePage();
  const scan = {
    machine_key: 'local-0000000000000002', os_name: 'Linux', cpu_name: 'AMD Ryzen 5 5600', gpu_name: 'NVIDIA GeForce RTX 3060',
    gpu_vendor: 'NVIDIA', vram_gb: 7.5, ram_gb: 15.6, runtimes: { ollama: { installed: true } },
    raw_scan: { gpu_probe: { source: 'nvidia-smi', name: 'NVIDIA GeForce RTX 3060', driver_version: '550.54' } },
  };
  run(`renderHardwareDoctor(${JSON.stringify(scan)})`);
  const checks = id('hardwareDoctorBox').querySelectorAll('.doctor-check').map((line) => line.textContent);
  const check = (label) => checks.find((text) => text.startsWith(label)) ?? '';
  assert.match(check('VRAM'), /^VRAM7,5 Go /, checks.join('\n'));
  assert.match(check('RAM'), /^RAM15,6 Go /, checks.join('\n'));
  assert.doesNotMatch(id('hardwareDoctorBox').textContent, POINTED);
});

test('the proof card\'s machine line reads 7,5 Go VRAM and 15,6 Go RAM', () => {
  const files = ['app/panels/measurement/measurement.js', 'app/panels/snapshots/snapshots.js', 'app/shared/usage-profiles.js', 'app/panels/decision-pack/decision-pack.js', 'app/panels/memory/memory.js', 'app/panels/readiness/report.js', 'app/panels/readiness/readiness.js', 'app/panels/readiness/pdf.js'];
  const { page, run, id } = modelPage({ storage: memoryStorage(), overrides: ['journeyProofBenchmark', 'proofCardFor'] });
  for (const file of files) page.load(file);
  const machine = { cpu: 'AMD Ryzen 5 5600', gpu: 'NVIDIA GeForce RTX 3060', ram_gb: 15.6, vram_gb: 7.5 };
  run(`state.scan = demoScan(); state.compatibility = demoCompatibility();
    override('journeyProofBenchmark', () => ({ model: 'qwen3:0.6b', success: true, estimated_tokens_per_second: 10 }));
    override('proofCardFor', () => ({ machine: ${JSON.stringify(machine)}, model: { ref: 'qwen3:0.6b' }, measurement: { tokens_per_second: 10 } }));
    renderReadinessPanel();`);
  const card = id('readinessBox').querySelector('.readiness-proof-card');
  const lines = card.querySelectorAll('p').map((line) => line.textContent);
  assert.ok(lines.includes('AMD Ryzen 5 5600 · NVIDIA GeForce RTX 3060 · 7,5 Go VRAM · 15,6 Go RAM'), lines.join('\n'));
  assert.doesNotMatch(card.textContent, POINTED);
  // and the card's Markdown, as it is copied
  const markdown = run(`proofCardMarkdown({ machine: ${JSON.stringify(machine)} })`).split('\n');
  assert.ok(markdown.includes('- Machine : AMD Ryzen 5 5600 · NVIDIA GeForce RTX 3060 · 15,6 Go RAM · 7,5 Go VRAM'), markdown.join('\n'));
});

test('a fractional size read from a document reads with its comma: the twin\'s target and a candidate\'s VRAM', () => {
  const { run } = machinePage();
  const summary = { scenario_name: 'RAM', decision: { label: 'acheter' }, compatibility: {}, target: { gpu: 'RTX 3060', ram_gb: 31.5 }, cost_eur: { min: 0, max: 0 } };
  const lines = run(`upgradeImpactCopyLines(${JSON.stringify(summary)})`);
  assert.ok(lines.includes('- Cible : RTX 3060 · 31,5 Go RAM'), lines.join('\n'));
  assert.ok(run('upgradeImpactCopyLines(null)').includes('- Cible : GPU actuel · ? Go RAM'));

  const { page, run: draw } = modelPage({ storage: memoryStorage(), overrides: ['recommendationEngineCandidates'] });
  page.load('app/shared/usage-profiles.js');
  const candidate = (ref, need) => ({ ref, model: {}, installed: true, score: 1, resources: { vram_required_q4_gb: need, fit: 'confortable' } });
  draw(`state.scan = demoScan();
    override('recommendationEngineCandidates', () => ${JSON.stringify([candidate('qwen3:8b', 5.2), candidate('qwen3:0.6b', null)])});`);
  const small = draw(`renderRecommendationEngine('polyvalent')`).querySelectorAll('.recommendation-candidates li small').map((line) => line.textContent);
  assert.deepEqual(small, ['5,2 Go VRAM Q4 estimés · confortable', 'VRAM à mesurer · confortable']);
});
