// The running lines of the analysis, the chat and the comparison, through
// the page host against a fake Ollama on 11434 whose answers wait for a file:
// the analysis's line from the press to its end; the chat's and the
// comparison's read their action and the seconds spent while the call is
// held, and count them; the comparison's line waits behind the benchmark's
// native confirmation and counts from its answer; no control under a line
// moves before, while and after it shows. The comparison's log writes its
// figures the French way.
//
// The page host's dialogs answer at once; the window's focus, which a native
// dialog takes from the page and gives back once answered, is played by the
// test (a blur as each benchmark asks, a focus as the person answers).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { RECOMMENDATION_RIGHT_ANSWER, doublesBin, makeTempDir, plainPath, startFakeOllama, waitUntil, withAppPage } from './support/page-host.mjs';

// The line shown in the element SCOPE, as [text, whether it stands right
// after the row holding BUTTON], or null.
const shownLine = (page, scope, button) =>
  page.evaluate(([selector, control]) => {
    const line = [...document.querySelector(selector).querySelectorAll('.running-line')].find((element) => element.checkVisibility({ visibilityProperty: true }));
    return line ? [line.textContent, line.previousElementSibling?.contains(document.querySelector(control)) === true] : null;
  }, [scope, button]);

// The rects of the visible controls of SCOPE below its running line's room
// (above the element UNTIL, the action's result, when given).
const controlsUnder = (page, scope, until = null) =>
  page.evaluate(([selector, end]) => {
    const box = document.querySelector(selector);
    const room = box.querySelector('.running-line').getBoundingClientRect();
    const bottom = end ? document.querySelector(end).getBoundingClientRect().top : Infinity;
    return [...box.querySelectorAll('button, input, textarea, select')]
      .filter((control) => control.checkVisibility() && control.getBoundingClientRect().top >= room.bottom && control.getBoundingClientRect().bottom <= bottom)
      .map((control) => {
        const { x, y, width, height } = control.getBoundingClientRect();
        return [control.id || control.textContent.trim(), x, y, width, height];
      });
  }, [scope, until]);

// Every text the line of SCOPE shows from now on ("" once it goes): window.__lines.
const recordLines = (page, scope) =>
  page.evaluate((selector) => {
    const box = document.querySelector(selector);
    const shown = () => [...box.querySelectorAll('.running-line')].find((element) => element.checkVisibility({ visibilityProperty: true }))?.textContent ?? '';
    const seen = (window.__lines = []);
    let last = shown();
    window.__linesObserver?.disconnect();
    window.__linesObserver = new MutationObserver(() => {
      const now = shown();
      if (now !== last) seen.push((last = now));
    });
    window.__linesObserver.observe(box, { childList: true, characterData: true, subtree: true, attributes: true });
  }, scope);

const waitLine = (page, scope, pattern, timeout = 60_000) =>
  page.waitForFunction(
    ([selector, source]) =>
      [...document.querySelector(selector).querySelectorAll('.running-line')].some(
        (element) => element.checkVisibility({ visibilityProperty: true }) && new RegExp(source).test(element.textContent),
      ),
    [scope, pattern.source],
    { timeout },
  );

