// The board observer's rules: the labels of contract gaps and warnings, the
// request built from the trimmed fields, the page's acceptance of an answer,
// the buttons, the badge and box for each case, and the summary of a held
// result (the ready-card rows cut at 6, the digest excerpt, the warnings);
// then the panel with a stand-in core: a refused key and a board, the key
// field emptied each time, and an answer the page refuses.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { FakeDocument, createPageContext, el } from './support/fake-page.mjs';
import { installedPanel, pageWithCore, plain } from './support/stack-arena-documents.mjs';
import { settle } from './support/trialworks-page.mjs';

const modules = createPageContext();
const rules = modules.module('app/panels/board-observer/rules.js');
const { IDS } = modules.module('app/panels/board-observer/ids.js');

const card = (index, workState = 'ready_for_agent', contract = { status: 'complete', missing: [] }) => ({
  source_key: `planka:42:c${index}`,
  name: `Carte ${index}`,
  work_state: workState,
  contract,
});

function result({ ready = 1, digest = 'ab'.repeat(32), warnings = [], cards } = {}) {
  const list = cards ?? [...Array.from({ length: ready }, (_, index) => card(index + 1)), card(99, 'done')];
  return {
    schema: 'korvanta.board_observer_result.v1',
    read_only: true,
    snapshot: {
      board: { name: 'Sprint' },
      source: { instance_url: 'https://planka.example.org' },
      evidence: { source_response_sha256: digest },
      counts: { lanes: 4, cards: list.length, incomplete_contracts: 0 },
      states: { ready_for_agent: list.filter((entry) => entry.work_state === 'ready_for_agent').length },
      warnings,
      cards: list,
    },
  };
}

describe('board observer labels', () => {
  test('gap and warning codes read as their labels; other codes unchanged', () => {
    const gaps = [
      ['context', 'contexte'],
      ['acceptance_checks', "critères d'acceptation"],
      ['permission_boundary', "limites d'autorisation"],
      ['owner', 'owner'],
      ['toString', 'toString'],
    ];
    for (const [code, label] of gaps) assert.equal(rules.boardGapLabel(code), label, code);
    const warnings = [
      ['unmapped_lanes', 'colonnes non reconnues'],
      ['ready_for_agent_lane_missing', 'colonne Ready for Agent absente'],
      ['review_lane_missing', 'colonne Review absente'],
      ['done_lane_missing', 'colonne Done absente'],
      ['incomplete_card_contracts', 'contrats de carte incomplets'],
      ['new_warning', 'new_warning'],
    ];
    for (const [code, label] of warnings) assert.equal(rules.boardWarningLabel(code), label, code);
  });
});

describe('board observer request and acceptance', () => {
  test('the request holds the trimmed fields and a 12 s limit', () => {
    const fields = rules.boardObserverFields({ url: ' https://planka.example.org/ ', boardId: ' 42 ', apiKey: ' key ' });
    assert.deepEqual(plain(rules.boardObserverRequest(fields)), {
      schema: 'korvanta.board_observer_request.v1',
      adapter: 'planka',
      instance_url: 'https://planka.example.org/',
      board_id: '42',
      api_key: 'key',
      timeout_seconds: 12,
    });
  });

  test('an answer is kept only as a read-only result with its snapshot', () => {
    const good = result();
    const cases = [
      [good, true],
      [{ ...good, schema: 'korvanta.board_snapshot.v1' }, false],
      [{ ...good, read_only: 'true' }, false],
      [{ ...good, read_only: false }, false],
      [{ ...good, snapshot: null }, false],
      [{ schema: good.schema, read_only: true }, false],
      [null, false],
      ['Command observe_planka_board not found', false],
    ];
    for (const [answer, kept] of cases) assert.equal(rules.boardObserverAccepted(answer), kept, JSON.stringify(answer)?.slice(0, 80));
  });

  test('a failure keeps the core message as it came, a raised refusal its text, nothing as "Lecture impossible"', () => {
    assert.equal(rules.boardObserverFailureText('Cle API Planka invalide.'), 'Cle API Planka invalide.');
    assert.equal(rules.boardObserverFailureText(new Error(rules.BOARD_OBSERVER_INCOMPLETE)), 'Error: réponse native incomplète');
    for (const empty of ['', undefined, null]) assert.equal(rules.boardObserverFailureText(empty), 'Lecture impossible');
  });

  test('buttons: "Observer" needs the channel, no observation and three non-blank fields', () => {
    const filled = { url: 'https://p', boardId: '1', apiKey: 'k' };
    const blankKey = rules.boardObserverFields({ url: 'https://p', boardId: '1', apiKey: '   ' });
    const cases = [
      [{ inShell: true, busy: false, fields: filled, typed: true }, { observe: true, copy: false, clear: true }],
      [{ inShell: false, busy: false, fields: filled, typed: true }, { observe: false, copy: false, clear: true }],
      [{ inShell: true, busy: true, fields: filled, typed: true, result: result() }, { observe: false, copy: true, clear: false }],
      [{ inShell: true, busy: false, fields: blankKey, typed: true }, { observe: false, copy: false, clear: true }],
      [{ inShell: true, busy: false, fields: { url: '', boardId: '', apiKey: '' }, typed: false }, { observe: false, copy: false, clear: false }],
      [{ inShell: true, busy: false, fields: { url: '', boardId: '', apiKey: '' }, typed: false, error: 'x' }, { observe: false, copy: false, clear: true }],
    ];
    for (const [given, expected] of cases) assert.deepEqual(plain(rules.boardObserverButtons(given)), expected, JSON.stringify(given));
  });
});

