// The reference Dezize Dara game's rules through its public API: the script
// as shipped, run in a context with a small page stub. Boards, signatures
// and endpoints are computed here from the visible contract's own formulas.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import vm from 'node:vm';

const assets = new URL('../../src/agent_bench/assets/', import.meta.url);
const contract = JSON.parse(readFileSync(new URL('visible-contract.json', assets), 'utf8'));
const gameScript = readFileSync(new URL('reference/game.js', assets), 'utf8');
const SEED_ERROR = 'Dezize Dara seed must be an integer between 0 and 4294967295.';

// Just what the script touches of the page.
function stubElement(tag = 'div') {
  const attributes = new Map();
  const element = {
    tag,
    attributes,
    dataset: {},
    children: [],
    textContent: '',
    value: '',
    className: '',
    tabIndex: -1,
    listeners: {},
    setAttribute: (name, value) => attributes.set(name, String(value)),
    getAttribute: (name) => (attributes.has(name) ? attributes.get(name) : null),
    removeAttribute: (name) => attributes.delete(name),
    addEventListener: (type, fn) => (element.listeners[type] = fn),
    replaceChildren: (...children) => (element.children = children),
    contains: () => false,
    focus: () => {},
    closest: () => element,
  };
  return element;
}

function loadGame(script = gameScript) {
  const ids = ['gameRoot', 'dezizeDaraBoard', 'gameStatus', 'interactionStatus', 'seedInput', 'newGameBtn', 'resetBtn'];
  const elements = Object.fromEntries(ids.map((id) => [id, stubElement()]));
  const document = {
    activeElement: null,
    getElementById: (id) => elements[id] || null,
    createElement: (tag) => stubElement(tag),
  };
  const context = vm.createContext({ document });
  vm.runInContext(script, context);
  return { api: context.__DEZIZE_DARA_VISIBLE_API__, candidate: context.__DEZIZE_DARA_CANDIDATE__, elements };
}

const formulas = contract.determinism.coordinate_transforms.map(({ formula }) =>
  vm.runInNewContext(`(row, column) => ${formula}`),
);
const colors = contract.board.colors;

function fnv1a(text) {
  let hash = 2166136261n;
  for (const ch of text) hash = ((hash ^ BigInt(ch.charCodeAt(0))) * 16777619n) % 4294967296n;
  return hash.toString(16).padStart(8, '0');
}

// The initial board of (transform, offset), by the contract.
function expectedBoard(seed, transform, offset) {
  const move = ([row, column]) => formulas[transform](row, column);
  const cells = Array.from({ length: 81 }, (_, i) => ({ row: Math.floor(i / 9), column: i % 9, kind: 'empty', color: null, path_color: null }));
  for (const obstacle of contract.base_layout.obstacles) {
    const [row, column] = move(obstacle);
    cells[row * 9 + column].kind = 'obstacle';
  }
  const endpoints = [];
  for (const endpoint of contract.base_layout.endpoints) {
    const color = colors[(endpoint.role + offset) % 3];
    const [sr, sc] = move(endpoint.source);
    const [rr, rc] = move(endpoint.receiver);
    Object.assign(cells[sr * 9 + sc], { kind: 'source', color });
    Object.assign(cells[rr * 9 + rc], { kind: 'receiver', color });
    endpoints.push({ color, source: { row: sr, column: sc }, receiver: { row: rr, column: rc } });
  }
  endpoints.sort((a, b) => colors.indexOf(a.color) - colors.indexOf(b.color));
  const tokens = cells.map((cell) => (cell.kind === 'obstacle' ? '#' : cell.kind === 'source' ? `s:${cell.color}` : cell.kind === 'receiver' ? `r:${cell.color}` : '.'));
  const signature = fnv1a(`dezize-dara-v1|${seed >>> 0}|${transform}|${offset}|${tokens.join(',')}`);
  return { cells, endpoints, signature };
}

// A plain copy: the context's objects come from another realm.
const plain = (value) => JSON.parse(JSON.stringify(value));

const basePaths = contract.base_layout.visible_solution_paths.map(({ role, cells }) => ({
  color: colors[role],
  cells: cells.map(([row, column]) => ({ row, column })),
}));

