// GLib's proxy answer read into the route a read takes: the first entry the
// client can speak, in GLib's order, respelled in the common form.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/linux/glib_proxy_answer.h"

namespace ludrix {
namespace {

using Kind = ProxyRoute::Kind;

std::vector<SecretString> offer(std::initializer_list<const char*> entries) {
  std::vector<SecretString> out;
  for (const char* e : entries) out.emplace_back(e);
  return out;
}

TEST(GlibProxyAnswer, FirstUsableEntryInTheResolversOrder) {
  struct Case {
    std::vector<SecretString> offered;
    Kind kind;
    std::string url;  // the route's proxy, for Kind::proxy
  };
  std::vector<Case> cases;
  const auto add = [&cases](std::initializer_list<const char*> offered, Kind kind,
                            std::string url = "") {
    cases.push_back({offer(offered), kind, std::move(url)});
  };
  add({"direct://"}, Kind::direct);
  add({"DIRECT://"}, Kind::direct);
  add({"direct://", "http://127.0.0.1:3128"}, Kind::direct);
  add({"http://127.0.0.1:3128", "direct://"}, Kind::proxy, "http://127.0.0.1:3128");
  add({"HTTP://proxy.corp:8080"}, Kind::proxy, "http://proxy.corp:8080");
  add({"https://proxy.corp:443"}, Kind::proxy, "https://proxy.corp:443");
  add({"http://alice:s%40cret@proxy.corp:3128"}, Kind::proxy,
      "http://alice:s%40cret@proxy.corp:3128");
  // GLib's SOCKS spellings: the proxy resolves the host, as GLib's own does.
  add({"socks://proxy.corp:1080"}, Kind::proxy, "socks5h://proxy.corp:1080");
  add({"socks5://proxy.corp:1080"}, Kind::proxy, "socks5h://proxy.corp:1080");
  add({"socks4a://proxy.corp:1080"}, Kind::proxy, "socks4a://proxy.corp:1080");
  add({"socks4://proxy.corp:1080"}, Kind::proxy, "socks4://proxy.corp:1080");
  add({"socks5://[::1]:1080"}, Kind::proxy, "socks5h://[::1]:1080");
  // Passed over: a scheme not spoken, no host, no scheme, a header breaker.
  add({"ftp://proxy.corp:21", "http://proxy.corp:3128"}, Kind::proxy, "http://proxy.corp:3128");
  add({"http://", "http://:3128", "direct://"}, Kind::direct);
  add({"proxy.corp:3128", "socks://proxy.corp"}, Kind::proxy, "socks5h://proxy.corp");
  add({"http://proxy.corp:3128\r\nX-Evil: 1", "direct://"}, Kind::direct);
  add({"http://proxy corp:3128", "direct://"}, Kind::direct);
  // Nothing usable (or a failed lookup): never around the proxy.
  add({}, Kind::unusable);
  add({"ftp://proxy.corp:21"}, Kind::unusable);
  add({"pac+http://wpad/wpad.dat", "unknown://x"}, Kind::unusable);
  add({"http://"}, Kind::unusable);

  for (const Case& c : cases) {
    std::string label;
    for (const auto& e : c.offered) label += std::string(e.view()) + " ";
    SCOPED_TRACE(label);
    const ProxyRoute route = route_from_glib_answer(c.offered);
    EXPECT_EQ(route.kind, c.kind);
    EXPECT_EQ(std::string(route.url.view()), c.url);
  }
}

}  // namespace
}  // namespace ludrix
