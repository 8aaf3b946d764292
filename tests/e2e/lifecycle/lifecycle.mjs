#!/usr/bin/env node
// The server container's whole life on a real Docker engine, driven only
// through corvanti-cli: machine id, pull, create, health, status, the upgrade
// to a newer image on the same data volume, stop and start again; then a
// machine whose data lives only in `corvanti-data`.
//
// Needs the engine and registry mirror of tests/e2e/engine/up.sh. Refuses to
// run (and touches nothing) when the engine already has a `corvanti-mcp`
// container or any volume whose name holds "corvanti", or when port 4100 is
// taken. Removes exactly what it created and puts back the local image tags it
// moved. Exit code 0 when every check passed.
//
//   node tests/e2e/lifecycle/lifecycle.mjs path/to/corvanti-cli
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  CONTAINER, Engine, IMAGE, NEWER_VERSION, PUSH_SERVER, check as assert, corvantiVolumes, docker as dockerOk,
  dockerSucceeds, imageId, run, same as equal,
} from '../lib/engine.mjs';

const CLI = process.argv[2];
const DEFAULT_VOLUME = 'corvanti_corvanti-data';
const LEGACY_VOLUME = 'corvanti-data';
const ID_PATTERN = /^[0-9a-f]{32}$/;
const engine = new Engine();

// ---- helpers ---------------------------------------------------------------

// One installer command through the terminal front end, with HOME set.
function cli(home, name, args) {
  const r = run(CLI, ['call', name, JSON.stringify(args ?? {})], { env: { ...process.env, HOME: home } });
  return { ...r, result: r.code === 0 ? JSON.parse(r.stdout) : undefined };
}

function cliOk(home, name, args) {
  const r = cli(home, name, args);
  assert(r.code === 0, `${name} exited ${r.code}: ${r.stderr.trim()}`);
  return r;
}

// A variable of the container's environment, as its processes see it.
function containerEnv(name) {
  return dockerOk('exec', CONTAINER, 'sh', '-c', `printf %s "$${name}"`);
}

const volumeExists = (name) => dockerSucceeds('volume', 'inspect', name);

function newHome(label) {
  // A profile folder with a space and non-ASCII letters, mounted at /host.
  const home = path.join(engine.tempDir(`lifecycle-${label}`), 'Ana Lía');
  fs.mkdirSync(home);
  return home;
}

const state = {};

// ---- the steps -------------------------------------------------------------

