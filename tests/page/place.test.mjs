// The person's place as the page keeps it in its session storage: the
// values of fields read and given back by kind, a password field never read
// nor written, a stored text that is not an object read as nothing; each
// place given back at once when it registers, named once in what came back,
// written once per task with the last values, and nothing kept for a place
// that answers null.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const place = await import('../../ui/app/lib/place.js');

// A field enough for the rules: its kind, value or tick, and listeners.
const field = (type, value, more = {}) => ({
  type,
  tagName: type === 'select' ? 'SELECT' : 'INPUT',
  value: typeof value === 'string' ? value : '',
  checked: value === true,
  dataset: {},
  listeners: {},
  addEventListener(name, listener) {
    (this.listeners[name] ??= []).push(listener);
  },
  ...more,
});

test('a stored place reads as an object of values, anything else as nothing', () => {
  const cases = [
    ['{"chat":{"model":"qwen3:0.6b"}}', { chat: { model: 'qwen3:0.6b' } }],
    ['', {}],
    ['[1,2]', {}],
    ['null', {}],
    ['{"chat":', {}],
    [undefined, {}],
  ];
  for (const [text, expected] of cases) assert.deepEqual(place.parsePlace(text), expected, String(text));
});

test('fields are read and given back by kind, a password field never', () => {
  const fields = {
    model: field('text', 'qwen3:0.6b'),
    long: field('checkbox', true),
    size: field('select', '8192', { options: [{ value: '8192' }, { value: '32768' }] }),
    key: field('password', 'secret-1'),
    marked: field('text', 'jeton', { dataset: { neverKept: '' } }),
    gone: null,
  };
  assert.deepEqual(place.fieldValues(fields), { model: 'qwen3:0.6b', long: true, size: '8192' });

  const changed = place.restoreFieldValues(fields, { model: 'llama3:8b', long: false, size: '65536', key: 'volée', marked: 'x', gone: 'y' });
  assert.equal(changed, 2, 'the model and the tick; not a size the select lacks');
  assert.equal(fields.model.value, 'llama3:8b');
  assert.equal(fields.long.checked, false);
  assert.equal(fields.size.value, '8192');
  assert.equal(fields.key.value, 'secret-1');
  assert.equal(fields.marked.value, 'jeton');
  // a value of the wrong kind is left
  assert.equal(place.restoreFieldValues(fields, { model: 3, long: 'oui' }), 0);
  assert.equal(place.restoreFieldValues(fields, { model: 'llama3:8b' }), 0, 'a field already so is not counted');
});

test('a place is given back as it registers, named once, and written once per task', async () => {
  const stored = new Map([['korvanta.localHelmora.place.v1', JSON.stringify({ chat: { model: 'llama3:8b', prompt: 'Bonjour' }, section: { tab: 'tests' } })]]);
  let writes = 0;
  globalThis.window = {
    sessionStorage: {
      getItem: (key) => stored.get(key) ?? null,
      setItem: (key, value) => {
        writes += 1;
        stored.set(key, value);
      },
    },
  };
  try {
    const fresh = await import('../../ui/app/lib/place.js?registered');
    const fields = { model: field('text', 'qwen3:0.6b'), prompt: field('text', '') };
    const changed = fresh.keepFields('chat', 'les champs du dialogue', fields);
    assert.equal(fields.model.value, 'llama3:8b');
    assert.equal(fields.prompt.value, 'Bonjour');
    // a place whose kept value gives nothing back is not named
    fresh.keepPlace('section', { label: 'la section ouverte', read: () => null, restore: () => false });
    fresh.neverKept("la clé d'API du tableau");
    fresh.neverKept("la clé d'API du tableau");
    assert.deepEqual(fresh.placeRestored(), { restored: ['les champs du dialogue'], notRestored: ["la clé d'API du tableau"] });

    fields.prompt.value = 'Bonsoir';
    for (const listener of fields.prompt.listeners.input) listener();
    changed();
    await Promise.resolve();
    assert.equal(writes, 1);
    assert.deepEqual(JSON.parse(stored.get('korvanta.localHelmora.place.v1')), { chat: { model: 'llama3:8b', prompt: 'Bonsoir' } });
  } finally {
    delete globalThis.window;
  }
});

test('without a session storage the page goes on, keeping nothing', async () => {
  globalThis.window = {
    get sessionStorage() {
      throw new Error('SecurityError');
    },
  };
  try {
    const fresh = await import('../../ui/app/lib/place.js?refused');
    const fields = { model: field('text', 'qwen3:0.6b') };
    fresh.keepFields('chat', 'les champs du dialogue', fields)();
    await Promise.resolve();
    assert.equal(fields.model.value, 'qwen3:0.6b');
    assert.deepEqual(fresh.placeRestored(), { restored: [], notRestored: [] });
  } finally {
    delete globalThis.window;
  }
});
