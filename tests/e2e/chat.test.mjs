// The local chat through the page host against a fake Ollama on 11434
// (inside a private network namespace), as a person uses it: the machine
// analysed, a question typed after the field's own text, a preset chip that
// keeps it, Ctrl+Enter, the answer read on the page and in the history.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  analyseMachine,
  doublesBin,
  makeTempDir,
  screenshotsDir,
  startFakeOllama,
  statusAfter,
  withAppPage,
} from './support/page-host.mjs';

const ANSWER = 'Avec 8 Go de VRAM, garde qwen3:0.6b pour les essais rapides.';
const chatName = 'a typed question survives a chip and Ctrl+Enter sends it to the fake Ollama';

test(chatName, { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const ollamaLog = path.join(dataDir, 'ollama.log');
  const files = {
    tags: { models: [{ name: 'qwen3:0.6b', digest: 'sha256:' + 'cd'.repeat(32), size: 522653767 }] },
    'chat-script': [
      {
        model: 'qwen3:0.6b', message: { role: 'assistant', content: ANSWER }, done: true, done_reason: 'stop',
        eval_count: 20, eval_duration: 2e9, prompt_eval_count: 10, prompt_eval_duration: 1e8, total_duration: 2.2e9,
      },
    ],
  };
  const ollama = await startFakeOllama(dataDir, files, ['--log', ollamaLog]);
  try {
    await withAppPage({
      dataDir,
      dialogs: 'accept',
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
    }, async (page) => {
      await analyseMachine(page);
      await page.click('#workspaceAssistantBtn');
      await page.selectOption('#workspaceSectionSelect', { label: 'Parler à un modèle' });
      const chip = page.locator('#chatPresetBox [data-chat-preset="quick"]');
      await chip.waitFor();
      assert.equal(await chip.isDisabled(), false);

      // The person clicks into the question and types after the field's own text.
      const stock = await page.inputValue('#chatPromptInput');
      await page.click('#chatPromptInput');
      await page.keyboard.press('Control+End');
      await page.keyboard.type(' Et pour coder ?');
      const typed = stock + ' Et pour coder ?';
      assert.equal(await page.inputValue('#chatPromptInput'), typed);
      await chip.click();
      assert.equal(await page.inputValue('#chatPromptInput'), typed);
      assert.equal(await page.inputValue('#chatModelInput'), 'qwen3:0.6b');
      assert.equal(await page.textContent('#statusText'), 'Dialogue prêt avec Rapide (qwen3:0.6b)');

      // Enter alone is a newline in the question; Ctrl+Enter sends it.
      await page.focus('#chatPromptInput');
      await page.keyboard.press('Control+End');
      await page.keyboard.press('Enter');
      await page.keyboard.type('Merci.');
      assert.equal(await page.inputValue('#chatPromptInput'), typed + '\nMerci.');
      assert.equal(await page.textContent('#chatHistoryState'), '0 échange');
      await page.keyboard.press('Control+Enter');
      await page.waitForFunction(() => /^Réponse locale - /.test(document.querySelector('#chatResult strong')?.textContent ?? ''));
      assert.equal(await page.textContent('#chatResult strong'), 'Réponse locale - qwen3:0.6b');
      assert.equal(await page.textContent('#chatResult .chat-answer-text'), ANSWER);
      assert.equal(await page.textContent('#statusText'), 'Réponse locale reçue');
      assert.equal(await page.textContent('#chatHistoryState'), '1 échange');
      assert.equal(await page.textContent('#chatHistoryBox .chat-history-question'), typed + '\nMerci.');
      assert.equal(await page.isDisabled('#chatCopyBtn'), false);
      // One chat reached the runtime.
      const chats = fs.readFileSync(ollamaLog, 'utf8').split('\n').filter((line) => line === 'POST /api/chat');
      assert.equal(chats.length, 1);

      fs.mkdirSync(screenshotsDir, { recursive: true });
      await page.locator('.chat-panel').screenshot({ path: path.join(screenshotsDir, 'chat-panel-1360.png') });
      await page.setViewportSize({ width: 420, height: 880 });
      await page.locator('.chat-panel').screenshot({ path: path.join(screenshotsDir, 'chat-panel-420.png') });
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});

// An answer that Ollama stopped at its output length: the card, the status
// line and the history say it in French and in orange, never the green
// « Réponse locale reçue » nor Ollama's own « length »; the advice names
// what the person can change (the question), and the note added to
// RecallSmith, downloaded as MEMORY.md, says it was cut, not a success.
// Then a model that is not installed: the core's refusal, as a sentence.
test('an answer stopped at its length is told as incomplete, and a missing model as such, in French', { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir();
  const files = {
    tags: { models: [{ name: 'qwen3:0.6b', digest: 'sha256:' + 'cd'.repeat(32), size: 522653767 }] },
    'chat-script': [{
      model: 'qwen3:0.6b', message: { role: 'assistant', content: 'Avec 8 Go de VRAM, garde' }, done: true, done_reason: 'length',
      eval_count: 96, eval_duration: 2e9,
    }],
  };
  const ollama = await startFakeOllama(dataDir, files);
  try {
    await withAppPage({
      dataDir,
      dialogs: 'accept',
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
    }, async (page) => {
      await analyseMachine(page);
      await page.click('#workspaceAssistantBtn');
      await page.selectOption('#workspaceSectionSelect', { label: 'Parler à un modèle' });
      await page.fill('#chatPromptInput', 'Quel modèle garder ?');
      const [status, tone] = await statusAfter(page, () => page.click('#chatSendBtn'), /^Dialogue local /);
      assert.deepEqual([status, tone], ['Réponse locale incomplète : longueur maximale de réponse atteinte', 'warn']);
      assert.equal(await page.textContent('#chatResult strong'), 'Réponse locale incomplète - qwen3:0.6b');
      assert.equal(await page.getAttribute('#chatResult .chat-answer-card', 'class'), 'chat-answer-card is-warn');
      assert.equal(
        await page.textContent('#chatResult .chat-incomplete'),
        'Réponse incomplète. Ollama a arrêté la génération (longueur maximale de réponse atteinte). ' +
          'Relance avec une question plus courte, ou demande une réponse plus brève.',
      );
      assert.match(await page.textContent('#chatHistoryBox'), /Réponse incomplète · longueur maximale de réponse atteinte/);
      assert.doesNotMatch(await page.textContent('.chat-panel'), /length/);
      fs.mkdirSync(screenshotsDir, { recursive: true });
      await page.screenshot({ path: path.join(screenshotsDir, 'chat-incomplete.png') });

      await page.click('#chatMemoryBtn');
      const download = page.waitForEvent('download');
      await page.evaluate(() => document.getElementById('downloadBtn').click());
      const saved = await download;
      assert.equal(saved.suggestedFilename(), 'MEMORY.md');
      const memory = fs.readFileSync(await saved.path(), 'utf8').split('\n');
      for (const line of [
        'success: false',
        '- Réponse incomplète sauvegardée depuis le dialogue local avec qwen3:0.6b (longueur maximale de réponse atteinte).',
        '- Relance avec une question plus courte, ou demande une réponse plus brève.',
      ]) assert.ok(memory.includes(line), `MEMORY.md lacks ${JSON.stringify(line)}:\n${memory.join('\n')}`);
      assert.ok(!memory.some((line) => /utile sauvegardée|^success: true$/.test(line)), memory.join('\n'));

      await page.fill('#chatModelInput', 'absent:1b');
      const refusal = 'Ollama a refusé la requête (HTTP 404) : vérifie que le modèle est installé et que le runtime est à jour. Aucune relance automatique.';
      assert.deepEqual(await statusAfter(page, () => page.click('#chatSendBtn'), /^Dialogue local /), [refusal, 'bad']);
      assert.equal(await page.textContent('#chatResult .chat-error'), refusal);
      await page.locator('.chat-panel').screenshot({ path: path.join(screenshotsDir, 'chat-model-absent.png') });
    });
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
