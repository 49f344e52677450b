// The stand-in as other tests use it: tokens, the four bodies, faults on the
// wire, flags opened and closed at run time, the request log, and a stop()
// that never waits for a held request. Talks to a real server on loopback
// through libcurl.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "standin/standin.h"

namespace ludrix::standin {
namespace {

using namespace std::chrono_literals;

// A body read with simdjson's DOM for the checks: members, items and their
// values, each lookup throwing (and so failing the test) when the body does
// not have it.
class Json {
 public:
  // The conversion of the parse result to an element throws on malformed text. The parser lives on
  // the heap because DOM elements are views into its buffers and must not outlive it.
  static Json parse(const std::string& text) {
    auto parser = std::make_shared<simdjson::dom::parser>();
    const simdjson::dom::element root = parser->parse(text);
    // Moving the shared_ptr moves only the pointer; the parser itself stays where it is, so root
    // remains valid.
    return Json(std::move(parser), root);
  }
  // Reads the error code instead of the value, so malformed text gives false rather than an
  // exception. No element leaves the function, so a local parser is enough.
  static bool valid(const std::string& text) {
    simdjson::dom::parser parser;
    return !parser.parse(text).error();
  }

  // The returned value shares the parser, so a chain such as api_json(...).at("apps") stays valid
  // after the outer temporary is gone.
  Json at(std::string_view key) const { return {parser_, element_.at_key(key).value()}; }
  // Converting to an array throws if the element is something else; an index past the end throws
  // through value().
  Json operator[](std::size_t i) const {
    return {parser_, simdjson::dom::array(element_).at(i).value()};
  }
  // Gives false for a missing key and also for an element that is not an object, since both come
  // back as errors from at_key.
  bool contains(std::string_view key) const { return !element_.at_key(key).error(); }
  // Counts members for an object and items for an array; a scalar throws in the array conversion.
  std::size_t size() const {
    if (element_.is_object()) return simdjson::dom::object(element_).size();
    return simdjson::dom::array(element_).size();
  }
  bool empty() const { return size() == 0; }
  bool is_null() const { return element_.is_null(); }
  bool is_string() const { return element_.is_string(); }
  bool is_number() const { return element_.is_number(); }
  bool is_array() const { return element_.is_array(); }

  std::string str() const { return std::string(std::string_view(element_)); }
  // Whole numbers convert too, so a reading of 5 and one of 5.0 give the same double.
  double num() const { return double(element_); }
  bool boolean() const { return bool(element_); }
  // Throws on a negative number or one with a fraction rather than wrapping or rounding it.
  std::uint64_t uint() const { return std::uint64_t(element_); }
  std::string dump() const { return simdjson::minify(element_); }
  // Implicit on purpose of use: it lets a looked-up member initialise a std::string directly, as
  // the date checks do.
  operator std::string() const { return str(); }

  // A text, a whole number or a boolean equal to the given one.
  friend bool operator==(const Json& j, std::string_view text) {
    // The type test comes first, so comparing a number or null with a text is simply unequal
    // instead of throwing.
    return j.is_string() && std::string_view(j.element_) == text;
  }
  // bool is an integral type, so it is excluded here; otherwise a comparison with true would test
  // for a number and not for a JSON boolean.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  friend bool operator==(const Json& j, T n) {
    // Both sides are compared as doubles, which is exact for whole numbers up to 2^53.
    return j.is_number() && j.num() == static_cast<double>(n);
  }
  // A template limited to exactly bool, because a plain bool parameter would also accept a string
  // literal: pointer to bool is a standard conversion and would win over the one to string_view,
  // breaking comparisons such as == "red".
  template <std::same_as<bool> T>
  friend bool operator==(const Json& j, T b) {
    return j.element_.is_bool() && bool(j.element_) == b;
  }
  // GoogleTest finds this by argument-dependent lookup and prints the JSON text when a comparison
  // fails.
  friend void PrintTo(const Json& j, std::ostream* os) { *os << j.dump(); }

  // An object's members in order, an array's items.
  std::vector<std::pair<std::string, Json>> items() const {
    // Keys are copied into strings and values share the parser, so the result can outlive this
    // object.
    std::vector<std::pair<std::string, Json>> out;
    for (const auto member : simdjson::dom::object(element_))
      out.emplace_back(std::string(member.key), Json(parser_, member.value));
    return out;
  }
  std::vector<Json> list() const {
    std::vector<Json> out;
    for (const simdjson::dom::element item : simdjson::dom::array(element_))
      out.push_back(Json(parser_, item));
    return out;
  }
  // Needs a non-empty array, since back() on an empty vector is undefined. The item is copied out
  // before the temporary list is destroyed.
  Json back() const { return list().back(); }

