// The page's look in the fixed 700 x 550 window: it never scrolls as a
// whole, long logs and lists scroll inside their own boxes, the buttons sit
// at the bottom right, scrollbars beside the content and never over it, a
// shade at each edge where a screen's content is cut, step dots that keep
// their places; axe-core on every screen; screenshots of each screen (in
// PAGE_ARTIFACTS) for a person to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { allPass, artifacts, axeSource, fail, openPage } from './harness.mjs';

const client = (id, name, installed, configured = false) =>
  ({ id, name, installed, config_path: `/home/ann/${id}.json`, already_configured: configured });

const typical = {
  ...allPass,
  check_disk_space: [fail('Only 3.2 GB free on C:, 5 GB needed'), allPass.check_disk_space],
  generate_machine_id: { resolve: { machine_id: '6f1c2a9e0b7d4c3f8e5a1b2c3d4e5f60', config_path: 'C:\\Users\\Ann\\.corvanti', is_new: true } },
  pull_corvanti_image: { resolve: ['latest: Pulling from corvanti/mcp', 'Digest: sha256:4f2a…', 'Status: Downloaded newer image for corvanti/mcp:latest'] },
  create_and_start_container: { resolve: 'Container corvanti-mcp created and started' },
  check_container_health: { resolve: { name: 'Health', passed: false, message: 'No answer from the server in 60 s', details: '' } },
  detect_mcp_clients: { resolve: [
    client('claude-desktop', 'Claude Desktop', true),
    client('claude-code', 'Claude Code', true, true),
    client('cursor', 'Cursor', true),
    client('vscode', 'VS Code', false),
  ] },
  configure_all_clients: { resolve: [
    { client_id: 'claude-desktop', success: true, message: 'Configured Claude Desktop' },
    { client_id: 'cursor', success: false, message: 'Cursor: invalid JSON in C:\\Users\\Ann\\.cursor\\mcp.json' },
  ] },
  get_container_status: { resolve: { Running: true, Status: 'running', Mounts: [{ Destination: '/data', Name: 'corvanti_corvanti-data' }] }, startedAgo: 7500 },
  'updater.check': { resolve: { available: true, version: '1.2.0', notes: '', date: '' } },
};

const longWord = 'x'.repeat(400);
const long = {
  ...typical,
  check_docker_installed: [fail('Docker is not installed'), allPass.check_docker_installed],
  install_docker_runtime: { resolve: Array.from({ length: 80 }, (_, i) => `[win] winget line ${i}`).concat(longWord) },
  check_disk_space: allPass.check_disk_space,
  pull_corvanti_image: { resolve: Array.from({ length: 300 }, (_, i) => `layer ${i}: Pull complete`).concat(longWord) },
  detect_mcp_clients: { resolve: Array.from({ length: 30 }, (_, i) => client(`c${i}`, `Client ${i} ${i ? '' : longWord}`, i % 3 !== 2, i % 5 === 0)) },
  configure_all_clients: { resolve: Array.from({ length: 20 }, (_, i) => ({ client_id: `c${i}`, success: i % 2 === 0, message: `Result ${i} ${longWord}` })) },
};

// Waits for the transitions under way (the pulsing icon runs forever, and
// the shades follow scroll positions, not time).
function transitionsDone(page) {
  return page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.timeline === document.timeline && a.effect.getTiming().iterations !== Infinity)
    .map((a) => a.finished)));
}

async function settled(page) {
  await page.mouse.move(1, 1);
  await transitionsDone(page);
}

// The page does not scroll; every shown button of the screen (the Docker
// offer's too) sits inside the window, uncovered; the last one, in the
// actions row, at the right edge of the content.
async function assertFits(page, label) {
  const r = await page.evaluate(() => {
    const buttons = [...document.querySelectorAll('.step.active .btn')].filter((b) => b.offsetParent);
    return {
      height: Math.max(document.documentElement.scrollHeight, document.body.scrollHeight),
      width: Math.max(document.documentElement.scrollWidth, document.body.scrollWidth),
      buttons: buttons.map((b) => {
        const box = b.getBoundingClientRect();
        const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        return { id: b.id, right: Math.round(box.right), bottom: box.bottom, uncovered: b.contains(hit) };
      }),
    };
  });
  assert.ok(r.height <= 550 && r.width <= 700, `${label}: the page is ${r.width} x ${r.height}`);
  assert.ok(r.buttons.length > 0, label);
  for (const b of r.buttons) assert.ok(b.bottom <= 550 && b.uncovered, `${label}: ${JSON.stringify(b)}`);
  assert.equal(r.buttons.at(-1).right, 700 - 32, label);
  await assertScrollbarsAside(page, label);
}

