#include "selftest/selftest.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "flags/flag_notify.h"
#include "flags/flag_tracker.h"
#include "read/records.h"
#include "read/snapshot.h"

namespace ludrix {

namespace {

// A check stops at its first failing assertion; that assertion's text is the detail.
class Check {
 public:
  explicit Check(std::string name) { result_.name = std::move(name); }

  // False once any assertion has failed, so later ones are not evaluated.
  bool expect(bool holds, std::string_view detail) {
    if (!result_.passed) return false;
    if (!holds) {
      result_.passed = false;
      result_.detail = std::string(detail);
    }
    return result_.passed;
  }
  void fail(std::string detail) {
    if (!result_.passed) return;
    result_.passed = false;
    result_.detail = std::move(detail);
  }
  bool ok() const { return result_.passed; }
  CheckResult done() && { return std::move(result_); }

 private:
  CheckResult result_;
};

Flag test_flag(std::string app, std::string rule, std::string level) {
  Flag flag;
  flag.level = std::move(level);
  flag.appId = std::move(app);
  flag.message = rule + " tripped";
  flag.rule = std::move(rule);
  return flag;
}

Flag f1() { return test_flag("alpha", "dau_drop", "red"); }

// Written over several lines with members the record does not model, as the
// service sends it.
constexpr std::string_view kAppsFixture = R"({
  "apps": [
    {
      "id": "ludrix",
      "name": "Ludrix",
      "accent": "#6c5ce7",
      "sources": ["stripe"]
    },
    {
      "id": "bare"
    }
  ]
})";

constexpr std::string_view kMetricsFixture =
    R"({"from":"a","to":"b","series":{"alpha":{"m":[{"date":"d","value":1}]},"beta":{"m":[{"date":"d","value":2}]}}})";

Snapshot snapshot_fixture() {
  Snapshot s;
  // An undecodable fixture leaves an empty body, so the narrowing check fails
  // at its first assertion rather than crashing.
  auto metrics = decode_metrics(kMetricsFixture);
  s.metrics =
      std::make_shared<const MetricsResponse>(metrics ? std::move(*metrics) : MetricsResponse{});
  s.flags = std::make_shared<const std::vector<Flag>>(
      std::vector<Flag>{test_flag("alpha", "r1", "red"), test_flag("beta", "r2", "yellow")});
  s.apps = std::make_shared<const std::vector<AppInfo>>(
      std::vector<AppInfo>{{"alpha", "Alpha"}, {"beta", "Beta"}});
  return s;
}

CheckResult apps_decode() {
  Check c("apps response decodes, unmodelled fields ignored");
  std::string error;
  auto apps = decode_apps(kAppsFixture, &error);
  if (!apps) {
    c.fail("decode failed: " + error);
    return std::move(c).done();
  }
  const auto& rows = apps->apps;
  c.expect(rows.size() == 2, "expected both rows") &&
      c.expect(rows[0].id == "ludrix" && rows[0].name == "Ludrix", "modelled fields lost") &&
      c.expect(rows[1].name.empty(), "sparse row should default, not fail");
  return std::move(c).done();
}

CheckResult baseline_is_silent() {
  Check c("flag diff seeds silently on the baseline read");
  FlagTracker tracker;
  c.expect(tracker.diff({f1()}).empty(), "baseline must not notify") &&
      c.expect(tracker.diff({f1()}).empty(), "repeat must not re-notify");
  return std::move(c).done();
}

CheckResult new_flag_once() {
  Check c("a new flag notifies once, keyed appId+rule");
  FlagTracker tracker;
  tracker.diff({f1()});
  const std::vector<Flag> read{f1(), test_flag("beta", "dau_drop", "red")};
  auto appeared = tracker.diff(read);
  c.expect(appeared.size() == 1 && appeared[0].appId == "beta",
           "same rule on another app is a new appearance") &&
      c.expect(tracker.diff(read).empty(), "must not notify twice per appearance");
  return std::move(c).done();
}

