// The wizard's four screens in Chromium against a scripted native side.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { allPass, checkRows, fail, logLines, openPage, pass } from './harness.mjs';

const WAITING = ['pending', 'Waiting...'];
const NETWORK_OK = ['pass', 'Local OK (internet verified during install)'];
const CHECKS = ['check_docker_installed', 'check_docker_running', 'check_disk_space'];
const identity = (isNew) => ({
  resolve: { machine_id: 'abcdef0123456789abcdef0123456789', config_path: 'C:\\Users\\Ann\\.corvanti', is_new: isNew },
});
const installOk = {
  generate_machine_id: identity(true),
  pull_corvanti_image: { resolve: ['latest: Pulling from corvanti/mcp', 'Status: Downloaded newer image'] },
  create_and_start_container: { resolve: 'Container created and started' },
  check_container_health: { resolve: { name: 'Health', passed: true, message: 'Server is healthy', details: 'took 3 s' } },
};

describe('screen 1: the checks', () => {
  test('the page calls nothing at load and starts on screen 1 with every row waiting', async () => {
    const h = await openPage(allPass, { withUpdater: false });
    assert.equal(await h.activeStep(), 'step-1');
    assert.deepEqual(await h.dots(), ['active', '', '', '']);
    assert.deepEqual(await checkRows(h.page), [WAITING, WAITING, WAITING, WAITING]);
    assert.deepEqual(await h.button('#btn-check'), { text: 'Run checks', disabled: false });
    for (const hidden of ['#btn-retry', '#error-display', '#docker-install-offer', '#update-banner']) {
      assert.equal(await h.shown(hidden), false, hidden);
    }
    assert.deepEqual(await h.calls(), []);
    await h.close();
  });

  test('while a check runs its row pulses and the button is disabled; all passing leads to screen 2', async () => {
    const h = await openPage({ ...allPass, check_docker_running: { hold: true } });
    await h.click('#btn-check');
    await h.waitForCalls(2);
    assert.deepEqual((await checkRows(h.page)).slice(0, 3),
      [['pass', 'Docker version 27.0.1'], ['running', 'Checking daemon...'], WAITING]);
    assert.equal(await h.page.$eval('.check-icon.running', (i) => getComputedStyle(i).animationName), 'pulse');
    await h.release('check_docker_running', pass('Docker daemon is running'));
    await h.waitForText('#btn-check', 'Continue');
    assert.deepEqual(await h.names(), CHECKS);
    assert.deepEqual(await checkRows(h.page), [
      ['pass', 'Docker version 27.0.1'], ['pass', 'Docker daemon is running'], ['pass', '120.5 GB free'], NETWORK_OK,
    ]);
    assert.equal(await h.shown('#btn-retry'), false);
    assert.equal(await h.shown('#error-display'), false);

    await h.click('#btn-check');
    assert.equal(await h.activeStep(), 'step-2');
    assert.deepEqual(await h.dots(), ['done', 'active', '', '']);
    assert.deepEqual(await h.calls(), CHECKS.map((name) => ({ name })), 'Continue runs nothing');
    await h.close();
  });

  test('the state shown while a check is awaited', async () => {
    const h = await openPage({ check_docker_installed: { hold: true } });
    await h.click('#btn-check');
    await h.waitForCalls(1);
    assert.deepEqual(await h.button('#btn-check'), { text: 'Checking...', disabled: true });
    assert.deepEqual((await checkRows(h.page))[0], ['running', 'Checking installation...']);
    await h.release('check_docker_installed', fail('Docker is not installed'));
    await h.waitForText('#btn-check', 'Re-run checks');
    await h.close();
  });

  // Docker missing: only the first row changes, the offer and both retry
  // buttons show, and either button runs the checks again.
  for (const [name, answer, row, error] of [
    ['Docker not installed', fail('Docker is not installed'), ['fail', 'Docker is not installed'], null],
    ['the Docker check fails to run', { reject: 'spawn failed' }, ['fail', 'Docker not found'],
      'Docker check failed: spawn failed'],
  ]) {
    test(`${name}: the offer and both retry buttons, each running the checks again`, async () => {
      const h = await openPage({ check_docker_installed: answer });
      await h.click('#btn-check');
      await h.waitForText('#btn-check', 'Re-run checks');
      assert.deepEqual(await checkRows(h.page), [row, WAITING, WAITING, WAITING]);
      assert.equal(await h.shown('#docker-install-offer'), true);
      assert.equal(await h.shown('#error-display'), error !== null);
      if (error) assert.equal(await h.text('#error-display'), error);
      assert.deepEqual(await h.button('#btn-check'), { text: 'Re-run checks', disabled: false });
      assert.deepEqual(await h.button('#btn-retry'), { text: 'Retry', disabled: false });
      assert.equal(await h.shown('#btn-retry'), true);

      await h.click('#btn-retry');
      await h.waitForCalls(2);
      await h.waitForText('#btn-check', 'Re-run checks');
      await h.answer(allPass);
      await h.click('#btn-check');
      await h.waitForText('#btn-check', 'Continue');
      assert.deepEqual(await h.names(), ['check_docker_installed', 'check_docker_installed', ...CHECKS]);
      for (const hidden of ['#btn-retry', '#error-display', '#docker-install-offer']) {
        assert.equal(await h.shown(hidden), false, hidden);
      }
      await h.close();
    });
  }

  // A failure after Docker was found: which rows change, the error area, and
  // the primary button reading "Retry" beside the shown Retry button.
  for (const [name, answers, rows, error] of [
    ['the daemon is not running', { check_docker_running: fail('Docker is installed but not running') },
      [['pass', 'Docker version 27.0.1'], ['fail', 'Docker is installed but not running'], WAITING, WAITING],
      'Docker is installed but not running'],
    ['the daemon check fails to run', { check_docker_running: { reject: 'Could not run \'docker info\': gone' } },
      [['pass', 'Docker version 27.0.1'], ['fail', 'Docker is not running'], WAITING, WAITING],
      'Docker daemon check failed: Could not run \'docker info\': gone\nPlease start Docker Desktop and click Retry.'],
    ['too little disk space', { check_disk_space: fail('Only 2.1 GB free, 5 GB needed') },
      [['pass', 'Docker version 27.0.1'], ['pass', 'Docker daemon is running'],
        ['fail', 'Only 2.1 GB free, 5 GB needed'], NETWORK_OK],
      'Only 2.1 GB free, 5 GB needed'],
    ['the disk check fails to run', { check_disk_space: { reject: 'wmic command failed: denied' } },
      [['pass', 'Docker version 27.0.1'], ['pass', 'Docker daemon is running'], ['fail', 'Check failed'], NETWORK_OK],
      'Disk space check failed: wmic command failed: denied'],
  ]) {
    test(`${name}: the rows, the error area and Retry`, async () => {
      const h = await openPage({ ...allPass, ...answers });
      await h.click('#btn-check');
      await h.waitForText('#btn-check', 'Retry');
      assert.deepEqual(await checkRows(h.page), rows);
      assert.equal(await h.text('#error-display'), error);
      assert.equal(await h.shown('#error-display'), true);
      assert.equal(await h.shown('#btn-retry'), true);
      assert.equal(await h.shown('#docker-install-offer'), false);
      assert.equal(await h.button('#btn-check').then((b) => b.disabled), false);

      // The primary button runs the checks again; it never advances.
      const before = (await h.calls()).length;
      await h.answer(allPass);
      await h.click('#btn-check');
      await h.waitForText('#btn-check', 'Continue');
      assert.equal(await h.activeStep(), 'step-1');
      assert.deepEqual((await h.names()).slice(before), CHECKS);
      assert.equal(await h.shown('#error-display'), false);
      await h.close();
    });
  }

  test('Docker offer: installing, then the next check run offers a fresh button while Docker is still missing', async () => {
    const h = await openPage({
      check_docker_installed: fail('Docker is not installed'),
      install_docker_runtime: { hold: true },
    });
    await h.click('#btn-check');
    await h.waitForText('#btn-check', 'Re-run checks');
    assert.deepEqual(await h.button('#btn-install-docker'), { text: 'Install Docker for me', disabled: false });
    assert.equal(await h.shown('#docker-install-log'), false);

    await h.click('#btn-install-docker');
    assert.deepEqual(await h.button('#btn-install-docker'), { text: 'Installing…', disabled: true });
    await h.release('install_docker_runtime', { resolve: ['[win] Running winget', '<b>Installed</b>'] });
    await h.waitForText('#btn-install-docker', 'Done — click Retry');
    assert.equal(await h.text('#docker-install-log'), '[win] Running winget\n<b>Installed</b>');
    assert.equal(await h.page.$$eval('#docker-install-log *', (e) => e.length), 0, 'log lines are plain text');
    assert.equal(await h.button('#btn-install-docker').then((b) => b.disabled), true);
    assert.equal(await h.shown('#btn-retry'), true);

    await h.click('#btn-retry');
    await h.waitForCalls(3);
    await h.waitForText('#btn-check', 'Re-run checks');
    assert.deepEqual(await h.button('#btn-install-docker'), { text: 'Install Docker for me', disabled: false });
    assert.deepEqual(await h.names(),
      ['check_docker_installed', 'install_docker_runtime', 'check_docker_installed']);
    await h.close();
  });

  for (const [name, answer, log, buttonState] of [
    ['nothing returned', { resolve: null }, '', { text: 'Done — click Retry', disabled: true }],
    ['a failure', { reject: 'winget failed: 0x8a150011\nsee the log' }, 'winget failed: 0x8a150011\nsee the log',
      { text: 'Retry install', disabled: false }],
  ]) {
    test(`Docker offer with ${name}`, async () => {
      const h = await openPage({ check_docker_installed: fail('missing'), install_docker_runtime: answer });
      await h.click('#btn-check');
      await h.waitForText('#btn-check', 'Re-run checks');
      await h.click('#btn-install-docker');
      await h.waitForText('#btn-install-docker', buttonState.text);
      assert.equal(await h.text('#docker-install-log'), log);
      assert.equal(await h.shown('#docker-install-log'), true);
      assert.deepEqual(await h.button('#btn-install-docker'), buttonState);
      assert.equal(await h.shown('#btn-retry'), true);
      if (!buttonState.disabled) {
        await h.click('#btn-install-docker');
        await h.waitForCalls(3);
        assert.deepEqual(await h.names(), ['check_docker_installed', 'install_docker_runtime', 'install_docker_runtime']);
      }
      await h.close();
    });
  }
});

