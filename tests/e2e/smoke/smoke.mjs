#!/usr/bin/env node
// Smoke test of the end-to-end engine and the stand-in server image: with
// tests/e2e/engine/up.sh done, pulls the images from the mirror, runs a
// throwaway server container the way the installer configures one, and talks
// to it the ways the installer and the AI clients do. Removes exactly what it
// created. Exit code 0 when every check passed.
//
//   node tests/e2e/smoke/smoke.mjs
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import net from 'node:net';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { finish, printLogs, runSteps } from '../lib/steps.mjs';

// Neither name holds "corvanti", so the installer's volume search never sees them.
const NAME = `e2e-smoke-${process.pid}`;
const VOLUME = `${NAME}-data`;
const MACHINE_ID = randomBytes(16).toString('hex');
const HEALTH = ['wget', '-q', '-O', '-', '--timeout=5', 'http://127.0.0.1:4100/health'];
const OVERALL_LIMIT_MS = 240_000;

function docker(args, { timeout = 60_000 } = {}) {
  return new Promise((resolve) => {
    execFile('docker', args, { timeout, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === 'number' ? error.code : -1) : 0;
      resolve({ code, stdout, stderr: stderr || (error && code === -1 ? String(error.message) : '') });
    });
  });
}

async function dockerOk(args, options) {
  const r = await docker(args, options);
  if (r.code !== 0) throw new Error(`docker ${args.join(' ')} exited ${r.code}: ${r.stderr.trim()}`);
  return r.stdout;
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

function freeLoopbackPort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function parseInfo(result) {
  const item = result.content?.find((c) => c.type === 'text');
  assert(item, `server_info returned no text: ${JSON.stringify(result)}`);
  return JSON.parse(item.text);
}

async function exerciseClient(transport, expectedTransport) {
  const client = new Client({ name: 'corvanti-smoke', version: '1.0.0' });
  await client.connect(transport);
  try {
    const names = (await client.listTools()).tools.map((t) => t.name).sort();
    assert(['echo', 'ping', 'server_info'].every((n) => names.includes(n)), `tools listed: ${names.join(', ')}`);
    const pong = await client.callTool({ name: 'ping', arguments: {} });
    assert(pong.content?.[0]?.text === 'pong', `ping answered ${JSON.stringify(pong)}`);
    const info = parseInfo(await client.callTool({ name: 'server_info', arguments: {} }));
    assert(info.transport === expectedTransport, `transport ${info.transport}, expected ${expectedTransport}`);
    assert(info.machineId === MACHINE_ID, `machineId ${info.machineId}, expected ${MACHINE_ID}`);
    assert(info.dataWritable === true, 'server sees /data as not writable');
    return `${names.length} tools, version ${info.version}`;
  } finally {
    await client.close();
  }
}

// --- checks -----------------------------------------------------------------
const created = { container: false, volume: false };
let port;

const steps = [
  // [title, fn, fatal]: a failed fatal step skips everything after it.
  ['pull corvanti/mcp:latest from the mirror', () => dockerOk(['pull', 'corvanti/mcp:latest'], { timeout: 180_000 }).then(() => ''), true],
  ['pull alpine from the mirror', () => dockerOk(['pull', 'alpine'], { timeout: 60_000 }).then(() => ''), true],
  ['run a server container with the installer\'s environment', async () => {
    assert((await docker(['volume', 'inspect', VOLUME])).code !== 0, `volume ${VOLUME} already exists`);
    await dockerOk(['volume', 'create', VOLUME]);
    created.volume = true;
    port = await freeLoopbackPort();
    created.container = true; // a failed run can still leave a created container
    const id = await dockerOk([
      'run', '-d', '--name', NAME, '-p', `127.0.0.1:${port}:4100`, '-v', `${VOLUME}:/data`,
      '-e', 'MCP_TRANSPORT=http', '-e', 'MCP_HTTP_HOST=0.0.0.0', '-e', 'MCP_HTTP_PORT=4100',
      '-e', `MACHINE_ID=${MACHINE_ID}`, 'corvanti/mcp:latest',
    ]);
    return `${NAME} ${id.trim().slice(0, 12)} on 127.0.0.1:${port}`;
  }, true],
  ['health answers through docker exec wget --timeout=5', async () => {
    const start = Date.now();
    for (;;) {
      const r = await docker(['exec', NAME, ...HEALTH]);
      if (r.code === 0) {
        assert(JSON.parse(r.stdout).status === 'ok', `health body ${r.stdout}`);
        return `after ${((Date.now() - start) / 1000).toFixed(1)} s`;
      }
      assert(Date.now() - start < 30_000, `no healthy answer within 30 s; last: ${r.stderr.trim()}`);
      await sleep(250);
    }
  }, true],
  ['wget fails for a port nobody listens on, and inside sh -c works', async () => {
    const closed = await docker(['exec', NAME, 'wget', '-q', '-O', '-', '--timeout=5', 'http://127.0.0.1:4101/health']);
    assert(closed.code !== 0, 'wget to a closed port exited 0');
    const viaShell = await docker(['exec', NAME, 'sh', '-c', HEALTH.join(' ')]);
    assert(viaShell.code === 0, `sh -c wget exited ${viaShell.code}: ${viaShell.stderr.trim()}`);
  }],
  ['wget --timeout ends a request that gets no answer', async () => {
    // A listener on the container's loopback that accepts and never answers.
    await dockerOk(['exec', '-d', NAME, 'node', '-e',
      "require('net').createServer(() => {}).listen(4102, '127.0.0.1')"]);
    await sleep(500);
    const start = Date.now();
    const r = await docker(['exec', NAME, 'wget', '-q', '-O', '-', '--timeout=2', 'http://127.0.0.1:4102/']);
    const seconds = (Date.now() - start) / 1000;
    assert(r.code !== 0, 'wget against a silent listener exited 0');
    assert(seconds >= 1.5 && seconds < 10, `took ${seconds.toFixed(1)} s with --timeout=2`);
    return `exit ${r.code} after ${seconds.toFixed(1)} s`;
  }],
  ['MCP over Streamable HTTP on the published port', () =>
    exerciseClient(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)), 'http')],
  ['MCP over stdio through docker exec -i', () =>
    exerciseClient(new StdioClientTransport({
      command: 'docker', args: ['exec', '-i', NAME, 'node', '/app/dist/index.js'], stderr: 'pipe',
    }), 'stdio')],
  ['GET / is the HTML dashboard, GET /health is 200', async () => {
    const page = await fetch(`http://127.0.0.1:${port}/`);
    const body = await page.text();
    assert(page.status === 200, `GET / status ${page.status}`);
    assert(/^text\/html/.test(page.headers.get('content-type') ?? ''), `GET / type ${page.headers.get('content-type')}`);
    assert(/<html[\s>]/i.test(body), 'GET / body is not an HTML page');
    const health = await fetch(`http://127.0.0.1:${port}/health`);
    assert(health.status === 200, `GET /health status ${health.status}`);
  }],
  ['a file written to /data is read back by alpine cat from a read-only mount', async () => {
    const content = `smoke ${MACHINE_ID}`;
    await dockerOk(['exec', NAME, 'sh', '-c', `printf %s '${content}' > /data/.machine_id`]);
    const out = await dockerOk(['run', '--rm', '-v', `${VOLUME}:/data:ro`, 'alpine', 'cat', '/data/.machine_id']);
    assert(out === content, `cat printed ${JSON.stringify(out)}`);
    const write = await docker(['run', '--rm', '-v', `${VOLUME}:/data:ro`, 'alpine', 'sh', '-c', 'echo x > /data/y']);
    assert(write.code !== 0, 'writing to the read-only mount succeeded');
  }],
];

