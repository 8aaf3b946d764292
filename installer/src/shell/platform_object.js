// The page's way to the installer: one global object, `corvanti`, placed by
// the window before any script of the page runs. Every method answers a
// promise; a refused or failed call rejects with the text that says why.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.corvanti;
  const send = (message) => {
    if (!channel) return Promise.reject('The installer is not reachable from this page.');
    // An answer comes as JSON text, read here so its members keep their order.
    return channel.postMessage(JSON.stringify(message)).then((text) => JSON.parse(text), (error) => {
      throw error && typeof error.message === 'string' ? error.message : String(error);
    });
  };
  // The updater. A download's events are fetched from the installer while it
  // runs (each fetch answers once there is something new) and handed to
  // `onEvent` in order; the call settles after the last of them.
  const watch = async (op, id, onEvent) => {
    let after = 0;
    for (;;) {
      const batch = await send({ op: 'updater.events', for: op, id, after });
      for (const event of batch.events) {
        if (typeof onEvent === 'function') {
          try { onEvent(event); } catch (_) { /* the page's callback never stops the update */ }
        }
      }
      after += batch.events.length;
      if (batch.done) return;
    }
  };
  const run = (op, id, onEvent) => {
    const call = send({ op, id });
    const events = watch(op, id, onEvent).catch(() => {});
    return call.then(async () => { await events; return null; },
      async (error) => { await events; throw error; });
  };
  const handle = (found) => found && Object.freeze({
    available: true,
    version: found.version,
    notes: found.notes,
    date: found.date,
    downloadAndInstall: (onEvent) => run('updater.download_and_install', found.id, onEvent),
    download: (onEvent) => run('updater.download', found.id, onEvent),
    install: () => send({ op: 'updater.install', id: found.id }),
  });
  const platform = Object.freeze({
    invoke: (name, args) => send({ op: 'command', name, args: args === undefined ? {} : args }),
    system: Object.freeze({ open: (target) => send({ op: 'system.open', target }) }),
    window: Object.freeze({ close: () => send({ op: 'window.close' }) }),
    updater: Object.freeze({ check: () => send({ op: 'updater.check' }).then(handle) }),
    process: Object.freeze({
      exit: (code) => send({ op: 'process.exit', code: code === undefined ? 0 : code }),
      relaunch: () => send({ op: 'process.relaunch' }),
    }),
  });
  Object.defineProperty(window, 'corvanti', { value: platform, enumerable: true });
})();
