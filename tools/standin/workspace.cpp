// Writes the generated workspace as the service's four JSON bodies, member
// by member in the service's order, and each body carries a few members the
// app does not model, as the real service does.
#include "standin/workspace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "standin/json_text.h"

namespace ludrix::standin {
namespace {

constexpr int kHistoryDays = 90;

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

  Body body;
  body.w().StartObject();
  body.member("from", format_date(from)).member("to", format_date(today)).member("tz", "UTC");
  body.key("series").w().StartObject();
  for (const App& app : data_.apps) {
    body.key(app.id).w().StartObject();
    for (const Series& s : app.series) {
      body.key(s.metric).w().StartArray();
      const int n = static_cast<int>(s.days.size());
      for (int i = std::max(0, n - served); i < n; ++i) {
        const Reading& r = s.days[static_cast<std::size_t>(i)];
        if (!r.present) continue;
        body.w().StartObject();
        body.member("date", format_date(today - std::chrono::days(n - 1 - i)));
        if (r.value) {
          body.key("value").number(*r.value);
        } else {
          body.key("value").null();
        }
        body.w().EndObject();
      }
      body.w().EndArray();
    }
    body.w().EndObject();
  }
  body.w().EndObject();
  body.w().EndObject();
  std::string text = body.text();
  std::lock_guard lock(metrics_cache_mutex_);
  metrics_cache_.emplace(key, text);
  return text;
}

std::string Workspace::flags_body(std::chrono::sys_days today) const {
  Body body;
  body.w().StartObject();
  body.member("date", format_date(today));
  body.key("flags").w().StartArray();
  {
    std::lock_guard lock(flags_mutex_);
    for (const FlagRow& f : data_.flags) {
      body.w().StartObject();
      body.member("level", f.level).member("appId", f.app_id).member("rule", f.rule);
      body.member("message", f.message);
      if (f.streak_days) {
        body.key("streakDays").w().Uint(*f.streak_days);
        body.member("since", format_date(today - std::chrono::days(*f.streak_days - 1)));
      }
      if (!f.metric.empty()) body.member("metric", f.metric);
      body.w().EndObject();
    }
  }
  body.w().EndArray();
  body.w().EndObject();
  return body.text();
}

std::string Workspace::digest_body(std::chrono::sys_days today) const {
  // Movers: the largest day-over-day moves among named apps' positive series.
  struct Move {
    const App* app;
    const Series* series;
    double from, to, pct;
  };
  std::vector<Move> moves;
  std::vector<std::pair<const std::string*, double>> by_app;
  double total_mrr = 0;
  for (const App& app : data_.apps) {
    for (const Series& s : app.series) {
      const auto to = latest(s);
      const auto from = latest(s, 1);
      if (s.metric.ends_with("mrr_usd") && to) {
        total_mrr += *to;
        // An app with two such series is listed once, with the last.
        const auto seen = std::find_if(by_app.begin(), by_app.end(),
                                       [&](const auto& entry) { return *entry.first == app.id; });
        if (seen == by_app.end()) {
          by_app.emplace_back(&app.id, *to);
        } else {
          seen->second = *to;
        }
      }
      if (app.name.empty() || !to || !from || *from <= 0) continue;
      moves.push_back({&app, &s, *from, *to, (*to - *from) / *from * 100.0});
    }
  }
  std::stable_sort(moves.begin(), moves.end(),
                   [](const Move& a, const Move& b) { return std::abs(a.pct) > std::abs(b.pct); });

  const std::string day = format_date(today);
  Body body;
  body.w().StartObject();
  body.member("date", day).member("built_at", day + "T06:00:04Z");
  body.key("payload").w().StartObject();
  body.key("flags").w().StartArray();
  for (const DigestFlag& f : data_.digest_flags) {
    body.w().StartObject();
    body.member("appId", f.app_id).member("rule", f.rule).member("level", f.level);
    body.member("message", f.message);
    body.key("snoozed").w().Bool(f.snoozed);
    body.w().EndObject();
  }
  body.w().EndArray();
  body.key("movers").w().StartArray();
  for (std::size_t i = 0; i < moves.size() && i < 4; ++i) {
    const Move& m = moves[i];
    body.w().StartObject();
    body.member("appId", m.app->id).member("appName", m.app->name);
    body.member("metric", m.series->metric);
    body.key("from").number(m.from).key("to").number(m.to);
    body.key("d1_pct").w().Double(std::round(m.pct * 10) / 10);
    body.w().EndObject();
  }
  body.w().EndArray();
  body.key("revenue").w().StartObject();
  body.key("total_mrr_usd").number(std::round(total_mrr * 100) / 100);
  body.key("by_app").w().StartObject();
  for (const auto& [app, mrr] : by_app) body.key(*app).number(mrr);
  body.w().EndObject();
  body.w().EndObject();
  body.key("state").w().StartObject();
  body.key("apps").w().Uint64(data_.apps.size());
  body.key("collectors_ok").w().Int(14);
  body.key("collectors_failing").w().Int(1);
  body.key("quiet_hours").w().Bool(false);
  body.w().EndObject();
  body.key("schema").w().Int(2);
  body.w().EndObject();
  body.w().EndObject();
  return body.text();
}

std::string Workspace::apps_body() const {
  Body body;
  body.w().StartObject();
  body.key("apps").w().StartArray();
  for (const App& app : data_.apps) {
    body.w().StartObject();
    body.member("id", app.id).member("name", app.name);
    if (app.accent.empty()) {
      body.key("accent").null();
    } else {
      body.member("accent", app.accent);
    }
    body.key("sources").w().StartArray();
    for (const std::string& source : app.sources) body.text(source);
    body.w().EndArray();
    body.key("metric_count").w().Uint64(app.series.size());
    body.w().EndObject();
  }
  body.w().EndArray();
  body.key("workspace").w().StartObject();
  body.member("plan", "indie");
  body.w().EndObject();
  body.w().EndObject();
  return body.text();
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
