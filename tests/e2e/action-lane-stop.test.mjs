// The lane stopped from its panel while an approved request waits for its
// execution, through the page host: the queue says, where the person looks,
// that the request was cancelled by the stop and that nothing it planned
// ran, and indeed no report was written.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { cardOf, decide, startLaneFor } from './support/lane-steps.mjs';
import { makeTempDir, screenshotsDir, statusAfter, textOf, withAppPage } from './support/page-host.mjs';

test('a stop after an approval tells, in the queue, that the approved request did not run', { timeout: 180_000 }, async () => {
  const dataDir = path.join(makeTempDir('kvh-lane-stop-'), 'data');
  await withAppPage({ dataDir, dialogs: 'accept' }, async (page) => {
    const client = await startLaneFor(page, 'kvh-lane-stop');
    const prepared = (await client.callTool({ name: 'korvanta_prepare_report_export', arguments: {} })).structuredContent;
    await page.waitForFunction((id) => document.querySelector(`#localActionQueue [data-request-id="${id}"] [data-local-action-decision]`), prepared.request_id, { timeout: 20_000 });
    const [approved] = await statusAfter(page, () => decide(page, prepared.request_id, 'approve'));
    assert.equal(approved, 'Plan autorisé par le dialogue système pendant 2 minutes · pas encore exécuté');
    assert.equal((await cardOf(page, prepared.request_id))[2], 'Autorisé pendant 2 minutes');

    const [stopped] = await statusAfter(page, () => page.click('#stopLocalActionLaneBtn'));
    assert.equal(stopped, 'Vovaz Action Lane arrêtée et capacités révoquées');
    assert.equal(await textOf(page, '#localActionLaneState'), 'désactivée');
    assert.equal(
      await textOf(page, '#localActionQueue'),
      "La demande « Exporter le rapport figé » a été annulée par l'arrêt de la voie d'action ; rien de ce qu'elle prévoyait n'a été exécuté.",
    );
    assert.equal(await page.locator('#localActionQueue .local-action-stop-reason').isVisible(), true);
    assert.equal(fs.existsSync(path.join(dataDir, 'Downloads', 'Korvanta')), false, 'no report written');
    fs.mkdirSync(screenshotsDir, { recursive: true });
    await (await page.$('.local-action-lane-panel')).screenshot({ path: path.join(screenshotsDir, 'action-lane-stopped-approved.png') });
    await client.close().catch(() => {});
  });
});