 private:
  Json(std::shared_ptr<simdjson::dom::parser> parser, simdjson::dom::element element)
      : parser_(std::move(parser)), element_(element) {}
  std::shared_ptr<simdjson::dom::parser> parser_;  // the element points into it
  simdjson::dom::element element_;
};

// Result of one exchange. code and status are separate because a transfer can fail after its
// headers came: a stalled body gives a timeout together with status 200.
struct Got {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  // The redirect target when curl was told not to follow it; empty when there was none.
  std::string location;
};

// One deleter for both handle types; overload resolution on the pointer type picks the matching
// libcurl function.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Tests fill this both by position, as in Call{"GET", token}, and by designated initialisers, so
// the order of the fields is part of its use.
struct Call {
  std::string method = "GET";
  // Left unset, fetch sends no Authorization header, but StandinTest::api puts the read token in.
  // A request without a token therefore has to go through fetch itself.
  std::optional<std::string> token{};  // sent as a bearer token when set
  std::string body{};
  long timeout_ms = 5000;
  bool follow = false;
  std::string user_agent = "standin-test/1";
};

// Performs one blocking request on a handle of its own, so calls from different threads share no
// curl state. Transport failures are returned in code, not thrown.
Got fetch(const std::string& url, const Call& call = {}) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  const auto add_header = [&](const std::string& h) {
    // curl_slist_append returns the head of the list, which is the old head once the list is
    // non-empty. release() gives up ownership first, so reset() does not free the list it is about
    // to hold.
    headers.reset(curl_slist_append(headers.release(), h.c_str()));
  };
  if (call.token) add_header("Authorization: Bearer " + *call.token);
  Got got;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, call.method.c_str());
  // curl keeps only the pointer to the body, so call.body must live until the transfer ends; it
  // does, as call outlasts this function.
  if (!call.body.empty()) curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, call.body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, call.user_agent.c_str());
  // The limit covers the whole transfer, including redirects that are followed, not a single read.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, call.timeout_ms);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, call.follow ? 1L : 0L);
  // Keeps curl from using signals for timeouts, which matters because one test runs fetch on a
  // second thread.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &got.body);
  // The unary plus turns the lambda into a plain function pointer, which a variadic call like
  // curl_easy_setopt needs. Returning s * n tells curl that the chunk was taken; any other count
  // would abort the transfer. Bytes received before a failure stay in the body, and the wire tests
  // measure them.
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, s * n);
        return s * n;
      });
  got.code = curl_easy_perform(curl.get());
  // Read even after a failed transfer: it holds the last status received, or 0 if no response
  // arrived.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &got.status);
  // The string belongs to the curl handle, so it is copied into got before the handle is cleaned
  // up.
  char* location = nullptr;
  if (curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    got.location = location;
  return got;
}

// Date as YYYY-MM-DD in UTC, since system_clock counts from the UTC epoch. A window of n days that
// includes today starts at today_utc(n - 1).
std::string today_utc(int days_back = 0) {
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) -
                   std::chrono::days(days_back);
  const std::chrono::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// The metrics entry carries a query while faults name the bare path; tests that loop over these
// cover both forms.
constexpr const char* kPaths[] = {"/api/v1/metrics?days=90", "/api/v1/flags",
                                  "/api/v1/digest/latest", "/api/v1/apps"};

// GoogleTest builds a new fixture for each test, so faults, flags and the request log start fresh.
// Tests that need other Options use the separate suite Standin, because TEST and TEST_F cannot
// share a suite name.
class StandinTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test runs against a server that did not start.
  void SetUp() override { ASSERT_TRUE(server.start()); }

  // Takes call by value because it fills in the read token when the caller gave none.
  Got api(const std::string& target, Call call = {}) {
    if (!call.token) call.token = std::string(kReadToken);
    return fetch(server.origin() + target, call);
  }
  // Uses EXPECT because a fatal assertion can only stand in a function returning void; a wrong
  // status is reported and parsing goes on.
  Json api_json(const std::string& target) {
    const Got got = api(target);
    EXPECT_EQ(got.status, 200) << target;
    return Json::parse(got.body);
  }
  // Sends no token: the control interface answers without one.
  Got control(const std::string& method, const std::string& target, const std::string& body = "") {
    return fetch(server.origin() + target, Call{method, std::nullopt, body});
  }

  Server server;
};

