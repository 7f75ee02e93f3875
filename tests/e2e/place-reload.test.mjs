// The person's place across a page reload, through the page host with the
// real core and a fake Ollama on 11434 whose chat answers wait for a file:
// a benchmark, a chat question and a comparison reloaded in their middle are
// drawn running on the new page (read 1 s after the reload: the running line
// with the time since the start, the start button greyed, the fields of the
// call), and their answer lands in place once the fake lets it go; a
// comparison cut so says on its panel where it stopped and how to go on.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { acceptDialogs, analyseMachine, doublesBin, makeTempDir, painted, screenshotsDir, startFakeOllama, textOf, waitStatus, waitUntil, withAppPage } from './support/page-host.mjs';

const MODEL = 'qwen3:0.6b';
const OTHER = 'llama3:8b';
const TAGS = { models: [{ name: MODEL, digest: 'sha256:' + 'cd'.repeat(32), size: 522653767 }, { name: OTHER, digest: 'sha256:' + 'ab'.repeat(32), size: 4661224676 }] };
const ANSWER = 'Avec 8 Go de VRAM, garde qwen3:0.6b pour les essais rapides.';
const reply = (model) => ({
  model, message: { role: 'assistant', content: ANSWER }, done: true, done_reason: 'stop',
  eval_count: 20, eval_duration: 2e9, prompt_eval_count: 10, prompt_eval_duration: 1e8, total_duration: 2.2e9,
});

