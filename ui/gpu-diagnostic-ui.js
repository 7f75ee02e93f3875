// GPU diagnostic panel: not yet built. The controller does nothing and has
// no diagnostic to report.
(function () {
  "use strict";

  function create(callCommand, onChange) {
    return Object.freeze({
      reset() {},
      snapshot() {
        return null;
      },
    });
  }

  window.__KORVANTA_GPU_DIAGNOSTIC__ = Object.freeze({ create });
})();
