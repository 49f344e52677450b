#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "read/error_kind.h"
#include "read/token_store.h"
#include "read/workspace.h"
#include "selftest/selftest.h"
#include "standin/standin.h"
#include "support/base_url.h"
#include "support/memory_secret_store.h"

namespace ludrix {
namespace {

TEST(LogicChecks, NineDistinctChecksAllPass) {
  const auto results = logic_checks();
  EXPECT_EQ(results.size(), 9u);
  std::set<std::string> names;
  for (const auto& r : results) {
    EXPECT_FALSE(r.name.empty());
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows up.
    EXPECT_TRUE(names.insert(r.name).second) << "two checks are called " << r.name;
    EXPECT_TRUE(r.passed) << r.name << ": " << r.detail;
    EXPECT_EQ(r.detail, "") << r.name;
  }
}

// Both prefixes are eight characters wide, 2+2+4 for ok and 2+4+2 for FAIL, so the names start in
// the same column. The escaped bytes are a UTF-8 dash, and the space after them ends the last hex
// escape.
TEST(CheckLine, OkAndFailPrefixesLineUp) {
  EXPECT_EQ(check_line({"name", true, ""}), "  ok    name");
  EXPECT_EQ(check_line({"name", false, "why it broke"}), "  FAIL  name \xE2\x80\x94 why it broke");
}

// The full-report test expects these digits as fetched_at_ms, so the two have to change together.
constexpr std::uint64_t kNow = 1'700'000'000'123;

class Report : public ::testing::Test {
 protected:
  struct Run {
    int status;
    std::string out;
  };
  Run run() {
    TokenStore tokens(keychain);
    SnapshotCache cache;
    // The members are set by position; the empty braces leave the third at its default so that the
    // clock can be given as the fourth.
    const ReadEnv env{tokens, cache, {}, [] { return kNow; }};
    std::ostringstream out;
    const int status = run_selftest_report(out, env);
    return {status, out.str()};
  }
  void serve() {
    ASSERT_TRUE(service.start());
    base_url.set(service.origin());
  }

  MemorySecretStore keychain;
  standin::Server service;
  BaseUrlOverride base_url;
};

// serve() is not called, since a read without a token sends no request. Having no token counts as
// a normal state, so the status is 0.
TEST_F(Report, NoTokenPrintsChecksAndSnapshotAndPasses) {
  const Run r = run();
  // Every check's line, in the order the checks run.
  std::string expected = "selftest: logic checks\n";
  // The ok prefix is fixed here, so a failing check would break the comparison as well. Comparing
  // the full text also pins the order of the members and the indentation.
  for (const auto& check : logic_checks()) expected += "  ok    " + check.name + "\n";
  expected +=
      "selftest: live read\n"
      "{\n"
      "  \"metrics\": null,\n"
      "  \"flags\": null,\n"
      "  \"digest\": null,\n"
      "  \"apps\": null,\n"
      "  \"selected_app\": null,\n"
      "  \"error\": \"no_token\",\n"
      "  \"error_message\": \"" +
      std::string(message(ErrorKind::no_token)) +
      "\",\n"
      "  \"fetched_at_ms\": 1700000000123,\n"
      "  \"stale\": false,\n"
      "  \"requested_days\": 90\n"
      "}\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
}

// A missing token means nothing is stored. error_line is raw JSON, so a name carries its own
// quotes and a good read is a bare null.
struct Live {
  const char* name;
  std::optional<std::string> token;
  bool service_up;
  bool keychain_usable;
  int status;
  const char* error_line;  // how the snapshot's error member reads
};

// gtest prints a case by its name, not as a dump of its bytes.
void PrintTo(const Live& c, std::ostream* os) { *os << c.name; }

class LiveRead : public Report, public ::testing::WithParamInterface<Live> {};

TEST_P(LiveRead, ExitStatusFollowsTheReadsError) {
  const Live& c = GetParam();
  serve();
  // Starting and then stopping leaves the base URL on an origin that no longer answers, which
  // makes the read offline.
  if (!c.service_up) service.stop();
  keychain.put(c.token);
  keychain.set_available(c.keychain_usable);

  const Run r = run();
  // The newline and two spaces tie the match to the snapshot's top level.
  EXPECT_THAT(r.out, ::testing::HasSubstr(std::string("\n  \"error\": ") + c.error_line + ",\n"));
  // With no failed check in the output, a status of 1 can only come from the live read.
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("FAIL")));
  EXPECT_EQ(r.status, c.status);
  if (c.token) {
    // The stored token must not turn up anywhere in the report, whether it was accepted or
    // refused.
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr(*c.token)));
  }
}

// No token gives 0 even when the keychain itself is unusable; the refused and offline reads give
// 1. The names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Statuses, LiveRead,
    ::testing::Values(
        Live{"no_token", std::nullopt, true, true, 0, "\"no_token\""},
        Live{"no_keychain", std::nullopt, true, false, 0, "\"no_token\""},
        Live{"good_token", std::string(standin::kReadToken), true, true, 0, "null"},
        Live{"rejected_token", std::string(standin::kRevokedToken), true, true, 1,
             "\"unauthorized\""},
        Live{"no_read_scope", std::string(standin::kNoScopeToken), true, true, 1, "\"forbidden\""},
        Live{"service_down", std::string(standin::kReadToken), false, true, 1, "\"offline\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Report, GoodReadPrintsTheWorkspaceIndented) {
  serve();
  keychain.put(std::string(standin::kReadToken));
  const Run r = run();
  ASSERT_EQ(r.status, 0);
  // If the heading is missing, find returns npos and substr throws, which fails the test.
  const auto live = r.out.substr(r.out.find("selftest: live read\n{\n"));
  EXPECT_THAT(live, ::testing::HasSubstr("\n  \"metrics\": {\n    \"from\": "));
  EXPECT_THAT(live, ::testing::HasSubstr("\n  \"requested_days\": 90\n}\n"));
  EXPECT_TRUE(r.out.ends_with("}\n"));
  EXPECT_EQ(service.count("/api/v1/metrics"), 1u);
}

}  // namespace
}  // namespace ludrix
