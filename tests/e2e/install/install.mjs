#!/usr/bin/env node
// `corvanti-cli install` on a real Docker engine: a first installation
// registered with Cursor, a second one that finds the server running, and an
// upgrade to a newer server image that keeps the data volume the old
// container had, even with an empty volume of the preferred name beside it.
//
// Needs the engine and registry mirror of tests/e2e/engine/up.sh, and the
// same clean engine as the lifecycle suite (lib/engine.mjs): it refuses to
// run otherwise, and puts back what it changed. The mirror may serve any
// server version at the start (the lifecycle suite leaves the newer one
// behind): every build of the stand-in image has an id of its own, so the
// upgrade always finds a newer image. Exit code 0 when every check passed.
//
//   node tests/e2e/install/install.mjs path/to/corvanti-cli
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  CONTAINER, Engine, NEWER_VERSION, PUSH_SERVER, check, corvantiVolumes, docker, imageId, loopbackAddresses,
  publishedAddresses, run, same,
} from '../lib/engine.mjs';

const CLI = process.argv[2];
const DEFAULT_VOLUME = 'corvanti_corvanti-data';
const KEPT_VOLUME = 'corvanti-mcp-data';

const engine = new Engine();
const state = {};

// One `corvanti-cli install` under the test's profile, with its stdout lines
// and the progress notes of its stderr.
function install(...options) {
  const env = { ...process.env, HOME: state.home, XDG_CONFIG_HOME: path.join(state.home, '.config') };
  const r = run(CLI, ['install', ...options], { env });
  return { ...r, lines: r.stdout.split('\n'), notes: r.stderr.split('\n').filter((l) => l.startsWith('[installer] ')) };
}

// An installation that ends healthy and running, with the id the first one made.
function installOk(...options) {
  const r = install(...options);
  engine.notePulled();  // before any check, so that the clean-up drops it
  check(r.code === 0, `install exited ${r.code}:\n${r.stdout}${r.stderr}`);
  same(r.lines.at(-2), 'Installation complete.', 'last line');
  for (const line of ['Health check passed: Corvanti MCP server is healthy and responding.', 'Status: running',
    'Dashboard: http://localhost:4100']) {
    check(r.lines.includes(line), `no line '${line}' in:\n${r.stdout}`);
  }
  state.id ??= fs.readFileSync(path.join(state.home, '.corvanti', '.machine_id'), 'utf8');
  check(r.lines.includes(`Machine ID: ${state.id}`), r.stdout);
  return r;
}

function createdContainer(lines) {
  return lines.map((l) => /^Container 'corvanti-mcp' created and started\. ID: ([0-9a-f]{64})$/.exec(l))
    .find(Boolean)?.[1];
}

function dataBack() {
  const back = run('docker', ['exec', CONTAINER, 'cat', '/data/keep.bin'], { binary: true });
  check(back.code === 0, `cat /data/keep.bin: ${back.stderr}`);
  return back.stdout;
}

