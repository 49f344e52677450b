/*
 * Turns the argument list into one run mode and builds the texts for --help and --version. The
 * mode choice first looks for the self-test over the whole list, then scans what follows the
 * program path for the other two options. Nothing here keeps state or prints: the texts go back to
 * the caller as strings.
 */
#include "shell/run_mode.h"

#include <string_view>

#include "app_config.h"

namespace ludrix {

bool selftest_requested(int argc, const char* const* argv) {
  if (argv == nullptr) return false;
  for (int i = 0; i < argc; ++i) {
    // Exact bytes, whole argument; the program path counts like any other.
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--selftest") return true;
  }
  return false;
}

RunMode choose_run_mode(int argc, const char* const* argv) {
  // This full pass comes before the scan below, so "--help --selftest" gives selftest although
  // --help stands first.
  if (selftest_requested(argc, argv)) return RunMode::selftest;
  if (argv == nullptr) return RunMode::desktop;
  // The program path is a name, not an option: only what follows it asks for
  // help or the version.
  for (int i = 1; i < argc; ++i) {
    // A null entry is skipped and the scan goes on; building a string_view from a null pointer
    // would be undefined.
    if (argv[i] == nullptr) continue;
    const std::string_view arg(argv[i]);
    if (arg == "--help") return RunMode::help;
    if (arg == "--version") return RunMode::version;
  }
  return RunMode::desktop;
}

// Adds the newline after sandbox_line itself, so a line that brought its own would leave a blank
// one.
std::string version_text(std::string_view sandbox_line) {
  std::string text(config::kShortName);
  text += ' ';
  text += config::kVersion;
  text += '\n';
  text += sandbox_line;
  text += '\n';
  return text;
}

std::string usage_text() {
  const std::string name(config::kShortName);
  std::string text(config::kDescription);
  text += "\n\nUsage: " + name + " [--selftest | --help | --version]\n\n";
  text +=
      "With no option, starts the tray icon and its window (one per session; a second\n"
      "launch shows the running one's window). Other arguments are ignored.\n\n"
      "  --selftest  run the built-in checks and one live read, print the report;\n"
      "              exit 0 when all is well (no stored token included), 1 otherwise\n"
      "  --help      print this help and exit\n"
      "  --version   print the version and whether the page's web process runs\n"
      "              in its sandbox, and exit\n\n"
      "Environment:\n  ";
  text += config::kBaseUrlEnv;
  text += "\n              the service origin to read from (default ";
  text += config::kDefaultOrigin;
  text += ")\n\nThe API token lives in the keyring: service ";
  text += config::kKeychainService;
  text += ", account ";
  text += config::kKeychainAccount;
  text += ".\nSee " + name + "(1).\n";
  return text;
}

}  // namespace ludrix