// Only a known token without the scope gets 403; revoked, unknown and absent tokens all get 401.
TEST_F(StandinTest, TokensDecideTheStatusOnEveryPath) {
  const struct {
    std::optional<std::string> token;
    long status;
  } cases[] = {
      {std::string(kReadToken), 200},
      {std::string(kNoScopeToken), 403},
      {std::string(kRevokedToken), 401},
      {std::string("lud_r_unknown"), 401},
      {std::nullopt, 401},
  };
  for (const char* path : kPaths) {
    for (const auto& c : cases) {
      const Got got = fetch(server.origin() + path, Call{"GET", c.token});
      EXPECT_EQ(got.code, CURLE_OK);
      EXPECT_EQ(got.status, c.status) << path << " token " << c.token.value_or("(none)");
    }
  }
}

TEST_F(StandinTest, MetricsBodyIsA90DayWindowEndingTodayWithGapsNullsAndNegatives) {
  const Json body = api_json("/api/v1/metrics?days=90");
  EXPECT_EQ(body.at("to"), today_utc());
  // Both ends of the window count, so 90 days reach back 89 from today.
  EXPECT_EQ(body.at("from"), today_utc(89));
  const Json& series = body.at("series");
  ASSERT_EQ(series.size(), 5u);

  // Gathered over all series and checked at the end: the test asks that each case occurs somewhere
  // in the workspace, not in which series.
  bool saw_null = false, saw_gap = false, saw_constant = false, saw_negative_mrr_change = false;
  for (const auto& [app, metrics] : series.items()) {
    EXPECT_GE(metrics.size(), 6u) << app;
    EXPECT_LE(metrics.size(), 14u) << app;
    for (const auto& [metric, points] : metrics.items()) {
      ASSERT_TRUE(points.is_array());
      EXPECT_NE(metric.find('.'), std::string::npos) << metric;
      std::string previous;
      std::set<double> values;
      for (const Json& p : points.list()) {
        const std::string date = p.at("date");
        // Zero-padded dates sort as text in calendar order, and the empty starting value is less
        // than any of them.
        EXPECT_GT(date, previous) << app << " " << metric;  // oldest first, no repeats
        EXPECT_GE(date, body.at("from").str());
        EXPECT_LE(date, body.at("to").str());
        previous = date;
        // Null has to be tested before num(), which throws on it.
        if (p.at("value").is_null()) {
          saw_null = true;
        } else {
          values.insert(p.at("value").num());
          if (metric == "revenue.paddle_mrr_change_usd" && p.at("value").num() < 0)
            saw_negative_mrr_change = true;
        }
      }
      // A null reading is still a point with a date; a gap is a date with no point at all, seen as
      // fewer than 90 points.
      if (points.size() < 90) saw_gap = true;
      // Nulls are not put into values, so this asks for 90 dated points with a single distinct
      // number among them.
      if (points.size() == 90 && values.size() == 1) saw_constant = true;
    }
  }
  EXPECT_TRUE(saw_null);
  EXPECT_TRUE(saw_gap);
  EXPECT_TRUE(saw_constant);
  EXPECT_TRUE(saw_negative_mrr_change);
}

TEST(Standin, ServedWindowIsTheShorterOfRequestAndPlan) {
  Server server(Options{.served_days = 30});
  ASSERT_TRUE(server.start());
  const struct {
    std::string query;
    int served;
  } cases[] = {{"?days=90", 30}, {"?days=7", 7}, {"?days=1", 1}, {"", 30}, {"?days=junk", 30}};
  // Requests longer than the plan are cut to 30 days, shorter ones are kept, and a missing or
  // unreadable count ends at 30 as well. For "?days=7" the first date is six days back.
  for (const auto& c : cases) {
    const Got got =
        fetch(server.origin() + "/api/v1/metrics" + c.query, Call{"GET", std::string(kReadToken)});
    ASSERT_EQ(got.status, 200);
    const Json body = Json::parse(got.body);
    EXPECT_EQ(body.at("from"), today_utc(c.served - 1)) << c.query;
    EXPECT_EQ(body.at("to"), today_utc()) << c.query;
    // items() returns its vector by value and the loop keeps that alive; its entries share the
    // parser, so the temporary from at("series") may go.
    for (const auto& [app, metrics] : body.at("series").items())
      for (const auto& [metric, points] : metrics.items())
        for (const Json& p : points.list()) EXPECT_GE(p.at("date").str(), body.at("from").str());
  }
}

