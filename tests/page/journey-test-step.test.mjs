// The home's step 2, « Tester le modèle conseillé », once a run is measured:
// it names the measured model, then the model the readiness tile
// « Modèle conseillé » names (the report's recommended model, or its test
// model without one), and its button tests that model.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { memoryStorage } from './support/fake-page.mjs';
import { modelPage } from './support/model-page.mjs';

const READINESS = ['app/panels/measurement/measurement.js', 'app/panels/snapshots/snapshots.js', 'app/shared/usage-profiles.js', 'app/panels/decision-pack/decision-pack.js', 'app/panels/memory/memory.js', 'app/panels/readiness/report.js', 'app/panels/readiness/readiness.js', 'app/panels/readiness/pdf.js'];
const OVERRIDES = ['journeyProofBenchmark', 'proofCardFor', 'recommendedModelState'];

test('after a measure, step 2 names and tests the advised model', () => {
  const cases = [
    // measured, advised by the verdict, then the step's detail, button and model
    ['moteur-essai:tiny', null, 'moteur-essai:tiny · 11,5 tok/s · Ollama API · modèle conseillé : qwen3:0.6b', 'Tester le modèle suivant', 'qwen3:0.6b'],
    ['moteur-essai:tiny', 'qwen3:8b', 'moteur-essai:tiny · 11,5 tok/s · Ollama API · modèle conseillé : qwen3:8b', 'Tester le modèle suivant', 'qwen3:8b'],
    ['qwen3:8b', 'qwen3:8b', 'qwen3:8b · 11,5 tok/s · Ollama API', 'Retester ce modèle', 'qwen3:8b'],
    ['qwen3:0.6b', null, 'qwen3:0.6b · 11,5 tok/s · Ollama API', 'Retester ce modèle', 'qwen3:0.6b'],
  ];
  for (const [measured, advised, detail, button, model] of cases) {
    const { page, run } = modelPage({ storage: memoryStorage(), overrides: OVERRIDES });
    for (const file of READINESS) page.load(file);
    const recommended = advised && { reference: advised, title: advised, installed: true, benchmarked: false, model: {} };
    run(`state.scan = demoScan();
      override('journeyProofBenchmark', () => ({ model: ${JSON.stringify(measured)}, success: true, estimated_tokens_per_second: 11.5 }));
      override('proofCardFor', () => ({ model: { ref: ${JSON.stringify(measured)}, runtime: 'Ollama API' }, measurement: { tokens_per_second: 11.5 } }));
      override('recommendedModelState', () => (${JSON.stringify(recommended)}));`);
    const step = JSON.parse(JSON.stringify(run('essentialJourneyState({ model: "", status: "", label: "", command: "" }).test')));
    // what the tile reads
    const tile = run('(() => { const report = readinessReport(); return report.recommended_model ? report.recommended_model.ref : report.test_model; })()');
    assert.equal(tile, model, `${measured} / ${advised}`);
    assert.deepEqual([step.state, step.detail, step.button, step.model], ['Mesuré', detail, button, model], `${measured} / ${advised}`);
  }
});