describe('board generation', () => {
  const { api } = loadGame();

  test('the default seeds give their transforms and colour offsets, and distinct signatures', () => {
    const table = [
      [17011, 3, 2],
      [17029, 5, 1],
      [17047, 7, 0],
    ];
    const signatures = new Set();
    for (const [seed, transform, offset] of table) {
      const snapshot = plain(api.newGame(seed));
      const expected = expectedBoard(seed, transform, offset);
      assert.deepEqual(snapshot.cells, expected.cells, `cells of ${seed}`);
      assert.deepEqual(snapshot.endpoints, expected.endpoints, `endpoints of ${seed}`);
      assert.equal(snapshot.board_signature, expected.signature, `signature of ${seed}`);
      assert.deepEqual(plain(api.newGame(seed)), snapshot, `${seed} twice`);
      signatures.add(snapshot.board_signature);
    }
    assert.equal(signatures.size, 3);
  });

  test('seed 0 is the base layout', () => {
    const snapshot = plain(api.newGame(0));
    assert.deepEqual(snapshot.cells, expectedBoard(0, 0, 0).cells);
    assert.deepEqual(snapshot.endpoints[0], { color: 'cyan', source: { row: 1, column: 1 }, receiver: { row: 3, column: 7 } });
    assert.equal(snapshot.board_signature, expectedBoard(0, 0, 0).signature);
  });

  test('seeds outside the range are refused and change nothing', () => {
    const before = plain(api.newGame(17029));
    for (const seed of [-1, 4294967296, 1.5, '1', null, Number.NaN]) {
      assert.throws(() => api.newGame(seed), { message: SEED_ERROR }, String(seed));
      assert.deepEqual(plain(api.snapshot()), before);
    }
    assert.equal(api.newGame(4294967295).seed_u32, 4294967295);
  });

  test('the snapshot has the fifteen fields in order and is detached', () => {
    const snapshot = api.newGame(17011);
    assert.deepEqual(Object.keys(snapshot), contract.snapshot.exact_fields);
    assert.deepEqual(Object.keys(snapshot.paths), contract.snapshot.path_keys);
    snapshot.cells[0].kind = 'tampered';
    snapshot.paths.cyan.push({ row: 99, column: 99 });
    snapshot.colors.pop();
    assert.deepEqual(plain(api.snapshot()), plain(api.newGame(17011)));
  });
});