TEST_F(StandinTest, FlagsDigestAndAppsBodiesHaveTheirDocumentedShape) {
  const Json apps = api_json("/api/v1/apps").at("apps");
  ASSERT_EQ(apps.size(), 5u);
  std::set<std::string> ids;
  int unnamed = 0;
  for (const Json& a : apps.list()) {
    ids.insert(a.at("id").str());
    // Adds 1 for an empty name. The total must be exactly 1, so clients meet an app that has only
    // its id.
    unnamed += a.at("name").str().empty();
    EXPECT_TRUE(a.contains("accent") && a.contains("sources"));  // members the app does not model
  }
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(unnamed, 1);

  const Json flags = api_json("/api/v1/flags");
  EXPECT_EQ(flags.at("date"), today_utc());
  std::set<std::string> levels;
  int streak_one = 0, streak_more = 0, no_streak = 0;
  for (const Json& f : flags.at("flags").list()) {
    levels.insert(f.at("level").str());
    EXPECT_TRUE(ids.count(f.at("appId").str())) << f.dump();
    EXPECT_FALSE(f.at("rule").str().empty());
    EXPECT_FALSE(f.at("message").str().empty());
    // Checked before at(), which would throw: streakDays may be absent, and the three counters
    // make sure that absent, 1 and longer all occur.
    if (!f.contains("streakDays"))
      ++no_streak;
    else if (f.at("streakDays").uint() == 1)
      ++streak_one;
    else
      ++streak_more;
  }
  EXPECT_EQ(levels, (std::set<std::string>{"red", "yellow"}));
  EXPECT_GE(streak_one, 1);
  EXPECT_GE(streak_more, 1);
  EXPECT_GE(no_streak, 1);

  const Json digest = api_json("/api/v1/digest/latest");
  EXPECT_EQ(digest.at("date"), today_utc());
  EXPECT_TRUE(digest.at("built_at").is_string());
  const Json& payload = digest.at("payload");
  int snoozed = 0;
  for (const Json& f : payload.at("flags").list()) {
    for (const char* key : {"appId", "rule", "level", "message"})
      EXPECT_TRUE(f.at(key).is_string()) << key;
    // boolean() throws if snoozed is missing or not a boolean, so this line checks the member's
    // type while counting.
    snoozed += f.at("snoozed").boolean();
  }
  EXPECT_EQ(snoozed, 1);
  ASSERT_FALSE(payload.at("movers").empty());
  for (const Json& m : payload.at("movers").list()) {
    EXPECT_TRUE(m.at("appName").is_string() && m.at("metric").is_string());
    EXPECT_TRUE(m.at("from").is_number() && m.at("to").is_number() && m.at("d1_pct").is_number());
  }
  EXPECT_GT(payload.at("revenue").at("total_mrr_usd").num(), 0);
  EXPECT_TRUE(payload.contains("state"));
}

TEST(Standin, TheSeedDecidesTheWorkspace) {
  // Each call starts its own server and destroys it on return, so equal bodies can come only from
  // the seed and the date, not from shared state.
  const auto metrics = [](unsigned seed) {
    Server server(Options{.seed = seed});
    EXPECT_TRUE(server.start());
    return fetch(server.origin() + "/api/v1/metrics?days=90", Call{"GET", std::string(kReadToken)})
        .body;
  };
  EXPECT_EQ(metrics(11), metrics(11));
  EXPECT_NE(metrics(11), metrics(12));
}

TEST_F(StandinTest, FaultsApplyToTheirPathForTheirCountThenGo) {
  // Taken before any fault exists, to show later that a used-up fault leaves the ordinary answer
  // unchanged.
  const std::string normal_apps = api("/api/v1/apps").body;
  server.add_fault(Fault{.path = "/api/v1/metrics", .count = 2, .status = 503});
  // The repeated key shows that the given text is sent verbatim: parsing and writing it again
  // could change it.
  server.add_fault(
      Fault{.path = "/api/v1/apps", .count = 1, .body = std::string(R"({"apps":[],"apps":[]})")});
  EXPECT_EQ(api("/api/v1/flags").status, 200);  // another path is untouched
  EXPECT_EQ(api("/api/v1/metrics?days=90").status, 503);
  // Both uses of the count are spent here, so the next request is answered normally.
  EXPECT_EQ(api("/api/v1/metrics?days=90").status, 503);
  EXPECT_EQ(api("/api/v1/metrics?days=90").status, 200);
  const Got exact = api("/api/v1/apps");
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body, R"({"apps":[],"apps":[]})");
  EXPECT_EQ(api("/api/v1/apps").body, normal_apps);

  // An empty path matches every read path; -1 lasts until cleared.
  server.add_fault(Fault{.count = -1, .status = 500});
  for (const char* path : kPaths) EXPECT_EQ(api(path).status, 500) << path;
  server.clear_faults();
  for (const char* path : kPaths) EXPECT_EQ(api(path).status, 200) << path;
}

