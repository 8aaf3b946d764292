// The installer's wizard: Check, Install, Configure, Ready. Every piece of
// real work is a native command reached through the window's global
// `corvanti` object; this script only sequences the calls, shows their
// results and offers retry. Texts that come from a command or an error are
// always inserted as plain text.
'use strict';

const platform = window.corvanti || {};
const invoke = typeof platform.invoke === 'function'
  ? platform.invoke.bind(platform)
  : () => Promise.reject('The installer window is not available.');

const DASHBOARD_URL = 'http://localhost:4100';
const DEFAULT_VOLUME = 'corvanti_corvanti-data';

let machineId = null;
let pendingUpdate = null;

function $(id) {
  return document.getElementById(id);
}

// The text of a rejected call, shown behind one of the page's own prefixes.
function errorText(error) {
  return String(error);
}

// A command's list of lines; nothing returned counts as no lines.
function linesOf(value) {
  if (value === null || value === undefined) return [];
  return Array.isArray(value) ? value : [value];
}

function block(className, text) {
  const element = document.createElement('div');
  element.className = className;
  element.textContent = text;
  return element;
}

function span(className, text) {
  const element = document.createElement('span');
  element.className = className;
  element.textContent = text;
  return element;
}

// Gives a button its text, enables it and makes `action` its one click action.
function setButton(button, text, action) {
  button.textContent = text;
  button.disabled = false;
  button.onclick = action;
}

function busy(button, text) {
  button.disabled = true;
  button.textContent = text;
}

function showStep(n) {
  for (const step of document.querySelectorAll('.step')) step.classList.remove('active');
  $(`step-${n}`).classList.add('active');
  for (const dot of document.querySelectorAll('.step-dot')) {
    const step = Number(dot.dataset.step);
    dot.classList.remove('active', 'done');
    if (step < n) dot.classList.add('done');
    if (step === n) dot.classList.add('active');
  }
}

function appendLog(message, isError) {
  const log = $('install-log');
  log.appendChild(block(isError ? 'log-line error' : 'log-line', message));
  log.scrollTop = log.scrollHeight;
}

function setProgress(pct) {
  const bar = $('install-progress');
  bar.style.width = `${pct}%`;
  bar.setAttribute('aria-valuenow', String(pct));
}

function setCheckStatus(name, status, label) {
  const row = document.querySelector(`.check-item[data-check="${name}"]`);
  row.querySelector('.check-icon').className = `check-icon ${status}`;
  row.querySelector('.check-status').textContent = label;
}

function showError(message) {
  const area = $('error-display');
  area.textContent = message;
  area.style.display = 'block';
}

function hideError() {
  const area = $('error-display');
  area.textContent = '';
  area.style.display = 'none';
}

function showRetryButton() {
  $('btn-retry').style.display = 'inline-block';
}

function hideRetryButton() {
  $('btn-retry').style.display = 'none';
}

// Screen 1: the checks.

async function runChecks() {
  const button = $('btn-check');
  // The checks stop here: the button runs them again, under `label`.
  const stop = (label) => {
    showRetryButton();
    setButton(button, label, runChecks);
  };
  busy(button, 'Checking...');
  hideError();
  hideRetryButton();
  hideDockerInstallOffer();

  setCheckStatus('docker', 'running', 'Checking installation...');
  let installed;
  try {
    installed = (await invoke('check_docker_installed')) || {};
  } catch (error) {
    setCheckStatus('docker', 'fail', 'Docker not found');
    showError(`Docker check failed: ${errorText(error)}`);
    offerDockerInstall();
    stop('Re-run checks');
    return;
  }
  if (installed.passed !== true) {
    setCheckStatus('docker', 'fail', installed.message);
    offerDockerInstall();
    stop('Re-run checks');
    return;
  }
  setCheckStatus('docker', 'pass', installed.message);

  setCheckStatus('docker-running', 'running', 'Checking daemon...');
  let running;
  try {
    running = (await invoke('check_docker_running')) || {};
  } catch (error) {
    setCheckStatus('docker-running', 'fail', 'Docker is not running');
    showError(`Docker daemon check failed: ${errorText(error)}\nPlease start Docker Desktop and click Retry.`);
    stop('Retry');
    return;
  }
  if (running.passed !== true) {
    setCheckStatus('docker-running', 'fail', running.message);
    showError(running.message);
    stop('Retry');
    return;
  }
  setCheckStatus('docker-running', 'pass', running.message);

  let failed = false;
  setCheckStatus('disk', 'running', 'Checking...');
  try {
    const disk = (await invoke('check_disk_space')) || {};
    if (disk.passed === true) {
      setCheckStatus('disk', 'pass', disk.message);
    } else {
      setCheckStatus('disk', 'fail', disk.message);
      showError(disk.message);
      failed = true;
    }
  } catch (error) {
    setCheckStatus('disk', 'fail', 'Check failed');
    showError(`Disk space check failed: ${errorText(error)}`);
    failed = true;
  }

  // A responding Docker daemon stands for working local networking; the
  // image pull on the next screen proves internet access.
  setCheckStatus('network', 'pass', 'Local OK (internet verified during install)');

  if (failed) {
    stop('Retry');
  } else {
    setButton(button, 'Continue', () => showStep(2));
  }
}

