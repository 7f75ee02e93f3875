// chromium-sandbox: starts Chromium inside bubblewrap, apart from the other such files (scripts/test).
// The "Candidat Ollama local" step through the page host with a scripted
// Ollama on 127.0.0.1:11434 (the file's private network namespace) whose
// answer is the project's reference game declared as a candidate: the real
// core freezes the three files, then the visible evaluation and the holdout
// judge them in Chromium under bubblewrap, right after the generation, with
// the person's browser on the page. A correct answer is verified, its run
// folder is gone, and the model saw one chat request.
// bench/trialworks_refusals_roads.sh runs this road many times.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { makeTempDir, repoRoot, startFakeOllama, statusAfter, textOf, withAppPage } from './support/page-host.mjs';
import { QUESTION, answerNextDialog, candidateStep, executionSummary, fixturesText, walkToReady } from './support/trialworks-steps.mjs';

const MODEL = 'qwen3:0.6b';
const CANDIDATE = { id: `local-model:ollama_native:${MODEL}`, label: `${MODEL} · Ollama natif` };
const RUNS_FOLDER = 'trialworks-ollama-candidate-runs-v1';

// The reference game with the candidate's marker, as the model's JSON answer.
function referenceAnswer() {
  const file = (name) => fs.readFileSync(path.join(repoRoot, 'src/agent_bench/assets/reference', name), 'utf8');
  const index = file('index.html');
  assert.ok(index.includes('data-status="reference"'));
  return JSON.stringify({
    index_html: index.replace('data-status="reference"', 'data-status="candidate"'),
    styles_css: file('styles.css'),
    game_js: file('game.js'),
  });
}

describe('TrialWorks local candidate judged in the isolated browser', () => {
  test('a correct answer passes the visible evaluation and the holdout through the page host', { timeout: 600_000 }, async () => {
    const work = makeTempDir('kvh-candidate-judged-');
    const dataDir = path.join(work, 'data');
    const ollamaLog = path.join(work, 'ollama.log');
    const ollama = await startFakeOllama(work, {
      tags: { models: [{ name: MODEL, model: MODEL, digest: 'sha256:' + 'cd'.repeat(32), size: 522653767 }] },
      'chat-script': [{
        model: MODEL, done: true, message: { role: 'assistant', content: referenceAnswer() },
        prompt_eval_count: 4100, eval_count: 2900, eval_duration: 2.5e9, total_duration: 4e9,
      }],
    }, ['--log', ollamaLog]);
    try {
      await withAppPage({ dataDir }, async (page) => {
        await walkToReady(page, fixturesText(), CANDIDATE);
        const asked = answerNextDialog(page, true);
        const [status, tone] = await statusAfter(page, () => page.click('#runTrialWorksCandidateBtn'), /^TrialWorks interroge qwen3:0\.6b/, 600_000);
        assert.equal(await asked, QUESTION);
        // A refusal is printed whole, with the cause the judge gave.
        assert.deepEqual([status, tone], [`Gameplay visible et holdout de ${MODEL} vérifiés sans réseau`, 'ok'],
          await textOf(page, '#trialWorksCandidateBox'));
        const shown = await candidateStep(page);
        assert.equal(shown.badge, 'holdout vérifié');
        assert.match(shown.box, new RegExp(`^${MODEL.replace('.', '\\.')} · visible 39/39 · holdout 5/5Ollama natif · génération `));
        assert.equal(await executionSummary(page), '6/6 étapes vérifiées');
      });
      const root = path.join(dataDir, RUNS_FOLDER);
      assert.deepEqual(fs.existsSync(root) ? fs.readdirSync(root) : [], []);
      const chats = fs.readFileSync(ollamaLog, 'utf8').split('\n').filter((line) => line === 'POST /api/chat');
      assert.equal(chats.length, 1);
    } finally {
      await ollama.stop();
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
});
