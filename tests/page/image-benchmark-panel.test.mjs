// The image benchmark card on a small page with a stubbed command channel:
// a status read sent before the withdrawal answers after it, and must not
// bring back the record the withdrawal replaced.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { settle } from './support/trialworks-page.mjs';

const CHECKPOINT = 'sd15-demo.safetensors';

test('a status read answered after the withdrawal leaves the card at "retrait demandé"', async () => {
  const probe = createPageContext();
  const { IDS } = probe.module('app/panels/image-benchmark/ids.js');
  const rules = probe.module('app/panels/image-benchmark/rules.js');
  const document = new FakeDocument();
  for (const id of IDS) document.body.appendChild(el(document, (id === 'imageCheckpointSelect' ? 'select#' : 'div#') + id));
  const plain = (value) => JSON.parse(JSON.stringify(value));
  const running = { ...plain(rules.demoImageBenchmarkRun(CHECKPOINT, 1_000_000)), status: 'running', completed_at_ms: null };
  const asked = { ...running, status: 'cancel_requested' };
  let heldRead = null;
  const calls = [];
  const page = createPageContext({
    document,
    shell: {
      core: {
        invoke: async (name, args) => {
          calls.push(name);
          if (name === 'prepare_comfyui_image_benchmark') return plain(rules.demoImageBenchmarkPlan(args.request));
          if (name === 'start_comfyui_image_benchmark') return running;
          if (name === 'cancel_pending_comfyui_image_benchmark') return asked;
          // the read goes out before the withdrawal and answers after it
          if (name === 'get_comfyui_image_benchmark') return new Promise((resolve) => { heldRead = () => resolve(running); });
          throw new Error(`unexpected ${name}`);
        },
      },
    },
  });
  page.module('app/panels/image-benchmark/image-benchmark.js');
  const statuses = [];
  page.context.__offered = {
    setStatus: (text) => void statuses.push(text),
    imageRuntimeProbeSummary: () => ({ status: 'detected' }),
    imageRuntimeProbeRequest: () => ({ port: 8188 }),
  };
  page.run(`provide(__offered); installImageBenchmark(panelContext(${JSON.stringify(IDS)}));`);
  const chip = () => document.getElementById('imageBenchmarkState').textContent;

  document.getElementById('prepareImageBenchmarkBtn').click();
  await settle();
  document.getElementById('imageCheckpointSelect').value = CHECKPOINT;
  document.getElementById('runImageBenchmarkBtn').click();
  await settle();
  assert.equal(chip(), 'en cours');
  page.advance(900);
  await settle();
  assert.ok(heldRead, calls.join(', '));

  document.getElementById('cancelImageBenchmarkBtn').click();
  await settle();
  assert.equal(chip(), 'retrait demandé');
  heldRead();
  await settle();
  assert.equal(chip(), 'retrait demandé');
  assert.equal(statuses.at(-1), "Retrait demandé ; si le rendu a démarré, utilisez ComfyUI pour l'interrompre");
  // The next read is still made, and its answer taken.
  heldRead = null;
  page.advance(900);
  await settle();
  assert.ok(heldRead);
});
