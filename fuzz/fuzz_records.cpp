// The read API's records from arbitrary bodies. Each body goes through all
// four decoders: a body of one endpoint is a valid, mostly skipped body of the
// others, so every input exercises every walker.
//
// Properties, each a crash when broken:
//  - a record that decodes, written and decoded again, is the same record,
//    and writing that again gives the same bytes;
//  - the snapshot holding the records, written compact, pretty, narrowed to
//    an app the records name and to one they do not, is valid JSON (read by
//    simdjson, not by the writer) with its ten members in order, and each
//    part it carries decodes back to the record it was written from;
//  - narrowing keeps only the chosen app's series and flags and leaves the
//    snapshot it was given as it was.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "read/error_kind.h"
#include "read/records.h"
#include "read/snapshot.h"
#include "support/record_json.h"

namespace ludrix {
namespace {

using fuzz::JsonReader;

// FlagsResponse and AppsResponse carry no comparison of their own.
bool same(const MetricsResponse& a, const MetricsResponse& b) { return a == b; }
bool same(const DigestResponse& a, const DigestResponse& b) { return a == b; }
bool same(const FlagsResponse& a, const FlagsResponse& b) {
  return a.date == b.date && a.flags == b.flags;
}
bool same(const AppsResponse& a, const AppsResponse& b) { return a.apps == b.apps; }

template <class Record>
using Decoder = std::optional<Record> (*)(std::string_view, std::string*);

template <class Record>
std::optional<Record> round_trip(std::string_view body, Decoder<Record> decode) {
  std::optional<Record> record = decode(body, nullptr);
  if (!record) return std::nullopt;
  const std::string written = record_json(*record);
  std::optional<Record> again = decode(written, nullptr);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(same(*record, *again));
  FUZZ_CHECK(record_json(*again) == written);
  return record;
}

constexpr std::string_view kMembers[] = {
    "metrics", "flags",         "digest",        "apps",  "selected_app",
    "error",   "error_message", "fetched_at_ms", "stale", "requested_days"};

// A member written from a part: null when the part is absent, otherwise JSON
// that `read_back` turns into the same value.
template <class Part, class ReadBack>
void check_part(simdjson::dom::element e, const std::shared_ptr<const Part>& part,
                ReadBack read_back) {
  if (!part) {
    FUZZ_CHECK(e.is_null());
    return;
  }
  const std::optional<Part> back = read_back(simdjson::minify(e));
  FUZZ_CHECK(back && *back == *part);
}

// A record part is a whole body.
template <class Record>
auto as_body(Decoder<Record> decode) {
  return [decode](const std::string& json) { return decode(json, nullptr); };
}

// A list part is written bare; its body holds it under `name`.
template <class Body, class Row>
auto inside_body(Decoder<Body> decode, std::string_view name, std::vector<Row> Body::* list) {
  return [=](const std::string& json) -> std::optional<std::vector<Row>> {
    std::optional<Body> body = decode("{\"" + std::string(name) + "\":" + json + "}", nullptr);
    if (!body) return std::nullopt;
    return std::move((*body).*list);
  };
}

void check_optional_text(simdjson::dom::element e, const std::optional<std::string>& text) {
  if (!text) {
    FUZZ_CHECK(e.is_null());
    return;
  }
  std::string_view got;
  FUZZ_CHECK(!e.get(got) && got == *text);
}

// One written snapshot against the record it was written from. Returns the
// document re-serialised by simdjson, to compare the compact and pretty forms.
std::string check_written(std::string_view text, const Snapshot& s) {
  static JsonReader reader;
  simdjson::dom::element doc;
  FUZZ_CHECK(reader.read(text, doc));
  simdjson::dom::object members;
  FUZZ_CHECK(!doc.get(members));

  std::size_t i = 0;
  for (auto [key, value] : members) {
    FUZZ_CHECK(i < std::size(kMembers) && key == kMembers[i]);
    switch (i) {
      case 0:
        check_part(value, s.metrics, as_body(decode_metrics));
        break;
      case 1:
        check_part(value, s.flags, inside_body(decode_flags, "flags", &FlagsResponse::flags));
        break;
      case 2:
        check_part(value, s.digest, as_body(decode_digest));
        break;
      case 3:
        check_part(value, s.apps, inside_body(decode_apps, "apps", &AppsResponse::apps));
        break;
      case 4:
        check_optional_text(value, s.selected_app);
        break;
      case 5:
        check_optional_text(
            value,
            s.error ? std::optional<std::string>(std::string(wire_name(*s.error))) : std::nullopt);
        break;
      case 6:
        check_optional_text(value, s.error_message);
        break;
      case 7: {
        std::uint64_t ms = 0;
        FUZZ_CHECK(!value.get(ms) && ms == s.fetched_at_ms);
        break;
      }
      case 8: {
        bool stale = false;
        FUZZ_CHECK(!value.get(stale) && stale == s.stale);
        break;
      }
      case 9: {
        std::uint64_t days = 0;
        FUZZ_CHECK(!value.get(days) && days == s.requested_days);
        break;
      }
    }
    ++i;
  }
  FUZZ_CHECK(i == std::size(kMembers));
  return simdjson::minify(doc);
}

// The compact form is checked member by member; the pretty form must hold
// the same document. Returns the compact form.
std::string check_snapshot(const Snapshot& s) {
  static JsonReader reader;
  const std::string compact = write_snapshot(s);
  const std::string members = check_written(compact, s);
  simdjson::dom::element pretty;
  FUZZ_CHECK(reader.read(write_snapshot_pretty(s), pretty));
  FUZZ_CHECK(simdjson::minify(pretty) == members);
  return compact;
}

void check_narrowed(const Snapshot& s, const std::optional<std::string>& app) {
  const Snapshot n = narrow_snapshot(s, app);
  FUZZ_CHECK(n.selected_app == app);
  FUZZ_CHECK(n.digest == s.digest && n.apps == s.apps);
  if (app && s.metrics) {
    FUZZ_CHECK(n.metrics && n.metrics->from == s.metrics->from && n.metrics->to == s.metrics->to);
    auto kept = s.metrics->series.find(*app);
    FUZZ_CHECK(n.metrics->series.size() == (kept == s.metrics->series.end() ? 0u : 1u));
    if (kept != s.metrics->series.end()) FUZZ_CHECK(n.metrics->series.at(*app) == kept->second);
  }
  if (app && s.flags) {
    std::vector<Flag> expected;
    for (const Flag& f : *s.flags)
      if (f.appId == *app) expected.push_back(f);
    FUZZ_CHECK(n.flags && *n.flags == expected);
  }
  if (!app) FUZZ_CHECK(n.metrics == s.metrics && n.flags == s.flags);
  check_snapshot(n);
}

}  // namespace
}  // namespace ludrix

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ludrix;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  auto metrics = round_trip<MetricsResponse>(body, decode_metrics);
  auto flags = round_trip<FlagsResponse>(body, decode_flags);
  auto digest = round_trip<DigestResponse>(body, decode_digest);
  auto apps = round_trip<AppsResponse>(body, decode_apps);

  // A snapshot of whatever decoded, with the remaining members varied by the
  // body's size so that every written form of them is seen.
  Snapshot s;
  if (metrics) s.metrics = std::make_shared<const MetricsResponse>(std::move(*metrics));
  if (flags) s.flags = std::make_shared<const std::vector<Flag>>(std::move(flags->flags));
  if (digest) s.digest = std::make_shared<const DigestResponse>(std::move(*digest));
  if (apps) s.apps = std::make_shared<const std::vector<AppInfo>>(std::move(apps->apps));
  if (size % 8 < 7) {
    s.error = static_cast<ErrorKind>(size % 8);
    s.error_message = std::string(message(*s.error));
  }
  s.stale = size % 2 == 1;
  s.fetched_at_ms = static_cast<std::uint64_t>(size) * 0x9E3779B97F4A7C15ull;
  s.requested_days = static_cast<std::uint32_t>(size);
  const std::string written = check_snapshot(s);

  // Narrowed to none, to each app id the records name first, and to one
  // that no record names.
  check_narrowed(s, std::nullopt);
  if (s.metrics && !s.metrics->series.empty()) check_narrowed(s, s.metrics->series.begin()->first);
  if (s.flags && !s.flags->empty()) check_narrowed(s, s.flags->front().appId);
  if (s.apps && !s.apps->empty()) check_narrowed(s, s.apps->front().id);
  check_narrowed(s, std::string("\x7f no app has this id"));
  FUZZ_CHECK(write_snapshot(s) == written);  // narrowing left its input alone
  return 0;
}
