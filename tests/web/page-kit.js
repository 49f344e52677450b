'use strict';
// Shared set-up of the page tests: one browser and one tab per test file,
// a fresh page load per test, and a check after every test that the page
// logged no error and broke no policy.
const { describe, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { startServer, launchBrowser, createSession, settle, skipReason } = require('./harness.js');

if (skipReason) console.log(`# ${skipReason}`);

let server;
let origin;
let browser;
let session; // one tab shared by the tests
let current; // what the running test opened
let own; // a tab of the test's own, when it fakes the clock

async function open(replies, options = {}) {
  if (options.clock) {
    own = await createSession(browser, origin, { clock: options.clock });
    current = own;
  } else {
    current = session;
  }
  await current.open(replies, options);
  if (!options.clock) await settle(current.page);
  return current;
}

const load = (snap) => ({ load_snapshot: [{ resolve: snap }] });

// What a user sees, read from the page in one go.
function view(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).hidden && getComputedStyle($(id)).display !== 'none';
    const texts = (sel) => [...document.querySelectorAll(sel)].map((n) => n.textContent);
    return {
      loading: shown('loading'),
      auth: shown('auth'),
      locked: shown('locked'),
      dashboard: shown('dashboard'),
      reason: shown('auth-reason') ? $('auth-reason').textContent : null,
      authError: shown('auth-error') ? $('auth-error').textContent : null,
      status: shown('status') ? { text: $('status').textContent, cls: $('status').className } : null,
      note: shown('app-strip-note') ? $('app-strip-note').textContent : null,
      stripHeight: $('app-strip').getBoundingClientRect().height,
      chips: [...document.querySelectorAll('#app-strip .chip')].map((c) => ({
        text: c.textContent, app: c.getAttribute('data-app'), pressed: c.getAttribute('aria-pressed'), type: c.type,
      })),
      badge: { text: $('flag-count').textContent, cls: $('flag-count').className, title: $('flag-count').title },
      flags: [...document.querySelectorAll('#flags > li')].map((li) => ({ cls: li.className, text: li.innerText })),
      groups: texts('.app-group-name'),
      tiles: [...document.querySelectorAll('.tile')].map((t) => ({
        title: t.title,
        label: t.querySelector('.tile-label').textContent,
        value: t.querySelector('.tile-value').textContent,
        delta: t.querySelector('.delta') ? { text: t.querySelector('.delta').textContent, cls: t.querySelector('.delta').className } : null,
        first: !!t.querySelector('.first-reading'),
        points: t.querySelector('polyline') ? t.querySelector('polyline').getAttribute('points') : null,
        dot: t.querySelector('circle') ? [t.querySelector('circle').getAttribute('cx'), t.querySelector('circle').getAttribute('cy')] : null,
      })),
      more: texts('.more-metrics'),
      empty: texts('#metrics .empty'),
      windowNote: $('window-note').textContent,
      digestDate: $('digest-date').textContent,
      digest: [...document.querySelectorAll('#digest > li')].map((li) => ({
        cls: li.className, dot: li.querySelector('.dot') ? li.querySelector('.dot').className : null, text: li.textContent,
      })),
      freshness: $('freshness').textContent,
      token: $('token').value,
      button: { text: $('save-token').textContent, disabled: $('save-token').disabled },
    };
  });
}

// Runs body() inside a suite whose tests share the browser.
function pageSuite(name, body) {
  describe(name, { skip: skipReason }, () => {
    before(async () => {
      ({ server, origin } = await startServer());
      browser = await launchBrowser();
      session = await createSession(browser, origin);
    });
    after(async () => {
      if (browser) await browser.close();
      if (server) await new Promise((r) => server.close(r));
    });
    afterEach(async () => {
      if (!current) return;
      const trouble = await current.trouble();
      if (own) await own.close();
      own = null;
      current = null;
      assert.deepEqual(trouble, [], 'no console errors, page errors or policy violations');
    });

    body();
  });
}

module.exports = { pageSuite, open, load, view, settle, current: () => current };
