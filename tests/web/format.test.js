'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRules } = require('./load-rules.js');

const { LuFormat: F } = loadRules();
// Records made inside the script's own realm carry that realm's prototypes.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const pts = (...values) =>
  values.map((value, i) => ({ date: `2024-03-${String(i + 1).padStart(2, '0')}`, value }));

test('publishes exactly the rule operations', () => {
  assert.deepEqual(Object.keys(F).sort(), [
    'appName', 'appNamer', 'change', 'digestLines', 'flagSeverity', 'fmtAge', 'formatValue', 'metricDef',
    'orderMetrics', 'usable', 'windowNote',
  ]);
});

// What an id outside the catalog reads as: a neutral count in a band of its
// own, labelled from the id's last part.
const fallback = (label) => ({ label, format: 'count', direction: 'neutral', group: 'other' });

test('metricDef: catalog entries and the derived fallback', () => {
  const catalogued = [
    ['growth.gh_stars', { label: 'GitHub stars', format: 'count', direction: 'up-good', group: 'growth' }],
    ['quality.play_crash_rate', { label: 'Crash rate', format: 'pct', direction: 'down-good', group: 'health' }],
  ];
  const derived = [
    ['growth.gh_stars_x', 'Gh stars x'],
    ['Growth.gh_stars', 'Gh stars'],
    ['gh_stars', 'Gh stars'],
    ['a.b.c_d', 'C d'],
    ['growth.', 'Growth.'],
    ['x.9_lives', '9 lives'],
    ['x.élan', 'élan'],
    ['', ''],
    // Names on Object.prototype are not catalog entries.
    ['constructor', 'Constructor'],
    ['__proto__', '  proto  '],
    [42, '42'],
  ];
  const cases = [...catalogued, ...derived.map(([id, label]) => [id, fallback(label)])];
  for (const [id, def] of cases) assert.deepEqual(plain(F.metricDef(id)), def, String(id));
});

test('metricDef works without a catalog', () => {
  const { LuFormat } = loadRules({ withCatalog: false });
  assert.deepEqual(plain(LuFormat.metricDef('growth.gh_stars')), fallback('Gh stars'));
  assert.equal(LuFormat.formatValue('revenue.rc_mrr_usd', 12345), '12.3k');
});

test('formatValue: readings that are not finite numbers read as a dash', () => {
  for (const id of ['growth.dau', 'revenue.rc_mrr_usd', 'growth.gsc_ctr', 'usage.agent_p95_duration_ms',
    'health.rc_webhook_last_event_age_h', 'quality.play_rating_avg', 'usage.supabase_db_size_bytes']) {
    for (const v of ['5', null, undefined, NaN, Infinity, -Infinity, true, {}]) {
      assert.equal(F.formatValue(id, v), '–', `${id} ${String(v)}`);
    }
  }
});

