'use strict';
// The metric catalog is a copy of the service's, replaced whole when that
// changes. These are the rules a replacement has to keep for the page to
// read it right; none of them repeats an entry.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadRules, WEB } = require('./load-rules.js');
const { richSnapshot, maximalSnapshot } = require('./fixtures.js');

const { LUDRIX_CATALOG: catalog, LuFormat: F } = loadRules();
const ids = Object.keys(catalog);
const nameOf = (id) => id.slice(id.indexOf('.') + 1);

// The dashboard's bands, and the band each id namespace sorts into.
const GROUPS = ['revenue', 'growth', 'usage', 'marketplace', 'health'];
const GROUP_OF_NAMESPACE = {
  growth: 'growth', revenue: 'revenue', health: 'health', quality: 'health',
  marketplace: 'marketplace', spend: 'usage', usage: 'usage',
};

test('every id is written once, in order, and the README counts them', () => {
  // A key written twice in an object literal silently keeps the last entry,
  // so duplicates can only be seen in the source text.
  const source = fs.readFileSync(path.join(WEB, 'catalog.js'), 'utf8');
  const written = [...source.matchAll(/^\s*"([^"]+)":\s*\{/gm)].map((m) => m[1]);
  assert.deepEqual(written, ids, 'each id written once');
  const sorted = [...ids].sort();
  assert.deepEqual(ids, sorted, 'ids in code-point order');
  const readme = fs.readFileSync(path.join(WEB, 'README.md'), 'utf8').match(/\((\d+) entries\)/);
  assert.ok(readme, 'web/README.md names the number of entries');
  assert.equal(Number(readme[1]), ids.length);
});

test('every entry has exactly the fields the page reads', () => {
  for (const id of ids) {
    const e = catalog[id];
    assert.match(id, /^[a-z]+\.[a-z0-9_]+$/, id);
    assert.deepEqual(Object.keys(e).sort(), ['direction', 'format', 'group', 'label'], id);
    assert.ok(typeof e.label === 'string' && e.label !== '' && e.label === e.label.trim(), `${id} label`);
    assert.ok(['up-good', 'down-good', 'neutral'].includes(e.direction), `${id} direction ${e.direction}`);
    assert.ok(GROUPS.includes(e.group), `${id} group ${e.group}`);
    assert.equal(e.group, GROUP_OF_NAMESPACE[id.split('.')[0]], `${id}: its namespace's band`);
  }
});

test('an id\'s unit decides its format, and every format is one the rules know', () => {
  // The unit an id names, and the format that shows it.
  const units = [
    ['usd', /_usd(_|$)/],
    ['pct', /_(pct|rate|ctr|conversion)(_|$)/],
    ['rating', /_rating_(avg|daily)(_|$)/],
    ['bytes', /_bytes$/],
    ['ms', /_ms$/],
    ['hours', /_h$/],
  ];
  const uncatalogued = 'zz.not_in_the_catalog';
  for (const id of ids) {
    const unit = units.find(([, pattern]) => pattern.test(nameOf(id)));
    assert.equal(catalog[id].format, unit ? unit[0] : 'count', id);
    // A misspelt format would fall back to the count layout unnoticed.
    if (catalog[id].format !== 'count') {
      assert.notEqual(F.formatValue(id, 12345.678), F.formatValue(uncatalogued, 12345.678), id);
    }
  }
});

test('a rise in trouble or spending never reads as good news; paid reach and requests read neutral', () => {
  const rules = [
    ['down-good', /[._](error|fail|crash|anr|past_due|refund|chargeback|churn|warning|spend|cost)/],
    ['neutral', /^spend\.[a-z0-9_]*_impressions$|_requests(_|$)/],
  ];
  const rise = [{ date: '2024-03-01', value: 100 }, { date: '2024-03-02', value: 150 }];
  const toneOfRise = { 'up-good': 'good', 'down-good': 'bad', neutral: 'neutral' };
  for (const id of ids) {
    const rule = rules.find(([, pattern]) => pattern.test(id));
    if (rule) assert.equal(catalog[id].direction, rule[0], id);
    assert.equal(F.change(id, rise).tone, toneOfRise[catalog[id].direction], id);
  }
});

test('every metric the fixtures and the stand-in service show is catalogued', () => {
  const namespaces = Object.keys(GROUP_OF_NAMESPACE);
  const inNamespace = (id) => namespaces.includes(id.split('.')[0]);
  const fixtureIds = [richSnapshot(), maximalSnapshot()].flatMap((s) =>
    Object.values(s.metrics.series).flatMap((rec) => Object.keys(rec)));
  // Metrics outside the catalog's namespaces are there on purpose, to show the fallback.
  const standin = path.join(WEB, '..', 'tools', 'standin', 'workspace_data.cpp');
  const standinIds = [...fs.readFileSync(standin, 'utf8').matchAll(/"([a-z]+\.[a-z0-9_]*[a-z0-9])"/g)].map((m) => m[1]);
  assert.ok(standinIds.length > 20, `metric ids found in ${standin}`);
  const missing = [...new Set([...fixtureIds, ...standinIds])].filter((id) => inNamespace(id) && !(id in catalog));
  assert.deepEqual(missing, []);
});