// The screen's scrollbar, and the client list's, each have a gutter of
// their own whether or not there is anything to scroll (an overlay bar,
// which takes no room, is drawn over whatever lies at the box's right
// edge), and nothing the box holds reaches into it.
async function assertScrollbarsAside(page, label) {
  const boxes = await page.$$eval('.step.active, .step.active .client-list', (found) => found.map((box) => {
    const rect = box.getBoundingClientRect();
    const inner = rect.left + box.clientLeft + box.clientWidth;
    return {
      box: box.id || box.className,
      gutter: rect.width - box.clientLeft - box.clientWidth - parseFloat(getComputedStyle(box).borderRightWidth),
      under: [...box.querySelectorAll('*')]
        .filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().right > inner + 0.5)
        .map((e) => `${e.tagName} ${e.id || e.className}: ${e.getBoundingClientRect().right} > ${inner}`),
    };
  }));
  for (const b of boxes) assert.ok(b.gutter >= 8 && b.under.length === 0, `${label}: ${JSON.stringify(b)}`);
}

// The centre of each step dot, across the page.
function dotCentres(page) {
  return page.$$eval('.step-dot', (dots) => dots.map((d) => {
    const box = d.getBoundingClientRect();
    return box.x + box.width / 2;
  }));
}

// Whether a shade is painted at the top and at the bottom edge of `box`'s
// visible part (on a screen, the bottom edge is the top of its actions row):
// each strip pictured as it is and with every pseudo-element hidden.
async function shades(page, box) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const strips = await page.$eval(box, (e) => {
    const rect = e.getBoundingClientRect();
    const top = rect.top + e.clientTop;
    const actions = e.querySelector(':scope > .actions');
    const bottom = actions ? actions.getBoundingClientRect().top : top + e.clientHeight;
    const x = rect.left + e.clientLeft;
    return [{ x, y: top, width: e.clientWidth, height: 8 }, { x, y: bottom - 8, width: e.clientWidth, height: 8 }];
  });
  const pictures = () => Promise.all(strips.map((clip) => page.screenshot({ clip })));
  const shaded = await pictures();
  const hide = await page.addStyleTag({ content: '*::before, *::after { visibility: hidden !important; }' });
  const plain = await pictures();
  await hide.evaluate((tag) => tag.remove());
  const [top, bottom] = shaded.map((picture, i) => !picture.equals(plain[i]));
  return { top, bottom };
}

// A box that shows at most `cap` pixels and scrolls its content vertically only.
async function assertScrollsInside(page, selector, cap) {
  const box = await page.$eval(selector, (e) => ({
    height: e.getBoundingClientRect().height, client: e.clientHeight, scroll: e.scrollHeight,
    clientWidth: e.clientWidth, scrollWidth: e.scrollWidth, overflow: getComputedStyle(e).overflowY,
  }));
  assert.ok(box.height <= cap + 0.5, `${selector}: ${JSON.stringify(box)}`);
  assert.ok(box.scroll > box.client, `${selector} holds more than it shows: ${JSON.stringify(box)}`);
  assert.ok(['auto', 'scroll'].includes(box.overflow), `${selector}: ${box.overflow}`);
  assert.ok(box.scrollWidth <= box.clientWidth, `${selector} does not scroll sideways: ${JSON.stringify(box)}`);
}

// Each violation as "rule target" with what axe-core measured.
async function axeViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
    .flatMap((v) => v.nodes.map((n) => {
      const data = n.any[0]?.data;
      const measured = data?.contrastRatio ? ` (${data.fgColor} on ${data.bgColor}: ${data.contrastRatio}:1)` : '';
      return [`${v.id} ${n.target.join(' ')}`, measured];
    })));
}

async function clickAndWait(h, selector, text) {
  await h.click(selector);
  await h.waitForText(selector, text);
}

