// The runtime watch panel (ui/runtime-watch-ui.js) on a small stand-in page:
// badges, cards, status lines, the busy rule and the link allow-list.
process.env.TZ = 'Europe/Paris';

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';

const SCHEMA = 'korvanta.local_helmora.runtime_watch.v1';
const GROUP = '\u202f';

// A fixed clock inside the page: 2024-05-02 08:30 local time.
const NOW = new Date(2024, 4, 2, 8, 30).getTime();
function fixedDate() {
  const Real = Date;
  class FixedDate extends Real {
    constructor(...args) {
      if (args.length === 0) super(NOW);
      else super(...args);
    }
    static now() {
      return NOW;
    }
  }
  return FixedDate;
}

function panelPage({ withList = true } = {}) {
  const document = new FakeDocument();
  document.body.append(
    el(document, 'button#runtimeWatchCheck', { type: 'button' }, 'Vérifier les mises à jour'),
    el(document, 'p#runtimeWatchStatus', {}, 'Aucune connexion tant que vous ne cliquez pas.'),
    ...(withList ? [el(document, 'div#runtimeWatchList')] : []),
    el(document, 'p#runtimeWatchPrivacy', {}, 'privacy'),
    el(document, 'p#runtimeWatchScope', {}, 'scope'),
  );
  const page = createPageContext({ document, globals: { Date: fixedDate() } });
  page.load('runtime-watch-ui.js');
  return page;
}

function entry(overrides = {}) {
  return {
    id: 'ollama_native',
    label: 'Ollama Windows',
    source_id: 'ollama',
    repo: 'ollama/ollama',
    releases_url: 'https://github.com/ollama/ollama/releases',
    installed_raw: 'ollama version is 0.5.7',
    installed_version: '0.5.7',
    installed_note: null,
    data_state: 'cached',
    fetched_at_unix: 1714600000,
    confirmed_at_unix: 1714600000,
    error: null,
    comparison: {
      status: 'behind',
      behind_count: 2,
      behind_is_lower_bound: false,
      behind_unit: 'versions',
      latest: {
        tag: 'v0.6.0',
        version: '0.6.0',
        title: 'v0.6.0',
        url: 'https://github.com/ollama/ollama/releases/tag/v0.6.0',
        published_at: '2024-05-01T19:00:00Z',
      },
      newer_prerelease: null,
      installed_release: null,
      window_size: 4,
    },
    ...overrides,
  };
}

function report(runtimes, overrides = {}) {
  return { schema: SCHEMA, generated_at_unix: 1, network_used: false, privacy_note: 'P', runtimes, not_detected_note: 'S', ...overrides };
}

const $ = (page, id) => page.document.getElementById(id);
const cards = (page) => $(page, 'runtimeWatchList').querySelectorAll('.runtime-watch-card');
const texts = (node, selector) => node.querySelectorAll(selector).map((n) => n.textContent);

describe('runtime watch badges', () => {
  test('statusOf gives the tone and text of each case', () => {
    const page = panelPage();
    const statusOf = (e) => JSON.parse(JSON.stringify(page.context.__KORVANTA_RUNTIME_WATCH__.statusOf(e)));
    const cmp = (c) => entry({ comparison: { ...entry().comparison, ...c } });
    const cases = [
      [entry({ comparison: null, data_state: 'never_checked' }), 'idle', 'Jamais vérifié'],
      [entry({ comparison: null, data_state: 'cached' }), 'idle', 'Comparaison indisponible'],
      [cmp({ status: 'up_to_date' }), 'ok', 'À jour'],
      [cmp({ status: 'ahead' }), 'ok', 'Plus récent que la dernière version stable'],
      [cmp({ behind_count: 1 }), 'warn', '1 version de retard'],
      [cmp({ behind_count: 12, behind_is_lower_bound: true }), 'warn', 'Au moins 12 versions de retard'],
      [cmp({ behind_count: 1, behind_unit: 'builds' }), 'warn', 'En retard de 1 build'],
      [cmp({ behind_count: 1500, behind_unit: 'builds' }), 'warn', `En retard de 1${GROUP}500 builds`],
      [cmp({ behind_count: null }), 'warn', '0 version de retard'],
      [cmp({ status: 'unknown' }), 'idle', 'Comparaison impossible'],
      [entry({ installed_version: null, comparison: { ...entry().comparison, status: 'unknown' } }), 'idle', 'Version installée illisible'],
    ];
    for (const [value, tone, text] of cases) assert.deepEqual(statusOf(value), { tone, text });
    assert.ok(Object.isFrozen(page.context.__KORVANTA_RUNTIME_WATCH__));
  });
});

