// A chat question whose page is reloaded while the model still answers,
// through the page host against a fake Ollama on 11434 that holds its answer
// until the test lets it go: the next page shows the answer with the
// question, says it was asked before the restart, and saves it in the
// history once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { coreAnswers, doublesBin, makeTempDir, painted, screenshotsDir, startFakeOllama, waitStatus, waitUntil, withAppPage } from './support/page-host.mjs';

const ANSWER = 'Avec 8 Go de VRAM, garde qwen3:0.6b pour les essais rapides.';
const QUESTION = 'Quel modèle garder pour coder ?\nRéponds court.';
const HISTORY_KEY = 'korvanta.localHelmora.chatHistory.v1';

const openChat = async (page) => {
  await page.click('#workspaceAssistantBtn');
  await page.selectOption('#workspaceSectionSelect', { label: 'Parler à un modèle' });
};

// The page reloaded, once the new one has its shell and has drawn its chat
// history (the chat panel is installed).
async function reloaded(page) {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.__KORVANTA_SHELL__?.core?.invoke === 'function');
  await page.waitForFunction(() => /échange/.test(document.getElementById('chatHistoryState')?.textContent ?? ''));
}

test('an answer that comes after a page reload is shown and saved on the next page', { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const ollamaLog = path.join(dataDir, 'ollama.log');
  const gate = path.join(dataDir, 'chat.gate');
  const files = {
    tags: { models: [{ name: 'qwen3:0.6b', digest: 'sha256:' + 'cd'.repeat(32), size: 522653767 }] },
    'chat-script': [{
      model: 'qwen3:0.6b', message: { role: 'assistant', content: ANSWER }, done: true, done_reason: 'stop',
      eval_count: 20, eval_duration: 2e9, prompt_eval_count: 10, prompt_eval_duration: 1e8, total_duration: 2.2e9,
    }],
  };
  const ollama = await startFakeOllama(dataDir, files, ['--log', ollamaLog, '--chat-gate', gate]);
  const chats = () => (fs.existsSync(ollamaLog) ? fs.readFileSync(ollamaLog, 'utf8').split('\n').filter((line) => line === 'POST /api/chat').length : 0);
  try {
    await withAppPage({
      dataDir,
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
    }, async (page) => {
      const wire = coreAnswers(page);
      await openChat(page);
      await page.fill('#chatModelInput', 'qwen3:0.6b');
      await page.fill('#chatPromptInput', QUESTION);
      await page.click('#chatSendBtn');
      await waitUntil(() => chats() === 1, 'the question to reach the fake Ollama', 60_000);

      await reloaded(page);
      fs.writeFileSync(gate, '');
      // The status line says it first; the chat panel, opened, shows it.
      await waitStatus(page, /^Question posée avant la relance de la page : /, 60_000);
      assert.equal(await page.textContent('#statusText'), 'Question posée avant la relance de la page : réponse locale reçue');
      await openChat(page);
      assert.equal(await page.isVisible('#chatResult .chat-kept'), true);
      assert.equal(
        await page.textContent('#chatResult .chat-kept'),
        'Tu avais posé cette question avant la relance de la page : sa réponse est reprise ici.',
      );
      assert.equal(await page.textContent('#chatResult .chat-kept-question'), QUESTION);
      assert.equal(await page.textContent('#chatResult strong'), 'Réponse locale - qwen3:0.6b');
      assert.equal(await page.textContent('#chatResult .chat-answer-text'), ANSWER);
      assert.equal(await page.textContent('#chatHistoryState'), '1 échange');
      assert.equal(await page.textContent('#chatHistoryBox .chat-history-question'), QUESTION);
      assert.equal(await page.isDisabled('#chatMemoryBtn'), false);
      await painted(page);
      await page.locator('#chatResult').screenshot({ path: path.join(screenshotsDir, 'chat-kept-answer.png') });

      // Saved once: a third page finds the exchange in the history, and the
      // core keeps nothing more for it.
      const takes = (await wire.calls('plugin:kept|take')).length;
      await reloaded(page);
      await waitUntil(async () => (await wire.calls('plugin:kept|take')).length > takes, 'the third page to ask for kept answers', 60_000);
      const last = (await wire.calls('plugin:kept|take')).at(-1).answer;
      assert.deepEqual(last.ok?.answers, [], JSON.stringify(last));
      const history = await page.evaluate((key) => JSON.parse(localStorage.getItem(key) || '[]'), HISTORY_KEY);
      assert.deepEqual(history.map((entry) => [entry.model, entry.prompt, entry.output_text]), [['qwen3:0.6b', QUESTION, ANSWER]]);
      assert.equal(await page.textContent('#chatHistoryState'), '1 échange');
      assert.equal(chats(), 1);
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
