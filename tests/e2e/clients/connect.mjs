#!/usr/bin/env node
// The files the installer writes, read and used by a real MCP client
// (@modelcontextprotocol/sdk) the way each AI client uses them:
//   Cursor          mcpServers.corvanti.url  -> Streamable HTTP
//   Claude Desktop  mcpServers.corvanti      -> stdio: command + args as
//                   written, env merged over the default environment
// Both must list the server's tools. The files come from corvanti-cli
// configure_client under a temporary HOME and XDG_CONFIG_HOME.
//
// Needs the engine and registry mirror of tests/e2e/engine/up.sh and the
// server running as container corvanti-mcp on port 4100. When no such
// container exists this script starts one itself and removes it at the end
// (and puts the local corvanti/mcp:latest tag back where it was); when one
// exists that it did not create, it stops, touching nothing.
//
//   node tests/e2e/clients/connect.mjs path/to/corvanti-cli
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { finish, printLogs, runSteps } from '../lib/steps.mjs';

const CLI = process.argv[2];
const CONTAINER = 'corvanti-mcp';
const IMAGE = 'corvanti/mcp:latest';
const HEALTH = ['exec', CONTAINER, 'wget', '-q', '-O', '-', '--timeout=5', 'http://127.0.0.1:4100/health'];
const LAUNCH_ARGS = ['exec', '-i', CONTAINER, 'node', '/app/dist/index.js'];
const OVERALL_LIMIT_MS = 240_000;

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

function run(program, args, { env, timeout = 180_000 } = {}) {
  const r = spawnSync(program, args, { env: env ?? process.env, encoding: 'utf8', timeout, maxBuffer: 16 << 20 });
  if (r.error) throw new Error(`${program} ${args.join(' ')}: ${r.error.message}`);
  return { code: r.status ?? -1, stdout: r.stdout, stderr: r.stderr };
}

function docker(...args) { return run('docker', args); }

function dockerOk(...args) {
  const r = docker(...args);
  if (r.code !== 0) throw new Error(`docker ${args.join(' ')} exited ${r.code}: ${r.stderr.trim()}`);
  return r.stdout;
}

function imageId(ref) {
  const r = docker('image', 'inspect', '--format', '{{.Id}}', ref);
  return r.code === 0 ? r.stdout.trim() : null;
}

function portTaken(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Connects with the transport, lists the tools, closes.
async function listTools(transport) {
  const client = new Client({ name: 'corvanti-e2e-clients', version: '1.0.0' });
  await client.connect(transport);
  try {
    const names = (await client.listTools()).tools.map((t) => t.name).sort();
    assert(names.includes('ping'), `tools listed: ${names.join(', ')}`);
    const pong = await client.callTool({ name: 'ping', arguments: {} });
    assert(pong.content?.[0]?.text === 'pong', `ping answered ${JSON.stringify(pong)}`);
    return names;
  } finally {
    await client.close();
  }
}

// ---- the server ------------------------------------------------------------------
const created = { container: false, tagBefore: undefined };

async function ensureServer() {
  const existing = docker('container', 'inspect', CONTAINER);
  if (existing.code === 0) {
    throw new Error(`a container named ${CONTAINER} already exists and this test did not create it; ` +
      `remove it (docker rm -f ${CONTAINER}) or stop what uses it, then run again`);
  }
  assert(!(await portTaken(4100)), 'port 4100 is already taken on 127.0.0.1; free it and run again');
  created.tagBefore = imageId(IMAGE);
  dockerOk('pull', IMAGE);
  created.container = true; // a failed run can still leave a created container
  // Published on loopback only.
  dockerOk('run', '-d', '--name', CONTAINER, '-p', '127.0.0.1:4100:4100', '-e', 'MCP_TRANSPORT=http',
    '-e', 'MCP_HTTP_HOST=0.0.0.0', '-e', 'MCP_HTTP_PORT=4100', IMAGE);
  const start = Date.now();
  for (;;) {
    const r = docker(...HEALTH);
    if (r.code === 0) return `healthy after ${((Date.now() - start) / 1000).toFixed(1)} s`;
    assert(Date.now() - start < 60_000, `no healthy answer within 60 s: ${r.stderr.trim()}`);
    await sleep(250);
  }
}

function cleanup() {
  const problems = [];
  if (created.container) {
    const r = docker('rm', '-f', CONTAINER);
    if (r.code !== 0 && !/No such container/i.test(r.stderr)) problems.push(`rm ${CONTAINER}: ${r.stderr.trim()}`);
    created.container = false;
    // Put the local tag back where it was before the pull.
    const now = imageId(IMAGE);
    if (created.tagBefore === null && now) {
      const t = docker('rmi', IMAGE);
      if (t.code !== 0) problems.push(`rmi ${IMAGE}: ${t.stderr.trim()}`);
    } else if (created.tagBefore && now && now !== created.tagBefore) {
      const t = docker('tag', created.tagBefore, IMAGE);
      if (t.code !== 0) problems.push(`tag ${IMAGE}: ${t.stderr.trim()}`);
      docker('rmi', now);
    }
  }
  return problems;
}

// ---- the checks ------------------------------------------------------------------
assert(CLI && fs.existsSync(CLI), 'usage: connect.mjs path/to/corvanti-cli');
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvanti clients é '));
const xdg = path.join(home, 'xdg config');
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: xdg };

