'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadRules } = require('./load-rules.js');
const published = require('./catalog-ids.js');

const { LUDRIX_CATALOG: catalog } = loadRules();
const ids = Object.keys(catalog);

function countBy(pick) {
  const counts = {};
  for (const id of ids) {
    const key = pick(id, catalog[id]);
    counts[key] = (counts[key] || 0) + 1;
  }
  return counts;
}

test('catalog holds 129 well-formed entries', () => {
  assert.equal(ids.length, 129);
  const formats = ['count', 'usd', 'pct', 'ms', 'hours', 'rating', 'bytes'];
  const directions = ['up-good', 'down-good', 'neutral'];
  const groups = ['revenue', 'growth', 'usage', 'marketplace', 'health'];
  for (const id of ids) {
    const e = catalog[id];
    assert.match(id, /^[a-z]+\.[a-z0-9_]+$/, id);
    assert.deepEqual(Object.keys(e).sort(), ['direction', 'format', 'group', 'label'], id);
    assert.ok(typeof e.label === 'string' && e.label.length > 0, id);
    assert.ok(formats.includes(e.format), id);
    assert.ok(directions.includes(e.direction), id);
    assert.ok(groups.includes(e.group), id);
  }
});

test('namespaces, groups, formats and directions have the published counts', () => {
  assert.deepEqual(countBy((id) => id.split('.')[0]), {
    growth: 32, revenue: 31, health: 17, quality: 11, marketplace: 6, spend: 16, usage: 16,
  });
  assert.deepEqual(countBy((_, e) => e.group), {
    growth: 32, usage: 32, revenue: 31, health: 28, marketplace: 6,
  });
  assert.deepEqual(countBy((_, e) => e.format), {
    count: 82, usd: 29, pct: 10, rating: 4, bytes: 2, hours: 1, ms: 1,
  });
  assert.deepEqual(countBy((_, e) => e.direction), {
    'up-good': 77, 'down-good': 34, neutral: 18,
  });
});

test('namespaces map onto their groups', () => {
  const groupOf = {
    growth: 'growth', revenue: 'revenue', health: 'health', quality: 'health',
    marketplace: 'marketplace', spend: 'usage', usage: 'usage',
  };
  for (const id of ids) assert.equal(catalog[id].group, groupOf[id.split('.')[0]], id);
});

test('every non-count format is on exactly the published ids', () => {
  for (const [format, list] of Object.entries(published.formats)) {
    const actual = ids.filter((id) => catalog[id].format === format).sort();
    assert.deepEqual(actual, [...list].sort(), format);
  }
});

test('"usd" is exactly the ids with _usd as a whole word', () => {
  const actual = ids.filter((id) => catalog[id].format === 'usd').sort();
  assert.deepEqual(actual, ids.filter((id) => /_usd(_|$)/.test(id)).sort());
});

test('every non-up-good direction is on exactly the published ids', () => {
  for (const [direction, list] of Object.entries(published.directions)) {
    const actual = ids.filter((id) => catalog[id].direction === direction).sort();
    assert.deepEqual(actual, [...list].sort(), direction);
  }
});

test('labels of entries the page leans on', () => {
  const cases = [
    ['growth.gh_stars', 'GitHub stars'],
    ['usage.supabase_disk_used_bytes', 'Disk used'],
    ['usage.supabase_disk_used_pct', 'Disk used'],
    ['revenue.polar_arpu_usd', 'ARPU (Polar)'],
    ['revenue.paddle_active_subscribers', 'Active subs (Paddle)'],
    ['health.gh_open_issues_and_prs', 'Open issues + PRs'],
    ['quality.appstore_rating_avg_current_version', 'App Store rating (this version)'],
    ['usage.vercel_fast_data_transfer_gb', 'Data transfer (GB)'],
    ['spend.supabase_committed_usd_month', 'Supabase committed (month)'],
    ['marketplace.failed_txns_24h', 'Failed txns (24h)'],
  ];
  for (const [id, label] of cases) assert.equal(catalog[id].label, label, id);
});
