// The contribution panel installed alone in a vm context shaped like the
// page, with a stand-in core: a refused confirmation sends nothing, the
// refresh after an approval waits at most 121 s and turns the label back when
// the approval lapsed, a failed refresh leaves the panel loading.
import assert from 'node:assert/strict';
import { setImmediate } from 'node:timers/promises';
import { test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { PARLAVEL_STANDARD_PROMPT } from '../../ui/app/panels/contributions/rules.js';

const IDS = [
  'parlavelState', 'parlavelDestination', 'prepareParlavelBtn', 'prepareParlavelTestBtn', 'parlavelBox',
  'parlavelConsent', 'approveParlavelBtn', 'exportParlavelBtn', 'revokeParlavelBtn', 'rotateParlavelBtn',
  'parlavelNetworkState', 'parlavelNetworkConsent', 'syncParlavelBtn', 'submitParlavelBtn', 'revokeParlavelRemoteBtn',
  'benchmarkModelInput', 'benchmarkPromptInput',
];
const scan = { machine_key: 'mk-atelier' };
const benchmark = {
  model: 'qwen3:0.6b',
  success: true,
  measurement_source: 'ollama_api',
  prompt: PARLAVEL_STANDARD_PROMPT,
  eval_count: 42,
  eval_duration_ms: 1200,
  estimated_tokens_per_second: 35.5,
  machine_key: 'mk-atelier',
  benchmark_protocol_v2: { schema: 'korvanta.benchmark_protocol.v2', eligibility: { standard_comparison: true } },
};
const view = (state, extra = {}) => ({
  request_id: 'pvr-1',
  plan_sha256: 'c'.repeat(64),
  state,
  contribution_id: 'pv-0123456789abcdef01234567',
  document_sha256: 'a'.repeat(64),
  contribution: { observation: { model: { ollama_ref: 'qwen3:0.6b' } } },
  ...extra,
});
const statusWith = (prepared) => ({ upload_available: false, prepared, registry: { pseudonym: { value: 'anon-1' }, exports: [] } });

async function settle() {
  for (let i = 0; i < 20; i += 1) await setImmediate();
}

// The panel with the answers of ANSWER(name, args) and the yes/no of CONFIRM.
async function loadPanel(answer, confirm = () => true) {
  const document = new FakeDocument();
  for (const id of IDS) document.body.appendChild(el(document, `div#${id}`));
  const calls = [];
  const statuses = [];
  const questions = [];
  const page = createPageContext({
    document,
    shell: {
      core: {
        invoke: async (name, args) => {
          calls.push([name, args]);
          return answer(name, args);
        },
      },
    },
    globals: {
      confirm: (question) => {
        questions.push(question);
        return confirm(question);
      },
    },
  });
  page.module('app/panels/contributions/contributions.js');
  page.context.__facts = {
    currentScan: () => scan,
    currentBenchmark: () => benchmark,
    benchmarkHistory: () => [],
    setStatus: (text, kind = '') => void statuses.push([text, kind]),
  };
  page.run('provide(__facts); installContributions(panelContext(' + JSON.stringify(IDS) + '));');
  await settle();
  const els = Object.fromEntries(IDS.map((id) => [id, document.getElementById(id)]));
  const named = (name) => calls.filter(([called]) => called === name);
  return { page, els, calls, named, statuses, questions };
}

test('a refused approval sends nothing; an accepted one refreshes once more when it lapses, at most after 121 s', async () => {
  let status = statusWith([view('awaiting_human')]);
  const panel = await loadPanel((name) => {
    if (name === 'get_parlavel_status') return status;
    if (name === 'approve_benchmark_contribution') {
      status = statusWith([view('approved', { approval_expires_at_ms: Date.now() + 600_000 })]);
      return { approved: true };
    }
    throw new Error('unexpected ' + name);
  }, () => panel.answerYes);
  const { els } = panel;
  assert.equal(els.parlavelState.textContent, 'aperçu à vérifier');
  assert.equal(els.approveParlavelBtn.disabled, true);
  els.parlavelConsent.checked = true;
  els.parlavelConsent.dispatch('change');
  assert.equal(els.approveParlavelBtn.disabled, false);

  panel.answerYes = false;
  els.approveParlavelBtn.click();
  await settle();
  assert.equal(panel.named('approve_benchmark_contribution').length, 0);
  assert.match(panel.questions[0], /^Autoriser cet export pendant 2 minutes \?\n\nqwen3:0\.6b · 0 tok\/s\nSHA-256 a{64}\n\nAucune donnée ne sera envoyée\.$/);

  panel.answerYes = true;
  els.approveParlavelBtn.click();
  await settle();
  assert.deepEqual(JSON.parse(JSON.stringify(panel.named('approve_benchmark_contribution')[0][1])), {
    request: {
      schema: 'korvanta.parlavel.approve_request.v1',
      request_id: 'pvr-1',
      plan_sha256: 'c'.repeat(64),
      privacy_acknowledged: true,
      not_field_proof_acknowledged: true,
    },
  });
  assert.deepEqual(panel.statuses.at(-1), ['Export autorisé pour 2 minutes. Un second clic reste nécessaire.', 'ok']);
  assert.equal(els.parlavelState.textContent, 'autorisé · 2 min');
  assert.equal(els.parlavelConsent.checked, false);
  assert.equal(els.parlavelConsent.disabled, true);
  assert.equal(els.exportParlavelBtn.disabled, false);

  const refreshes = panel.named('get_parlavel_status').length;
  status = statusWith([view('expired')]);
  panel.page.advance(120_999);
  await settle();
  assert.equal(panel.named('get_parlavel_status').length, refreshes);
  panel.page.advance(1);
  await settle();
  assert.equal(panel.named('get_parlavel_status').length, refreshes + 1);
  assert.equal(els.parlavelState.textContent, 'prêt à préparer');
  assert.equal(els.prepareParlavelBtn.disabled, false);
  assert.equal(els.exportParlavelBtn.disabled, true);
});

test('a failed status refresh leaves the panel loading; a failed command shows its message as bad', async () => {
  let fail = true;
  const panel = await loadPanel((name) => {
    if (name === 'get_parlavel_status') {
      if (fail) throw 'Registre Parlavel invalide.';
      return statusWith([]);
    }
    if (name === 'prepare_benchmark_contribution') throw 'Date du benchmark incompatible avec Parlavel.';
    throw new Error('unexpected ' + name);
  });
  const { els } = panel;
  assert.equal(els.parlavelState.textContent, 'chargement');
  assert.equal(els.parlavelBox.className, 'parlavel-box empty');
  assert.deepEqual(panel.statuses, [], 'the start-up refresh is silent');
  fail = false;
  panel.page.run('lookup("refreshParlavelStatus")()');
  await settle();
  assert.equal(els.parlavelState.textContent, 'prêt à préparer');
  els.prepareParlavelBtn.click();
  await settle();
  assert.deepEqual(panel.statuses, [
    ['Préparation locale de l\'aperçu pseudonymisé…', ''],
    ['Date du benchmark incompatible avec Parlavel.', 'bad'],
  ]);
  const [, args] = panel.named('prepare_benchmark_contribution')[0];
  assert.deepEqual(Object.keys(args.request), ['schema', 'scan', 'benchmark', 'runtime', 'destination']);
  assert.equal(args.request.destination, 'downloads');
  assert.equal(args.request.runtime, 'native');
  assert.equal(els.prepareParlavelBtn.disabled, false);
});