test('formatValue: every format, with the rounding traps', () => {
  const usd = 'revenue.paddle_mrr_change_usd';
  const pct = 'growth.gsc_ctr';
  const ms = 'usage.agent_p95_duration_ms';
  const hours = 'health.rc_webhook_last_event_age_h';
  const rating = 'quality.play_rating_avg';
  const bytes = 'usage.supabase_db_size_bytes';
  const count = 'growth.dau';
  const cases = [
    // usd: grouping, at most two digits, minus after the dollar, never compacted
    [usd, 1234.5, '$1,234.5'], [usd, 1234, '$1,234'], [usd, 0.456, '$0.46'], [usd, -250, '$-250'],
    [usd, 19.9, '$19.9'], [usd, 1e6, '$1,000,000'], [usd, -1234567.891, '$-1,234,567.89'],
    // 1.005 is stored just below 1.005, 0.125 and 2.675 exactly / just below
    [usd, 1.005, '$1'], [usd, 1.015, '$1.01'], [usd, 0.125, '$0.13'], [usd, -0.125, '$-0.13'],
    [usd, 2.675, '$2.67'], [usd, 0.001, '$0'],
    [usd, 1e21, '$1,000,000,000,000,000,000,000'], [usd, -1e21, '$-1,000,000,000,000,000,000,000'],
    [usd, 2 ** 70, '$1,180,591,620,717,411,303,424'],
    // pct: the value is a fraction
    [pct, 0.0312, '3%'], [pct, 0.125, '13%'], [pct, 1.5, '150%'], [pct, 0.005, '1%'],
    [pct, -0.125, '-13%'], [pct, 0, '0%'], [pct, 1e19, '1000000000000000000000%'],
    // ms: halves toward +infinity
    [ms, 1234.4, '1,234ms'], [ms, 2.5, '3ms'], [ms, -2.5, '-2ms'], [ms, -2.6, '-3ms'], [ms, 0.5, '1ms'],
    [ms, 1234567.5, '1,234,568ms'], [ms, 1e21, '1,000,000,000,000,000,000,000ms'],
    // hours
    [hours, -1, 'never'], [hours, -0.0001, 'never'], [hours, 0, '0h'], [hours, 5.5, '6h'],
    [hours, 12.5, '13h'], [hours, 1234, '1234h'], [hours, 1e21, '1000000000000000000000h'],
    // rating
    [rating, 4.5, '4.50'], [rating, 1.005, '1.00'], [rating, 4.125, '4.13'], [rating, 5.25, '5.25'],
    // bytes
    [bytes, 1023, '1023B'], [bytes, 1024, '1.0KB'], [bytes, 1536, '1.5KB'], [bytes, 1048575, '1024.0KB'],
    [bytes, 5e9, '4.7GB'], [bytes, 2 ** 60, '1048576.0TB'], [bytes, 0, '0B'], [bytes, -2048, '-2.0KB'],
    [bytes, 12.5, '13B'], [bytes, 13207024435, '12.3GB'],
    // count: compact steps keep their fixed digit
    [count, 9999, '9,999'], [count, 10000, '10.0k'], [count, 12345, '12.3k'], [count, 36674300, '36.7M'],
    [count, 2.5e9, '2.5B'], [count, 1234.56, '1,234.6'], [count, -15000, '-15.0k'], [count, 0, '0'],
    [count, 12.25, '12.3'], [count, 0.05, '0.1'], [count, 999.95, '1,000'], [count, -2.5, '-2.5'],
    [count, 1e21, '1000000000000.0B'], [count, 12500, '12.5k'], [count, 1250000, '1.3M'],
    // unknown metric: the neutral count fallback
    ['made.up_metric', 36674300, '36.7M'],
    ['usage.vercel_fast_data_transfer_gb', 5e9, '5.0B'],
  ];
  for (const [id, value, text] of cases) assert.equal(F.formatValue(id, value), text, `${id} ${value}`);
});

test('usable: keeps drawable points, sorted by date text, stably', () => {
  const input = [
    { date: '2024-02-01', value: 3 },
    { date: '2024-01-31', value: 2 },
    { date: '2024-01-15', value: null },
    { date: 20240101, value: 1 },
    null,
    { date: '2024-01-31', value: 9 },
    { date: '2024-01-10' },
    { date: '2024-01-11', value: '4' },
    { date: '2024-01-12', value: NaN },
  ];
  const before = JSON.stringify(input);
  assert.deepEqual(plain(F.usable(input)), [
    { date: '2024-01-31', value: 2 },
    { date: '2024-01-31', value: 9 },
    { date: '2024-02-01', value: 3 },
  ]);
  assert.equal(JSON.stringify(input), before, 'input untouched');
  assert.deepEqual(plain(F.usable(undefined)), []);
  assert.deepEqual(plain(F.usable(null)), []);
  const list = [{ date: '2024-01-01', value: 1 }];
  assert.notEqual(F.usable(list), list, 'a new list');
});