// Opens the page and walks to screen 2.
async function atInstall(answers, options) {
  const h = await openPage({ ...allPass, ...answers }, options);
  await h.click('#btn-check');
  await h.waitForText('#btn-check', 'Continue');
  await h.click('#btn-check');
  return h;
}

const progress = (page) => page.$eval('#install-progress', (bar) => [bar.style.width, bar.getAttribute('aria-valuenow')]);

describe('screen 2: the installation', () => {
  test('a full installation: the log, the progress, the arguments, then Continue to screen 3', async () => {
    const h = await atInstall({ ...installOk, generate_machine_id: { hold: true } });
    await h.click('#btn-install');
    await h.waitForCalls(4);
    assert.deepEqual(await h.button('#btn-install'), { text: 'Installing...', disabled: true });
    assert.deepEqual(await progress(h.page), ['5%', '5']);
    await h.release('generate_machine_id', identity(true));
    await h.waitForText('#btn-install', 'Continue');
    assert.deepEqual(await logLines(h.page), [
      ['Generating machine identity...', false],
      ['New machine ID generated: abcdef01...', false],
      ['Config path: C:\\Users\\Ann\\.corvanti', false],
      ['Pulling corvanti/mcp:latest...', false],
      ['latest: Pulling from corvanti/mcp', false],
      ['Status: Downloaded newer image', false],
      ['Image pull complete.', false],
      ['Starting container...', false],
      ['Container created and started', false],
      ['Waiting for health check (may take up to 60s)...', false],
      ['Health check passed: Server is healthy', false],
      ['took 3 s', false],
      ['Installation complete.', false],
    ]);
    assert.deepEqual(await progress(h.page), ['100%', '100']);
    assert.deepEqual((await h.calls()).slice(3), [
      { name: 'generate_machine_id' },
      { name: 'pull_corvanti_image' },
      { name: 'create_and_start_container', args: { machineId: 'abcdef0123456789abcdef0123456789' } },
      { name: 'check_container_health' },
    ]);

    await h.click('#btn-install');
    assert.equal(await h.activeStep(), 'step-3');
    assert.deepEqual(await h.dots(), ['done', 'done', 'active', '']);
    await h.waitForCalls(8);
    assert.equal((await h.names())[7], 'detect_mcp_clients');
    await h.close();
  });

  for (const [name, answers, plain, errors] of [
    ['a pull with no lines', { pull_corvanti_image: { resolve: [] } },
      ['Pulling corvanti/mcp:latest...', 'Image pull complete.'], []],
    ['an unhealthy server with empty details',
      { check_container_health: { resolve: { name: 'Health', passed: false, message: 'No answer in 60 s', details: '' } } },
      [], ['WARNING: Health check did not pass: No answer in 60 s']],
    ['an unhealthy server with details',
      { check_container_health: { resolve: { name: 'Health', passed: false, message: 'No answer', details: 'wget: refused' } } },
      [], ['WARNING: Health check did not pass: No answer', 'wget: refused']],
    ['a healthy server with null details',
      { check_container_health: { resolve: { name: 'Health', passed: true, message: 'ok', details: null } } },
      ['Health check passed: ok', 'Installation complete.'], []],
  ]) {
    test(`${name} still completes`, async () => {
      const h = await atInstall({ ...installOk, ...answers });
      await h.click('#btn-install');
      await h.waitForText('#btn-install', 'Continue');
      const lines = await logLines(h.page);
      const text = lines.map(([line]) => line).join('\n');
      if (plain.length) assert.ok(text.includes(plain.join('\n')), text);
      assert.deepEqual(lines.filter(([, error]) => error).map(([line]) => line), errors);
      assert.equal(lines.at(-1)[0], 'Installation complete.');
      assert.deepEqual(await progress(h.page), ['100%', '100']);
      await h.close();
    });
  }

  for (const [command, line, reached] of [
    ['generate_machine_id', 'ERROR: Failed to generate machine identity: no docker', '5%'],
    ['pull_corvanti_image', 'ERROR: Failed to pull image: no docker', '25%'],
    ['create_and_start_container', 'ERROR: Failed to start container: no docker', '50%'],
    ['check_container_health', 'ERROR: Health check failed: no docker', '75%'],
  ]) {
    test(`${command} failing: an error line, Retry, and the progress it had reached`, async () => {
      const h = await atInstall({ ...installOk, [command]: { reject: 'no docker' } });
      await h.click('#btn-install');
      await h.waitForText('#btn-install', 'Retry');
      assert.deepEqual((await logLines(h.page)).at(-1), [line, true]);
      assert.equal((await progress(h.page))[0], reached);
      assert.equal(await h.button('#btn-install').then((b) => b.disabled), false);
      assert.equal((await h.names()).at(-1), command);
      assert.equal(await h.activeStep(), 'step-2');
      await h.close();
    });
  }

  test('a retry after a failed pull appends a second block with the existing machine id', async () => {
    const h = await atInstall({
      ...installOk,
      generate_machine_id: [identity(true), identity(false)],
      pull_corvanti_image: [{ reject: 'Could not run \'docker pull\': timeout\nline two' }, { resolve: ['pulled'] }],
    });
    await h.click('#btn-install');
    await h.waitForText('#btn-install', 'Retry');
    await h.click('#btn-install');
    await h.waitForText('#btn-install', 'Continue');
    const lines = (await logLines(h.page)).map(([line]) => line);
    assert.deepEqual(lines.slice(0, 9), [
      'Generating machine identity...',
      'New machine ID generated: abcdef01...',
      'Config path: C:\\Users\\Ann\\.corvanti',
      'Pulling corvanti/mcp:latest...',
      'ERROR: Failed to pull image: Could not run \'docker pull\': timeout\nline two',
      'Generating machine identity...',
      'Existing machine ID found: abcdef01...',
      'Config path: C:\\Users\\Ann\\.corvanti',
      'Pulling corvanti/mcp:latest...',
    ]);
    // A multi-line error keeps its line break inside its one log line.
    const height = await h.page.$$eval('#install-log .log-line', (l) => [l[3].offsetHeight, l[4].offsetHeight]);
    assert.ok(height[1] >= 2 * height[0] - 1, `${height}`);
    assert.deepEqual((await h.names()).slice(3), ['generate_machine_id', 'pull_corvanti_image', 'generate_machine_id',
      'pull_corvanti_image', 'create_and_start_container', 'check_container_health']);
    await h.close();
  });
});

