// The proxies the client can speak, in the common proxy-URL form every
// backend's resolver answers in (platform/proxy_resolver.h).
#pragma once

#include <string_view>

namespace ludrix {

// True for "scheme://[user:password@]host[:port]" with the scheme one of
// http, https (the request tunnels through CONNECT), socks4, socks4a, socks5
// and socks5h, in lower case, and a host named; false for anything else,
// and for any space or control character (nothing a request line or a
// header could be split with).
bool speakable_proxy_url(std::string_view url);

// True when the text holds a space or a control character, which no proxy
// entry may carry.
bool has_control_or_space(std::string_view text);

}  // namespace ludrix