function configure(id) {
  const r = run(CLI, ['call', 'configure_client', JSON.stringify({ clientId: id })], { env });
  assert(r.code === 0, `configure_client ${id} exited ${r.code}: ${r.stderr.trim()}`);
  const result = JSON.parse(r.stdout);
  assert(result.success === true, `configure_client ${id}: ${r.stdout.trim()}`);
}

function entryIn(file) {
  assert(fs.existsSync(file), `${file} was not written`);
  const entry = JSON.parse(fs.readFileSync(file, 'utf8')).mcpServers?.corvanti;
  assert(entry, `${file} has no mcpServers.corvanti`);
  return entry;
}

const steps = [
  ['the server runs as corvanti-mcp on port 4100', ensureServer, true],
  ['configure_client cursor and claude_desktop under a temporary HOME', () => {
    configure('cursor');
    configure('claude_desktop');
  }, true],
  ['Cursor: the URL entry, over Streamable HTTP', async () => {
    const entry = entryIn(path.join(home, '.cursor', 'mcp.json'));
    assert(JSON.stringify(entry) === JSON.stringify({ url: 'http://localhost:4100/mcp' }), JSON.stringify(entry));
    const names = await listTools(new StreamableHTTPClientTransport(new URL(entry.url)));
    return `${names.length} tools: ${names.join(', ')}`;
  }],
  ['Claude Desktop: the stdio entry, command and args as written', async () => {
    const entry = entryIn(path.join(xdg, 'Claude', 'claude_desktop_config.json'));
    assert(entry.command === 'docker' && JSON.stringify(entry.args) === JSON.stringify(LAUNCH_ARGS),
      JSON.stringify(entry));
    const names = await listTools(new StdioClientTransport({
      command: entry.command, args: entry.args, env: { ...getDefaultEnvironment(), ...entry.env }, stderr: 'pipe',
    }));
    return `${names.length} tools: ${names.join(', ')}`;
  }],
];

const guard = setTimeout(() => {
  console.log(`not ok - exceeded ${OVERALL_LIMIT_MS / 1000} s`);
  for (const p of cleanup()) console.log(`# cleanup: ${p}`);
  fs.rmSync(home, { recursive: true, force: true });
  console.log('0 passed, 1 failed');
  process.exit(1);
}, OVERALL_LIMIT_MS);

const counts = await runSteps(steps, {
  onFatal: () => created.container && printLogs(CONTAINER, docker('logs', '--tail', '20', CONTAINER)),
});
clearTimeout(guard);
for (const p of cleanup()) {
  console.log(`not ok - cleanup: ${p}`);
  counts.failed++;
}
fs.rmSync(home, { recursive: true, force: true });
finish(counts);