const clientRows = (page) => page.$$eval('#client-options > *', (rows) => rows.map((row) => {
  const box = row.querySelector('input');
  return [row.className, row.querySelector('.client-name')?.textContent ?? row.textContent,
    box ? (box.checked ? 'checked' : 'unchecked') : 'no box', row.querySelector('.client-status')?.textContent ?? ''];
}));

// Opens the page and walks to screen 3.
async function atConfigure(answers, options) {
  const h = await atInstall({ ...installOk, ...answers }, options);
  await h.click('#btn-install');
  await h.waitForText('#btn-install', 'Continue');
  await h.click('#btn-install');
  return h;
}

const client = (id, name, installed, configured = false) =>
  ({ id, name, installed, config_path: `/home/ann/${id}.json`, already_configured: configured });

describe('screen 3: the AI clients', () => {
  test('the list: detecting, installed, already configured, not installed, and a name with markup', async () => {
    const h = await atConfigure({
      detect_mcp_clients: { hold: true },
      configure_all_clients: { hold: true },
    });
    await h.waitForText('#client-options', 'Detecting AI clients...');
    assert.equal(await h.page.$eval('#client-options > div', (d) => d.className), 'loading-clients');
    await h.release('detect_mcp_clients', { resolve: [
      client('claude-desktop', 'Claude Desktop', true),
      client('cursor', 'Cursor', true, true),
      client('zed', 'Zed', false),
      client('evil', '<img src=x onerror="window.__owned=1"><b>Evil</b> & co', true),
    ] });
    await h.page.waitForSelector('#client-options .client-option');
    assert.deepEqual(await clientRows(h.page), [
      ['client-option', 'Claude Desktop', 'checked', ''],
      ['client-option', 'Cursor', 'unchecked', 'Already configured'],
      ['client-option not-found', 'Zed', 'no box', 'Not installed'],
      ['client-option', '<img src=x onerror="window.__owned=1"><b>Evil</b> & co', 'checked', ''],
    ]);
    assert.deepEqual(await h.page.$$eval('#client-options img, #client-options b', (e) => e.length), 0);
    assert.deepEqual(await h.page.$$eval('#client-options .client-status',
      (badges) => badges.map((b) => b.className)), ['client-status already-configured', 'client-status not-installed']);
    assert.equal(await h.page.$eval('#client-options label:nth-child(2)', (l) => l.tagName), 'LABEL');

    // Ticking a row by its name, then configuring: the ids in page order.
    await h.page.click('text=Cursor');
    await h.click('#btn-configure');
    assert.deepEqual(await h.button('#btn-configure'), { text: 'Configuring...', disabled: true });
    await h.release('configure_all_clients', { resolve: [
      { client_id: 'claude-desktop', success: true, message: 'Claude Desktop configured' },
      { client_id: 'cursor', success: true, message: 'Cursor configured' },
      { client_id: 'evil', success: false, message: 'Invalid JSON in <config>' },
    ] });
    await h.waitForText('#btn-configure', 'Continue');
    assert.deepEqual((await h.calls()).at(-1),
      { name: 'configure_all_clients', args: { clientIds: ['claude-desktop', 'cursor', 'evil'] } });
    assert.equal(await h.shown('#configure-results'), true);
    assert.deepEqual(await h.page.$$eval('#configure-results > *', (rows) => rows.map((r) =>
      [r.className, r.querySelector('.result-icon').textContent, r.querySelector('.result-message').textContent])), [
      ['client-result success', '\u2713', 'Claude Desktop configured'],
      ['client-result success', '\u2713', 'Cursor configured'],
      ['client-result failure', '\u2717', 'Invalid JSON in <config>'],
    ]);
    assert.equal(await h.page.evaluate(() => window.__owned), undefined);

    await h.click('#btn-configure');
    assert.equal(await h.activeStep(), 'step-4');
    assert.deepEqual(await h.dots(), ['done', 'done', 'done', 'active']);
    await h.waitForCalls(11);
    assert.deepEqual((await h.names()).slice(-2), ['get_container_status', 'get_container_status']);
    await h.close();
  });

  for (const [name, answer, expected] of [
    ['only clients that are not installed', { resolve: [client('zed', 'Zed', false), client('cursor', 'Cursor', false)] },
      [['no-clients', 'No supported AI clients detected.', 'no box', '']]],
    ['no clients at all', { resolve: [] }, [['no-clients', 'No supported AI clients detected.', 'no box', '']]],
    ['a failed detection', { reject: 'Could not read <home>' },
      [['client-error', 'Failed to detect clients: Could not read <home>', 'no box', '']]],
  ]) {
    test(`${name}: one message, and Configure goes straight to screen 4`, async () => {
      const h = await atConfigure({ detect_mcp_clients: answer });
      await h.page.waitForFunction(() => !document.querySelector('#client-options .loading-clients'));
      assert.deepEqual(await clientRows(h.page), expected);
      await h.click('#btn-configure');
      assert.equal(await h.activeStep(), 'step-4');
      assert.deepEqual(await h.button('#btn-configure'), { text: 'Configure', disabled: false });
      await h.waitForCalls(10);
      assert.ok(!(await h.names()).includes('configure_all_clients'));
      await h.close();
    });
  }

  test('Configure with only an already configured client (unchecked) configures nothing', async () => {
    const h = await atConfigure({ detect_mcp_clients: { resolve: [client('cursor', 'Cursor', true, true)] } });
    await h.page.waitForSelector('#client-options .client-option');
    await h.click('#btn-configure');
    assert.equal(await h.activeStep(), 'step-4');
    await h.waitForCalls(10);
    assert.deepEqual((await h.names()).slice(7), ['detect_mcp_clients', 'get_container_status', 'get_container_status']);
    await h.close();
  });

  test('a failed configuration is shown and Continue still leads on; Skip works before configuring', async () => {
    const h = await atConfigure({
      detect_mcp_clients: { resolve: [client('cursor', 'Cursor', true)] },
      configure_all_clients: { reject: 'bridge refused' },
    });
    await h.page.waitForSelector('#client-options .client-option');
    await h.click('#btn-configure');
    await h.waitForText('#btn-configure', 'Continue');
    assert.deepEqual(await h.page.$$eval('#configure-results > *', (r) => r.map((e) => [e.className, e.textContent])),
      [['client-result failure', 'Configuration failed: bridge refused']]);
    await h.click('#btn-skip-config');
    assert.equal(await h.activeStep(), 'step-4');
    await h.close();

    const skip = await atConfigure({ detect_mcp_clients: { resolve: [client('cursor', 'Cursor', true)] } });
    await skip.page.waitForSelector('#client-options .client-option');
    await skip.click('#btn-skip-config');
    assert.equal(await skip.activeStep(), 'step-4');
    await skip.waitForCalls(10);
    assert.ok(!(await skip.names()).includes('configure_all_clients'));
    await skip.close();
  });
});