// The check screen is shorter than its content once the offer shows: its
// button is brought into view, above the screen's actions row.
function revealDockerInstallButton() {
  $('btn-install-docker').scrollIntoView({ block: 'nearest' });
}

function offerDockerInstall() {
  $('docker-install-offer').style.display = 'block';
  setButton($('btn-install-docker'), 'Install Docker for me', installDockerRuntime);
  revealDockerInstallButton();
}

function hideDockerInstallOffer() {
  $('docker-install-offer').style.display = 'none';
}

async function installDockerRuntime() {
  const button = $('btn-install-docker');
  const log = $('docker-install-log');
  busy(button, 'Installing…');
  log.style.display = 'block';
  log.textContent = '';
  try {
    const lines = await invoke('install_docker_runtime');
    log.textContent = linesOf(lines).join('\n');
    button.textContent = 'Done — click Retry';
  } catch (error) {
    log.textContent = errorText(error);
    setButton(button, 'Retry install', installDockerRuntime);
  }
  showRetryButton();
  revealDockerInstallButton();
}

// Screen 2: the installation. The log is never cleared: a retried run
// appends below the earlier one.

async function runInstall() {
  const button = $('btn-install');
  busy(button, 'Installing...');
  setProgress(0);
  const fail = (what, error) => {
    appendLog(`ERROR: ${what}: ${errorText(error)}`, true);
    setButton(button, 'Retry', runInstall);
  };

  appendLog('Generating machine identity...');
  setProgress(5);
  let identity;
  try {
    identity = (await invoke('generate_machine_id')) || {};
  } catch (error) {
    return fail('Failed to generate machine identity', error);
  }
  machineId = identity.machine_id;
  const id8 = String(machineId).slice(0, 8);
  appendLog(identity.is_new === true ? `New machine ID generated: ${id8}...` : `Existing machine ID found: ${id8}...`);
  appendLog(`Config path: ${identity.config_path}`);
  setProgress(25);

  appendLog('Pulling corvanti/mcp:latest...');
  let lines;
  try {
    lines = await invoke('pull_corvanti_image');
  } catch (error) {
    return fail('Failed to pull image', error);
  }
  for (const line of linesOf(lines)) appendLog(line);
  appendLog('Image pull complete.');
  setProgress(50);

  appendLog('Starting container...');
  let started;
  try {
    started = await invoke('create_and_start_container', { machineId });
  } catch (error) {
    return fail('Failed to start container', error);
  }
  appendLog(started);
  setProgress(75);

  appendLog('Waiting for health check (may take up to 60s)...');
  let health;
  try {
    health = (await invoke('check_container_health')) || {};
  } catch (error) {
    return fail('Health check failed', error);
  }
  if (health.passed === true) {
    appendLog(`Health check passed: ${health.message}`);
    if (health.details) appendLog(health.details);
  } else {
    appendLog(`WARNING: Health check did not pass: ${health.message}`, true);
    if (health.details) appendLog(health.details, true);
  }
  setProgress(100);

  appendLog('Installation complete.');
  setButton(button, 'Continue', () => {
    showStep(3);
    loadClients();
  });
}

// Screen 3: the AI clients.

async function loadClients() {
  const list = $('client-options');
  list.replaceChildren(block('loading-clients', 'Detecting AI clients...'));
  let clients;
  try {
    clients = await invoke('detect_mcp_clients');
  } catch (error) {
    list.replaceChildren(block('client-error', `Failed to detect clients: ${errorText(error)}`));
    return;
  }
  list.replaceChildren();
  let anyInstalled = false;
  for (const client of linesOf(clients)) {
    if (client.installed !== true) {
      const row = document.createElement('div');
      row.className = 'client-option not-found';
      row.append(span('client-name', client.name), span('client-status not-installed', 'Not installed'));
      list.appendChild(row);
      continue;
    }
    anyInstalled = true;
    const configured = client.already_configured === true;
    const row = document.createElement('label');
    row.className = 'client-option';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.name = 'client';
    box.value = client.id;
    box.checked = !configured;
    row.append(box, span('client-name', client.name));
    if (configured) row.appendChild(span('client-status already-configured', 'Already configured'));
    list.appendChild(row);
  }
  if (!anyInstalled) list.replaceChildren(block('no-clients', 'No supported AI clients detected.'));
}

function toReady() {
  showStep(4);
  finalize();
}

async function runConfigure() {
  const button = $('btn-configure');
  busy(button, 'Configuring...');
  const clientIds = Array.from(document.querySelectorAll('#client-options input[name="client"]:checked'),
    (box) => box.value);
  if (clientIds.length === 0) {
    setButton(button, 'Configure', runConfigure);
    toReady();
    return;
  }
  const results = $('configure-results');
  results.style.display = 'flex';
  results.replaceChildren();
  try {
    const answers = await invoke('configure_all_clients', { clientIds });
    for (const answer of linesOf(answers)) {
      const ok = answer.success === true;
      const row = document.createElement('div');
      row.className = `client-result ${ok ? 'success' : 'failure'}`;
      row.append(span('result-icon', ok ? '\u2713' : '\u2717'), span('result-message', answer.message));
      results.appendChild(row);
    }
  } catch (error) {
    results.appendChild(block('client-result failure', `Configuration failed: ${errorText(error)}`));
  }
  setButton(button, 'Continue', toReady);
}