test('the analysis, the chat and the comparison say they run, with their time, from the confirmation, and move no control', { timeout: 300_000 }, async () => {
  const dataDir = makeTempDir('kvh-running-');
  const gate = path.join(dataDir, 'chat.gate');
  const log = path.join(dataDir, 'ollama.log');
  const model = (name) => ({ name, model: name, digest: 'sha256:' + 'ab'.repeat(32), size: 4_900_000_000, details: { quantization_level: 'Q4_K_M', parameter_size: '8B' } });
  // 1231 tokens in 10 s: 123,1 tok/s
  const reply = { message: { role: 'assistant', content: RECOMMENDATION_RIGHT_ANSWER }, done: true, done_reason: 'stop', eval_count: 1231, eval_duration: 10_000_000_000 };
  const ollama = await startFakeOllama(dataDir, { tags: { models: [model('qwen3:8b'), model('mistral:7b')] }, 'chat-script': [reply] }, ['--chat-gate', gate, '--log', log]);
  const chats = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').match(/^POST \/api\/chat$/gm)?.length ?? 0 : 0);
  try {
    await withAppPage({
      dataDir,
      dialogs: 'accept',
      env: { PATH: `${doublesBin}:${plainPath()}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
    }, async (page) => {
      await page.evaluate(() => localStorage.setItem('korvanta.localHelmora.usageProfile.v1', 'polyvalent'));

      // The analysis, from the home's first step: its line under the button
      // from the press to the end of the scan and the verdict.
      await recordLines(page, '#essentialAnalyzeStep');
      await page.click('#essentialAnalyzeBtn');
      await page.waitForFunction(() => !document.getElementById('essentialAnalyzeBtn').disabled && window.__lines.length > 1, null, { timeout: 120_000 });
      const analysed = await page.evaluate(() => window.__lines);
      assert.equal(analysed[0], 'Analyse de ce PC en cours… 0 s', analysed.join(' | '));
      assert.equal(analysed.at(-1), '', analysed.join(' | '));

      // The chat: « Envoyer » in the panel's title, the line under it, then
      // the fields and the buttons above the answer.
      const chat = '.chat-panel';
      const fields = (at) => controlsUnder(at, chat, '#chatResult');
      await page.click('#workspaceAssistantBtn');
      await page.selectOption('#workspaceSectionSelect', { label: 'Parler à un modèle' });
      await page.fill('#chatModelInput', 'qwen3:8b');
      await page.fill('#chatPromptInput', 'Quel modèle garder ?');
      const before = await fields(page);
      assert.ok(before.some(([id]) => id === 'chatPromptInput') && before.some(([id]) => id === 'chatCopyBtn'), JSON.stringify(before));
      await page.click('#chatSendBtn');
      await waitLine(page, chat, /^Réponse de qwen3:8b en cours… 1 s$/);
      assert.deepEqual(await shownLine(page, chat, '#chatSendBtn'), ['Réponse de qwen3:8b en cours… 1 s', true]);
      await page.screenshot({ path: '/tmp/running-chat.png' });
      assert.deepEqual(await fields(page), before, 'nothing under the line moved as it showed');
      assert.equal(chats(), 1);
      fs.writeFileSync(gate, '');
      await page.waitForFunction(() => document.querySelector('#chatResult .chat-answer-text'), null, { timeout: 60_000 });
      assert.equal(await shownLine(page, chat, '#chatSendBtn'), null);
      assert.deepEqual(await fields(page), before, 'nothing under the line moved as it went');
      fs.rmSync(gate);

      // The comparison: two installed models, each measured after its native
      // confirmation, held by the gate.
      const card = '.recommendation-engine-card';
      const run = `${card} [data-run-recommendation]`;
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.prepare-panel')));
      await page.waitForSelector(run);
      const prepare = '.prepare-panel';
      const idle = await controlsUnder(page, prepare);
      // each benchmark's dialog takes the window's focus as the command starts
      let asked = 0;
      page.on('request', (request) => {
        if (new URL(request.url()).pathname !== '/__core/invoke' || JSON.parse(request.postData() || '{}').cmd !== 'benchmark_ollama') return;
        asked += 1;
        page.evaluate(() => window.dispatchEvent(new Event('blur'))).catch(() => {});
      });
      await recordLines(page, prepare);
      const sent = chats();
      await page.click(run);
      await waitUntil(() => asked === 1, 'the first benchmark to be asked', 60_000);
      await waitUntil(() => chats() > sent, 'the first benchmark to reach the fake Ollama', 60_000);
      // the person reads the dialog for three seconds: no line behind it
      await page.waitForTimeout(3000);
      assert.deepEqual(await page.evaluate(() => window.__lines), []);
      assert.equal(await shownLine(page, card, run), null);
      assert.deepEqual(await controlsUnder(page, prepare), idle, 'nothing moved as the run started');
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await waitLine(page, card, /^Test Polyvalent de \S+ en cours… 1 s$/);
      const [first] = await page.evaluate(() => window.__lines);
      assert.match(first, /^Test Polyvalent de \S+ en cours… 0 s$/, 'counted from the answer');
      const [text, under] = await shownLine(page, card, run);
      assert.match(text, /^Test Polyvalent de \S+ en cours… 1 s$/);
      assert.equal(under, true, 'under the row of its button');
      await page.screenshot({ path: '/tmp/running-comparison.png' });
      assert.deepEqual(await controlsUnder(page, prepare), idle, 'nothing moved as the line showed');

      fs.writeFileSync(gate, '');
      await waitUntil(() => asked === 2, 'the second benchmark to be asked', 120_000);
      await page.waitForTimeout(1500);
      assert.equal(await shownLine(page, card, run), null, 'behind the second confirmation');
      assert.deepEqual(await controlsUnder(page, prepare), idle, 'nothing moved as the line went');
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.waitForFunction(() => Boolean(__KORVANTA_PAGE__.readRecommendationRun()), null, { timeout: 120_000 });
      assert.equal(await shownLine(page, card, run), null);
      const log = await page.textContent('#operationConsole');
      assert.match(log, /qwen3:8b: .+, 123,1 tok\/s/, log);
      assert.match(log, /mistral:7b: .+, 123,1 tok\/s/, log);
    }, { viewport: { width: 1360, height: 880 } });
  } finally {
    await ollama.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