describe('board observer view', () => {
  test('badge and box of each case, the first that applies', () => {
    const cases = [
      [{ inShell: false, busy: true, error: 'x' }, 'app native requise', /^Le Board Observer est disponible uniquement/],
      [{ inShell: true, busy: true, error: 'x' }, 'lecture en cours', /^Lecture locale du board/],
      [{ inShell: true, error: 'Cle API Planka invalide.' }, 'lecture refusée', /^Cle API Planka invalide\.$/],
      [{ inShell: true }, 'non configuré', /^Renseigne l'adresse de l'instance Planka \(HTTPS, ou HTTP sur cette machine\)/],
    ];
    for (const [given, badge, text] of cases) {
      const view = rules.boardObserverView(given);
      assert.equal(view.badge, badge);
      assert.match(view.text, text);
    }
    assert.equal(rules.boardObserverView({ inShell: true, error: 'x' }).strong, 'Board non observé');
  });

  test('ready cards: 9 give 6 rows and the badge counts the Ready for Agent column, 0 the no-card sentence', () => {
    const cases = [
      [9, 6, '9 en Ready for Agent · lecture seule'],
      [1, 1, '1 en Ready for Agent · lecture seule'],
      [0, 0, '0 en Ready for Agent · lecture seule'],
    ];
    for (const [ready, rows, badge] of cases) {
      const view = rules.boardObserverView({ inShell: true, result: result({ ready }) });
      assert.equal(view.badge, badge);
      assert.equal(view.summary.rows.length, rows);
      assert.deepEqual(plain(view.summary.figures[2]), [ready, 'en Ready for Agent']);
    }
    const nine = rules.boardObserverSummary(result({ ready: 9 }));
    assert.deepEqual(nine.rows.map((row) => row.sourceKey), [1, 2, 3, 4, 5, 6].map((index) => `planka:42:c${index}`));
    assert.equal(rules.BOARD_NO_READY_CARD, "Aucune carte n'est actuellement dans une colonne Ready for Agent reconnue.");
  });

  test('head, figures, contract texts and warnings of a summary', () => {
    const cards = [
      card(1, 'ready_for_agent', { status: 'incomplete', missing: ['acceptance_checks', 'owner'] }),
      card(2, 'ready_for_agent', { status: 'incomplete', missing: [] }),
      { source_key: 'planka:42:c3', work_state: 'ready_for_agent', name: '', contract: { status: 'complete' } },
    ];
    const summary = rules.boardObserverSummary(result({ cards, warnings: ['unmapped_lanes', 'incomplete_card_contracts'] }));
    assert.equal(summary.head, 'Sprint · https://planka.example.org · SHA-256 ababababababab…abababab');
    assert.deepEqual(plain(summary.rows), [
      { name: 'Carte 1', sourceKey: 'planka:42:c1', contract: "contrat incomplet, manque : critères d'acceptation, owner" },
      { name: 'Carte 2', sourceKey: 'planka:42:c2', contract: 'contrat' },
      { name: 'Carte sans titre', sourceKey: 'planka:42:c3', contract: 'contrat complet' },
    ]);
    assert.equal(summary.warnings, 'À vérifier : colonnes non reconnues · contrats de carte incomplets');

    const bare = rules.boardObserverSummary({ schema: 'korvanta.board_observer_result.v1', read_only: true, snapshot: {} });
    assert.equal(bare.head, 'Board Planka · instance locale · SHA-256 non disponible');
    assert.deepEqual(plain(bare.figures), [[0, 'colonnes'], [0, 'cartes en tout'], [0, 'en Ready for Agent'], [0, 'au contrat incomplet, toutes colonnes']]);
    assert.equal(bare.warnings, '');
  });

  test('the notice and the copy text', () => {
    const held = result({ ready: 2 });
    assert.equal(rules.boardObservedNotice(held), 'Board observé : 3 carte(s), aucune écriture');
    assert.equal(rules.boardObservedNotice({ snapshot: {} }), 'Board observé : 0 carte(s), aucune écriture');
    const copied = rules.boardSnapshotCopyText(held);
    assert.ok(copied.endsWith('}\n'));
    assert.deepEqual(JSON.parse(copied), held);
    assert.match(copied, /^ {2}"schema"/m);
  });
});

