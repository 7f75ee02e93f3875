(function () {
  "use strict";
  // Runs before any script of the judged page. Takes the browser's own
  // functions while they are still pristine and keeps them, with the count
  // of uncaught errors and rejections, out of the page's reach: the page may
  // call what the holder offers but can neither replace it nor rewrite the
  // error record.
  const win = window;
  const doc = document;
  const bind = Function.prototype.call.bind(Function.prototype.bind);
  const uncurry = (fn) => bind(Function.prototype.call, fn);
  const getter = (proto, name) => uncurry(Object.getOwnPropertyDescriptor(proto, name).get);
  const freeze = Object.freeze;
  const eventTarget = getter(Event.prototype, "target");
  const eventError = getter(ErrorEvent.prototype, "error");
  const eventMessage = getter(ErrorEvent.prototype, "message");
  const eventReason = getter(PromiseRejectionEvent.prototype, "reason");
  const stringOf = String;
  const root = doc.documentElement;
  let errorCount = 0;
  let firstError = "";

  function textOf(value, fallback) {
    try {
      if (typeof value === "string" && value !== "") return value;
      if (value !== undefined && value !== null) return stringOf(value);
    } catch (ignored) {
      return fallback;
    }
    return fallback;
  }

  function record(text) {
    errorCount += 1;
    if (errorCount === 1) firstError = text;
  }

  win.addEventListener(
    "error",
    function (event) {
      if (eventTarget(event) !== win) return;
      let text = "page_error";
      try {
        const error = eventError(event);
        text = error !== undefined && error !== null ? textOf(error, text) : textOf(eventMessage(event), text);
      } catch (ignored) {
        text = "page_error";
      }
      record(text);
    },
    true
  );
  win.addEventListener(
    "unhandledrejection",
    function (event) {
      let text = "unhandled_rejection";
      try {
        text = textOf(eventReason(event), text);
      } catch (ignored) {
        text = "unhandled_rejection";
      }
      record(text);
    },
    true
  );

  const params = new URLSearchParams(win.location.search);
  const holder = freeze({
    document: doc,
    root,
    viewport: params.get("tw_viewport") || "",
    hiddenViewport: params.get("tw_hidden_viewport") || "desktop",
    api: () => win.__DEZIZE_DARA_VISIBLE_API__,
    setTimeout: bind(win.setTimeout, win),
    requestAnimationFrame: bind(win.requestAnimationFrame, win),
    setAttribute: uncurry(Element.prototype.setAttribute),
    getAttribute: uncurry(Element.prototype.getAttribute),
    dispatchEvent: uncurry(EventTarget.prototype.dispatchEvent),
    querySelector: uncurry(Document.prototype.querySelector),
    querySelectorAll: uncurry(Document.prototype.querySelectorAll),
    nodeListLength: getter(NodeList.prototype, "length"),
    getBoundingClientRect: uncurry(Element.prototype.getBoundingClientRect),
    scrollWidth: getter(Element.prototype, "scrollWidth"),
    body: getter(Document.prototype, "body"),
    activeElement: getter(Document.prototype, "activeElement"),
    innerWidth: bind(Object.getOwnPropertyDescriptor(win, "innerWidth").get, win),
    innerHeight: bind(Object.getOwnPropertyDescriptor(win, "innerHeight").get, win),
    focus: uncurry(HTMLElement.prototype.focus),
    click: uncurry(HTMLElement.prototype.click),
    setValue: uncurry(Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set),
    PointerEvent,
    KeyboardEvent,
    stringify: JSON.stringify,
    keys: Object.keys,
    isArray: Array.isArray,
    charCode: uncurry(String.prototype.charCodeAt),
    imul: Math.imul,
    errorCount: () => errorCount,
    firstError: () => firstError
  });
  Object.defineProperty(win, "__TRIALWORKS_PRELUDE__", {
    value: holder,
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
