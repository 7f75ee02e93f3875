// The prompt composer and its saved-prompt library, loaded alone into a vm
// context shaped like the page, with the shell functions it calls stubbed.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FakeDocument, createPageContext, el, memoryStorage, throwingStorage } from './support/fake-page.mjs';

const KEY = 'korvanta.localHelmora.promptLibrary.v1';
const DEFAULT_TASK = 'Explique ce que cette machine peut faire tourner en IA locale.';
const plain = (value) => JSON.parse(JSON.stringify(value));

const IDS = [
  'lineCrafterState', 'lineCrafterInput', 'lineCrafterResult', 'lineCrafterFromBenchmarkBtn', 'lineCrafterFromChatBtn',
  'lineCrafterOptimizeBtn', 'lineCrafterUseBenchmarkBtn', 'lineCrafterUseChatBtn', 'lineCrafterSaveMemoryBtn',
  'promptLibraryState', 'promptLibraryList', 'copyPromptLibraryBtn', 'clearPromptLibraryBtn', 'chatModelInput',
  'chatPromptInput', 'benchmarkModelInput', 'benchmarkPromptInput', 'memoryText', 'copyBtn', 'downloadBtn', 'vaultBtn',
];

function loadComposer({ storage = memoryStorage(), confirmAnswer = true, clock = 1_750_000_000_000 } = {}) {
  const document = new FakeDocument();
  for (const id of IDS) document.body.appendChild(el(document, `div#${id}`));
  document.body.appendChild(el(document, 'article.panel.benchmark-panel'));
  document.body.appendChild(el(document, 'article.panel.chat-panel'));
  const statuses = [];
  const reveals = [];
  const confirms = [];
  const clipboard = [];
  let now = clock;
  const page = createPageContext({
    document,
    storage,
    globals: {
      Date: class extends Date {
        constructor(...args) {
          super(...(args.length ? args : [now]));
        }
        static now() {
          return now;
        }
      },
      navigator: { clipboard: { writeText: async (text) => void clipboard.push(text) } },
      setStatus: (text, tone = '') => void statuses.push([String(text), tone]),
      revealWorkspacePanel: (tab, element) => void reveals.push([tab, element.className]),
      confirm: (question) => {
        confirms.push(question);
        return confirmAnswer;
      },
    },
  });
  page.run(`
    const $ = (id) => document.getElementById(id);
    const els = {};
    for (const id of ${JSON.stringify(IDS)}) els[id] = $(id);
    els.benchmarkPanel = document.querySelector('.benchmark-panel');
    els.chatPanel = document.querySelector('.chat-panel');
    function rejectionText(error) { return String(error && error.message ? error.message : error); }
    // the model catalogue's sheet, none unless a test gives one
    globalThis.modelSheet = null;
    function modelInfo(ref) { return modelSheet ? modelSheet(ref) : null; }
  `);
  page.load('app/panels/composer/composer.js');
  return {
    ...page,
    statuses,
    reveals,
    confirms,
    clipboard,
    els: page.run('els'),
    tick(ms = 1) {
      now += ms;
    },
    lastStatus: () => statuses[statuses.length - 1],
    stored: () => JSON.parse(page.storage.data.get(KEY) ?? 'null'),
  };
}

describe('grid score and analysis', () => {
  test('anchor texts score as the grid says', () => {
    const page = loadComposer();
    const cases = [
      ['', 20],
      ['   ', 20],
      [DEFAULT_TASK, 52],
      ['écris un truc', 22],
      ['ÉCRIS UN TRUC', 22],
      // "entre" and "sansa" are not the words "en" and "sans"; "ça" is vague.
      ['entre sansa ça', 12],
      ['Explique ça?', 28],
      // Decomposed accents still count as letters: "réponds" is found.
      ['re\u0301ponds', 30],
      ['x'.repeat(120), 42],
      [Array.from({ length: 91 }, () => 'a').join(' '), 34],
      ['Résume en trois phrases avec un exemple et un objectif, format liste ?', 72],
    ];
    for (const [text, score] of cases) assert.equal(page.context.scorePromptText(text), score, JSON.stringify(text));
  });

  test('analysis lists issues and strengths in test order', () => {
    const page = loadComposer();
    const empty = plain(page.context.lineCrafterAnalyze(''));
    assert.deepEqual(empty, {
      score: 20,
      method: 'heuristique_locale_v1',
      method_label: 'Grille locale indicative',
      issues: [
        'Prompt trop court : le modèle doit deviner le contexte.',
        'Contexte peu explicite.',
        'Format de sortie non précisé.',
        'Contraintes faibles ou absentes.',
        'Action demandée peu claire.',
      ],
      strengths: [],
    });
    const rich = plain(page.context.lineCrafterAnalyze('Contexte : situation locale. Évite le jargon, réponds en tableau markdown sans détour.'));
    assert.deepEqual(rich.issues, []);
    assert.deepEqual(rich.strengths, [
      'Longueur suffisante pour donner une intention.',
      'Contexte détecté.',
      'Format de sortie demandé.',
      'Contraintes présentes.',
    ]);
    assert.deepEqual(plain(page.context.lineCrafterAnalyze('Pourquoi?')).issues.slice(-1), ['Contraintes faibles ou absentes.']);
  });
});

