// The board rules of the visible controller, loaded from the embedded
// controller template: transforms, colour mapping, the FNV-1a board
// signature against a table this test computes on its own, and the codes of
// the snapshot check.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import vm from 'node:vm';

const assets = new URL('../../src/agent_bench/assets/', import.meta.url);
const contract = JSON.parse(readFileSync(new URL('visible-contract.json', assets), 'utf8'));
const template = readFileSync(new URL('trialworks-controller.js', assets), 'utf8');

function loadRules() {
  const begin = template.indexOf('// board-rules:begin');
  const end = template.indexOf('// board-rules:end');
  assert.ok(begin > 0 && end > begin, 'the controller marks its board rules');
  const factory = vm.runInNewContext(`(${template.slice(begin, end)})`, {});
  const lib = {
    stringify: JSON.stringify,
    keys: Object.keys,
    isArray: Array.isArray,
    charCode: (text, index) => text.charCodeAt(index),
    imul: Math.imul,
  };
  return factory(contract, lib);
}

const rules = loadRules();

test('the template with its nonce and contract substituted is one script', () => {
  const text = template
    .replaceAll('__TRIALWORKS_NONCE__', '0123456789abcdef0123456789abcdef')
    .replaceAll('__TRIALWORKS_VISIBLE_CONTRACT__', readFileSync(new URL('visible-contract.json', assets), 'utf8'));
  assert.doesNotThrow(() => new vm.Script(text));
  assert.doesNotMatch(text, /__TRIALWORKS_(NONCE|VISIBLE_CONTRACT)__/);
});

// The hidden controller takes the visible one's board rules where it marks
// them, then its four placeholders.
test('the hidden controller with the shared rules and its four values is one script', () => {
  const hidden = readFileSync(new URL('trialworks-hidden-controller.js', assets), 'utf8');
  const begin = template.indexOf('    // board-rules:begin\n');
  const endMarker = '    // board-rules:end\n';
  const shared = template.slice(begin, template.indexOf(endMarker) + endMarker.length);
  assert.equal(hidden.split('    // board-rules:shared\n').length, 2);
  const text = hidden
    .replace('    // board-rules:shared\n', shared)
    .replaceAll('__TRIALWORKS_NONCE__', '11111111111111111111111111111111')
    .replaceAll('__TRIALWORKS_ATTESTATION__', '22222222222222222222222222222222')
    .replaceAll('__TRIALWORKS_VISIBLE_CONTRACT__', readFileSync(new URL('visible-contract.json', assets), 'utf8'))
    .replaceAll('__TRIALWORKS_HIDDEN_SEEDS__', '[91,5003,123456789]');
  assert.doesNotThrow(() => new vm.Script(text));
  assert.doesNotMatch(text, /__TRIALWORKS_(NONCE|ATTESTATION|VISIBLE_CONTRACT|HIDDEN_SEEDS)__/);
});

// values made in the rules' realm, compared by their JSON
const plain = (value) => JSON.parse(JSON.stringify(value));
const COLORS = ['cyan', 'magenta', 'amber'];

// ---- An independent board: transforms as coefficient rows, the hash in BigInt ----

// [row, column] -> [a*row + b*column + c, d*row + e*column + f]
const AFFINE = [
  [1, 0, 0, 0, 1, 0],
  [0, 1, 0, -1, 0, 8],
  [-1, 0, 8, 0, -1, 8],
  [0, -1, 8, 1, 0, 0],
  [1, 0, 0, 0, -1, 8],
  [0, -1, 8, -1, 0, 8],
  [-1, 0, 8, 0, 1, 0],
  [0, 1, 0, 1, 0, 0],
];

function move([row, column], index) {
  const [a, b, c, d, e, f] = AFFINE[index];
  return [a * row + b * column + c, d * row + e * column + f];
}

function fnvBig(text) {
  let hash = 2166136261n;
  for (const byte of Buffer.from(text, 'latin1')) {
    hash = ((hash ^ BigInt(byte)) * 16777619n) % 4294967296n;
  }
  return hash.toString(16).padStart(8, '0');
}