const steps = [
  // [title, fn]: a failed step skips everything after it.
  ['the engine is clean enough to run on', () => {
    assert(CLI && fs.existsSync(CLI), `usage: lifecycle.mjs CORVANTI_CLI (got ${CLI})`);
    return engine.claim();
  }],
  ['generate_machine_id on a fresh machine makes a new id and creates no volume', () => {
    state.home = newHome('main');
    fs.writeFileSync(path.join(state.home, 'marker.txt'), 'seen from /host\n');
    const r = cliOk(state.home, 'generate_machine_id');
    const { machine_id: id, config_path: configPath, is_new: isNew } = r.result;
    assert(ID_PATTERN.test(id), `machine id ${id}`);
    equal(Object.keys(r.result), ['machine_id', 'config_path', 'is_new'], 'record members');
    equal(isNew, true, 'is_new');
    equal(configPath, path.join(state.home, '.corvanti', 'wrapper.json'), 'config_path');
    equal(fs.readFileSync(path.join(state.home, '.corvanti', '.machine_id'), 'utf8'), id, '.machine_id');
    equal(JSON.parse(fs.readFileSync(configPath, 'utf8')), { machineId: id }, 'wrapper.json');
    equal(corvantiVolumes(), [], 'corvanti volumes after reading the volumes');
    state.id = id;
    return id.slice(0, 8);
  }],
  ['pull_corvanti_image pulls from the mirror', () => {
    const r = cliOk(state.home, 'pull_corvanti_image');
    assert(Array.isArray(r.result) && r.result.every((l) => typeof l === 'string'), `result ${r.stdout}`);
    assert(r.result.some((l) => l.includes('corvanti/mcp:latest') || l.startsWith('Status:')),
      `pull output: ${r.result.join(' | ')}`);
    state.firstImage = imageId(IMAGE);
    assert(state.firstImage, 'no local corvanti/mcp:latest after the pull');
    engine.notePulled();
    return `${r.result.length} lines`;
  }],
  ['create_and_start_container creates the container on the default volume', () => {
    engine.container = true;  // a failed run can leave a created container behind
    const r = cliOk(state.home, 'create_and_start_container', { machineId: state.id });
    const match = /^Container 'corvanti-mcp' created and started\. ID: ([0-9a-f]{64})$/.exec(r.result);
    assert(match, `answer ${r.stdout}`);
    assert(r.stderr.includes(`[installer] data volume in use: ${DEFAULT_VOLUME} (preserved across updates)\n`),
      `stderr: ${r.stderr}`);
    state.firstContainer = match[1];
    equal(containerEnv('MACHINE_ID'), state.id, 'MACHINE_ID inside');
    equal(dockerOk('exec', CONTAINER, 'cat', '/host/marker.txt'), 'seen from /host\n', '/host/marker.txt');
    equal(containerEnv('CORVANTI_HOST_HOME'), state.home, 'CORVANTI_HOST_HOME');
    return match[1].slice(0, 12);
  }],
  ['check_container_health passes', () => {
    const r = cliOk(state.home, 'check_container_health');
    equal(r.result.passed, true, `health ${r.stdout}`);
    assert(/^Container running and health endpoint OK after \d+\.\ds$/.test(r.result.details), r.result.details);
    return r.result.details;
  }],
  ['get_container_status says running with the volume at /data', () => {
    const r = cliOk(state.home, 'get_container_status');
    equal(r.result.Running, true, 'Running');
    equal(r.result.Status, 'running', 'Status');
    assert(typeof r.result.StartedAt === 'string' && r.result.StartedAt.length > 0, `StartedAt ${r.result.StartedAt}`);
    const data = r.result.Mounts?.find((m) => m.Destination === '/data');
    equal(data?.Name, DEFAULT_VOLUME, 'volume at /data');
    const host = r.result.Mounts?.find((m) => m.Destination === '/host');
    equal(host?.Source, state.home, 'folder at /host');
    equal(host?.RW, false, '/host writable');
  }],
  ['a second create says already running', () => {
    const r = cliOk(state.home, 'create_and_start_container', { machineId: state.id });
    equal(r.result, "Container 'corvanti-mcp' is already running (latest image).", 'answer');
  }],
  ['the server keeps its data and id in /data', () => {
    state.data = randomBytes(256 * 1024);
    run('docker', ['exec', '-i', CONTAINER, 'sh', '-c', 'cat > /data/keep.bin'], { input: state.data });
    // What the server does with the id it is given.
    dockerOk('exec', CONTAINER, 'sh', '-c', 'printf %s "$MACHINE_ID" > /data/.machine_id');
    const back = run('docker', ['exec', CONTAINER, 'cat', '/data/keep.bin'], { binary: true });
    assert(back.code === 0 && Buffer.compare(back.stdout, state.data) === 0, 'keep.bin does not read back');
  }],
  [`a newer server image (${NEWER_VERSION}) is published and pulled`, () => {
    const push = run('bash', [PUSH_SERVER, NEWER_VERSION], { timeout: 600_000 });
    assert(push.code === 0, `push-server.sh ${NEWER_VERSION} exited ${push.code}: ${push.stderr.trim().slice(-2000)}`);
    const r = cliOk(state.home, 'pull_corvanti_image');
    state.newImage = imageId(IMAGE);
    assert(state.newImage && state.newImage !== state.firstImage, `latest is still ${state.newImage}`);
    engine.notePulled();
    equal(dockerOk('inspect', '--format', '{{.Image}}', CONTAINER).trim(), state.firstImage, 'container image');
    return `${r.result.length} lines`;
  }],
  ['create replaces the outdated container on the same volume', () => {
    const r = cliOk(state.home, 'create_and_start_container', { machineId: state.id });
    const match = /^Container 'corvanti-mcp' created and started\. ID: ([0-9a-f]{64})$/.exec(r.result);
    assert(match, `answer ${r.stdout}`);
    assert(match[1] !== state.firstContainer, 'the container id did not change');
    equal(r.stderr.split('\n').filter((l) => l.startsWith('[installer] ')), [
      '[installer] removed outdated container; recreating on latest image',
      `[installer] data volume in use: ${DEFAULT_VOLUME} (preserved across updates)`,
    ], 'progress lines');
    equal(dockerOk('inspect', '--format', '{{.Image}}', CONTAINER).trim(), state.newImage, 'container image');
    equal(containerEnv('CORVANTI_IMAGE_VERSION'), NEWER_VERSION, 'server version');
    equal(corvantiVolumes(), [DEFAULT_VOLUME], 'corvanti volumes');
  }],
  ['the data survived the upgrade byte for byte, with the same machine id', () => {
    const back = run('docker', ['exec', CONTAINER, 'cat', '/data/keep.bin'], { binary: true });
    assert(back.code === 0, `cat keep.bin: ${back.stderr}`);
    assert(Buffer.compare(back.stdout, state.data) === 0, `keep.bin changed (${back.stdout.length} bytes)`);
    equal(dockerOk('exec', CONTAINER, 'cat', '/data/.machine_id'), state.id, '/data/.machine_id');
    const health = cliOk(state.home, 'check_container_health');
    equal(health.result.passed, true, `health ${health.stdout}`);
    // A reinstall on a fresh profile finds the id in the volume.
    const other = newHome('reinstall');
    const again = cliOk(other, 'generate_machine_id');
    equal([again.result.machine_id, again.result.is_new], [state.id, false], 'id after reinstall');
    equal(fs.readFileSync(path.join(other, '.corvanti', '.machine_id'), 'utf8'), state.id, 'copied .machine_id');
    assert(!fs.existsSync(path.join(other, '.corvanti', 'wrapper.json')), 'wrapper.json written for a volume id');
  }],
  ['stop_container stops it, and create starts it again', () => {
    const stopped = cliOk(state.home, 'stop_container');
    equal(stopped.result, "Container 'corvanti-mcp' stopped.", 'stop answer');
    equal(cliOk(state.home, 'get_container_status').result.Running, false, 'Running after stop');
    const r = cliOk(state.home, 'create_and_start_container', { machineId: state.id });
    equal(r.result, "Container 'corvanti-mcp' started successfully.", 'create answer');
    equal(cliOk(state.home, 'get_container_status').result.Running, true, 'Running after start');
    equal(cliOk(state.home, 'check_container_health').result.passed, true, 'health after start');
  }],
  ['a machine whose data lives only in corvanti-data keeps it', () => {
    // Start over from an engine that holds only the older volume name.
    dockerOk('rm', '-f', CONTAINER);
    engine.container = false;
    dockerOk('volume', 'rm', DEFAULT_VOLUME);
    dockerOk('volume', 'create', LEGACY_VOLUME);
    const legacyId = randomBytes(16).toString('hex').toUpperCase();
    dockerOk('run', '--rm', '-v', `${LEGACY_VOLUME}:/data`, 'alpine', 'sh', '-c',
      `printf '%s\\n' ${legacyId} > /data/.machine_id && echo kept > /data/account.db`);

    const home = newHome('legacy');
    const id = cliOk(home, 'generate_machine_id').result;
    equal([id.machine_id, id.is_new], [legacyId, false], 'id read from corvanti-data');
    assert(!volumeExists(DEFAULT_VOLUME), `reading the machine id created an empty '${DEFAULT_VOLUME}'`);
    equal(corvantiVolumes(), [LEGACY_VOLUME], 'corvanti volumes after generate_machine_id');

    engine.container = true;
    const r = cliOk(home, 'create_and_start_container', { machineId: id.machine_id });
    assert(r.stderr.includes(`[installer] data volume in use: ${LEGACY_VOLUME} (preserved across updates)\n`),
      `stderr: ${r.stderr}`);
    const mounts = cliOk(home, 'get_container_status').result.Mounts;
    equal(mounts?.find((m) => m.Destination === '/data')?.Name, LEGACY_VOLUME, 'volume at /data');
    equal(dockerOk('exec', CONTAINER, 'cat', '/data/account.db'), 'kept\n', 'account.db');
    equal(corvantiVolumes(), [LEGACY_VOLUME], 'corvanti volumes after create');
  }],
];

await engine.runSuite(steps);