// A page host on a fake Ollama whose chats wait for GATE; body(page, { gate,
// chats }) with chats() the number of chats the fake got.
async function withHeldOllama(body) {
  const dir = makeTempDir('kvh-place-');
  const gate = path.join(dir, 'chat-gate');
  const log = path.join(dir, 'ollama.log');
  const ollama = await startFakeOllama(dir, { tags: TAGS, 'chat-script': [reply(MODEL)] }, ['--chat-gate', gate, '--log', log]);
  const chats = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').match(/^POST \/api\/chat$/gm)?.length ?? 0 : 0);
  try {
    await withAppPage({
      dataDir: path.join(dir, 'data'),
      dialogs: 'accept',
      env: { PATH: `${doublesBin}:${process.env.PATH}`, KVH_FAKE_OLLAMA: 'fail', KVH_FAKE_DOCKER: 'fail' },
    }, (page) => body(page, { gate, chats }));
  } finally {
    await ollama.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The page reloaded; resolves 1 s after the reload began, once the new
// page is installed.
async function reloadedOneSecond(page) {
  const started = Date.now();
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('statusText') && window.__KORVANTA_PAGE__);
  const left = started + 1000 - Date.now();
  if (left > 0) await page.waitForTimeout(left);
}

// The running line under the control SELECTOR, as a person reads it: its
// text, or null while a person does not see it (idle, its room kept but
// invisible) or it is not made.
const runningLineOf = (page, selector) =>
  page.evaluate((css) => {
    const anchor = document.querySelector(css)?.closest('.row-actions, .panel-title') ?? document.querySelector(css);
    let line = anchor?.nextElementSibling;
    while (line && !line.classList.contains('running-line')) line = line.nextElementSibling;
    return line?.checkVisibility({ visibilityProperty: true }) ? line.textContent : null;
  }, selector);

// Seconds the line counts, from its text « … 12 s ».
const seconds = (text) => Number(/(\d+) s$/.exec(text ?? '')?.[1] ?? NaN);

async function shot(page, selector, name) {
  await page.evaluate((css) => document.querySelector(css).scrollIntoView({ block: 'center' }), selector);
  await painted(page);
  fs.mkdirSync(screenshotsDir, { recursive: true });
  await page.locator(selector).screenshot({ path: path.join(screenshotsDir, name) });
}

describe('a page reloaded during a kept call keeps the person\'s place', () => {
  test('a benchmark is drawn running with its model, then its result lands in place', { timeout: 300_000 }, async () => {
    await withHeldOllama(async (page, { gate, chats }) => {
      await analyseMachine(page);
      await page.click('[data-workspace-tab-target="tests"]');
      await page.selectOption('#workspaceSectionSelect', { label: 'Mesurer un modèle' });
      await page.fill('#benchmarkModelInput', MODEL);
      await page.fill('#benchmarkPromptInput', 'Combien de VRAM faut-il ?');
      await page.click('#benchmarkBtn');
      await waitUntil(() => chats() > 0, 'the benchmark to reach Ollama', 120_000);
      await page.waitForTimeout(1500);

      await reloadedOneSecond(page);
      const line = await runningLineOf(page, '#benchmarkBtn');
      assert.match(line ?? '', new RegExp(`^Benchmark de ${MODEL.replace('.', '\\.')} en cours… \\d+ s$`), String(line));
      // the line counts from the first page's start (from the reload, it
      // would read 0 s)
      assert.ok(seconds(line) >= 1, line);
      assert.equal(await page.isDisabled('#benchmarkBtn'), true);
      assert.equal(await page.inputValue('#benchmarkModelInput'), MODEL);
      assert.equal(await page.inputValue('#benchmarkPromptInput'), 'Combien de VRAM faut-il ?');
      assert.equal(await page.getAttribute('#appShell', 'data-workspace-tab'), 'tests');
      assert.equal(await page.isVisible('#benchmarkBtn'), true, 'the open section came back');
      await shot(page, '.benchmark-panel', 'place-benchmark-running.png');

      fs.writeFileSync(gate, '');
      await waitStatus(page, new RegExp(`^Benchmark de ${MODEL.replace('.', '\\.')} repris après la relance de la page : `));
      await page.waitForFunction(() => !document.getElementById('benchmarkBtn').disabled);
      assert.equal(await runningLineOf(page, '#benchmarkBtn'), null);
      assert.match(await textOf(page, '#benchmarkResult'), /tok\/s/);
      assert.equal(await page.inputValue('#benchmarkModelInput'), MODEL);
      await shot(page, '.benchmark-panel', 'place-benchmark-answered.png');
    });
  });

  test('a chat question is drawn waiting with its model and question, then its answer lands in place', { timeout: 300_000 }, async () => {
    await withHeldOllama(async (page, { gate, chats }) => {
      const question = 'Quel modèle garder pour coder ?';
      await page.click('#workspaceAssistantBtn');
      await page.selectOption('#workspaceSectionSelect', { label: 'Parler à un modèle' });
      await page.fill('#chatModelInput', OTHER);
      await page.fill('#chatPromptInput', question);
      await page.click('#chatSendBtn');
      await waitUntil(() => chats() > 0, 'the question to reach Ollama', 60_000);
      await page.waitForTimeout(1500);

      await reloadedOneSecond(page);
      const line = await runningLineOf(page, '#chatSendBtn');
      assert.match(line ?? '', new RegExp(`^Réponse de ${OTHER.replace('.', '\\.')} en cours… \\d+ s$`), String(line));
      assert.ok(seconds(line) >= 1, line);
      assert.equal(await page.isDisabled('#chatSendBtn'), true);
      assert.equal(await page.inputValue('#chatModelInput'), OTHER);
      assert.equal(await page.inputValue('#chatPromptInput'), question);
      assert.equal(await page.isVisible('#chatSendBtn'), true, 'the open section came back');
      assert.match(await textOf(page, '#chatResult'), /^Dialogue local en cours/);
      await shot(page, '.chat-panel', 'place-chat-running.png');

      fs.writeFileSync(gate, '');
      await waitStatus(page, /^Question posée avant la relance de la page : /, 60_000);
      await page.waitForFunction(() => !document.getElementById('chatSendBtn').disabled);
      assert.equal(await runningLineOf(page, '#chatSendBtn'), null);
      assert.equal(await textOf(page, '#chatResult .chat-answer-text'), ANSWER);
      assert.equal(await page.inputValue('#chatModelInput'), OTHER);
      await shot(page, '.chat-panel', 'place-chat-answered.png');
    });
  });

  test('a comparison cut by the reload says on its panel where it stopped and how to go on', { timeout: 300_000 }, async () => {
    await withHeldOllama(async (page, { gate, chats }) => {
      acceptDialogs(page);
      await analyseMachine(page);
      await page.evaluate(() => __KORVANTA_PAGE__.revealWorkspacePanel('tests', document.querySelector('.arena-panel')));
      await page.click('#runArenaBtn');
      await waitUntil(() => chats() > 0, 'the first micro-test to reach Ollama', 120_000);
      const first = await page.$$eval('#arenaBox .arena-progress-list li', (items) => items.map((item) => item.firstChild.textContent));
      assert.ok(first.length >= 2, JSON.stringify(first));

      await reloadedOneSecond(page);
      const line = await runningLineOf(page, '#runArenaBtn');
      assert.match(line ?? '', new RegExp(`^Micro-test de ${first[0].replace('.', '\\.')} en cours… \\d+ s$`), String(line));
      assert.equal(await page.isDisabled('#runArenaBtn'), true);
      assert.equal(await textOf(page, '#arenaBox .arena-cut > strong'), 'Comparaison arrêtée par la relance de la page');
      const rows = () => page.$$eval('#arenaBox .arena-cut li', (items) => items.map((item) => [...item.children].map((node) => node.textContent)));
      assert.deepEqual(await rows(), first.map((ref, index) => [ref, index === 0 ? 'test en cours' : 'non mesuré']));
      await shot(page, '.arena-panel', 'place-comparison-running.png');

      fs.writeFileSync(gate, '');
      await waitStatus(page, /^Micro-test Comparaison de .+ repris après la relance de la page : /);
      await page.waitForFunction(() => !document.getElementById('runArenaBtn').disabled);
      assert.equal(await runningLineOf(page, '#runArenaBtn'), null);
      const after = await rows();
      assert.equal(after[0][0], first[0]);
      assert.notEqual(after[0][1], 'test en cours');
      assert.equal(await textOf(page, '#arenaBox .arena-cut > p'), `Arrêtée après 1 / ${first.length} modèle(s) mesuré(s).`);
      assert.equal(await textOf(page, '#arenaBox .arena-cut-next'), 'Pour classer les modèles, relance la comparaison : elle mesure de nouveau chaque modèle.');
      await shot(page, '.arena-panel', 'place-comparison-answered.png');

      // still said on the next page, until the next campaign, which did not
      // go on by itself
      const asked = chats();
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => document.querySelector('#arenaBox .arena-cut'));
      assert.equal(await textOf(page, '#arenaBox .arena-cut > p'), `Arrêtée après 1 / ${first.length} modèle(s) mesuré(s).`);
      assert.equal(chats(), asked);
    });
  });
});
