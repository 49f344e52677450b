// A backend with no desktop: the self-test still runs (with no keychain, so
// its live read reports no_token, and every request direct), and desktop
// mode fails honestly.
#include "platform/backend.h"

namespace ludrix {
namespace {

class NoKeychain final : public SecretStore {
 public:
  bool open() override { return false; }
  SecretStatus find(SecretString&, Unlock) override { return SecretStatus::unavailable; }
  SecretStatus store(const SecretString&, Unlock) override { return SecretStatus::unavailable; }
  SecretStatus erase(Unlock) override { return SecretStatus::unavailable; }
};

// No desktop to ask: every request goes direct.
class DirectOnly final : public ProxyResolver {
 public:
  ProxyRoute route_for(std::string_view) const override {
    return ProxyRoute{ProxyRoute::Kind::direct, SecretString()};
  }
};

// Nothing to set and nothing to give back: there is no desktop to run.
class NoProcessSettings final : public DesktopProcess {
 public:
  void trim_when_quiet() override {}
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<NoKeychain>(); }

ClientLimits system_client_limits() {
  ClientLimits limits;
  limits.proxies = std::make_shared<DirectOnly>();
  return limits;
}

std::string page_sandbox_line() { return "web sandbox: off (this build has no web view)"; }

std::unique_ptr<DesktopProcess> prepare_desktop_process() {
  return std::make_unique<NoProcessSettings>();
}

std::unique_ptr<Backend> make_backend(int, char**) {
  throw DesktopBuildError("this build has no desktop shell (configured with LUDRIX_BACKEND=none)");
}

}  // namespace ludrix