describe('rewrite', () => {
  test('the twenty lines carry the model context and the task', () => {
    const page = loadComposer();
    page.els.chatModelInput.value = '  ';
    page.els.benchmarkModelInput.value = ' qwen3:8b ';
    const result = plain(page.context.lineCrafterOptimize('  Donne un plan  '));
    const lines = result.optimized.split('\n');
    assert.equal(lines.length, 20);
    assert.equal(lines[1], 'Modèle ciblé : qwen3:8b.');
    assert.equal(lines[2], 'Profil du modèle : Questions simples, essais Ollama et comparaison locale.');
    assert.equal(lines[7], 'Donne un plan');
    assert.deepEqual([lines[3], lines[5], lines[8], lines[15]], ['', '', '', '']);
    assert.equal(lines[19], '3. Prochaine action');
    assert.equal(result.raw, 'Donne un plan');
    assert.equal(result.model, 'qwen3:8b');
    assert.equal(result.created_at_ms, 1_750_000_000_000);
    assert.ok(result.optimized.split(/\s+/).length > 90);
    assert.equal(result.after.score, 68);
    assert.deepEqual(result.after.issues, []);
  });

  test('the chat model wins, a profile fit is used, an empty task gets the default', () => {
    const page = loadComposer();
    page.run('modelSheet = (ref) => ({ fit: "Profil " + ref })');
    page.els.chatModelInput.value = 'hermes3:8b';
    page.els.benchmarkModelInput.value = 'qwen3:8b';
    const result = plain(page.context.lineCrafterOptimize(''));
    assert.equal(result.raw, '');
    assert.equal(result.optimized.split('\n')[7], DEFAULT_TASK);
    assert.equal(result.optimized.split('\n')[2], 'Profil du modèle : Profil hermes3:8b');
    assert.equal(result.before.score, 20);
    const question = plain(page.context.lineCrafterOptimize('Quel modèle ?'));
    assert.equal(question.after.score, 74);
    page.els.chatModelInput.value = '';
    page.els.benchmarkModelInput.value = '';
    assert.equal(page.context.lineCrafterModelContext().model, 'modèle local');
  });
});

