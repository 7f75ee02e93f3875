// The latest answer only: a panel takes a ticket before a command and keeps
// the answer only while that ticket is current. next() hands a new ticket
// (the ones out before it go stale); ticket() hands the current one, for
// asks that may run side by side until the panel drops them; drop() makes
// every ticket out stale, for a panel that forgets what a pending answer
// would fill.
export function latestOnly() {
  let generation = 0;
  return Object.freeze({
    next() {
      generation += 1;
      return generation;
    },
    ticket: () => generation,
    drop() {
      generation += 1;
    },
    isCurrent: (ticket) => ticket === generation,
  });
}
