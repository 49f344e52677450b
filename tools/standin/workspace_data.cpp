// The generated workspace: five apps of different kinds (a mobile app, a SaaS,
// an open-source tool, a marketplace and a newsletter whose name was never
// filled in), each with the metrics its sources would report; on request,
// more apps and metrics made from the same kinds, and a longer or shorter
// history. Series are trend plus noise from a seeded generator of our own, so
// the same seed gives the same workspace with any standard library.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "standin/workspace.h"

namespace ludrix::standin {
namespace {

// SplitMix64: tiny, fully specified, good enough for plausible noise.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double normal() {  // Box-Muller; one value per call is plenty here
    double u1 = uniform();
    double u2 = uniform();
    if (u1 < 1e-300) u1 = 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  std::uint64_t state_;
};

enum class Shape {
  kWalk,        // a level that drifts day to day (MRR, subscribers)
  kDaily,       // a per-day count with a weekly rhythm (downloads, GMV)
  kCumulative,  // a running total that never falls (stars, pulls)
  kConstant,    // the same reading every day
  kFraction,    // a rate kept within 0..1
  kRating,      // a star rating kept within 1..5
};

struct Model {
  std::string_view metric;
  Shape shape;
  double start;   // reading on the first day (for kCumulative: the total)
  double trend;   // relative change per day (kCumulative: mean daily gain / start)
  double noise;   // relative standard deviation of the day-to-day noise
  double weekly;  // weekend dip for kDaily, relative
  int decimals;   // readings are rounded to this many digits
};

struct AppModel {
  std::string_view id;
  std::string_view name;
  std::string_view accent;
  std::vector<std::string_view> sources;
  std::vector<Model> metrics;
};

using S = Shape;

const std::vector<AppModel>& app_models() {
  static const std::vector<AppModel> models = {
      {"atlas",
       "Atlas Notes",
       "#5b7cfa",
       {"revenuecat", "appstore", "play", "sentry", "apple_search_ads"},
       {
           {"growth.dau", S::kDaily, 4200, 0.004, 0.05, 0.12, 0},
           {"growth.mau", S::kWalk, 38000, 0.003, 0.004, 0, 0},
           {"growth.appstore_downloads_1d", S::kDaily, 310, 0.002, 0.15, 0.2, 0},
           {"growth.play_installs_1d", S::kDaily, 190, 0.003, 0.18, 0.2, 0},
           {"revenue.rc_mrr_usd", S::kWalk, 6120, 0.0025, 0.005, 0, 2},
           {"revenue.rc_active_subscriptions", S::kWalk, 812, 0.002, 0.006, 0, 0},
           {"revenue.rc_active_trials", S::kDaily, 96, 0.0, 0.1, 0.05, 0},
           {"quality.appstore_rating_avg", S::kRating, 4.62, 0.0, 0.001, 0, 2},
           {"quality.appstore_rating_avg_current_version", S::kRating, 4.4, 0.0, 0.02, 0, 2},
           {"quality.play_crash_rate", S::kFraction, 0.0072, 0.005, 0.06, 0, 4},
           {"health.sentry_events_24h", S::kDaily, 140, 0.004, 0.3, 0.1, 0},
           {"health.rc_webhook_last_event_age_h", S::kDaily, 1.4, 0.0, 0.5, 0, 1},
           {"spend.asa_spend_usd", S::kDaily, 85, 0.003, 0.2, 0.1, 2},
       }},
      {"ferry",
       "Ferry",
       "#1aa37a",
       {"paddle", "supabase", "agent"},
       {
           {"revenue.paddle_mrr_usd", S::kWalk, 18400, 0.0012, 0.004, 0, 2},
           {"revenue.paddle_mrr_change_usd", S::kConstant, 0, 0, 0, 0,
            2},  // derived from MRR below
           {"revenue.paddle_active_subscribers", S::kWalk, 412, 0.001, 0.005, 0, 0},
           {"revenue.paddle_net_revenue_usd", S::kDaily, 590, 0.001, 0.25, 0.3, 2},
           {"growth.paddle_checkout_conversion", S::kFraction, 0.034, 0.0, 0.08, 0, 4},
           {"health.paddle_refunds_usd", S::kDaily, 40, 0.0, 0.8, 0, 2},
           {"usage.supabase_db_size_bytes", S::kCumulative, 2.1e9, 0.004, 0.5, 0, 0},
           {"usage.supabase_disk_used_bytes", S::kCumulative, 3.4e9, 0.004, 0.5, 0, 0},
           {"usage.supabase_disk_used_pct", S::kFraction, 0.41, 0.004, 0.004, 0, 4},
           {"usage.agent_p95_duration_ms", S::kDaily, 1840, 0.0, 0.1, 0, 0},
           {"usage.agent_runs_24h", S::kDaily, 2300, 0.003, 0.08, 0.35, 0},
           {"usage.agent_error_rate_24h", S::kFraction, 0.012, 0.0, 0.1, 0, 4},
           {"growth.new_users_24h", S::kDaily, 58, 0.002, 0.2, 0.3, 0},
       }},
      {"quill",
       "Quill CLI",
       "#f0a030",
       {"github", "npm", "discord", "docker"},
       {
           {"growth.gh_stars", S::kCumulative, 8420, 0.0014, 0.6, 0, 0},
           {"growth.gh_forks", S::kCumulative, 611, 0.0012, 0.9, 0, 0},
           {"growth.npm_downloads_1d", S::kDaily, 14200, 0.002, 0.08, 0.35, 0},
           {"growth.npm_downloads_30d", S::kWalk, 402000, 0.002, 0.01, 0, 0},
           {"growth.docker_pulls_total", S::kCumulative, 1.25e6, 0.0016, 0.3, 0, 0},
           {"growth.discord_members", S::kCumulative, 2310, 0.002, 0.7, 0, 0},
           {"health.gh_open_issues_and_prs", S::kWalk, 31, 0.002, 0.05, 0, 0},
           {"health.runner_online", S::kConstant, 3, 0, 0, 0, 0},
           {"growth.gh_views_unique", S::kDaily, 960, 0.001, 0.12, 0.3, 0},
       }},
      {"bazaar",
       "Bazaar",
       "#d9467a",
       {"stripe", "stripe_connect"},
       {
           {"marketplace.gmv_24h_usd", S::kDaily, 48200, 0.002, 0.15, 0.25, 2},
           {"marketplace.gmv_30d_usd", S::kWalk, 1.38e6, 0.002, 0.01, 0, 2},
           {"marketplace.fees_24h_usd", S::kDaily, 1690, 0.002, 0.15, 0.25, 2},
           {"marketplace.txn_count_24h", S::kDaily, 1250, 0.002, 0.12, 0.25, 0},
           {"marketplace.connected_accounts", S::kCumulative, 342, 0.003, 0.8, 0, 0},
           {"marketplace.failed_txns_24h", S::kDaily, 18, 0.004, 0.3, 0, 0},
           {"revenue.stripe_active_subs", S::kWalk, 188, 0.001, 0.01, 0, 0},
           {"health.stripe_past_due", S::kWalk, 4, 0.0, 0.15, 0, 0},
       }},
      // The service lets an app exist without a display name; the page shows its id.
      {"pilot-7f3a",
       "",
       "",
       {"beehiiv", "polar"},
       {
           {"growth.beehiiv_subscribers", S::kCumulative, 5120, 0.002, 0.6, 0, 0},
           {"growth.beehiiv_unique_opens_1d", S::kDaily, 2300, 0.0015, 0.2, 0.5, 0},
           {"revenue.polar_mrr_usd", S::kWalk, 740, 0.003, 0.01, 0, 2},
           {"revenue.polar_arpu_usd", S::kWalk, 9.5, 0.0, 0.01, 0, 2},
           {"quality.play_rating_avg", S::kRating, 4.1, 0.0, 0.003, 0, 2},
           {"usage.vercel_fast_data_transfer_gb", S::kDaily, 12.4, 0.003, 0.2, 0.2, 1},
           {"growth.wau", S::kDaily, 1480, 0.002, 0.06, 0, 0},
       }},
  };
  return models;
}

double round_to(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;
}

std::vector<Reading> generate_series(const Model& m, int days, Rng& rng) {
  std::vector<Reading> out(static_cast<std::size_t>(days));
  double level = m.start;
  for (int t = 0; t < days; ++t) {
    double v = 0;
    switch (m.shape) {
      case Shape::kWalk:
        level *= 1.0 + m.trend + m.noise * rng.normal();
        v = std::max(0.0, level);
        break;
      case Shape::kDaily: {
        // The last day of the series is a Wednesday-like weekday; two days in
        // seven dip by `weekly`.
        const int weekday = ((t - days) % 7 + 7) % 7;
        const double week = (weekday == 3 || weekday == 4) ? 1.0 - m.weekly : 1.0;
        v = std::max(0.0,
                     m.start * std::pow(1.0 + m.trend, t) * week * (1.0 + m.noise * rng.normal()));
        break;
      }
      case Shape::kCumulative:
        if (t > 0) level += std::max(0.0, m.start * m.trend * (1.0 + m.noise * rng.normal()));
        v = level;
        break;
      case Shape::kConstant:
        v = m.start;
        break;
      case Shape::kFraction:
        level = std::clamp(level * (1.0 + m.trend + m.noise * rng.normal()), 0.0, 1.0);
        v = level;
        break;
      case Shape::kRating:
        level = std::clamp(level + m.noise * rng.normal(), 1.0, 5.0);
        v = level;
        break;
    }
    out[static_cast<std::size_t>(t)].value = round_to(v, m.decimals);
  }
  return out;
}

Series* find_series(App& app, std::string_view metric) {
  for (auto& s : app.series)
    if (s.metric == metric) return &s;
  return nullptr;
}

// Shapes the generic generator does not give: a falling MRR with its daily
// change, a collector outage, days without readings, a version too new to
// have ratings.
void add_story(std::vector<App>& apps, Rng& rng) {
  const auto at = [&](std::string_view app_id, std::string_view metric) -> Series* {
    for (auto& a : apps)
      if (a.id == app_id) return find_series(a, metric);
    return nullptr;
  };
  const auto last = [](Series& s, int back) -> Reading& {
    return s.days[s.days.size() - 1 - static_cast<std::size_t>(back)];
  };

  // Ferry lost a large customer yesterday and churned more today: MRR falls
  // and its daily change goes negative.
  if (Series* mrr = at("ferry", "revenue.paddle_mrr_usd")) {
    *last(*mrr, 1).value = round_to(*last(*mrr, 2).value * 0.982, 2);
    *last(*mrr, 0).value = round_to(*last(*mrr, 1).value * 0.958, 2);
    if (Series* change = at("ferry", "revenue.paddle_mrr_change_usd")) {
      for (std::size_t i = 0; i < change->days.size(); ++i) {
        const double prev = i == 0 ? *mrr->days[0].value : *mrr->days[i - 1].value;
        change->days[i].value = round_to(*mrr->days[i].value - prev, 2);
      }
    }
  }
  // The Play collector was down for four days three weeks ago: no rows at all.
  if (Series* s = at("atlas", "growth.play_installs_1d"))
    for (int back = 21; back < 25; ++back) last(*s, back).present = false;
  // The current App Store version shipped five days ago; before its first
  // ratings came in the service reported null.
  if (Series* s = at("atlas", "quality.appstore_rating_avg_current_version"))
    for (int back = 5; back < 8; ++back) last(*s, back).value.reset();
  // Android crash rate creeping over 1%.
  if (Series* s = at("atlas", "quality.play_crash_rate"))
    for (int back = 0; back < 3; ++back)
      last(*s, back).value = round_to(0.0104 + 0.0009 * (2 - back), 4);
  // Failed transactions tripled, with two nulls from a partial collector run.
  if (Series* s = at("bazaar", "marketplace.failed_txns_24h")) {
    last(*s, 0).value = std::round(*last(*s, 1).value * 3.1);
    last(*s, 9).value.reset();
    last(*s, 33).value.reset();
  }
  if (Series* s = at("quill", "health.gh_open_issues_and_prs"))
    for (int back = 0; back < 8; ++back) last(*s, back).value = 36.0 + (back % 3);
  // WAU is computed weekly by a flaky job: scattered missing days.
  if (Series* s = at("pilot-7f3a", "growth.wau"))
    for (std::size_t i = 0; i + 1 < s->days.size(); ++i)
      if (rng.uniform() < 0.08) s->days[i].present = false;
}

// The metrics of app number `index` (of kind `own`): its own first, then
// kinds borrowed from the other apps in turn, then plain daily counts once
// every kind is taken. `names` keeps the made-up names alive.
std::vector<Model> metrics_for(std::size_t index, const AppModel& own, int wanted,
                               std::deque<std::string>& names) {
  std::vector<Model> chosen;
  if (wanted <= 0) return own.metrics;
  const auto& models = app_models();
  const auto taken = [&](std::string_view metric) {
    return std::any_of(chosen.begin(), chosen.end(),
                       [&](const Model& m) { return m.metric == metric; });
  };
  const auto want = static_cast<std::size_t>(wanted);
  for (std::size_t k = 0; k < models.size() && chosen.size() < want; ++k) {
    for (const Model& m : models[(index + k) % models.size()].metrics) {
      if (chosen.size() == want) break;
      if (!taken(m.metric)) chosen.push_back(m);
    }
  }
  for (int n = 1; chosen.size() < want; ++n) {
    names.push_back("usage.custom_events_" + std::to_string(n) + "_24h");
    chosen.push_back({names.back(), S::kDaily, 500.0 + 37 * n, 0.002, 0.15, 0.2, 0});
  }
  return chosen;
}

// Apps past the five hand-written ones: a name, an id made from it, and
// the kind (sources and first metrics) of one of the five.
App extra_app(std::size_t index, const AppModel& kind) {
  static constexpr std::string_view kNames[] = {
      "Orbit Mail", "Lumen",  "Tally",  "Harbor", "Sprout", "Cinder",  "Mosaic", "Relay",
      "Driftwood",  "Beacon", "Quarry", "Nimbus", "Vesper", "Juniper", "Kiln"};
  static constexpr std::string_view kAccents[] = {"#5b7cfa", "#1aa37a", "#f0a030", "#d9467a",
                                                  "#7a5af0"};
  const std::size_t n = index - app_models().size();
  std::string name =
      n < std::size(kNames) ? std::string(kNames[n]) : "App " + std::to_string(index + 1);
  std::string id;
  for (char c : name)
    id += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  App app{
      std::move(id), std::move(name), std::string(kAccents[index % std::size(kAccents)]), {}, {}};
  for (auto src : kind.sources) app.sources.emplace_back(src);
  return app;
}

}  // namespace

