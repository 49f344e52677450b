// The full read against the stand-in service: fresh, stale and failed
// shapes, parts that fail alone, the two caches, and overlapping reads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "read/workspace.h"
#include "standin/standin.h"
#include "support/base_url.h"
#include "support/memory_secret_store.h"

namespace ludrix {
namespace {

// Nothing listens on port 1 of loopback: every connection is refused.
constexpr const char* kDeadOrigin = "http://127.0.0.1:1";

// Each test starts with a running service, a base URL that points at it, a token in the keychain
// and empty caches, then changes just what it is about. The reads of one test share the caches and
// the token store, so their order matters.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // service.
    ASSERT_TRUE(server_.start());
    point_at(server_.origin());
    keychain_.put(std::string(standin::kReadToken));
  }
  void point_at(const std::string& origin) { base_url_.set(origin); }

  // Each read starts at a later, known time.
  Snapshot read() {
    // The clock moves before the read, so afterwards now_ is the time of the latest read and can
    // be compared with fetched_at_ms. The first read of a test is at 1'700'000'001'000, the second
    // at 1'700'000'002'000.
    now_ += 1000;
    ReadEnv env{tokens_, cache_};
    // The lambda holds a copy, so the time stays the same however often one read asks for it.
    const std::uint64_t at = now_;
    env.now_ms = [at] { return at; };
    return read_workspace(env);
  }

  std::optional<Snapshot> last() {
    auto stamped = cache_.last.stamped();
    if (!stamped) return std::nullopt;
    return std::move(stamped->snapshot);
  }
  // The cache hands back an optional inside an optional. Both ways of being empty come out as
  // nullopt.
  std::optional<Snapshot> last_good() { return cache_.last_good.get().value_or(std::nullopt); }

  standin::Fault status_fault(std::string path, int status) {
    standin::Fault f;
    f.path = std::move(path);
    f.status = status;
    return f;
  }

  standin::Server server_;
  BaseUrlOverride base_url_;
  MemorySecretStore keychain_;
  // Built from keychain_, so it has to be declared after it: members are constructed in this order
  // and destroyed in reverse.
  TokenStore tokens_{keychain_};
  SnapshotCache cache_;
  std::uint64_t now_ = 1'700'000'000'000;
};

void expect_no_parts(const Snapshot& s) {
  EXPECT_FALSE(s.metrics);
  EXPECT_FALSE(s.flags);
  EXPECT_FALSE(s.digest);
  EXPECT_FALSE(s.apps);
}

// The shape of a failure with no values to show: `at` is the time of the failed read itself,
// whereas a stale snapshot keeps the time of its old values. The ASSERT leaves only this helper,
// so the calling test carries on after it.
void expect_failed(const Snapshot& s, ErrorKind kind, std::uint64_t at) {
  ASSERT_TRUE(s.error);
  EXPECT_EQ(wire_name(*s.error), wire_name(kind));
  EXPECT_EQ(s.error_message, std::string(message(kind)));
  expect_no_parts(s);
  EXPECT_FALSE(s.stale);
  EXPECT_EQ(s.fetched_at_ms, at);
  EXPECT_EQ(s.requested_days, 90u);
  EXPECT_FALSE(s.selected_app);
}

TEST_F(WorkspaceTest, FreshReadFillsEveryPartAndBothCaches) {
  Snapshot s = read();
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(s.error_message);
  EXPECT_FALSE(s.stale);
  EXPECT_FALSE(s.selected_app);
  EXPECT_EQ(s.fetched_at_ms, now_);
  EXPECT_EQ(s.requested_days, 90u);
  ASSERT_TRUE(s.metrics && s.flags && s.digest && s.apps);
  EXPECT_FALSE(s.metrics->series.empty());
  EXPECT_FALSE(s.apps->empty());

  ASSERT_TRUE(last() && last_good());
  // Comparing the written form covers the whole snapshot at once, including fields the checks
  // above do not name.
  EXPECT_EQ(write_snapshot(*last()), write_snapshot(s));
  EXPECT_EQ(write_snapshot(*last_good()), write_snapshot(s));
  for (auto path : {"/api/v1/metrics", "/api/v1/flags", "/api/v1/digest/latest", "/api/v1/apps"})
    EXPECT_EQ(server_.count(path), 1u) << path;
}