test('change: percent, flat band, arrows and tones', () => {
  const cases = [
    ['growth.dau', pts(100), null],
    ['growth.dau', [], null],
    ['growth.dau', pts(0, 5), null],
    ['growth.dau', pts(0, 0), { pct: 0, text: 'flat', tone: 'neutral' }],
    ['growth.dau', pts(100, 100.4), { text: 'flat', tone: 'neutral' }],
    ['growth.dau', pts(100, 99.6), { text: 'flat', tone: 'neutral' }],
    ['growth.dau', pts(100, 100.5), { pct: 0.5, text: '▲ 0.5%', tone: 'good' }],
    ['growth.dau', pts(100, 99.5), { pct: -0.5, text: '▼ 0.5%', tone: 'bad' }],
    ['growth.dau', pts(100, 105.25), { text: '▲ 5.3%', tone: 'good' }],
    ['growth.dau', pts(100, 94), { pct: -6, text: '▼ 6.0%', tone: 'bad' }],
    ['growth.dau', pts(100, 115), { pct: 15, text: '▲ 15%', tone: 'good' }],
    ['growth.dau', pts(100, 112.5), { pct: 12.5, text: '▲ 13%', tone: 'good' }],
    ['growth.dau', pts(100, 109.96), { text: '▲ 10.0%', tone: 'good' }],
    ['growth.dau', pts(100, 87.5), { pct: -12.5, text: '▼ 13%', tone: 'bad' }],
    ['growth.dau', pts(10, 1000), { pct: 9900, text: '▲ 9900%', tone: 'good' }],
    // a rise from a negative reading is a positive change
    ['revenue.paddle_mrr_change_usd', pts(-100, -50), { pct: 50, text: '▲ 50%', tone: 'good' }],
    ['revenue.paddle_mrr_change_usd', pts(100, -50), { pct: -150, text: '▼ 150%', tone: 'bad' }],
    // down-good: a fall is good news
    ['health.errors_24h', pts(10, 5), { pct: -50, text: '▼ 50%', tone: 'good' }],
    ['health.errors_24h', pts(10, 20), { pct: 100, text: '▲ 100%', tone: 'bad' }],
    ['growth.gsc_avg_position', pts(8, 12), { pct: 50, text: '▲ 50%', tone: 'bad' }],
    // neutral: arrow and percent, no colour
    ['growth.discord_online', pts(100, 140), { pct: 40, text: '▲ 40%', tone: 'neutral' }],
    ['made.up', pts(100, 60), { pct: -40, text: '▼ 40%', tone: 'neutral' }],
    // only the last two usable points count, after sorting and dropping nulls
    ['growth.dau', [{ date: '2024-01-03', value: 110 }, { date: '2024-01-02', value: null },
      { date: '2024-01-01', value: 100 }], { pct: 10, text: '▲ 10%', tone: 'good' }],
    // overflowing readings give no percentage
    ['growth.dau', pts(-1e-300, 1e300), null],
  ];
  for (const [id, points, want] of cases) {
    const got = plain(F.change(id, points));
    const label = `${id} ${JSON.stringify(points.map((p) => p && p.value))}`;
    if (want === null) {
      assert.equal(got, null, label);
      continue;
    }
    assert.equal(got.text, want.text, label);
    assert.equal(got.tone, want.tone, label);
    if ('pct' in want) assert.ok(Math.abs(got.pct - want.pct) < 1e-9, `${label} pct ${got.pct}`);
  }
});

test('orderMetrics: group band, then case-blind label, ties keep input order', () => {
  const cases = [
    [
      ['health.errors_24h', 'made.up_metric', 'revenue.polar_arpu_usd', 'growth.dau',
        'revenue.paddle_active_subscribers', 'spend.meta_clicks', 'marketplace.gmv_24h_usd'],
      ['revenue.paddle_active_subscribers', 'revenue.polar_arpu_usd', 'growth.dau', 'spend.meta_clicks',
        'marketplace.gmv_24h_usd', 'health.errors_24h', 'made.up_metric'],
    ],
    // shared label: input order decides, either way round
    [['usage.supabase_disk_used_pct', 'usage.supabase_disk_used_bytes', 'usage.agent_runs_24h'],
      ['usage.agent_runs_24h', 'usage.supabase_disk_used_pct', 'usage.supabase_disk_used_bytes']],
    [['usage.supabase_disk_used_bytes', 'usage.supabase_disk_used_pct'],
      ['usage.supabase_disk_used_bytes', 'usage.supabase_disk_used_pct']],
    // quality sorts with health, growth's checkout conversion with growth
    [['health.polar_checkout_conversion', 'quality.play_crash_rate', 'growth.paddle_checkout_conversion'],
      ['growth.paddle_checkout_conversion', 'health.polar_checkout_conversion', 'quality.play_crash_rate']],
    [[], []],
  ];
  for (const [input, want] of cases) {
    const copy = [...input];
    const got = F.orderMetrics(input);
    assert.deepEqual([...got], want);
    assert.deepEqual(input, copy, 'input untouched');
    assert.notEqual(got, input);
  }
});

