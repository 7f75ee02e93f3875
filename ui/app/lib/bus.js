// Notices between panels, named by string. A panel that learns a fact others
// show emits it; the panels that show it listen and redraw. A name outside
// NOTICES is refused, so a misspelt notice fails where it is written.
export const NOTICES = Object.freeze([
  // the machine scan in the page state was replaced
  "scan-changed",
  // a benchmark result was saved in the local history; detail: the entry
  "benchmark-measured",
  // a new measurement session replaced the current one
  "session-started",
  // an export of the measurement record ended (success or failure)
  "session-exported",
  // the GPU diagnostic's verdict changed
  "gpu-verdict-changed",
  // the image runtime probe, its error or the port field changed; detail:
  // { cause: "probe-result" | "probe-error" | "port-edit" | "scan" }
  "image-runtime-changed",
  // the active upgrade digital-twin scenario was simulated, saved or
  // reactivated; detail: the run, or null
  "digital-twin-changed",
  // the capability passport was sealed or dropped; detail: { dropped }. The
  // servers opened on a dropped passport stop; the panels that need a
  // current passport redraw
  "capability-passport-changed",
]);

const listeners = new Map(NOTICES.map((name) => [name, new Set()]));

function listenersOf(name) {
  const set = listeners.get(name);
  if (!set) throw new Error("Notification inconnue : " + String(name));
  return set;
}

// Adds a listener; answers the function that removes it.
export function on(name, listener) {
  if (typeof listener !== "function") throw new Error("Fonction attendue pour " + String(name));
  listenersOf(name).add(listener);
  return () => off(name, listener);
}

export function off(name, listener) {
  listenersOf(name).delete(listener);
}

// Calls every listener of name with detail, in the order they were added. A
// listener that throws is reported on the console and the others still run.
export function emit(name, detail) {
  for (const listener of [...listenersOf(name)]) {
    try {
      listener(detail);
    } catch (error) {
      console.error(error);
    }
  }
}
