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

  function settle(message) {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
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

  async function hostCall(body) {
    const response = await fetch('/__core/invoke', {
      method: 'POST',
      headers: { 'Authorization': 'Bearer ' + HOST_TOKEN, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw 'Canal du coeur indisponible (' + response.status + ').';
    return response.json();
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

  function invoke(cmd, args) {
    const payload = args === undefined ? {} : args;
    if (handler) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        handler.postMessage(JSON.stringify({ id, cmd: String(cmd), args: payload }));
      });
    }
    return hostCall({ cmd: String(cmd), args: payload }).then((message) => {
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
