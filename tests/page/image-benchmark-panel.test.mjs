// The image benchmark card on a small page with a stubbed command channel:
// a status read sent before the withdrawal answers after it, and must not
// bring back the record the withdrawal replaced; a page that starts takes
// back, from the core's state, the run an earlier page started.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { settle } from './support/trialworks-page.mjs';

const CHECKPOINT = 'sd15-demo.safetensors';
const plain = (value) => JSON.parse(JSON.stringify(value));

// The card installed on a page whose core answers INVOKE(name, args); the
// rules module, the document, what the status line said and how many times
// the passport was dropped.
function cardPage(invoke) {
  const probe = createPageContext();
  const { IDS } = probe.module('app/panels/image-benchmark/ids.js');
  const rules = probe.module('app/panels/image-benchmark/rules.js');
  const document = new FakeDocument();
  for (const id of IDS) document.body.appendChild(el(document, (id === 'imageCheckpointSelect' ? 'select#' : 'div#') + id));
  const calls = [];
  const page = createPageContext({
    document,
    shell: { core: { invoke: async (name, args) => (calls.push([name, plain(args)]), invoke(name, args, rules)) } },
  });
  page.module('app/panels/image-benchmark/image-benchmark.js');
  const seen = { statuses: [], dropped: 0 };
  page.context.__offered = {
    setStatus: (text, tone = '') => void seen.statuses.push([text, tone]),
    invalidateCapabilityPassport: () => void (seen.dropped += 1),
    imageRuntimeProbeSummary: () => ({ status: 'detected' }),
    imageRuntimeProbeRequest: () => ({ port: 8188 }),
  };
  const install = () => page.run(`provide(__offered); installImageBenchmark(panelContext(${JSON.stringify(IDS)}));`);
  const chip = () => document.getElementById('imageBenchmarkState').textContent;
  const held = () => page.run('lookup("imageBenchmarkRunSummary")()');
  return { page, rules, document, calls, seen, install, chip, held };
}

const demoRun = (rules, changes = {}) => ({ ...plain(rules.demoImageBenchmarkRun(CHECKPOINT, 1_000_000)), ...changes });

test('a status read answered after the withdrawal leaves the card at "retrait demandé"', async () => {
  let heldRead = null;
  const card = cardPage((name, args, rules) => {
    const running = demoRun(rules, { status: 'running', completed_at_ms: null });
    if (name === 'prepare_comfyui_image_benchmark') return plain(rules.demoImageBenchmarkPlan(args.request));
    if (name === 'start_comfyui_image_benchmark') return running;
    if (name === 'cancel_pending_comfyui_image_benchmark') return { ...running, status: 'cancel_requested' };
    // none at install; then the read goes out before the withdrawal and answers after it
    if (name === 'get_comfyui_image_benchmark') return args.runId ? new Promise((resolve) => { heldRead = () => resolve(running); }) : null;
    throw new Error(`unexpected ${name}`);
  });
  const { document, chip, seen, calls } = card;
  card.install();
  await settle();

  document.getElementById('prepareImageBenchmarkBtn').click();
  await settle();
  document.getElementById('imageCheckpointSelect').value = CHECKPOINT;
  document.getElementById('runImageBenchmarkBtn').click();
  await settle();
  assert.equal(chip(), 'en cours');
  card.page.advance(900);
  await settle();
  assert.ok(heldRead, calls.map(([name]) => name).join(', '));

  document.getElementById('cancelImageBenchmarkBtn').click();
  await settle();
  assert.equal(chip(), 'retrait demandé');
  heldRead();
  await settle();
  assert.equal(chip(), 'retrait demandé');
  assert.equal(seen.statuses.at(-1)[0], "Retrait demandé ; si le rendu a démarré, utilisez ComfyUI pour l'interrompre");
  // The next read is still made, and its answer taken.
  heldRead = null;
  card.page.advance(900);
  await settle();
  assert.ok(heldRead);
});

test('a page that starts takes back the run of the page before it from the core state, once', async () => {
  const resumed = 'repris après la relance de la page';
  const runningLine = ['Rendu standard ComfyUI ' + resumed + ' : en cours...', ''];
  const measuredLine = [`Benchmark IA Image de ${CHECKPOINT} ${resumed} : mesuré en 8,42 s.`, 'ok'];
  const cases = [
    // at: the core's run at install (changes to the demo's measured run); reads: the runs it answers after
    { what: 'running, then measured', at: { status: 'running', completed_at_ms: null }, reads: [{}], chips: ['en cours', 'mesuré'],
      statuses: [runningLine, measuredLine], held: 'completed' },
    { what: 'running, then failed', at: { status: 'running' }, reads: [{ status: 'running' }, { status: 'failed' }], chips: ['en cours', 'en cours', 'échec borné'],
      statuses: [runningLine, [`Benchmark IA Image de ${CHECKPOINT} ${resumed} : terminé sans mesure (échec borné).`, 'warn']], held: 'failed' },
    { what: 'already measured', at: {}, reads: [], chips: ['mesuré'], statuses: [measuredLine], held: 'completed' },
    { what: 'none', at: null, reads: [], chips: ['runtime requis'], statuses: [], held: null },
  ];
  for (const { what, at, reads, chips, statuses, held } of cases) {
    const queue = [...reads];
    const card = cardPage((name, args, rules) => {
      assert.equal(name, 'get_comfyui_image_benchmark', what);
      if (!args.runId) return at && demoRun(rules, at);
      assert.equal(args.runId, 'img-demo-1000000', what);
      return demoRun(rules, queue.shift());
    });
    // the new page has not probed ComfyUI yet
    card.page.context.__offered.imageRuntimeProbeSummary = () => null;
    card.install();
    await settle();
    const shown = [card.chip()];
    for (let i = 0; i < reads.length; i += 1) {
      card.page.advance(900);
      await settle();
      shown.push(card.chip());
    }
    card.page.advance(9000);
    await settle();
    assert.deepEqual(shown, chips, what);
    assert.deepEqual(card.seen.statuses, statuses, what);
    // recorded once: the passport dropped once when the run ends on this
    // page (one ended before holds no snapshot of this page to drop, and the
    // drop would stop a running lane), no read after the end
    assert.equal(card.seen.dropped, reads.length ? 1 : 0, what);
    assert.deepEqual(card.calls, [['get_comfyui_image_benchmark', {}], ...reads.map(() => ['get_comfyui_image_benchmark', { runId: 'img-demo-1000000' }])], what);
    // held as the readiness report and the passport read it
    assert.equal(card.held()?.status ?? null, held, what);
  }
});
