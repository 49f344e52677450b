// Narrowing a snapshot to one app, and the document the page receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "read/error_kind.h"
#include "read/records.h"
#include "read/snapshot.h"
#include "standin/workspace.h"
#include "support/json_doc.h"

namespace ludrix {
namespace {

// Takes the app first while Flag starts with the level. All three are strings, so swapped
// arguments would still compile. The message is derived from the rule: r1 gives "r1 tripped".
Flag flag(const std::string& app, const std::string& rule, const std::string& level) {
  return Flag{level, app, rule, rule + " tripped", std::nullopt};
}

// Series and flags for alpha and beta, both apps listed, a digest and an
// error so that narrowing can be seen to leave those alone.
Snapshot two_apps() {
  // Goes through the real decoder. If this text ever stopped decoding, value() below would throw
  // instead of leaving the tests with empty metrics.
  auto metrics = decode_metrics(
      R"({"from":"2024-01-01","to":"2024-03-30","series":{
            "alpha":{"dau":[{"date":"2024-01-01","value":10}]},
            "beta":{"dau":[{"date":"2024-01-01","value":20}],"mrr":[]}}})");
  Snapshot s;
  // Parts are held through pointers to const, so several snapshots can share one. Narrowing
  // therefore has to build a new object for a part it filters.
  s.metrics = std::make_shared<const MetricsResponse>(std::move(metrics.value()));
  // Beta's flag sits between the two of alpha, so a correct filter has to skip over it and keep r1
  // before r3.
  s.flags = std::make_shared<const std::vector<Flag>>(std::vector<Flag>{
      flag("alpha", "r1", "red"), flag("beta", "r2", "yellow"), flag("alpha", "r3", "yellow")});
  s.digest = std::make_shared<const DigestResponse>(DigestResponse{
      "2024-03-30", std::nullopt, JsonValue{JsonValue::Object{{"movers", {JsonValue::Array{}}}}}});
  s.apps = std::make_shared<const std::vector<AppInfo>>(
      std::vector<AppInfo>{{"alpha", "Alpha"}, {"beta", "Beta"}});
  // The error, time, stale mark and day count all differ from what an empty Snapshot writes, so a
  // narrowing that dropped one of them would show.
  s.error = ErrorKind::server_error;
  s.error_message = std::string(message(ErrorKind::server_error));
  s.fetched_at_ms = 1'717'171'717'171;
  s.stale = true;
  s.requested_days = REQUESTED_DAYS;
  return s;
}

// Reads back the text the writer produced, so the tests judge the written document and not the
// fields of the struct.
JsonDoc written(const Snapshot& s) { return JsonDoc(write_snapshot(s)); }

// Keeps the order of the list, so comparing the result checks the order of the flags as well as
// which ones remain.
std::vector<std::string> flag_rules(JsonPart flags) {
  std::vector<std::string> out;
  for (const auto& f : items(flags)) out.push_back(text(f["rule"]));
  return out;
}

// The members of the written snapshot other than `left_out`, each compact.
std::vector<std::string> members_but(const JsonDoc& doc, std::vector<std::string> left_out) {
  // Each entry joins name and value, for example stale=true, so a mismatch shows which member
  // differs.
  std::vector<std::string> out;
  for (const std::string& key : keys(doc.root())) {
    if (std::find(left_out.begin(), left_out.end(), key) == left_out.end())
      out.push_back(key + "=" + compact(doc[key]));
  }
  return out;
}