test('flagSeverity: the worst open level', () => {
  const cases = [
    [null, 'unknown'], [undefined, 'unknown'], [{}, 'unknown'], ['red', 'unknown'],
    [[], 'none'],
    [[{ level: 'yellow' }, { level: 'red' }, { level: 'yellow' }], 'red'],
    [[{ level: 'yellow' }], 'yellow'],
    [[{}, { level: 'RED' }, null], 'yellow'],
  ];
  for (const [flags, want] of cases) assert.equal(F.flagSeverity(flags), want, JSON.stringify(flags));
});

test('windowNote: served days from UTC midnights against the request', () => {
  const cases = [
    ['2024-01-01', '2024-03-30', 90, 'Last 90 days'],
    ['2024-01-01', '2024-03-29', 90, 'Last 89 days'],
    ['2024-01-01', '2024-03-28', 90, 'Showing 88 of 90 days on your plan'],
    ['2024-03-01', '2024-03-29', 30, 'Last 29 days'],
    ['2024-03-01', '2024-03-28', 30, 'Showing 28 of 30 days on your plan'],
    ['2024-03-01', '2024-03-01', 90, 'Showing 1 of 90 days on your plan'],
    ['2024-03-01', '2024-03-01', 0, 'Last 1 days'],
    ['2024-03-01', '2024-03-01', undefined, 'Last 1 days'],
    ['2024-03-01', '2024-03-01', null, 'Last 1 days'],
    // across the spring clock change: still whole UTC days
    ['2024-03-01', '2024-04-29', 60, 'Last 60 days'],
    ['2024-02-28', '2024-03-01', 3, 'Last 3 days'],
    ['2024-03-01', undefined, 90, ''],
    ['', '2024-03-01', 90, ''],
    [null, null, 90, ''],
    ['yesterday', '2024-03-01', 90, ''],
    ['2024-03-01', '2024-13-01', 90, ''],
  ];
  for (const [from, to, days, want] of cases) {
    assert.equal(F.windowNote(from, to, days), want, `${from}..${to} of ${days}`);
  }
});

