// The latest answer only: a ticket stays current until a newer one is taken
// or the panel drops what its answer would fill, tickets of now share the
// current one, and tickets of two panels never interfere.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { latestOnly } from '../../ui/app/lib/latest.js';

test('a ticket is current until a newer ticket or a drop', () => {
  const cases = [
    { name: 'alone', after: [], current: true },
    { name: 'a newer ticket', after: ['next'], current: false },
    { name: 'a drop', after: ['drop'], current: false },
    { name: 'a drop, then a newer ticket', after: ['drop', 'next'], current: false },
  ];
  for (const { name, after, current } of cases) {
    const latest = latestOnly();
    const ticket = latest.next();
    for (const step of after) latest[step]();
    assert.equal(latest.isCurrent(ticket), current, name);
  }
});

test('tickets of now stay current side by side, until a drop or a newer ticket', () => {
  for (const [after, current] of [[[], true], [['ticket'], true], [['drop'], false], [['next'], false]]) {
    const latest = latestOnly();
    latest.next();
    const first = latest.ticket();
    const second = latest.ticket();
    for (const step of after) latest[step]();
    assert.deepEqual([latest.isCurrent(first), latest.isCurrent(second)], [current, current], after.join() || 'alone');
  }
});

test('of two answers asked in turn, only the last one is kept', async () => {
  const latest = latestOnly();
  const kept = [];
  const ask = async (answer, delay) => {
    const ticket = latest.next();
    await new Promise((resolve) => setTimeout(resolve, delay));
    if (latest.isCurrent(ticket)) kept.push(answer);
  };
  await Promise.all([ask('first', 20), ask('second', 5)]);
  assert.deepEqual(kept, ['second']);
});

test('each panel holds its own tickets, and nothing else is current', () => {
  const one = latestOnly();
  const other = latestOnly();
  const ticket = one.next();
  other.next();
  other.drop();
  assert.equal(one.isCurrent(ticket), true);
  for (const stranger of [undefined, null, 0, '1', ticket + 1]) assert.equal(one.isCurrent(stranger), false, String(stranger));
});