// Walks through the four screens, calling `visit(name)` at each state.
async function walk(h, visit) {
  await clickAndWait(h, '#btn-check', 'Retry');
  await visit('1-check');
  await clickAndWait(h, '#btn-check', 'Continue');
  await h.click('#btn-check');
  await clickAndWait(h, '#btn-install', 'Continue');
  await visit('2-install');
  await h.click('#btn-install');
  await h.page.waitForSelector('#client-options .client-option');
  await visit('3-configure');
  await clickAndWait(h, '#btn-configure', 'Continue');
  await visit('3-configured');
  await h.click('#btn-configure');
  await h.page.waitForFunction(() => document.querySelector('#final-uptime').textContent !== '--');
  await visit('4-ready');
}

test('the error area is padded 12px 14px and shows one line whole; the Configure screen offers Configure, then Skip', async () => {
  const h = await openPage(typical, { version: '1.1.4' });
  await clickAndWait(h, '#btn-check', 'Retry');
  // A one-line error fits the area, and the area the screen: no scrollbar
  // in either.
  assert.deepEqual(await h.page.$eval('#error-display', (e) => [getComputedStyle(e).padding,
    e.scrollHeight <= e.clientHeight, e.closest('.step').scrollHeight <= e.closest('.step').clientHeight]),
  ['12px 14px', true, true]);
  await clickAndWait(h, '#btn-check', 'Continue');
  await h.click('#btn-check');
  await clickAndWait(h, '#btn-install', 'Continue');
  await h.click('#btn-install');
  await h.page.waitForSelector('#client-options .client-option');
  const leftToRight = await h.page.$$eval('#step-3 .actions .btn', (buttons) => buttons
    .map((b) => [b.getBoundingClientRect().x, b.textContent]).sort((a, b) => a[0] - b[0]).map(([, text]) => text));
  assert.deepEqual(leftToRight, ['Configure', 'Skip']);
  await h.close();
});

test('the screens: fitting the window, axe-core, and screenshots', async (t) => {
  const found = new Map();
  const dots = new Map();
  const visit = (h, prefix) => async (name) => {
    await settled(h.page);
    await assertFits(h.page, `${prefix}${name}`);
    dots.set(`${prefix}${name}`, await dotCentres(h.page));
    await h.page.screenshot({ path: path.join(artifacts, `${prefix}${name}.png`) });
    for (const [v, measured] of await axeViolations(h.page)) found.set(v, `${v}${measured}`);
  };

  const plain = await openPage(typical, { version: '1.1.4' });
  await walk(plain, visit(plain, ''));
  // The active step's bold label moves no dot.
  const [first, ...others] = dots.values();
  for (const [name, centres] of dots) assert.deepEqual(centres, first, name);
  assert.equal(others.length, 4);
  // The ready screen is taller than the window: scrolled to its end, the
  // note ends above the actions row.
  const ends = await plain.page.evaluate(() => {
    const step = document.querySelector('#step-4');
    step.scrollTop = step.scrollHeight;
    return [document.querySelector('.preservation-note').getBoundingClientRect().bottom,
      document.querySelector('#step-4 .actions').getBoundingClientRect().top];
  });
  assert.ok(ends[0] <= ends[1] + 0.5, `note ends at ${ends[0]}, actions start at ${ends[1]}`);
  await plain.page.screenshot({ path: path.join(artifacts, '4-ready-scrolled.png') });
  await plain.close();

  const offer = await openPage({ check_docker_installed: fail('Docker is not installed'),
    install_docker_runtime: { reject: 'winget is not available on this machine.\nInstall Docker Desktop from https://www.docker.com/products/docker-desktop/' } });
  await clickAndWait(offer, '#btn-check', 'Re-run checks');
  await clickAndWait(offer, '#btn-install-docker', 'Retry install');
  await visit(offer, '')('1-docker-offer');
  await offer.close();

  // The banner above each screen.
  const banner = await openPage(typical, { withUpdater: true, clock: true });
  await banner.page.clock.runFor(1000);
  await banner.page.waitForSelector('#update-banner', { state: 'visible' });
  // From here time flows as usual (transitions and axe-core need it).
  await banner.page.clock.resume();
  await visit(banner, 'banner-')('0-start');
  await walk(banner, (name) => assertFits(banner.page, `banner-${name}`));
  await banner.close();

  const violations = [...found.keys()].sort();
  t.diagnostic(`axe violations: ${[...found.values()].sort().join('; ')}`);
  // Each one is the palette's colour on its fill, as the look fixes it
  // (README, "Page tests").
  assert.deepEqual(violations, [
    'color-contrast #btn-dismiss-update',
    'color-contrast #error-display',
    'color-contrast #final-status',
    'color-contrast .already-configured',
    'color-contrast .done',
    'color-contrast .not-found > .client-name',
    'color-contrast .not-installed',
    'color-contrast li[data-step="1"]',
    'color-contrast li[data-step="2"]',
    'color-contrast li[data-step="3"]',
  ]);
});

