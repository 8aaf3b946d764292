// The update banner: one look for a newer release a second after start,
// and the offer to install it. The page runs on a fake clock here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { allPass, openPage } from './harness.mjs';

const release = (fields) => ({ resolve: { available: true, notes: 'Fixes', date: '2026-12-01', ...fields } });

// Opens the page, lets the start-up delay pass and the check settle.
async function started(script, options = {}) {
  const h = await openPage(script, { withUpdater: true, clock: true, ...options });
  await h.page.clock.runFor(999);
  assert.deepEqual(await h.calls(), [], 'nothing before the delay');
  await h.page.clock.runFor(1);
  if (options.withUpdater !== false && options.withUpdater !== 'without check') await h.waitForCalls(1);
  await h.page.evaluate(() => Promise.resolve());
  return h;
}

const banner = (h) => h.page.evaluate(() => ({
  display: document.querySelector('#update-banner').style.display,
  message: document.querySelector('#update-message').textContent,
  install: document.querySelector('#btn-install-update').disabled ? 'disabled' : 'enabled',
  later: document.querySelector('#btn-dismiss-update').disabled ? 'disabled' : 'enabled',
}));
const hidden = { display: 'none', message: 'A new version is available.', install: 'enabled', later: 'enabled' };

for (const [name, script, options] of [
  ['no updater facility', {}, { withUpdater: false }],
  ['an updater without a check', {}, { withUpdater: 'without check' }],
  ['an offline check (an Error)', { 'updater.check': { rejectError: 'error sending request' } }],
  ['a check rejecting with text', { 'updater.check': { reject: 'Could not fetch a valid release JSON' } }],
  ['no newer release', { 'updater.check': { resolve: null } }],
  ['a release not available', { 'updater.check': release({ available: false, version: '1.2.0' }) }],
]) {
  test(`${name}: the banner stays hidden and the wizard works`, async () => {
    const h = await started({ 'updater.check': release({ version: '1.2.0' }), ...script,
      ...allPass }, options);
    assert.deepEqual(await banner(h), hidden);
    await h.click('#btn-check');
    await h.waitForText('#btn-check', 'Continue');
    await h.page.clock.runFor(60_000);
    assert.deepEqual(await banner(h), hidden);
    assert.equal((await h.names()).filter((n) => n === 'updater.check').length, options?.withUpdater === undefined ? 1 : 0);
    await h.close();
  });
}

for (const [version, message] of [
  ['1.2.0', 'Corvanti Installer 1.2.0 is available.'],
  [undefined, 'Corvanti Installer  is available.'],
  [null, 'Corvanti Installer  is available.'],
]) {
  test(`a release with version ${version}: the offer, and Later hides it for the rest of the run`, async () => {
    const h = await started({ 'updater.check': release({ version }) });
    assert.deepEqual(await banner(h), { display: 'flex', message, install: 'enabled', later: 'enabled' });
    assert.equal(await h.shown('#update-banner'), true);
    await h.click('#btn-dismiss-update');
    assert.equal(await h.shown('#update-banner'), false);
    await h.page.clock.runFor(120_000);
    assert.equal(await h.shown('#update-banner'), false);
    assert.deepEqual(await h.names(), ['updater.check']);
    await h.close();
  });
}

test('installing: the progress texts, buttons disabled, then the relaunch', async () => {
  const h = await started({ 'updater.check': release({ version: '1.2.0' }), 'updater.downloadAndInstall': { hold: true } });
  await h.click('#btn-install-update');
  await h.waitForCalls(2);
  assert.deepEqual(await banner(h), { display: 'flex', message: 'Downloading update…', install: 'disabled', later: 'disabled' });
  for (const [record, message] of [
    [{ event: 'Started', data: { contentLength: 4096 } }, 'Downloading update…'],
    [{ event: 'Progress', data: { chunkLength: 1024 } }, 'Installing update…'],
    [{ event: 'Progress', data: { chunkLength: 3072 } }, 'Installing update…'],
    [{ event: 'Finished' }, 'Update installed. Relaunching…'],
  ]) {
    await h.page.evaluate((record) => window.__test.events(record), record);
    assert.equal((await banner(h)).message, message, JSON.stringify(record));
  }
  assert.deepEqual(await h.names(), ['updater.check', 'updater.downloadAndInstall']);
  await h.release('updater.downloadAndInstall', { resolve: null });
  await h.waitForCalls(3);
  assert.deepEqual(await h.names(), ['updater.check', 'updater.downloadAndInstall', 'process.relaunch']);
  await h.close();
});

test('a failed installation shows the error with both buttons enabled; a retry can succeed', async () => {
  const h = await started({
    'updater.check': release({ version: '1.2.0' }),
    'updater.downloadAndInstall': [{ rejectError: 'signature verification failed' }, { reject: 'network down' }, { resolve: null }],
  });
  for (const error of ['signature verification failed', 'network down']) {
    await h.click('#btn-install-update');
    await h.waitForText('#update-message', `Update failed: ${error}`);
    assert.deepEqual(await banner(h), { display: 'flex', message: `Update failed: ${error}`, install: 'enabled', later: 'enabled' });
  }
  assert.ok(!(await h.names()).includes('process.relaunch'));
  await h.click('#btn-install-update');
  await h.waitForCalls(5);
  assert.equal((await h.names()).at(-1), 'process.relaunch');
  await h.close();
});

test('after a failure Later hides the banner; without a relaunch facility a finished update does nothing more', async () => {
  const h = await started({ 'updater.check': release({ version: '1.2.0' }), 'updater.downloadAndInstall': { reject: 'boom' } });
  await h.click('#btn-install-update');
  await h.waitForText('#update-message', 'Update failed: boom');
  await h.click('#btn-dismiss-update');
  assert.equal(await h.shown('#update-banner'), false);
  await h.close();

  const quiet = await started({ 'updater.check': release({ version: '1.2.0' }), 'updater.downloadAndInstall': { resolve: null } },
    { withRelaunch: false });
  await quiet.click('#btn-install-update');
  await quiet.waitForCalls(2);
  await quiet.page.evaluate(() => Promise.resolve());
  assert.deepEqual(await quiet.names(), ['updater.check', 'updater.downloadAndInstall']);
  await quiet.close();
});