function independentBoard(seed) {
  const index = seed % 8;
  const offset = Math.trunc(seed / 8) % 3;
  const cells = Array.from({ length: 81 }, () => ({ kind: 'empty', color: null }));
  for (const obstacle of contract.base_layout.obstacles) {
    const [r, c] = move(obstacle, index);
    cells[r * 9 + c] = { kind: 'obstacle', color: null };
  }
  for (const { role, source, receiver } of contract.base_layout.endpoints) {
    const color = COLORS[(role + offset) % 3];
    for (const [kind, at] of [['source', source], ['receiver', receiver]]) {
      const [r, c] = move(at, index);
      cells[r * 9 + c] = { kind, color };
    }
  }
  const tokens = cells.map(({ kind, color }) => ({ obstacle: '#', source: `s:${color}`, receiver: `r:${color}` })[kind] ?? '.');
  return { index, offset, cells, signature: fnvBig(`dezize-dara-v1|${seed}|${index}|${offset}|${tokens.join(',')}`) };
}

describe('board rules', () => {
  test('the eight transforms, picked by seed & 7', () => {
    // the receiver of role 0, [3, 7], under each transform
    const expected = [[3, 7], [7, 5], [5, 1], [1, 3], [3, 1], [1, 5], [5, 7], [7, 3]];
    for (let index = 0; index < 8; index += 1) {
      for (const seed of [index, 8 + index, 17008 + index, 4294967288 + index]) {
        assert.equal(rules.transformIndex(seed), index, `seed ${seed}`);
        assert.deepEqual(plain(rules.cellFor([3, 7], seed)), { row: expected[index][0], column: expected[index][1] });
      }
      const images = new Set();
      for (let row = 0; row < 9; row += 1) {
        for (let column = 0; column < 9; column += 1) {
          const moved = plain(rules.transform(row, column, index));
          assert.deepEqual(moved, move([row, column], index));
          images.add(moved.join(','));
        }
      }
      assert.equal(images.size, 81, `transform ${index} is a permutation`);
    }
  });

  test('the colour offset and the colour of each role', () => {
    const table = [
      [0, 0, ['cyan', 'magenta', 'amber']],
      [7, 0, ['cyan', 'magenta', 'amber']],
      [8, 1, ['magenta', 'amber', 'cyan']],
      [16, 2, ['amber', 'cyan', 'magenta']],
      [24, 0, ['cyan', 'magenta', 'amber']],
      [17011, 2, ['amber', 'cyan', 'magenta']],
      [17029, 1, ['magenta', 'amber', 'cyan']],
      [17047, 0, ['cyan', 'magenta', 'amber']],
      [4294967295, 1, ['magenta', 'amber', 'cyan']],
    ];
    for (const [seed, offset, roles] of table) {
      assert.equal(rules.colorOffset(seed), offset, `seed ${seed}`);
      assert.deepEqual([0, 1, 2].map((role) => rules.colorForRole(role, seed)), roles, `seed ${seed}`);
    }
  });

  test('FNV-1a: the standard vectors, then the board signatures of four seeds', () => {
    for (const [text, hash] of [['', '811c9dc5'], ['a', 'e40c292c'], ['foobar', 'bf9cf968']]) {
      assert.equal(rules.fnv1a(text), hash);
      assert.equal(fnvBig(text), hash);
    }
    for (const seed of [0, 1, 17011, 4294967295]) {
      const board = independentBoard(seed);
      assert.equal(rules.signature(seed), board.signature, `seed ${seed}`);
      assert.match(rules.signature(seed), /^[0-9a-f]{8}$/);
      assert.deepEqual(plain(rules.initialBoard(seed)), board.cells, `seed ${seed}`);
    }
    const signatures = [0, 1, 4294967295, ...contract.visible_recipe.default_seeds].map(rules.signature);
    assert.equal(new Set(signatures).size, signatures.length);
  });

  test('the visible paths of a seed join each transformed source to its receiver', () => {
    for (const seed of [0, 5, 17011, 17029, 17047]) {
      const { index, cells } = independentBoard(seed);
      const paths = plain(rules.visiblePaths(seed));
      assert.equal(paths.length, 3);
      assert.deepEqual(paths.map((path) => path.color).sort(), [...COLORS].sort());
      for (const [role, path] of paths.entries()) {
        const base = contract.base_layout.visible_solution_paths[role].cells;
        assert.deepEqual(path.cells, base.map((cell) => {
          const [row, column] = move(cell, index);
          return { row, column };
        }));
        const first = path.cells[0];
        const last = path.cells.at(-1);
        assert.deepEqual(cells[first.row * 9 + first.column], { kind: 'source', color: path.color });
        assert.deepEqual(cells[last.row * 9 + last.column], { kind: 'receiver', color: path.color });
      }
    }
  });
});

