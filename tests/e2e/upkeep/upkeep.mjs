#!/usr/bin/env node
// `corvanti-cli status`, `repair` and `uninstall` on a real Docker engine,
// after an installation registered with Cursor, Zed, VS Code and (through the
// real `claude` command, tests/node_modules/.bin first on PATH) Claude Code,
// whose files also hold servers of their own: the server is published on
// loopback only and reached through `localhost` resolving to ::1 first; a
// server made by hand on every address, a stopped server, an entry changed by
// hand and a newer image published are found and put right on the same volume
// with the same machine id and the data byte for byte; uninstall takes out
// exactly what the installer put in, twice, then --purge --yes. The ::1 steps
// run their clients in a mount namespace of their own (unshare, as root).
//
// Needs the engine and registry mirror of tests/e2e/engine/up.sh and the clean
// engine of lib/engine.mjs. Exit code 0 when every check passed.
//
//   node tests/e2e/upkeep/upkeep.mjs path/to/corvanti-cli
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  CONTAINER, Engine, NEWER_VERSION, PUSH_SERVER, check, corvantiVolumes, docker, dockerSucceeds, hasIpv6Loopback,
  imageId, loopbackAddresses, publishedAddresses, run, runIpv6First, same,
} from '../lib/engine.mjs';

const CLI = process.argv[2];
const BIN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'node_modules', '.bin');
const LIST_TOOLS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'clients', 'list_tools.mjs');
const URL_ENTRY = 'http://localhost:4100/mcp';
const VOLUME = 'corvanti_corvanti-data';

const engine = new Engine();
const state = {};

const env = () => ({
  ...process.env,
  HOME: state.home,
  XDG_CONFIG_HOME: path.join(state.home, '.config'),
  PATH: `${BIN}:${process.env.PATH}`,
});

// One corvanti-cli run with --json: its exit code, its JSON and its human lines.
function cli(...args) {
  const r = run(CLI, [...args, '--json'], { env: env() });
  let json = null;
  try { json = JSON.parse(r.stdout); } catch { /* checked below */ }
  check(json && typeof json === 'object', `${args.join(' ')} --json printed no JSON object:\n${r.stdout}\n${r.stderr}`);
  same(json.exit_code, r.code, `${args.join(' ')}: exit_code in the JSON`);
  return { code: r.code, json, human: r.stderr };
}

function expectExit(r, code, what) {
  check(r.code === code, `${what} exited ${r.code}, expected ${code}:\n${r.human}`);
}

// The files of the clients, with servers of their own beside ours.
const files = {
  cursor: () => path.join(state.home, '.cursor', 'mcp.json'),
  zed: () => path.join(state.home, '.config', 'zed', 'settings.json'),
  vscode: () => path.join(state.home, '.config', 'Code', 'User', 'settings.json'),
};
const others = {
  cursor: { mcpServers: { notes: { command: 'notes-server', args: ['--stdio'] } } },
  zed: { theme: 'One Dark', context_servers: { notes: { command: { path: 'notes-server', args: [] } } } },
  vscode: { 'editor.fontSize': 14, mcp: { servers: { notes: { type: 'stdio', command: 'notes-server' } } } },
};
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
// Keys sorted, as the installer's writers keep them.
const sorted = (v) => (Array.isArray(v) ? v.map(sorted)
  : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v);
const sameJson = (actual, expected, what) => same(sorted(actual), sorted(expected), what);

function statusOf() {
  const r = cli('status');
  return r;
}

// The id the running container was given.
function containerMachineId() {
  const vars = JSON.parse(docker('inspect', '--format', '{{json .Config.Env}}', CONTAINER));
  return vars.find((v) => v.startsWith('MACHINE_ID='))?.slice('MACHINE_ID='.length);
}

function machineIdInVolume() {
  return docker('run', '--rm', '-v', `${VOLUME}:/data:ro`, 'alpine', 'cat', '/data/.machine_id').trim();
}

