'use strict';
// Runs the popover page in headless Chromium the way the shell serves it:
// from its own origin with the packaged content security policy as a header,
// and with a fake trayBridge placed before the page's scripts run.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const WEB = path.join(__dirname, '..', '..', 'web');
const APP_CONFIG = path.join(__dirname, '..', '..', 'config', 'app_config.h');
const CHROMIUM = '/usr/bin/chromium';

// A string constant of the app's packaged configuration, read out of the
// header so the tests hold no copy: `kName = "..." "...";`, adjacent
// literals joined. Throws when the constant is not written that way.
function configString(name) {
  const literal = String.raw`"(?:[^"\\\n]|\\.)*"`;
  const header = fs.readFileSync(APP_CONFIG, 'utf8');
  const found = header.match(new RegExp(String.raw`\b${name}\s*=\s*((?:${literal}\s*)+);`));
  if (!found) throw new Error(`${APP_CONFIG}: no string constant ${name} (the page tests read it from there)`);
  return [...found[1].matchAll(new RegExp(literal, 'g'))]
    .map((m) => m[0].slice(1, -1).replace(/\\(.)/g, (_, c) => {
      if (c === '"' || c === '\\') return c;
      throw new Error(`${APP_CONFIG}: ${name} uses the escape \\${c}, which the page tests do not read`);
    }))
    .join('');
}

// The policy the shell serves the page with.
const CSP = configString('kContentSecurityPolicy');
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.woff2': 'font/woff2',
};
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

const haveChromium = fs.existsSync(CHROMIUM);
const skipReason = haveChromium ? false : `Chromium not found at ${CHROMIUM}; page tests skipped`;

// Static server for web/ on loopback; anything outside web/ is a 404.
function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const file = path.resolve(WEB, rel);
    if (!file.startsWith(WEB + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ server, origin: `http://127.0.0.1:${server.address().port}` });
    });
  });
}

async function launchBrowser() {
  const { chromium } = require('playwright-core');
  // Playwright gives each launch a fresh temporary --user-data-dir.
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_FLAGS, headless: true });
}

// Runs inside the page before its scripts. The replies for this load travel
// in the URL's fragment, so one browser tab serves every test. Replies per
// command come from a queue: each call takes the next entry, and the last
// entry repeats. An entry is {resolve: value}, {reject: message} or
// {hold: true} (pending until the test settles it through __fake.release).
function installFakeBridge() {
  if (location.protocol !== 'http:') return;
  const queues = JSON.parse(decodeURIComponent(location.hash.slice(1)) || '{}');
  const listeners = {};
  const fake = {
    calls: [],
    held: [],
    violations: [],
    set(cmd, list) {
      queues[cmd] = list;
    },
    emit(event, payload) {
      (listeners[event] || []).forEach((h) => h({ event, payload }));
    },
    release(index, outcome) {
      const call = fake.held[index];
      if ('reject' in outcome) call.reject(outcome.reject);
      else call.resolve(outcome.resolve);
    },
    count(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd).length;
    },
  };
  document.addEventListener('securitypolicyviolation', (e) => {
    fake.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.__fake = fake;
  window.trayBridge = {
    invoke(cmd, args) {
      fake.calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      const q = queues[cmd] || [];
      const r = q.length > 1 ? q.shift() : q[0];
      if (!r) return Promise.reject(`no reply for ${cmd}`);
      if (r.hold) return new Promise((resolve, reject) => fake.held.push({ cmd, resolve, reject }));
      if ('reject' in r) return Promise.reject(r.reject);
      return Promise.resolve(JSON.parse(JSON.stringify(r.resolve)));
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return () => {};
    },
  };
}

let loads = 0;

// A browser tab for many tests. open() loads the page afresh with the given
// replies and collects console errors, page errors and policy violations so
// every test can assert there were none. A context of its own is needed only
// for a fake clock, which must be in place before the first load.
async function createSession(browser, origin, { clock } = {}) {
  const context = await browser.newContext({ viewport: { width: 380, height: 620 } });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`pageerror: ${err.message}`));
  if (clock) {
    // Paused at `clock`, time moves only when a test runs it: a running
    // clock drifts with real time and, on a loaded machine, fires the
    // five-minute timer early. (Installed a minute before, since pausing
    // cannot go back past the time that has already run.)
    await page.clock.install({ time: clock - 60000 });
    await page.clock.pauseAt(clock);
  }
  await context.addInitScript(installFakeBridge);
  const handle = {
    page,
    context,
    problems,
    calls: () => page.evaluate(() => window.__fake.calls),
    count: (cmd) => page.evaluate((c) => window.__fake.count(c), cmd),
    set: (cmd, list) => page.evaluate(([c, l]) => window.__fake.set(c, l), [cmd, list]),
    async open(replies, options = {}) {
      problems.length = 0;
      await page.emulateMedia({ reducedMotion: options.reducedMotion || 'no-preference' });
      loads += 1;
      const fragment = encodeURIComponent(JSON.stringify(replies || {}));
      await page.goto(`${origin}/index.html?load=${loads}#${fragment}`);
      return handle;
    },
    // Problems seen since the last open, policy violations included.
    async trouble() {
      const violations = await page.evaluate(() => (window.__fake ? window.__fake.violations : ['no fake bridge']));
      return [...problems, ...violations.map((v) => `csp: ${v}`)];
    },
    async close() {
      await context.close();
    },
  };
  return handle;
}

// The start of a script that drives the page outside the test runner (the
// screenshots, the render benchmark): serves the page, opens a tab, runs
// body(session), then closes both. Without Chromium it says so and does
// nothing; a failure is printed and sets the exit status.
function runWithPage(body) {
  const run = async () => {
    if (skipReason) {
      console.log(skipReason);
      return;
    }
    const { server, origin } = await startServer();
    const browser = await launchBrowser();
    try {
      await body(await createSession(browser, origin));
    } finally {
      await browser.close();
      server.close();
    }
  };
  return run().catch((err) => {
    console.error(err);
    process.exitCode = 1;
  });
}

// Lets pending promise callbacks in the page run.
async function settle(page) {
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}

module.exports = {
  startServer, launchBrowser, createSession, runWithPage, settle, configString, haveChromium, skipReason, CSP, WEB,
};
