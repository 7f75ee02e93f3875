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
