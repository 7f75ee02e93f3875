// Functions that a panel offers to others by name. A panel that reads another
// panel's facts or redraws it asks here; a name that no installed panel
// offers answers undefined, and the asking panel goes on without it.
const offered = new Map();

export function provide(functions) {
  for (const [name, fn] of Object.entries(functions)) {
    if (typeof fn !== "function") throw new Error("Fonction attendue pour " + name);
    offered.set(name, fn);
  }
}

export function lookup(name) {
  return offered.get(name);
}

// A fact another panel offers, or null when no panel offers it, it fails or
// it answers nothing.
export function askOffered(name, ...args) {
  const fn = lookup(name);
  if (!fn) return null;
  try {
    return fn(...args) ?? null;
  } catch {
    return null;
  }
}

// Calls, in order, the function offered under each name, without arguments;
// a name that no installed panel offers is skipped. A panel redraws the
// panels that show its facts this way.
export function redrawOffered(names) {
  for (const name of names) offered.get(name)?.();
}
