/*
 * Replays timed wakes, network changes and rechecks against a WakeRefreshGate and checks each
 * decision it returns: whether to refresh now, and whether to ask again at a later time. Times
 * come from the table, so no test waits. A read opens a 30 s window: after one at 100 s, a wake at
 * 129.9 s is refused and one at 130 s is granted. A network return inside the window is put off
 * until its end, while a wake offline is held until the network returns. A last test checks the
 * real clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/wake_refresh.h"

namespace ludrix {
namespace {

using std::chrono::seconds;

enum class Ev { wake, up, down, still_up, recheck };

// One event and the full decision expected for it. Leaving out the last member means that a
// recheck request would be a failure, not that it goes unchecked.
struct Step {
  double at_s;  // on the made-up clock
  Ev event;
  bool refresh;              // the page is asked to read
  double recheck_at_s = -1;  // a later recheck is asked for at this time; -1: none
};

struct Sequence {
  const char* name;
  bool network_at_start;
  std::vector<Step> steps;
};

// gtest prints a case by its name, not as a dump of its bytes.
void PrintTo(const Sequence& c, std::ostream* os) { *os << c.name; }

// The cast drops any fraction finer than a WakeTime tick. Event times and expected recheck times
// both pass through here, so they round alike and can be compared for equality.
WakeTime at(double s) {
  return std::chrono::duration_cast<WakeTime>(std::chrono::duration<double>(s));
}

class WakeSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(WakeSequence, AsksForReadsOnlyWhenDue) {
  // One gate lives through the whole sequence, so each step is judged on the state left by the
  // steps before it. The starting network state matters: a first "up" is a return only if the gate
  // began offline or has since gone down.
  WakeRefreshGate gate(GetParam().network_at_start);
  int i = 0;
  for (const Step& step : GetParam().steps) {
    WakeRefreshGate::Decision d;
    switch (step.event) {
      case Ev::wake:
        d = gate.woke(at(step.at_s));
        break;
      case Ev::up:
        d = gate.network_changed(true, at(step.at_s));
        break;
      // Makes the same call as Ev::up. The gate gets no hint that nothing changed and has to tell
      // from the state it remembers.
      case Ev::still_up:
        d = gate.network_changed(true, at(step.at_s));
        break;
      case Ev::down:
        d = gate.network_changed(false, at(step.at_s));
        break;
      case Ev::recheck:
        d = gate.recheck(at(step.at_s));
        break;
    }
    WakeRefreshGate::Decision expected{step.refresh, std::nullopt};
    // Zero is a valid time here; only a negative value stands for no recheck.
    if (step.recheck_at_s >= 0) expected.recheck = at(step.recheck_at_s);
    EXPECT_EQ(d.refresh, expected.refresh) << "step " << i << " at " << step.at_s << " s";
    EXPECT_EQ(d.recheck, expected.recheck) << "step " << i << " at " << step.at_s << " s";
    ++i;
  }
}

// still_up: the monitor reports a change that keeps the network available
// (a route added); it is no return.
INSTANTIATE_TEST_SUITE_P(
    Events, WakeSequence,
    ::testing::Values(
        Sequence{"wake_online_reads_at_once", true, {{100, Ev::wake, true}}},
        Sequence{"burst_of_wakes_reads_once",
                 true,
                 {{100, Ev::wake, true},
                  {100.2, Ev::wake, false},
                  {101, Ev::wake, false},
                  {129.9, Ev::wake, false}}},
        Sequence{"wake_after_the_window_reads_again",
                 true,
                 {{100, Ev::wake, true}, {130, Ev::wake, true}, {140, Ev::wake, false}}},
        Sequence{"wake_offline_waits_for_the_network",
                 false,
                 {{100, Ev::wake, false},
                  {105, Ev::wake, false},
                  {112, Ev::up, true},
                  {113, Ev::still_up, false}}},
        Sequence{"network_flap_before_the_wake_reads_once",
                 true,
                 {{99, Ev::down, false},
                  {100, Ev::wake, false},
                  {101, Ev::up, true},
                  {102, Ev::wake, false}}},
        Sequence{"network_return_reads", true, {{100, Ev::down, false}, {160, Ev::up, true}}},
        Sequence{"available_to_available_is_no_return",
                 true,
                 {{100, Ev::still_up, false}, {200, Ev::still_up, false}}},
        Sequence{"down_and_down_again_is_no_return",
                 false,
                 {{100, Ev::down, false}, {110, Ev::down, false}}},
        // The first read may have gone out before the link was really up:
        // a return inside the window is read once, when the window ends.
        Sequence{"return_inside_the_window_reads_when_it_ends",
                 true,
                 {{100, Ev::wake, true},
                  {102, Ev::down, false},
                  {104, Ev::up, false, 130},
                  {106, Ev::down, false},
                  {108, Ev::up, false, 130},
                  {129.5, Ev::recheck, false, 130},
                  {130, Ev::recheck, true},
                  {131, Ev::recheck, false}}},
        Sequence{"recheck_with_the_network_gone_waits_again",
                 true,
                 {{100, Ev::wake, true},
                  {101, Ev::down, false},
                  {102, Ev::up, false, 130},
                  {120, Ev::down, false},
                  {130, Ev::recheck, false},
                  {140, Ev::up, true}}},
        Sequence{"a_wake_joins_a_waiting_return",
                 true,
                 {{100, Ev::wake, true},
                  {101, Ev::down, false},
                  {102, Ev::up, false, 130},
                  {110, Ev::wake, false, 130},
                  {130, Ev::recheck, true}}},
        Sequence{"nothing_wanted_nothing_read", true, {{100, Ev::recheck, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two readings may fall in the same tick, so equality is allowed; only a step backwards fails.
TEST(WakeClock, KeepsCountingForward) {
  const WakeTime a = wake_clock_now();
  const WakeTime b = wake_clock_now();
  EXPECT_GT(a.count(), 0);
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace ludrix
