// What an end-to-end suite that installs the server needs of the engine: the
// commands, the refusal to run on an engine that holds anything of the
// installer's, and putting the engine back as it was found.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { finish, printLogs, runSteps } from './steps.mjs';

export const CONTAINER = 'corvanti-mcp';
export const IMAGE = 'corvanti/mcp:latest';
export const PUSH_SERVER = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'engine', 'push-server.sh');
export const NEWER_VERSION = process.env.CORVANTI_E2E_NEWER_VERSION ?? '1.1.0';
// The volume names the installer looks for by name, none of which may exist
// when a suite starts.
export const VOLUMES = ['corvanti_corvanti-data', 'corvanti-data', 'corvanti-mcp-data'];

export function run(program, args, { input, env, timeout = 600_000, binary = false } = {}) {
  const r = spawnSync(program, args, {
    input, env: env ?? process.env, timeout, maxBuffer: 64 << 20, encoding: binary ? 'buffer' : 'utf8',
  });
  if (r.error) throw new Error(`${program} ${args.join(' ')}: ${r.error.message}`);
  return { code: r.status ?? -1, stdout: r.stdout, stderr: binary ? r.stderr.toString() : r.stderr };
}

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

export function same(actual, expected, what) {
  check(JSON.stringify(actual) === JSON.stringify(expected),
    `${what}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}

// A docker command that must succeed; its standard output.
export function docker(...args) {
  const r = run('docker', args);
  check(r.code === 0, `docker ${args.join(' ')} exited ${r.code}: ${r.stderr.trim()}`);
  return r.stdout;
}

export const dockerSucceeds = (...args) => run('docker', args).code === 0;

export function imageId(ref) {
  const r = run('docker', ['image', 'inspect', '--format', '{{.Id}}', ref]);
  return r.code === 0 ? r.stdout.trim() : null;
}

export function corvantiVolumes() {
  return docker('volume', 'ls', '--format', '{{.Name}}').split('\n').filter((n) => n.includes('corvanti')).sort();
}

// Whether this machine has the IPv6 loopback address: something can listen on ::1.
export function hasIpv6Loopback() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen({ host: '::1', port: 0 }, () => server.close(() => resolve(true)));
  });
}

// The host addresses `docker port` lists for the container ("127.0.0.1",
// "::1", "0.0.0.0", "::"), sorted.
export function publishedAddresses(container = CONTAINER) {
  return docker('port', container).split('\n').filter(Boolean).map((line) => {
    const hostPort = line.split(' -> ')[1] ?? line;
    const address = hostPort.slice(0, hostPort.lastIndexOf(':'));
    return address.replace(/^\[(.*)\]$/, '$1');
  }).sort();
}

// The addresses the installer publishes the server on here: loopback only,
// IPv6's where the machine has it.
export async function loopbackAddresses() {
  return (await hasIpv6Loopback()) ? ['127.0.0.1', '::1'] : ['127.0.0.1'];
}

// Runs a client whose name `localhost` resolves to ::1 first, as on systems
// whose hosts file lists `::1 localhost` first, and whose Node takes only the
// first address (as Node 17 to 19 did; later ones fall back to the next after
// a failure): in a mount namespace of its own, a hosts file saying so is
// bound over /etc/hosts. The machine's own /etc/hosts stays as it is.
export function runIpv6First(program, args, { env, dir, timeout } = {}) {
  const hosts = path.join(dir, 'hosts-ipv6-first');
  fs.writeFileSync(hosts, '::1 localhost\n127.0.0.1 localhost\n');
  const options = [env?.NODE_OPTIONS, '--no-network-family-autoselection'].filter(Boolean).join(' ');
  return run('unshare', ['-m', 'sh', '-c', 'mount --bind "$0" /etc/hosts && exec "$@"', hosts, program, ...args],
    { env: { ...(env ?? process.env), NODE_OPTIONS: options }, timeout });
}

function portTaken(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// One suite's hold on the engine: what it found, and what it made.
export class Engine {
  before = null;
  container = false;
  pulled = new Set();
  dirs = [];

  // Refuses, touching nothing, unless the engine has no server container, no
  // volume whose name holds "corvanti" and port 4100 is free.
  async claim() {
    const info = run('docker', ['info', '--format', '{{.ServerVersion}}']);
    check(info.code === 0, `no Docker engine answers (run tests/e2e/engine/up.sh): ${info.stderr.trim()}`);
    check(!dockerSucceeds('container', 'inspect', CONTAINER),
      `a container '${CONTAINER}' already exists; this suite will not touch it. Remove it yourself or use another engine.`);
    const volumes = corvantiVolumes();
    check(volumes.length === 0,
      `volumes whose names hold "corvanti" already exist (${volumes.join(', ')}); the installer would select them, ` +
      'so this suite will not run. Remove them yourself or use another engine.');
    check(!(await portTaken(4100)), 'port 4100 is taken on this machine');
    this.before = { image: imageId(IMAGE), alpine: imageId('alpine:latest') };
    return `engine ${info.stdout.trim()}`;
  }

  // Notes the image `corvanti/mcp:latest` names now, to be dropped at the end
  // unless it was there before.
  notePulled() {
    const id = imageId(IMAGE);
    if (id && id !== this.before.image) this.pulled.add(id);
    return id;
  }

  // A temporary folder removed at the end.
  tempDir(label) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), `corvanti-${label}-`));
    this.dirs.push(dir);
    return dir;
  }

  // Removes what the suite made and puts the image tags back; the problems met.
  restore() {
    const problems = [];
    const attempt = (what, fn) => {
      try { fn(); } catch (error) { problems.push(`${what}: ${error.message}`); }
    };
    if (this.container && dockerSucceeds('container', 'inspect', CONTAINER)) {
      attempt(`rm ${CONTAINER}`, () => docker('rm', '-f', CONTAINER));
    }
    if (this.before) {
      for (const volume of VOLUMES) {
        if (dockerSucceeds('volume', 'inspect', volume)) attempt(`volume rm ${volume}`, () => docker('volume', 'rm', volume));
      }
    }
    if (this.pulled.size > 0) {
      attempt(`rmi ${IMAGE}`, () => { if (imageId(IMAGE)) docker('rmi', IMAGE); });
      for (const id of this.pulled) {
        if (id !== this.before.image && imageId(id)) attempt(`rmi ${id}`, () => docker('rmi', id));
      }
      if (this.before.image && imageId(this.before.image)) {
        attempt(`tag ${IMAGE}`, () => docker('tag', this.before.image, IMAGE));
      }
    }
    if (this.before && !this.before.alpine && imageId('alpine:latest')) {
      attempt('rmi alpine', () => docker('rmi', 'alpine:latest'));
    }
    for (const dir of this.dirs) fs.rmSync(dir, { recursive: true, force: true });
    if (this.before) {
      attempt('engine left as found', () => {
        same(dockerSucceeds('container', 'inspect', CONTAINER), false, `${CONTAINER} exists`);
        same(corvantiVolumes(), [], 'corvanti volumes left');
        same(imageId(IMAGE), this.before.image, `${IMAGE} id`);
        same(imageId('alpine:latest'), this.before.alpine, 'alpine id');
      });
    }
    return problems;
  }

  // Runs the steps (the first should claim the engine), stopping at the first
  // failure, then restores the engine and ends the process with the summary.
  async runSuite(steps) {
    const counts = await runSteps(steps, {
      stopAtFirstFailure: true,
      onFatal: () => this.container && printLogs(CONTAINER, run('docker', ['logs', '--tail', '20', CONTAINER])),
    });
    const problems = this.restore();
    if (problems.length === 0) {
      console.log('ok - left the engine as it was found');
      counts.passed++;
    } else {
      console.log(`not ok - cleanup: ${problems.join('; ')}`);
      counts.failed++;
    }
    finish(counts);
  }
}
