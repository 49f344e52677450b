// A build with no desktop: no keychain, every request direct, and desktop
// mode ends with a message that says why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/backend.h"
#include "read/token_store.h"

namespace ludrix {
namespace {

TEST(NoneBackend, HasNoKeychain) {
  const auto keychain = make_system_secret_store();
  ASSERT_NE(keychain, nullptr);
  EXPECT_FALSE(keychain->open());
  SecretString found;
  EXPECT_EQ(keychain->find(found, Unlock::ask), SecretStatus::unavailable);
  EXPECT_EQ(keychain->store(SecretString("lud_r_abc"), Unlock::ask), SecretStatus::unavailable);
  EXPECT_EQ(keychain->erase(Unlock::ask), SecretStatus::unavailable);
  // So the token store finds no token, and removing says there is no keychain.
  const TokenStore tokens(*keychain);
  EXPECT_FALSE(tokens.read(KeychainUse::user_action).stored());
  EXPECT_EQ(tokens.remove(KeychainUse::user_action),
            FailureMessage("This system has no usable keychain."));
}

TEST(NoneBackend, EveryRequestGoesDirect) {
  const ClientLimits limits = system_client_limits();
  ASSERT_NE(limits.proxies, nullptr);
  const ProxyRoute route = limits.proxies->route_for("https://ludrix.app/api/v1/apps");
  EXPECT_EQ(route.kind, ProxyRoute::Kind::direct);
  EXPECT_TRUE(route.url.empty());
}

TEST(NoneBackend, SaysThereIsNoWebView) {
  EXPECT_EQ(page_sandbox_line(), "web sandbox: off (this build has no web view)");
}

TEST(NoneBackend, DesktopModeFailsNamingTheBuild) {
  char name[] = "ludrix-tray";
  char* argv[] = {name, nullptr};
  const auto process = prepare_desktop_process();
  ASSERT_NE(process, nullptr);
  process->trim_when_quiet();  // nothing to give back, and nothing breaks
  try {
    make_backend(1, argv);
    ADD_FAILURE() << "make_backend returned";
  } catch (const DesktopBuildError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("this build has no desktop shell"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("LUDRIX_BACKEND=none"));
  }
}

}  // namespace
}  // namespace ludrix
