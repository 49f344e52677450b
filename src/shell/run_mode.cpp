#include "shell/run_mode.h"

namespace ludrix {

bool selftest_requested(int argc, const char* const* argv) {
  if (argv == nullptr) return false;
  for (int i = 0; i < argc; ++i) {
    // Exact bytes, whole argument; the program path counts like any other.
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--selftest") return true;
  }
  return false;
}

}  // namespace ludrix
