// The read layer's data path on a full-size metrics body (20 apps x 30
// metrics x 90 points, about 2.1 MB), each measured beside its baseline:
//   decode_metrics        vs nlohmann::json::parse and simdjson parse alone
//   write_snapshot        vs building an nlohmann::ordered_json and dumping it
//   select_app's backend  (narrow_snapshot + write_snapshot), all apps and one
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "read/records.h"
#include "read/snapshot.h"

namespace ludrix {
namespace {

constexpr int kApps = 20;
constexpr int kMetrics = 30;
constexpr int kDays = 90;

// A small deterministic generator, so that every run measures the same body.
struct Lcg {
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

std::string app_id(int a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "app-%02d", a);
  return buf;
}

// Dates, readings with a few gaps and nulls, integers and fractions, and an
// unmodelled member per app, as the service would send them.
std::string metrics_body() {
  Lcg rng;
  std::string out;
  out.reserve(2'300'000);
  out +=
      R"({"from":"2024-01-01","to":"2024-03-30","generated":{"by":"bench","version":3},"series":{)";
  for (int a = 0; a < kApps; ++a) {
    if (a) out += ',';
    out += '"' + app_id(a) + "\":{";
    for (int m = 0; m < kMetrics; ++m) {
      if (m) out += ',';
      char name[32];
      std::snprintf(name, sizeof name, "\"metric_%02d\":[", m);
      out += name;
      for (int d = 0; d < kDays; ++d) {
        if (d) out += ',';
        char point[96];
        std::uint32_t r = rng.next();
        int month = d / 30 + 1, day = d % 30 + 1;
        if (r % 50 == 0) {
          std::snprintf(point, sizeof point, R"({"date":"2024-%02d-%02d","value":null})", month,
                        day);
        } else if (r % 3 == 0) {
          std::snprintf(point, sizeof point, R"({"date":"2024-%02d-%02d","value":%u})", month, day,
                        r % 100000);
        } else {
          std::snprintf(point, sizeof point, R"({"date":"2024-%02d-%02d","value":%.4f})", month,
                        day, static_cast<double>(r % 10000000) / 97.0 - 2000.0);
        }
        out += point;
      }
      out += ']';
    }
    out += '}';
  }
  out += "}}";
  return out;
}

const std::string& body() {
  static const std::string b = metrics_body();
  return b;
}

Snapshot full_snapshot() {
  Snapshot s;
  s.metrics = std::make_shared<const MetricsResponse>(decode_metrics(body()).value());
  std::vector<Flag> flags;
  std::vector<AppInfo> apps;
  for (int a = 0; a < kApps; ++a) {
    apps.push_back({app_id(a), "App " + std::to_string(a)});
    flags.push_back({a % 2 ? "red" : "yellow", app_id(a), "dau_drop", "DAU fell 30% week on week",
                     static_cast<std::uint32_t>(a)});
  }
  s.flags = std::make_shared<const std::vector<Flag>>(std::move(flags));
  s.apps = std::make_shared<const std::vector<AppInfo>>(std::move(apps));
  s.digest = std::make_shared<const DigestResponse>(DigestResponse{
      "2024-03-30", "2024-03-30T06:00:00Z",
      nlohmann::json::parse(R"({"flags":[{"appId":"app-01","rule":"dau_drop","snoozed":true}],
                                "movers":[{"appId":"app-02","metric":"mrr","change":-0.12}],
                                "revenue":{"mrr":12345.5,"currency":"USD"}})")});
  s.fetched_at_ms = 1'711'785'600'000;
  s.requested_days = REQUESTED_DAYS;
  return s;
}

void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// ---- decoding --------------------------------------------------------------

void BM_Decode_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto m = decode_metrics(body());
    benchmark::DoNotOptimize(m);
  }
  set_bytes(state, body().size());
}

void BM_Decode_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(body());
    benchmark::DoNotOptimize(j);
  }
  set_bytes(state, body().size());
}

