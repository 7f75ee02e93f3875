// chromium-sandbox: starts Chromium inside bubblewrap, apart from the other such files (scripts/test).
// The "Candidat Ollama local" step against the real test engine (tests/engine)
// on 127.0.0.1:11434 inside a private network namespace, on both transports:
// HTTP from the core (the router's "ollama_native" model) and curl under
// `sh -lc` (the WSL stand-in path, "ollama_wsl"). The engine makes
// qwen3:0.6b on its pull; the suite's steps are clicked up to "prêt sur
// consentement", the run is answered yes and read as a person reads it. The
// made model writes meaningless text, held by the engine's grammar of the
// answer schema to three short strings: the core refuses the files by its
// own rules and says the model wrote no game, keeps no run folder, and the
// engine saw the one chat request the core builds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  makeTempDir,
  plainPath,
  screenshotsDir,
  statusAfter,
  withAppPage,
} from './support/page-host.mjs';
import { startEngine } from './support/engine.mjs';
import { QUESTION, answerNextDialog, candidateStep, executionSummary, fixturesText, walkToReady } from './support/trialworks-steps.mjs';

const MODEL = 'qwen3:0.6b';
const RUNS_FOLDER = 'trialworks-ollama-candidate-runs-v1';
// The answer is the schema's object, but its index.html is far too short: the refusal, then the size received
// and the limits, then that the model wrote no game.
const REFUSAL =
  /^Fichier candidat index\.html hors limites\. Taille reçue : [1-9][0-9]{0,2} octets, attendue entre 400 et 65 536 octets\. Le modèle n'a écrit aucun jeu : ce parcours demande un modèle capable d'en écrire un, ce que les modèles du moteur d'essai ne savent jamais faire\.$/;
// The options as the core writes them: integers, keys in byte order.
const OPTIONS_TEXT = '"options":{"num_ctx":16384,"num_predict":8192,"seed":42,"temperature":0}';

const TRANSPORTS = [
  { transport: 'native', id: `local-model:ollama_native:${MODEL}`, label: `${MODEL} · Ollama natif`, args: [] },
  { transport: 'wsl', id: `local-model:ollama_wsl:${MODEL}`, label: `${MODEL} · Ollama WSL`, args: ['--local-model', `local-model:ollama_wsl:${MODEL}`] },
];

const testName = (transport) => `the ${transport} candidate run is refused by the core and leaves nothing`;
// Where the run inside the namespace leaves its wall time and refusal for the outer run to print.
const timeFile = (transport) => path.join(process.env.KVH_TEST_HOME, `candidate-run-${transport}.txt`);

// The requests the engine logged, from line FROM on, as { method, path, body } with the raw body text.
const engineRequests = (log, from = 0) =>
  (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []).slice(from).map((line) => JSON.parse(line));

// The refusal as the step shows it: its title and the core's message.
const refusalShown = (page) =>
  page.evaluate(() => {
    const box = document.getElementById('trialWorksCandidateBox');
    return [box.querySelector('strong')?.textContent, box.querySelector('p.trialworks-error')?.textContent];
  });

// The two transports one after the other (each generation keeps the machine
// busy), each with an engine of its own.
describe('TrialWorks local candidate against the real engine', () => {
  for (const candidate of TRANSPORTS) {
    const name = testName(candidate.transport);
    test(name, { timeout: 900_000 }, async () => {
      const work = makeTempDir('kvh-candidate-engine-');
      const dataDir = path.join(work, 'data');
      const requestLog = path.join(work, 'engine-requests.jsonl');
      process.env.KVH_ENGINE_REQUEST_LOG = requestLog;
      const engine = await startEngine({ work });
      try {
        // the model the router names, made and installed by the engine's pull
        assert.deepEqual(await engine.api('/api/pull', { model: MODEL, stream: false }), { status: 'success' });
        assert.deepEqual((await engine.api('/api/tags')).models.map((m) => m.name), [MODEL]);

        await withAppPage({ dataDir, env: { PATH: plainPath() } }, async (page) => {
          await walkToReady(page, fixturesText(candidate.args), candidate);

          const before = engineRequests(requestLog).length;
          const asked = answerNextDialog(page, true);
          const started = Date.now();
          const [status, tone] = await statusAfter(page, () => page.click('#runTrialWorksCandidateBtn'), /^TrialWorks interroge qwen3:0\.6b via Ollama local/, 600_000);
          const seconds = ((Date.now() - started) / 1000).toFixed(1);
          fs.writeFileSync(timeFile(candidate.transport), `${seconds} s from the consent to "${status}"`);
          assert.equal(await asked, QUESTION);
          assert.ok(status.startsWith('Candidat TrialWorks : '), status);
          const refusal = status.slice('Candidat TrialWorks : '.length);
          assert.match(refusal, REFUSAL);
          assert.equal(tone, 'bad');
          const shown = await candidateStep(page);
          assert.deepEqual([shown.badge, shown.boxClass, shown.run], ['candidat refusé', 'trialworks-candidate-box', 'enabled']);
          assert.deepEqual(await refusalShown(page), ['Exécution candidate non prouvée', refusal]);
          assert.equal(shown.box, `Exécution candidate non prouvée${refusal}`);
          fs.mkdirSync(screenshotsDir, { recursive: true });
          await page.locator('#trialWorksCandidateBox').scrollIntoViewIfNeeded();
          await page.screenshot({ path: path.join(screenshotsDir, `trialworks-candidate-refused-${candidate.transport}.png`) });
          assert.equal(await page.evaluate(() => __KORVANTA_PAGE__.state.trialWorksOllamaCandidate), null);
          assert.equal(await executionSummary(page), '1 étape à corriger');

          // no run folder left under the runner's root
          const root = path.join(dataDir, RUNS_FOLDER);
          assert.deepEqual(fs.existsSync(root) ? fs.readdirSync(root) : [], []);

          // the inventory, then the one chat request the core builds
          const during = engineRequests(requestLog, before);
          assert.deepEqual(during.map((r) => `${r.method} ${r.path}`), ['GET /api/tags', 'POST /api/chat']);
          const chat = during[1];
          const body = JSON.parse(chat.body);
          assert.deepEqual([body.model, body.think, body.stream, body.keep_alive], [MODEL, false, false, '2m']);
          assert.ok(typeof body.format === 'object' && body.format !== null && !Array.isArray(body.format), JSON.stringify(body.format));
          assert.deepEqual(body.options, { num_ctx: 16384, num_predict: 8192, seed: 42, temperature: 0 });
          assert.ok(chat.body.includes(OPTIONS_TEXT), 'the options are not written as integers');
          assert.deepEqual(body.messages.map((m) => m.role), ['user']);
        });
      } finally {
        await engine.stop();
        delete process.env.KVH_ENGINE_REQUEST_LOG;
        fs.rmSync(work, { recursive: true, force: true });
      }
    });
  }
});
