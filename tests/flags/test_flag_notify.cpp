/*
 * Checks the text composed for new flags, and which reads lead to a notification. The text tests
 * call the composing functions directly, while the AfterRead tests run notify_after_read on
 * hand-built snapshots. Their tracker, mute switch and recording notifier are new for each test
 * but carry over from read to read within it, so the order of the reads is part of what is tested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flags/flag_notify.h"
#include "support/fakes.h"

namespace ludrix {
namespace {

// Parameters run app, rule, level, but Flag's initialiser takes the level first. They are all
// strings, so a mix-up in the order would still compile.
Flag flag(std::string app, std::string rule, std::string level, std::string message = "") {
  return Flag{std::move(level), std::move(app), std::move(rule), std::move(message), std::nullopt};
}

// ---- texts ----------------------------------------------------------------

struct Composed {
  // Also becomes the end of the gtest case name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<Flag> flags;
  FlagNotification expected;
};

// gtest prints a case by its name, not as a dump of its bytes.
void PrintTo(const Composed& c, std::ostream* os) { *os << c.name; }

class ComposeTable : public ::testing::TestWithParam<Composed> {};

TEST_P(ComposeTable, TitleAndBody) {
  EXPECT_EQ(compose_flag_notification(GetParam().flags), GetParam().expected);
}

// One flag puts its level and app in the title and its message in the body; two or more give a
// fixed title and totals by level, where a level with no flags is left out. The separator is the
// UTF-8 form of a middle dot, and the space after \xB7 also ends the escape, which would otherwise
// take the "a" of "alpha" as a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, ComposeTable,
    ::testing::Values(
        Composed{"one_red_with_message",
                 {flag("alpha", "dau_drop", "red", "dau_drop tripped")},
                 {"Red flag \xC2\xB7 alpha", "dau_drop tripped"}},
        Composed{"empty_message_falls_back_to_rule",
                 {flag("alpha", "dau_drop", "red")},
                 {"Red flag \xC2\xB7 alpha", "dau_drop"}},
        Composed{"one_yellow",
                 {flag("beta", "rev_dip", "yellow", "Revenue dipped")},
                 {"Yellow flag \xC2\xB7 beta", "Revenue dipped"}},
        Composed{"app_id_unchanged_not_display_name",
                 {flag("My App ", "r", "red", "x")},
                 {"Red flag \xC2\xB7 My App ", "x"}},
        Composed{"red_and_yellow",
                 {flag("alpha", "a", "red", "x"), flag("beta", "b", "yellow", "y")},
                 {"Ludrix", "2 new flags across your apps: 1 red, 1 yellow"}},
        Composed{"red_listed_first_even_when_last",
                 {flag("a", "1", "yellow"), flag("b", "2", "yellow"), flag("c", "3", "red")},
                 {"Ludrix", "3 new flags across your apps: 1 red, 2 yellow"}},
        Composed{"three_yellow_no_red_part",
                 {flag("a", "1", "yellow"), flag("b", "2", "yellow"), flag("c", "3", "yellow")},
                 {"Ludrix", "3 new flags across your apps: 3 yellow"}},
        Composed{"two_red_no_yellow_part",
                 {flag("a", "1", "red"), flag("b", "2", "red")},
                 {"Ludrix", "2 new flags across your apps: 2 red"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SummariseFlags, AnythingButExactRedCountsAsYellow) {
  EXPECT_EQ(summarise_flags({flag("a", "1", "Red"), flag("b", "2", "red")}),
            "2 new flags across your apps: 1 red, 1 yellow");
  // Twelve equal flags of one app count as twelve: the summary counts list entries, without
  // merging duplicates or counting apps.
  EXPECT_EQ(summarise_flags(std::vector<Flag>(12, flag("a", "1", "red"))),
            "12 new flags across your apps: 12 red");
}

// ---- after a read ---------------------------------------------------------

Snapshot fresh(std::vector<Flag> flags) {
  // The list sits behind a shared pointer, so a read without flags (null) stays distinct from a
  // read that found none (an empty list). Tests that need a failed or stale read change the
  // snapshot returned here.
  Snapshot s;
  s.flags = std::make_shared<const std::vector<Flag>>(std::move(flags));
  s.requested_days = REQUESTED_DAYS;
  return s;
}

class AfterRead : public ::testing::Test {
 protected:
  void read(const Snapshot& s) { notify_after_read(s, tracker, mute, notifier); }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& n : notifier.shown()) out.push_back(n.title);
    return out;
  }

  Guarded<FlagTracker> tracker;
  std::atomic<bool> mute{false};
  RecordingNotifier notifier;
  const Flag red_alpha = flag("alpha", "dau_drop", "red", "dau_drop tripped");
  const Flag yellow_beta = flag("beta", "rev_dip", "yellow", "rev_dip tripped");
};

TEST_F(AfterRead, BaselineIsSilentThenOneNotificationPerRead) {
  // The first read only seeds the tracker, so a flag already open then is not news; the second
  // finds the same flag still open.
  read(fresh({red_alpha}));
  EXPECT_TRUE(notifier.shown().empty());
  read(fresh({red_alpha}));
  EXPECT_TRUE(notifier.shown().empty());
  // A flag on any app is announced: the snapshot here is the unnarrowed one.
  read(fresh({red_alpha, yellow_beta}));
  ASSERT_EQ(notifier.shown().size(), 1u);
  EXPECT_EQ(notifier.shown()[0],
            (FlagNotification{"Yellow flag \xC2\xB7 beta", "rev_dip tripped"}));
}

TEST_F(AfterRead, FlagsThatAppearWhileMutedAreNeverAnnouncedLater) {
  // An empty read seeds the tracker as well. Without it the muted read would be the baseline, and
  // silent for that reason instead of the mute.
  read(fresh({}));
  mute = true;
  read(fresh({red_alpha}));
  EXPECT_TRUE(notifier.shown().empty());
  mute = false;
  read(fresh({red_alpha}));
  EXPECT_TRUE(notifier.shown().empty());
  // Only beta is announced: this shows that notifications work again after the mute, and that
  // alpha was recorded while it was on.
  read(fresh({red_alpha, yellow_beta}));
  EXPECT_THAT(titles(), ::testing::ElementsAre("Yellow flag \xC2\xB7 beta"));
}

TEST_F(AfterRead, SeveralNewFlagsGiveOneSummary) {
  read(fresh({}));
  read(fresh({yellow_beta, red_alpha}));
  ASSERT_EQ(notifier.shown().size(), 1u);
  EXPECT_EQ(notifier.shown()[0],
            (FlagNotification{"Ludrix", "2 new flags across your apps: 1 red, 1 yellow"}));
}

// Reads that are not fresh must not move the tracker: neither seed it nor
// clear its open keys.
TEST_F(AfterRead, ReadsThatAreNotFreshLeaveTheTrackerAlone) {
  // Four ways not to be fresh: an error, stale with an error, stale alone, and no flag list. The
  // first three carry red_alpha, so taking one as a baseline would seed the tracker.
  Snapshot failed = fresh({red_alpha});
  failed.error = ErrorKind::offline;
  Snapshot stale = fresh({red_alpha});
  stale.stale = true;
  stale.error = ErrorKind::server_error;
  Snapshot stale_only = fresh({red_alpha});
  stale_only.stale = true;
  Snapshot no_flags = fresh({});
  no_flags.flags = nullptr;

  for (const Snapshot* s : {&failed, &stale, &stale_only, &no_flags}) read(*s);
  EXPECT_FALSE(tracker.get()->seeded());

  read(fresh({red_alpha}));  // the baseline
  for (const Snapshot* s : {&failed, &stale, &stale_only, &no_flags}) read(*s);
  read(fresh({red_alpha}));
  EXPECT_TRUE(notifier.shown().empty());  // still open: a skipped read did not clear it
  // A fresh empty read does clear the open key, so red_alpha counts as new when it returns and is
  // announced once.
  read(fresh({}));
  for (const Snapshot* s : {&failed, &no_flags}) read(*s);
  read(fresh({red_alpha}));
  EXPECT_EQ(notifier.shown().size(), 1u);
}

TEST_F(AfterRead, UnusableTrackerIsSkipped) {
  // Seeds the tracker first, so that the silence at the end cannot be put down to a baseline read.
  read(fresh({}));
  EXPECT_THROW(tracker.update([](FlagTracker&) { throw std::runtime_error("died holding it"); }),
               std::runtime_error);
  ASSERT_FALSE(tracker.usable());
  EXPECT_NO_THROW(read(fresh({red_alpha})));
  EXPECT_TRUE(notifier.shown().empty());
}

TEST_F(AfterRead, NotifierFailureIsIgnored) {
  struct Throwing final : Notifier {
    void show(const FlagNotification&) override { throw std::runtime_error("no server"); }
  } throwing;
  // Called directly because read() is tied to the recording notifier. Both use the same tracker,
  // which is what lets the last read show that it moved on.
  notify_after_read(fresh({}), tracker, mute, throwing);
  EXPECT_NO_THROW(notify_after_read(fresh({red_alpha}), tracker, mute, throwing));
  // The tracker advanced all the same: the flag is not announced again.
  read(fresh({red_alpha}));
  EXPECT_TRUE(notifier.shown().empty());
}

}  // namespace
}  // namespace ludrix