WorkspaceData generate_workspace(unsigned seed, const WorkspaceSize& size) {
  Rng rng(seed);
  WorkspaceData data;
  const auto& models = app_models();
  const std::size_t app_count = size.apps > 0 ? static_cast<std::size_t>(size.apps) : models.size();
  const int history_days = std::max(1, size.history_days);
  // The story below sets readings up to a month back: series are made at
  // least 90 days long and cut to the history afterwards.
  const int generated_days = std::max(90, history_days);
  std::deque<std::string> names;
  for (std::size_t i = 0; i < app_count; ++i) {
    const AppModel& am = models[i % models.size()];
    App app = i < models.size()
                  ? App{std::string(am.id), std::string(am.name), std::string(am.accent), {}, {}}
                  : extra_app(i, am);
    if (i < models.size())
      for (auto src : am.sources) app.sources.emplace_back(src);
    // Apps past the five are larger products: counts and amounts 100, 1000
    // or 10000 times those of their kind. This is also what brings a 20 x 30
    // x 90 workspace's metrics body close to the client's 2 MiB limit.
    const double scale =
        i < models.size() ? 1.0 : std::pow(10.0, 2 + static_cast<double>((i - models.size()) % 3));
    for (Model m : metrics_for(i, am, size.metrics, names)) {
      if (m.shape != S::kFraction && m.shape != S::kRating && m.shape != S::kConstant)
        m.start *= scale;
      app.series.push_back(Series{std::string(m.metric), generate_series(m, generated_days, rng)});
    }
    data.apps.push_back(std::move(app));
  }
  add_story(data.apps, rng);
  for (App& app : data.apps)
    for (Series& s : app.series) s.days.erase(s.days.begin(), s.days.end() - history_days);

  data.flags = {
      {"red", "ferry", "mrr_drop", "MRR fell 4.2% since yesterday", 1, "revenue.paddle_mrr_usd"},
      {"red", "bazaar", "failed_txns_spike", "Failed transactions tripled in 24h", 2,
       "marketplace.failed_txns_24h"},
      {"yellow", "atlas", "crash_rate_high", "Android crash rate above 1%", 3,
       "quality.play_crash_rate"},
      {"yellow", "quill", "issues_backlog", "Open issues + PRs above 35 for a week", 8,
       "health.gh_open_issues_and_prs"},
      {"yellow", "pilot-7f3a", "collector_stale", "Beehiiv collector has not reported since Monday",
       std::nullopt, ""},
  };
  for (const FlagRow& f : data.flags)
    data.digest_flags.push_back({f.app_id, f.rule, f.level, f.message, false});
  data.digest_flags.push_back(
      {"atlas", "asa_spend_high", "yellow", "Search Ads spend 30% over the weekly budget", true});
  // A workspace of fewer apps keeps only their flags.
  const auto gone = [&](const std::string& app_id) {
    return std::none_of(data.apps.begin(), data.apps.end(),
                        [&](const App& a) { return a.id == app_id; });
  };
  std::erase_if(data.flags, [&](const FlagRow& f) { return gone(f.app_id); });
  std::erase_if(data.digest_flags, [&](const DigestFlag& f) { return gone(f.app_id); });
  return data;
}

}  // namespace ludrix::standin
