// The model road against the real test engine, shared by the native and the
// WSL files (each runs alone inside its own network namespace, so both may
// run at once): the made models' names, a page host on the engine, the
// check of a measured benchmark and the commands called with their install
// progress.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { FIGURE } from '../../page/support/french-figure.mjs';
import { invokeWithProgress, makeTempDir, plainPath, withAppPage } from './page-host.mjs';
import { engineBin, engineLibrary, startEngine } from './engine.mjs';

export const TINY = 'moteur-essai:tiny';
export const SMALL = 'moteur-essai:small';
export const describeName = 'the real engine behind the Ollama API';

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : Math.round(((sorted[mid - 1] + sorted[mid]) / 2) * 10) / 10;
};

// A work folder with the made tiny and small models as the pull library,
// the engine on 11434 with the tiny one installed, and the page host on
// the engine's `ollama` command line. BODY(page, engine, work, models).
export async function withEngineHost(body) {
  const work = makeTempDir('kvh-engine-');
  const models = await engineLibrary(work, ['tiny', 'small']);
  const engine = await startEngine({ work, install: [TINY] });
  try {
    const hostOptions = { dataDir: path.join(work, 'data'), dialogs: 'accept', env: { PATH: `${engineBin}:${plainPath()}` } };
    await withAppPage(hostOptions, (page) => body(page, engine, work, models));
  } finally {
    await engine.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// Checks a measured benchmark record against what the engine was asked.
export function assertMeasured(result, label) {
  assert.equal(result.success, true, `${label}: ${result.error}`);
  assert.equal(result.model, TINY);
  assert.equal(result.measurement_source, 'ollama_api', label);
  // Three measured passes (the made model is far above 12 tokens/s), and
  // the rate kept is their median.
  assert.equal(result.measured_runs.length, 3, `${label}: ${JSON.stringify(result.measured_runs)}`);
  assert.equal(result.estimated_tokens_per_second, median(result.measured_runs), label);
  // Each measured pass asks for 192 tokens and the made model never stops first.
  assert.equal(result.eval_count, 192, label);
  assert.equal(result.done_reason, 'length', label);
  assert.ok(result.eval_duration_ms >= 0 && result.total_duration_ms >= result.eval_duration_ms, label);
  // The benchmark prompt is long enough for a prompt rate.
  assert.ok(result.prompt_eval_count >= 32, `${label}: prompt_eval_count ${result.prompt_eval_count}`);
  assert.ok(result.prompt_tokens_per_second > 0, `${label}: no prompt rate`);
  assert.ok(result.output_text.length > 0, label);
  assert.equal(result.runtime_processor, 'cpu', label);
}

// A rate as the page writes it ("1 234,5"), as a number.
const shownRate = (text) => Number(text.replace(/[\s\u202f]/g, '').replace(',', '.'));

// Checks the benchmark card of PAGE against the measured benchmark RESULT
// the core answered: the outcome and model, the rate kept as the median of
// the three passes it lists, the method, the prompt rate and the answer.
export async function assertMeasuredCard(page, result, label) {
  const card = '#benchmarkResult .benchmark-card-result';
  const lines = await page.$$eval(`${card} > strong, ${card} > p`, (nodes) => nodes.map((node) => node.textContent));
  assert.equal(lines[0], `Test réussi - ${TINY}`, label);
  assert.equal(await page.getAttribute(card, 'class'), 'benchmark-card-result is-ok', label);
  const rateLine = lines.find((line) => line.startsWith('Débit mesuré : '));
  assert.ok(rateLine, `${label}: ${lines.join(' | ')}`);
  const rate = shownRate(/^Débit mesuré : (.+) tok\/s$/.exec(rateLine)[1]);
  assert.equal(rate, Math.round(result.estimated_tokens_per_second * 10) / 10, label);
  assert.ok(lines.includes('Méthode : Mesuré par Ollama API'), `${label}: ${lines.join(' | ')}`);
  const details = lines.find((line) => line.startsWith('Détails : ')) || '';
  const passes = /médiane de (\d+) mesures \((.+?) tok\/s\)/.exec(details);
  assert.ok(passes, `${label}: ${details}`);
  assert.equal(Number(passes[1]), 3, details);
  const shownPasses = passes[2].split(' · ').map(shownRate);
  assert.equal(shownPasses.length, 3, details);
  assert.equal(rate, median(shownPasses), details);
  assert.match(details, new RegExp(`préremplissage ${FIGURE} tok/s`), label);
  const answer = await page.textContent(`${card} .benchmark-answer pre`);
  assert.ok(answer.trim().length > 0 && answer !== 'Sortie vide', `${label}: ${answer}`);
  if (result.runtime_evidence_source === 'ollama_api_ps') assert.ok(lines.some((line) => line.startsWith('Placement mesuré : CPU/RAM')), `${label}: ${lines.join(' | ')}`);
}

// Calls commands in the page, each with the install progress it caused.
export const invokeAll = (page, calls) => invokeWithProgress(page, calls);