CheckResult clear_rearms() {
  Check c("a flag that clears and returns re-arms");
  FlagTracker tracker;
  tracker.diff({f1()});
  c.expect(tracker.diff({}).empty(), "clearing is not an appearance") &&
      c.expect(tracker.diff({f1()}).size() == 1, "return after clearing is a new appearance");
  return std::move(c).done();
}

CheckResult notifying_levels() {
  Check c("only red and yellow levels notify");
  FlagTracker tracker;
  tracker.diff({});
  auto appeared = tracker.diff({test_flag("a", "r1", "red"), test_flag("a", "r2", "yellow"),
                                test_flag("a", "r3", "info"), test_flag("a", "r4", "")});
  bool all_notifying = true;
  for (const Flag& flag : appeared) all_notifying = all_notifying && is_notifying_level(flag.level);
  c.expect(appeared.size() == 2 && all_notifying, "unknown levels must not toast");
  return std::move(c).done();
}

CheckResult summary_keeps_red() {
  Check c("a multi-flag read summarises without burying the red");
  const std::string text = summarise_flags({f1(), test_flag("beta", "rev_dip", "yellow")});
  c.expect(text.find("1 red") != std::string::npos, "the red must survive the summary") &&
      c.expect(text.find("1 yellow") != std::string::npos && text.starts_with("2 new flags"),
               "count and split must both read");
  return std::move(c).done();
}

CheckResult selection_narrows() {
  Check c("selecting an app narrows series and flags, never the app list");
  const Snapshot view = narrow_snapshot(snapshot_fixture(), std::string("alpha"));
  const auto& m = view.metrics;
  c.expect(m && m->series.contains("alpha") && !m->series.contains("beta"),
           "series not narrowed to the selection") &&
      c.expect(view.flags && view.flags->size() == 1 && (*view.flags)[0].appId == "alpha",
               "flags not narrowed") &&
      c.expect(view.apps && view.apps->size() == 2, "app list must stay complete") &&
      c.expect(view.selected_app == "alpha", "view must carry its selection");
  return std::move(c).done();
}

CheckResult all_apps_passthrough() {
  Check c("All apps is the unfiltered snapshot");
  const Snapshot view = narrow_snapshot(snapshot_fixture(), std::nullopt);
  c.expect(!view.selected_app && view.metrics && view.metrics->series.size() == 2 && view.flags &&
               view.flags->size() == 2,
           "None must be a passthrough");
  return std::move(c).done();
}

CheckResult unknown_selection_empty() {
  Check c("an unknown selection yields an empty view, not a fallback");
  const Snapshot view = narrow_snapshot(snapshot_fixture(), std::string("gone"));
  c.expect(view.metrics && view.metrics->series.empty() && view.flags && view.flags->empty(),
           "a removed app must render empty, never silently show everything");
  return std::move(c).done();
}

constexpr std::string_view kSerialisationFailed = R"({"error":"serialisation failed"})";

}  // namespace

std::vector<CheckResult> logic_checks() {
  return {apps_decode(),       baseline_is_silent(),   new_flag_once(),
          clear_rearms(),      notifying_levels(),     summary_keeps_red(),
          selection_narrows(), all_apps_passthrough(), unknown_selection_empty()};
}

std::string check_line(const CheckResult& result) {
  if (result.passed) return "  ok    " + result.name;
  return "  FAIL  " + result.name + " \u2014 " + result.detail;
}

int run_selftest_report(std::ostream& out, const ReadEnv& env) {
  out << "selftest: logic checks\n";
  const auto results = logic_checks();  // all run before anything is printed
  bool all_passed = true;
  for (const auto& result : results) {
    out << check_line(result) << '\n';
    all_passed = all_passed && result.passed;
  }

  out << "selftest: live read\n";
  // The read of load_snapshot before narrowing; no tracker, no notification.
  const Snapshot snapshot = read_workspace(env);
  std::string text;
  try {
    text = write_snapshot_pretty(snapshot);
  } catch (...) {
    text = kSerialisationFailed;
  }
  out << text << '\n';
  out.flush();

  if (!all_passed) return 1;
  // No stored token is a healthy install that has not been connected yet.
  if (snapshot.error && *snapshot.error != ErrorKind::no_token) return 1;
  return 0;
}

}  // namespace ludrix