test('digestLines: flags, all-green, movers, revenue', () => {
  const names = { a1: 'Atlas', a2: 'Borealis' };
  const nameOf = (id) => (id in names ? names[id] : id);
  const cases = [
    ['not an object', null, []],
    ['text', 'digest', []],
    ['a list', [{ flags: [] }], []],
    ['empty payload', {}, [{ tone: 'good', text: 'All green. Nothing needed your attention.' }]],
    ['snoozed flags dropped, then movers', {
      flags: [{ appId: 'a1', rule: 'r', level: 'red', message: 'm', snoozed: true }],
      movers: [{ appName: 'Atlas', metric: 'revenue.rc_mrr_usd', from: 1200, to: 1234.5, d1_pct: 2.875 }],
    }, [
      { tone: 'good', text: 'All green. Nothing needed your attention.' },
      { tone: 'neutral', text: 'Atlas MRR (RevenueCat): $1,200 → $1,234.5 (+3%)' },
    ]],
    ['flags: level tone, rule for a missing message, page names', {
      flags: [
        { appId: 'a1', rule: 'mrr_drop', level: 'red', message: 'MRR fell 12%' },
        { appId: 'a2', rule: 'errors_up', level: 'yellow', message: '' },
        { appId: 'zz', rule: 'odd', level: 'purple' },
      ],
    }, [
      { tone: 'bad', text: 'Atlas: MRR fell 12%' },
      { tone: 'warn', text: 'Borealis: errors_up' },
      { tone: 'warn', text: 'zz: odd' },
    ]],
    ['mover sign, percent rounding, fallback label, revenue', {
      flags: [],
      movers: [
        { appName: 'Atlas', metric: 'growth.dau', from: 9000, to: 12000, d1_pct: 33.5 },
        { appName: 'Atlas', metric: 'health.errors_24h', from: 20, to: 5, d1_pct: -75 },
        { appName: 'Borealis', metric: 'growth.new_thing', from: 0, to: 0, d1_pct: 0 },
        { appName: 'Borealis', metric: 'growth.dau', from: 1, to: 2, d1_pct: 100 },
      ],
      revenue: { total_mrr_usd: 48213.5 },
    }, [
      { tone: 'good', text: 'All green. Nothing needed your attention.' },
      { tone: 'neutral', text: 'Atlas DAU: 9,000 → 12.0k (+34%)' },
      { tone: 'neutral', text: 'Atlas Activity errors (24h): 20 → 5 (-75%)' },
      { tone: 'neutral', text: 'Borealis New thing: 0 → 0 (+0%)' },
      { tone: 'neutral', text: 'Portfolio MRR $48,214' },
    ]],
    ['movers the text cannot print are skipped and leave their slot', {
      movers: [
        { metric: 'growth.dau', from: 1, to: 2, d1_pct: 100 },
        { appName: '', metric: 'growth.dau', from: 1, to: 2, d1_pct: 100 },
        { appName: 'Atlas', metric: 'growth.dau', from: 1, to: 2, d1_pct: '100' },
        { appName: 'Atlas', metric: 'growth.dau', from: 1, to: 2, d1_pct: null },
        { appName: 'Atlas', metric: 'growth.dau', from: 1, to: 2, d1_pct: NaN },
        { appName: 'Atlas', from: 1, to: 2, d1_pct: 5 },
        null,
        { appName: 'Atlas', metric: 'growth.dau', from: null, to: 2, d1_pct: -0.5 },
      ],
      revenue: { total_mrr_usd: 'lots' },
    }, [
      { tone: 'good', text: 'All green. Nothing needed your attention.' },
      { tone: 'neutral', text: 'Atlas DAU: – → 2 (-1%)' },
    ]],
    ['at most four flags, three movers, eight lines', {
      flags: Array.from({ length: 6 }, (_, i) => ({ appId: 'a1', rule: `r${i}`, level: 'red', message: `f${i}` })),
      movers: Array.from({ length: 5 }, (_, i) => ({ appName: 'Atlas', metric: 'growth.dau', from: i, to: i, d1_pct: i })),
      revenue: { total_mrr_usd: -1234.5 },
    }, [
      { tone: 'bad', text: 'Atlas: f0' }, { tone: 'bad', text: 'Atlas: f1' },
      { tone: 'bad', text: 'Atlas: f2' }, { tone: 'bad', text: 'Atlas: f3' },
      { tone: 'neutral', text: 'Atlas DAU: 0 → 0 (+0%)' },
      { tone: 'neutral', text: 'Atlas DAU: 1 → 1 (+1%)' },
      { tone: 'neutral', text: 'Atlas DAU: 2 → 2 (+2%)' },
      { tone: 'neutral', text: 'Portfolio MRR $-1,235' },
    ]],
  ];
  for (const [name, payload, want] of cases) {
    const before = JSON.stringify(payload);
    assert.deepEqual(plain(F.digestLines(payload, nameOf)), want, name);
    assert.equal(JSON.stringify(payload), before, `${name}: payload untouched`);
  }
});