// ---- The snapshot check ----

function validSnapshot(seed) {
  const board = independentBoard(seed);
  return {
    schema: 'dezize-dara-visible-snapshot.v1',
    contract_version: '1.0.0',
    seed,
    seed_u32: seed,
    rows: 9,
    columns: 9,
    board_signature: board.signature,
    state: 'playing',
    pairs_total: 3,
    connected_pairs: 0,
    won: false,
    colors: [...COLORS],
    endpoints: [],
    paths: { cyan: [], magenta: [], amber: [] },
    cells: board.cells.map((cell, i) => ({ row: Math.trunc(i / 9), column: i % 9, kind: cell.kind, color: cell.color, path_color: null })),
  };
}

test('a failure leaves its text, at most 80 characters of it', () => {
  const hostile = { get message() { throw new Error('no'); } };
  const cases = [
    ['api_contract', 'api_contract'],
    [new Error('x'.repeat(81)), 'x'.repeat(80)],
    [{ message: 'from an object' }, 'from an object'],
    [42, '42'],
    [hostile, 'controller_error'],
  ];
  for (const [failure, text] of cases) assert.equal(rules.failureText(failure), text);
});

describe('snapshot check', () => {
  test('each assertion answers its code, the first failing one first', () => {
    const seed = 17029;
    const cases = [
      ['valid', () => {}, ''],
      ['null', () => null, 'snapshot_absent'],
      ['an array', () => [], 'snapshot_absent'],
      ['a text', () => 'snapshot', 'snapshot_absent'],
      ['an extra member', (s) => { s.extra = 1; }, 'snapshot_fields'],
      ['a missing member', (s) => { delete s.won; }, 'snapshot_fields'],
      ['another schema', (s) => { s.schema = 'dezize-dara-visible-snapshot.v2'; }, 'snapshot_contract'],
      ['another contract version', (s) => { s.contract_version = '1.0.1'; }, 'snapshot_contract'],
      ['another seed', (s) => { s.seed = 17011; }, 'snapshot_identity'],
      ['the seed as text', (s) => { s.seed = '17029'; }, 'snapshot_identity'],
      ['another seed_u32', (s) => { s.seed_u32 = 0; }, 'snapshot_identity'],
      ['8 rows', (s) => { s.rows = 8; }, 'snapshot_identity'],
      ['2 pairs', (s) => { s.pairs_total = 2; }, 'snapshot_topology'],
      ['colours in another order', (s) => { s.colors.reverse(); }, 'snapshot_topology'],
      ['80 cells', (s) => { s.cells.pop(); }, 'snapshot_topology'],
      ['another signature', (s) => { s.board_signature = '00000000'; }, 'snapshot_signature'],
      ['a cell with an extra key', (s) => { s.cells[40].note = 'x'; }, 'cell_fields'],
      ['a cell without path_color', (s) => { delete s.cells[80].path_color; }, 'cell_fields'],
      ['two cells swapped', (s) => { [s.cells[3], s.cells[4]] = [s.cells[4], s.cells[3]]; }, 'cell_order'],
      ['a wrong kind', (s) => { s.cells[0].kind = 'obstacle'; }, 'initial_cell'],
      ['a wrong colour', (s) => { s.cells.find((c) => c.kind === 'source').color = 'green'; }, 'initial_cell'],
      ['a path colour', (s) => { s.cells[0].path_color = 'cyan'; }, 'initial_cell'],
      // the first failing assertion wins
      ['wrong schema and signature', (s) => { s.schema = 'x'; s.board_signature = 'x'; }, 'snapshot_contract'],
    ];
    for (const [name, change, code] of cases) {
      const snapshot = validSnapshot(seed);
      const changed = change(snapshot);
      assert.equal(rules.checkSnapshot(changed === undefined ? snapshot : changed, seed, true), code, name);
    }
  });

  test('outside the initial state, cells may carry paths', () => {
    const snapshot = validSnapshot(4294967295);
    snapshot.cells[0].kind = 'path';
    snapshot.cells[0].path_color = 'amber';
    assert.equal(rules.checkSnapshot(snapshot, 4294967295, false), '');
    assert.equal(rules.checkSnapshot(snapshot, 4294967295, true), 'initial_cell');
  });
});
