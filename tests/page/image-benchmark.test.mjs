// The image benchmark card's rules: the normalised plan and run, the active
// test, the duration and status labels, the request, the facts and the
// checkpoint choice.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  chosenCheckpoint,
  demoImageBenchmarkPlan,
  demoImageBenchmarkRun,
  imageBenchmarkDurationLabel,
  imageBenchmarkPlanSummary,
  imageBenchmarkRequest,
  imageBenchmarkRunIsActive,
  imageBenchmarkRunSummary,
  imageBenchmarkStatusLabel,
  planFacts,
  runBoundary,
  runFacts,
  runLine,
} from '../../ui/app/panels/image-benchmark/rules.js';

test('durations in ms below a second, then seconds with a decimal comma', () => {
  const cases = [
    [0, '0 ms'], [999, '999 ms'], [999.6, '1\u202f000 ms'], [1000, '1,00 s'], [8420, '8,42 s'], [9999, '10,00 s'],
    [10000, '10,0 s'], [12345, '12,3 s'], [-1, 'non mesuré'], [null, 'non mesuré'], ['8420', 'non mesuré'], [Infinity, 'non mesuré'],
  ];
  for (const [ms, label] of cases) assert.equal(imageBenchmarkDurationLabel(ms), label, String(ms));
});

test('status labels, an unknown or inherited name reads "non préparé"', () => {
  const cases = [
    ['ready', 'prêt'], ['submitting', 'envoi'], ['running', 'en cours'], ['cancel_requested', 'retrait demandé'],
    ['completed', 'mesuré'], ['failed', 'échec borné'], ['timed_out', 'délai dépassé'], ['queue_busy', 'file occupée'],
    ['no_checkpoint', 'checkpoint requis'], ['runtime_not_detected', 'runtime requis'],
    ['checkpoint_not_available', 'à resélectionner'], ['blocked', 'non préparé'], ['constructor', 'non préparé'], [undefined, 'non préparé'],
  ];
  for (const [status, label] of cases) assert.equal(imageBenchmarkStatusLabel(status), label, String(status));
});

test('the plan summary keeps 128 valid items and forces its members', () => {
  assert.equal(imageBenchmarkPlanSummary({ schema_version: 'x' }), null);
  const items = Array.from({ length: 129 }, (_, index) => ({ id: `m${index}.safetensors`, id_sha256: 'f'.repeat(64) }));
  const plan = imageBenchmarkPlanSummary({
    schema_version: 'korvanta.comfyui_image_benchmark_plan.v1',
    action_available: 'true',
    endpoint: { host_class: 'lan', port: 8188 },
    queue: { remaining: -3, empty: false },
    checkpoints: {
      items: [{ id: '', id_sha256: 'a'.repeat(64) }, { id: 'court', id_sha256: 'abc' }, { id: 'MAJ', id_sha256: 'A'.repeat(64) }, ...items],
      truncated: true,
    },
    protocol: { width: 512, height: 512, steps: 20, quality_scored: 'yes' },
    boundaries: { loopback_only: true, cloud_api_used: 'false' },
    limits: ['1', '2', '3', '4', '5', '6', '7'],
  });
  assert.equal(plan.status, 'blocked');
  assert.equal(plan.headline, 'Benchmark IA Image');
  assert.equal(plan.action_available, false);
  assert.equal(plan.endpoint.host_class, 'unknown');
  assert.equal(plan.queue.remaining, 0);
  assert.equal(plan.runtime, null);
  assert.equal(plan.checkpoints.items.length, 125);
  assert.equal(plan.checkpoints.items[0].label, 'm0.safetensors');
  assert.equal(plan.checkpoints.returned_count, 125);
  assert.equal(plan.protocol.quality_scored, false);
  assert.equal(plan.boundaries.cloud_api_used, false);
  assert.equal(plan.limits.length, 6);
  assert.deepEqual(planFacts({ ...plan, checkpoints: { ...plan.checkpoints, returned_count: 128 }, queue: { remaining: 2, empty: false } }), [
    ['Runtime', 'non confirmé'],
    ['Checkpoints', '128+'],
    ['File', '2 en attente'],
    ['Protocole', '512 × 512 · 20 étapes'],
  ]);
  const demo = imageBenchmarkPlanSummary(demoImageBenchmarkPlan({ port: 0, checkpoint: null }));
  assert.equal(demo.endpoint.port, 8188);
  assert.equal(demo.limits.length, 2);
  assert.deepEqual(planFacts(demo).map(([, value]) => value), ['0.3.50', '2', 'vide', '512 × 512 · 20 étapes']);
});

