// The step runner shared by the end-to-end scripts: one "ok" / "not ok" line a
// step, with its time, and the "N passed, N failed" summary CTest reads.

// Runs [title, fn, fatal] steps in order. A step's fn may return a short note.
// After a failing fatal step (every step, with stopAtFirstFailure) the rest are
// reported as skipped and onFatal runs once, for example to show container logs.
export async function runSteps(steps, { stopAtFirstFailure = false, onFatal } = {}) {
  let passed = 0;
  let failed = 0;
  let skipping = false;
  for (const [title, fn, fatal] of steps) {
    if (skipping) {
      console.log(`not ok - ${title} (skipped after an earlier failure)`);
      failed++;
      continue;
    }
    const start = Date.now();
    try {
      const note = await fn();
      console.log(`ok - ${title}${note ? ` (${note})` : ''} [${Date.now() - start} ms]`);
      passed++;
    } catch (error) {
      console.log(`not ok - ${title}: ${error?.message ?? error}`);
      failed++;
      if (fatal || stopAtFirstFailure) {
        skipping = true;
        if (onFatal) await onFatal();
      }
    }
  }
  return { passed, failed };
}

// Prints the tail of a container's log as comment lines.
export function printLogs(name, logs) {
  console.log(`# docker logs ${name}:\n${(logs.stdout + logs.stderr).replace(/^/gm, '#   ')}`);
}

// Prints the summary and ends the process with its status.
export function finish({ passed, failed }) {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