describe('runtime watch cards', () => {
  test('a card shows its facts, notes, freshness and links as text', () => {
    const page = panelPage();
    const panel = page.context.__KORVANTA_RUNTIME_WATCH__.create(async () => null);
    const hostile = entry({
      label: '<img src=x onerror=alert(1)>',
      installed_note: 'note',
      comparison: { ...entry().comparison, behind_is_lower_bound: true, behind_count: 12, newer_prerelease: { version: '0.7.0-rc.1' } },
    });
    panel.render(report([hostile]));
    const [card] = cards(page);
    assert.equal(card.getAttribute('data-runtime'), 'ollama_native');
    assert.deepEqual(card.className.split(' '), ['runtime-watch-card', 'tone-warn']);
    assert.equal(card.querySelector('h3').textContent, '<img src=x onerror=alert(1)>');
    assert.equal(card.querySelector('h3').children.length, 0);
    assert.deepEqual(texts(card, 'dt'), ['Installé', 'Dernière version publiée', 'Publiée le', 'Préversion disponible', 'Source officielle']);
    assert.deepEqual(texts(card, 'dd'), ['0.5.7', '0.6.0', '1 mai 2024 (hier)', '0.7.0-rc.1', 'github.com/ollama/ollama']);
    assert.deepEqual(texts(card, '.runtime-watch-note'), [
      'note',
      'Votre version est plus ancienne que les 4 dernières publications consultées : le retard réel est plus grand.',
    ]);
    assert.match(card.querySelector('.runtime-watch-fresh').textContent, /^Données du cache local, vérifiées le 1 mai 2024 (à )?\d\d:\d\d \(hier\)\.$/);
    assert.deepEqual(texts(card, 'button'), ['Notes de version 0.6.0', 'Toutes les versions']);
    assert.equal($(page, 'runtimeWatchPrivacy').textContent, 'P');
    assert.equal($(page, 'runtimeWatchScope').textContent, 'S');
    assert.equal($(page, 'runtimeWatchStatus').textContent, 'Affichage du cache local. Aucune connexion n\'a été faite.');
  });

  test('builds, missing dates and fresh, never-checked and failed entries', () => {
    const page = panelPage();
    const panel = page.context.__KORVANTA_RUNTIME_WATCH__.create(async () => null);
    const llama = entry({
      id: 'llama_cpp',
      repo: 'ggml-org/llama.cpp',
      data_state: 'fresh',
      confirmed_at_unix: null,
      comparison: { ...entry().comparison, behind_unit: 'builds', behind_count: 89, latest: { ...entry().comparison.latest, published_at: null, url: null } },
    });
    const never = entry({ id: 'ollama_wsl', data_state: 'never_checked', comparison: null });
    panel.render(report([llama, never], { network_used: true }));
    const [first, second] = cards(page);
    assert.equal(texts(first, 'dd')[2], 'date non communiquée');
    assert.match(texts(first, '.runtime-watch-note').at(-1), /^llama\.cpp publie une build/);
    assert.match(first.querySelector('.runtime-watch-fresh').textContent, /^Vérifié à l'instant auprès de GitHub \(2 mai 2024 (à )?08:30\)\.$/);
    assert.deepEqual(texts(first, 'button'), ['Toutes les versions']);
    assert.equal(second.querySelector('.runtime-watch-fresh').textContent, 'Aucune donnée : cliquez sur « Vérifier les mises à jour ».');
    assert.equal($(page, 'runtimeWatchStatus').textContent, 'Vérification terminée. Rien n\'a été installé ni modifié.');

    const limited = {
      code: 'rate_limited',
      message: 'Limite GitHub atteinte.',
      rate_limit_reset_unix: Math.floor(new Date(2024, 4, 2, 9, 15).getTime() / 1000),
    };
    panel.render(report([entry({ error: limited }), entry({ id: 'b', comparison: null, data_state: 'never_checked', error: { code: 'offline', message: '' } })], { network_used: true }));
    const [withCache, without] = cards(page);
    assert.match(withCache.querySelector('.runtime-watch-error').textContent, /^Affichage du dernier cache\. Limite GitHub atteinte\. Quota rétabli vers 2 mai 2024 (à )?09:15\.$/);
    assert.equal(withCache.querySelector('.runtime-watch-error').getAttribute('role'), 'status');
    assert.equal(without.querySelector('.runtime-watch-error').textContent, 'Vérification impossible.');
    assert.equal(without.querySelector('.runtime-watch-fresh').textContent, 'Aucune donnée en cache pour ce runtime.');
    assert.equal($(page, 'runtimeWatchStatus').textContent, 'Limite GitHub atteinte : résultats du cache affichés quand ils existent.');
    panel.render(report([entry({ error: { code: 'timeout', message: 'x' } })], { network_used: true }));
    assert.equal($(page, 'runtimeWatchStatus').textContent, 'Mode hors ligne : résultats du cache affichés quand ils existent.');
    panel.render(report([entry(), never]));
    assert.equal($(page, 'runtimeWatchStatus').textContent, 'Aucune connexion tant que vous ne cliquez pas.');
  });

  test('an empty report, another schema and links outside the allow-list', () => {
    const page = panelPage();
    const calls = [];
    const panel = page.context.__KORVANTA_RUNTIME_WATCH__.create(async (name, args) => {
      calls.push([name, args]);
      throw new Error('refusé');
    });
    panel.render(report([]));
    assert.equal($(page, 'runtimeWatchList').textContent, 'Aucun runtime détecté (Ollama, llama.cpp). Rien à vérifier.');
    assert.equal($(page, 'runtimeWatchCheck').disabled, true);
    assert.equal($(page, 'runtimeWatchStatus').textContent, '');
    panel.render({ schema: 'other', runtimes: [entry()] });
    assert.equal(cards(page).length, 0);
    assert.equal($(page, 'runtimeWatchStatus').textContent, 'Veille des runtimes indisponible dans cette version.');

    const urls = [
      ['https://github.com/ollama/ollama/releases/tag/v0.6.0-rc1', false],
      ['https://github.com/ggml-org/llama.cpp/releases', false],
      ['https://github.com/ollama/ollama/releases/', true],
      ['https://github.com/other/repo/releases', true],
      ['https://github.com/Ollama/ollama/releases', true],
      ['https://github.com/ollama/ollama/releases/tag/a b', true],
      [`https://github.com/ollama/ollama/releases/tag/${'a'.repeat(121)}`, true],
      ['javascript:alert(1)', true],
    ];
    for (const [url, disabled] of urls) {
      panel.render(report([entry({ releases_url: url, comparison: null })]));
      const button = cards(page)[0].querySelector('button');
      assert.equal(button.disabled, disabled, url);
      button.click();
    }
    assert.deepEqual(JSON.parse(JSON.stringify(calls)), [
      ['open_external_url', { url: 'https://github.com/ollama/ollama/releases/tag/v0.6.0-rc1' }],
      ['open_external_url', { url: 'https://github.com/ggml-org/llama.cpp/releases' }],
    ]);
  });
});

describe('runtime watch commands', () => {
  test('the local read and the check run one at a time and keep the cards on failure', async () => {
    const page = panelPage();
    const calls = [];
    let release;
    const panel = page.context.__KORVANTA_RUNTIME_WATCH__.create((name) => {
      calls.push(name);
      return new Promise((resolve, reject) => {
        release = { resolve, reject };
      });
    });
    const loading = panel.loadLocal();
    assert.equal($(page, 'runtimeWatchStatus').textContent, 'Lecture des versions installées…');
    assert.equal($(page, 'runtimeWatchCheck').disabled, true);
    $(page, 'runtimeWatchCheck').click();
    assert.deepEqual(calls, ['get_runtime_watch']);
    release.resolve(report([entry()]));
    await loading;
    assert.equal($(page, 'runtimeWatchCheck').disabled, false);
    assert.equal(cards(page).length, 1);

    $(page, 'runtimeWatchCheck').click();
    assert.deepEqual(calls, ['get_runtime_watch', 'check_runtime_updates']);
    assert.equal($(page, 'runtimeWatchStatus').textContent, 'Interrogation de GitHub…');
    release.reject('x'.repeat(300));
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal($(page, 'runtimeWatchStatus').textContent, 'Veille indisponible : ' + 'x'.repeat(240));
    assert.equal(cards(page).length, 1);
    assert.equal($(page, 'runtimeWatchCheck').disabled, false);
  });

  test('outside the desktop application, and without its markup', async () => {
    const page = panelPage();
    const panel = page.context.__KORVANTA_RUNTIME_WATCH__.create(undefined);
    await panel.loadLocal();
    assert.equal($(page, 'runtimeWatchStatus').textContent, 'Disponible dans l\'application de bureau.');
    panel.render(report([entry()]));
    cards(page)[0].querySelectorAll('button')[1].click();
    assert.deepEqual(page.opened, [['https://github.com/ollama/ollama/releases', '_blank', 'noopener']]);

    const bare = panelPage({ withList: false });
    const calls = [];
    const none = bare.context.__KORVANTA_RUNTIME_WATCH__.create(async (name) => calls.push(name));
    assert.deepEqual(Object.keys(none).sort(), ['loadLocal', 'render']);
    none.loadLocal();
    none.render(report([entry()]));
    assert.deepEqual(calls, []);
  });
});
