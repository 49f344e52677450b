#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app_config.h"
#include "shell/run_mode.h"

namespace ludrix {
namespace {

struct Args {
  const char* name;
  std::vector<std::string> argv;  // the program path included
  RunMode mode;
};

// gtest prints a case by its name, not as a dump of its bytes.
void PrintTo(const Args& c, std::ostream* os) { *os << c.name; }

class RunModeChoice : public ::testing::TestWithParam<Args> {};

TEST_P(RunModeChoice, OnlyExactArgumentsSelectAMode) {
  std::vector<const char*> argv;
  for (const auto& a : GetParam().argv) argv.push_back(a.c_str());
  argv.push_back(nullptr);  // as the system passes it
  const int argc = static_cast<int>(argv.size()) - 1;
  EXPECT_EQ(choose_run_mode(argc, argv.data()), GetParam().mode);
  EXPECT_EQ(selftest_requested(argc, argv.data()), GetParam().mode == RunMode::selftest);
}

constexpr auto desktop = RunMode::desktop;
constexpr auto selftest = RunMode::selftest;
constexpr auto help = RunMode::help;
constexpr auto version = RunMode::version;

INSTANTIATE_TEST_SUITE_P(
    Arguments, RunModeChoice,
    ::testing::Values(
        Args{"no_args", {"ludrix-tray"}, desktop},
        // The self-test: anywhere, any number of times, ahead of everything else.
        Args{"selftest_alone", {"ludrix-tray", "--selftest"}, selftest},
        Args{"selftest_after_others", {"ludrix-tray", "-v", "foo", "--selftest"}, selftest},
        Args{"selftest_before_others", {"ludrix-tray", "--selftest", "--whatever"}, selftest},
        Args{"selftest_twice", {"ludrix-tray", "--selftest", "--selftest"}, selftest},
        Args{"selftest_as_program_path", {"--selftest"}, selftest},
        Args{"selftest_after_help", {"ludrix-tray", "--help", "--selftest"}, selftest},
        Args{"selftest_before_version", {"ludrix-tray", "--selftest", "--version"}, selftest},
        Args{"selftest_between_both",
             {"ludrix-tray", "--version", "--selftest", "--help"},
             selftest},
        // Help and version: exact words after the program path; the first one wins.
        Args{"help_alone", {"ludrix-tray", "--help"}, help},
        Args{"version_alone", {"ludrix-tray", "--version"}, version},
        Args{"help_among_ignored", {"ludrix-tray", "foo", "--help", "bar"}, help},
        Args{"help_then_version", {"ludrix-tray", "--help", "--version"}, help},
        Args{"version_then_help", {"ludrix-tray", "--version", "--help"}, version},
        Args{"help_as_program_path", {"--help"}, desktop},
        Args{"version_as_program_path", {"--version", "x"}, desktop},
        // There are no short forms and no bare words.
        Args{"short_help", {"ludrix-tray", "-h"}, desktop},
        Args{"short_version", {"ludrix-tray", "-V"}, desktop},
        Args{"help_word", {"ludrix-tray", "help"}, desktop}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments that come near an option without being it. A matcher that
// compares prefixes, ignores case, trims, searches inside the text or
// accepts a value would take one of them.
std::vector<std::string> near_misses(const std::string& option) {
  std::string upper = option;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {option + "=1",
          upper,
          option.substr(1),
          " " + option,
          option + " ",
          option.substr(0, option.size() - 1),
          "/opt/" + option + "/x",
          option + "\xff"};
}

TEST(RunModeChoice, NearMissesOfEveryOptionSelectNothing) {
  for (const std::string option : {"--selftest", "--help", "--version"}) {
    for (const std::string& arg : near_misses(option)) {
      for (const bool as_program_path : {false, true}) {
        const char* argv[] = {as_program_path ? arg.c_str() : "ludrix-tray",
                              as_program_path ? "x" : arg.c_str(), nullptr};
        EXPECT_EQ(choose_run_mode(2, argv), RunMode::desktop) << '"' << arg << '"';
        EXPECT_FALSE(selftest_requested(2, argv)) << '"' << arg << '"';
      }
    }
  }
}

TEST(RunModeChoice, EmptyArgumentList) {
  EXPECT_EQ(choose_run_mode(0, nullptr), RunMode::desktop);
  EXPECT_FALSE(selftest_requested(0, nullptr));
  const char* argv[] = {nullptr};
  EXPECT_EQ(choose_run_mode(0, argv), RunMode::desktop);
  EXPECT_FALSE(selftest_requested(0, argv));
}

// The second line is the backend's, as it gives it.
TEST(RunModeText, VersionIsTheShortNameAndTheProjectVersionThenTheSandboxLine) {
  for (const char* line : {"web sandbox: on", "web sandbox: off (this build has no web view)"}) {
    EXPECT_EQ(version_text(line),
              "ludrix-tray " + std::string(config::kVersion) + "\n" + std::string(line) + "\n");
  }
  EXPECT_EQ(std::string(config::kUserAgent), "ludrix-tray/" + std::string(config::kVersion));
  // Dotted numbers, as the package version and the metainfo release need.
  EXPECT_THAT(std::string(config::kVersion), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
}

TEST(RunModeText, UsageNamesWhatTheProgramIsAndEveryOptionAndTheVariable) {
  const std::string usage = usage_text();
  EXPECT_EQ(usage.rfind(std::string(config::kDescription), 0), 0u) << usage;
  for (const char* needle :
       {"Usage: ludrix-tray", "--selftest", "--help", "--version", "LUDRIX_TRAY_BASE_URL",
        "https://ludrix.app", "app.ludrix.tray", "api-token", "ludrix-tray(1)"}) {
    EXPECT_NE(usage.find(needle), std::string::npos) << needle << " missing from:\n" << usage;
  }
  EXPECT_EQ(usage.back(), '\n');
  // A short usage: fits a terminal without scrolling, no line wider than 80.
  std::size_t lines = 0, start = 0;
  for (std::size_t nl; (nl = usage.find('\n', start)) != std::string::npos;
       start = nl + 1, ++lines) {
    EXPECT_LE(nl - start, 80u) << usage.substr(start, nl - start);
  }
  EXPECT_LE(lines, 24u);
}

}  // namespace
}  // namespace ludrix
