// The page's way to the installer: one global object, `corvanti`, placed by
// the window before any script of the page runs. Every method answers a
// promise; a refused or failed call rejects with the text that says why.
(() => {
  'use strict';
  // The window's key for this run, placed just before this script and taken
  // away here, before any script of the page runs: every message starts with
  // it, so that the installer answers this document's object and no frame
  // inside it.
  const key = typeof window.__corvantiBridgeKey === 'string' ? window.__corvantiBridgeKey : '';
  delete window.__corvantiBridgeKey;
  // The program's version ("1.1.4"), placed the same way; '' when the window
  // gives none.
  const version = typeof window.__corvantiVersion === 'string' ? window.__corvantiVersion : '';
  delete window.__corvantiVersion;
  // The window's transport, placed here by the build (one per kind of web
  // view): `reachable`, and `transmit(text)`, which posts the key and the
  // text and answers a promise of the reply's JSON text (rejected with the
  // reason the installer gives). It takes the web view's sending function
  // now, as the page cannot yet have changed it.
  /* @transport */
  const reason = (error) => (error && typeof error.message === 'string' ? error.message : String(error));

  // Answers are handed to the page in the order they came, at most a few
  // milliseconds' worth in one task: a burst of thousands never holds up the
  // page's painting for long.
  const settling = [];
  let next = 0;
  const settle = () => {
    const until = Date.now() + 8;
    while (next < settling.length) {
      const [done, value] = settling[next];
      settling[next++] = undefined;
      done(value);
      if (Date.now() >= until && next < settling.length) {
        setTimeout(settle, 0);
        return;
      }
    }
    settling.length = 0;
    next = 0;
  };
  const hand = (done, value) => {
    if (settling.push([done, value]) === 1) settle();
  };

  // Calls made in the same task after its first go to the installer together
  // once the task is over: one message for a single call, batches of up to
  // 500 for more, each call numbered. The answers to batched calls come back
  // a few hundred at a time, oldest first, as they are ready; while any is to
  // come, one request for more is open. Numbers start from the clock, so that
  // answers still on their way to a page that has since been reloaded match
  // nothing.
  let outgoing = [];
  let number = Date.now() * 1024;
  const unanswered = new Map();
  let asking = 0;
  const lost = (why) => {
    for (const call of unanswered.values()) hand(call.reject, why);
    unanswered.clear();
  };
  const collect = (reply) => {
    asking += 1;
    reply.then((text) => JSON.parse(text).answers).then((answers) => {
      for (const [n, resolved, value] of answers) {
        const call = unanswered.get(n);
        if (!call) continue;
        unanswered.delete(n);
        hand(resolved ? call.resolve : call.reject, value);
      }
      // Nothing at all: the installer has no answer left to send.
      if (answers.length === 0) lost('The installer lost the answer to this call.');
    }, (error) => lost(reason(error))).then(() => {
      asking -= 1;
      nextSlice();
      if (asking === 0 && unanswered.size > 0) collect(transmit('{"op":"batch.more"}'));
    });
  };
  // An answer comes as JSON text, read here so its members keep their order.
  const post = ({ text, resolve, reject }) => transmit(text).then((answer) => JSON.parse(answer))
    .then((value) => hand(resolve, value), (error) => hand(reject, reason(error)));
  // A long list goes in slices of 500: the next once no more than 250
  // batched calls are waiting for their answers, after the page had a chance
  // to paint. Neither process then has a long queue of work in front of its
  // painting (with every slice sent at once, the page painted a third as
  // often).
  let sliceDue = false;
  const nextSlice = () => {
    if (sliceDue || outgoing.length === 0 || unanswered.size > 250) return;
    sliceDue = true;
    setTimeout(() => {
      sliceDue = false;
      flush();
    }, 0);
  };
  const flush = () => {
    const calls = outgoing.splice(0, 500);
    if (calls.length === 1) {
      post(calls[0]);
    } else {
      const first = number;
      for (const call of calls) unanswered.set(number++, call);
      const texts = calls.map((call) => call.text).join(',');
      collect(transmit(`{"op":"batch","first":${first},"calls":[${texts}]}`));
    }
    nextSlice();
  };
  // The first call of a task goes at once, the others once the task is over.
  let gathering = false;
  const send = (message) => {
    if (!reachable) return Promise.reject('The installer is not reachable from this page.');
    const text = JSON.stringify(message);
    return new Promise((resolve, reject) => {
      if (gathering || outgoing.length > 0) {
        outgoing.push({ text, resolve, reject });
        return;
      }
      gathering = true;
      Promise.resolve().then(() => {
        gathering = false;
        if (outgoing.length > 0) flush();
      });
      post({ text, resolve, reject });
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
    version,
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
