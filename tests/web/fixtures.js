'use strict';
// Snapshot records as the backend hands them to the page: all ten members
// present, null when absent.

const DAY = 86400000;

function snapshot(over = {}) {
  return {
    metrics: null,
    flags: null,
    digest: null,
    apps: null,
    selected_app: null,
    error: null,
    error_message: null,
    fetched_at_ms: Date.now(),
    stale: false,
    requested_days: 90,
    ...over,
  };
}

function isoDay(ms) {
  return new Date(ms).toISOString().slice(0, 10);
}

// n daily points ending at `end` (a date text), values from fn(i).
function daily(end, n, fn) {
  const endMs = Date.parse(`${end}T00:00:00Z`);
  return Array.from({ length: n }, (_, i) => ({
    date: isoDay(endMs - (n - 1 - i) * DAY),
    value: fn(i),
  }));
}

// Smooth, plausible wiggle around a trend; deterministic.
function wave(base, trend, amp, seed) {
  return (i) => Math.round((base + trend * i + amp * Math.sin(i / 2.3 + seed) + (amp / 3) * Math.sin(i * 1.7 + seed)) * 100) / 100;
}

const whole = (fn) => (i) => Math.round(fn(i));

function metrics(series, from = '2024-01-01', to = '2024-03-30') {
  return { from, to, series };
}

const noTokenSnapshot = () => snapshot({ error: 'no_token', error_message: 'No API token is stored.', fetched_at_ms: Date.now() });

// A workspace that shows every part of the dashboard at once.
function richSnapshot(over = {}) {
  const end = '2024-03-30';
  const series = {
    atlas: {
      'revenue.polar_mrr_usd': daily(end, 30, wave(4120, 11.2, 40, 1)),
      'growth.dau': daily(end, 30, whole(wave(1800, 14, 120, 2))),
      'health.errors_24h': daily(end, 30, (i) => Math.max(0, Math.round(40 - i + 6 * Math.sin(i)))),
      'revenue.polar_active_subs': daily(end, 30, whole(wave(310, 1.3, 4, 3))),
      'quality.play_crash_rate': daily(end, 30, (i) => 0.012 - i * 0.0001),
      'usage.agent_p95_duration_ms': daily(end, 30, wave(1450, -3, 60, 4)),
    },
    borealis: {
      'revenue.rc_mrr_usd': daily(end, 30, wave(2230, -6, 30, 5)),
      'growth.new_users_24h': daily(end, 30, whole(wave(64, 0.4, 9, 6))),
      'quality.appstore_rating_avg': daily(end, 30, (i) => Math.round((4.55 + i * 0.0025 + 0.01 * Math.sin(i / 3)) * 100) / 100),
      'usage.supabase_db_size_bytes': daily(end, 30, (i) => 13207024435 + i * 91234567),
      'health.rc_webhook_last_event_age_h': daily(end, 30, (i) => (i % 7) + 0.4),
    },
  };
  return snapshot({
    metrics: metrics(series, '2024-03-01', end),
    flags: [
      { appId: 'atlas', rule: 'mrr_drop', level: 'red', message: 'MRR fell 8.4% day over day', streakDays: 2 },
      { appId: 'borealis', rule: 'rating_dip', level: 'yellow', message: 'App Store rating slipped below 4.7', streakDays: 1 },
      { appId: 'borealis', rule: 'webhook_quiet', level: 'yellow', message: 'No RevenueCat webhook for 6 hours', streakDays: 4 },
    ],
    digest: {
      date: '2024-03-30',
      built_at: '2024-03-30T06:00:00Z',
      payload: {
        flags: [
          { appId: 'atlas', rule: 'mrr_drop', level: 'red', message: 'MRR fell 8.4% day over day', snoozed: false },
          { appId: 'borealis', rule: 'rating_dip', level: 'yellow', message: 'App Store rating slipped', snoozed: true },
        ],
        movers: [
          { appName: 'Atlas', metric: 'growth.dau', from: 1820, to: 2210, d1_pct: 21.4 },
          { appName: 'Borealis', metric: 'revenue.rc_mrr_usd', from: 2290, to: 2104.5, d1_pct: -8.1 },
        ],
        revenue: { total_mrr_usd: 6562.4 },
      },
    },
    apps: [
      { id: 'atlas', name: 'Atlas' },
      { id: 'borealis', name: 'Borealis' },
      { id: 'cinder', name: 'Cinder' },
    ],
    fetched_at_ms: Date.now() - 4 * 60000,
    requested_days: 90,
    ...over,
  });
}

// The largest snapshot the page is built for: 20 apps × 30 metrics × 90 days,
// 50 flags, a full digest.
function maximalSnapshot() {
  const ids = [
    'revenue.polar_mrr_usd', 'revenue.rc_mrr_usd', 'revenue.paddle_mrr_change_usd', 'revenue.polar_active_subs',
    'revenue.stripe_active_subs', 'revenue.polar_arpu_usd', 'growth.dau', 'growth.mau', 'growth.wau',
    'growth.new_users_24h', 'growth.gh_stars', 'growth.npm_downloads_1d', 'growth.gsc_ctr', 'growth.gsc_avg_position',
    'usage.agent_p95_duration_ms', 'usage.supabase_db_size_bytes', 'usage.supabase_disk_used_pct',
    'usage.agent_runs_24h', 'spend.meta_spend_usd', 'marketplace.gmv_24h_usd', 'marketplace.txn_count_24h',
    'health.errors_24h', 'health.rc_webhook_last_event_age_h', 'health.stripe_past_due', 'quality.play_crash_rate',
    'quality.appstore_rating_avg', 'quality.kestle_pass_rate', 'health.sentry_events_24h', 'custom.things_done',
    'health.warnings_24h',
  ];
  const series = {};
  const apps = [];
  for (let a = 0; a < 20; a++) {
    const appId = `app-${String(a).padStart(2, '0')}`;
    apps.push({ id: appId, name: `App ${a + 1}` });
    const rec = {};
    ids.forEach((id, k) => {
      // every few series gets a hole, as real ones do
      const pts = daily('2024-03-30', 90, wave(100 + a * 37 + k * 11, 0.5, 12, a + k));
      if (k % 4 === 0) pts[40].value = null;
      rec[id] = pts;
    });
    series[appId] = rec;
  }
  const flags = Array.from({ length: 50 }, (_, i) => ({
    appId: apps[i % 20].id,
    rule: `rule_${i}`,
    level: i % 3 === 0 ? 'red' : 'yellow',
    message: `Flag ${i} <tripped> & "quoted"`,
    streakDays: i % 5,
  }));
  return snapshot({
    metrics: metrics(series, '2024-01-01', '2024-03-30'),
    flags,
    digest: {
      date: '2024-03-30',
      built_at: null,
      payload: {
        flags: flags.slice(0, 10).map((f) => ({ ...f, snoozed: false })),
        movers: Array.from({ length: 10 }, (_, i) => ({
          appName: `App ${i + 1}`, metric: ids[i], from: 100 + i, to: 120 + i, d1_pct: 20 - i,
        })),
        revenue: { total_mrr_usd: 123456.78 },
      },
    },
    apps,
  });
}

module.exports = { snapshot, daily, metrics, noTokenSnapshot, richSnapshot, maximalSnapshot, DAY };