// Reaches screen 4 by Skip without installing (no machine id known).
async function atReadyBySkip(status, volumeStatus = status, options = {}) {
  const h = await openPage({ get_container_status: [status, volumeStatus] }, options);
  await h.page.evaluate(() => showStep(3));
  await h.click('#btn-skip-config');
  await h.waitForCalls(2);
  await h.page.waitForFunction(() => document.querySelector('#final-status').textContent !== '--');
  return h;
}

const readyValues = (page) => page.$$eval('#step-4 .info-value', (values) => values.map((v) => v.textContent));

describe('screen 4: ready', () => {
  for (const [name, answer, status, statusClass, uptime] of [
    ['running for 30 s', { resolve: { Running: true, Status: 'running' }, startedAgo: 30 }, 'Running', 'status-running',
      'Just started'],
    ['running for 59 min 59 s', { resolve: { Running: true, Status: 'running' }, startedAgo: 3599 }, 'Running',
      'status-running', '59 min'],
    ['running for 60 min', { resolve: { Running: true, Status: 'running' }, startedAgo: 3600 }, 'Running',
      'status-running', '1h 0m'],
    ['running for 1 day 2 h 5 min', { resolve: { Running: true }, startedAgo: 93900 }, 'Running', 'status-running',
      '26h 5m'],
    ['Status "running" without Running', { resolve: { Status: 'running' } }, 'Running', 'status-running', '--'],
    ['exited', { resolve: { Running: false, Status: 'exited' }, startedAgo: 120 }, 'exited', 'status-stopped', '2 min'],
    ['no status text', { resolve: { Running: false, Status: '' } }, 'Stopped', 'status-stopped', '--'],
    ['a failed status call', { reject: 'No such container: corvanti-mcp' }, 'Unknown', 'status-unknown', '--'],
  ]) {
    test(`status and uptime: ${name}`, async () => {
      const h = await atReadyBySkip(answer, { reject: 'x' });
      assert.equal(await h.text('#final-status'), status);
      assert.equal(await h.page.$eval('#final-status', (s) => s.className), `info-value ${statusClass}`);
      assert.equal(await h.text('#final-uptime'), uptime);
      await h.close();
    });
  }

  for (const [name, volumeAnswer, volume] of [
    ['the volume mounted at /data', { resolve: { Running: true, Mounts: [
      { Destination: '/host', Name: '' }, { Destination: '/data', Name: 'corvanti-data' }] } }, 'corvanti-data'],
    ['no Mounts list', { resolve: { Running: true } }, 'corvanti_corvanti-data'],
    ['no mount at /data', { resolve: { Mounts: [{ Destination: '/host', Name: '' }] } }, 'corvanti_corvanti-data'],
    ['a failed second call', { reject: 'gone' }, '--'],
  ]) {
    test(`data volume: ${name}`, async () => {
      const h = await atReadyBySkip({ resolve: { Running: true } }, volumeAnswer);
      await h.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      assert.equal(await h.text('#final-volume'), volume);
      assert.equal(await h.text('#final-volume-code'), volume === '--' ? 'corvanti_corvanti-data' : volume);
      await h.close();
    });
  }

  test('after an installation: dashboard, machine id with its tooltip, then Open Dashboard and Close', async () => {
    const h = await atConfigure({
      detect_mcp_clients: { resolve: [] },
      get_container_status: { resolve: { Running: true, Mounts: [{ Destination: '/data', Name: 'corvanti-mcp-data' }] } },
    });
    await h.page.waitForSelector('.no-clients');
    await h.click('#btn-configure');
    await h.waitForText('#final-volume', 'corvanti-mcp-data');
    assert.deepEqual(await readyValues(h.page),
      ['Running', 'http://localhost:4100', 'abcdef01...', 'corvanti-mcp-data', '--']);
    assert.equal(await h.page.$eval('#final-dashboard', (e) => e.title), 'http://localhost:4100');
    assert.equal(await h.page.$eval('#final-machine-id', (e) => e.title), 'abcdef0123456789abcdef0123456789');

    await h.click('#btn-open-dashboard');
    await h.click('#btn-finish');
    await h.waitForCalls(12);
    assert.deepEqual((await h.calls()).slice(-2),
      [{ name: 'system.open', args: 'http://localhost:4100' }, { name: 'window.close' }]);
    assert.equal(await h.page.evaluate(() => window.__test.closedDocument), false);
    await h.close();
  });

  test('skipped straight to screen 4 the machine id keeps "--"; a refused open is ignored', async () => {
    const h = await openPage({ get_container_status: { resolve: { Running: true } }, 'system.open': { reject: 'denied' } });
    await h.page.evaluate(() => showStep(3));
    await h.click('#btn-skip-config');
    await h.waitForText('#final-volume', 'corvanti_corvanti-data');
    assert.equal(await h.text('#final-machine-id'), '--');
    assert.equal(await h.page.$eval('#final-machine-id', (e) => e.title), '');
    await h.click('#btn-open-dashboard');
    await h.waitForCalls(3);
    await h.close();
  });

  test('Close without the window facility asks the document window to close', async () => {
    const h = await openPage({ get_container_status: { resolve: { Running: true } } }, { withWindowClose: false });
    await h.page.evaluate(() => showStep(4));
    await h.click('#btn-finish');
    assert.equal(await h.page.evaluate(() => window.__test.closedDocument), true);
    await h.close();
  });
});

