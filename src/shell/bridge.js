(function () {
  'use strict';
  if (window.__KORVANTA_SHELL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvanta;
  // In the page host: the token its session page left in this origin's
  // session storage. Without it the page has no core.
  let HOST_TOKEN = '';
  if (!handler) {
    try { HOST_TOKEN = window.sessionStorage.getItem('kvh_session') || ''; } catch (error) { /* no storage */ }
    if (!HOST_TOKEN) return;
  }
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  // This document's mark, new at each load: the core sends it back with each
  // answer, and keeps the answers this page records for the page loaded
  // after it when they do not reach this one.
  const PAGE = (function () {
    const bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  })();

  // A kept answer's ticket goes to the caller's held(ticket), which releases
  // it once the page has recorded the answer (a page that ends before that
  // leaves the answer to the next page).
  function held(message, call) {
    if (typeof message.kept === 'number' && typeof call.held === 'function') call.held(message.kept);
  }

  function settle(message) {
    // an answer to a page of an earlier load, which had the same ids
    if (message.page !== undefined && message.page !== PAGE) return;
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    held(message, call);
    if (Object.prototype.hasOwnProperty.call(message, 'ok')) call.resolve(message.ok);
    else call.reject(message.err);
  }

  function dispatchEvent(message) {
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const entry of Array.from(handlers.values())) {
      try { entry({ event: message.event, id: 0, payload: message.payload }); } catch (error) { setTimeout(() => { throw error; }); }
    }
  }

  // A page being left has its calls cut before it goes: their failure is
  // held a moment, so the page does not record as failed a run whose answer
  // the core keeps for the next page. A page that stays gets it after that.
  let leaving = false;
  window.addEventListener('beforeunload', () => { leaving = true; });
  window.addEventListener('pagehide', () => { leaving = true; });
  window.addEventListener('pageshow', () => { leaving = false; });
  const LEFT_CALL_HOLD_MS = 3000;

  async function hostCall(body) {
    try {
      const response = await fetch('/__core/invoke', {
        method: 'POST',
        headers: { 'Authorization': 'Bearer ' + HOST_TOKEN, 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (!response.ok) throw 'Canal du coeur indisponible (' + response.status + ').';
      return await response.json();
    } catch (error) {
      if (leaving) await new Promise((resolve) => setTimeout(resolve, LEFT_CALL_HOLD_MS));
      throw error;
    }
  }

  // Resolves once the event stream is open, so that no event sent after
  // listen() has resolved can be missed; the stream is then read on.
  let hostEvents = null;
  function startHostEvents() {
    if (hostEvents) return hostEvents;
    hostEvents = fetch('/__core/events', { headers: { 'Authorization': 'Bearer ' + HOST_TOKEN } }).then((response) => {
      if (!response.ok || !response.body) throw 'Flux d\'événements indisponible (' + response.status + ').';
      readHostEvents(response.body.getReader()).catch(() => { hostEvents = null; });
    });
    hostEvents.catch(() => { hostEvents = null; });
    return hostEvents;
  }

  async function readHostEvents(reader) {
    const decoder = new TextDecoder();
    let buffer = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      let cut;
      while ((cut = buffer.indexOf('\n\n')) >= 0) {
        const block = buffer.slice(0, cut);
        buffer = buffer.slice(cut + 2);
        for (const line of block.split('\n')) {
          if (line.startsWith('data:')) {
            try { dispatchEvent(JSON.parse(line.slice(5))); } catch (error) { /* malformed event */ }
          }
        }
      }
    }
    hostEvents = null;
  }

  // options.keep: a tag under which the core keeps the answer until the page
  // that asked, or a later page of this window, releases it; options.held
  // receives its ticket.
  function invoke(cmd, args, options) {
    const payload = args === undefined ? {} : args;
    const marks = { page: PAGE };
    if (options && typeof options.keep === 'string' && options.keep) marks.keep = options.keep;
    if (handler) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject, held: options && options.held });
        handler.postMessage(JSON.stringify({ id, cmd: String(cmd), args: payload, ...marks }));
      });
    }
    return hostCall({ cmd: String(cmd), args: payload, ...marks }).then((message) => {
      held(message, { held: options && options.held });
      if (Object.prototype.hasOwnProperty.call(message, 'ok')) return message.ok;
      throw message.err;
    });
  }

  async function listen(event, callback) {
    const id = await invoke('plugin:event|listen', { event: String(event) });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    if (!handler) await startHostEvents();
    return () => {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
      invoke('plugin:event|unlisten', { event: String(event), eventId: id }).catch(() => {});
    };
  }

  const shell = { core: Object.freeze({ invoke }), event: Object.freeze({ listen }) };
  Object.defineProperty(shell, '__reply', { value: settle });
  Object.defineProperty(shell, '__event', { value: dispatchEvent });
  Object.defineProperty(window, '__KORVANTA_SHELL__', { value: Object.freeze(shell), enumerable: false });
})();
