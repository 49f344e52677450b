// The choice of run mode, made once from the argument list before anything
// is set up.
#pragma once

#include <string>
#include <string_view>

namespace ludrix {

enum class RunMode {
  desktop,   // the tray application (every other command line)
  selftest,  // "--selftest" anywhere, the program path included; wins over the rest
  help,      // "--help": print the usage and exit 0
  version,   // "--version": print "ludrix-tray <version>" and exit 0
};

// Walks the arguments once. "--selftest" selects the self-test wherever it
// stands. Otherwise the first of "--help" and "--version" after the program
// path selects its mode. Matches are exact, whole-argument and byte for byte;
// every other argument is ignored.
RunMode choose_run_mode(int argc, const char* const* argv);

// True when an argument, the program path included, is exactly "--selftest".
bool selftest_requested(int argc, const char* const* argv);

// What --help and --version print on standard output, each ending in a
// newline. --version's second line is the backend's line about the page's
// sandbox (page_sandbox_line, platform/backend.h): the program keeps no log,
// so this is where a user finds whether its page is confined.
std::string usage_text();
std::string version_text(std::string_view sandbox_line);

}  // namespace ludrix
