// Which proxy an https request to the service goes through. The desktop's
// setting is read behind ProxyResolver (GLib's resolver in
// src/platform/linux/); what is chosen from its answer, and how, lives here.
#pragma once

#include <string_view>
#include <vector>

#include "common/secret_string.h"

namespace ludrix {

class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  // The proxies the system names for `url`, most preferred first: proxy URLs
  // ("http://host:port", "socks://user:pass@host:port") or "direct://" for
  // no proxy. Empty when the lookup failed. Each entry may carry the proxy's
  // credentials, hence SecretString. Called on a read's worker thread, once
  // per https request; may block (a PAC file is fetched and run).
  virtual std::vector<SecretString> proxies_for(std::string_view url) const = 0;
};

// Every request goes direct: the resolver where no desktop is asked (the
// logic tests, a logic-only build).
class DirectOnly final : public ProxyResolver {
 public:
  std::vector<SecretString> proxies_for(std::string_view url) const override;
};

// How one https request leaves the machine.
struct ProxyRoute {
  enum class Kind {
    direct,
    proxy,     // through `url`
    unusable,  // the system named proxies, none of which this client can speak (or the lookup
               // failed)
  };
  Kind kind = Kind::unusable;
  // For `proxy`: the URL handed to libcurl, in the scheme libcurl spells for
  // that kind of proxy, credentials kept. Never shown or logged.
  SecretString url{};
};

// The first entry this client can use, in the resolver's order. Spoken:
// http and https proxies (the request tunnels through CONNECT) and SOCKS 4,
// 4a and 5. GLib's "socks" (any version) and "socks5" leave the host name to
// the proxy, as GLib itself does, which libcurl spells "socks5h". An entry
// with another scheme, no host, or control characters is passed over; when
// nothing is left the request is not sent (offline) rather than sent
// around the proxy the user set.
ProxyRoute choose_proxy(const std::vector<SecretString>& offered);

}  // namespace ludrix
