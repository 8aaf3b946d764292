// The page's way to the installer: one global object, `corvanti`, placed by
// the window before any script of the page runs. Every method answers a
// promise; a refused or failed call rejects with the text that says why.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.corvanti;
  const send = (message) => {
    if (!channel) return Promise.reject('The installer is not reachable from this page.');
    return channel.postMessage(JSON.stringify(message)).catch((error) => {
      throw error && typeof error.message === 'string' ? error.message : String(error);
    });
  };
  const platform = Object.freeze({
    invoke: (name, args) => send({ op: 'command', name, args: args === undefined ? {} : args }),
    system: Object.freeze({ open: (target) => send({ op: 'system.open', target }) }),
    window: Object.freeze({ close: () => send({ op: 'window.close' }) }),
    process: Object.freeze({
      exit: (code) => send({ op: 'process.exit', code: code === undefined ? 0 : code }),
      relaunch: () => send({ op: 'process.relaunch' }),
    }),
  });
  Object.defineProperty(window, 'corvanti', { value: platform, enumerable: true });
})();
