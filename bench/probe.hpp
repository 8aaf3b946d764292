// The script both windows of the window benchmarks carry besides the page:
// it marks the first paint, times bridge round trips, says when the page
// has settled (the memory is read then) and when it is done. Each program puts `benchMark(name, value)` (a promise) and
// `benchRoundTrip()` (one no-op round trip) in front of it; a program that
// can also send a burst of calls at once puts `benchBurst(n)` there, and one
// that can post straight to its message handler `benchChannelTrip()`.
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
    // The median of nine batch means of 100 round trips each.
    const roundTrip = async (once) => {
      const batches = [];
      for (let b = 0; b < 9; b++) {
        const start = performance.now();
        for (let i = 0; i < 100; i++) await once();
        batches.push((performance.now() - start) / 100);
      }
      batches.sort((x, y) => x - y);
      return batches[4];
    };
    await benchMark('bridge', String(await roundTrip(benchRoundTrip)));
    // Where the program can post a bare message to its own handler, answered
    // at once on the window's thread: the channel alone, without the
    // page-side object, the reading of the call and the command's thread.
    if (typeof benchChannelTrip === 'function') {
      for (let i = 0; i < 20; i++) await benchChannelTrip();
      await benchMark('channel', String(await roundTrip(benchChannelTrip)));
    }
    // Settled: the memory is read now, on both sides at the same point,
    // before the burst below (which only one side makes) has grown the heaps.
    await sleep(300);
    await benchMark('settled', '');
    await sleep(300);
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
    await benchMark('ready', '');
  };
  document.addEventListener('DOMContentLoaded', () => { run().catch((e) => benchMark('error', String(e))); });
})();
)JS";

}  // namespace corvanti::bench
