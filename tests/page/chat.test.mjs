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