TEST_F(WorkspaceTest, FirstReadOfflineHasNothingStale) {
  point_at(kDeadOrigin);
  Snapshot s = read();
  expect_failed(s, ErrorKind::offline, now_);
  EXPECT_EQ(*s.error_message, "Can't reach Ludrix. Showing the last values received.");
  ASSERT_TRUE(last());
  EXPECT_EQ(last()->fetched_at_ms, now_);
  // A failed read becomes the last snapshot but never the last good one.
  EXPECT_FALSE(last_good());
}

TEST_F(WorkspaceTest, TransientFailuresAfterAFreshReadShowItStale) {
  standin::Fault not_json;
  not_json.path = "/api/v1/metrics";
  not_json.body = "{\"from\":";
  struct Case {
    const char* name;
    std::optional<standin::Fault> fault;  // nothing: the service is unreachable
    ErrorKind kind;
  } cases[] = {
      {"503", status_fault("/api/v1/metrics", 503), ErrorKind::server_error},
      {"body does not decode", not_json, ErrorKind::malformed_response},
      {"unreachable", std::nullopt, ErrorKind::offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous row before the fresh read. Otherwise the second row would still meet the
    // first row's 503 and have no fresh values to fall back on.
    server_.clear_faults();
    point_at(server_.origin());
    const Snapshot fresh = read();
    ASSERT_FALSE(fresh.error);

    if (c.fault)
      server_.add_fault(*c.fault);
    else
      point_at(kDeadOrigin);
    // The fresh read asked for the flags once. Forgetting that here lets the count of 0 below
    // speak for the failed read alone.
    server_.clear_requests();
    const Snapshot s = read();

    ASSERT_TRUE(s.error);
    EXPECT_EQ(*s.error, c.kind);
    EXPECT_EQ(s.error_message, std::string(message(c.kind)));
    EXPECT_TRUE(s.stale);
    // A stale snapshot is dated by its values, not by the attempt: in the first row the fresh read
    // is at 1'700'000'001'000, the failed one a second later, and the earlier time is reported.
    EXPECT_EQ(s.fetched_at_ms, fresh.fetched_at_ms);
    EXPECT_NE(s.fetched_at_ms, now_);
    EXPECT_EQ(s.requested_days, 90u);
    ASSERT_TRUE(s.metrics && s.flags && s.digest && s.apps);
    EXPECT_EQ(*s.metrics, *fresh.metrics);
    EXPECT_EQ(*s.flags, *fresh.flags);
    EXPECT_EQ(*s.digest, *fresh.digest);
    EXPECT_EQ(*s.apps, *fresh.apps);
    // A failed metrics read ends the read: the other three are never asked.
    EXPECT_EQ(server_.count("/api/v1/flags"), 0u);

    EXPECT_EQ(write_snapshot(*last()), write_snapshot(s));
    // The stale copy goes into `last` only. `last_good` keeps the fresh read without an error, so
    // an error never becomes part of what later reads fall back on.
    EXPECT_EQ(last_good()->fetched_at_ms, fresh.fetched_at_ms);
    EXPECT_FALSE(last_good()->error);
  }
}

TEST_F(WorkspaceTest, RefusedTokenIsNeverStale) {
  // Puts good values in the cache first, so the missing parts below show that they were withheld,
  // not that there were none.
  ASSERT_FALSE(read().error);
  for (auto [token, kind] : {std::pair{standin::kRevokedToken, ErrorKind::unauthorized},
                             std::pair{standin::kNoScopeToken, ErrorKind::forbidden}}) {
    SCOPED_TRACE(wire_name(kind));
    keychain_.put(std::string(token));
    const Snapshot s = read();
    expect_failed(s, kind, now_);
    EXPECT_EQ(last()->error, kind);
    EXPECT_FALSE(last_good()->error);
  }
}

TEST_F(WorkspaceTest, NoTokenFailsWithoutARequestAndBecomesTheLastSnapshot) {
  ASSERT_FALSE(read().error);
  // Two ways to have no token: no item at all, and an item that trims to nothing.
  for (auto stored : {std::optional<std::string>(), std::optional<std::string>(" \n ")}) {
    keychain_.put(stored);
    server_.clear_requests();
    const Snapshot s = read();
    expect_failed(s, ErrorKind::no_token, now_);
    EXPECT_EQ(*s.error_message, message(ErrorKind::no_token));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(last()->error, ErrorKind::no_token);
    EXPECT_FALSE(last_good()->error);  // the good values stay for later
  }
}

// A token behind a locked keyring is no missing token: the read says the
// keyring is locked, keeps the last values as a transient failure does, and
// asks nothing of the service.
TEST_F(WorkspaceTest, ALockedKeyringIsNotNoTokenAndKeepsTheLastValues) {
  keychain_.set_locked(true);  // its prompt is refused
  Snapshot first = read();
  expect_failed(first, ErrorKind::keyring_locked, now_);
  EXPECT_EQ(*first.error_message, "Your keyring is locked. Refresh to unlock it.");
  EXPECT_EQ(server_.count("/api/v1/metrics"), 0u);

  keychain_.set_locked(false);
  const Snapshot fresh = read();
  ASSERT_FALSE(fresh.error);
  keychain_.set_locked(true);
  // The open read in between lifted the silence left by the first refusal, so this read prompts
  // again.
  const Snapshot s = read();
  ASSERT_TRUE(s.error);
  EXPECT_EQ(*s.error, ErrorKind::keyring_locked);
  EXPECT_TRUE(s.stale);
  EXPECT_EQ(s.fetched_at_ms, fresh.fetched_at_ms);
  ASSERT_TRUE(s.metrics && s.flags && s.digest && s.apps);
  // The one request belongs to the fresh read. The count is not cleared in this test, so a request
  // from a locked read would make it 2.
  EXPECT_EQ(server_.count("/api/v1/metrics"), 1u);
  ASSERT_TRUE(last());
  EXPECT_EQ(write_snapshot(*last()), write_snapshot(s));
  EXPECT_EQ(write_snapshot(*last_good()), write_snapshot(fresh));
  // One prompt each time the keyring was found locked; a refused one is not
  // raised again by the next unattended read.
  EXPECT_EQ(keychain_.prompts(), 2u);
  EXPECT_EQ(read().error, ErrorKind::keyring_locked);
  EXPECT_EQ(keychain_.prompts(), 2u);
}

TEST_F(WorkspaceTest, SecondaryPartsFailAlone) {
  for (const char* path : {"/api/v1/flags", "/api/v1/digest/latest", "/api/v1/apps"}) {
    // 401 and 403 are included because a refused token empties the whole snapshot when it is the
    // metrics read that fails. On these paths it costs only the one part.
    for (int status : {500, 401, 403}) {
      SCOPED_TRACE(std::string(path) + " " + std::to_string(status));
      server_.clear_faults();
      server_.add_fault(status_fault(path, status));
      const Snapshot s = read();
      EXPECT_FALSE(s.error);
      EXPECT_FALSE(s.error_message);
      EXPECT_FALSE(s.stale);
      EXPECT_EQ(s.fetched_at_ms, now_);
      EXPECT_TRUE(s.metrics);
      // Each line compares two booleans: a part must be absent exactly when its own path has the
      // fault, so the check also proves that the other two are present.
      EXPECT_EQ(!s.flags, std::string(path) == "/api/v1/flags");
      EXPECT_EQ(!s.digest, std::string(path) == "/api/v1/digest/latest");
      EXPECT_EQ(!s.apps, std::string(path) == "/api/v1/apps");
      // Still fresh, so it is the new last good snapshot.
      EXPECT_EQ(last_good()->fetched_at_ms, now_);
    }
  }
}

TEST_F(WorkspaceTest, AllSecondaryPartsFailingStillFreshAndFallbackKeepsThemAbsent) {
  for (const char* path : {"/api/v1/flags", "/api/v1/digest/latest", "/api/v1/apps"})
    server_.add_fault(status_fault(path, 500));
  const Snapshot fresh = read();
  EXPECT_FALSE(fresh.error);
  ASSERT_TRUE(fresh.metrics);

  // The three secondary paths work again from here, so parts still absent below come from the
  // remembered snapshot, not from a new failure.
  server_.clear_faults();
  server_.add_fault(status_fault("/api/v1/metrics", 502));
  const Snapshot s = read();
  EXPECT_TRUE(s.stale);
  EXPECT_TRUE(s.metrics);
  EXPECT_FALSE(s.flags);
  EXPECT_FALSE(s.digest);
  EXPECT_FALSE(s.apps);
}

TEST_F(WorkspaceTest, EmptyAppListIsAnEmptyListNotAbsent) {
  standin::Fault empty;
  empty.path = "/api/v1/apps";
  empty.body = R"({"apps":[]})";
  server_.add_fault(empty);
  const Snapshot s = read();
  EXPECT_FALSE(s.error);
  // An absent part means that its request failed, an empty list that the service answered with no
  // apps. The written form has to keep the two apart as well.
  ASSERT_TRUE(s.apps);
  EXPECT_TRUE(s.apps->empty());
  EXPECT_NE(write_snapshot(s).find("\"apps\":[]"), std::string::npos);
}

TEST_F(WorkspaceTest, OverlappingReadsEachFinishWithTheirOwnResult) {
  // Both reads are held at their metrics request so that they really overlap.
  standin::Fault slow;
  slow.path = "/api/v1/metrics";
  slow.count = 2;
  slow.delay_before_headers_ms = 200;
  server_.add_fault(slow);

  // Both threads draw from this clock, and fetch_add never gives out the same value twice, so the
  // two reads get different times by which they can be told apart.
  std::atomic<std::uint64_t> clock{5000};
  auto run = [&](Snapshot& out) {
    ReadEnv env{tokens_, cache_};
    env.now_ms = [&clock] { return clock.fetch_add(1); };
    out = read_workspace(env);
  };
  Snapshot a, b;
  // std::thread copies its arguments, so std::ref is needed for the results to land in a and b.
  // They may be read only after both joins.
  std::thread first(run, std::ref(a));
  std::thread second(run, std::ref(b));
  first.join();
  second.join();

  EXPECT_FALSE(a.error);
  EXPECT_FALSE(b.error);
  EXPECT_NE(a.fetched_at_ms, b.fetched_at_ms);
  const auto last_at = last()->fetched_at_ms;
  // Either read may finish last, so both times are accepted, but `last` must hold one of the two
  // results.
  EXPECT_TRUE(last_at == a.fetched_at_ms || last_at == b.fetched_at_ms);
  EXPECT_EQ(last_good()->fetched_at_ms, last_at);  // both fresh: the later writer wins both
  EXPECT_EQ(server_.count("/api/v1/metrics"), 2u);
}

TEST(WallClock, IsMillisecondsSinceTheEpoch) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Taken between two readings of the system clock, so the value must lie within them. A wrong
  // unit or epoch would fall far outside.
  const auto now = wall_clock_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

TEST(NarrowToSelection, AppliesTheCurrentSelection) {
  Snapshot s;
  auto metrics = std::make_shared<MetricsResponse>();
  metrics->series["alpha"]["mrr"] = {SeriesPoint{"2024-01-01", 1.0}};
  metrics->series["beta"]["mrr"] = {SeriesPoint{"2024-01-01", 2.0}};
  s.metrics = metrics;
  s.flags = std::make_shared<const std::vector<Flag>>(std::vector<Flag>{
      {"red", "alpha", "r1", "m", std::nullopt}, {"yellow", "beta", "r2", "m", 2u}});

  // With nothing selected the snapshot passes through whole, with both apps' series.
  Guarded<std::optional<std::string>> selection;
  Snapshot all = narrow_to_selection(s, selection);
  EXPECT_FALSE(all.selected_app);
  EXPECT_EQ(all.metrics->series.size(), 2u);

  // The selection is looked up at the time of the call: the same snapshot gave two series before
  // and now gives beta's one series and one flag.
  selection.set("beta");
  Snapshot beta = narrow_to_selection(s, selection);
  EXPECT_EQ(beta.selected_app, "beta");
  ASSERT_EQ(beta.metrics->series.size(), 1u);
  EXPECT_TRUE(beta.metrics->series.count("beta"));
  ASSERT_EQ(beta.flags->size(), 1u);
  EXPECT_EQ(beta.flags->at(0).appId, "beta");
  EXPECT_EQ(s.metrics->series.size(), 2u);  // the input is untouched
}

}  // namespace
}  // namespace ludrix
