'use strict';
// The popover page in a real browser against a fake bridge: routing,
// connect and sign-out, refresh sources, style and policy.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite, open, load, view, settle, current } = require('./page-kit.js');
const { snapshot, noTokenSnapshot, richSnapshot } = require('./fixtures.js');
const { configString } = require('./harness.js');

// The event the shell sends when the tray's Refresh is chosen.
const REFRESH_EVENT = configString('kRefreshEvent');

pageSuite('popover page: controller', () => {
  describe('start and routing', () => {
    it('shows only the masthead and the loading line while the first read is out', async () => {
      const { page, calls } = await open({ load_snapshot: [{ hold: true }] });
      const v = await view(page);
      assert.deepEqual([v.loading, v.auth, v.dashboard], [true, false, false]);
      assert.equal(await page.locator('#loading').innerText(), 'Contacting Ludrix…');
      assert.deepEqual(await calls(), [{ cmd: 'load_snapshot', args: {} }]);
      assert.equal(await page.locator('.masthead').isVisible(), true);
      assert.equal(await page.locator('.wordmark').innerText(), 'Ludrix');
      assert.equal(await page.locator('.wordmark-lu').innerText(), 'Lu');
    });

    it('keeps loading when the first read rejects; the next refresh brings the dashboard', async () => {
      const { page, set } = await open({ load_snapshot: [{ reject: 'The backend is gone.' }] });
      let v = await view(page);
      assert.deepEqual([v.loading, v.auth, v.dashboard], [true, false, false]);
      const status = await page.evaluate(() => [document.getElementById('status').textContent,
        document.getElementById('status').className, document.getElementById('status').hidden]);
      assert.deepEqual(status, ['The backend is gone.', 'status status--error', false]);
      await set('load_snapshot', [{ resolve: richSnapshot() }]);
      await page.click('#refresh');
      await settle(page);
      v = await view(page);
      assert.deepEqual([v.loading, v.auth, v.dashboard], [false, false, true]);
      assert.equal(v.status, null, 'a good snapshot clears the call error');
    });

    it('opens the connect panel without a reason when no token is stored', async () => {
      const { page } = await open(load(noTokenSnapshot()));
      const v = await view(page);
      assert.deepEqual([v.loading, v.auth, v.dashboard], [false, true, false]);
      assert.equal(v.reason, null);
      assert.equal(await page.getAttribute('#token', 'placeholder'), 'lud_r_…');
      assert.equal(await page.getAttribute('#token', 'type'), 'password');
      assert.equal(await page.locator('#auth p.muted.small').first().innerText(), 'ludrix.app/settings/tokens');
      assert.equal(await page.locator('#auth strong').innerText(), 'read-scoped');
    });

    it('shows why on the connect panel for a refused token', async () => {
      const cases = [
        ['unauthorized', 'The token was rejected. Paste a new one.', 'The token was rejected. Paste a new one.'],
        ['forbidden', 'This token lacks read access.', 'This token lacks read access.'],
        ['unauthorized', null, null],
      ];
      for (const [error, message, reason] of cases) {
        const { page } = await open(load(snapshot({ error, error_message: message })));
        const v = await view(page);
        assert.deepEqual([v.auth, v.dashboard, v.reason], [true, false, reason], `${error} ${message}`);
        assert.equal(await page.locator('#auth-reason').textContent(), reason || '');
        assert.deepEqual(await current().trouble(), []);
      }
    });

    it('keeps offline and other failed reads on the dashboard', async () => {
      const stale = richSnapshot({ error: 'offline', error_message: 'Ludrix could not be reached.', stale: true,
        fetched_at_ms: Date.now() - 3.5 * 3600e3 });
      const { page } = await open(load(stale));
      const v = await view(page);
      assert.deepEqual([v.auth, v.dashboard], [false, true]);
      assert.deepEqual(v.status, { text: 'Ludrix could not be reached.', cls: 'status status--stale' });
      assert.equal(v.freshness, 'Last reached 3h ago');
      assert.equal(v.tiles.length > 0, true, 'last good values still drawn');
    });

    it('draws a failed read with nothing to show', async () => {
      const failed = snapshot({ error: 'server_error', error_message: null, fetched_at_ms: Date.now() - 20e3 });
      const { page } = await open(load(failed));
      const v = await view(page);
      assert.equal(v.dashboard, true);
      assert.deepEqual(v.status, { text: 'Something went wrong.', cls: 'status status--error' });
      assert.deepEqual(v.badge, { text: '?', cls: 'badge num', title: 'Flags could not be read' });
      assert.deepEqual(v.flags, [{ cls: 'muted small', text: 'Flags unavailable right now.' }]);
      assert.deepEqual(v.empty, ['No readings yet. Numbers appear after the first sync.']);
      assert.equal(v.note, 'App list unavailable; showing all apps.');
      assert.equal(v.windowNote, '');
      assert.deepEqual(v.digest, [{ cls: 'empty', dot: null, text: 'Your first digest arrives after the next daily run.' }]);
      assert.equal(v.freshness, 'Updated just now');
    });

    it('renders a fresh snapshot with no status line', async () => {
      const { page } = await open(load(richSnapshot({ fetched_at_ms: Date.now() - 30e3 })));
      const v = await view(page);
      assert.equal(v.status, null);
      assert.equal(v.freshness, 'Updated just now');
      assert.equal(v.windowNote, 'Showing 30 of 90 days on your plan');
      assert.equal(v.digestDate, '2024-03-30');
    });
  });

  describe('connect and sign-out', () => {
    it('connects: token sent untrimmed, field emptied, all apps selected', async () => {
      const apps = [{ id: 'a', name: 'Atlas' }, { id: 'b', name: 'Borealis' }];
      const { page, calls } = await open({
        load_snapshot: [{ resolve: snapshot({ error: 'unauthorized', error_message: 'Token revoked.' }) }],
        save_token: [{ hold: true }],
        select_app: [{ resolve: richSnapshot({ apps, selected_app: null }) }],
      });
      assert.equal((await view(page)).reason, 'Token revoked.');
      await page.fill('#token', '  lud_r_abc123  ');
      await page.click('#save-token');
      let v = await view(page);
      assert.deepEqual(v.button, { text: 'Connecting…', disabled: true });
      // Enter while the call is out does not send a second one
      await page.press('#token', 'Enter');
      await page.evaluate(() => window.__fake.release(0, { resolve: null }));
      await settle(page);
      v = await view(page);
      assert.deepEqual([v.auth, v.dashboard, v.token], [false, true, '']);
      assert.deepEqual(v.button, { text: 'Connect', disabled: false });
      assert.equal(await page.locator('#auth-reason').isHidden(), true);
      assert.deepEqual((await calls()).map((c) => [c.cmd, c.args]), [
        ['load_snapshot', {}],
        ['save_token', { token: '  lud_r_abc123  ' }],
        ['select_app', { appId: null }],
      ]);
      assert.deepEqual(v.chips.map((c) => c.pressed), ['true', 'false', 'false']);
    });

    it('a refused token stays in the field with the message', async () => {
      const { page, set } = await open({
        load_snapshot: [{ resolve: noTokenSnapshot() }],
        save_token: [{ reject: 'This token can write; paste a read-only token.' }],
      });
      await page.fill('#token', 'lud_w_oops');
      await page.press('#token', 'Enter');
      await settle(page);
      let v = await view(page);
      assert.deepEqual([v.auth, v.token, v.authError], [true, 'lud_w_oops', 'This token can write; paste a read-only token.']);
      assert.deepEqual(v.button, { text: 'Connect', disabled: false });
      assert.equal(await page.getAttribute('#auth-error', 'role'), 'alert');
      // the next attempt hides the old message while it runs
      await set('save_token', [{ hold: true }]);
      await page.click('#save-token');
      v = await view(page);
      assert.equal(v.authError, null);
    });

    it('signs out to the connect panel; later timer reads keep it there', async () => {
      const t0 = Date.parse('2024-03-30T12:00:00Z');
      const { page, set, count } = await open({
        load_snapshot: [{ resolve: richSnapshot() }],
        clear_token: [{ resolve: null }],
      }, { clock: t0 });
      await page.clock.runFor(10);
      assert.equal((await view(page)).dashboard, true);
      await set('load_snapshot', [{ resolve: noTokenSnapshot() }]);
      await page.click('#sign-out');
      await page.clock.runFor(10);
      let v = await view(page);
      assert.deepEqual([v.auth, v.reason], [true, null]);
      await page.clock.runFor(300000);
      v = await view(page);
      assert.equal(await count('load_snapshot'), 2);
      assert.deepEqual([v.auth, v.reason, v.dashboard], [true, null, false]);
    });

    it('a failed sign-out stays on the dashboard and says why', async () => {
      const { page } = await open({
        load_snapshot: [{ resolve: richSnapshot() }],
        clear_token: [{ reject: 'The token could not be removed.' }],
      });
      await page.click('#sign-out');
      await settle(page);
      const v = await view(page);
      assert.equal(v.dashboard, true);
      assert.deepEqual(v.status, { text: 'The token could not be removed.', cls: 'status status--error' });
    });
  });

  describe('refresh sources', () => {
    it('reads every five minutes, on the tray event and on the button, and never returns to loading', async () => {
      const t0 = Date.parse('2024-03-30T12:00:00Z');
      const { page, count, set } = await open({ load_snapshot: [{ resolve: richSnapshot() }] }, { clock: t0 });
      await page.clock.runFor(10);
      assert.equal(await count('load_snapshot'), 1);
      await page.clock.runFor(299000);
      assert.equal(await count('load_snapshot'), 1, 'not before five minutes');
      await page.clock.runFor(1000);
      assert.equal(await count('load_snapshot'), 2);
      await page.evaluate((event) => window.__fake.emit(event, null), REFRESH_EVENT);
      await page.clock.runFor(10);
      assert.equal(await count('load_snapshot'), 3);
      await page.click('#refresh');
      await page.clock.runFor(10);
      assert.equal(await count('load_snapshot'), 4);
      await set('load_snapshot', [{ reject: 'Worker ended.' }]);
      await page.clock.runFor(300000);
      const v = await view(page);
      assert.deepEqual([v.loading, v.dashboard], [false, true]);
      assert.deepEqual(v.status, { text: 'Worker ended.', cls: 'status status--error' });
      await page.clock.runFor(600000);
      assert.equal(await count('load_snapshot'), 7);
    });
  });

  describe('a locked keyring', () => {
    const lockedMessage = 'Your keyring is locked. Refresh to unlock it.';
    const locked = (extra = {}) => snapshot({ error: 'keyring_locked', error_message: lockedMessage, ...extra });

    it('with nothing read yet says the keyring is locked, never asks for a token, and Refresh asks again', async () => {
      const { page, set, calls } = await open(load(locked()));
      let v = await view(page);
      assert.deepEqual([v.loading, v.auth, v.locked, v.dashboard], [false, false, true, false]);
      assert.equal(await page.locator('#locked h1').innerText(), 'Your keyring is locked');
      assert.match(await page.locator('#locked .prose').innerText(), /Press Refresh and unlock the keyring/);
      await set('load_snapshot', [{ resolve: locked() }]);
      await page.click('#refresh');
      await settle(page);
      v = await view(page);
      assert.deepEqual([v.auth, v.locked], [false, true]);
      await set('load_snapshot', [{ resolve: richSnapshot() }]);
      await page.click('#refresh');
      await settle(page);
      v = await view(page);
      assert.deepEqual([v.locked, v.dashboard, v.status], [false, true, null]);
      assert.deepEqual((await calls()).map((c) => c.args), [{}, { asked: true }, { asked: true }]);
    });

    it('after a good read keeps the last values on the dashboard, marked stale', async () => {
      const t0 = Date.parse('2024-03-30T12:00:00Z');
      const { page, set } = await open(load(richSnapshot({ fetched_at_ms: t0 - 60e3 })), { clock: t0 });
      await page.clock.runFor(10);
      const before = await view(page);
      await set('load_snapshot', [{ resolve: richSnapshot({ error: 'keyring_locked', error_message: lockedMessage,
        stale: true, fetched_at_ms: t0 - 60e3 }) }]);
      await page.clock.runFor(300000);
      const v = await view(page);
      assert.deepEqual([v.auth, v.locked, v.dashboard], [false, false, true]);
      assert.deepEqual(v.status, { text: lockedMessage, cls: 'status status--stale' });
      assert.deepEqual(v.tiles, before.tiles, 'the last values stay');
    });

    it('only the Refresh button and the tray Refresh ask; the first read, the timer and a wake do not', async () => {
      const t0 = Date.parse('2024-03-30T12:00:00Z');
      const { page, calls } = await open({ load_snapshot: [{ resolve: locked() }] }, { clock: t0 });
      await page.clock.runFor(10);
      await page.clock.runFor(300000); // the timer
      await page.evaluate((event) => window.__fake.emit(event, null), REFRESH_EVENT); // a wake
      await page.clock.runFor(10);
      await page.evaluate((event) => window.__fake.emit(event, { asked: true }), REFRESH_EVENT); // the tray
      await page.clock.runFor(10);
      await page.click('#refresh');
      await page.clock.runFor(10);
      assert.deepEqual((await calls()).map((c) => [c.cmd, c.args]), [
        ['load_snapshot', {}],
        ['load_snapshot', {}],
        ['load_snapshot', {}],
        ['load_snapshot', { asked: true }],
        ['load_snapshot', { asked: true }],
      ]);
      const v = await view(page);
      assert.deepEqual([v.auth, v.locked], [false, true]);
    });
  });

  describe('style and policy', () => {
    it('the policy refuses inline script and foreign sources, and allows data: images', async () => {
      const { page } = await open(load(richSnapshot()));
      const result = await page.evaluate(async () => {
        const s = document.createElement('script');
        s.textContent = 'window.__inline = 1';
        document.body.appendChild(s);
        const loadImage = (src) => new Promise((r) => {
          const img = new Image();
          img.onload = () => r('load');
          img.onerror = () => r('error');
          img.src = src;
        });
        const data = await loadImage('data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7');
        const foreign = await loadImage('http://192.0.2.1/pixel.gif');
        await new Promise((r) => setTimeout(r, 50));
        return { inline: window.__inline || null, data, foreign, violations: window.__fake.violations.splice(0) };
      });
      assert.deepEqual(result, {
        inline: null,
        data: 'load',
        foreign: 'error',
        violations: ['script-src-elem inline', 'img-src http://192.0.2.1/pixel.gif'],
      });
      current().problems.length = 0; // the refused loads log their own console errors
    });

    it('loads the display font from the page assets', async () => {
      const { page } = await open(load(noTokenSnapshot()));
      const font = await page.evaluate(async () => {
        await document.fonts.ready;
        return {
          faces: [...document.fonts].map((f) => `${f.family.replace(/"/g, '')} ${f.weight} ${f.status}`),
          title: getComputedStyle(document.querySelector('.panel-title')).fontFamily,
        };
      });
      assert.deepEqual(font.faces, ['Space Grotesk 300 700 loaded']);
      assert.match(font.title, /^"Space Grotesk"/);
    });

    it('honours reduced motion and draws focus rings', async () => {
      const { page } = await open(load(richSnapshot()), { reducedMotion: 'reduce' });
      const motion = await page.$eval('.chip', (c) => getComputedStyle(c).transitionDuration);
      assert.equal(motion, '0s');
      await page.keyboard.press('Tab');
      const ring = await page.evaluate(() => {
        const s = getComputedStyle(document.activeElement);
        return [document.activeElement.id, s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset];
      });
      assert.deepEqual(ring, ['refresh', 'solid', '2px', 'rgb(222, 101, 64)', '2px']);
    });

    it('uses the style tokens and keeps to the popover width', async () => {
      const { page } = await open(load(richSnapshot()));
      const s = await page.evaluate(() => {
        const cs = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          bg: cs('body').backgroundColor,
          text: cs('body').color,
          font: cs('body').fontSize,
          pressed: [cs('.chip[aria-pressed="true"]').backgroundColor, cs('.chip[aria-pressed="true"]').color],
          badge: cs('#flag-count').color,
          tileValue: [cs('.tile-value').fontSize, cs('.tile-value').fontVariantNumeric],
          mark: [document.querySelector('.mark').getBoundingClientRect().width, document.querySelector('.mark').getBoundingClientRect().height],
          level: cs('.flag--red .flag-level').textTransform,
          width: document.documentElement.scrollWidth,
          sizing: cs('.tile').boxSizing,
        };
      });
      assert.deepEqual(s, {
        bg: 'rgb(18, 15, 11)',
        text: 'rgb(243, 233, 223)',
        font: '13px',
        pressed: ['rgb(222, 101, 64)', 'rgb(26, 13, 7)'],
        badge: 'rgb(240, 68, 56)',
        tileValue: ['16px', 'tabular-nums'],
        mark: [26, 26],
        level: 'uppercase',
        width: 380,
        sizing: 'border-box',
      });
    });
  });
});
