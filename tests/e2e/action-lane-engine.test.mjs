// The lane against the real test engine on 127.0.0.1:11434 (inside a private
// network namespace): an MCP client prepares the fixed benchmark of the
// installed model; approved and executed from its card (both native dialogs
// accepted by the host), the engine answers the measured passes, the run
// reaches the page's history as a measured benchmark, its receipt joins the
// ledger, and the new result makes the capability snapshot stale, so the
// lane stops.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { cardOf, decide, startLaneFor } from './support/lane-steps.mjs';
import { statusAfter, textOf } from './support/page-host.mjs';
import { TINY, withEngineHost } from './support/engine-road.mjs';

const name = 'a benchmark prepared by an MCP client and run from its card is measured on the engine';

test(name, { timeout: 300_000 }, async () => {
  await withEngineHost(async (page) => {
    page.on('dialog', (dialog) => dialog.accept());
    const client = await startLaneFor(page, 'kvh-lane-engine');
    const prepared = (await client.callTool({ name: 'korvanta_prepare_benchmark', arguments: { model: TINY } })).structuredContent;
    await page.waitForFunction((id) => document.querySelector(`#localActionQueue [data-request-id="${id}"] [data-local-action-decision]`), prepared.request_id, { timeout: 20_000 });
    const card = await cardOf(page, prepared.request_id);
    assert.equal(card[0], 'Benchmarker un modèle installé');
    assert.ok(card.includes(`Modèle : ${TINY}`), card.join('\n'));

    await statusAfter(page, () => decide(page, prepared.request_id, 'approve'));
    const [measured, tone] = await statusAfter(page, () => decide(page, prepared.request_id, 'execute'), /^Vérifie la boîte de dialogue système avant l'exécution$/);
    assert.deepEqual([measured, tone], ['Benchmark Vovaz Action Lane terminé.', 'ok']);
    await page.waitForFunction(() => /^1 preuve/.test(document.getElementById('evidenceLedgerState').textContent));
    const [run] = await page.evaluate(() => JSON.parse(localStorage.getItem('korvanta.localHelmora.benchmarkHistory.v1')));
    assert.equal(run.model, TINY);
    assert.equal(run.success, true);
    assert.equal(run.measurement_source, 'ollama_api');
    assert.ok(run.estimated_tokens_per_second > 0 && run.elapsed_ms > 0, JSON.stringify(run));

    // The new result makes the snapshot stale: the lane stops.
    await page.waitForFunction(() => document.getElementById('localActionLaneState').textContent === 'instantané requis');
    // The stop says why, and the executed request's card stays under it.
    const queue = await textOf(page, '#localActionQueue');
    assert.ok(queue.startsWith("Arrêt de sécurité : l'action exécutée a changé les preuves de cette machine (un nouveau benchmark)."), queue);
    assert.equal((await cardOf(page, prepared.request_id))[0], 'Benchmarker un modèle installé');
    await assert.rejects(client.callTool({ name: 'korvanta_prepare_benchmark', arguments: { model: TINY } }));
    await client.close().catch(() => {});
  });
});