test('the run summary, its activity, facts and boundary', () => {
  assert.equal(imageBenchmarkRunSummary({ schema_version: 'korvanta.comfyui_image_benchmark_plan.v1' }), null);
  const completed = demoImageBenchmarkRun('sdxl-demo.safetensors', 1_000_000);
  const summary = imageBenchmarkRunSummary(completed);
  assert.equal(summary.run_id, 'img-demo-1000000');
  assert.equal(summary.started_at_ms, 1_000_000 - 8420);
  assert.equal('request_body_sent' in summary.evidence, false);
  assert.equal(summary.evidence.image_generated, true);
  assert.deepEqual(runFacts(summary), [
    ['Checkpoint', 'sdxl-demo.safetensors'],
    ['Protocole', '512 × 512 · 20 étapes'],
    ['Temps total', '8,42 s'],
    ['Qualité', 'non notée'],
  ]);
  assert.equal(runBoundary(summary, false), 'Benchmark image mesuré en 8,42 s · aperçu non lu · qualité non notée · aucun cloud.');
  assert.equal(runLine(summary), 'Image lue par Korvanta : non · cloud : non · téléchargement de modèle : non');
  const bare = imageBenchmarkRunSummary({ schema_version: 'korvanta.comfyui_image_benchmark_run.v1', prompt_id_sha256: '', failure_class: '' });
  assert.deepEqual([bare.status, bare.headline, bare.checkpoint.label], ['unknown', 'Benchmark IA Image', 'Checkpoint non nommé']);
  assert.deepEqual([bare.completed_at_ms, bare.prompt_id_sha256, bare.failure_class, bare.metrics.total_elapsed_ms], [null, null, null, null]);
  const withdrawn = imageBenchmarkRunSummary({ ...completed, status: 'cancel_requested', evidence: { may_still_be_running: true } });
  assert.ok(runLine(withdrawn).endsWith(' · rendu à vérifier dans ComfyUI'));
  assert.equal(runBoundary(withdrawn, true), "Rendu local en cours · Korvanta attend uniquement l'historique de ce prompt · aucun octet d'image lu.");
  assert.equal(runBoundary({ ...withdrawn, status: 'failed' }, false), "Le rendu n'a pas produit de mesure validée · aucun résultat inventé.");
  const activity = [['submitting', true], ['running', true], ['cancel_requested', true], ['completed', false], ['failed', false], ['timed_out', false], ['', false]];
  for (const [status, isActive] of activity) assert.equal(imageBenchmarkRunIsActive({ ...completed, status }), isActive, status);
  assert.equal(imageBenchmarkRunIsActive(null), false);
});

test('the request and the checkpoint choice', () => {
  assert.deepEqual(imageBenchmarkRequest(8188, '  sd15.safetensors '), { port: 8188, checkpoint: 'sd15.safetensors' });
  assert.deepEqual(imageBenchmarkRequest(0, '   '), { port: 0, checkpoint: null });
  assert.deepEqual(imageBenchmarkRequest(8188, null), { port: 8188, checkpoint: null });
  const items = [{ id: 'a', label: 'A' }, { id: 'b', label: 'B' }];
  assert.equal(chosenCheckpoint(items, 'b', 'A'), 'b');
  assert.equal(chosenCheckpoint(items, 'gone', 'B'), 'b');
  assert.equal(chosenCheckpoint(items, 'gone', 'nothing'), 'a');
  assert.equal(chosenCheckpoint([], 'a', 'A'), '');
});