function dataBack() {
  const back = run('docker', ['exec', CONTAINER, 'cat', '/data/keep.bin'], { binary: true });
  check(back.code === 0, `cat /data/keep.bin: ${back.stderr}`);
  return back.stdout;
}

function claudeServers() {
  const r = run(path.join(BIN, 'claude'), ['mcp', 'list'], { env: env() });
  return r.stdout + r.stderr;
}

// The real MCP client and the real `claude`, with `localhost` resolving to
// ::1 first and no fallback to 127.0.0.1 for the Node client.
function sdkIpv6First() {
  return runIpv6First(process.execPath, [LIST_TOOLS, URL_ENTRY], { env: env(), dir: state.home, timeout: 60_000 });
}

function claudeIpv6First() {
  return runIpv6First(path.join(BIN, 'claude'), ['mcp', 'list'],
    { env: { ...env(), CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1' }, dir: state.home, timeout: 120_000 });
}

// A server container made by hand on the installation's volume, published
// as given, without the installer's machine id; healthy before it returns.
async function handMade(...publish) {
  docker('rm', '-f', CONTAINER);
  docker('run', '-d', '--name', CONTAINER, ...publish.flatMap((p) => ['-p', p]), '-v', `${VOLUME}:/data`,
    '-e', 'MCP_TRANSPORT=http', '-e', 'MCP_HTTP_HOST=0.0.0.0', '-e', 'MCP_HTTP_PORT=4100', 'corvanti/mcp:latest');
  const start = Date.now();
  while (run('docker', ['exec', CONTAINER, 'wget', '-q', '-O', '-', '--timeout=5', 'http://127.0.0.1:4100/health'])
    .code !== 0) {
    check(Date.now() - start < 60_000, 'the hand-made container did not answer its health check within 60 s');
    await new Promise((r) => setTimeout(r, 250));
  }
}

const steps = [
  ['the engine is clean enough to run on', () => {
    check(CLI && fs.existsSync(CLI), `usage: upkeep.mjs CORVANTI_CLI (got ${CLI})`);
    return engine.claim();
  }],
  ['install registers with every installed client and reports changed', () => {
    state.home = engine.tempDir('upkeep');
    for (const [id, file] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(file()), { recursive: true });
      // In the form the writers write, so that taking our entry out again gives back the same bytes.
      fs.writeFileSync(file(), JSON.stringify(sorted(others[id]), null, 2));
    }
    state.before = Object.fromEntries(Object.entries(files).map(([id, file]) => [id, fs.readFileSync(file())]));
    engine.container = true;
    const r = cli('install', '--clients', 'cursor,zed,vscode,claude_code');
    engine.notePulled();
    expectExit(r, 0, 'install');
    same([r.json.command, r.json.outcome, r.json.changed], ['install', 'changed', true], 'install outcome');
    check(r.json.steps.some((s) => s.outcome === 'changed'), JSON.stringify(r.json.steps));
    state.id = fs.readFileSync(path.join(state.home, '.corvanti', '.machine_id'), 'utf8').trim();
    check(/^[0-9a-f]{32}$/.test(state.id), `machine id ${state.id}`);
    // Kept in the data volume, as the server keeps it (the stand-in does not).
    docker('exec', CONTAINER, 'sh', '-c', `printf %s ${state.id} > /data/.machine_id`);
    check(claudeServers().includes('corvanti'), claudeServers());
  }],
  ['status: healthy and registered (exit 0), and asks nothing to change', () => {
    const r = statusOf();
    expectExit(r, 0, 'status');
    same([r.json.outcome, r.json.changed], ['ok', false], 'status outcome');
    same([r.json.container.running, r.json.container.healthy, r.json.container.image], [true, true, 'current'],
      'container');
    same([r.json.volume, r.json.machine_id], [VOLUME, state.id], 'volume and machine id');
    for (const id of ['cursor', 'zed', 'vscode', 'claude_code']) {
      same(r.json.clients.find((c) => c.id === id)?.entry, 'written', `${id} entry`);
    }
  }],
  ['published on loopback only; the MCP client and claude reach it through localhost resolving to ::1 first',
    async () => {
      same(publishedAddresses(), await loopbackAddresses(), 'host addresses of docker port');
      if (!(await hasIpv6Loopback())) return 'skipped the ::1 clients: this machine has no IPv6 loopback';
      const sdk = sdkIpv6First();
      check(sdk.code === 0, `the MCP client through ::1 failed: ${sdk.stderr}`);
      check(sdk.stdout.startsWith('localhost -> ::1: '), sdk.stdout);
      const claude = claudeIpv6First();
      check(claude.code === 0, `claude mcp list exited ${claude.code}: ${claude.stdout}${claude.stderr}`);
      check(claude.stdout.includes(`corvanti: ${URL_ENTRY} (HTTP) - \u2714 Connected`), claude.stdout);
      return sdk.stdout.trim();
    }],
  ['published on 127.0.0.1 alone (by hand), a client taking ::1 first finds nothing there', async () => {
    if (!(await hasIpv6Loopback())) return 'skipped: this machine has no IPv6 loopback';
    await handMade('127.0.0.1:4100:4100');
    const sdk = sdkIpv6First();
    check(sdk.code !== 0 && sdk.stderr.includes('ECONNREFUSED ::1:4100'), `${sdk.code}: ${sdk.stdout}${sdk.stderr}`);
    return sdk.stderr.trim();
  }],
  ['made by hand with -p 4100:4100 on the volume: status names it, repair remakes it on loopback, same volume and id',
    async () => {
      await handMade('4100:4100');
      same(publishedAddresses(), ['0.0.0.0', '::'], 'host addresses of the hand-made container');
      const found = statusOf();
      expectExit(found, 1, 'status');
      same([found.json.outcome, found.json.container.published], ['drift', 'network'], 'outcome and publication');
      const last = found.human.trim().split('\n').at(-1);
      check(last.includes("the server's port is published beyond this computer"), last);
      const fixed = cli('repair');
      expectExit(fixed, 0, 'repair');
      same([fixed.json.outcome, fixed.json.changed], ['changed', true], 'repair outcome');
      same(publishedAddresses(), await loopbackAddresses(), 'host addresses after the repair');
      const after = statusOf();
      expectExit(after, 0, 'status after repair');
      same([after.json.container.published, after.json.volume, after.json.machine_id], ['loopback', VOLUME, state.id],
        'publication, volume and machine id');
      same(containerMachineId(), state.id, 'the container\'s MACHINE_ID');
      if (await hasIpv6Loopback()) check(sdkIpv6First().code === 0, 'the MCP client through ::1 after the repair');
    }],
  ['a server stopped by hand: status exit 1 naming it, repair brings it back on the same volume and id', () => {
    docker('stop', CONTAINER);
    const found = statusOf();
    expectExit(found, 1, 'status');
    same(found.json.outcome, 'drift', 'outcome');
    check(found.human.includes(`Server container '${CONTAINER}': stopped`), found.human);
    const fixed = cli('repair');
    expectExit(fixed, 0, 'repair');
    same([fixed.json.outcome, fixed.json.changed], ['changed', true], 'repair outcome');
    const after = statusOf();
    expectExit(after, 0, 'status after repair');
    same([after.json.volume, after.json.machine_id], [VOLUME, state.id], 'volume and machine id');
    same(containerMachineId(), state.id, 'the container\'s MACHINE_ID');
  }],
  ['an entry changed by hand: status shows the difference, repair restores it', () => {
    const doc = readJson(files.cursor());
    const written = doc.mcpServers.corvanti;
    doc.mcpServers.corvanti = { url: 'http://localhost:4200/mcp' };
    fs.writeFileSync(files.cursor(), JSON.stringify(doc, null, 2));
    const found = statusOf();
    expectExit(found, 1, 'status');
    const cursor = found.json.clients.find((c) => c.id === 'cursor');
    sameJson([cursor.entry, cursor.found, cursor.expected], ['differs', { url: 'http://localhost:4200/mcp' }, written],
      'cursor');
    check(found.human.includes('http://localhost:4200/mcp'), found.human);
    expectExit(cli('repair'), 0, 'repair');
    sameJson(readJson(files.cursor()).mcpServers, { ...others.cursor.mcpServers, corvanti: written }, 'cursor servers');
  }],
  ['a second repair finds nothing to do', () => {
    const r = cli('repair');
    expectExit(r, 0, 'repair');
    same([r.json.outcome, r.json.changed], ['ok', false], 'repair outcome');
    check(r.human.includes('Nothing to repair'), r.human);
  }],
  [`a newer image (${NEWER_VERSION}): status says outdated, repair upgrades on the same volume, data byte for byte`, () => {
    state.data = randomBytes(128 * 1024);
    run('docker', ['exec', '-i', CONTAINER, 'sh', '-c', 'cat > /data/keep.bin'], { input: state.data });
    const oldImage = imageId('corvanti/mcp:latest');
    const push = run('bash', [PUSH_SERVER, NEWER_VERSION]);
    check(push.code === 0, `push-server.sh ${NEWER_VERSION} exited ${push.code}: ${push.stderr.trim().slice(-2000)}`);
    const found = statusOf();
    engine.notePulled();
    expectExit(found, 1, 'status');
    same(found.json.container.image, 'outdated', 'image');
    check(found.human.includes('image outdated'), found.human);
    expectExit(cli('repair'), 0, 'repair');
    const newImage = imageId('corvanti/mcp:latest');
    check(newImage !== oldImage, 'latest did not move');
    same(docker('inspect', '--format', '{{.Image}}', CONTAINER).trim(), newImage, 'container image');
    check(Buffer.compare(dataBack(), state.data) === 0, 'keep.bin changed');
    const after = statusOf();
    expectExit(after, 0, 'status after the upgrade');
    same([after.json.volume, after.json.machine_id], [VOLUME, state.id], 'volume and machine id');
    same(containerMachineId(), state.id, 'the container\'s MACHINE_ID');
  }],
  ['uninstall: no container, no corvanti entry, the other servers as they were, volume and id kept', () => {
    const r = cli('uninstall');
    expectExit(r, 0, 'uninstall');
    same([r.json.outcome, r.json.changed], ['changed', true], 'uninstall outcome');
    same(dockerSucceeds('container', 'inspect', CONTAINER), false, 'container exists');
    for (const [id, file] of Object.entries(files)) {
      sameJson(readJson(file()), others[id], `${id} file`);
      check(Buffer.compare(fs.readFileSync(file()), state.before[id]) === 0,
        `${id} is not byte for byte as it was:\n${fs.readFileSync(file(), 'utf8')}`);
    }
    check(!claudeServers().includes('corvanti'), `claude still lists it:\n${claudeServers()}`);
    same(corvantiVolumes(), [VOLUME], 'volumes');
    same(machineIdInVolume(), state.id, 'machine id in the volume');
    same(r.json.kept.volume, VOLUME, 'kept volume');
    check(r.human.includes(`docker volume rm ${VOLUME}`), r.human);
  }],
  ['uninstall again: nothing to do, exit 0', () => {
    const r = cli('uninstall');
    expectExit(r, 0, 'uninstall');
    same([r.json.outcome, r.json.changed], ['ok', false], 'outcome');
    check(r.human.includes('Nothing to uninstall'), r.human);
  }],
  ['--purge needs --yes; --purge --yes removes the volume and the configuration folder', () => {
    const refused = run(CLI, ['uninstall', '--purge'], { env: env() });
    same(refused.code, 2, 'exit of --purge alone');
    check(refused.stderr.includes('add --yes'), refused.stderr);
    same(corvantiVolumes(), [VOLUME], 'volumes after the refusal');
    const r = cli('uninstall', '--purge', '--yes');
    expectExit(r, 0, 'uninstall --purge --yes');
    same(corvantiVolumes(), [], 'volumes');
    same(fs.existsSync(path.join(state.home, '.corvanti')), false, '.corvanti exists');
  }],
];

await engine.runSuite(steps);