// The floor: validation and tape building alone, with the parser's buffers
// kept from one iteration to the next.
void BM_Decode_SimdjsonParseOnly(benchmark::State& state) {
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    auto ec = parser.parse(body().data(), body().size()).get(root);
    benchmark::DoNotOptimize(ec);
    benchmark::DoNotOptimize(root);
  }
  set_bytes(state, body().size());
}

// ---- writing ---------------------------------------------------------------

void BM_Write_Ours(benchmark::State& state) {
  const Snapshot s = full_snapshot();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = write_snapshot(s);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, size);
}

nlohmann::ordered_json tree_of(const Snapshot& s) {
  using oj = nlohmann::ordered_json;
  auto points = [](const std::vector<SeriesPoint>& list) {
    oj out = oj::array();
    for (const auto& p : list) {
      oj point = oj::object();
      point["date"] = p.date;
      point["value"] = p.value ? oj(*p.value) : oj(nullptr);
      out.push_back(std::move(point));
    }
    return out;
  };
  oj metrics = oj::object();
  metrics["from"] = s.metrics->from;
  metrics["to"] = s.metrics->to;
  oj series = oj::object();
  for (const auto& [app, per_metric] : s.metrics->series) {
    oj entry = oj::object();
    for (const auto& [metric, list] : per_metric) entry[metric] = points(list);
    series[app] = std::move(entry);
  }
  metrics["series"] = std::move(series);
  oj flags = oj::array();
  for (const auto& f : *s.flags) {
    flags.push_back(oj{{"level", f.level},
                       {"appId", f.appId},
                       {"rule", f.rule},
                       {"message", f.message},
                       {"streakDays", f.streakDays ? oj(*f.streakDays) : oj(nullptr)}});
  }
  oj apps = oj::array();
  for (const auto& a : *s.apps) apps.push_back(oj{{"id", a.id}, {"name", a.name}});
  oj doc = oj::object();
  doc["metrics"] = std::move(metrics);
  doc["flags"] = std::move(flags);
  doc["digest"] = oj{{"date", s.digest->date},
                     {"built_at", s.digest->built_at ? oj(*s.digest->built_at) : oj(nullptr)},
                     {"payload", oj::parse(s.digest->payload.dump())}};
  doc["apps"] = std::move(apps);
  doc["selected_app"] = nullptr;
  doc["error"] = nullptr;
  doc["error_message"] = nullptr;
  doc["fetched_at_ms"] = s.fetched_at_ms;
  doc["stale"] = s.stale;
  doc["requested_days"] = s.requested_days;
  return doc;
}

void BM_Write_NlohmannBuildDump(benchmark::State& state) {
  const Snapshot s = full_snapshot();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = tree_of(s).dump();
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, size);
}

// ---- select_app: narrowing a cached snapshot and writing it -----------------

void BM_SelectApp_All(benchmark::State& state) {
  const Snapshot s = full_snapshot();
  for (auto _ : state) {
    std::string out = write_snapshot(narrow_snapshot(s, std::nullopt));
    benchmark::DoNotOptimize(out);
  }
}

void BM_SelectApp_One(benchmark::State& state) {
  const Snapshot s = full_snapshot();
  const std::optional<std::string> app = app_id(7);
  for (auto _ : state) {
    std::string out = write_snapshot(narrow_snapshot(s, app));
    benchmark::DoNotOptimize(out);
  }
}

// The write alone of an already narrowed snapshot: what narrowing adds to
// the one-app case is BM_SelectApp_One minus this.
void BM_SelectApp_OneWriteOnly(benchmark::State& state) {
  const Snapshot narrowed = narrow_snapshot(full_snapshot(), app_id(7));
  for (auto _ : state) {
    std::string out = write_snapshot(narrowed);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_Decode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_SimdjsonParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_NlohmannBuildDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectApp_All)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectApp_One)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectApp_OneWriteOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ludrix

BENCHMARK_MAIN();
