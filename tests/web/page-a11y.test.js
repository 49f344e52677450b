'use strict';
// The popover page for keyboard and screen-reader users: axe-core's rules on
// every view a user can reach, and the app chips' focus ring drawn whole
// inside the scrolling strip.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { pageSuite, open, load, view, settle, current } = require('./page-kit.js');
const { snapshot, daily, metrics, noTokenSnapshot, richSnapshot } = require('./fixtures.js');

const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// axe's default rule set (WCAG A/AA and best practices), every impact. The
// page's policy refuses inline and injected script elements, so axe goes in
// through the driver's own evaluation, which the policy does not govern; the
// page's policy stays exactly as the shell serves it.
async function axeViolations(page) {
  await page.evaluate(() => document.fonts.ready);
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

const COPPER = [222, 101, 64];

// Reads pixels out of a screenshot of the page, decoded in a blank tab.
async function pixels(page, points) {
  const png = (await page.screenshot()).toString('base64');
  const blank = await page.context().newPage();
  try {
    return await blank.evaluate(async ([b64, pts]) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext('2d');
      g.drawImage(bitmap, 0, 0);
      return pts.map(([x, y]) => [...g.getImageData(x, y, 1, 1).data.slice(0, 3)]);
    }, [png, points]);
  } finally {
    await blank.close();
  }
}

// Twenty apps, each with a reading: more chips than the strip's width holds.
function manyApps() {
  const apps = Array.from({ length: 20 }, (_, i) => ({ id: `app-${i}`, name: `App ${i + 1}` }));
  const series = Object.fromEntries(apps.map((a) => [a.id, { 'growth.dau': daily('2024-03-30', 3, (k) => k + 1) }]));
  return snapshot({ apps, flags: [], metrics: metrics(series) });
}

const near = (rgb, want) => rgb.every((c, i) => Math.abs(c - want[i]) <= 8);

