// The chat's written record of an answer: the history and the RecallSmith
// note that MEMORY.md holds say a whole answer as a success, and an answer
// that Ollama cut (or the time limit stopped) as incomplete, with what the
// person can change to get it whole.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { memoryStorage } from './support/fake-page.mjs';
import { modelPage } from './support/model-page.mjs';

function chatPage() {
  const { page } = modelPage({ storage: memoryStorage({}) });
  return (code, values = {}) => {
    Object.assign(page.context, values);
    return page.run(code);
  };
}

const answer = (extra) => ({ model: 'qwen3:0.6b', prompt: 'Quel modèle garder ?', output_text: 'Avec 8 Go de VRAM, garde', created_at_ms: 1, ...extra });
const LONGER = 'Relance avec une question plus courte, ou demande une réponse plus brève.';

// [name, answer, history's « Succès », note's front matter, note's decision lines]
const cases = [
  ['a whole answer', { success: true, done_reason: 'stop' }, 'oui', 'success: true',
    ['- Conversation utile sauvegardée depuis le dialogue local avec qwen3:0.6b.']],
  ['an answer cut at its length', { success: true, done_reason: 'length' }, 'non (réponse incomplète : longueur maximale de réponse atteinte)', 'success: false',
    ['- Réponse incomplète sauvegardée depuis le dialogue local avec qwen3:0.6b (longueur maximale de réponse atteinte).', '- ' + LONGER]],
  ['an answer stopped by the time limit', { success: false, timed_out: true }, 'non (réponse incomplète : délai atteint)', 'success: false',
    ['- Réponse incomplète sauvegardée depuis le dialogue local avec qwen3:0.6b (délai atteint).', '- Relance avec une question plus courte ou un modèle plus léger.']],
  ['an answer with an error', { success: false, error: 'refus' }, 'non', 'success: false',
    ['- Réponse avec erreur sauvegardée depuis le dialogue local avec qwen3:0.6b.']],
];

for (const [name, extra, success, front, decision] of cases) {
  test(`${name} is written as such in the history and the note`, () => {
    const call = chatPage();
    call('saveChatHistoryEntry(__a)', { __a: answer(extra) });
    const history = call('chatHistoryMarkdown()').split('\n');
    assert.ok(history.includes('- Succès : ' + success), history.join('\n'));
    const note = call('localChatMemoryMarkdown(__a)', { __a: answer(extra) }).split('\n');
    assert.ok(note.includes(front), note.join('\n'));
    const at = note.indexOf('## Décision Korvanta');
    assert.deepEqual(note.slice(at + 1, at + 1 + decision.length), decision);
    assert.equal(note[at + 1 + decision.length], '- Profil retenu : ' + call('modelInfo("qwen3:0.6b").fit'));
  });
}

// A question whose page restarted before its answer: the call went out
// marked with the chat's tag; the next page takes the answer the core kept
// and rebuilds the exchange from the call's args alone, as the page would
// have recorded it (a refusal as a failure, saved nowhere), and says it was
// asked before the restart.
const QUESTION = 'Quel modèle garder ?\nEt pour coder ?';
const KEPT_ANSWER = { ...answer({ success: true, done_reason: 'stop' }), prompt: 'ignoré', output_text: 'Garde qwen3:0.6b.', estimated_tokens_per_second: 31.5 };
const REFUSAL = 'Ollama a refusé la requête (HTTP 404).';
const HISTORY_KEY = 'korvanta.localHelmora.chatHistory.v1';

// The page on STORAGE with a shell: chat_ollama calls are noted and never
// answered, "plugin:kept|take" gives KEPT.
function shellChatPage(storage, kept = []) {
  const sent = [];
  const invoke = (cmd, args, options) => {
    if (cmd === 'plugin:kept|take') return Promise.resolve({ answers: kept, pending: 0 });
    if (cmd === 'chat_ollama') {
      sent.push({ args, options });
      return new Promise(() => {});
    }
    return Promise.reject('absent du test');
  };
  const { page, id } = modelPage({ storage, shell: { core: { invoke } } });
  return { page, id, sent };
}

for (const [name, outcome, card, status, tone, saved] of [
  ['an answer', { ok: KEPT_ANSWER }, 'Tu avais posé cette question avant la relance de la page : sa réponse est reprise ici.',
    'Question posée avant la relance de la page : réponse locale reçue', 'ok', 1],
  ['a refusal', { err: REFUSAL }, "Tu avais posé cette question avant la relance de la page : ce qu'elle a donné est repris ici.",
    'Question posée avant la relance de la page : ' + REFUSAL, 'bad', 0],
]) {
  test(`${name} kept across a page restart is shown and recorded once on the next page`, async () => {
    const storage = memoryStorage({});
    const first = shellChatPage(storage);
    first.id('chatModelInput').value = 'qwen3:0.6b';
    first.id('chatPromptInput').value = QUESTION;
    first.page.run('runLocalChat()');
    await new Promise(setImmediate);
    assert.equal(first.sent.length, 1);
    assert.equal(first.sent[0].options?.keep, 'chat-send');

    const kept = [{ tag: 'chat-send', command: 'chat_ollama', args: first.sent[0].args, ...outcome }];
    const next = shellChatPage(storage, kept);
    await next.page.run('takeKeptAnswers()');
    const result = next.id('chatResult');
    assert.equal(result.querySelector('.chat-kept').textContent, card);
    assert.equal(result.querySelector('.chat-kept-question').textContent, QUESTION);
    assert.deepEqual([next.id('statusText').textContent, next.id('statusText').className], [status, tone]);
    const history = JSON.parse(storage.getItem(HISTORY_KEY) || '[]');
    assert.equal(history.length, saved);
    assert.equal(next.id('chatCopyBtn').disabled, saved === 0);
    if (saved) {
      assert.equal(result.querySelector('.chat-answer-text').textContent, 'Garde qwen3:0.6b.');
      assert.equal(result.querySelector('strong').textContent, 'Réponse locale - qwen3:0.6b');
      assert.deepEqual([history[0].prompt, history[0].output_text, history[0].model], [QUESTION, 'Garde qwen3:0.6b.', 'qwen3:0.6b']);
      assert.match(history[0].system_prompt, /^Contexte système Korvanta Vovaz Helmora\.\nModèle: qwen3:0\.6b\./);
      assert.ok(!history[0].system_prompt.includes('Question utilisateur'), history[0].system_prompt);
      assert.equal(next.id('chatHistoryBox').querySelector('.chat-history-question').textContent, QUESTION);
    } else {
      assert.equal(result.querySelector('.chat-error').textContent, REFUSAL);
    }
  });
}
