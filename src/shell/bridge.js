// The page API object `window.tolva`, injected at document start into the pages of both
// windows. This file is one function expression; the shell calls it with the window's
// label when it installs the script.
//
// Page → native: one JSON text per message through the WebKit script-message handler
// "tolva". Native → page: the shell calls window.__tolvaBridge.deliver(text) with the
// message (or an array of messages) as a function argument, so nothing the native side
// sends ever becomes script source.
(function tolvaBridge(windowLabel) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'tolva')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.tolva;
  if (!port) return;

  let nextCall = 1;
  let nextCallback = 1;
  const calls = new Map(); // call id → {resolve, reject}
  const callbacks = new Map(); // event handler id → function
  const channels = new Map(); // channel id → Channel

  function post(message) {
    port.postMessage(JSON.stringify(message));
  }

  function errorText(e) {
    return typeof e === 'string' ? e : String((e && e.message) || e);
  }

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== 'string') {
        reject('command name must be a string');
        return;
      }
      if (args === null || typeof args !== 'object' || Array.isArray(args)) {
        reject(`invalid args for command ${cmd}: expected an object`);
        return;
      }
      const id = nextCall++;
      let text;
      try {
        text = JSON.stringify({ kind: 'invoke', id, cmd, args });
      } catch (e) {
        reject(errorText(e));
        return;
      }
      calls.set(id, { resolve, reject });
      port.postMessage(text);
    });
  }

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextCallback++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.#id, this);
    }
    get id() {
      return this.#id;
    }
    toJSON() {
      return { __channel: this.#id };
    }
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'event handler must be a function';
    const handlerId = nextCallback++;
    callbacks.set(handlerId, handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, handler: handlerId });
    } catch (e) {
      callbacks.delete(handlerId);
      throw e;
    }
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      callbacks.delete(handlerId);
      invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
    };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload }).then(() => {});
  }

  class PhysicalPosition {
    constructor(x, y) {
      this.x = x;
      this.y = y;
    }
  }
  class PhysicalSize {
    constructor(width, height) {
      this.width = width;
      this.height = height;
    }
  }

  const label = windowLabel;
  const currentWindow = Object.freeze({
    label,
    outerPosition: () => invoke('plugin:window|outer_position', { label }),
    setPosition: (p) => invoke('plugin:window|set_position', { label, value: { Physical: { x: p.x, y: p.y } } }),
    setSize: (s) =>
      invoke('plugin:window|set_size', { label, value: { Physical: { width: s.width, height: s.height } } }),
    isVisible: () => invoke('plugin:window|is_visible', { label }),
    isFocused: () => invoke('plugin:window|is_focused', { label }),
    // The shell sends focus changes of this window to this window's page only.
    onFocusChanged: (handler) => listen('tolva://focus-changed', handler),
  });

  const api = Object.freeze({
    invoke,
    Channel,
    event: Object.freeze({ listen, emit }),
    window: Object.freeze({
      getCurrent: () => currentWindow,
      currentMonitor: () => invoke('plugin:window|current_monitor', { label }),
      PhysicalPosition,
      PhysicalSize,
    }),
    app: Object.freeze({ getVersion: () => invoke('plugin:app|version', {}) }),
    updater: Object.freeze({
      check: () => invoke('plugin:updater|check', {}),
      downloadAndInstall: (onEvent) =>
        invoke('plugin:updater|download_and_install', onEvent ? { onEvent: new Channel(onEvent) } : {}),
    }),
  });

  function safely(fn) {
    try {
      fn();
    } catch (e) {
      console.error(e);
    }
  }

  function deliverOne(m) {
    if (!m || typeof m !== 'object') return;
    switch (m.kind) {
      case 'reply': {
        const call = calls.get(m.id);
        if (!call) return;
        calls.delete(m.id);
        if (m.ok) call.resolve(m.value);
        else call.reject(m.error);
        return;
      }
      case 'channel': {
        const channel = channels.get(m.channel);
        if (channel) safely(() => channel.onmessage(m.message));
        return;
      }
      case 'event': {
        for (const id of m.handlers) {
          const fn = callbacks.get(id);
          if (fn) safely(() => fn({ event: m.event, id, payload: m.payload }));
        }
        return;
      }
      default:
    }
  }

  // One message, or an array of them that the shell gathered in one turn of its loop,
  // handled in their order.
  function deliver(text) {
    let m;
    try {
      m = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (Array.isArray(m)) {
      for (const one of m) deliverOne(one);
      return;
    }
    deliverOne(m);
  }

  Object.defineProperty(window, '__tolvaBridge', { value: Object.freeze({ deliver }) });
  Object.defineProperty(window, 'tolva', { value: api, enumerable: true });
  post({ kind: 'ready' });
})
