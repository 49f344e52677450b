// GLib's proxy answer read into a route (platform/proxy_resolver.h). No
// GLib header here: the proxy fuzz target reads answers through it too.
#pragma once

#include <vector>

#include "common/secret_string.h"
#include "platform/proxy_resolver.h"

namespace ludrix {

// The first entry of GLib's answer (most preferred first) the client can
// use. GLib spells proxies as URLs ("http://host:port",
// "socks://user:pass@host:port") and no proxy as "direct://". Its "socks"
// (whichever version the proxy speaks) and "socks5" leave the host name to
// the proxy, as GLib itself does: "socks5h" in the common form. An entry
// with another scheme, no host, or a space or control character is passed
// over; an empty answer (a failed lookup) or one with nothing usable is
// `unusable`, so the request is offline rather than sent around the proxy
// the user set.
ProxyRoute route_from_glib_answer(const std::vector<SecretString>& offered);

}  // namespace ludrix
