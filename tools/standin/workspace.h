// The generated workspace behind the stand-in: apps, their daily metric
// series, the open flags and the latest digest, written as the service's JSON
// bodies. Values are fixed by the seed; dates hang off the day a body is
// written, so a long-running stand-in keeps serving "the last N days".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ludrix::standin {

// One day of a series: a reading, a null reading, or no row at all (a gap).
struct Reading {
  bool present = true;
  std::optional<double> value;
};

struct Series {
  std::string metric;
  std::vector<Reading> days;  // oldest first; the last one is "today"
};

struct App {
  std::string id;
  std::string name;
  std::string accent;                // unmodelled by the app, sent as the service does
  std::vector<std::string> sources;  // likewise
  std::vector<Series> series;
};

struct FlagRow {
  std::string level;
  std::string app_id;
  std::string rule;
  std::string message;
  std::optional<std::uint32_t> streak_days;
  std::string metric;  // unmodelled member the service sends with some flags
};

struct DigestFlag {
  std::string app_id;
  std::string rule;
  std::string level;
  std::string message;
  bool snoozed = false;
};

// The generated content before it is dated; built once per seed.
struct WorkspaceData {
  std::vector<App> apps;
  std::vector<FlagRow> flags;
  std::vector<DigestFlag> digest_flags;
};

// How much to generate: 0 apps or 0 metrics keep the hand-written workspace
// as it is; history_days is the length of every series.
struct WorkspaceSize {
  int apps = 0;
  int metrics = 0;  // per app
  int history_days = 90;
};

WorkspaceData generate_workspace(unsigned seed, const WorkspaceSize& size);

// "YYYY-MM-DD" for a day.
std::string format_date(std::chrono::sys_days day);
std::chrono::sys_days utc_today();

class Workspace {
 public:
  // `days` 0: a history as long as the served window, at least 90 days.
  Workspace(unsigned seed, int served_days, int apps = 0, int metrics = 0, int days = 0);

  // Bodies of the four read paths. `requested_days` comes from the query
  // (0 when absent or unreadable) and is narrowed to the served window.
  std::string metrics_body(int requested_days, std::chrono::sys_days today) const;
  std::string flags_body(std::chrono::sys_days today) const;
  std::string digest_body(std::chrono::sys_days today) const;
  std::string apps_body() const;

  // Opening a flag that is already open replaces its level and message and
  // keeps its streak; a newly opened flag starts a streak of one day.
  void open_flag(std::string app_id, std::string rule, std::string level, std::string message);
  bool close_flag(std::string_view app_id, std::string_view rule);

 private:
  int served_days_;
  WorkspaceData data_;
  mutable std::mutex flags_mutex_;  // guards data_.flags only
  // The series never change, so each (window, day) body is written once:
  // tests read the metrics body many times and a debug build writes it slowly.
  mutable std::mutex metrics_cache_mutex_;
  mutable std::map<std::pair<int, std::int64_t>, std::string> metrics_cache_;
};

}  // namespace ludrix::standin
