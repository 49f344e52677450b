// The web sandbox's state from what its probe saw, and the line --version
// prints about it.
#include <gtest/gtest.h>

#include <string>

#include "app_config.h"
#include "platform/backend.h"
#include "platform/linux/web_sandbox.h"
#include "shell/run_mode.h"

namespace ludrix {
namespace {

// Each fact that can keep the sandbox off, in the order the probe looks; a
// fact later in the order only counts once the earlier ones let it.
TEST(WebSandboxState, OnOnlyWhenEveryFactAllowsItAndTheFirstRefusalNamesWhy) {
  struct Case {
    WebSandboxFacts facts;
    WebSandbox state;
    const char* line;
  };
  const Case cases[] = {
      {{false, true, true, true}, WebSandbox::on, "web sandbox: on"},
      {{true, true, true, true},
       WebSandbox::off_disabled,
       "web sandbox: off (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)"},
      {{true, false, false, false},
       WebSandbox::off_disabled,
       "web sandbox: off (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)"},
      {{false, false, true, true},
       WebSandbox::off_no_bubblewrap,
       "web sandbox: off (bubblewrap is not installed)"},
      {{false, false, false, false},
       WebSandbox::off_no_bubblewrap,
       "web sandbox: off (bubblewrap is not installed)"},
      {{false, true, false, true},
       WebSandbox::off_no_dbus_proxy,
       "web sandbox: off (xdg-dbus-proxy is not installed)"},
      {{false, true, true, false},
       WebSandbox::off_refused,
       "web sandbox: off (bubblewrap cannot create namespaces here)"},
  };
  for (const auto& c : cases) {
    const WebSandbox state = judge_web_sandbox(c.facts);
    EXPECT_EQ(state, c.state) << c.line;
    EXPECT_EQ(web_sandbox_line(state), c.line);
  }
  // Every state reads as one short line under the version.
  for (WebSandbox state : {WebSandbox::on, WebSandbox::off_disabled, WebSandbox::off_no_bubblewrap,
                           WebSandbox::off_no_dbus_proxy, WebSandbox::off_refused}) {
    const std::string text = version_text(web_sandbox_line(state));
    EXPECT_EQ(text, "ludrix-tray " + std::string(config::kVersion) + "\n" +
                        web_sandbox_line(state) + "\n");
    EXPECT_LE(web_sandbox_line(state).size(), 80u);
  }
}

// --version prints the probe's answer on this machine, and asks it once.
TEST(WebSandboxState, TheVersionLineIsTheProbesAnswer) {
  const std::string line = page_sandbox_line();
  EXPECT_EQ(line, web_sandbox_line(web_sandbox()));
  EXPECT_EQ(page_sandbox_line(), line);
}

}  // namespace
}  // namespace ludrix
