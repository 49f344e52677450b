#include "shell/run_mode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ludrix {
namespace {

struct Args {
  const char* name;
  std::vector<std::string> argv;  // the program path included
  bool selftest;
};

class RunMode : public ::testing::TestWithParam<Args> {};

TEST_P(RunMode, OnlyTheExactArgumentSelectsTheSelfTest) {
  std::vector<const char*> argv;
  for (const auto& a : GetParam().argv) argv.push_back(a.c_str());
  argv.push_back(nullptr);  // as the system passes it
  EXPECT_EQ(selftest_requested(static_cast<int>(argv.size()) - 1, argv.data()), GetParam().selftest);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RunMode,
    ::testing::Values(
        Args{"no_args", {"ludrix-tray"}, false},
        Args{"alone", {"ludrix-tray", "--selftest"}, true},
        Args{"after_others", {"ludrix-tray", "-v", "foo", "--selftest"}, true},
        Args{"before_others", {"ludrix-tray", "--selftest", "--whatever"}, true},
        Args{"twice", {"ludrix-tray", "--selftest", "--selftest"}, true},
        Args{"as_program_path", {"--selftest"}, true},
        Args{"with_value", {"ludrix-tray", "--selftest=1"}, false},
        Args{"upper_case", {"ludrix-tray", "--SELFTEST"}, false},
        Args{"single_dash", {"ludrix-tray", "-selftest"}, false},
        Args{"leading_space", {"ludrix-tray", " --selftest"}, false},
        Args{"trailing_space", {"ludrix-tray", "--selftest "}, false},
        Args{"prefix_only", {"ludrix-tray", "--selftes"}, false},
        Args{"embedded_in_path", {"/opt/--selftest/ludrix-tray"}, false},
        Args{"invalid_utf8_near_miss", {"ludrix-tray", "--selftest\xff"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunMode, EmptyArgumentList) {
  EXPECT_FALSE(selftest_requested(0, nullptr));
  const char* argv[] = {nullptr};
  EXPECT_FALSE(selftest_requested(0, argv));
}

}  // namespace
}  // namespace ludrix