test('appName: the name when it is non-empty text, else the id as text', () => {
  const cases = [
    [{ id: 'a1', name: 'Atlas' }, 'Atlas'],
    [{ id: 'a1', name: ' ' }, ' '],
    [{ id: 'a1', name: '' }, 'a1'],
    [{ id: 'a1' }, 'a1'],
    [{ id: 'a1', name: null }, 'a1'],
    [{ id: 'a1', name: 42 }, 'a1'],
    [{ id: 'a1', name: ['Atlas'] }, 'a1'],
    [{ id: 'a1', name: { text: 'Atlas' } }, 'a1'],
    [{ id: 7 }, '7'],
    [{ id: 0, name: '' }, '0'],
    [{ id: '' }, ''],
    [{ id: null, name: '' }, ''],
    [{ name: 'Atlas' }, 'Atlas'],
    [{}, ''],
    [null, ''],
    [undefined, ''],
    ['Atlas', ''],
    [[{ id: 'a1' }], ''],
  ];
  for (const [app, want] of cases) assert.equal(F.appName(app), want, JSON.stringify(app));
});

test('appNamer: ids named by the app list, others by themselves', () => {
  const apps = [
    { id: 'a1', name: 'Atlas' }, { id: 'a2', name: '' }, { id: 7, name: 'Seven' }, { id: 'a3', name: 3 },
    { id: 'dup', name: 'First' }, { id: 'dup', name: 'Second' },
    { name: 'No id' }, { id: null, name: 'Null id' }, null, 'a4',
  ];
  const nameOf = F.appNamer(apps);
  const cases = [
    ['a1', 'Atlas'], ['a2', 'a2'], ['a3', 'a3'], [7, 'Seven'], ['7', 'Seven'], ['dup', 'Second'],
    ['zz', 'zz'], [12, '12'], ['', ''], [null, ''], [undefined, ''], ['a4', 'a4'],
    // Names on Object.prototype are not apps.
    ['constructor', 'constructor'], ['__proto__', '__proto__'],
  ];
  for (const [id, want] of cases) assert.equal(nameOf(id), want, String(id));
  for (const list of [null, undefined, {}, 'a1']) {
    assert.equal(F.appNamer(list)('a1'), 'a1', `no usable list: ${JSON.stringify(list)}`);
  }
  const before = JSON.stringify(apps);
  F.appNamer(apps);
  assert.equal(JSON.stringify(apps), before, 'the list is untouched');
});

test('digestLines names a flag\'s app as the namer does, its ids without one', () => {
  const payload = { flags: [
    { appId: 'a1', rule: 'r', level: 'red', message: 'down' },
    { appId: 7, rule: 'r', level: 'red', message: 'down' },
    { rule: 'r', level: 'red', message: 'down' },
  ] };
  const texts = (nameOf) => plain(F.digestLines(payload, nameOf)).map((l) => l.text);
  assert.deepEqual(texts(F.appNamer([{ id: 'a1', name: 'Atlas' }, { id: 7, name: '' }])), ['Atlas: down', '7: down', ': down']);
  assert.deepEqual(texts(undefined), ['a1: down', '7: down', ': down']);
});

test('fmtAge: each unit from its first whole step, and "just now" for what reads as no age', () => {
  const S = 1000;
  const M = 60 * S;
  const H = 60 * M;
  const D = 24 * H;
  const cases = [
    // not a usable age: a read time in the future, or no number
    [-1, 'just now'], [-D, 'just now'], [NaN, 'just now'], [Infinity, 'just now'], [-Infinity, 'just now'],
    ['5000000', 'just now'], [null, 'just now'], [undefined, 'just now'], [-0, 'just now'],
    // under 45 s
    [0, 'just now'], [44 * S, 'just now'], [45 * S - 1, 'just now'],
    // minutes, counted whole: 45 s to 59 s read as 0m
    [45 * S, '0m ago'], [M - 1, '0m ago'], [M, '1m ago'], [59 * M + 59 * S, '59m ago'], [H - 1, '59m ago'],
    // hours, then days
    [H, '1h ago'], [3.5 * H, '3h ago'], [D - 1, '23h ago'],
    [D, '1d ago'], [2 * D - 1, '1d ago'], [400 * D, '400d ago'],
  ];
  for (const [ms, want] of cases) assert.equal(F.fmtAge(ms), want, String(ms));
});