TEST_F(StandinTest, WireFaultsBehaveOnTheWire) {
  // Length of the undisturbed body, the measure for the cut below and for the last check.
  const std::size_t full = api("/api/v1/apps").body.size();

  server.add_fault(Fault{.path = "/api/v1/apps", .count = 1, .cut_short = true});
  Got got = api("/api/v1/apps");
  EXPECT_EQ(got.code, CURLE_PARTIAL_FILE);
  // Integer division: a body of 1001 bytes would be cut to 500. curl reports a partial file
  // because the connection closes before the announced length.
  EXPECT_EQ(got.body.size(), full / 2);

  server.add_fault(Fault{.path = "/api/v1/apps", .count = 1, .stall_after_bytes = 10});
  // The client limit is what ends this exchange. Headers and ten bytes arrive before it, hence a
  // timeout with status 200; the next fault sends nothing, hence status 0.
  got = api("/api/v1/apps", Call{.timeout_ms = 400});
  EXPECT_EQ(got.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body.size(), 10u);

  server.add_fault(Fault{.path = "/api/v1/apps", .count = 1, .never_answer = true});
  got = api("/api/v1/apps", Call{.timeout_ms = 400});
  EXPECT_EQ(got.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(got.body.empty());

  server.add_fault(Fault{.path = "/api/v1/apps", .count = 1, .oversize_bytes = 3'000'000});
  got = api("/api/v1/apps");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body.size(), 3'000'000u);
  EXPECT_EQ(got.body.front(), '{');
  // The body starts like an object but does not parse, so a client that reads it whole still
  // cannot use it.
  EXPECT_FALSE(Json::valid(got.body));

  server.add_fault(Fault{.path = "/api/v1/apps", .count = 1, .delay_before_headers_ms = 300});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(api("/api/v1/apps").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);

  // Each fault above had a count of 1, so a full body here shows that none was left over.
  EXPECT_EQ(api("/api/v1/apps").body.size(), full);
}

TEST_F(StandinTest, TrickleSendsTheBodyAByteAtATime) {
  server.add_fault(Fault{
      .path = "/api/v1/apps", .count = 1, .body = std::string("0123456789"), .trickle_ms = 40});
  const auto before = std::chrono::steady_clock::now();
  const Got got = api("/api/v1/apps");
  EXPECT_EQ(got.code, CURLE_OK);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "0123456789");
  EXPECT_GE(std::chrono::steady_clock::now() - before, 400ms);  // a wait before each of ten bytes

  // A trickle composes with a stall: five bytes, slowly, then nothing.
  server.add_fault(
      Fault{.path = "/api/v1/apps", .count = 1, .stall_after_bytes = 5, .trickle_ms = 20});
  // Five bytes at 20 ms take about 100 ms, well inside the 600 ms limit, so the timeout comes from
  // the stall and not from the trickle.
  const Got stalled = api("/api/v1/apps", Call{.timeout_ms = 600});
  EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(stalled.body.size(), 5u);
}

TEST_F(StandinTest, RedirectHopsCanEachBeSlow) {
  // A chain: the path redirects to itself, each hop after a delay, then answers.
  server.add_fault(Fault{.path = "/api/v1/flags",
                         .count = 2,
                         .delay_before_headers_ms = 200,
                         .redirect_to = server.origin() + "/api/v1/flags"});
  const auto before = std::chrono::steady_clock::now();
  // The two redirects cost 200 ms each, 400 ms in all, and the third request gets the real answer,
  // which makes the logged count 3. The host stays the same, so curl keeps sending the token.
  const Got got = api("/api/v1/flags", Call{.follow = true});
  EXPECT_EQ(got.status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 400ms);
  EXPECT_EQ(server.count("/api/v1/flags"), 3u);
}

