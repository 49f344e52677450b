// `--selftest`: nine logic checks on built-in fixtures, one live read, a
// report on standard output and an exit status that says whether all is well.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "read/workspace.h"

namespace ludrix {

struct CheckResult {
  std::string name;
  bool passed = true;
  std::string detail;  // the first failing assertion's text
};

// Pure: no network, no keychain, no shared state.
std::vector<CheckResult> logic_checks();

// One report line without its line end: "  ok    name" or "  FAIL  name — detail".
std::string check_line(const CheckResult& result);

// Prints the report to `out` and returns the exit status (0 or 1).
int run_selftest_report(std::ostream& out, const ReadEnv& env);

}  // namespace ludrix
