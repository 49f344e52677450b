// Writes the generated workspace as the service's four JSON bodies. Member
// order follows the service (ordered_json), and each body carries a few
// members the app does not model, as the real service does.
#include "standin/workspace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace ludrix::standin {
namespace {

using Json = nlohmann::ordered_json;
constexpr int kHistoryDays = 90;

// Whole readings go out as JSON integers, as the service writes them.
Json number(double v) {
  if (std::abs(v) < 1e15 && v == std::trunc(v)) return Json(static_cast<std::int64_t>(v));
  return Json(v);
}

Json reading_value(const Reading& r) { return r.value ? number(*r.value) : Json(nullptr); }

// The last present, non-null reading of a series, counting back `skip` of them.
std::optional<double> latest(const Series& s, int skip = 0) {
  for (auto it = s.days.rbegin(); it != s.days.rend(); ++it) {
    if (!it->present || !it->value) continue;
    if (skip-- == 0) return it->value;
  }
  return std::nullopt;
}

}  // namespace

std::string format_date(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

std::chrono::sys_days utc_today() {
  return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

Workspace::Workspace(unsigned seed, int served_days, int apps, int metrics, int days)
    : served_days_(std::max(1, served_days)),
      data_(generate_workspace(
          seed,
          WorkspaceSize{.apps = std::max(0, apps),
                        .metrics = std::max(0, metrics),
                        .history_days = days > 0 ? days : std::max(kHistoryDays, served_days_)})) {}

std::string Workspace::metrics_body(int requested_days, std::chrono::sys_days today) const {
  // The plan caps the window; a request for less gets less.
  const int served = requested_days > 0 ? std::min(requested_days, served_days_) : served_days_;
  const std::chrono::sys_days from = today - std::chrono::days(served - 1);
  const std::pair<int, std::int64_t> key{served, today.time_since_epoch().count()};
  {
    std::lock_guard lock(metrics_cache_mutex_);
    if (const auto it = metrics_cache_.find(key); it != metrics_cache_.end()) return it->second;
  }

  Json series = Json::object();
  for (const App& app : data_.apps) {
    Json per_metric = Json::object();
    for (const Series& s : app.series) {
      Json points = Json::array();
      const int n = static_cast<int>(s.days.size());
      for (int i = std::max(0, n - served); i < n; ++i) {
        const Reading& r = s.days[static_cast<std::size_t>(i)];
        if (!r.present) continue;
        points.push_back(Json{{"date", format_date(today - std::chrono::days(n - 1 - i))},
                              {"value", reading_value(r)}});
      }
      per_metric[s.metric] = std::move(points);
    }
    series[app.id] = std::move(per_metric);
  }
  Json body{{"from", format_date(from)},
            {"to", format_date(today)},
            {"tz", "UTC"},
            {"series", std::move(series)}};
  std::string text = body.dump();
  std::lock_guard lock(metrics_cache_mutex_);
  metrics_cache_.emplace(key, text);
  return text;
}

std::string Workspace::flags_body(std::chrono::sys_days today) const {
  Json flags = Json::array();
  {
    std::lock_guard lock(flags_mutex_);
    for (const FlagRow& f : data_.flags) {
      Json row{{"level", f.level}, {"appId", f.app_id}, {"rule", f.rule}, {"message", f.message}};
      if (f.streak_days) {
        row["streakDays"] = *f.streak_days;
        row["since"] = format_date(today - std::chrono::days(*f.streak_days - 1));
      }
      if (!f.metric.empty()) row["metric"] = f.metric;
      flags.push_back(std::move(row));
    }
  }
  return Json{{"date", format_date(today)}, {"flags", std::move(flags)}}.dump();
}

std::string Workspace::digest_body(std::chrono::sys_days today) const {
  Json flags = Json::array();
  for (const DigestFlag& f : data_.digest_flags)
    flags.push_back(Json{{"appId", f.app_id},
                         {"rule", f.rule},
                         {"level", f.level},
                         {"message", f.message},
                         {"snoozed", f.snoozed}});

  // Movers: the largest day-over-day moves among named apps' positive series.
  struct Move {
    const App* app;
    const Series* series;
    double from, to, pct;
  };
  std::vector<Move> moves;
  Json by_app = Json::object();
  double total_mrr = 0;
  for (const App& app : data_.apps) {
    for (const Series& s : app.series) {
      const auto to = latest(s);
      const auto from = latest(s, 1);
      if (s.metric.ends_with("mrr_usd") && to) {
        total_mrr += *to;
        by_app[app.id] = number(*to);
      }
      if (app.name.empty() || !to || !from || *from <= 0) continue;
      moves.push_back({&app, &s, *from, *to, (*to - *from) / *from * 100.0});
    }
  }
  std::stable_sort(moves.begin(), moves.end(),
                   [](const Move& a, const Move& b) { return std::abs(a.pct) > std::abs(b.pct); });
  Json movers = Json::array();
  for (std::size_t i = 0; i < moves.size() && i < 4; ++i) {
    const Move& m = moves[i];
    movers.push_back(Json{{"appId", m.app->id},
                          {"appName", m.app->name},
                          {"metric", m.series->metric},
                          {"from", number(m.from)},
                          {"to", number(m.to)},
                          {"d1_pct", std::round(m.pct * 10) / 10}});
  }

  Json payload{
      {"flags", std::move(flags)},
      {"movers", std::move(movers)},
      {"revenue", Json{{"total_mrr_usd", number(std::round(total_mrr * 100) / 100)},
                       {"by_app", std::move(by_app)}}},
      {"state", Json{{"apps", data_.apps.size()},
                     {"collectors_ok", 14},
                     {"collectors_failing", 1},
                     {"quiet_hours", false}}},
      {"schema", 2},
  };
  const std::string day = format_date(today);
  return Json{{"date", day}, {"built_at", day + "T06:00:04Z"}, {"payload", std::move(payload)}}
      .dump();
}

std::string Workspace::apps_body() const {
  Json apps = Json::array();
  for (const App& app : data_.apps) {
    Json row{{"id", app.id}, {"name", app.name}};
    row["accent"] = app.accent.empty() ? Json(nullptr) : Json(app.accent);
    row["sources"] = app.sources;
    row["metric_count"] = app.series.size();
    apps.push_back(std::move(row));
  }
  return Json{{"apps", std::move(apps)}, {"workspace", Json{{"plan", "indie"}}}}.dump();
}

void Workspace::open_flag(std::string app_id, std::string rule, std::string level,
                          std::string message) {
  std::lock_guard lock(flags_mutex_);
  for (FlagRow& f : data_.flags) {
    if (f.app_id == app_id && f.rule == rule) {
      f.level = std::move(level);
      f.message = std::move(message);
      return;
    }
  }
  data_.flags.push_back(
      {std::move(level), std::move(app_id), std::move(rule), std::move(message), 1, ""});
}

bool Workspace::close_flag(std::string_view app_id, std::string_view rule) {
  std::lock_guard lock(flags_mutex_);
  const auto n = std::erase_if(
      data_.flags, [&](const FlagRow& f) { return f.app_id == app_id && f.rule == rule; });
  return n > 0;
}

}  // namespace ludrix::standin
