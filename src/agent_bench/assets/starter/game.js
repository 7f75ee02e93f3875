"use strict";

globalThis.__DEZIZE_DARA_STARTER__ = Object.freeze({
  benchmark: "dezize-dara-v1",
  implementation_started: false
});
