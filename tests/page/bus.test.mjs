// The page's notices between panels: listeners in order with the detail,
// removal, unknown names refused, and a failing listener isolated.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { NOTICES, emit, off, on } from '../../ui/app/lib/bus.js';

test('listeners hear their notice in order, with its detail, until removed', () => {
  const heard = [];
  const first = (detail) => heard.push(['first', detail]);
  const stop = on('benchmark-measured', first);
  on('benchmark-measured', (detail) => heard.push(['second', detail]));
  on('scan-changed', (detail) => heard.push(['scan', detail]));
  emit('benchmark-measured', { model: 'qwen3:0.6b' });
  assert.deepEqual(heard, [['first', { model: 'qwen3:0.6b' }], ['second', { model: 'qwen3:0.6b' }]]);
  heard.length = 0;
  stop();
  off('benchmark-measured', first);
  emit('benchmark-measured', 1);
  assert.deepEqual(heard, [['second', 1]]);
});

test('a listener added while a notice runs hears the next one only', () => {
  const heard = [];
  on('session-started', () => {
    heard.push('outer');
    on('session-started', () => heard.push('inner'));
  });
  emit('session-started');
  assert.deepEqual(heard, ['outer']);
});

test('a notice outside the list is refused where it is written', () => {
  assert.ok(NOTICES.includes('session-exported'));
  for (const call of [() => on('benchmark-measure', () => {}), () => emit('scan-change'), () => off('nope', () => {})]) {
    assert.throws(call, /Notification inconnue/);
  }
  assert.throws(() => on('scan-changed', 'not a function'), /Fonction attendue/);
});

test('a failing listener is reported and the others still run', (t) => {
  const reported = [];
  t.mock.method(console, 'error', (error) => reported.push(error.message));
  const heard = [];
  on('session-exported', () => {
    throw new Error('panneau cassé');
  });
  on('session-exported', () => heard.push('after'));
  emit('session-exported');
  assert.deepEqual(reported, ['panneau cassé']);
  assert.deepEqual(heard, ['after']);
});
