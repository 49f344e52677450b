// The choice between the two run modes, made once before anything is set up.
#pragma once

#include <string_view>

namespace ludrix {

// True when an argument, the program path included, is exactly "--selftest".
bool selftest_requested(int argc, const char* const* argv);

inline constexpr std::string_view kBuildErrorPrefix = "error while building the Ludrix tray";
inline constexpr int kBuildFailureStatus = 101;

}  // namespace ludrix