pageSuite('popover page: accessibility', () => {
  describe('axe-core', () => {
    it('finds nothing on the loading panel', async () => {
      const { page } = await open({ load_snapshot: [{ hold: true }] });
      assert.equal((await view(page)).loading, true);
      assert.deepEqual(await axeViolations(page), []);
    });

    it('finds nothing on the locked-keyring panel', async () => {
      const { page } = await open(load(snapshot({ error: 'keyring_locked',
        error_message: 'Your keyring is locked. Refresh to unlock it.' })));
      assert.equal((await view(page)).locked, true);
      assert.deepEqual(await axeViolations(page), []);
    });

    it('finds nothing on the connect panel: empty, with a reason, with an error', async () => {
      const refused = { load_snapshot: [{ resolve: noTokenSnapshot() }], save_token: [{ reject: 'This token can write; paste a read-only token.' }] };
      const cases = [
        ['empty', load(noTokenSnapshot()), null, { reason: null, authError: null }],
        ['reason', load(snapshot({ error: 'unauthorized', error_message: 'The token was rejected. Paste a new one.' })), null,
          { reason: 'The token was rejected. Paste a new one.', authError: null }],
        ['refused token', refused, async (page) => {
          await page.fill('#token', 'lud_w_oops');
          await page.press('#token', 'Enter');
          await settle(page);
        }, { reason: null, authError: 'This token can write; paste a read-only token.' }],
      ];
      const found = {};
      for (const [name, replies, act, want] of cases) {
        const { page } = await open(replies);
        if (act) await act(page);
        const v = await view(page);
        assert.deepEqual([v.auth, v.reason, v.authError], [true, want.reason, want.authError], name);
        found[name] = await axeViolations(page);
        assert.deepEqual(await current().trouble(), [], name);
      }
      assert.deepEqual(found, Object.fromEntries(cases.map(([name]) => [name, []])));
    });

    it('finds nothing on the dashboard in each of its states', async () => {
      const apps = [{ id: 'atlas', name: 'Atlas' }, { id: 'borealis', name: 'Borealis' }, { id: 'cinder', name: 'Cinder' }];
      const oneApp = richSnapshot({ apps: [{ id: 'atlas', name: 'Atlas' }], selected_app: 'atlas' });
      oneApp.metrics.series = { atlas: oneApp.metrics.series.atlas };
      const cases = [
        ['all apps', load(richSnapshot()), (v) => v.chips.length === 4 && v.chips[0].pressed === 'true' && v.groups.length === 2],
        ['one app selected', load(richSnapshot({ apps, selected_app: 'borealis' })), (v) => v.chips[2].pressed === 'true'],
        ['a workspace of one app', load(oneApp), (v) => v.chips.length === 0 && v.groups.length === 0 && v.tiles.length === 6],
        ['stale, with the status line', load(richSnapshot({ error: 'offline', error_message: 'Ludrix could not be reached.', stale: true })),
          (v) => v.status && v.status.cls === 'status status--stale' && v.tiles.length > 0],
        ['failed read, nothing to show', load(snapshot({ error: 'server_error' })),
          (v) => v.status && v.status.cls === 'status status--error' && v.note !== null && v.empty.length === 1],
        ['no apps yet', load(snapshot({ apps: [], flags: [], metrics: metrics({}) })),
          (v) => v.empty[0].startsWith('No apps yet.') && v.badge.text === '0'],
        ['no readings, nothing flagged', load(snapshot({ apps: [{ id: 'a' }, { id: 'b' }], flags: [], metrics: metrics({ a: {} }) })),
          (v) => v.empty[0].startsWith('No readings yet.') && v.chips.length === 3],
        ['twenty apps', load(manyApps()), (v) => v.chips.length === 21 && v.groups.length === 20],
        ['a first reading and a dash', load(snapshot({ apps: [], flags: [], metrics: metrics({ a: {
          'growth.dau': daily('2024-03-30', 1, () => 5), 'health.errors_24h': [{ date: '2024-03-30', value: null }] } }) })),
        (v) => v.tiles.every((t) => t.first)],
      ];
      const found = {};
      for (const [name, replies, reached] of cases) {
        const { page } = await open(replies);
        const v = await view(page);
        assert.equal(v.dashboard && reached(v), true, `${name}: the state under test is on screen`);
        found[name] = await axeViolations(page);
        assert.deepEqual(await current().trouble(), [], name);
      }
      assert.deepEqual(found, Object.fromEntries(cases.map(([name]) => [name, []])));
    });

    it('finds nothing with a rejected call on the status line', async () => {
      const { page } = await open({ load_snapshot: [{ resolve: richSnapshot() }], clear_token: [{ reject: 'The token could not be removed.' }] });
      await page.click('#sign-out');
      await settle(page);
      assert.deepEqual((await view(page)).status, { text: 'The token could not be removed.', cls: 'status status--error' });
      assert.deepEqual(await axeViolations(page), []);
    });
  });

  describe('app chip focus ring', () => {
    // Where the strip clips (its padding box, less the scrollbar) and where
    // the focused chip's ring reaches (its box grown by offset + width).
    const geometry = (page) => page.evaluate(() => {
      const chip = document.activeElement;
      const strip = document.getElementById('app-strip');
      const s = getComputedStyle(chip);
      const grow = parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth);
      const c = chip.getBoundingClientRect();
      const r = strip.getBoundingClientRect();
      const b = getComputedStyle(strip);
      const [bt, br, bb, bl] = ['Top', 'Right', 'Bottom', 'Left'].map((side) => parseFloat(b[`border${side}Width`]));
      // a classic scrollbar takes its room from the bottom of the padding box
      const bar = strip.offsetHeight - strip.clientHeight - bt - bb;
      return {
        chip: chip.classList.contains('chip') ? chip.textContent : null,
        outline: [s.outlineStyle, s.outlineWidth, s.outlineColor],
        box: { left: c.left, top: c.top, right: c.right, bottom: c.bottom },
        ring: { left: c.left - grow, top: c.top - grow, right: c.right + grow, bottom: c.bottom + grow },
        clip: { left: r.left + bl, top: r.top + bt, right: r.right - br, bottom: r.bottom - bb - bar },
        scrollLeft: strip.scrollLeft,
        scrollMax: strip.scrollWidth - strip.clientWidth,
      };
    });
    const inside = (ring, clip) => ring.left >= clip.left - 0.01 && ring.top >= clip.top - 0.01
      && ring.right <= clip.right + 0.01 && ring.bottom <= clip.bottom + 0.01;

    // Above and below, every chip's ring must fit the strip. Sideways, the
    // browser's focus scrolling decides how much of a chip shows; what the
    // strip owes is room at its two ends: the first chip unscrolled and the
    // last one scrolled fully in.
    it('keeps the ring inside the strip on every chip as Tab walks a strip that scrolls', async () => {
      const { page } = await open(load(manyApps()));
      await page.focus('#refresh');
      const seen = [];
      for (let i = 0; i <= 20; i++) {
        await page.keyboard.press('Tab');
        const g = await geometry(page);
        const where = `chip ${g.chip}: ring ${JSON.stringify(g.ring)}, strip ${JSON.stringify(g.clip)}`;
        assert.deepEqual(g.outline, ['solid', '2px', 'rgb(222, 101, 64)'], where);
        assert.ok(g.ring.top >= g.clip.top - 0.01 && g.ring.bottom <= g.clip.bottom + 0.01, where);
        if (i === 0) {
          assert.equal(g.scrollLeft, 0);
          assert.ok(inside(g.ring, g.clip), where);
        }
        if (i === 20) {
          assert.ok(g.scrollLeft > 0 && g.scrollLeft === g.scrollMax, `scrolled to the end: ${g.scrollLeft} of ${g.scrollMax}`);
          assert.ok(inside(g.ring, g.clip), where);
        }
        seen.push(g.chip);
      }
      assert.deepEqual(seen, ['All apps', ...Array.from({ length: 20 }, (_, i) => `App ${i + 1}`)]);
    });

    it('paints the copper ring above, below and beside the chips', async () => {
      const { page } = await open(load(manyApps()));
      await page.focus('#refresh');
      await page.keyboard.press('Tab');
      // first chip: above, below and to its left; the last: to its right once scrolled in
      let g = await geometry(page);
      assert.equal(g.chip, 'All apps');
      const midX = Math.round((g.box.left + g.box.right) / 2);
      const midY = Math.round((g.box.top + g.box.bottom) / 2);
      let got = await pixels(page, [
        [midX, Math.floor(g.box.top - 3)], [midX, Math.ceil(g.box.bottom + 2)], [Math.floor(g.box.left - 3), midY],
      ]);
      assert.ok(got.every((p) => near(p, COPPER)), `ring above, below, left of "All apps": ${JSON.stringify(got)}`);
      for (let i = 0; i < 20; i++) await page.keyboard.press('Tab');
      g = await geometry(page);
      assert.equal(g.chip, 'App 20');
      const lastMidX = Math.round((g.box.left + g.box.right) / 2);
      got = await pixels(page, [
        [lastMidX, Math.floor(g.box.top - 3)], [lastMidX, Math.ceil(g.box.bottom + 2)], [Math.ceil(g.box.right + 2), midY],
      ]);
      assert.ok(got.every((p) => near(p, COPPER)), `ring above, below, right of "App 20": ${JSON.stringify(got)}`);
    });

    it('leaves the chips and the blocks below where they were', async () => {
      for (const snap of [richSnapshot(), manyApps()]) {
        const { page } = await open(load(snap));
        const box = await page.evaluate(() => {
          const r = (el) => el.getBoundingClientRect();
          const strip = document.getElementById('app-strip');
          const chip = r(strip.querySelector('.chip'));
          const panel = r(document.getElementById('dashboard'));
          return {
            left: chip.left - panel.left,
            top: chip.top - panel.top,
            gap: r(document.querySelector('.block')).top - chip.bottom,
            lane: panel.right - (r(strip).right - parseFloat(getComputedStyle(strip).paddingRight)),
          };
        });
        // chips start at the panel's content edge and 2 below its top, their
        // lane ends 16 from the panel's right edge, and the flags block
        // follows 16 below them
        assert.deepEqual(box, { left: 14, top: 16, gap: 16, lane: 16 });
      }
    });
  });
});
