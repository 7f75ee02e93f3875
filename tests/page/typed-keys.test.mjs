// How long an action waits for keys still coming before it reads a field:
// until the typing has paused four times its usual gap (150 ms to 1.5 s).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { typingWait } from '../../ui/app/shared/typing-pause.js';

test('the wait follows the typing', () => {
  const cases = [
    ['nothing typed', [], 1000, 0],
    ['a pause long past', [0, 40, 80], 5000, 0],
    ['fast keys, just now', [0, 10, 20, 30], 30, 150],
    ['slow keys on a busy machine, just now', [0, 60, 120, 180], 200, 220],
    ['very slow keys: at most 1.5 s', [0, 1000, 2000], 2000, 1500],
    ['one key, just now', [100], 150, 100],
  ];
  for (const [name, times, now, wait] of cases) assert.equal(typingWait(times, now), wait, name);
});
