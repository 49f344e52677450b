// The read layer's data path on a full-size metrics body (20 apps x 30
// metrics x 90 points, about 2.1 MB), each measured beside its baseline:
//   decode_metrics        vs RapidJSON's DOM parse and simdjson parse alone
//   write_snapshot        vs building a RapidJSON document and writing it
//   select_app's backend  (narrow_snapshot + write_snapshot), all apps and one
// and the bridge's reading of a page call, on the event-loop thread.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "read/records.h"
#include "read/snapshot.h"
#include "shell/bridge_message.h"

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
  s.digest = std::make_shared<const DigestResponse>(
      decode_digest(R"({"date":"2024-03-30","built_at":"2024-03-30T06:00:00Z","payload":
                        {"flags":[{"appId":"app-01","rule":"dau_drop","snoozed":true}],
                         "movers":[{"appId":"app-02","metric":"mrr","change":-0.12}],
                         "revenue":{"mrr":12345.5,"currency":"USD"}}})")
          .value());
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

// A general-purpose tree of the same body: parsed and validated, not walked.
void BM_Decode_RapidjsonDom(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(body().data(), body().size());
    benchmark::DoNotOptimize(doc.HasParseError());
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

// The same document built as a RapidJSON tree first, then written: what
// streaming the records straight into the writer saves.
using Tree = rapidjson::Document;
using TreeValue = rapidjson::Value;

TreeValue tree_text(const std::string& text, Tree::AllocatorType& a) {
  return TreeValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), a);
}

TreeValue tree_of(const JsonValue& j, Tree::AllocatorType& a) {
  return std::visit(
      [&a](const auto& v) -> TreeValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return TreeValue();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return tree_text(v, a);
        } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
          TreeValue out(rapidjson::kArrayType);
          for (const JsonValue& item : v) out.PushBack(tree_of(item, a), a);
          return out;
        } else if constexpr (std::is_same_v<T, JsonValue::Object>) {
          TreeValue out(rapidjson::kObjectType);
          for (const JsonMember& m : v) out.AddMember(tree_text(m.key, a), tree_of(m.value, a), a);
          return out;
        } else {
          return TreeValue(v);
        }
      },
      j.value);
}

void tree_of(const Snapshot& s, Tree& doc) {
  auto& a = doc.GetAllocator();
  const auto optional_text = [&a](const std::optional<std::string>& t) {
    return t ? tree_text(*t, a) : TreeValue();
  };
  TreeValue series(rapidjson::kObjectType);
  for (const auto& [app, per_metric] : s.metrics->series) {
    TreeValue entry(rapidjson::kObjectType);
    for (const auto& [metric, list] : per_metric) {
      TreeValue points(rapidjson::kArrayType);
      for (const auto& p : list) {
        TreeValue point(rapidjson::kObjectType);
        point.AddMember("date", tree_text(p.date, a), a);
        point.AddMember("value", p.value ? TreeValue(*p.value) : TreeValue(), a);
        points.PushBack(point, a);
      }
      entry.AddMember(tree_text(metric, a), points, a);
    }
    series.AddMember(tree_text(app, a), entry, a);
  }
  TreeValue metrics(rapidjson::kObjectType);
  metrics.AddMember("from", tree_text(s.metrics->from, a), a);
  metrics.AddMember("to", tree_text(s.metrics->to, a), a);
  metrics.AddMember("series", series, a);
  TreeValue flags(rapidjson::kArrayType);
  for (const auto& f : *s.flags) {
    TreeValue flag(rapidjson::kObjectType);
    flag.AddMember("level", tree_text(f.level, a), a);
    flag.AddMember("appId", tree_text(f.appId, a), a);
    flag.AddMember("rule", tree_text(f.rule, a), a);
    flag.AddMember("message", tree_text(f.message, a), a);
    flag.AddMember("streakDays", f.streakDays ? TreeValue(*f.streakDays) : TreeValue(), a);
    flags.PushBack(flag, a);
  }
  TreeValue apps(rapidjson::kArrayType);
  for (const auto& app : *s.apps) {
    TreeValue row(rapidjson::kObjectType);
    row.AddMember("id", tree_text(app.id, a), a);
    row.AddMember("name", tree_text(app.name, a), a);
    apps.PushBack(row, a);
  }
  TreeValue digest(rapidjson::kObjectType);
  digest.AddMember("date", tree_text(s.digest->date, a), a);
  digest.AddMember("built_at", optional_text(s.digest->built_at), a);
  digest.AddMember("payload", tree_of(s.digest->payload, a), a);
  doc.SetObject();
  doc.AddMember("metrics", metrics, a);
  doc.AddMember("flags", flags, a);
  doc.AddMember("digest", digest, a);
  doc.AddMember("apps", apps, a);
  doc.AddMember("selected_app", optional_text(s.selected_app), a);
  doc.AddMember("error", TreeValue(), a);
  doc.AddMember("error_message", optional_text(s.error_message), a);
  doc.AddMember("fetched_at_ms", TreeValue(s.fetched_at_ms), a);
  doc.AddMember("stale", TreeValue(s.stale), a);
  doc.AddMember("requested_days", TreeValue(s.requested_days), a);
}

void BM_Write_RapidjsonDomBuildWrite(benchmark::State& state) {
  const Snapshot s = full_snapshot();
  std::size_t size = 0;
  for (auto _ : state) {
    Tree doc;
    tree_of(s, doc);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    std::string out(buffer.GetString(), buffer.GetSize());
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

// ---- the bridge: a page call read, handed on and wiped ------------------------

// What a command reads of a call (its one argument), then the wipe that
// follows every call.
void read_call(benchmark::State& state, const std::string& text) {
  BridgeReader reader;
  for (auto _ : state) {
    auto message = reader.read(text);
    benchmark::DoNotOptimize(message->args["token"].text.data());
    reader.wipe();
  }
  set_bytes(state, text.size());
}

// The page's Connect: a save_token call with a pasted token.
void BM_Bridge_SaveTokenCall(benchmark::State& state) {
  read_call(state, R"({"id":"17","cmd":"save_token","held":4,)"
                   R"("args":{"token":"lud_r_7Qx2mZp9Lw4vKc8Rb3Nt6Hy1Dj5Fg0Se"}})");
}

// A call far larger than the page sends (60 KiB of args, just under what
// the reader keeps its buffers for): what its size costs.
void BM_Bridge_LargeCall(benchmark::State& state) {
  std::string text = R"({"id":"17","cmd":"select_app","args":{"appId":"app-07","pad":[)";
  for (int i = 0; i < 6000; ++i) text += i ? ",\"0123456\"" : "\"0123456\"";
  text += "]}}";
  read_call(state, text);
}

BENCHMARK(BM_Decode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_RapidjsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_SimdjsonParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_RapidjsonDomBuildWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectApp_All)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectApp_One)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectApp_OneWriteOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bridge_SaveTokenCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bridge_LargeCall)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ludrix

BENCHMARK_MAIN();
