#!/usr/bin/env node
// Claude Code registration with the real `claude` command of the npm package
// @anthropic-ai/claude-code (tests/node_modules/.bin first on PATH), under a
// temporary HOME, through corvanti-cli only. Registrations left in the local
// and project scopes beforehand must be gone afterwards, and a second run must
// still leave exactly one registration (user scope). Needs no Docker.
//
//   node tests/e2e/clients/claude_code.mjs path/to/corvanti-cli
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const CLI = process.argv[2];
const HERE = path.dirname(fileURLToPath(import.meta.url));
const BIN = path.resolve(HERE, '..', '..', 'node_modules', '.bin');
const URL_ENTRY = 'http://localhost:4100/mcp';

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

function run(program, args, { env, cwd }) {
  const r = spawnSync(program, args, { env, cwd, encoding: 'utf8', timeout: 120_000 });
  if (r.error) throw new Error(`${program} ${args.join(' ')}: ${r.error.message}`);
  return { code: r.status ?? -1, stdout: r.stdout, stderr: r.stderr };
}

// Every registration named corvanti that claude keeps for this folder: user
// scope (top level of ~/.claude.json), local scope (that file's entry for the
// folder) and project scope (.mcp.json in the folder).
function registrations(home, folder) {
  const found = [];
  const config = path.join(home, '.claude.json');
  if (fs.existsSync(config)) {
    const doc = JSON.parse(fs.readFileSync(config, 'utf8'));
    if (doc.mcpServers?.corvanti) found.push({ scope: 'user', entry: doc.mcpServers.corvanti });
    for (const [project, settings] of Object.entries(doc.projects ?? {})) {
      if (settings?.mcpServers?.corvanti) found.push({ scope: `local (${project})`, entry: settings.mcpServers.corvanti });
    }
  }
  const projectFile = path.join(folder, '.mcp.json');
  if (fs.existsSync(projectFile)) {
    const doc = JSON.parse(fs.readFileSync(projectFile, 'utf8'));
    if (doc.mcpServers?.corvanti) found.push({ scope: 'project', entry: doc.mcpServers.corvanti });
  }
  return found;
}

const results = [];
function check(title, fn) {
  try {
    const note = fn();
    console.log(`ok - ${title}${note ? ` (${note})` : ''}`);
    results.push(true);
  } catch (error) {
    console.log(`not ok - ${title}: ${error?.message ?? error}`);
    results.push(false);
  }
}

assert(CLI && fs.existsSync(CLI), 'usage: claude_code.mjs path/to/corvanti-cli');
assert(fs.existsSync(path.join(BIN, 'claude')),
  `no claude in ${BIN}: run "npm ci --prefix tests" first`);

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvanti claude-code é '));
const env = { ...process.env, HOME: home, CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
  PATH: `${BIN}${path.delimiter}${process.env.PATH ?? ''}` };
delete env.CLAUDE_CONFIG_DIR;
delete env.XDG_CONFIG_HOME;
const folder = home; // the installer's working folder, where claude looks for a project

function configure() {
  const r = run(CLI, ['call', 'configure_client', JSON.stringify({ clientId: 'claude_code' })], { env, cwd: folder });
  assert(r.code === 0, `configure_client exited ${r.code}: ${r.stderr.trim()}`);
  const result = JSON.parse(r.stdout);
  const expected = { client_id: 'claude_code', success: true,
    message: `Claude Code configured successfully. Config written to: ${path.join(home, '.claude.json')}` };
  assert(JSON.stringify(result) === JSON.stringify(expected),
    `result ${JSON.stringify(result)}, expected ${JSON.stringify(expected)}`);
}

function exactlyOneUserRegistration() {
  const found = registrations(home, folder);
  assert(found.length === 1, `registrations: ${JSON.stringify(found)}`);
  assert(found[0].scope === 'user', `scope ${found[0].scope}`);
  assert(found[0].entry.url === URL_ENTRY, `entry ${JSON.stringify(found[0].entry)}`);
  assert(found[0].entry.type === 'http', `entry ${JSON.stringify(found[0].entry)}`);
  return `user scope: ${JSON.stringify(found[0].entry)}`;
}

try {
  check('claude runs offline under the temporary HOME', () => {
    const r = run('claude', ['--version'], { env, cwd: folder });
    assert(r.code === 0, `claude --version exited ${r.code}: ${r.stderr.trim()}`);
    return r.stdout.trim();
  });
  check('older registrations in the local and project scopes are set up', () => {
    for (const scope of ['local', 'project']) {
      const r = run('claude', ['mcp', 'add', '--transport', 'http', 'corvanti', '-s', scope, 'http://localhost:9/old'],
        { env, cwd: folder });
      assert(r.code === 0, `claude mcp add -s ${scope} exited ${r.code}: ${r.stderr.trim()}`);
    }
    const scopes = registrations(home, folder).map((f) => f.scope.split(' ')[0]).sort();
    assert(JSON.stringify(scopes) === '["local","project"]', `scopes ${scopes}`);
  });
  check('configure_client claude_code succeeds', configure);
  check('exactly one registration, in the user scope of .claude.json', exactlyOneUserRegistration);
  check('a second run succeeds', configure);
  check('still exactly one registration', exactlyOneUserRegistration);
} finally {
  fs.rmSync(home, { recursive: true, force: true });
}

const failed = results.filter((r) => !r).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
