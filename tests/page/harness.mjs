// Runs the installer page in Debian's Chromium, served from src/ by a small
// HTTP server on 127.0.0.1 with the window's Content-Security-Policy, and
// with a scripted `corvanti` object standing in for the native side.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const pageFolder = path.join(root, 'src');

export const artifacts = process.env.PAGE_ARTIFACTS || path.join(root, 'build/page-artifacts');
export const axeSource = fs.readFileSync(path.join(root, 'tests/node_modules/axe-core/axe.min.js'), 'utf8');

// The policy the window sends with index.html, from the application settings.
// (The window adds to script-src the digest of the object it injects; here
// that object comes in through Playwright's init script, which no page
// policy governs.)
function policy() {
  const security = JSON.parse(fs.readFileSync(path.join(root, 'installer/app.json'), 'utf8')).security;
  return [security.csp, ...security.connectOrigins].join(' ');
}

// The scenarios of the tests, by number; the page fetches its own.
const scenarios = new Map();

const types = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' };

function serve() {
  const csp = policy();
  const server = http.createServer((request, response) => {
    const scenario = /^\/scenario\/(\d+)$/.exec(request.url);
    if (scenario && scenarios.has(scenario[1])) {
      response.writeHead(200, { 'Content-Type': 'application/json' }).end(scenarios.get(scenario[1]));
      return;
    }
    if (request.url === '/favicon.ico') {
      response.writeHead(204).end();
      return;
    }
    const name = new URL(request.url, 'http://127.0.0.1').pathname.replace(/^\/$/, '/index.html');
    const type = types[path.extname(name)];
    const file = path.join(pageFolder, path.basename(name));
    if (!type || name.lastIndexOf('/') !== 0 || !fs.existsSync(file)) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    const headers = { 'Content-Type': type, 'X-Content-Type-Options': 'nosniff', 'Cache-Control': 'no-store' };
    if (type === 'text/html') headers['Content-Security-Policy'] = csp;
    response.writeHead(200, headers).end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The page-side platform object, installed before the page's own script on
// every load; the address's query names the test's scenario, which it reads
// from the server before anything else runs. `script`
// maps a command name (or "updater.check", "updater.downloadAndInstall",
// "system.open", "window.close", "process.relaunch") to one answer or a list
// of answers used in turn (the last one repeats). An answer is
// {resolve: value}, {reject: value}, {rejectError: message} (an Error) or
// {hold: true}, which waits until the test releases it. {startedAgo: seconds}
// beside resolve sets the record's StartedAt that long before the page's
// clock. Each command's list starts again when a test gives it new answers.
// `version`, when given, is the object's `version`, as the window places it.
function installPlatform() {
  const id = new URLSearchParams(location.search).get('scenario');
  if (!id) return;
  const request = new XMLHttpRequest();
  request.open('GET', `/scenario/${id}`, false);
  request.send();
  const { script, withUpdater, withRelaunch, withWindowClose, version } = JSON.parse(request.responseText);
  const calls = [];
  const held = [];
  const used = {};
  const test = { calls, held, script, used, events: null, closedDocument: false, violations: [] };
  window.__test = test;
  window.close = () => { test.closedDocument = true; };
  document.addEventListener('securitypolicyviolation', (event) => {
    test.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });

  const answerFor = (name) => {
    const list = [].concat(test.script[name] ?? { resolve: null });
    const index = used[name] = (used[name] ?? -1) + 1;
    return list[Math.min(index, list.length - 1)];
  };
  const settle = (answer) => {
    if ('startedAgo' in answer) {
      answer = { resolve: { ...answer.resolve, StartedAt: new Date(Date.now() - answer.startedAgo * 1000).toISOString() } };
    }
    if ('reject' in answer) return Promise.reject(answer.reject);
    if ('rejectError' in answer) return Promise.reject(new Error(answer.rejectError));
    return Promise.resolve(structuredClone(answer.resolve));
  };
  const call = (name, args) => {
    calls.push(args === undefined ? { name } : { name, args: structuredClone(args) });
    const answer = answerFor(name);
    if (!answer.hold) return settle(answer);
    return new Promise((resolve) => held.push({ name, resolve }));
  };

  const corvanti = {
    invoke: (name, args) => call(name, args),
    system: { open: (target) => call('system.open', target) },
    process: { exit: (code) => call('process.exit', code) },
  };
  if (version !== undefined) corvanti.version = version;
  if (withWindowClose) corvanti.window = { close: () => call('window.close') };
  if (withRelaunch) corvanti.process.relaunch = () => call('process.relaunch');
  if (withUpdater === 'without check') corvanti.updater = {};
  else if (withUpdater) {
    corvanti.updater = {
      check: () => call('updater.check').then((found) => found && {
        ...found,
        downloadAndInstall: (onEvent) => {
          window.__test.events = onEvent;
          return call('updater.downloadAndInstall');
        },
      }),
    };
  }
  window.corvanti = Object.freeze(corvanti);
}

let server;
let browser;
let origin;
// One page for each kind (with or without a fake clock), loaded again for
// every test: a new page costs a new renderer process.
const pages = new Map();
let problems = [];

before(async () => {
  server = await serve();
  origin = `http://127.0.0.1:${server.address().port}`;
  // With scrollbars, which Playwright hides by default: the page's take room
  // of their own, as in the window.
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'], headless: true,
    ignoreDefaultArgs: ['--hide-scrollbars'] });
  fs.mkdirSync(artifacts, { recursive: true });
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function pageOfKind(clock) {
  if (pages.has(clock)) return pages.get(clock);
  const context = await browser.newContext({ viewport: { width: 700, height: 550 } });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  if (clock) {
    // Paused: time moves only when a test runs it forward.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.addInitScript(installPlatform);
  pages.set(clock, page);
  return page;
}

// Loads the page with `script` as the native side's answers. Every page
// error and policy violation fails the test when it closes the page.
// `clock`: the page runs on Playwright's fake clock (page.clock); `version`:
// the program's version the object gives (none when left out).
export async function openPage(script = {}, options = {}) {
  const { withUpdater = false, withRelaunch = true, withWindowClose = true, clock = false, version } = options;
  const page = await pageOfKind(clock);
  problems = [];
  const id = String(scenarios.size + 1);
  scenarios.set(id, JSON.stringify({ script, withUpdater, withRelaunch, withWindowClose, version }));
  await page.goto(`${origin}/index.html?scenario=${id}`);

  const harness = {
    page,
    // Gives new answers to the commands named in `more`, from their first.
    answer: (more) => page.evaluate((more) => {
      Object.assign(window.__test.script, more);
      for (const name of Object.keys(more)) delete window.__test.used[name];
    }, more),
    calls: () => page.evaluate(() => window.__test.calls),
    names: async () => (await harness.calls()).map((call) => call.name),
    // Settles the oldest held call, once the page has made it.
    release: async (name, answer) => {
      await page.waitForFunction((name) => window.__test.held.some((h) => h.name === name), name);
      await page.evaluate(({ name, answer }) => {
        const index = window.__test.held.findIndex((h) => h.name === name);
        const [held] = window.__test.held.splice(index, 1);
        if ('reject' in answer) held.resolve(Promise.reject(answer.reject));
        else if ('rejectError' in answer) held.resolve(Promise.reject(new Error(answer.rejectError)));
        else held.resolve(answer.resolve);
      }, { name, answer });
    },
    click: (selector) => page.click(selector),
    text: (selector) => page.textContent(selector),
    shown: (selector) => page.isVisible(selector),
    button: (selector) => page.$eval(selector, (b) => ({ text: b.textContent, disabled: b.disabled })),
    activeStep: () => page.$eval('.step.active', (s) => s.id),
    dots: () => page.$$eval('.step-dot', (dots) => dots.map((d) => d.className.replace('step-dot', '').trim())),
    // Waits until the page has made `count` calls in all.
    waitForCalls: (count) => page.waitForFunction((count) => window.__test.calls.length >= count, count),
    // Waits until the element's text is `text`.
    waitForText: (selector, text) => page.waitForFunction(({ selector, text }) =>
      document.querySelector(selector)?.textContent === text, { selector, text }),
    close: async () => {
      problems.push(...(await page.evaluate(() => window.__test.violations)).map((v) => `policy: ${v}`));
      await page.goto('about:blank');
      assert.deepEqual(problems, []);
    },
  };
  return harness;
}

// The four check rows as [icon state, status text].
export function checkRows(page) {
  return page.$$eval('.check-item', (rows) => rows.map((row) => [
    row.querySelector('.check-icon').className.replace('check-icon', '').trim(),
    row.querySelector('.check-status').textContent,
  ]));
}

// The install log as [text, is an error line].
export function logLines(page) {
  return page.$$eval('#install-log .log-line', (lines) => lines.map((l) => [l.textContent, l.classList.contains('error')]));
}

export const pass = (message) => ({ resolve: { name: 'x', passed: true, message, details: null } });
export const fail = (message) => ({ resolve: { name: 'x', passed: false, message, details: null } });

export const allPass = {
  check_docker_installed: pass('Docker version 27.0.1'),
  check_docker_running: pass('Docker daemon is running'),
  check_disk_space: pass('120.5 GB free'),
};