TEST(Standin, MaximalWorkspaceFitsUnderTheClientsBodyLimit) {
  constexpr std::size_t kClientBodyLimit = 2'097'152;
  Server server(Options{.apps = 20, .metrics = 30, .days = 90});
  ASSERT_TRUE(server.start());
  // Writing 2 MB of JSON takes a few seconds in a sanitizer build on a busy
  // machine; the stand-in's own limits are not what is tested here.
  const auto get = [&](const std::string& target) {
    return fetch(server.origin() + target,
                 Call{.token = std::string(kReadToken), .timeout_ms = 60'000});
  };

  const Got metrics = get("/api/v1/metrics?days=90");
  ASSERT_EQ(metrics.status, 200);
  // Big enough to be the worst case the client reads whole, and not cut.
  EXPECT_LT(metrics.body.size(), kClientBodyLimit);
  // Multiplied before dividing, as 95 / 100 alone would be 0 in integers. The lower bound is
  // 1,992,294 bytes, so the body has to lie in the top twentieth of the limit.
  EXPECT_GT(metrics.body.size(), kClientBodyLimit * 95 / 100);
  std::printf("maximal metrics body: %zu bytes\n", metrics.body.size());
  const Json body = Json::parse(metrics.body);
  ASSERT_EQ(body.at("series").size(), 20u);
  std::size_t points = 0;
  for (const auto& [app, series] : body.at("series").items()) {
    EXPECT_EQ(series.size(), 30u) << app;
    for (const auto& [metric, readings] : series.items()) {
      EXPECT_LE(readings.size(), 90u) << app << " " << metric;
      points += readings.size();
    }
  }
  // A full workspace has 20 * 30 * 90 = 54,000 readings and the bound is 53,460, so fewer than 540
  // may be missing.
  EXPECT_GT(points, 20u * 30 * 90 * 99 / 100);  // a few gaps, no more

  const Json apps = Json::parse(get("/api/v1/apps").body).at("apps");
  ASSERT_EQ(apps.size(), 20u);
  std::set<std::string> ids, names;
  for (const Json& a : apps.list()) {
    ids.insert(a.at("id").str());
    names.insert(a.at("name").str());
    EXPECT_EQ(a.at("metric_count"), 30);
    // The two bodies have to agree: an app listed here must have its series under the same id.
    EXPECT_TRUE(body.at("series").contains(a.at("id").str()));
  }
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(names.size(), 20u);  // the unnamed app's "" counted once

  // Flags change between reads through the control interface, on any app,
  // while the metrics stay as they were.
  const std::string generated_app = apps.back().at("id");
  // Returns the open flags as "app/rule" in a set, so the checks depend neither on their order nor
  // on level or message.
  const auto flag_rules = [&] {
    std::set<std::string> rules;
    const Json flags = Json::parse(get("/api/v1/flags").body);
    for (const Json& f : flags.at("flags").list())
      rules.insert(f.at("appId").str() + "/" + f.at("rule").str());
    return rules;
  };
  const auto before = flag_rules();
  EXPECT_EQ(before.size(), 5u);
  const auto control = [&](const std::string& target, const std::string& body) {
    return fetch(server.origin() + target, Call{"POST", std::nullopt, body});
  };
  EXPECT_EQ(
      control("/_standin/flags/open", R"({"appId":")" + generated_app +
                                          R"(","rule":"soak_flag","level":"red","message":"m"})")
          .status,
      200);
  EXPECT_EQ(control("/_standin/flags/close", R"({"appId":"ferry","rule":"mrr_drop"})").status, 200);
  auto after = flag_rules();
  EXPECT_TRUE(after.count(generated_app + "/soak_flag"));
  EXPECT_FALSE(after.count("ferry/mrr_drop"));
  // Five flags, one opened and one closed, leave five.
  EXPECT_EQ(after.size(), 5u);
  EXPECT_EQ(get("/api/v1/metrics?days=90").body, metrics.body);
}

TEST(Standin, SmallerWorkspaceKeepsItsStoryAndOnlyItsOwnFlags) {
  Server server(Options{.apps = 2, .metrics = 3, .days = 10});
  ASSERT_TRUE(server.start());
  const auto get = [&](const std::string& target) {
    // EXPECT again, since this lambda returns a value and cannot hold a fatal assertion.
    const Got got = fetch(server.origin() + target, Call{"GET", std::string(kReadToken)});
    EXPECT_EQ(got.status, 200) << target;
    return Json::parse(got.body);
  };
  const Json metrics = get("/api/v1/metrics?days=90");
  EXPECT_EQ(metrics.at("from"), today_utc(89));  // the served window; older days have no readings
  ASSERT_EQ(metrics.at("series").size(), 2u);
  bool negative_change = false;
  for (const auto& [app, series] : metrics.at("series").items()) {
    EXPECT_TRUE(app == "atlas" || app == "ferry") << app;
    EXPECT_EQ(series.size(), 3u) << app;
    for (const auto& [metric, readings] : series.items()) {
      EXPECT_LE(readings.size(), 10u);
      for (const Json& p : readings.list()) {
        // Ten days of data are today and the nine days before it.
        EXPECT_GE(p.at("date").str(), today_utc(9));
        // The name is compared first, so num() is reached only for this metric; it throws on null,
        // so the test also requires this metric's readings to be numbers.
        if (metric == "revenue.paddle_mrr_change_usd" && p.at("value").num() < 0)
          negative_change = true;
      }
    }
  }
  EXPECT_TRUE(negative_change);
  const Json flags = get("/api/v1/flags");
  // Without this, the loop below would pass on an empty list.
  EXPECT_FALSE(flags.at("flags").empty());
  for (const Json& f : flags.at("flags").list())
    EXPECT_TRUE(f.at("appId") == "atlas" || f.at("appId") == "ferry") << f.dump();
  const Json digest = get("/api/v1/digest/latest");
  for (const Json& f : digest.at("payload").at("flags").list())
    EXPECT_TRUE(f.at("appId") == "atlas" || f.at("appId") == "ferry") << f.dump();
}

