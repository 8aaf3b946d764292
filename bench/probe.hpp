// The script both windows of the window benchmarks carry besides the page:
// it marks the first paint, times bridge round trips and says when the page
// has settled. Each program puts `benchMark(name, value)` (a promise) and
// `benchRoundTrip()` (one no-op round trip) in front of it; a program that
// can also send a burst of calls at once puts `benchBurst(n)` there.
#pragma once

namespace corvanti::bench {

inline constexpr char kProbeScript[] = R"JS(
(() => {
  'use strict';
  const frames = (n) => new Promise((resolve) => {
    const step = () => (n-- > 0 ? requestAnimationFrame(step) : resolve());
    step();
  });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const run = async () => {
    // The frame after the first one with content has started: that one is on screen.
    await frames(2);
    await benchMark('paint', '');
    if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }));
    await sleep(300);
    for (let i = 0; i < 20; i++) await benchRoundTrip();
    const batches = [];
    for (let b = 0; b < 9; b++) {
      const start = performance.now();
      for (let i = 0; i < 100; i++) await benchRoundTrip();
      batches.push((performance.now() - start) / 100);
    }
    batches.sort((x, y) => x - y);
    await benchMark('bridge', String(batches[4]));
    // Where the program can send a burst: the page's frame interval while
    // 10 000 calls are answered, against its interval idle just before.
    if (typeof benchBurst === 'function') {
      const interval = async (work) => {
        let count = 0;
        let counting = true;
        const frame = () => { count += 1; if (counting) requestAnimationFrame(frame); };
        requestAnimationFrame(frame);
        const start = performance.now();
        await work();
        const ms = performance.now() - start;
        counting = false;
        return ms / Math.max(count, 1);
      };
      await benchMark('idle_frame', String(await interval(() => sleep(500))));
      await benchMark('burst_frame', String(await interval(() => benchBurst(10000))));
    }
    await sleep(300);
    await benchMark('ready', '');
  };
  document.addEventListener('DOMContentLoaded', () => { run().catch((e) => benchMark('error', String(e))); });
})();
)JS";

}  // namespace corvanti::bench
