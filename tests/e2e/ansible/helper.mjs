#!/usr/bin/env node
// What ansible_test.sh needs of node: the engine claim and clean-up of the
// other real-engine suites (lib/engine.mjs), and one line read from the output
// of ansible-playbook's json callback.
//
//   helper.mjs claim              refuses unless the engine is clean; prints what to restore
//   helper.mjs restore STATE      removes the container, volumes and images the runs made
//   helper.mjs result FILE        "changed=yes|no failures=N status=OUTCOME install=OUTCOME|none"
import fs from 'node:fs';
import { Engine } from '../lib/engine.mjs';

const [command, arg] = process.argv.slice(2);

async function claim() {
  const engine = new Engine();
  const note = await engine.claim();
  console.error(`# ${note}`);
  console.log(JSON.stringify(engine.before));
}

function restore() {
  const engine = new Engine();
  engine.before = JSON.parse(arg);
  engine.container = true;
  engine.notePulled();
  const problems = engine.restore();
  for (const problem of problems) console.error(`# ${problem}`);
  process.exitCode = problems.length === 0 ? 0 : 1;
}

// The play's summary, and the reports the test playbook's last task shows; the
// results of failed tasks go to stderr as comment lines.
function result() {
  const text = fs.readFileSync(arg, 'utf8');
  const output = JSON.parse(text.slice(text.indexOf('{')));
  const stats = output.stats?.localhost ?? {};
  let reports = {};
  for (const play of output.plays ?? []) {
    for (const { task, hosts } of play.tasks) {
      const host = hosts.localhost ?? {};
      if (task.name === 'Show the reports') reports = host.msg;
      if (host.failed) console.error(`# failed: ${task.name}: ${JSON.stringify(host).replace(/\n/g, '\n#   ')}`);
    }
  }
  console.log([
    `changed=${stats.changed > 0 ? 'yes' : 'no'}`,
    `failures=${(stats.failures ?? 0) + (stats.unreachable ?? 0)}`,
    `status=${reports.status?.outcome ?? 'none'}`,
    `install=${reports.install?.outcome ?? 'none'}`,
  ].join(' '));
}

try {
  if (command === 'claim') await claim();
  else if (command === 'restore') restore();
  else if (command === 'result') result();
  else throw new Error(`usage: helper.mjs claim | restore STATE | result FILE (got ${command})`);
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
}
