// Which way an https request to the service leaves the machine, as the
// desktop's proxy setting says. Each backend reads its system's setting and
// answers in the terms below; the client (read/api_client.h) only follows
// the route.
#pragma once

#include <string_view>

#include "common/secret_string.h"

namespace ludrix {

struct ProxyRoute {
  enum class Kind {
    direct,    // no proxy
    proxy,     // through `url`
    unusable,  // the system names proxies, none of which the client can speak, or the lookup
               // failed: the request is not sent (offline), never sent around the proxy
  };
  Kind kind = Kind::unusable;
  // For `proxy`: the proxy in the common proxy-URL form, scheme http, https,
  // socks4, socks4a, socks5 or socks5h in lower case ("socks5h://host:1080":
  // the proxy resolves the host name), credentials kept. Never shown or logged.
  SecretString url{};
};

class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  // The route for `url`. Called on a read's worker thread, once per https
  // request; may block (a PAC file is fetched and run).
  virtual ProxyRoute route_for(std::string_view url) const = 0;
};

}  // namespace ludrix