test('a shade marks each edge where a screen or the client list is cut, and only there', async () => {
  const h = await openPage(typical);
  const cases = [];
  const check = async (state, box, scrollTop, wanted) => {
    if (scrollTop !== null) await h.page.$eval(box, (e, top) => { e.scrollTop = top; }, scrollTop);
    cases.push([state, await shades(h.page, box), wanted]);
  };
  await h.page.mouse.move(1, 1);
  await check('the check screen, which fits', '#step-1', null, { top: false, bottom: false });
  await walk(h, async (name) => {
    if (name === '3-configure') {
      await check('the client list, which fits', '#client-options', null, { top: false, bottom: false });
    }
    if (name === '3-configured') {
      // The results take room from the list: three of its four rows show.
      await check('the configure screen, which fits', '#step-3', null, { top: false, bottom: false });
      await check('the client list at its top', '#client-options', 0, { top: false, bottom: true });
      await check('the client list at its end', '#client-options', 1e6, { top: true, bottom: false });
    }
  });
  await check('the ready screen at its top', '#step-4', 0, { top: false, bottom: true });
  await check('the ready screen scrolled a little', '#step-4', 40, { top: true, bottom: true });
  await h.page.screenshot({ path: path.join(artifacts, '4-ready-middle.png') });
  await check('the ready screen at its end', '#step-4', 1e6, { top: true, bottom: false });
  for (const [state, seen, wanted] of cases) assert.deepEqual(seen, wanted, state);
  await h.close();
});

test('long logs and lists scroll inside their boxes, never the page', async () => {
  const h = await openPage(long, { withUpdater: true, clock: true });
  await h.page.clock.runFor(1000);
  await h.page.waitForSelector('#update-banner', { state: 'visible' });

  await clickAndWait(h, '#btn-check', 'Re-run checks');
  await clickAndWait(h, '#btn-install-docker', 'Done — click Retry');
  await assertScrollsInside(h.page, '#docker-install-log', 180);
  await assertFits(h.page, 'Docker install log');

  await clickAndWait(h, '#btn-check', 'Continue');
  await h.click('#btn-check');
  await clickAndWait(h, '#btn-install', 'Continue');
  await assertScrollsInside(h.page, '#install-log', 200);
  const log = await h.page.$eval('#install-log', (e) => e.scrollHeight - e.scrollTop - e.clientHeight);
  assert.ok(log <= 1, 'the log shows its last line');
  await assertFits(h.page, 'install log');
  await h.page.clock.resume();
  await settled(h.page);
  await h.page.screenshot({ path: path.join(artifacts, 'long-2-install.png') });

  await h.click('#btn-install');
  await h.page.waitForSelector('#client-options .client-option');
  await assertScrollsInside(h.page, '#client-options', 280);
  await assertFits(h.page, 'client list');
  await clickAndWait(h, '#btn-configure', 'Continue');
  await assertFits(h.page, 'configure results');
  await settled(h.page);
  await h.page.screenshot({ path: path.join(artifacts, 'long-3-configured.png') });
  await h.close();
});

test('a disabled primary button keeps its colour at half opacity and does not change on hover', async () => {
  const h = await openPage({ check_docker_installed: { hold: true } });
  const hovered = async () => {
    await h.page.hover('#btn-check', { force: true });
    await transitionsDone(h.page);
    return h.page.$eval('#btn-check', (b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).opacity]);
  };
  await h.click('#btn-check');
  await h.waitForCalls(1);
  assert.deepEqual(await hovered(), ['rgb(37, 99, 235)', '0.5']);
  await h.release('check_docker_installed', fail('missing'));
  await h.waitForText('#btn-check', 'Re-run checks');
  assert.deepEqual(await hovered(), ['rgb(29, 78, 216)', '1']);
  await h.close();
});
