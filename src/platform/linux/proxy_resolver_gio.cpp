#include "proxy_resolver_gio.h"

#include <gio/gio.h>

#include <cstring>
#include <string>

#include "common/secure_wipe.h"
#include "glib_proxy_answer.h"
#include "gobject_ptr.h"
#include "platform/backend.h"
#include "test_hook_attach.h"

namespace ludrix {
namespace platform {
namespace {

// The lookup's answer may carry the proxy's credentials: wiped before it is
// freed, like every other copy of a secret.
void wipe_and_free_strv(gchar** list) {
  for (gchar** entry = list; *entry != nullptr; ++entry) secure_wipe(*entry, std::strlen(*entry));
  g_strfreev(list);
}
using ProxyList = GHandle<gchar*, wipe_and_free_strv>;

class GioProxyResolver final : public ProxyResolver {
 public:
  // The default resolver is a process-wide singleton that GLib hands out
  // unowned; one reference is kept so it outlives every read.
  GioProxyResolver() : resolver_(GObjectPtr<GProxyResolver>::ref(g_proxy_resolver_get_default())) {}

  // Runs on a read's worker thread; GLib's resolvers may be asked from any
  // thread. No main context is involved: the synchronous lookup blocks here.
  ProxyRoute route_for(std::string_view url) const override {
    std::vector<SecretString> answer;
    if (resolver_) {
      const std::string uri(url);
      GErrorPtr error;
      ProxyList list(g_proxy_resolver_lookup(resolver_.get(), uri.c_str(), nullptr, error.out()));
      // A failed lookup (a PAC file that cannot be fetched or run, say) is an
      // empty answer: the read is offline, never sent around the proxy.
      if (list)
        for (gchar** entry = list.get(); *entry != nullptr; ++entry) answer.emplace_back(*entry);
    }
    return route_from_glib_answer(answer);
  }

 private:
  GObjectPtr<GProxyResolver> resolver_;
};

}  // namespace

std::shared_ptr<const ProxyResolver> make_gio_proxy_resolver() {
  return std::make_shared<GioProxyResolver>();
}

}  // namespace platform

ClientLimits system_client_limits() {
  ClientLimits limits;
  limits.proxies = platform::make_gio_proxy_resolver();
  // A test-hook build's hook may trust a throwaway CA instead of the
  // system's roots.
  if (const auto hook = platform::attach_test_hook()) hook->adjust_client_limits(limits);
  return limits;
}

}  // namespace ludrix
