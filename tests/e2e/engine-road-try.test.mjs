// The try-out's first step against the real test engine on 127.0.0.1:11434
// (inside a private network namespace): after the scan, the home step's
// button installs the model the page suggests, which the engine makes on its
// pull; an install the engine refuses says why, with the engine's own
// message after the core's French sentence, in the status line, the result
// area and the console.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { analyseMachine, waitStatus } from './support/page-host.mjs';
import { STARTER_MODEL as STARTER } from './support/engine.mjs';
import { withEngineHost } from './support/engine-road.mjs';

const name = 'the home step installs the suggested model from the engine; a refused install says why';
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

test(name, { timeout: 300_000 }, async () => {
  await withEngineHost(async (page, engine) => {
    page.on('dialog', (dialog) => dialog.accept());
    await analyseMachine(page);

    // The home step offers the suggested model; its button installs it.
    await page.locator('button[data-primary-command="install-test"]:visible').first().click();
    await waitStatus(page, new RegExp(`^${escaped(STARTER)} installé$`));
    assert.ok((await engine.api('/api/tags')).models.some((m) => m.name === STARTER), `${STARTER} is in the engine`);
    assert.match(await page.textContent('#installedList'), new RegExp(escaped(STARTER)));

    // A model the engine does not have: the reason is the engine's own words.
    const reason = 'Ollama a refusé le téléchargement : pull model manifest: file does not exist';
    assert.equal(await page.evaluate(() => window.__KORVANTA_PAGE__.installRecommendedModel('absent:1b')), false);
    assert.equal(await page.textContent('#statusText'), `Installation absent:1b incomplète : ${reason}`);
    const shown = await page.textContent('#benchmarkResult');
    assert.ok(shown.includes(reason), shown);
    assert.ok(shown.includes('Modèle introuvable dans Ollama.'), shown);
    assert.ok((await page.textContent('#operationConsole')).includes(reason));
  });
});