describe('every screen: the footer and what a user can copy', () => {
  test('the footer shows the version the window gives, and nothing, in the same place, when it gives none', async () => {
    const seen = [];
    for (const version of ['1.1.4', undefined, '']) {
      const h = await openPage(allPass, { version });
      seen.push(await h.page.$eval('#app-version', (e) => [e.textContent, e.getBoundingClientRect().top]));
      await h.close();
    }
    const top = seen[0][1];
    assert.deepEqual(seen, [['v1.1.4', top], ['', top], ['', top]]);
  });

  // Each element as a user selects its text, by a triple click, then Ctrl+C:
  // [what was selected, what the clipboard holds then] ('before' when
  // nothing was copied).
  async function selectAndCopy(page, selectors) {
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    const seen = [];
    for (const selector of selectors) {
      await page.evaluate(() => { getSelection().removeAllRanges(); return navigator.clipboard.writeText('before'); });
      await page.click(selector, { clickCount: 3 });
      const selected = await page.evaluate(() => getSelection().toString().trim());
      await page.keyboard.press('Control+C');
      seen.push([selector, selected, (await page.evaluate(() => navigator.clipboard.readText())).trim()]);
    }
    return seen;
  }

  test('the error area and the install log can be selected and copied; the text around them cannot', async () => {
    const h = await openPage({ ...allPass, check_docker_installed: { reject: 'spawn failed' } }, { version: '1.1.4' });
    await h.click('#btn-check');
    await h.waitForText('#btn-check', 'Re-run checks');
    const error = 'Docker check failed: spawn failed';
    assert.deepEqual(await selectAndCopy(h.page, ['#error-display', '#step-1 h2', '#step-1 > p', '.check-label']), [
      ['#error-display', error, error],
      ['#step-1 h2', '', 'before'],
      ['#step-1 > p', '', 'before'],
      ['.check-label', '', 'before'],
    ]);

    await h.answer(installOk);
    await h.answer(allPass);
    await h.click('#btn-check');
    await h.waitForText('#btn-check', 'Continue');
    await h.click('#btn-check');
    await h.click('#btn-install');
    await h.waitForText('#btn-install', 'Continue');
    const line = 'Pulling corvanti/mcp:latest...';
    assert.equal((await logLines(h.page)).some(([text]) => text === line), true);
    const lineSelector = `#install-log .log-line:nth-child(${(await logLines(h.page)).findIndex(([t]) => t === line) + 1})`;
    assert.deepEqual(await selectAndCopy(h.page, [lineSelector, '#step-2 h2', '#app-version']), [
      [lineSelector, line, line],
      ['#step-2 h2', '', 'before'],
      ['#app-version', '', 'before'],
    ]);
    await h.close();
  });
});
