// Reads behind a proxy: which routes the client follows, and whole reads
// through a real proxy (Debian's tinyproxy, run in the foreground on
// loopback) in front of the stand-in speaking https with a throwaway CA.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cloexec.h"
#include "platform/proxy_resolver.h"
#include "read/proxy_url.h"
#include "read/workspace.h"
#include "standin/standin.h"
#include "support/base_url.h"
#include "support/memory_secret_store.h"

namespace ludrix {
namespace {

namespace fs = std::filesystem;
using Kind = ProxyRoute::Kind;

// The common proxy-URL form every backend answers in: what the client can
// follow, and what it refuses to (the request is then offline).
TEST(SpeakableProxyUrl, SixSchemesAHostAndNothingThatSplitsAHeader) {
  struct Case {
    const char* url;
    bool speakable;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3128", true},
      {"https://proxy.corp:443", true},
      {"http://alice:s%40cret@proxy.corp:3128", true},
      {"socks4://proxy.corp:1080", true},
      {"socks4a://proxy.corp:1080", true},
      {"socks5://proxy.corp:1080", true},
      {"socks5h://[::1]:1080", true},
      {"socks5h://proxy.corp", true},
      // Schemes outside the six, other spellings of them, none at all.
      {"ftp://proxy.corp:21", false},
      {"socks://proxy.corp:1080", false},
      {"HTTP://proxy.corp:8080", false},
      {"direct://", false},
      {"pac+http://wpad/wpad.dat", false},
      {"proxy.corp:3128", false},
      // No host.
      {"http://", false},
      {"http://:3128", false},
      // A space or a control character.
      {"http://proxy.corp:3128\r\nX-Evil: 1", false},
      {"http://proxy corp:3128", false},
      {"http://proxy.corp:3128\x7f", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(speakable_proxy_url(c.url), c.speakable) << c.url;
}

// Answers every lookup with the same route, and remembers what it was asked.
class FixedProxies final : public ProxyResolver {
 public:
  explicit FixedProxies(ProxyRoute::Kind kind, std::string url = "")
      : kind_(kind), url_(std::move(url)) {}
  // Through this proxy.
  explicit FixedProxies(std::string url) : FixedProxies(Kind::proxy, std::move(url)) {}
  ProxyRoute route_for(std::string_view url) const override {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(url);
    return ProxyRoute{kind_, SecretString(url_)};
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  Kind kind_;
  std::string url_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

int run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// 127.0.0.1 and `port` (0: any free one, when binding).
sockaddr_in loopback_address(int port = 0) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

// A TCP socket connected to `port` on loopback, or -1.
int connect_loopback(int port) {
  const int fd = socket_cloexec(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const sockaddr_in addr = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// A loopback port nobody listens on right now. The port is handed to the
// proxy's config; a rare clash shows up as a proxy that does not start.
int free_loopback_port() {
  const int fd = socket_cloexec(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback_address();
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

bool accepts_connections(int port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// tinyproxy in the foreground with its own config; SIGTERM at the end.
class Tinyproxy {
 public:
  // CONNECT is allowed only to `connect_ports`; `basic_auth` is "user
  // password", or empty for a proxy that asks for none.
  Tinyproxy(const fs::path& dir, const std::vector<int>& connect_ports,
            const std::string& basic_auth = "")
      : log_(dir / "tinyproxy.log") {
    port_ = free_loopback_port();
    const fs::path conf = dir / "tinyproxy.conf";
    std::ofstream out(conf);
    out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 20\nMaxClients 16\n"
        << "LogFile \"" << log_.string() << "\"\nLogLevel Info\nAllow 127.0.0.1\n";
    for (int p : connect_ports) out << "ConnectPort " << p << "\n";
    if (!basic_auth.empty()) out << "BasicAuth " << basic_auth << "\n";
    out.close();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), nullptr);
      ::_exit(127);
    }
    // Up within 10 s, or the test fails on the next check.
    for (int i = 0; i < 200 && !accepts_connections(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Tinyproxy() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  bool up() const { return pid_ > 0 && accepts_connections(port_); }
  int port() const { return port_; }
  std::string url(const std::string& userinfo = "") const {
    return "http://" + (userinfo.empty() ? "" : userinfo + "@") +
           "127.0.0.1:" + std::to_string(port_);
  }
  std::string log() const { return read_file(log_); }

 private:
  fs::path log_;
  int port_ = -1;
  pid_t pid_ = -1;
};

// A proxy that keeps what it is told before the tunnel opens: the head of
// an http CONNECT request (tinyproxy logs the request line but not the
// headers), or a SOCKS 5 request as "SOCKS5 host:port". What a proxy learns
// outside the tunnel is the point. One connection at a time (a read opens
// one); the tunnel is relayed until either side closes. Loopback targets only.
class RecordingTunnel {
 public:
  enum class Speaks { http_connect, socks5 };
  explicit RecordingTunnel(Speaks speaks) : speaks_(speaks) {
    listen_fd_ = socket_cloexec(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback_address();
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(listen_fd_, 4) == 0 &&
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~RecordingTunnel() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  RecordingTunnel(const RecordingTunnel&) = delete;
  RecordingTunnel& operator=(const RecordingTunnel&) = delete;

  // In the common form; a SOCKS 5 proxy is told the host (socks5h).
  std::string url() const {
    return std::string(speaks_ == Speaks::socks5 ? "socks5h" : "http") +
           "://127.0.0.1:" + std::to_string(port_);
  }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  // Every wait is a short slice, so the destructor ends it promptly.
  bool readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    for (int i = 0; i < 200 && !stop_; ++i)
      if (::poll(&p, 1, 50) > 0) return true;
    return false;
  }
  bool read_exact(int fd, unsigned char* out, std::size_t n) const {
    for (std::size_t got = 0; got < n;) {
      if (!readable(fd)) return false;
      const ssize_t r = ::read(fd, out + got, n - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  bool send_all(int fd, const void* data, std::size_t n) const {
    return ::write(fd, data, n) == static_cast<ssize_t>(n);
  }
  void record(std::string head) {
    std::lock_guard lock(mutex_);
    heads_.push_back(std::move(head));
  }

  void run() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = accept_cloexec(listen_fd_);
      if (client < 0) continue;
      const int port =
          speaks_ == Speaks::socks5 ? socks5_handshake(client) : connect_handshake(client);
      const int server = port > 0 ? connect_loopback(port) : -1;
      if (server >= 0) {
        if (speaks_ == Speaks::socks5) {
          const unsigned char ok[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
          if (send_all(client, ok, sizeof ok)) relay(client, server);
        } else {
          const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
          if (send_all(client, ok.data(), ok.size())) relay(client, server);
        }
        ::close(server);
      }
      ::close(client);
    }
  }

  // "CONNECT 127.0.0.1:PORT HTTP/1.1" and headers; the port, or -1.
  int connect_handshake(int client) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (!readable(client)) return -1;
      const ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) return -1;
      head.append(buf, static_cast<std::size_t>(n));
    }
    record(head);
    const std::string prefix = "CONNECT 127.0.0.1:";
    return head.rfind(prefix, 0) == 0 ? std::atoi(head.c_str() + prefix.size()) : -1;
  }

  // Greeting (no authentication), then CONNECT to an IPv4 address or a name.
  int socks5_handshake(int client) {
    unsigned char b[262];
    if (!read_exact(client, b, 2) || b[0] != 5 || !read_exact(client, b + 2, b[1])) return -1;
    const unsigned char no_auth[] = {5, 0};
    if (!send_all(client, no_auth, sizeof no_auth) || !read_exact(client, b, 4) || b[1] != 1)
      return -1;
    std::string host;
    if (b[3] == 1) {
      if (!read_exact(client, b, 4)) return -1;
      host = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
             std::to_string(b[3]);
    } else if (b[3] == 3) {
      if (!read_exact(client, b, 1)) return -1;
      const std::size_t n = b[0];
      if (!read_exact(client, b, n)) return -1;
      host.assign(reinterpret_cast<char*>(b), n);
    } else {
      return -1;
    }
    if (!read_exact(client, b, 2)) return -1;
    const int port = b[0] << 8 | b[1];
    record("SOCKS5 " + host + ":" + std::to_string(port));
    return host == "127.0.0.1" || host == "localhost" ? port : -1;
  }

  void relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    for (int idle = 0; !stop_ && idle < 400;) {  // 20 s without a byte ends it
      if (::poll(fds, 2, 50) <= 0) {
        ++idle;
        continue;
      }
      idle = 0;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0 || ::write(fds[1 - i].fd, buf, static_cast<std::size_t>(n)) != n) return;
      }
    }
  }

  Speaks speaks_;
  int listen_fd_ = -1;
  int port_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

constexpr const char* kProxyUser = "alice";
constexpr const char* kProxyPassword = "pr0xy-pa55-7f3e";

// One throwaway CA and a certificate for 127.0.0.1 and localhost, made once
// for the suite; the https stand-in serves it and the client trusts only it.
class ThroughProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/ludrix-proxy-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = new fs::path(tmpl);
    const std::string d = dir_->string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    ASSERT_EQ(
        run_quietly(
            "openssl req -x509 " + ec + " -keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 2 -subj /CN=ludrix-test-ca"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"),
        0);
    ASSERT_EQ(run_quietly("openssl req " + ec + " -keyout " + d + "/server.key -out " + d +
                          "/server.csr -subj /CN=localhost"),
              0);
    std::ofstream(*dir_ / "server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                           "extendedKeyUsage=serverAuth\n";
    ASSERT_EQ(run_quietly("openssl x509 -req -in " + d + "/server.csr -CA " + d +
                          "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -out " + d +
                          "/server.pem -extfile " + d + "/server.ext"),
              0);
  }
  static void TearDownTestSuite() {
    if (dir_) fs::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(dir_, nullptr);
    standin::Options tls;
    tls.tls_cert_file = (*dir_ / "server.pem").string();
    tls.tls_key_file = (*dir_ / "server.key").string();
    https_ = std::make_unique<standin::Server>(tls);
    ASSERT_TRUE(https_->start());
    ASSERT_EQ(https_->origin().rfind("https://127.0.0.1:", 0), 0u) << https_->origin();
    ASSERT_TRUE(plain_.start());
    keychain_.put(std::string(standin::kReadToken));
  }
  Snapshot read(const std::string& origin, std::shared_ptr<const ProxyResolver> proxies) {
    base_url_.set(origin);
    ReadEnv env{tokens_, cache_};
    env.limits.proxies = std::move(proxies);
    env.limits.ca_file = (*dir_ / "ca.pem").string();
    return read_workspace(env);
  }

  fs::path dir() const { return *dir_; }

  static inline fs::path* dir_ = nullptr;
  std::unique_ptr<standin::Server> https_;
  standin::Server plain_;
  BaseUrlOverride base_url_;
  MemorySecretStore keychain_;
  TokenStore tokens_{keychain_};
  SnapshotCache cache_;
};

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(ThroughProxy, TheWholeReadTunnelsThroughTheProxyWithTheTokenInsideTls) {
  Tinyproxy proxy(dir(), {https_->port()});
  ASSERT_TRUE(proxy.up());
  auto proxies = std::make_shared<FixedProxies>(proxy.url());

  const Snapshot s = read(https_->origin(), proxies);

  ASSERT_FALSE(s.error) << s.error_message.value_or("");
  EXPECT_TRUE(s.metrics && s.flags && s.digest && s.apps);
  // Every request reached the service with the token...
  const auto seen = https_->requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& r : seen)
    EXPECT_EQ(r.authorization, "Bearer " + std::string(standin::kReadToken));
  // ...through the proxy, which saw CONNECT to the service.
  const std::string log = proxy.log();
  EXPECT_GE(count_of(log, "CONNECT 127.0.0.1:" + std::to_string(https_->port())), 1u) << log;
  // The proxy saw neither the token nor any request line of the API.
  EXPECT_EQ(log.find(std::string(standin::kReadToken)), std::string::npos);
  EXPECT_EQ(log.find("/api/v1/"), std::string::npos) << log;
  // The resolver was asked with the https URL of each request.
  const auto asked = proxies->asked();
  ASSERT_EQ(asked.size(), 4u);
  for (const auto& url : asked) EXPECT_EQ(url.rfind(https_->origin() + "/api/v1/", 0), 0u) << url;
}

TEST_F(ThroughProxy, TheProxyIsToldTheHostAndPortOnly) {
  const std::string target = "127.0.0.1:" + std::to_string(https_->port());
  const std::vector<std::pair<RecordingTunnel::Speaks, std::string>> cases = {
      {RecordingTunnel::Speaks::http_connect, "CONNECT " + target + " HTTP/1.1\r\n"},
      {RecordingTunnel::Speaks::socks5, "SOCKS5 " + target},
  };
  for (const auto& [speaks, told] : cases) {
    SCOPED_TRACE(told);
    https_->clear_requests();
    RecordingTunnel tunnel(speaks);
    const Snapshot s = read(https_->origin(), std::make_shared<FixedProxies>(tunnel.url()));
    ASSERT_FALSE(s.error) << s.error_message.value_or("");
    EXPECT_EQ(https_->requests().size(), 4u);
    const auto heads = tunnel.heads();
    ASSERT_FALSE(heads.empty());
    for (const std::string& head : heads) {
      SCOPED_TRACE(head);
      EXPECT_EQ(head.rfind(told, 0), 0u);
      EXPECT_EQ(head.find(std::string(standin::kReadToken)), std::string::npos);
      EXPECT_EQ(head.find("uthorization"), std::string::npos);
      EXPECT_EQ(head.find("/api/v1/"), std::string::npos);
    }
  }
}

TEST_F(ThroughProxy, CredentialsGoToTheProxyAndNowhereElse) {
  Tinyproxy proxy(dir(), {https_->port()}, std::string(kProxyUser) + " " + kProxyPassword);
  ASSERT_TRUE(proxy.up());
  const std::string userinfo = std::string(kProxyUser) + ":" + kProxyPassword;
  const Snapshot ok = read(https_->origin(), std::make_shared<FixedProxies>(proxy.url(userinfo)));
  ASSERT_FALSE(ok.error) << ok.error_message.value_or("");
  EXPECT_EQ(https_->requests().size(), 4u);
  // The server behind the tunnel never saw them.
  for (const auto& r : https_->requests())
    EXPECT_EQ(r.authorization.find(kProxyPassword), std::string::npos);

  // Wrong or missing credentials: the proxy answers CONNECT with 407, which
  // is no answer from the service; nothing of them shows in the snapshot.
  for (const std::string& given : {std::string(kProxyUser) + ":wrong-pa55", std::string()}) {
    SCOPED_TRACE(given);
    https_->clear_requests();
    const Snapshot refused =
        read(https_->origin(), std::make_shared<FixedProxies>(proxy.url(given)));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(*refused.error, ErrorKind::offline);
    EXPECT_EQ(refused.error_message, std::string(message(ErrorKind::offline)));
    EXPECT_TRUE(https_->requests().empty());
    for (const std::string& text : {write_snapshot(refused), write_snapshot(ok)}) {
      EXPECT_EQ(text.find(kProxyPassword), std::string::npos);
      EXPECT_EQ(text.find("wrong-pa55"), std::string::npos);
      EXPECT_EQ(text.find(kProxyUser), std::string::npos);
    }
  }
}

TEST_F(ThroughProxy, AProxyThatFailsIsOffline) {
  // CONNECT is allowed to another port only: tinyproxy refuses the tunnel.
  Tinyproxy refusing(dir(), {https_->port() == 443 ? 444 : 443});
  ASSERT_TRUE(refusing.up());
  const std::string closed = "http://127.0.0.1:" + std::to_string(free_loopback_port());
  struct Case {
    const char* what;
    Kind kind;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"CONNECT refused", Kind::proxy, refusing.url()},
      {"nothing listens", Kind::proxy, closed},
      {"socks proxy not there", Kind::proxy,
       "socks5h://127.0.0.1:" + std::to_string(free_loopback_port())},
      {"a proxy the client cannot speak", Kind::proxy, "ftp://127.0.0.1:21"},
      {"a proxy with a header breaker", Kind::proxy, closed + "\r\nX-Evil: 1"},
      {"nothing usable or the lookup failed", Kind::unusable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Snapshot s = read(https_->origin(), std::make_shared<FixedProxies>(c.kind, c.url));
    ASSERT_TRUE(s.error);
    EXPECT_EQ(*s.error, ErrorKind::offline);
    EXPECT_EQ(s.error_message, std::string(message(ErrorKind::offline)));
  }
  // Not one request went around the proxy to the service.
  EXPECT_TRUE(https_->requests().empty());
  EXPECT_NE(refusing.log().find("Refused CONNECT method on port " + std::to_string(https_->port())),
            std::string::npos)
      << refusing.log();
}

TEST_F(ThroughProxy, PlainHttpToLoopbackNeverGoesThroughTheProxy) {
  Tinyproxy proxy(dir(), {https_->port(), plain_.port()});
  ASSERT_TRUE(proxy.up());
  auto proxies = std::make_shared<FixedProxies>(proxy.url());

  // The first URL plain http, and an https read whose first request is sent
  // on to plain http by a redirect: those hops go direct.
  const Snapshot direct = read(plain_.origin(), proxies);
  ASSERT_FALSE(direct.error) << direct.error_message.value_or("");
  EXPECT_EQ(plain_.requests().size(), 4u);
  EXPECT_TRUE(proxies->asked().empty());

  standin::Fault hop;
  hop.path = "/api/v1/metrics";
  hop.count = 1;
  hop.redirect_to = plain_.origin() + std::string(kMetricsPath);
  https_->add_fault(hop);
  const Snapshot redirected = read(https_->origin(), proxies);
  // The hop reached the plain-http stand-in directly; the token stayed with
  // the first origin, so the service there answered 401.
  ASSERT_EQ(plain_.count("/api/v1/metrics"), 2u);
  EXPECT_EQ(plain_.requests().back().authorization, "");
  ASSERT_TRUE(redirected.error);
  EXPECT_EQ(*redirected.error, ErrorKind::unauthorized);
  // The proxy carried the https request only, never the plain-http hop.
  const std::string log = proxy.log();
  EXPECT_EQ(log.find("127.0.0.1:" + std::to_string(plain_.port())), std::string::npos) << log;
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(https_->port())), std::string::npos)
      << log;
  const auto asked = proxies->asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rfind(https_->origin(), 0), 0u) << asked[0];
}

}  // namespace
}  // namespace ludrix
