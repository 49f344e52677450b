'use strict';
// The popover page in a real browser against a fake bridge: how each
// snapshot draws the dashboard.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite, open, load, view, settle, current } = require('./page-kit.js');
const { snapshot, daily, metrics, richSnapshot, DAY } = require('./fixtures.js');

pageSuite('popover page: dashboard', () => {
  describe('app strip', () => {
    const withApps = (apps, selected = null) =>
      load(snapshot({ apps, selected_app: selected, flags: [], metrics: metrics({ a: { 'growth.dau': daily('2024-03-30', 2, (i) => i) } }) }));

    it('tells apart unreadable, empty, one and several apps', async () => {
      const cases = [
        ['unreadable', null, null, [], 'App list unavailable; showing all apps.'],
        ['none', [], null, [], null],
        ['one', [{ id: 'a', name: 'Atlas' }], 'a', [], null],
        ['several, all selected', [{ id: 'a', name: 'Atlas' }, { id: 'b', name: '' }, { id: 'c' }], null, [
          { text: 'All apps', app: '', pressed: 'true', type: 'button' },
          { text: 'Atlas', app: 'a', pressed: 'false', type: 'button' },
          { text: 'b', app: 'b', pressed: 'false', type: 'button' },
          { text: 'c', app: 'c', pressed: 'false', type: 'button' },
        ], null],
        ['several, one selected', [{ id: 'a', name: 'Atlas' }, { id: 'b', name: 'Borealis' }], 'b', [
          { text: 'All apps', app: '', pressed: 'false', type: 'button' },
          { text: 'Atlas', app: 'a', pressed: 'false', type: 'button' },
          { text: 'Borealis', app: 'b', pressed: 'true', type: 'button' },
        ], null],
        ['several, unknown selection', [{ id: 'a', name: 'Atlas' }, { id: 'b', name: 'Borealis' }], 'zz', [
          { text: 'All apps', app: '', pressed: 'false', type: 'button' },
          { text: 'Atlas', app: 'a', pressed: 'false', type: 'button' },
          { text: 'Borealis', app: 'b', pressed: 'false', type: 'button' },
        ], null],
      ];
      for (const [name, apps, selected, chips, note] of cases) {
        const { page } = await open(withApps(apps, selected));
        const v = await view(page);
        assert.deepEqual(v.chips, chips, name);
        assert.equal(v.note, note, name);
        if (chips.length === 0) assert.equal(v.stripHeight, 0, `${name}: an empty strip takes no room`);
        else assert.ok(v.stripHeight > 10, name);
        assert.deepEqual(v.flags.length, 1, `${name}: the rest still renders`);
        assert.deepEqual(await current().trouble(), []);
      }
    });

    it('calls each app by one name in its chip, its flag rows, its card heading and the digest', async () => {
      const apps = [{ id: 'a', name: 'Atlas' }, { id: 'b', name: '' }, { id: 'c', name: 42 }, { id: 7 }];
      // zz is in no list: it reads as itself.
      const named = [['a', 'Atlas'], ['b', 'b'], ['c', 'c'], [7, '7'], ['zz', 'zz']];
      const flags = named.map(([appId]) => ({ appId, rule: 'r', level: 'yellow', message: 'm' }));
      const series = Object.fromEntries(named.map(([id]) => [id, { 'growth.dau': daily('2024-03-30', 2, (i) => i) }]));
      const snap = snapshot({ apps, flags, metrics: metrics(series), digest: { date: '2024-03-30', payload: { flags } } });
      const { page } = await open(load(snap));
      // The fifth card comes in the task after the first frame.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      const v = await view(page);
      const names = named.map(([, name]) => name);
      assert.deepEqual(v.chips.slice(1).map((c) => [c.app, c.text]), [['a', 'Atlas'], ['b', 'b'], ['c', 'c'], ['7', '7']]);
      assert.deepEqual(v.flags.map((f) => f.text.split('\n')[1].split(' · ')[1]), names);
      // A series keyed by a number-like id comes first: object keys order so.
      assert.deepEqual(v.groups, ['7', 'Atlas', 'b', 'c', 'zz']);
      assert.deepEqual(v.digest.map((d) => d.text), names.slice(0, 4).map((n) => `${n}: m`));
    });

    it('sends null for "All apps" and the id for an app chip', async () => {
      const apps = [{ id: 'a', name: 'Atlas' }, { id: 'b', name: 'Borealis' }];
      const first = richSnapshot({ apps, selected_app: 'a' });
      const narrowed = richSnapshot({ apps, selected_app: 'b' });
      const { page, calls } = await open({
        load_snapshot: [{ resolve: first }],
        select_app: [{ resolve: richSnapshot({ apps, selected_app: null }) }, { resolve: narrowed }],
      });
      await page.click('#app-strip .chip[data-app=""]');
      await settle(page);
      assert.equal((await view(page)).chips[0].pressed, 'true');
      // a click on the chip's text node still finds the chip
      await page.locator('#app-strip .chip[data-app="b"]').click({ position: { x: 12, y: 8 } });
      await settle(page);
      const v = await view(page);
      assert.deepEqual(v.chips.map((c) => c.pressed), ['false', 'false', 'true']);
      const selects = (await calls()).filter((c) => c.cmd === 'select_app');
      assert.deepEqual(selects, [{ cmd: 'select_app', args: { appId: null } }, { cmd: 'select_app', args: { appId: 'b' } }]);
      // a click on the strip but outside any chip does nothing
      await page.evaluate(() => document.getElementById('app-strip').click());
      await settle(page);
      assert.equal((await calls()).filter((c) => c.cmd === 'select_app').length, 2);
    });

    it('refreshes exactly once when select_app answers null', async () => {
      const apps = [{ id: 'a', name: 'Atlas' }, { id: 'b', name: 'Borealis' }];
      const { page, count } = await open({
        load_snapshot: [{ resolve: richSnapshot({ apps }) }],
        select_app: [{ resolve: null }],
      });
      assert.equal(await count('load_snapshot'), 1);
      await page.click('#app-strip .chip[data-app="a"]');
      await settle(page);
      await settle(page);
      assert.equal(await count('select_app'), 1);
      assert.equal(await count('load_snapshot'), 2);
    });

    it('puts a rejected selection on the status line', async () => {
      const apps = [{ id: 'a', name: 'Atlas' }, { id: 'b', name: 'Borealis' }];
      const { page } = await open({
        load_snapshot: [{ resolve: richSnapshot({ apps }) }],
        select_app: [{ reject: 'Selection failed.' }],
      });
      await page.click('#app-strip .chip[data-app="b"]');
      await settle(page);
      const v = await view(page);
      assert.deepEqual(v.status, { text: 'Selection failed.', cls: 'status status--error' });
      assert.equal(v.dashboard, true);
    });
  });

  describe('flags', () => {
    const withFlags = (flags, series = { a: {} }) => load(snapshot({ flags, apps: [], metrics: metrics(series) }));

    it('badge and list for unreadable, empty and open flags', async () => {
      const cases = [
        ['null', withFlags(null), { text: '?', cls: 'badge num', title: 'Flags could not be read' },
          [{ cls: 'muted small', text: 'Flags unavailable right now.' }]],
        ['empty with an app', withFlags([]), { text: '0', cls: 'badge num badge--ok', title: 'Nothing flagged' },
          [{ cls: 'muted small', text: 'Nothing flagged. Every app reads healthy.' }]],
        ['empty without apps', withFlags([], {}), { text: '0', cls: 'badge num badge--ok', title: 'Nothing flagged' },
          [{ cls: 'muted small', text: 'Nothing flagged.' }]],
        ['yellow only', withFlags([{ appId: 'a', rule: 'r', level: 'yellow', message: 'Slow', streakDays: 1 }]),
          { text: '1', cls: 'badge num badge--warn', title: '1 open' },
          [{ cls: 'flag flag--yellow', text: 'Slow\nYELLOW · a' }]],
      ];
      for (const [name, replies, badge, rows] of cases) {
        const { page } = await open(replies);
        const v = await view(page);
        assert.deepEqual(v.badge, badge, name);
        assert.deepEqual(v.flags, rows, name);
        assert.deepEqual(await current().trouble(), []);
      }
    });

    it('lists six of nine flags, level as a word, streaks past one day', async () => {
      const flags = Array.from({ length: 9 }, (_, i) => ({
        appId: i % 2 ? 'b' : 'a', rule: `rule_${i}`, level: i === 4 ? 'red' : i === 5 ? 'orange' : 'yellow',
        message: i === 2 ? '' : `Message ${i}`, streakDays: [1, 3, null, 2.5, 7, 0, 4, 4, 4][i],
      }));
      const { page } = await open(load(snapshot({ flags, apps: [{ id: 'a', name: 'Atlas' }, { id: 'b', name: '' }],
        metrics: metrics({ a: {} }) })));
      const v = await view(page);
      assert.deepEqual(v.badge, { text: '9', cls: 'badge num badge--alert', title: '9 open' });
      assert.deepEqual(v.flags, [
        { cls: 'flag flag--yellow', text: 'Message 0\nYELLOW · Atlas' },
        { cls: 'flag flag--yellow', text: 'Message 1\nYELLOW · b · day 3' },
        { cls: 'flag flag--yellow', text: 'rule_2\nYELLOW · Atlas' },
        { cls: 'flag flag--yellow', text: 'Message 3\nYELLOW · b · day 2.5' },
        { cls: 'flag flag--red', text: 'Message 4\nRED · Atlas · day 7' },
        { cls: 'flag flag--yellow', text: 'Message 5\nYELLOW · b' },
      ]);
      const dotHidden = await page.$$eval('.flag-dot', (ds) => ds.every((d) => d.getAttribute('aria-hidden') === 'true'));
      assert.equal(dotHidden, true);
    });

    it('never turns workspace text into markup', async () => {
      const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b> & \'q\'';
      const snap = richSnapshot({
        apps: [{ id: 'a"><i>x</i>', name: evil }, { id: 'b', name: '<script>window.__pwned=2</script>' }],
        flags: [{ appId: 'a"><i>x</i>', rule: 'r', level: 'red', message: evil, streakDays: 2 },
          { appId: 'b', rule: '<u>rule</u>', level: 'yellow', message: '' }],
        metrics: metrics({ 'a"><i>x</i>': { '<em>odd</em>.<s>metric</s>': daily('2024-03-30', 2, (i) => i + 1) }, b: { 'growth.dau': [] } }),
        digest: { date: '<b>2024</b>', payload: {
          flags: [{ appId: 'b', rule: 'r', level: 'red', message: evil }],
          movers: [{ appName: '<i>App</i>', metric: 'growth.dau', from: 1, to: 2, d1_pct: 100 }],
        } },
      });
      const { page } = await open(load(snap));
      const injected = await page.evaluate(() => ({
        img: document.querySelectorAll('img').length,
        b: document.querySelectorAll('#dashboard b').length,
        i: document.querySelectorAll('#dashboard i').length,
        u: document.querySelectorAll('#dashboard u').length,
        em: document.querySelectorAll('#dashboard em, #dashboard s').length,
        // The page's own scripts are the only ones, and they come from files.
        script: document.querySelectorAll('script:not([src]), #dashboard script').length,
        pwned: window.__pwned || null,
      }));
      assert.deepEqual(injected, { img: 0, b: 0, i: 0, u: 0, em: 0, script: 0, pwned: null });
      const v = await view(page);
      assert.equal(v.flags[0].text.split('\n')[0], evil);
      assert.equal(v.flags[1].text.split('\n')[0], '<u>rule</u>');
      assert.deepEqual(v.chips.map((c) => [c.text, c.app]), [['All apps', ''], [evil, 'a"><i>x</i>'],
        ['<script>window.__pwned=2</script>', 'b']]);
      assert.deepEqual(v.groups, [evil, '<script>window.__pwned=2</script>']);
      assert.equal(v.tiles[0].label, '<s>metric</s>');
      assert.equal(v.digestDate, '<b>2024</b>');
      assert.equal(v.digest[0].text, `<script>window.__pwned=2</script>: ${evil}`);
      assert.equal(v.digest[1].text, '<i>App</i> DAU: 1 → 2 (+100%)');
    });
  });

  describe('metric grid', () => {
    const end = '2024-03-30';
    const some = (n, prefix = 'growth.m') =>
      Object.fromEntries(Array.from({ length: n }, (_, i) => [`${prefix}${String(i).padStart(2, '0')}`, daily(end, 3, (k) => k + 1)]));

    it('single layout: eight tiles, no heading, +3 more', async () => {
      const { page } = await open(load(snapshot({ apps: [{ id: 'a', name: 'Atlas' }], flags: [], metrics: metrics({ a: some(11) }) })));
      const v = await view(page);
      assert.equal(v.tiles.length, 8);
      assert.deepEqual(v.groups, []);
      assert.deepEqual(v.more, ['+3 more']);
      assert.deepEqual(v.tiles.slice(0, 2).map((t) => t.label), ['M00', 'M01']);
    });

    it('multi-app layout: headed cards of four, +2 more each; apps without readings left out', async () => {
      const series = { a: some(6), b: some(6), c: some(6), d: {} };
      const apps = [{ id: 'a', name: 'Atlas' }, { id: 'b', name: 'Borealis' }, { id: 'c', name: '' }];
      const { page } = await open(load(snapshot({ apps, flags: [], metrics: metrics(series) })));
      const v = await view(page);
      assert.deepEqual(v.groups, ['Atlas', 'Borealis', 'c']);
      assert.equal(v.tiles.length, 12);
      assert.deepEqual(v.more, ['+2 more', '+2 more', '+2 more']);
    });

    it('one app with readings under "All apps" uses the single layout', async () => {
      const series = { a: some(5), b: {} };
      const apps = [{ id: 'a', name: 'Atlas' }, { id: 'b', name: 'Borealis' }];
      const { page } = await open(load(snapshot({ apps, flags: [], metrics: metrics(series) })));
      const v = await view(page);
      assert.deepEqual(v.groups, []);
      assert.equal(v.tiles.length, 5);
      assert.deepEqual(v.more, []);
    });

    it('a large workspace: its first four cards at once, the rest after that frame, in order', async () => {
      const apps = Array.from({ length: 9 }, (_, i) => ({ id: `app${i}`, name: `App ${i}` }));
      const series = Object.fromEntries(apps.map((a) => [a.id, some(6)]));
      const snap = snapshot({ apps, flags: [], metrics: metrics(series) });
      const { page } = await open({ load_snapshot: [{ hold: true }] });
      const drawn = await page.evaluate(async (s) => {
        const groups = () => [...document.querySelectorAll('#metrics .app-group-name')].map((h) => h.textContent);
        LuRender.renderDashboard(s);
        const atOnce = groups();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        await new Promise((r) => setTimeout(r, 0));
        return { atOnce, after: groups(), more: document.querySelectorAll('#metrics .more-metrics').length };
      }, snap);
      assert.deepEqual(drawn.atOnce, ['App 0', 'App 1', 'App 2', 'App 3']);
      assert.deepEqual(drawn.after, apps.map((a) => a.name));
      assert.equal(drawn.more, 9);
    });

    it('a render drops the rest of an earlier one that has not been drawn yet', async () => {
      const apps = Array.from({ length: 9 }, (_, i) => ({ id: `app${i}`, name: `App ${i}` }));
      const large = snapshot({ apps, flags: [], metrics: metrics(Object.fromEntries(apps.map((a) => [a.id, some(4)]))) });
      const cases = [
        ['two apps', snapshot({ apps, flags: [], metrics: metrics({ app7: some(4), app8: some(4) }) }), ['App 7', 'App 8']],
        ['no readings', snapshot({ apps, flags: [], metrics: metrics({}) }), []],
      ];
      const { page } = await open({ load_snapshot: [{ hold: true }] });
      for (const [name, next, groups] of cases) {
        const got = await page.evaluate(async ([a, b]) => {
          LuRender.renderDashboard(a);
          LuRender.renderDashboard(b);
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          await new Promise((r) => setTimeout(r, 600));
          return [...document.querySelectorAll('#metrics .app-group-name')].map((h) => h.textContent);
        }, [large, next]);
        assert.deepEqual(got, groups, name);
      }
    });

    it('guides a workspace with no apps, and one with no readings', async () => {
      const cases = [
        [[], {}, 'No apps yet. Add your first app at ludrix.app; it shows up here after the next sync.'],
        [null, {}, 'No readings yet. Numbers appear after the first sync.'],
        [[{ id: 'a' }, { id: 'b' }], { a: {} }, 'No readings yet. Numbers appear after the first sync.'],
      ];
      for (const [apps, series, text] of cases) {
        const { page } = await open(load(snapshot({ apps, flags: [], metrics: metrics(series) })));
        const v = await view(page);
        assert.deepEqual(v.empty, [text]);
        if (apps && apps.length === 0) assert.equal(await page.locator('#metrics .empty strong').innerText(), 'No apps yet.');
        assert.deepEqual(await current().trouble(), []);
      }
    });

    it('tiles: value, change, first reading, dash and sparkline placed by date', async () => {
      const series = {
        a: {
          'revenue.polar_mrr_usd': [
            { date: '2024-03-01', value: 100 }, { date: '2024-03-02', value: 110 },
            { date: '2024-03-04', value: 120 }, { date: '2024-03-05', value: 115 },
          ],
          'growth.dau': [{ date: '2024-03-01', value: 0 }, { date: '2024-03-02', value: 5 }],
          'growth.mau': [{ date: '2024-03-01', value: 7 }, { date: '2024-03-02', value: 7 }, { date: '2024-03-03', value: 7 }],
          'growth.wau': [{ date: '2024-03-01', value: 1234 }],
          'health.errors_24h': [{ date: '2024-03-01', value: null }],
          'health.warnings_24h': [{ date: '2024-03-02', value: 20 }, { date: '2024-03-01', value: 10 }, { date: 'soon', value: 3 }],
        },
      };
      const { page } = await open(load(snapshot({ apps: [{ id: 'a', name: 'Atlas' }], flags: [], metrics: metrics(series) })));
      const v = await view(page);
      const byLabel = Object.fromEntries(v.tiles.map((t) => [t.label, t]));
      assert.deepEqual(v.tiles.map((t) => t.label),
        ['MRR (Polar)', 'DAU', 'MAU', 'WAU', 'Activity errors (24h)', 'Activity warnings (24h)']);
      const mrr = byLabel['MRR (Polar)'];
      assert.equal(mrr.title, 'MRR (Polar)');
      assert.equal(mrr.value, '$115');
      assert.deepEqual(mrr.delta, { text: '▼ 4.2%', cls: 'delta delta--bad' });
      assert.equal(mrr.points, '0.00,18.00 25.00,9.00 75.00,0.00 100.00,4.50');
      assert.deepEqual(mrr.dot, ['100.00', '4.50']);
      const dau = byLabel.DAU;
      assert.deepEqual(dau.delta, { text: '', cls: 'delta delta--neutral' });
      assert.equal(dau.points, '0.00,18.00 100.00,0.00');
      assert.equal(byLabel.MAU.points, '0.00,18.00 50.00,18.00 100.00,18.00', 'a constant series lies on the bottom edge');
      assert.deepEqual(byLabel.MAU.delta, { text: 'flat', cls: 'delta delta--neutral' });
      assert.deepEqual([byLabel.WAU.value, byLabel.WAU.first, byLabel.WAU.points], ['1,234', true, null]);
      const errors = byLabel['Activity errors (24h)'];
      assert.deepEqual([errors.value, errors.first, errors.delta], ['–', true, null]);
      // a date that is not a calendar day stays out of the time axis
      const warnings = byLabel['Activity warnings (24h)'];
      assert.deepEqual([warnings.value, warnings.points], ['3', '0.00,18.00 100.00,0.00']);
      assert.deepEqual(warnings.delta, { text: '▼ 85%', cls: 'delta delta--good' });
      const svg = await page.$eval('.tile svg', (s) => [s.getAttribute('viewBox'), s.getAttribute('preserveAspectRatio'), s.getAttribute('aria-hidden')]);
      assert.deepEqual(svg, ['0 0 100 18', 'none', 'true']);
    });

    it('long labels and values are cut inside two equal columns', async () => {
      const series = { a: { 'x.an_extraordinarily_long_metric_name_that_never_ends': daily('2024-03-30', 2, (i) => 1e300 * (i + 1)), 'growth.dau': daily('2024-03-30', 2, (i) => i) } };
      const { page } = await open(load(snapshot({ apps: [], flags: [], metrics: metrics(series) })));
      const m = await page.evaluate(() => {
        const tiles = [...document.querySelectorAll('.tile')].map((t) => t.getBoundingClientRect().width);
        const label = document.querySelectorAll('.tile-label')[1];
        const value = document.querySelectorAll('.tile-value')[1];
        return {
          tiles,
          page: document.documentElement.scrollWidth,
          cut: label.scrollWidth > label.clientWidth && getComputedStyle(label).textOverflow === 'ellipsis',
          valueCut: value.scrollWidth > value.clientWidth && getComputedStyle(value).textOverflow === 'ellipsis',
        };
      });
      assert.equal(m.page, 380);
      assert.ok(Math.abs(m.tiles[0] - m.tiles[1]) < 0.5, `equal columns ${m.tiles}`);
      assert.deepEqual([m.cut, m.valueCut], [true, true]);
    });
  });

  describe('digest and window', () => {
    it('lists digest lines with tone dots', async () => {
      const { page } = await open(load(richSnapshot()));
      const v = await view(page);
      assert.deepEqual(v.digest, [
        { cls: '', dot: 'dot dot--bad', text: 'Atlas: MRR fell 8.4% day over day' },
        { cls: '', dot: 'dot dot--neutral', text: 'Atlas DAU: 1,820 → 2,210 (+21%)' },
        { cls: '', dot: 'dot dot--neutral', text: 'Borealis MRR (RevenueCat): $2,290 → $2,104.5 (-8%)' },
        { cls: '', dot: 'dot dot--neutral', text: 'Portfolio MRR $6,562' },
      ]);
    });

    it('reads the full window and a plan-limited one', async () => {
      const cases = [
        ['2024-01-01', '2024-03-30', 90, 'Last 90 days'],
        ['2024-03-02', '2024-03-30', 30, 'Last 29 days'],
        ['2024-03-03', '2024-03-30', 30, 'Showing 28 of 30 days on your plan'],
      ];
      for (const [from, to, days, text] of cases) {
        const { page } = await open(load(snapshot({ metrics: metrics({}, from, to), requested_days: days, apps: [], flags: [] })));
        assert.equal((await view(page)).windowNote, text);
      }
    });
  });

  describe('timing marks', () => {
    it('a read marks the call, the render, the frame that shows it, then the cards filled in below, each once', async () => {
      const apps = Array.from({ length: 6 }, (_, i) => ({ id: `app${i}`, name: `App ${i}` }));
      const series = Object.fromEntries(apps.map((a) => [a.id, { 'growth.dau': daily('2024-03-30', 2, (i) => i) }]));
      const snap = snapshot({ apps, flags: [], metrics: metrics(series) });
      const { page, set } = await open({ load_snapshot: [{ hold: true }] });
      const first = await page.evaluate(async (s) => {
        const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const seen = [];
        const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => seen.push(e.name)));
        observer.observe({ type: 'mark' });
        const called = performance.getEntriesByName('ludrix:call').length;
        window.__fake.release(0, { resolve: s });
        await nextFrame();
        await nextFrame();
        seen.push(...observer.takeRecords().map((e) => e.name));
        observer.disconnect();
        return { called, seen };
      }, snap);
      assert.deepEqual(first, { called: 1, seen: ['ludrix:rendered', 'ludrix:drawn', 'ludrix:filled'] });

      // A second read: each name still holds one entry, the latest, in order.
      await set('load_snapshot', [{ resolve: snap }]);
      await page.click('#refresh');
      const timeline = await page.evaluate(async () => {
        const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        await nextFrame();
        await nextFrame();
        return performance.getEntriesByType('mark').filter((e) => e.name.startsWith('ludrix:'))
          .sort((a, b) => a.startTime - b.startTime).map((e) => e.name);
      });
      assert.deepEqual(timeline, ['ludrix:call', 'ludrix:rendered', 'ludrix:drawn', 'ludrix:filled']);
    });

    it('renders before a frame share its "drawn" mark; a later render waits for the next frame', async () => {
      const { page } = await open({ load_snapshot: [{ hold: true }] });
      const seen = await page.evaluate(async (s) => {
        const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const names = [];
        const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => names.push(e.name)));
        observer.observe({ type: 'mark' });
        LuRender.drawDashboard(s);
        LuRender.drawDashboard(s);
        await nextFrame();
        LuRender.drawDashboard(s);
        await nextFrame();
        names.push(...observer.takeRecords().map((e) => e.name));
        observer.disconnect();
        return names;
      }, snapshot({ apps: [], flags: [] }));
      assert.deepEqual(seen, ['ludrix:rendered', 'ludrix:rendered', 'ludrix:drawn', 'ludrix:rendered', 'ludrix:drawn']);
    });
  });

  describe('freshness', () => {
    it('writes the age of the shown values', async () => {
      const { page } = await open({ load_snapshot: [{ hold: true }] });
      const now = Date.now();
      const cases = [
        [now - 30e3, false, 'Updated just now'],
        [now - 50e3, false, 'Updated 0m ago'],
        [now - 59 * 60e3 - 5e3, false, 'Updated 59m ago'],
        [now - 3.5 * 3600e3, true, 'Last reached 3h ago'],
        [now - 3 * DAY - 3600e3, true, 'Last reached 3d ago'],
        [now + 3600e3, false, 'Updated just now'],
      ];
      for (const [at, stale, text] of cases) {
        const got = await page.evaluate((s) => {
          LuRender.renderDashboard(s);
          return document.getElementById('freshness').textContent;
        }, snapshot({ fetched_at_ms: at, stale }));
        assert.equal(got, text, `${now - at} ms ${stale}`);
      }
    });

    it('renders the same snapshot twice to the same page', async () => {
      const { page } = await open(load(richSnapshot()));
      const same = await page.evaluate(async () => {
        const snap = await window.trayBridge.invoke('load_snapshot');
        LuRender.renderDashboard(snap);
        const a = document.getElementById('dashboard').innerHTML;
        LuRender.renderDashboard({ ...snap, flags: null, apps: null });
        LuRender.renderDashboard(snap);
        return a === document.getElementById('dashboard').innerHTML;
      });
      assert.equal(same, true);
    });
  });
});
