// The page-side updater and version of platform_object.js, run in a sandbox
// whose message channel answers as the window's bridge does (updates.hpp).
//
//   node platform_object_test.mjs PATH/TO/platform_object.js PATH/TO/transport_webkit.js
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

// The object with its WebKit transport, as the build puts them together.
const source = fs
  .readFileSync(process.argv[2], 'utf8')
  .replace('/* @transport */', () => fs.readFileSync(process.argv[3], 'utf8'));
const tick = () => new Promise((resolve) => setTimeout(resolve, 1));

// A bridge with one release and a download that sends its events over a few
// turns of the event loop, then answers its call.
function bridge({ failWith = null } = {}) {
  const log = [];
  const run = { events: [], done: false, waiting: null };
  const flush = () => {
    if (!run.waiting || (!run.done && run.waiting.after >= run.events.length)) return;
    const { after, resolve } = run.waiting;
    run.waiting = null;
    resolve({ events: run.events.slice(after), done: run.done });
  };
  const post = async (text) => {
    const m = JSON.parse(text);
    log.push(m.op);
    switch (m.op) {
      case 'updater.check':
        return { id: 4, available: true, version: '1.2.0', notes: 'n', date: 'd' };
      case 'updater.events':
        assert.equal(m.id, 4);
        return new Promise((resolve) => { run.waiting = { after: m.after, resolve }; flush(); });
      case 'updater.download':
      case 'updater.download_and_install': {
        const events = [{ event: 'Started', data: { contentLength: 3 } },
          { event: 'Progress', data: { chunkLength: 1 } }, { event: 'Progress', data: { chunkLength: 2 } }];
        if (!failWith) events.push({ event: 'Finished' });
        for (const e of events.slice(0, -1)) { await tick(); run.events.push(e); flush(); }
        // The call's answer may overtake the page's next fetch of events.
        run.events.push(events.at(-1));
        run.done = true;
        setTimeout(flush, 20);
        if (failWith) throw new Error(failWith);
        return null;
      }
      case 'updater.install':
        return null;
      default:
        throw new Error(`Operation '${m.op}' is not allowed.`);
    }
  };
  return { log, post };
}

function page(channel) {
  // The window answers with the result as JSON text. Calls sent together come
  // as a batch whose answers, oldest first, answer the batch and the page's
  // later "batch.more" messages as they are ready (shell/bridge.hpp).
  const single = (text) => channel.post(text).then((result) => JSON.stringify(result === undefined ? null : result));
  const ready = [];
  const waiting = [];
  let left = 0;
  const deliver = () => {
    while (waiting.length > 0 && (ready.length > 0 || left === 0)) {
      const answers = ready.splice(0, 500);
      left -= answers.length;
      waiting.shift()(`{"answers":[${answers.join(',')}]}`);
    }
  };
  const postMessage = (text) => {
    const m = JSON.parse(text);
    if (m.op === 'batch') {
      if (channel.log) channel.log.push(`batch of ${m.calls.length}`);
      left += m.calls.length;
      m.calls.forEach((call, i) => single(JSON.stringify(call)).then((value) => `[${m.first + i},true,${value}]`,
        (error) => `[${m.first + i},false,${JSON.stringify(error.message)}]`).then((answer) => {
        ready.push(answer);
        deliver();
      }));
    } else if (m.op !== 'batch.more') {
      return single(text);
    }
    return new Promise((resolve) => { waiting.push(resolve); deliver(); });
  };
  const window = { webkit: { messageHandlers: { corvanti: { postMessage } } } };
  vm.runInNewContext(source, { window, Promise, JSON, Object, String, setTimeout });
  return window.corvanti;
}

// A found release becomes the handle the page relies on.
{
  const corvanti = page(bridge());
  assert.ok(Object.isFrozen(corvanti.updater));
  const update = await corvanti.updater.check();
  assert.deepEqual(Object.keys(update),
    ['available', 'version', 'notes', 'date', 'downloadAndInstall', 'download', 'install']);
  assert.equal(update.available, true);
  assert.equal(update.version, '1.2.0');
  // Every event has reached the callback when the call resolves; a callback
  // that throws changes nothing.
  const seen = [];
  assert.equal(await update.downloadAndInstall((e) => { seen.push(e); throw new Error('page'); }), null);
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [{ event: 'Started', data: { contentLength: 3 } },
    { event: 'Progress', data: { chunkLength: 1 } }, { event: 'Progress', data: { chunkLength: 2 } },
    { event: 'Finished' }]);
  assert.equal(await update.download(), null);  // no callback is fine
  assert.equal(await update.install(), null);
}

// No release: null. A failed download rejects with the text, after its events.
{
  const channel = bridge({ failWith: 'The update package does not match its signature.' });
  const corvanti = page({ post: async (text) => (JSON.parse(text).op === 'updater.check' ? null : channel.post(text)) });
  assert.equal(await corvanti.updater.check(), null);
  const update = await page(channel).updater.check();
  const seen = [];
  await assert.rejects(update.downloadAndInstall((e) => seen.push(e.event)),
    (error) => error === 'The update package does not match its signature.');
  assert.deepEqual(seen, ['Started', 'Progress', 'Progress']);
}
// Calls made in one task after the first travel together; each still gets
// its own answer, in the order they were made, also when they need more than
// one message.
{
  const channel = bridge();
  const corvanti = page(channel);
  const update = await corvanti.updater.check();
  const calls = [];
  for (let i = 0; i < 601; i += 1) calls.push(i % 2 ? corvanti.invoke('x') : update.install());
  const settled = [];
  const results = await Promise.all(calls.map((call, i) => call.then(
    (value) => { settled.push(i); return value; },
    (error) => { settled.push(i); return error; })));
  assert.deepEqual(results.slice(0, 3), [null, "Operation 'command' is not allowed.", null]);
  assert.deepEqual(settled, [...calls.keys()]);
  assert.deepEqual(channel.log.filter((op) => op.startsWith('batch')), ['batch of 500', 'batch of 100']);
}
// An installer with no answer left for a batch (its page was replaced
// meanwhile): the calls reject rather than wait for ever.
{
  const postMessage = async (text) => (JSON.parse(text).op === 'batch' ? '{"answers":[]}' : 'null');
  const window = { webkit: { messageHandlers: { corvanti: { postMessage } } } };
  vm.runInNewContext(source, { window, Promise, JSON, Object, String, setTimeout });
  const results = await Promise.allSettled(['a', 'b', 'c'].map((name) => window.corvanti.invoke(name)));
  assert.deepEqual(results.map((r) => (r.status === 'fulfilled' ? r.value : r.reason)),
    [null, 'The installer lost the answer to this call.', 'The installer lost the answer to this call.']);
}
// The version the window placed becomes the object's and is gone from the
// page's global object; none placed, or not a text: ''.
for (const [placed, expected] of [['1.1.4', '1.1.4'], [undefined, ''], [42, '']]) {
  const window = { webkit: { messageHandlers: { corvanti: { postMessage: async () => 'null' } } } };
  if (placed !== undefined) window.__corvantiVersion = placed;
  vm.runInNewContext(source, { window, Promise, JSON, Object, String, setTimeout });
  assert.equal(window.corvanti.version, expected);
  assert.equal('__corvantiVersion' in window, false);
}
console.log('platform object: version, updater and batches ok');
