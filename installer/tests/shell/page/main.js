// Scenarios for the window tests, chosen by the address's fragment. Each
// reports what it saw as one JSON line through the test_report command.
'use strict';

const violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  violations.push({ blocked: e.blockedURI, directive: e.violatedDirective });
});

const report = (value) => window.corvanti.invoke('test_report', { line: JSON.stringify(value) });
const outcome = (promise) => promise.then((value) => ({ resolved: value }), (reason) => ({ rejected: reason }));
// A message straight to the native side, as a page could send it without
// the `corvanti` object.
const raw = (message) => window.webkit.messageHandlers.corvanti.postMessage(message)
  .catch((error) => { throw error.message; });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const scenarios = {
  async bridge() {
    await sleep(100);
    const c = window.corvanti;
    const results = {
      shape: {
        invoke: typeof c.invoke, open: typeof c.system.open, close: typeof c.window.close,
        exit: typeof c.process.exit, relaunch: typeof c.process.relaunch, frozen: Object.isFrozen(c),
      },
      inlineRan: window.inlineRan === true,
      violations,
      roundTrip: await outcome(c.invoke('check_docker_installed')),
      unknown: await outcome(c.invoke('no_such_command')),
      badArgument: await outcome(c.invoke('configure_client', { clientId: 5 })),
      runProgram: await outcome(raw(JSON.stringify({ op: 'program.run', program: 'docker', args: ['ps'] }))),
      messageBox: await outcome(raw(JSON.stringify({ op: 'dialog.message', text: 'hello' }))),
      notJson: await outcome(raw('{')),
      openPath: await outcome(c.system.open('/etc/passwd')),
      openScript: await outcome(c.system.open('javascript:alert(1)')),
      openDashboard: await outcome(c.system.open('http://localhost:4100')),
    };
    document.body.classList.add('done');
    document.getElementById('state').textContent = 'done';
    await report(results);
  },

  // A slow command and a quick one behind it.
  async slow() {
    const order = [];
    const pull = window.corvanti.invoke('pull_corvanti_image').then((lines) => { order.push('pull'); return lines; });
    const installed = window.corvanti.invoke('check_docker_installed').then((check) => {
      order.push('installed');
      return check;
    });
    const [lines, check] = await Promise.all([pull, installed]);
    await report({ order, lines, installed: check.passed });
  },

  // The window closes while a command still runs.
  async close() {
    window.corvanti.invoke('pull_corvanti_image').then(() => report('the pull answered'));
    await sleep(1500);
    await window.corvanti.window.close();
  },

  // A new copy starts and this one closes; the new copy says so and closes.
  async relaunch() {
    if (await window.corvanti.invoke('test_first_run')) {
      await report('first');
      await window.corvanti.process.relaunch();
    } else {
      await report('second');
      await window.corvanti.window.close();
    }
  },

  // The page's own dialogs, answered by the test on the desktop.
  async dialogs() {
    await report('asking');
    alert('Installer says hello');
    const first = confirm('Go on?');
    const second = confirm('Really go on?');
    await report({ first, second });
  },

  async exit() {
    await report('exiting');
    await window.corvanti.process.exit(7);
  },

  // Frames inside the page, and this page's messages without the window's
  // key, try the native side directly: a command that would print a line.
  async frames() {
    const tried = {};
    const arrived = new Promise((resolve) => {
      window.addEventListener('message', (event) => {
        if (!event.data || !event.data.frame) return;
        tried[event.data.frame] = event.data.outcome;
        if (Object.keys(tried).length === 3) resolve();
      });
    });
    for (const [name, attributes] of [
      ['sandboxed', { sandbox: 'allow-scripts', src: 'frame.html#sandboxed' }],
      ['srcdoc', { sandbox: 'allow-scripts allow-same-origin', srcdoc: '<script src="corvanti://app/frame.js"></script>' }],
      ['sameOrigin', { src: 'frame.html#sameOrigin' }],
    ]) {
      const frame = document.createElement('iframe');
      frame.name = name;
      for (const [key, value] of Object.entries(attributes)) frame.setAttribute(key, value);
      document.body.appendChild(frame);
    }
    await Promise.race([arrived, sleep(3000)]);
    const printing = JSON.stringify({ op: 'command', name: 'test_report', args: { line: '"top ran it"' } });
    tried.topWithoutKey = await outcome(raw(printing));
    tried.nul = await outcome(raw(`${printing}\u0000junk`));
    tried.nulInName = await outcome(window.corvanti.invoke('check_os\u0000junk\u001b[31m'));
    await report(tried);
  },

  // Requests to the address the policy names for the window's own use, and
  // to its secure form, which the policy's http source admits too.
  async ipc() {
    const probe = (url) => outcome(fetch(url).then((r) => r.status, (e) => { throw String(e); }));
    await report({ ipc: await probe('http://ipc.localhost/probe'), ipcSecure: await probe('https://ipc.localhost/probe') });
  },

  // Says so each time the page has loaded.
  async loaded() {
    await report('loaded');
  },

  // Text selected, so that the menu could offer to copy it; the test opens
  // the menu with the mouse.
  async menu() {
    const state = document.getElementById('state');
    state.textContent = 'Select me and copy';
    window.getSelection().selectAllChildren(state);
    await report('ready');
  },
};

// ---- load: bursts of calls ---------------------------------------------------
// Bursts of 10 000 calls sent at once, a mix of quick commands and calls the
// bridge refuses. Each burst starts when the test says so: it writes
// {"go": N} into wrapper.json, which the page reads with get_corvanti_config,
// so the test can measure memory between bursts. Reports, per burst, whether
// every call was answered, in the order sent, with the answer of its kind,
// and how many frames the page painted meanwhile.
scenarios.load = async () => {
  const c = window.corvanti;
  const kinds = [
    () => c.invoke('get_docker_install_url'),
    () => c.invoke('no_such_command'),
    () => c.invoke('configure_client', { clientId: 5 }),
    () => c.invoke('check_os'),
  ];
  const waitForGo = async (round) => {
    for (;;) {
      const config = await outcome(c.invoke('get_corvanti_config'));
      if (config.resolved && config.resolved.go === round) return;
      await sleep(100);
    }
  };
  const burst = async (total) => {
    let frames = 0;
    let painting = true;
    const frame = () => {
      frames += 1;
      if (painting) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const start = performance.now();
    const settled = [];
    const answers = new Array(total);
    const calls = [];
    for (let i = 0; i < total; i += 1) {
      calls.push(outcome(kinds[i % kinds.length]()).then((answer) => {
        settled.push(i);
        answers[i] = answer;
      }));
    }
    await Promise.all(calls);
    const ms = Math.round(performance.now() - start);
    painting = false;
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    const wrong = [];
    for (let i = kinds.length; i < total; i += 1) {
      if (!same(answers[i], answers[i % kinds.length])) wrong.push(i);
    }
    return {
      answered: settled.length,
      inOrder: settled.every((sent, place) => sent === place),
      wrong: wrong.length,
      firstWrong: wrong.slice(0, 3).map((i) => ({ i, answer: answers[i] })),
      kinds: answers.slice(0, kinds.length),
      frames,
      ms,
    };
  };

  await report({ phase: 'ready' });
  for (const round of [1, 2]) {
    await waitForGo(round);
    await report({ phase: 'burst', round, ...(await burst(10000)) });
  }
  await waitForGo(3);
  await c.window.close();
};

document.addEventListener('DOMContentLoaded', () => {
  const run = scenarios[location.hash.slice(1)];
  if (run) run().catch((error) => report({ error: String(error) }));
});
