// The desktop's proxy setting, read through GLib's proxy resolver (GNOME's
// settings, libproxy, or the proxy environment variables, whichever GLib's
// networking modules pick for this session).
#pragma once

#include <memory>

#include "platform/proxy_resolver.h"

namespace ludrix::platform {

std::shared_ptr<const ProxyResolver> make_gio_proxy_resolver();

}  // namespace ludrix::platform
