// What a panel receives when it installs: the command call, the bus, the
// shared store, the registry of panels, the core's event listener and its
// own elements by id.
import * as bus from "./bus.js";
import { callCommand, listen } from "./commands.js";
import { elementMap } from "./dom.js";
import * as registry from "./registry.js";
import { store } from "./store.js";

export function panelContext(ids) {
  return Object.freeze({
    call: callCommand,
    listen,
    bus: Object.freeze({ on: bus.on, off: bus.off, emit: bus.emit }),
    registry: Object.freeze({ provide: registry.provide, lookup: registry.lookup }),
    store,
    elements: elementMap(ids),
  });
}
