// A build without any desktop: the self-test still runs (with no keychain, so
// its live read reports no_token), and desktop mode fails honestly.
#include "platform/platform.h"

namespace ludrix {

namespace {
class NoKeychain final : public SecretStore {
 public:
  bool open() override { return false; }
  SecretStatus find(SecretString&, Unlock) override { return SecretStatus::unavailable; }
  SecretStatus store(const SecretString&, Unlock) override { return SecretStatus::unavailable; }
  SecretStatus erase(Unlock) override { return SecretStatus::unavailable; }
};
}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<NoKeychain>(); }

// No desktop to ask: every request goes direct.
ClientLimits system_client_limits() {
  ClientLimits limits;
  limits.proxies = std::make_shared<DirectOnly>();
  return limits;
}

WebSandbox web_sandbox() { return WebSandbox::off_no_desktop; }

// Nothing to set: there is no desktop to run.
std::unique_ptr<DesktopProcess> prepare_desktop_process() {
  class NoProcessSettings final : public DesktopProcess {
   public:
    void trim_when_quiet() override {}
  };
  return std::make_unique<NoProcessSettings>();
}

int run_desktop(DesktopProcess&, int, char**) {
  throw DesktopBuildError(
      "this build has no desktop shell (configured with LUDRIX_BUILD_DESKTOP=OFF)");
}

}  // namespace ludrix
