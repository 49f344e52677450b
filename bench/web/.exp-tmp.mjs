import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const { startServer, launchBrowser, createSession } = require('../../tests/web/harness.js');
const { maximalSnapshot } = require('../../tests/web/fixtures.js');
const { server, origin } = await startServer();
const browser = await launchBrowser();
const session = await createSession(browser, origin);
const { page } = await session.open({ load_snapshot: [{ hold: true }] });
const snap = maximalSnapshot();
const r = await page.evaluate((snap) => {
  document.getElementById('dashboard').hidden = false; document.getElementById('loading').hidden = true;
  const render = window.LudrixPage.renderDashboard; const dash = document.getElementById('dashboard');
  for (let i = 0; i < 20; i++) { render({ ...snap, flags: [], metrics: null, digest: null }); void dash.offsetHeight; render(snap); void dash.offsetHeight; }
  const out = {};
  const N = 200;
  const polys = [...document.querySelectorAll('polyline')].map((p) => p.getAttribute('points'));
  const NS = 'http://www.w3.org/2000/svg';
  function time(name, fn) { const t0 = performance.now(); for (let i = 0; i < N; i++) fn(i); out[name] = ((performance.now() - t0) / N).toFixed(3); }
  // per full set of 80 sparklines
  time('create 80 polyline + setAttribute points', () => { for (const p of polys) { const l = document.createElementNS(NS, 'polyline'); l.setAttribute('points', p); } });
  time('create 80 polyline no points', () => { for (const p of polys) { const l = document.createElementNS(NS, 'polyline'); l.setAttribute('class', 'spark-line'); } });
  time('create 80 svg + 5 attrs', () => { for (const p of polys) { const svg = document.createElementNS(NS, 'svg'); svg.setAttribute('class', 'spark-svg'); svg.setAttribute('viewBox', '0 0 100 18'); svg.setAttribute('preserveAspectRatio', 'none'); svg.setAttribute('aria-hidden', 'true'); svg.setAttribute('focusable', 'false'); } });
  time('create 80 circle + 5 attrs', () => { for (const p of polys) { const d = document.createElementNS(NS, 'circle'); d.setAttribute('class', 'spark-dot'); d.setAttribute('cx', '100.00'); d.setAttribute('cy', '3.22'); d.setAttribute('r', '2'); d.setAttribute('vector-effect', 'non-scaling-stroke'); } });
  const tmpl = document.createElementNS(NS, 'svg'); tmpl.setAttribute('class', 'spark-svg'); tmpl.setAttribute('viewBox', '0 0 100 18');
  time('clone svg template', () => { for (const p of polys) { tmpl.cloneNode(true); } });
  const dates = snap.metrics.series['app-00']['revenue.polar_mrr_usd'].map((p) => p.date);
  time('toFixed 14400', () => { let s = 0; for (let k = 0; k < 80; k++) for (let j = 0; j < 90; j++) { s += (j / 89 * 100).toFixed(2).length + (j * 0.173).toFixed(2).length; } });
  time('innerHTML svg markup 80', () => { const d = document.createElement('div'); d.innerHTML = polys.map((p) => '<svg class="spark-svg" viewBox="0 0 100 18" preserveAspectRatio="none" aria-hidden="true" focusable="false"><polyline class="spark-line" points="' + p + '" vector-effect="non-scaling-stroke"/><circle class="spark-dot" cx="1" cy="2" r="2" vector-effect="non-scaling-stroke"/></svg>').join(''); });
  const html = document.getElementById('metrics').innerHTML;
  time('innerHTML full metrics into detached div', () => { const d = document.createElement('div'); d.innerHTML = html; });
  const htmlNoSvg = html.replace(/<svg.*?<\/svg>/g, '');
  time('innerHTML metrics w/o svg into detached div', () => { const d = document.createElement('div'); d.innerHTML = htmlNoSvg; });
  time('render', () => { render(snap); });
  time('render + layout', () => { render(snap); void dash.offsetHeight; });
  time('empty render + layout', () => { render({ ...snap, flags: [], metrics: null, digest: null }); void dash.offsetHeight; });
  return out;
}, snap);
console.log(r);
await browser.close(); server.close();