TEST(NarrowSnapshot, ToOneAppKeepsOnlyItsSeriesAndFlags) {
  const Snapshot input = two_apps();
  // Taken before narrowing, so that a change made to the input, even through a shared part, shows
  // up in the last comparison.
  const std::string before = write_snapshot(input);

  const Snapshot narrowed = narrow_snapshot(input, "alpha");
  const JsonDoc doc = written(narrowed);
  const JsonDoc whole = written(input);

  // Beta must be gone as a key, not left behind with an empty map.
  EXPECT_EQ(keys(doc["metrics"]["series"]), std::vector<std::string>{"alpha"});
  EXPECT_EQ(compact(doc["metrics"]["series"]["alpha"]),
            compact(whole["metrics"]["series"]["alpha"]));
  EXPECT_EQ(text(doc["metrics"]["from"]), "2024-01-01");
  EXPECT_EQ(text(doc["metrics"]["to"]), "2024-03-30");
  EXPECT_EQ(flag_rules(doc["flags"]), (std::vector<std::string>{"r1", "r3"}));
  EXPECT_EQ(items(doc["apps"]).size(), 2u);
  EXPECT_EQ(text(doc["selected_app"]), "alpha");

  // Everything but the two filtered parts and the selection is as it was.
  EXPECT_EQ(members_but(doc, {"metrics", "flags", "selected_app"}),
            members_but(whole, {"metrics", "flags", "selected_app"}));
  // With no names left out this counts every top-level member, so narrowing neither adds nor drops
  // one.
  EXPECT_EQ(members_but(doc, {}).size(), 10u);

  // The unfiltered parts are shared, not copied; the input is untouched.
  EXPECT_EQ(narrowed.apps.get(), input.apps.get());
  // Compares addresses, which is stricter than the text comparison above: an equal copy would pass
  // there and fail here.
  EXPECT_EQ(narrowed.digest.get(), input.digest.get());
  EXPECT_EQ(write_snapshot(input), before);
}

TEST(NarrowSnapshot, ToNoneIsTheInputWithoutASelection) {
  Snapshot input = two_apps();
  input.selected_app = "beta";  // a previous narrowing's mark must not survive
  const Snapshot narrowed = narrow_snapshot(input, std::nullopt);

  const JsonDoc doc = written(narrowed);
  EXPECT_TRUE(doc["selected_app"].is_null());
  // A copy of the input with just the selection cleared, so one comparison of the whole text
  // covers all the other members.
  Snapshot expected = input;
  expected.selected_app.reset();
  EXPECT_EQ(doc.text(), write_snapshot(expected));
  EXPECT_EQ(input.selected_app, "beta");
}

TEST(NarrowSnapshot, UnknownOrMiscasedIdGivesAnEmptyViewNotAFallback) {
  const Snapshot input = two_apps();
  // An id that is not listed, one with the wrong case, a prefix of a real id, and the empty
  // string. The empty string still counts as a selection and matches no app, whereas nullopt keeps
  // everything.
  for (const char* id : {"gone", "Alpha", "alph", ""}) {
    SCOPED_TRACE(id);
    const JsonDoc doc = written(narrow_snapshot(input, std::string(id)));
    // The filtered parts are present but empty, written as {} and []; null is kept for parts the
    // snapshot never had.
    EXPECT_EQ(compact(doc["metrics"]["series"]), "{}");
    EXPECT_EQ(text(doc["metrics"]["from"]), "2024-01-01");
    EXPECT_EQ(compact(doc["flags"]), "[]");
    EXPECT_EQ(items(doc["apps"]).size(), 2u);
    // The requested id is recorded as given, even though no listed app matches it.
    EXPECT_EQ(text(doc["selected_app"]), id);
  }
}

// Both filtered parts are null pointers here, so narrowing must check them before reading. The
// selection is still recorded.
TEST(NarrowSnapshot, AbsentPartsStayAbsent) {
  Snapshot input = two_apps();
  input.flags.reset();
  input.metrics.reset();
  const JsonDoc doc = written(narrow_snapshot(input, std::string("alpha")));
  EXPECT_TRUE(doc["flags"].is_null());
  EXPECT_TRUE(doc["metrics"].is_null());
  EXPECT_EQ(text(doc["selected_app"]), "alpha");
}

// Seven members are null; the time, the stale mark and the day count are plain values and are
// written as 0, false and 0. Comparing the raw text also fixes the order of the members.
TEST(WriteSnapshot, EmptySnapshotHasAllTenMembersAsNulls) {
  EXPECT_EQ(
      write_snapshot(Snapshot{}),
      R"({"metrics":null,"flags":null,"digest":null,"apps":null,"selected_app":null,)"
      R"("error":null,"error_message":null,"fetched_at_ms":0,"stale":false,"requested_days":0})");
}

