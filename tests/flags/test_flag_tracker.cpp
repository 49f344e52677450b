/*
 * Checks which flags FlagTracker::diff reports as new over a series of reads. Each table case
 * feeds its reads in order to one tracker and compares every answer, so an expected list only
 * makes sense together with the reads before it. The first read seeds the tracker and reports
 * nothing. Two short tests cover the unseeded start and the exact spelling of the levels that
 * notify.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flags/flag_tracker.h"

namespace ludrix {
namespace {

// Takes app, rule, level, while Flag is filled level first. The message defaults to "m" because
// most cases do not look at it.
Flag flag(std::string app, std::string rule, std::string level, std::string message = "m",
          std::optional<std::uint32_t> streak = std::nullopt) {
  return Flag{std::move(level), std::move(app), std::move(rule), std::move(message), streak};
}

// The two share a rule and differ only in app, to show that the app is part of the key.
const Flag kAlphaRed = flag("alpha", "dau_drop", "red");
const Flag kBetaRed = flag("beta", "dau_drop", "red");

using Read = std::vector<Flag>;

struct Sequence {
  const char* name;
  std::vector<Read> reads;
  std::vector<Read> expected;  // what diff returns for each read
};

// gtest prints a case by its name, not as a dump of its bytes.
void PrintTo(const Sequence& c, std::ostream* os) { *os << c.name; }

class TrackerSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(TrackerSequence, ReportsEachAppearanceOnce) {
  const Sequence& s = GetParam();
  // Stops a case with uneven lists before the loop indexes past the end of expected.
  ASSERT_EQ(s.reads.size(), s.expected.size());
  FlagTracker tracker;
  for (std::size_t i = 0; i < s.reads.size(); ++i) {
    EXPECT_EQ(tracker.diff(s.reads[i]), s.expected[i]) << "read #" << i;
    // Checked after every read, the first included, so an empty first read must seed as well.
    EXPECT_TRUE(tracker.seeded());
  }
}

// A flag's key is its app and rule; level, message and streak may change without making it new.
// Only red and yellow flags are held, so alpha/dau_drop going from info to red is new, but from
// red to yellow is not. In clear_then_return_rearms the empty second read drops the key, the third
// read reports the flag again, and the fourth is silent. Duplicates within one read are both
// returned, since each is compared with the read before.
INSTANTIATE_TEST_SUITE_P(
    Appearances, TrackerSequence,
    ::testing::Values(
        Sequence{"baseline_and_repeat_silent", {{kAlphaRed}, {kAlphaRed}}, {{}, {}}},
        Sequence{"same_rule_other_app_is_new",
                 {{kAlphaRed}, {kAlphaRed, kBetaRed}, {kAlphaRed, kBetaRed}},
                 {{}, {kBetaRed}, {}}},
        Sequence{"clear_then_return_rearms",
                 {{kAlphaRed}, {}, {kAlphaRed}, {kAlphaRed}},
                 {{}, {}, {kAlphaRed}, {}}},
        Sequence{"only_exact_red_and_yellow",
                 {{},
                  {flag("a", "r1", "red"), flag("a", "r2", "yellow"), flag("a", "r3", "info"),
                   flag("a", "r4", "")}},
                 {{}, {flag("a", "r1", "red"), flag("a", "r2", "yellow")}}},
        Sequence{"empty_first_read_still_seeds",
                 {{}, {kAlphaRed, flag("beta", "x", "yellow")}},
                 {{}, {kAlphaRed, flag("beta", "x", "yellow")}}},
        Sequence{"level_change_keeps_key",
                 {{kAlphaRed}, {flag("alpha", "dau_drop", "yellow")}},
                 {{}, {}}},
        Sequence{"info_to_red_is_new",
                 {{flag("alpha", "dau_drop", "info")}, {kAlphaRed}},
                 {{}, {kAlphaRed}}},
        Sequence{"case_and_spaces_never_tracked",
                 {{},
                  {flag("a", "r", "Red"), flag("a", "s", "RED"), flag("a", "t", " red")},
                  {flag("a", "r", "red")}},
                 {{}, {}, {flag("a", "r", "red")}}},
        Sequence{"duplicate_keys_in_one_read_both_returned",
                 {{},
                  {flag("a", "r", "red", "one"), flag("a", "r", "red", "two")},
                  {flag("a", "r", "red", "one")}},
                 {{}, {flag("a", "r", "red", "one"), flag("a", "r", "red", "two")}, {}}},
        Sequence{"message_or_streak_change_is_not_new",
                 {{kAlphaRed}, {flag("alpha", "dau_drop", "red", "other", 4)}},
                 {{}, {}}},
        Sequence{
            "keys_compare_byte_for_byte",
            {{kAlphaRed}, {flag("Alpha", "dau_drop", "red"), flag("alpha", "dau_drop ", "red")}},
            {{}, {flag("Alpha", "dau_drop", "red"), flag("alpha", "dau_drop ", "red")}}},
        Sequence{
            "input_order_kept",
            {{}, {flag("z", "1", "yellow"), flag("a", "2", "red"), flag("m", "3", "yellow")}},
            {{}, {flag("z", "1", "yellow"), flag("a", "2", "red"), flag("m", "3", "yellow")}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlagTracker, StartsUnseeded) { EXPECT_FALSE(FlagTracker{}.seeded()); }

// Neither case nor surrounding spaces are forgiven, and an empty level does not notify.
TEST(NotifyingLevel, ExactlyRedAndYellow) {
  for (const char* level : {"red", "yellow"}) EXPECT_TRUE(is_notifying_level(level)) << level;
  for (const char* level : {"Red", "RED", " red", "red ", "Yellow", "info", "", "green"})
    EXPECT_FALSE(is_notifying_level(level)) << '"' << level << '"';
}

}  // namespace
}  // namespace ludrix
