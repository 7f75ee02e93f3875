// The pause that ends a burst of typing, as a value of the key times.

// How long to wait at NOW (ms) before reading fields whose last keys landed
// at TIMES: until no key came for four times the typing's usual gap, at
// least 150 ms and at most 1.5 s; 0 once the typing has paused that long.
export function typingWait(times, now) {
  if (!times.length) return 0;
  const gaps = times.slice(1).map((time, index) => time - times[index]).sort((a, b) => a - b);
  const gap = gaps.length ? gaps[Math.floor(gaps.length / 2)] : 0;
  const quiet = Math.min(1500, Math.max(150, 4 * gap));
  return Math.max(0, quiet - (now - times[times.length - 1]));
}