async function cleanup() {
  const problems = [];
  if (created.container) {
    const r = await docker(['rm', '-f', NAME]);
    if (r.code !== 0 && !/No such container/i.test(r.stderr)) problems.push(`rm ${NAME}: ${r.stderr.trim()}`);
  }
  if (created.volume) {
    const r = await docker(['volume', 'rm', VOLUME]);
    if (r.code !== 0) problems.push(`volume rm ${VOLUME}: ${r.stderr.trim()}`);
  }
  created.container = created.volume = false;
  return problems;
}

const guard = setTimeout(async () => {
  console.log(`not ok - smoke test exceeded ${OVERALL_LIMIT_MS / 1000} s`);
  await cleanup();
  console.log('0 passed, 1 failed');
  process.exit(1);
}, OVERALL_LIMIT_MS);

const counts = await runSteps(steps, {
  onFatal: async () => created.container && printLogs(NAME, await docker(['logs', '--tail', '20', NAME])),
});

const made = [created.container && `container ${NAME}`, created.volume && `volume ${VOLUME}`].filter(Boolean);
const problems = await cleanup();
if (problems.length === 0) {
  console.log(`ok - left nothing behind${made.length ? ` (removed ${made.join(' and ')})` : ''}`);
  counts.passed++;
} else {
  console.log(`not ok - cleanup: ${problems.join('; ')}`);
  counts.failed++;
}
clearTimeout(guard);
finish(counts);
