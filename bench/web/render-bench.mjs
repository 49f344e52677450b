// Render time of the dashboard in Chromium: a maximal workspace (20 apps ×
// 30 metrics × 90 days, 50 flags, a full digest) and the same narrowed to
// one app. Reports median and p95 over 50 renders of renderDashboard alone,
// and of renderDashboard plus the style and layout pass it causes (what a
// frame really pays), for the first screenful it draws at once, then for the
// cards it adds in the task after the next frame; and the main thread's CPU
// time per render, which stays meaningful on a busy machine. Target: the
// maximal render's first frame inside 16 ms.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { runWithPage } = require('../../tests/web/harness.js');
const { maximalSnapshot } = require('../../tests/web/fixtures.js');

const RUNS = 50;
const WARMUP = 5;
const FRAME_MS = 16;

function narrow(snap, appId) {
  return {
    ...snap,
    selected_app: appId,
    metrics: { ...snap.metrics, series: { [appId]: snap.metrics.series[appId] } },
    flags: snap.flags.filter((f) => f.appId === appId),
  };
}

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

async function measure(page, snap) {
  return page.evaluate(
    async ({ snap, runs, warmup }) => {
      const render = window.LuRender.renderDashboard;
      const dash = document.getElementById('dashboard');
      dash.hidden = false;
      document.getElementById('loading').hidden = true;
      const script = [];
      const frame = [];
      const rest = [];
      for (let i = 0; i < warmup + runs; i++) {
        // A different snapshot in between, so each render really replaces the page.
        render({ ...snap, flags: [], metrics: null, digest: null });
        void dash.offsetHeight;
        const t0 = performance.now();
        render(snap);
        const t1 = performance.now();
        void dash.offsetHeight; // style and layout of what was drawn
        const t2 = performance.now();
        // The cards past the first screenful follow in a task after the
        // next frame; this callback is queued behind the page's own.
        const t3 = await new Promise((r) =>
          requestAnimationFrame(() => {
            const start = performance.now();
            setTimeout(() => {
              void dash.offsetHeight;
              r(performance.now() - start);
            }, 0);
          })
        );
        if (i >= warmup) {
          script.push(t1 - t0);
          frame.push(t2 - t0);
          rest.push(t3);
        }
      }
      return { script, frame, rest, tiles: document.querySelectorAll('.tile').length };
    },
    { snap, runs: RUNS, warmup: WARMUP }
  );
}

// Main-thread CPU time of `runs` renders (with their layout), less the same
// loop with only the in-between render: a figure that other load on the
// machine does not inflate, unlike the wall-clock samples.
async function cpuPerRender(page, cdp, snap) {
  const loop = (withSnap) =>
    page.evaluate(
      ({ snap, runs, withSnap }) => {
        const render = window.LuRender.renderDashboard;
        const dash = document.getElementById('dashboard');
        for (let i = 0; i < runs; i++) {
          render({ ...snap, flags: [], metrics: null, digest: null });
          void dash.offsetHeight;
          if (withSnap) {
            render(snap);
            void dash.offsetHeight;
          }
        }
      },
      { snap, runs: RUNS, withSnap }
    );
  const threadTime = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  };
  let t = await threadTime();
  await loop(true);
  const full = (await threadTime()) - t;
  t = await threadTime();
  await loop(false);
  const base = (await threadTime()) - t;
  return (full - base) / RUNS;
}

const fmt = (n) => `${n.toFixed(2)} ms`;

runWithPage(async (session) => {
  // The controller's own first read stays pending, so only the bench renders.
  const { page } = await session.open({ load_snapshot: [{ hold: true }] });
  const cdp = await session.context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const full = maximalSnapshot();
  const cases = [
    ['maximal (20 apps × 30 metrics × 90 days, 50 flags)', full],
    ['narrowed to one app', narrow(full, 'app-00')],
  ];
  console.log(`renderDashboard in Chromium, ${RUNS} renders after ${WARMUP} warm-up, viewport 380 × 620`);
  for (const [name, snap] of cases) {
    const r = await measure(page, snap);
    const s = stats(r.script);
    const f = stats(r.frame);
    const rest = stats(r.rest);
    console.log(`\n${name}: ${r.tiles} tiles, snapshot ${(JSON.stringify(snap).length / 1024).toFixed(0)} KiB`);
    console.log(`  first screenful, script only      median ${fmt(s.median)}  p95 ${fmt(s.p95)}  max ${fmt(s.max)}`);
    console.log(`  first screenful, script + layout  median ${fmt(f.median)}  p95 ${fmt(f.p95)}  max ${fmt(f.max)}`);
    console.log(`  the rest, after that frame        median ${fmt(rest.median)}  p95 ${fmt(rest.p95)}  max ${fmt(rest.max)}`);
    console.log(`  main-thread CPU per render + layout (first screenful), mean: ${fmt(await cpuPerRender(page, cdp, snap))}`);
    if (snap === full) {
      console.log(`  one frame (${FRAME_MS} ms): ${f.p95 < FRAME_MS ? 'p95 within' : 'p95 OVER'}`);
    }
  }
  const trouble = await session.trouble();
  if (trouble.length) throw new Error(trouble.join('; '));
});
