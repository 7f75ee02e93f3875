// The tests' matcher for a measured figure, in its JavaScript form and in the
// shell form the desktop tests hand grep -E and Python: what the page's
// formatters write matches, whatever its size; what they never write does not.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { frenchNumber, frenchRate } from '../../ui/app/lib/values.js';
import { FIGURE, figurePattern } from './support/french-figure.mjs';

const shellForm = path.join(path.dirname(fileURLToPath(import.meta.url)), '../e2e/support/french-figure.sh');
const NBSP = '\u00a0';
const THIN = '\u202f';

// A text, then whether it matches as any figure, as one from 1, as a whole one.
const CASES = [
  [`6${THIN}344 ms`, true, true, true],
  [`1${THIN}407 ms`, true, true, true],
  ['12 ms', true, true, true],
  [`395,7 tok/s`, true, true, false],
  [`1${THIN}234${THIN}567,8 tok/s`, true, true, false],
  [`1${NBSP}407 ms`, true, true, true],
  ['0 ms', true, false, true],
  ['0,5 tok/s', true, false, false],
  ['1407 ms', false, false, false],
  ['1 407 ms', false, false, false],
  [`1${THIN}40 ms`, false, false, false],
  [`1${THIN}${THIN}407 ms`, false, false, false],
  ['12, ms', false, false, false],
  ['395.7 tok/s', false, false, false],
  ['012 ms', false, false, false],
  [',5 tok/s', false, false, false],
  ['ms', false, false, false],
];
const FORMS = ['any', 'from one', 'whole'];
const expected = (form) => CASES.filter((row) => row[1 + FORMS.indexOf(form)]).map((row) => row[0]);

test('the figures the page writes are the ones the cases read', () => {
  assert.deepEqual(
    [frenchNumber(6344), frenchNumber(1407), frenchNumber(12), frenchRate(395.7), frenchRate(1234567.8)],
    [`6${THIN}344`, `1${THIN}407`, '12', '395,7', `1${THIN}234${THIN}567,8`],
  );
});

test('the JavaScript form matches the French figures and nothing else', () => {
  const sources = { any: FIGURE, 'from one': figurePattern({ fromOne: true }), whole: figurePattern({ whole: true }) };
  for (const form of FORMS) {
    const pattern = new RegExp(`^${sources[form]} (?:ms|tok/s)$`);
    assert.deepEqual(CASES.map((row) => row[0]).filter((text) => pattern.test(text)), expected(form), form);
  }
  const canary = new RegExp(`installation système · canari ${figurePattern({ fromOne: true })} ms · réseau isolé`);
  assert.match(`installation système · canari 1${THIN}407 ms · réseau isolé par Bubblewrap`, canary);
  assert.doesNotMatch('installation système · canari 0 ms · réseau isolé par Bubblewrap', canary);
});

// The shell form has no whole-only variant.
const SHELL_FORMS = { any: 'french_figure', 'from one': 'french_figure_from_one' };
const shellSource = (name) => execFileSync('bash', ['-c', 'source "$1" && printf %s "${!2}"', 'bash', shellForm, name]);

test('the shell form matches the same texts in grep -E, in any locale, and in Python', () => {
  const input = CASES.map((row) => row[0]).join('\n') + '\n';
  for (const [form, name] of Object.entries(SHELL_FORMS)) {
    const source = shellSource(name).toString('utf8');
    for (const locale of ['C', 'C.UTF-8']) {
      const found = execFileSync('grep', ['-Ex', `${source} (ms|tok/s)`], { input, env: { ...process.env, LC_ALL: locale } });
      assert.deepEqual(found.toString('utf8').split('\n').filter(Boolean), expected(form), `${form}, grep in ${locale}`);
    }
    const python = 'import re, sys\nfor line in sys.stdin.read().splitlines():\n    if re.fullmatch(sys.argv[1] + " (ms|tok/s)", line): print(line)\n';
    const found = execFileSync('python3', ['-c', python, source], { input, env: { ...process.env, LC_ALL: 'C' } });
    assert.deepEqual(found.toString('utf8').split('\n').filter(Boolean), expected(form), `${form}, Python`);
  }
});