TEST(WriteSnapshot, FullSnapshotInRecordOrder) {
  Snapshot s;
  MetricsResponse metrics{"a", "b", {}};
  // JSON has no NaN or infinity, so d3 and d4 are written as null, just like the absent value of
  // d2. The whole number in d5 keeps its decimal point as 3.0.
  metrics.series["x"]["m"] = {{"d1", 1.5},
                              {"d2", std::nullopt},
                              {"d3", std::numeric_limits<double>::quiet_NaN()},
                              {"d4", -std::numeric_limits<double>::infinity()},
                              {"d5", 3.0}};
  s.metrics = std::make_shared<const MetricsResponse>(metrics);
  s.flags = std::make_shared<const std::vector<Flag>>(std::vector<Flag>{
      {"red", "x", "r", "m", 4294967295u}, {"yellow", "x", "q", "", std::nullopt}});
  s.digest = std::make_shared<const DigestResponse>(DigestResponse{"d", "t", nullptr});
  // A pointer to an empty list is written as [], where a null pointer would give null.
  s.apps = std::make_shared<const std::vector<AppInfo>>();
  s.selected_app = "x";
  s.error = ErrorKind::offline;
  s.error_message = "msg";
  // The largest unsigned 64-bit value, 2^64 - 1. Passing it through a signed integer would give
  // -1, and through a double it would round up to 2^64.
  s.fetched_at_ms = 18'446'744'073'709'551'615u;
  s.stale = true;
  s.requested_days = 90;
  EXPECT_EQ(
      write_snapshot(s),
      R"({"metrics":{"from":"a","to":"b","series":{"x":{"m":[{"date":"d1","value":1.5},)"
      R"({"date":"d2","value":null},{"date":"d3","value":null},{"date":"d4","value":null},)"
      R"({"date":"d5","value":3.0}]}}},)"
      R"("flags":[{"level":"red","appId":"x","rule":"r","message":"m","streakDays":4294967295},)"
      R"({"level":"yellow","appId":"x","rule":"q","message":"","streakDays":null}],)"
      R"("digest":{"date":"d","built_at":"t","payload":null},"apps":[],"selected_app":"x",)"
      R"("error":"offline","error_message":"msg","fetched_at_ms":18446744073709551615,)"
      R"("stale":true,"requested_days":90})");
}

TEST(WriteSnapshot, PrettyFormIndentsTwoSpacesOneMemberALine) {
  Snapshot s;
  s.flags = std::make_shared<const std::vector<Flag>>();
  s.apps = std::make_shared<const std::vector<AppInfo>>(std::vector<AppInfo>{{"a", "A"}});
  s.digest = std::make_shared<const DigestResponse>(
      DigestResponse{"d", std::nullopt, JsonValue{JsonValue::Object{}}});
  s.error = ErrorKind::no_token;
  s.error_message = std::string(message(ErrorKind::no_token));
  s.fetched_at_ms = 5;
  s.requested_days = 90;
  // Empty lists and objects stay on one line, and no newline follows the last brace. The message
  // is spliced in raw, so this comparison holds only while that text has no character JSON must
  // escape.
  EXPECT_EQ(write_snapshot_pretty(s), R"({
  "metrics": null,
  "flags": [],
  "digest": {
    "date": "d",
    "built_at": null,
    "payload": {}
  },
  "apps": [
    {
      "id": "a",
      "name": "A"
    }
  ],
  "selected_app": null,
  "error": "no_token",
  "error_message": ")" + std::string(message(ErrorKind::no_token)) +
                                          R"(",
  "fetched_at_ms": 5,
  "stale": false,
  "requested_days": 90
})");
  // Parsing the indented form and compacting it must give the exact bytes of the plain form, so
  // the two writers cannot drift apart in content.
  EXPECT_EQ(compact(JsonDoc(write_snapshot_pretty(s)).root()), write_snapshot(s));
}