// The panel on a small page whose core answers observe_planka_board with
// ANSWER(request); the composer's reset and the ledger's redraw are noted.
async function loadBoard(answer) {
  const document = new FakeDocument();
  for (const id of IDS) document.body.appendChild(el(document, `${id.endsWith('Btn') ? 'button' : id.endsWith('Box') || id.endsWith('State') ? 'div' : 'input'}#${id}`));
  const asked = [];
  const { page, calls, statuses, copied, setStatus } = pageWithCore({ document, answer: (name, args) => answer(args.request) });
  const facts = { setStatus, clearWorkstackComposer: (options) => void asked.push(['clearWorkstackComposer', plain(options)]) };
  const { els, lookup } = await installedPanel({
    page, document, module: 'app/panels/board-observer/board-observer.js', installer: 'installBoardObserver', ids: IDS, facts, asked,
  });
  const type = (id, value) => {
    els[id].value = value;
    els[id].dispatch('input');
  };
  return { els, calls, statuses, copied, asked, lookup, type };
}

describe('board observer panel', () => {
  test('a refused key, then a board: the key field emptied each time and the key kept nowhere', async () => {
    const answers = [() => Promise.reject('Cle API Planka refusee.'), () => result({ ready: 9 })];
    const panel = await loadBoard(() => answers.shift()());
    const { els, type } = panel;
    assert.equal(els.boardObserverState.textContent, 'non configuré');
    type('boardObserverUrl', ' https://planka.example.org ');
    type('boardObserverBoardId', '42');
    type('boardObserverApiKey', '   ');
    assert.equal(els.observeBoardBtn.disabled, true);
    els.boardObserverApiKey.dispatch('keydown', { key: 'Enter' });
    await settle();
    assert.deepEqual(panel.calls, []);

    type('boardObserverApiKey', ' SECRET-1 ');
    els.observeBoardBtn.click();
    els.observeBoardBtn.click();
    await settle();
    assert.equal(panel.calls.length, 1);
    assert.equal(panel.calls[0][1].request.api_key, 'SECRET-1');
    assert.equal(panel.calls[0][1].request.instance_url, 'https://planka.example.org');
    assert.deepEqual(panel.statuses.at(-1), ['Board Observer : Cle API Planka refusee.', 'bad']);
    assert.equal(els.boardObserverState.textContent, 'lecture refusée');
    assert.deepEqual([els.boardObserverUrl.value, els.boardObserverBoardId.value, els.boardObserverApiKey.value], [' https://planka.example.org ', '42', '']);
    type('boardObserverBoardId', '42');
    assert.equal(els.boardObserverState.textContent, 'non configuré');

    type('boardObserverApiKey', 'SECRET-2');
    els.boardObserverApiKey.dispatch('keydown', { key: 'Enter' });
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Board observé : 10 carte(s), aucune écriture', 'ok']);
    assert.equal(els.boardObserverApiKey.value, '');
    assert.equal(els.boardObserverState.textContent, '9 en Ready for Agent · lecture seule');
    assert.deepEqual(panel.asked, [
      ['clearWorkstackComposer', { silent: true }], ['renderEvidenceLedgerPanel'],
      ['clearWorkstackComposer', { silent: true }], ['renderEvidenceLedgerPanel'],
    ]);
    const held = JSON.stringify(panel.lookup('boardObserverResult')());
    for (const secret of ['SECRET-1', 'SECRET-2']) {
      assert.ok(!held.includes(secret));
      assert.ok(!JSON.stringify(panel.statuses).includes(secret));
    }
    els.copyBoardSnapshotBtn.click();
    await settle();
    assert.deepEqual(panel.copied, [rules.boardSnapshotCopyText(result({ ready: 9 }))]);
  });

  test('keys typed redraw neither badge nor box, but the first one after a refusal', async () => {
    const panel = await loadBoard(() => Promise.reject('Connexion au board Planka impossible.'));
    const { els, type } = panel;
    const box = els.boardObserverBox;
    const drawn = box.children[0];
    for (const value of ['h', 'ht', 'http://p']) type('boardObserverUrl', value);
    type('boardObserverBoardId', '1');
    type('boardObserverApiKey', 'k');
    assert.equal(box.children[0], drawn);
    assert.equal(els.observeBoardBtn.disabled, false);

    els.observeBoardBtn.click();
    await settle();
    assert.equal(els.boardObserverState.textContent, 'lecture refusée');
    assert.deepEqual(box.children.map((child) => child.textContent), ['Board non observé', 'Connexion au board Planka impossible.']);
    type('boardObserverApiKey', 'c');
    assert.equal(els.boardObserverState.textContent, 'non configuré');
    const cleared = box.children[0];
    assert.match(box.textContent, /^Renseigne l'adresse de l'instance Planka \(HTTPS, ou HTTP sur cette machine\)/);
    type('boardObserverApiKey', 'cl');
    assert.equal(box.children[0], cleared);
  });

  test('an answer that is not a read-only result is a failure and keeps nothing', async () => {
    const panel = await loadBoard(() => ({ ...result(), read_only: false }));
    panel.type('boardObserverUrl', 'https://p');
    panel.type('boardObserverBoardId', '1');
    panel.type('boardObserverApiKey', 'k');
    panel.els.observeBoardBtn.click();
    await settle();
    assert.deepEqual(panel.statuses.at(-1), ['Board Observer : Error: réponse native incomplète', 'bad']);
    assert.equal(panel.lookup('boardObserverResult')(), null);
    assert.equal(panel.els.copyBoardSnapshotBtn.disabled, true);
  });
});
