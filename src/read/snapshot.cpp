#include "read/snapshot.h"

#include "read/json_write.h"

namespace ludrix {

// The parts a snapshot holds are never changed once read, so the narrowed
// copy shares everything it keeps whole and builds new values only for the
// two parts it filters: a metrics record with just the selected app's entry
// and a new flag list.
Snapshot narrow_snapshot(const Snapshot& snapshot, const std::optional<std::string>& app) {
  Snapshot out = snapshot;
  out.selected_app = app;
  if (!app) return out;

  if (snapshot.metrics) {
    auto metrics = std::make_shared<MetricsResponse>();
    metrics->from = snapshot.metrics->from;
    metrics->to = snapshot.metrics->to;
    if (auto it = snapshot.metrics->series.find(*app); it != snapshot.metrics->series.end()) {
      metrics->series.emplace(it->first, it->second);
    }
    out.metrics = std::move(metrics);
  }
  if (snapshot.flags) {
    auto flags = std::make_shared<std::vector<Flag>>();
    for (const Flag& flag : *snapshot.flags) {
      if (flag.appId == *app) flags->push_back(flag);
    }
    out.flags = std::move(flags);
  }
  return out;
}

namespace {

// A generous guess at the written size, so that the buffer grows once
// instead of a score of times through a 2 MB document.
std::size_t size_hint(const Snapshot& s) {
  constexpr std::size_t kPoint = 48;  // {"date":"2024-01-01","value":-12345.6789},
  std::size_t n = 512;
  if (s.metrics) {
    for (const auto& [app, per_metric] : s.metrics->series) {
      n += app.size() + 8;
      for (const auto& [metric, points] : per_metric)
        n += metric.size() + 8 + points.size() * kPoint;
    }
  }
  if (s.flags) {
    for (const Flag& f : *s.flags)
      n += 96 + f.level.size() + f.appId.size() + f.rule.size() + f.message.size();
  }
  if (s.apps) {
    for (const AppInfo& a : *s.apps) n += 24 + a.id.size() + a.name.size();
  }
  return n;
}

}  // namespace

std::string write_snapshot(const Snapshot& snapshot) {
  json_write::Buffer buffer;
  buffer.Reserve(size_hint(snapshot));
  json_write::Writer writer(buffer);
  json_write::write(writer, snapshot);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string write_snapshot_pretty(const Snapshot& snapshot) {
  json_write::Buffer buffer;
  json_write::PrettyWriter writer(buffer);
  writer.SetIndent(' ', 2);
  json_write::write(writer, snapshot);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace ludrix