TEST_F(StandinTest, RedirectToAnotherHostLosesTheToken) {
  const std::string other = "http://localhost:" + std::to_string(server.port()) + "/api/v1/flags";
  // The first use serves the fetch that does not follow, the second the first hop of the one that
  // does. The request to localhost then meets no fault, so its 401 comes from the missing token.
  server.add_fault(Fault{.path = "/api/v1/flags", .count = 2, .redirect_to = other});
  Got got = api("/api/v1/flags");
  EXPECT_EQ(got.status, 302);
  EXPECT_EQ(got.location, other);

  // Clears the log so that the entries below are the two hops of the following fetch alone.
  server.clear_requests();
  got = api("/api/v1/flags", Call{.follow = true});
  EXPECT_EQ(got.status, 401);  // curl does not carry Authorization to another host
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "Bearer " + std::string(kReadToken));
  EXPECT_EQ(seen[1].host, "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(seen[1].authorization, "");
}

TEST(Standin, StopEndsHeldRequestsAtOnce) {
  const struct {
    const char* name;
    Fault fault;
    // Depends on how far the answer got: closed before any byte, curl reports that it got nothing;
    // closed within the body, a partial file.
    CURLcode client_sees;
  } cases[] = {
      {"never answer", Fault{.never_answer = true}, CURLE_GOT_NOTHING},
      {"delay", Fault{.delay_before_headers_ms = 60'000}, CURLE_GOT_NOTHING},
      {"stall", Fault{.stall_after_bytes = 5}, CURLE_PARTIAL_FILE},
      {"trickle", Fault{.trickle_ms = 60'000}, CURLE_PARTIAL_FILE},
  };
  for (const auto& c : cases) {
    // A new server for each case, because the test stops it.
    Server server;
    ASSERT_TRUE(server.start());
    server.add_fault(c.fault);
    // launch::async forces a real thread. A deferred call would not start before get(), and the
    // wait for the request to be counted would not end. The URL is built before the thread starts
    // and owned by the lambda.
    auto held = std::async(std::launch::async, [url = server.origin() + "/api/v1/apps"] {
      return fetch(url, Call{.token = std::string(kReadToken), .timeout_ms = 30'000});
    });
    while (server.count("/api/v1/apps") == 0) std::this_thread::sleep_for(5ms);
    // Reached only after the request was counted, so stop() meets an exchange already in progress.
    // The 60 s waits in the table are longer than the client's 30 s limit, so they cannot run out
    // by themselves.
    server.stop();
    // The client's own 30 s limit never comes into play: stop() ended the exchange.
    EXPECT_EQ(held.get().code, c.client_sees) << c.name;
  }
}

TEST_F(StandinTest, FlagsOpenAndCloseWhileRunning) {
  // Fetches the flags anew on each call, so every check sees the server's current state. The
  // returned Json shares the parser and stays valid after body is gone.
  const auto find = [&](const std::string& app, const std::string& rule) -> std::optional<Json> {
    const Json body = api_json("/api/v1/flags");
    for (const Json& f : body.at("flags").list())
      if (f.at("appId") == app && f.at("rule") == rule) return f;
    return std::nullopt;
  };
  EXPECT_FALSE(find("quill", "release_stale"));
  server.open_flag("quill", "release_stale", "red", "No release for 60 days");
  auto flag = find("quill", "release_stale");
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->at("level"), "red");
  EXPECT_EQ(flag->at("streakDays"), 1);

  // Opening the same app and rule again updates the flag; one close then removes it, and a second
  // close reports false because nothing is left.
  server.open_flag("quill", "release_stale", "yellow", "No release for 45 days");
  EXPECT_EQ(find("quill", "release_stale")->at("level"), "yellow");
  EXPECT_TRUE(server.close_flag("quill", "release_stale"));
  EXPECT_FALSE(find("quill", "release_stale"));
  EXPECT_FALSE(server.close_flag("quill", "release_stale"));

  // The same through the control interface.
  EXPECT_EQ(control("POST", "/_standin/flags/open",
                    R"({"appId":"ferry","rule":"churn","level":"yellow","message":"m"})")
                .status,
            200);
  EXPECT_TRUE(find("ferry", "churn"));
  const Got closed =
      control("POST", "/_standin/flags/close", R"({"appId":"ferry","rule":"churn"})");
  EXPECT_EQ(Json::parse(closed.body).at("closed"), true);
  EXPECT_FALSE(find("ferry", "churn"));
  // Refused because the rule, level and message are absent.
  EXPECT_EQ(control("POST", "/_standin/flags/open", R"({"appId":"ferry"})").status, 400);
}

TEST_F(StandinTest, RequestLogAndControlInterface) {
  // Any agent other than the default shows that the log keeps what was sent.
  const std::string agent = "agent-under-test/2";
  api("/api/v1/metrics?days=90", Call{.user_agent = agent});
  api("/api/v1/metrics?days=7");
  EXPECT_EQ(
      control("POST", "/_standin/faults", R"({"path":"/api/v1/flags","count":1,"status":429})")
          .status,
      200);
  EXPECT_EQ(api("/api/v1/flags").status, 429);
  EXPECT_EQ(api("/api/v1/flags").status, 200);
  // Three refused faults: a text where a number belongs, stall_after instead of the field's name
  // stall_after_bytes, and a negative wait.
  EXPECT_EQ(control("POST", "/_standin/faults", R"({"status":"soon"})").status, 400);
  EXPECT_EQ(control("POST", "/_standin/faults", R"({"stall_after":1})").status, 400);
  EXPECT_EQ(control("POST", "/_standin/faults", R"({"trickle_ms":-5})").status, 400);
  EXPECT_EQ(control("POST", "/_standin/faults",
                    R"({"path":"/api/v1/apps","count":1,"body":"{}","trickle_ms":1})")
                .status,
            200);
  EXPECT_EQ(api("/api/v1/apps").body, "{}");
  EXPECT_EQ(control("POST", "/_standin/faults", R"({"count":-1,"status":500})").status, 200);
  // The fault added just before has no path and no end, so without this DELETE the next request
  // would get 500.
  EXPECT_EQ(control("DELETE", "/_standin/faults").status, 200);
  EXPECT_EQ(api("/api/v1/apps").status, 200);

  EXPECT_EQ(server.count("/api/v1/metrics"), 2u);   // the query does not count
  EXPECT_EQ(server.count("/_standin/faults"), 0u);  // control requests are not API requests
  const auto seen = server.requests();
  // Two requests each to metrics, flags and apps; the faulted ones are logged like the others.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/v1/metrics?days=90");
  EXPECT_EQ(seen[0].host, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(seen[0].user_agent, agent);
  // curl's own default, since fetch sets no Accept header.
  EXPECT_EQ(seen[0].accept, "*/*");
  // The log read in-process keeps the whole header; the listing over HTTP below reduces it to two
  // booleans.
  EXPECT_EQ(seen[0].authorization, "Bearer " + std::string(kReadToken));

  const Got listed = control("GET", "/_standin/requests");
  EXPECT_EQ(listed.body.find(kReadToken), std::string::npos);  // the token never leaves
  const Json list = Json::parse(listed.body);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].at("authorization_present"), true);
  EXPECT_EQ(list[0].at("authorization_is_read_token"), true);
  EXPECT_EQ(list[0].at("target"), "/api/v1/metrics?days=90");
  // Counts the 429 as well as the 200 that followed it.
  EXPECT_EQ(Json::parse(control("GET", "/_standin/count?path=/api/v1/flags").body).at("count"), 2);
}

TEST(Standin, OnlyLoopbackHostsAndFreePorts) {
  // A wildcard address, a private network address, a public name and an empty host: start() must
  // return false for each of them.
  for (const char* host : {"0.0.0.0", "192.168.1.10", "example.com", ""}) {
    Server server(Options{.host = host});
    EXPECT_FALSE(server.start()) << host;
  }
  Server first(Options{.host = "localhost"});
  ASSERT_TRUE(first.start());
  // The name localhost is accepted, but the origin is given with the numeric address.
  EXPECT_EQ(first.origin(), "http://127.0.0.1:" + std::to_string(first.port()));
  // first is still listening, so its port is taken and start() reports that by returning false.
  Server second(Options{.port = first.port()});
  EXPECT_FALSE(second.start());
}

}  // namespace
}  // namespace ludrix::standin
