// Fractional memory sizes where a person reads them: the hardware doctor's
// RAM and VRAM checks and the readiness panel's proof card, drawn on the
// page's own scripts in a fake page, all through the page's one « Go »
// formatter, which no module writes beside.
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
// it, on one line or across lines, in the page's own modules.
const INLINE = /\b(frenchRate|frenchFigure|frenchNumber|frenchDecimal|readinessFigure|readinessText)\((?:\([^()]*\)|[^()])*\)\s*\+\s*" Go\b/g;

test('no page module writes « Go » after a figure formatter of its own', () => {
  const found = pageModules().flatMap((file) => {
    const text = fs.readFileSync(path.join(uiDir, file), 'utf8');
    return [...text.matchAll(INLINE)].map((match) => `${file}:${text.slice(0, match.index).split('\n').length}`);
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