describe('panel', () => {
  test('optimising shows the result, the current result is read back from the panel', () => {
    const page = loadComposer();
    page.context.installPromptComposer();
    assert.equal(page.els.lineCrafterResult.className, 'linecrafter-result empty');
    assert.equal(page.els.lineCrafterUseChatBtn.disabled, true);

    page.els.lineCrafterOptimizeBtn.click();
    assert.deepEqual(page.lastStatus(), ['Prompt requis pour LineCrafter', 'warn']);
    assert.equal(page.context.lineCrafterMarkdown(), '');

    page.els.lineCrafterInput.value = 'écris un truc <b>';
    page.els.lineCrafterOptimizeBtn.click();
    assert.deepEqual(page.lastStatus(), ['Prompt optimisé 22/100 -> 60/100', 'ok']);
    assert.equal(page.els.lineCrafterState.textContent, 'Grille 60/100');
    assert.equal(page.els.lineCrafterResult.className, 'linecrafter-result');
    assert.equal(page.els.lineCrafterSaveMemoryBtn.disabled, false);
    const scores = page.els.lineCrafterResult.querySelector('.linecrafter-score');
    assert.deepEqual(scores.children.map((cell) => cell.textContent), [
      'Avant · grille22/100', 'Après · grille60/100', 'Modèlemodèle local',
    ]);
    const corrections = page.els.lineCrafterResult.querySelectorAll('.linecrafter-analysis li').map((li) => li.textContent);
    assert.equal(corrections.length, 4);
    const output = page.els.lineCrafterResult.querySelector('#lineCrafterOptimizedOutput');
    assert.ok(output.hasAttribute('readonly'));
    assert.equal(output.getAttribute('spellcheck'), 'false');
    assert.ok(output.value.includes('écris un truc <b>'));

    // The vague word of the task stays in the rewrite: 68 - 8.
    // Editing the input changes raw and the before score, not the rewrite.
    page.els.lineCrafterInput.value = 'Explique ça?';
    const current = plain(page.context.currentLineCrafterResult());
    assert.equal(current.raw, 'Explique ça?');
    assert.equal(current.before.score, 28);
    assert.equal(current.optimized, output.value.trim());

    const note = page.context.lineCrafterMarkdown().split('\n');
    assert.equal(note.length, 25 + 19); // the rewrite spans twenty lines
    assert.equal(note[2], '- Date : 2025-06-15T15:06:40.000Z');
    assert.equal(note[5], '- Score heuristique avant : 28/100');
    assert.deepEqual(note.slice(8, 13), ['## Prompt original', '', '```text', 'Explique ça?', '```']);

    output.value = '   ';
    assert.equal(page.context.currentLineCrafterResult(), null);
    page.els.lineCrafterUseBenchmarkBtn.click();
    assert.deepEqual(page.lastStatus(), ["Optimise un prompt avant de l'utiliser", 'warn']);
  });

  test('use and save move the rewrite to the panels, the memory note and the library', () => {
    const page = loadComposer();
    page.context.installPromptComposer();
    page.els.benchmarkPromptInput.value = '  Résume ce texte  ';
    page.els.lineCrafterFromBenchmarkBtn.click();
    assert.equal(page.els.lineCrafterInput.value, 'Résume ce texte');
    assert.deepEqual(page.lastStatus(), ['LineCrafter rempli depuis Benchmark', 'ok']);
    page.els.lineCrafterOptimizeBtn.click();

    page.els.lineCrafterUseChatBtn.click();
    assert.ok(page.els.chatPromptInput.value.startsWith('Contexte : tu réponds'));
    assert.deepEqual(page.reveals.at(-1), ['assistant', 'panel chat-panel']);
    page.flushFrames();
    assert.equal(page.document.activeElement, page.els.chatPromptInput);
    assert.deepEqual(page.lastStatus(), ['Prompt optimisé envoyé vers Dialogue local', 'ok']);

    page.els.memoryText.value = '  Note existante  ';
    page.els.copyBtn.disabled = true;
    page.els.vaultBtn.disabled = true;
    page.els.lineCrafterSaveMemoryBtn.click();
    assert.deepEqual(page.lastStatus(), ['Prompt sauvegardé dans RecallSmith et Mes prompts', 'ok']);
    assert.ok(page.els.memoryText.value.startsWith('Note existante\n\n---\n\n# LineCrafter Vovaz\n'));
    assert.equal(page.run('state.markdown'), page.els.memoryText.value);
    assert.equal(page.els.copyBtn.disabled, false);
    assert.equal(page.els.vaultBtn.disabled, true);
    const [entry] = page.stored();
    assert.equal(entry.title, 'Résume ce texte');
    assert.equal(entry.id, 'prompt-1750000000000');
    assert.equal(page.els.promptLibraryState.textContent, '1 prompt');
    assert.equal(page.els.copyPromptLibraryBtn.disabled, false);
  });
});