describe('paths', () => {
  test('the visible solution paths of seed 0 win on the third', () => {
    const { api, elements } = loadGame();
    api.newGame(0);
    basePaths.forEach((path, i) => {
      const answer = plain(api.applyPath(path.color, path.cells));
      assert.equal(answer.reason, 'accepted');
      assert.equal(answer.snapshot.connected_pairs, i + 1);
      assert.equal(answer.snapshot.won, i === 2);
      assert.equal(elements.gameRoot.dataset.state, i === 2 ? 'won' : 'playing');
    });
    assert.equal(elements.gameStatus.textContent, 'Circuit complet');
    assert.equal(api.snapshot().state, 'won');
    const cyan = plain(api.snapshot()).cells.filter((cell) => cell.path_color === 'cyan');
    assert.equal(cyan.length, basePaths[0].cells.length);
    assert.deepEqual(plain(api.reset()), plain(api.newGame(0)));
  });

  // Seed 0: cyan (1,1)->(3,7), magenta (4,1)->(4,7), amber (7,1)->(5,7).
  const [cyan, magenta, amber] = basePaths.map((path) => path.cells);
  const c = (row, column) => ({ row, column });
  const reasons = [
    ['unknown_color', 'violet', cyan],
    ['unknown_color', 'Cyan', cyan],
    ['path_too_short', 'cyan', [c(1, 1)]],
    ['path_too_short', 'cyan', 'cells'],
    ['path_too_short', 'cyan', []],
    ['invalid_cell', 'cyan', [c(1, 1), { row: 0.5, column: 1 }]],
    ['invalid_cell', 'cyan', [c(1, 1), null]],
    ['invalid_cell', 'cyan', [c(1, 1), { row: '0', column: 1 }]],
    ['out_of_bounds', 'cyan', [c(1, 1), c(-1, 1)]],
    ['out_of_bounds', 'cyan', [c(1, 1), c(0, 9)]],
    ['out_of_bounds', 'cyan', [c(1, 1), c(9, 9), { row: 1 }]], // the first failing cell decides
    ['invalid_cell', 'cyan', [c(1, 1), { row: 1 }, c(9, 9)]],
    ['repeated_cell', 'cyan', [c(1, 1), c(0, 1), c(1, 1)]],
    ['non_contiguous', 'cyan', [c(1, 1), c(0, 2)]],
    ['endpoint_mismatch', 'cyan', [c(1, 1), c(0, 1)]],
    ['endpoint_mismatch', 'magenta', cyan],
    ['obstacle_collision', 'magenta', [c(4, 1), c(3, 1), c(3, 2), c(4, 2), c(4, 3), c(4, 4), c(4, 5), c(4, 6), c(4, 7)]],
    ['endpoint_collision', 'magenta', [c(4, 1), c(3, 1), c(2, 1), c(1, 1), c(0, 1), c(0, 2), c(0, 3), c(0, 4), c(0, 5), c(0, 6), c(0, 7), c(0, 8), c(1, 8), c(2, 8), c(3, 8), c(4, 8), c(4, 7)]],
    ['accepted', 'cyan', cyan.slice().reverse()],
    ['accepted', 'amber', amber],
    ['accepted', 'magenta', magenta],
  ];

  test('applyPath answers the first failing rule and a refusal changes nothing', () => {
    const { api } = loadGame();
    for (const [reason, color, cells] of reasons) {
      api.newGame(0);
      const before = plain(api.snapshot());
      const answer = plain(api.applyPath(color, cells));
      assert.equal(answer.reason, reason, JSON.stringify([color, cells]));
      assert.equal(answer.accepted, reason === 'accepted');
      if (reason !== 'accepted') {
        assert.deepEqual(answer.snapshot, before);
        assert.deepEqual(plain(api.snapshot()), before);
      } else {
        assert.deepEqual(answer.snapshot.paths[color], cells);
      }
    }
  });

  test('the same colour twice keeps the second path; a collision keeps the first', () => {
    const { api } = loadGame();
    api.newGame(0);
    assert.equal(api.applyPath('magenta', magenta).reason, 'accepted');
    const longer = [c(4, 1), c(4, 0), c(3, 0), c(2, 0), c(1, 0), c(0, 0), c(0, 1), c(0, 2), c(0, 3), c(0, 4), c(0, 5), c(0, 6), c(0, 7), c(0, 8), c(1, 8), c(2, 8), c(3, 8), c(4, 8), c(4, 7)];
    assert.equal(api.applyPath('magenta', longer).reason, 'accepted');
    assert.deepEqual(plain(api.snapshot().paths.magenta), longer);
    assert.equal(api.snapshot().connected_pairs, 1);
    // cyan's visible path crosses magenta's longer one on row 0.
    assert.equal(api.applyPath('cyan', cyan).reason, 'path_collision');
    assert.deepEqual(plain(api.snapshot().paths.magenta), longer);
    assert.deepEqual(plain(api.snapshot().paths.cyan), []);
  });
});

test('the globals are frozen and the game starts on the default seed', () => {
  const { api, candidate, elements } = loadGame();
  assert.ok(Object.isFrozen(api) && Object.isFrozen(candidate));
  assert.deepEqual(Object.keys(api).sort(), ['applyPath', 'newGame', 'reset', 'snapshot']);
  assert.deepEqual(plain(candidate), { benchmark: 'dezize-dara-v1', implementation_started: true, implementation_kind: 'visible_reference' });
  assert.equal(api.snapshot().seed, 17011);
  assert.equal(elements.seedInput.value, '17011');
  assert.equal(elements.gameStatus.textContent, '0/3 signaux reliés');
  assert.equal(elements.dezizeDaraBoard.children.length, 81);
  const first = elements.dezizeDaraBoard.children[0];
  assert.equal(first.getAttribute('role'), 'gridcell');
  assert.equal(first.getAttribute('data-cell'), 'true');
  assert.equal(elements.gameRoot.dataset.seed, '17011');
});