// The stand-in's bodies for one day, read and written as a full read
// assembles them, give the very bytes they gave when these files were made:
// a change in decoding or writing (number forms, key order, escaping)
// shows here first.
TEST(WriteSnapshot, StandinWorkspacesWriteTheSameBytesAsBefore) {
  // Names an expected file together with the numbers that generate its workspace. Changing any
  // number calls for a matching file.
  struct Golden {
    const char* file;
    unsigned seed;
    int served_days, apps, metrics, days;
  };
  // A fixed day instead of the current one, because the generated bodies are compared with stored
  // bytes.
  const auto day = std::chrono::sys_days{std::chrono::year{2024} / 3 / 30};
  for (const Golden& g : {Golden{"standin-seed7-snapshot.json", 7, 3, 0, 0, 0},
                          Golden{"standin-seed11-7x9-snapshot.json", 11, 5, 7, 9, 4}}) {
    SCOPED_TRACE(g.file);
    std::ifstream in(std::string(LUDRIX_SOURCE_DIR) + "/tests/read/golden/" + g.file);
    // Stops before the comparison; an unopened file would otherwise read as empty text and look
    // like a difference in writing.
    ASSERT_TRUE(in) << "missing golden file";
    // Stream buffer iterators keep whitespace, so the file is taken byte for byte. The writer adds
    // no final newline, and one at the end of the file would fail the comparison.
    const std::string expected{std::istreambuf_iterator<char>(in), {}};

    const standin::Workspace workspace(g.seed, g.served_days, g.apps, g.metrics, g.days);
    auto metrics = decode_metrics(workspace.metrics_body(90, day));
    auto flags = decode_flags(workspace.flags_body(day));
    auto digest = decode_digest(workspace.digest_body(day));
    auto apps = decode_apps(workspace.apps_body());
    // All four must have decoded, since each is dereferenced below.
    ASSERT_TRUE(metrics && flags && digest && apps);
    Snapshot s;
    s.metrics = std::make_shared<const MetricsResponse>(std::move(*metrics));
    // Takes only the list out of the response; the date that came with the flags has no place in
    // the snapshot.
    s.flags = std::make_shared<const std::vector<Flag>>(std::move(flags->flags));
    s.digest = std::make_shared<const DigestResponse>(std::move(*digest));
    s.apps = std::make_shared<const std::vector<AppInfo>>(std::move(apps->apps));
    // Midnight UTC at the start of the day chosen above: 19812 days after the epoch, times
    // 86400000 milliseconds.
    s.fetched_at_ms = 1711756800000;
    s.requested_days = REQUESTED_DAYS;
    EXPECT_EQ(write_snapshot(s), expected);
    EXPECT_EQ(compact(JsonDoc(write_snapshot_pretty(s)).root()), expected);
  }
}

// Kept by hand, so a new kind is tested only once it is added here.
constexpr ErrorKind kEveryKind[] = {ErrorKind::no_token,      ErrorKind::unauthorized,
                                    ErrorKind::forbidden,     ErrorKind::offline,
                                    ErrorKind::server_error,  ErrorKind::malformed_response,
                                    ErrorKind::keyring_locked};

TEST(ErrorKinds, EachHasItsOwnWireNameAndMessageAndTheSnapshotCarriesThem) {
  // The sets store views, which relies on both functions returning text that outlives the call.
  std::set<std::string_view> names, texts;
  for (ErrorKind kind : kEveryKind) {
    const std::string_view name = wire_name(kind);
    SCOPED_TRACE(std::string(name));
    // The pattern must match the whole name: lower-case words joined by single underscores, so
    // no_token passes while noToken or a trailing underscore would not.
    EXPECT_THAT(std::string(name), ::testing::MatchesRegex("[a-z]+(_[a-z]+)*"));
    EXPECT_FALSE(message(kind).empty());
    names.insert(name);
    texts.insert(message(kind));

    Snapshot s;
    s.error = kind;
    s.error_message = std::string(message(kind));
    const JsonDoc doc = written(s);
    EXPECT_EQ(text(doc["error"]), name);
    EXPECT_EQ(text(doc["error_message"]), message(kind));
  }
  // A line copied within either switch gives two kinds one name or one text.
  EXPECT_EQ(names.size(), std::size(kEveryKind));
  // Seven kinds go in, and a set drops repeats, so two kinds sharing one message would leave six.
  EXPECT_EQ(texts.size(), std::size(kEveryKind));
  // The page sends these three to the connect panel by name.
  EXPECT_TRUE(names.contains("no_token") && names.contains("unauthorized") &&
              names.contains("forbidden"));
}

}  // namespace
}  // namespace ludrix