const steps = [
  ['the engine is clean enough to run on', () => {
    check(CLI && fs.existsSync(CLI), `usage: install.mjs CORVANTI_CLI (got ${CLI})`);
    return engine.claim();
  }],
  ['install --clients cursor on a clean engine: healthy, registered, running', () => {
    state.home = path.join(engine.tempDir('install'), 'Zoë Home');
    fs.mkdirSync(path.join(state.home, '.cursor'), { recursive: true });
    engine.container = true;  // a failed run can leave a created container behind
    const r = installOk('--clients', 'cursor');
    check(r.lines.includes(`New machine ID generated: ${state.id.slice(0, 8)}...`), r.stdout);
    // The pull's own lines stand between the step's two lines.
    const pull = r.lines.slice(r.lines.indexOf('Pulling corvanti/mcp:latest...') + 1, r.lines.indexOf('Image pull complete.'));
    check(pull.some((l) => l.startsWith('Status: ')), `pull lines: ${pull.join(' | ')}`);
    state.firstContainer = createdContainer(r.lines);
    check(state.firstContainer, r.stdout);
    const mcp = path.join(state.home, '.cursor', 'mcp.json');
    check(r.lines.includes(`  \u2713 Cursor configured successfully. Config written to: ${mcp}`), r.stdout);
    same(JSON.parse(fs.readFileSync(mcp, 'utf8')), { mcpServers: { corvanti: { url: 'http://localhost:4100/mcp' } } },
      'mcp.json');
    check(r.lines.includes(`Data volume: ${DEFAULT_VOLUME}`), r.stdout);
    same(docker('inspect', '--format', '{{.State.Running}}', CONTAINER).trim(), 'true', 'running');
    return state.id.slice(0, 8);
  }],
  ['docker port: the server is published on loopback only, never on every address', async () => {
    const addresses = publishedAddresses();
    same(addresses, await loopbackAddresses(), 'host addresses of docker port');
    return addresses.join(', ');
  }],
  ['a second install finds the server already running', () => {
    const r = installOk('--clients', 'cursor');
    check(r.lines.includes("Container 'corvanti-mcp' is already running (latest image)."), r.stdout);
    check(r.lines.includes(`Existing machine ID found: ${state.id.slice(0, 8)}...`), r.stdout);
    same(docker('inspect', '--format', '{{.Id}}', CONTAINER).trim(), state.firstContainer, 'container id');
  }],
  [`an installation whose data lives in ${KEPT_VOLUME}`, () => {
    docker('rm', '-f', CONTAINER);
    docker('volume', 'rm', DEFAULT_VOLUME);
    docker('volume', 'create', KEPT_VOLUME);
    const r = installOk('--clients', 'none');
    check(r.notes.includes(`[installer] data volume in use: ${KEPT_VOLUME} (preserved across updates)`), r.stderr);
    check(r.lines.includes(`Data volume: ${KEPT_VOLUME}`), r.stdout);
    state.keptContainer = createdContainer(r.lines);
    state.data = randomBytes(256 * 1024);
    run('docker', ['exec', '-i', CONTAINER, 'sh', '-c', 'cat > /data/keep.bin'], { input: state.data });
    check(Buffer.compare(dataBack(), state.data) === 0, 'keep.bin does not read back');
    same(corvantiVolumes(), [KEPT_VOLUME], 'corvanti volumes');
  }],
  [`a newer server (${NEWER_VERSION}) is published and an empty ${DEFAULT_VOLUME} made beside the data`, () => {
    state.firstImage = imageId('corvanti/mcp:latest');
    const push = run('bash', [PUSH_SERVER, NEWER_VERSION]);
    check(push.code === 0, `push-server.sh ${NEWER_VERSION} exited ${push.code}: ${push.stderr.trim().slice(-2000)}`);
    docker('volume', 'create', DEFAULT_VOLUME);
  }],
  ['install upgrades the server on the volume the old container had', () => {
    const r = installOk('--clients', 'none');
    const newImage = imageId('corvanti/mcp:latest');
    check(newImage && newImage !== state.firstImage, `latest is still ${newImage}`);
    const id = createdContainer(r.lines);
    check(id && id !== state.keptContainer, `no new container:\n${r.stdout}`);
    same(r.notes, [
      '[installer] removed outdated container; recreating on latest image',
      `[installer] data volume in use: ${KEPT_VOLUME} (preserved across updates)`,
    ], 'progress notes');
    check(r.lines.includes(`Data volume: ${KEPT_VOLUME}`), r.stdout);
    same(docker('inspect', '--format', '{{.Image}}', CONTAINER).trim(), newImage, 'container image');
    same(docker('exec', CONTAINER, 'sh', '-c', 'printf %s "$CORVANTI_IMAGE_VERSION"'), NEWER_VERSION, 'server version');
    const mounts = JSON.parse(docker('inspect', '--format', '{{json .Mounts}}', CONTAINER));
    same(mounts.find((m) => m.Destination === '/data')?.Name, KEPT_VOLUME, 'volume at /data');
  }],
  ['the data survived the upgrade byte for byte; the empty volume stayed empty', () => {
    const back = dataBack();
    check(Buffer.compare(back, state.data) === 0, `keep.bin changed (${back.length} bytes)`);
    same(docker('run', '--rm', '-v', `${DEFAULT_VOLUME}:/data:ro`, 'alpine', 'ls', '-A', '/data'), '', DEFAULT_VOLUME);
    same(corvantiVolumes(), [KEPT_VOLUME, DEFAULT_VOLUME].sort(), 'corvanti volumes');
  }],
];

await engine.runSuite(steps);
