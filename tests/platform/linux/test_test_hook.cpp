// The test hook's parts that need no page (test-hook builds only): the
// bridge's timing lines as bench/desktop/latency.py reads them, and the
// throwaway CA the proxy test hands it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/linux/test_hook_attach.h"
#include "shell/page_bridge.h"

namespace ludrix::platform {
namespace {

// What `body` prints on standard output.
std::string printed(const std::function<void()>& body) {
  const std::string path = testing::TempDir() + "ludrix-test-hook-stdout";
  std::fflush(stdout);
  const int file = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return text;
}

// A call as the page transport reports it: its message, an event sent to
// the page meanwhile, then the answer to the page's settle function.
void one_call(AttachedHook& hook) {
  hook.message_arrived();
  hook.page_call_started(kDispatchFunction);
  hook.page_call_made(kDispatchFunction);
  hook.page_call_started(kSettleFunction);
  hook.page_call_made(kSettleFunction);
}

TEST(TestHook, TimesACallsMomentsWhenAskedTo) {
  setenv("LUDRIX_TRAY_TEST_TIMING", "1", 1);
  const auto hook = attach_test_hook();
  ASSERT_TRUE(hook);
  const double before =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string out = printed([&] { one_call(*hook); });
  unsetenv("LUDRIX_TRAY_TEST_TIMING");

  // latency.py's pattern: "ludrix-timing NAME EPOCH_MS", one line each.
  const std::regex line(R"(ludrix-timing (\S+) (\d+\.\d{3})\n)");
  std::vector<std::string> names;
  double last = before - 1;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1]);
    const double at = std::stod((*it)[2]);
    EXPECT_GE(at, last) << out;
    EXPECT_LT(at, before + 60'000) << out;
    last = at;
  }
  // The event is no answer: only the settle call is timed.
  EXPECT_THAT(names, ::testing::ElementsAre("bridge:recv", "bridge:send", "bridge:sent")) << out;
  EXPECT_EQ(std::regex_replace(out, line, ""), "");
}

TEST(TestHook, PrintsNothingUnlessAsked) {
  unsetenv("LUDRIX_TRAY_TEST_TIMING");
  const auto hook = attach_test_hook();
  ASSERT_TRUE(hook);
  EXPECT_EQ(printed([&] { one_call(*hook); }), "");
}

TEST(TestHook, TrustsTheThrowawayCaItIsGiven) {
  struct Case {
    const char* env;  // nullptr: unset
    const char* ca_file;
  };
  for (const auto& [env, ca_file] :
       {Case{nullptr, ""}, Case{"", ""}, Case{"/tmp/scene/ca.pem", "/tmp/scene/ca.pem"}}) {
    SCOPED_TRACE(env ? env : "(unset)");
    if (env)
      setenv("LUDRIX_TEST_CA_FILE", env, 1);
    else
      unsetenv("LUDRIX_TEST_CA_FILE");
    ClientLimits limits;
    attach_test_hook()->adjust_client_limits(limits);
    EXPECT_EQ(limits.ca_file, ca_file);
    // The system's client settings go through the same hook.
    EXPECT_EQ(system_client_limits().ca_file, ca_file);
  }
  unsetenv("LUDRIX_TEST_CA_FILE");
}

}  // namespace
}  // namespace ludrix::platform