describe('library', () => {
  function result(page, optimized, raw = '') {
    return { raw, optimized, before: { score: 30 }, after: { score: 70 }, model: 'qwen3:8b', created_at_ms: 1_700_000_000_000 };
  }

  test('titles come from the first line of the raw prompt, else of the rewrite', () => {
    const page = loadComposer();
    const title = (raw, optimized = 'Contexte : un\ndeux') => page.context.promptLibraryEntry(result(page, optimized, raw)).title;
    assert.equal(title('Demande utilisateur :  Trier mes notes\n\nsuite'), 'Trier mes notes');
    assert.equal(title('DEMANDE UTILISATEUR:x'), 'x');
    assert.equal(title('a'.repeat(120)), 'a'.repeat(90));
    assert.equal(title(''), 'Contexte : un');
    assert.equal(title('', ''), 'Prompt optimisé');
    assert.equal(title('Demande utilisateur :'), 'Prompt optimisé');
    assert.equal(page.context.promptLibraryEntry(null), null);
  });

  test('a repeated rewrite keeps one entry on top, a 41st entry drops the oldest', () => {
    const page = loadComposer();
    page.context.installPromptComposer();
    for (let i = 1; i <= 40; i += 1) {
      page.context.savePromptToLibrary(result(page, `prompt ${i}`, `brut ${i}`));
      page.tick();
    }
    assert.equal(page.stored().length, 40);
    page.context.savePromptToLibrary(result(page, 'prompt 5', 'brut 5 bis'));
    let stored = page.stored();
    assert.equal(stored.length, 40);
    assert.equal(stored[0].optimized, 'prompt 5');
    assert.equal(stored[0].raw, 'brut 5 bis');
    assert.equal(stored[0].id, 'prompt-1750000000040');
    assert.equal(stored.filter((item) => item.optimized === 'prompt 5').length, 1);
    assert.equal(stored.at(-1).optimized, 'prompt 1');

    page.context.savePromptToLibrary(result(page, 'prompt 41'));
    stored = page.stored();
    assert.equal(stored.length, 40);
    assert.equal(stored.at(-1).optimized, 'prompt 2');
    // Same millisecond: the ids still differ.
    assert.notEqual(stored[0].id, stored[1].id);
    assert.equal(page.els.promptLibraryState.textContent, '40 prompts');
    assert.equal(page.els.promptLibraryList.querySelectorAll('.prompt-library-item').length, 40);
  });

  test('list actions use, copy and delete entries by id', async () => {
    const page = loadComposer();
    page.context.installPromptComposer();
    const entry = page.context.savePromptToLibrary(result(page, 'Réponds en liste', 'Demande utilisateur : liste'));
    const row = page.els.promptLibraryList.querySelector('.prompt-library-item');
    assert.ok(row.textContent.startsWith('liste70/100qwen3:8b · '));

    page.els.benchmarkModelInput.value = 'ancien';
    row.querySelector('[data-use-prompt-benchmark]').click();
    assert.equal(page.els.benchmarkPromptInput.value, 'Réponds en liste');
    assert.equal(page.els.benchmarkModelInput.value, 'qwen3:8b');
    assert.deepEqual(page.lastStatus(), ['Prompt envoyé vers Benchmark', 'ok']);
    assert.deepEqual(page.reveals.at(-1), ['tests', 'panel benchmark-panel']);

    row.querySelector('[data-copy-prompt]').click();
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(page.clipboard, ['Réponds en liste']);
    assert.deepEqual(page.lastStatus(), ['Prompt optimisé copié', 'ok']);

    page.context.usePromptLibraryItem('prompt-0', 'chat');
    assert.deepEqual(page.lastStatus(), ['Prompt introuvable', 'warn']);

    await page.context.copyPromptLibrary();
    const markdown = page.clipboard.at(-1).split('\n');
    assert.deepEqual(markdown.slice(3), [
      '- Prompts : 1', '', '## 1. liste', '', '- Modèle cible : qwen3:8b', '- Score : 30/100 -> 70/100', '',
      '```text', 'Réponds en liste', '```',
    ]);

    page.els.promptLibraryList.querySelector(`[data-delete-prompt="${entry.id}"]`).click();
    assert.deepEqual(page.stored(), []);
    assert.deepEqual(page.lastStatus(), ['Prompt supprimé', 'ok']);
    assert.equal(page.els.promptLibraryList.className, 'prompt-library-list empty');
    assert.equal(page.els.clearPromptLibraryBtn.disabled, true);
    await page.context.copyPromptLibrary();
    assert.deepEqual(page.lastStatus(), ['Bibliothèque prompts vide', 'warn']);
  });

  test('clearing asks first and keeps the list on no', () => {
    for (const answer of [false, true]) {
      const page = loadComposer({ confirmAnswer: answer });
      page.context.savePromptToLibrary(result(page, 'un'));
      page.context.clearPromptLibrary();
      assert.deepEqual(page.confirms, ['Vider la bibliothèque locale de prompts optimisés ?']);
      assert.equal(page.stored().length, answer ? 0 : 1);
      if (answer) assert.deepEqual(page.lastStatus(), ['Bibliothèque prompts vidée', 'ok']);
    }
  });

  test('garbage, refused or missing storage reads as an empty library and never throws', () => {
    for (const value of ['{', '{"a":1}', '"texte"', 'null', '[1, null, "x"]']) {
      const page = loadComposer({ storage: memoryStorage({ [KEY]: value }) });
      assert.deepEqual(plain(page.context.readPromptLibrary()), [], value);
    }
    for (const storage of [throwingStorage(), "refused", null]) {
      const page = loadComposer({ storage });
      assert.deepEqual(plain(page.context.readPromptLibrary()), []);
      const entry = page.context.savePromptToLibrary(result(page, 'un'));
      assert.equal(entry.optimized, 'un');
      assert.equal(page.context.writePromptLibrary([entry]), false);
      page.context.installPromptComposer();
      assert.equal(page.els.promptLibraryState.textContent, '0 prompt');
    }
  });

  test('saving without a result warns and stores nothing', () => {
    const page = loadComposer();
    assert.equal(page.context.savePromptToLibrary(), null);
    assert.deepEqual(page.lastStatus(), ['Aucun prompt optimisé à sauvegarder', 'warn']);
    page.context.saveLineCrafterToMemory();
    assert.deepEqual(page.lastStatus(), ['Aucun prompt optimisé à sauvegarder', 'warn']);
    assert.equal(page.stored(), null);
  });
});