// Screen 4: the server's state.

function formatUptime(startedAt, now) {
  const started = Date.parse(startedAt);
  if (Number.isNaN(started)) return null;
  const minutes = Math.floor((now - started) / 60000);
  if (minutes < 1) return 'Just started';
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

function dataVolume(state) {
  const mounts = state && Array.isArray(state.Mounts) ? state.Mounts : [];
  const data = mounts.find((mount) => mount && mount.Destination === '/data');
  return (data && data.Name) || DEFAULT_VOLUME;
}

async function finalize() {
  const dashboard = $('final-dashboard');
  dashboard.textContent = DASHBOARD_URL;
  dashboard.title = DASHBOARD_URL;
  if (machineId) {
    const id = $('final-machine-id');
    id.textContent = `${String(machineId).slice(0, 8)}...`;
    id.title = String(machineId);
  }

  const status = $('final-status');
  try {
    const state = (await invoke('get_container_status')) || {};
    if (state.Running === true || state.Status === 'running') {
      status.textContent = 'Running';
      status.className = 'info-value status-running';
    } else {
      status.textContent = state.Status ? String(state.Status) : 'Stopped';
      status.className = 'info-value status-stopped';
    }
    if (state.StartedAt) {
      const uptime = formatUptime(state.StartedAt, Date.now());
      if (uptime) $('final-uptime').textContent = uptime;
    }
  } catch (error) {
    status.textContent = 'Unknown';
    status.className = 'info-value status-unknown';
  }

  try {
    const volume = dataVolume(await invoke('get_container_status'));
    $('final-volume').textContent = volume;
    $('final-volume-code').textContent = volume;
  } catch (error) {
    // Both places keep the name they show.
  }
}

function openDashboard() {
  try {
    Promise.resolve(platform.system.open(DASHBOARD_URL)).catch(() => {});
  } catch (error) {
    // Nothing to show: the address is on the screen.
  }
}

function closeInstaller() {
  const closeWindow = platform.window && platform.window.close;
  if (typeof closeWindow !== 'function') {
    window.close();
    return;
  }
  Promise.resolve(closeWindow.call(platform.window)).catch(() => window.close());
}

// The update banner: one look for a newer release, a second after start.

function wireUpdateBanner() {
  $('btn-dismiss-update').onclick = () => {
    $('update-banner').style.display = 'none';
  };
  $('btn-install-update').onclick = installUpdate;
  setTimeout(checkForUpdate, 1000);
}

async function checkForUpdate() {
  const updater = platform.updater;
  if (!updater || typeof updater.check !== 'function') return;
  let update;
  try {
    update = await updater.check();
  } catch (error) {
    return;
  }
  if (!update || update.available !== true) return;
  pendingUpdate = update;
  const version = update.version === null || update.version === undefined ? '' : String(update.version);
  $('update-message').textContent = `Corvanti Installer ${version} is available.`;
  $('update-banner').style.display = 'flex';
}

function setUpdateButtonsEnabled(enabled) {
  $('btn-install-update').disabled = !enabled;
  $('btn-dismiss-update').disabled = !enabled;
}

async function installUpdate() {
  if (!pendingUpdate) return;
  const message = $('update-message');
  setUpdateButtonsEnabled(false);
  message.textContent = 'Downloading update…';
  const progressTexts = {
    Started: 'Downloading update…',
    Progress: 'Installing update…',
    Finished: 'Update installed. Relaunching…',
  };
  try {
    await pendingUpdate.downloadAndInstall((record) => {
      const text = record && Object.hasOwn(progressTexts, record.event) ? progressTexts[record.event] : null;
      if (text) message.textContent = text;
    });
  } catch (error) {
    const reason = error !== null && typeof error === 'object' && 'message' in error ? error.message : error;
    message.textContent = `Update failed: ${String(reason)}`;
    setUpdateButtonsEnabled(true);
    return;
  }
  if (platform.process && typeof platform.process.relaunch === 'function') {
    Promise.resolve(platform.process.relaunch()).catch(() => {});
  }
}

// The footer names the running program's version as the window gives it,
// and nothing when it gives none: a user reads it off the window into a
// support request, where a wrong number misleads.
function showVersion() {
  const version = typeof platform.version === 'string' ? platform.version : '';
  $('app-version').textContent = version ? `v${version}` : '';
}

function start() {
  showStep(1);
  showVersion();
  wireUpdateBanner();
  $('btn-check').onclick = runChecks;
  $('btn-retry').onclick = runChecks;
  $('btn-install').onclick = runInstall;
  $('btn-configure').onclick = runConfigure;
  $('btn-skip-config').onclick = toReady;
  $('btn-finish').onclick = closeInstaller;
  $('btn-open-dashboard').onclick = openDashboard;
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start);
} else {
  start();
}
