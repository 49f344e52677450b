// The HTTP client against the stand-in service on loopback: status mapping,
// the body limit, time limits, redirects, the base URL and what may never be
// sent where.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_config.h"
#include "read/api_client.h"
#include "read/records.h"
#include "standin/standin.h"
#include "support/base_url.h"

namespace ludrix {
namespace {

using namespace std::chrono_literals;

SecretString token(std::string_view text) { return SecretString(text); }

// Short limits so that the waiting cases end quickly; the program uses the defaults.
ClientLimits short_limits() {
  ClientLimits limits;
  limits.response_timeout = 300ms;
  limits.body_timeout = 300ms;
  return limits;
}

// Every socket a client opens, by peer address, through the client's own seam.
class SocketLog {
 public:
  void attach(ClientLimits& limits) {
    limits.on_socket_open = [state = state_](std::string_view peer) {
      std::lock_guard lock(state->mutex);
      state->peers.emplace_back(peer);
    };
  }
  std::vector<std::string> peers() const {
    std::lock_guard lock(state_->mutex);
    return state_->peers;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> peers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

bool is_loopback_text(const std::string& peer) { return peer.starts_with("127.") || peer == "::1"; }

class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    base_url_.set(server_.origin());
  }

  std::variant<std::string, ErrorKind> fetch(std::string_view path,
                                             std::string_view tok = standin::kReadToken,
                                             ClientLimits limits = {}) {
    auto client = ApiClient::create(limits);
    if (!client) return std::string("<no client>");
    return client->fetch(token(tok), path);
  }

  // The one fault from here on, with an empty request log: each case of a
  // table starts clean.
  void only_fault(standin::Fault fault) {
    server_.clear_faults();
    server_.clear_requests();
    server_.add_fault(std::move(fault));
  }

  standin::Server server_;
  BaseUrlOverride base_url_;
};

// The failure's wire name, or the size of the body a fetch returned.
std::string describe(const std::variant<std::string, ErrorKind>& outcome) {
  if (auto* kind = std::get_if<ErrorKind>(&outcome)) return std::string(wire_name(*kind));
  return "body of " + std::to_string(std::get<std::string>(outcome).size()) + " bytes";
}

TEST_F(ApiClientTest, GoodReadDecodesAndSendsTheExpectedHeaders) {
  auto client = ApiClient::create();
  ASSERT_TRUE(client);
  auto apps = client->read<AppsResponse>(token(standin::kReadToken), kAppsPath,
                                         [](std::string_view b) { return decode_apps(b); });
  ASSERT_TRUE(std::holds_alternative<AppsResponse>(apps));
  EXPECT_FALSE(std::get<AppsResponse>(apps).apps.empty());

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/v1/apps");
  EXPECT_EQ(seen[0].user_agent, config::kUserAgent);
  EXPECT_EQ(seen[0].accept, "*/*");
  EXPECT_EQ(seen[0].authorization, "Bearer " + std::string(standin::kReadToken));
}

TEST_F(ApiClientTest, AllFourPathsOfOneClientAreAnswered) {
  auto client = ApiClient::create();
  ASSERT_TRUE(client);
  for (auto path : {kMetricsPath, kFlagsPath, kDigestPath, kAppsPath}) {
    auto body = client->fetch(token(standin::kReadToken), path);
    EXPECT_TRUE(std::holds_alternative<std::string>(body)) << path << ": " << describe(body);
  }
  EXPECT_EQ(server_.requests().at(0).target, "/api/v1/metrics?days=90");
}

struct StatusCase {
  const char* name;
  standin::Fault fault;
  std::string_view token;
  std::optional<ErrorKind> expected;  // nothing: the record decodes
};

TEST_F(ApiClientTest, StatusesMapToTheirClasses) {
  auto status = [](int code) { return standin::Fault{.path = "/api/v1/flags", .status = code}; };
  const standin::Fault not_json{.path = "/api/v1/flags", .body = "<html>maintenance</html>"};
  const standin::Fault empty_ok{.path = "/api/v1/flags", .body = ""};

  const StatusCase cases[] = {
      {"200 good", {}, standin::kReadToken, std::nullopt},
      {"200 not JSON", not_json, standin::kReadToken, ErrorKind::malformed_response},
      {"200 empty", empty_ok, standin::kReadToken, ErrorKind::malformed_response},
      {"204", status(204), standin::kReadToken, ErrorKind::server_error},
      {"404", status(404), standin::kReadToken, ErrorKind::server_error},
      {"429", status(429), standin::kReadToken, ErrorKind::server_error},
      {"500", status(500), standin::kReadToken, ErrorKind::server_error},
      {"503", status(503), standin::kReadToken, ErrorKind::server_error},
      {"304 not followed", status(304), standin::kReadToken, ErrorKind::server_error},
      {"401 revoked", {}, standin::kRevokedToken, ErrorKind::unauthorized},
      {"403 no scope", {}, standin::kNoScopeToken, ErrorKind::forbidden},
      {"401 unknown token", {}, "lud_r_nobody", ErrorKind::unauthorized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_faults();
    if (!c.fault.path.empty()) server_.add_fault(c.fault);
    auto client = ApiClient::create();
    ASSERT_TRUE(client);
    auto got = client->read<FlagsResponse>(token(c.token), kFlagsPath,
                                           [](std::string_view b) { return decode_flags(b); });
    if (c.expected) {
      ASSERT_TRUE(std::holds_alternative<ErrorKind>(got));
      EXPECT_EQ(wire_name(std::get<ErrorKind>(got)), wire_name(*c.expected));
    } else {
      EXPECT_TRUE(std::holds_alternative<FlagsResponse>(got));
    }
  }
}

TEST_F(ApiClientTest, OversizeBodyIsCutAtTheLimit) {
  const standin::Fault big{.path = "/api/v1/metrics", .oversize_bytes = 3 * 1024 * 1024};
  server_.add_fault(big);

  auto body = fetch(kMetricsPath);
  ASSERT_TRUE(std::holds_alternative<std::string>(body)) << describe(body);
  EXPECT_EQ(std::get<std::string>(body).size(), kBodyLimit);

  server_.add_fault(big);
  auto client = ApiClient::create();
  ASSERT_TRUE(client);
  auto metrics =
      client->read<MetricsResponse>(token(standin::kReadToken), kMetricsPath,
                                    [](std::string_view b) { return decode_metrics(b); });
  ASSERT_TRUE(std::holds_alternative<ErrorKind>(metrics));
  EXPECT_EQ(std::get<ErrorKind>(metrics), ErrorKind::malformed_response);
}

TEST_F(ApiClientTest, NoAnswerOrStalledBodyIsOffline) {
  const std::pair<const char*, standin::Fault> cases[] = {
      {"never answers", {.path = "/api/v1/flags", .never_answer = true}},
      {"stalls mid-body", {.path = "/api/v1/flags", .stall_after_bytes = 64}},
      {"closes mid-body", {.path = "/api/v1/flags", .cut_short = true}},
  };
  for (const auto& [name, fault] : cases) {
    SCOPED_TRACE(name);
    only_fault(fault);
    auto got = fetch(kFlagsPath, standin::kReadToken, short_limits());
    EXPECT_EQ(describe(got), wire_name(ErrorKind::offline));
  }
}

TEST_F(ApiClientTest, FailedTlsHandshakeIsOffline) {
  // The stand-in speaks plain http, so no TLS session can be set up.
  BaseUrlOverride env("https://127.0.0.1:" + std::to_string(server_.port()));
  auto got = fetch(kAppsPath, standin::kReadToken, short_limits());
  EXPECT_EQ(describe(got), wire_name(ErrorKind::offline));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ApiClientTest, SlowHeadersWithinTheLimitAreStillRead) {
  const standin::Fault slow{.path = "/api/v1/apps", .delay_before_headers_ms = 200};
  server_.add_fault(slow);
  auto got = fetch(kAppsPath);
  EXPECT_TRUE(std::holds_alternative<std::string>(got)) << describe(got);
}

TEST_F(ApiClientTest, AuthorizationStaysOnTheOriginAcrossRedirects) {
  const std::string apps_on_localhost =
      "http://localhost:" + std::to_string(server_.port()) + "/api/v1/apps";
  struct Case {
    const char* name;
    std::string target;
    bool keeps_authorization;
  } cases[] = {
      {"same origin", server_.origin() + "/api/v1/apps", true},
      {"relative to the same origin", "/api/v1/apps", true},
      {"same origin through a dot segment", server_.origin() + "/api/v1/../v1/apps", true},
      {"another loopback host", apps_on_localhost, false},
      {"another host, scheme-relative",
       "//localhost:" + std::to_string(server_.port()) + "/api/v1/apps", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    only_fault({.path = "/api/v1/flags", .count = 1, .redirect_to = c.target});

    auto got = fetch(kFlagsPath);
    auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].authorization, "Bearer " + std::string(standin::kReadToken));
    EXPECT_EQ(seen[1].target, "/api/v1/apps");
    if (c.keeps_authorization) {
      EXPECT_EQ(seen[1].authorization, seen[0].authorization);
      EXPECT_TRUE(std::holds_alternative<std::string>(got)) << describe(got);
    } else {
      EXPECT_EQ(seen[1].authorization, "");
      EXPECT_TRUE(seen[1].host.starts_with("localhost")) << seen[1].host;
      // Without the token the stand-in refuses the request.
      EXPECT_EQ(describe(got), wire_name(ErrorKind::unauthorized));
    }
  }
}

TEST_F(ApiClientTest, AnotherPortOnTheSameHostDoesNotGetTheToken) {
  standin::Server other;
  ASSERT_TRUE(other.start());
  const standin::Fault redirect{.path = "/api/v1/flags",
                                .redirect_to = other.origin() + "/api/v1/flags"};
  server_.add_fault(redirect);

  auto got = fetch(kFlagsPath);
  EXPECT_EQ(describe(got), wire_name(ErrorKind::unauthorized));
  auto seen = other.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "");
}

// Each hop is judged from its URL before anything is resolved or opened.
// The socket seam shows what was opened; a loopback address nobody listens
// on (127.0.0.2) and another loopback name show that a followed hop does
// open a second socket, so the refused ones are told apart by the count.
TEST_F(ApiClientTest, RedirectToARefusedTargetOpensNoSocket) {
  const std::string port = std::to_string(server_.port());
  struct Case {
    const char* name;
    std::string location;
    ErrorKind expected;
    bool hop_opens_a_socket;
  } cases[] = {
      {"cloud metadata address", "http://169.254.169.254/latest/meta-data/", ErrorKind::offline,
       false},
      {"private address", "http://10.255.255.1:" + port + "/api/v1/apps", ErrorKind::offline,
       false},
      {"private address in v4-mapped form", "http://[::ffff:10.255.255.1]:" + port + "/api/v1/apps",
       ErrorKind::offline, false},
      {"this host's unspecified address", "http://0.0.0.0:" + port + "/api/v1/apps",
       ErrorKind::offline, false},
      {"loopback only as userinfo", "http://127.0.0.1:" + port + "@10.255.255.1/api/v1/apps",
       ErrorKind::offline, false},
      {"another scheme to loopback", "ftp://127.0.0.1:" + port + "/api/v1/apps", ErrorKind::offline,
       false},
      {"a local file", "file:///etc/passwd", ErrorKind::offline, false},
      {"a Location that does not parse", "http://[::1", ErrorKind::offline, false},
      {"loopback address nobody listens on", "http://127.0.0.2:" + port + "/api/v1/apps",
       ErrorKind::offline, true},
      {"another loopback name", "http://localhost:" + port + "/api/v1/apps",
       ErrorKind::unauthorized, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    only_fault({.path = "/api/v1/flags", .redirect_to = c.location});

    ClientLimits limits = short_limits();
    SocketLog sockets;
    sockets.attach(limits);
    auto got = fetch(kFlagsPath, standin::kReadToken, limits);
    EXPECT_EQ(describe(got), wire_name(c.expected));

    const auto peers = sockets.peers();
    ASSERT_FALSE(peers.empty());
    EXPECT_EQ(peers.front(), "127.0.0.1");
    if (c.hop_opens_a_socket)
      EXPECT_GE(peers.size(), 2u);
    else
      EXPECT_EQ(peers.size(), 1u) << peers.back();
    for (const auto& peer : peers) EXPECT_TRUE(is_loopback_text(peer)) << peer;
    EXPECT_EQ(server_.count("/api/v1/apps"), c.expected == ErrorKind::unauthorized ? 1u : 0u);
  }
}

// Limits small enough for a short test: each wait on the server stays well
// under the per-wait limit, so only the overall deadline can end the request.
ClientLimits deadline_limits(std::chrono::milliseconds deadline) {
  ClientLimits limits;
  limits.response_timeout = 1s;
  limits.body_timeout = 1s;
  limits.overall_deadline = deadline;
  return limits;
}

// Runs one fetch on its own thread and waits far longer than any bounded
// request could take; a read that never ends is cut off by stopping the
// stand-in and reported.
std::optional<std::variant<std::string, ErrorKind>> fetch_bounded(standin::Server& server,
                                                                  std::string_view path,
                                                                  ClientLimits limits) {
  auto running = std::async(std::launch::async, [path = std::string(path), limits] {
    auto client = ApiClient::create(limits);
    if (!client) return std::variant<std::string, ErrorKind>(std::string("<no client>"));
    return client->fetch(token(standin::kReadToken), path);
  });
  if (running.wait_for(30s) != std::future_status::ready) {
    server.stop();
    running.wait();
    return std::nullopt;
  }
  return running.get();
}

TEST_F(ApiClientTest, TrickledBodyEndsAtTheOverallDeadline) {
  struct Case {
    const char* name;
    std::optional<std::string> body;  // nothing: the full apps body (hundreds of bytes)
    std::optional<ErrorKind> expected;
  } cases[] = {
      // A byte every 300 ms never waits a second, so only the deadline ends it.
      {"long body", std::nullopt, ErrorKind::offline},
      // The same pace over a short body is done well inside the deadline.
      {"short body", R"({"apps":[]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    only_fault({.path = "/api/v1/apps", .body = c.body, .trickle_ms = c.body ? 50 : 300});

    auto got = fetch_bounded(server_, kAppsPath, deadline_limits(1500ms));
    ASSERT_TRUE(got) << "the read did not end";
    if (c.expected) {
      ASSERT_TRUE(std::holds_alternative<ErrorKind>(*got)) << describe(*got);
      EXPECT_EQ(std::get<ErrorKind>(*got), *c.expected);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(*got)) << describe(*got);
      EXPECT_EQ(std::get<std::string>(*got), *c.body);
    }
  }
}

TEST_F(ApiClientTest, SlowRedirectChainEndsAtTheOverallDeadline) {
  struct Case {
    const char* name;
    std::chrono::milliseconds deadline;
    bool arrives;
  } cases[] = {
      // Three hops of 600 ms each, then the answer: past a 1.5 s deadline ...
      {"past the deadline", 1500ms, false},
      // ... and read in full when the deadline leaves room for them.
      {"within the deadline", 20s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    only_fault({.path = "/api/v1/flags",
                .count = 3,
                .delay_before_headers_ms = 600,
                .redirect_to = server_.origin() + "/api/v1/flags"});

    auto got = fetch_bounded(server_, kFlagsPath, deadline_limits(c.deadline));
    ASSERT_TRUE(got) << "the read did not end";
    if (c.arrives) {
      EXPECT_TRUE(std::holds_alternative<std::string>(*got)) << describe(*got);
      EXPECT_EQ(server_.count("/api/v1/flags"), 4u);
    } else {
      ASSERT_TRUE(std::holds_alternative<ErrorKind>(*got)) << describe(*got);
      EXPECT_EQ(std::get<ErrorKind>(*got), ErrorKind::offline);
      EXPECT_LE(server_.count("/api/v1/flags"), 3u);
    }
  }
}

TEST_F(ApiClientTest, RedirectToPlainHttpOffLoopbackIsNotFollowed) {
  // 0.0.0.0 reaches this machine's own listener, so a followed redirect
  // would show up at the stand-in as a second request.
  const std::string this_host = "http://0.0.0.0:" + std::to_string(server_.port());
  const standin::Fault redirect{.path = "/api/v1/flags", .redirect_to = this_host + "/api/v1/apps"};
  server_.add_fault(redirect);

  auto got = fetch(kFlagsPath);
  EXPECT_EQ(describe(got), wire_name(ErrorKind::offline));
  EXPECT_EQ(server_.count("/api/v1/apps"), 0u);
}

TEST_F(ApiClientTest, EndlessRedirectsAreOffline) {
  const standin::Fault loop{.path = "/api/v1/flags",
                            .redirect_to = server_.origin() + "/api/v1/flags"};
  server_.add_fault(loop);
  auto got = fetch(kFlagsPath);
  EXPECT_EQ(describe(got), wire_name(ErrorKind::offline));
  EXPECT_EQ(server_.count("/api/v1/flags"), 11u);  // the first request and ten redirects
}

TEST_F(ApiClientTest, TokenThatCannotBeAHeaderValueIsNeverSent) {
  const std::string_view bad_tokens[] = {"lud_r_abc\nX-Evil: 1", "lud_r_abc\r",
                                         std::string_view("lud_r_\0x", 8)};
  for (std::string_view bad : bad_tokens) {
    auto got = fetch(kFlagsPath, bad);
    EXPECT_EQ(describe(got), wire_name(ErrorKind::offline));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ApiClientTest, OverridesThatMayNotCarryTheTokenAreOffline) {
  // A file the client could read if it ever spoke file: (a valid apps body).
  const auto dir =
      std::filesystem::temp_directory_path() / ("ludrix-api-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "api/v1");
  std::ofstream(dir / "api/v1/apps") << R"({"apps":[{"id":"leak","name":"Leak"}]})";

  const std::string port = std::to_string(server_.port());
  const std::string cases[] = {
      "not a url at all",       "://missing-scheme",
      "file://" + dir.string(), "ftp://127.0.0.1:" + port,
      "http://0.0.0.0:" + port,  // plain http off loopback (reaches this machine)
  };
  for (const auto& base : cases) {
    SCOPED_TRACE(base);
    BaseUrlOverride env(base);
    auto got = fetch(kAppsPath);
    EXPECT_EQ(describe(got), wire_name(ErrorKind::offline));
  }
  EXPECT_TRUE(server_.requests().empty());
  std::filesystem::remove_all(dir);
}

TEST_F(ApiClientTest, OverrideIsTrimmedAndKeepsItsPathPrefix) {
  {
    BaseUrlOverride env("  " + server_.origin() + "///\n");
    auto got = fetch(kAppsPath);
    EXPECT_TRUE(std::holds_alternative<std::string>(got)) << describe(got);
  }
  {
    BaseUrlOverride env(server_.origin() + "/tenant/");
    (void)fetch(kAppsPath);
  }
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v1/apps");
  EXPECT_EQ(seen[1].target, "/tenant/api/v1/apps");
}

TEST(CheckTarget, JudgesEachUrlByItsParsedSchemeAndHost) {
  using enum Target;
  struct Case {
    std::string url;
    Target expected;
  } cases[] = {
      // https goes anywhere, whatever the case of the scheme.
      {"https://ludrix.app", tls},
      {"HTTPS://Example.COM/x", tls},
      {"https://user:pw@ludrix.app:8443/api", tls},
      {"https://169.254.169.254/", tls},
      {"https://[2001:db8::1]:8443/", tls},
      // Plain http to a loopback host.
      {"http://127.0.0.1:8080/api/v1/apps", loopback_http},
      {"http://127.255.255.254/", loopback_http},
      {"http://localhost/", loopback_http},
      {"HTTP://LOCALHOST:80/x", loopback_http},
      {"http://[::1]:8080/", loopback_http},
      {"http://[0:0:0:0:0:0:0:1]/", loopback_http},
      {"http://[::1%25lo]:8080/", loopback_http},
      {"http://[::ffff:127.0.0.1]/", loopback_http},
      {"http://[::ffff:7f00:1]/", loopback_http},
      // Numeric forms the URL parser turns into 127.0.0.1, where curl connects.
      {"http://0x7f.1/", loopback_http},
      {"http://2130706433/", loopback_http},
      {"http://017700000001/", loopback_http},
      {"http://127.1/", loopback_http},
      {"http://%31%32%37.0.0.1/", loopback_http},
      {"http://user:pw@127.0.0.1/", loopback_http},
      {"http://127.0.0.1#@10.0.0.1/", loopback_http},  // the rest is a fragment
      // Plain http anywhere else.
      {"http://10.255.255.1/", refused},
      {"http://169.254.169.254/latest/meta-data/", refused},
      {"http://128.0.0.1/", refused},
      {"http://126.255.255.255/", refused},
      {"http://0.0.0.0:8080/", refused},
      {"http://0/", refused},  // 0.0.0.0
      {"http://ludrix.app/", refused},
      {"http://127.0.0.1@10.0.0.1/", refused},  // loopback only as userinfo
      {"http://localhost:80@169.254.169.254/", refused},
      {"http://10.0.0.1#@127.0.0.1/", refused},
      {"http://localhost./", refused},  // a name that goes to the resolver
      {"http://localhost.localdomain/", refused},
      {"http://app.localhost/", refused},
      {"http://127.0.0.1.nip.io/", refused},
      {"http://127.0.0.1./", refused},
      {"http://127\u30020\u30020\u30021/",
       refused},  // ideographic full stops: not a numeric host here
      {"http://[::]/", refused},
      {"http://[::2]/", refused},
      {"http://[::127.0.0.1]/", refused},  // IPv4-compatible, not loopback
      {"http://[::ffff:10.0.0.1]/", refused},
      {"http://[64:ff9b::7f00:1]/", refused},
      {"http://[fe80::1%25lo]/", refused},
      {"http://127.0.0.1%mm1/", refused},  // a host name to the resolver, not a zone
      // Other schemes, even to loopback.
      {"ftp://127.0.0.1/", refused},
      {"file:///etc/passwd", refused},
      {"ws://127.0.0.1/", refused},
      {"gopher://localhost/", refused},
      {"dict://127.0.0.1:11211/", refused},
      // No usable URL or no host.
      {"", refused},
      {"not a url", refused},
      {"://missing-scheme", refused},
      {"localhost:8080/x", refused},
      {"127.0.0.1/api", refused},
      {"http://", refused},
      {"https://", refused},
      {"http://:8080/", refused},
      {"http:///api/v1/apps", refused},  // "api" is taken as the host: not loopback
      {"http://[::1", refused},
      {"http://127.0.0.1:99999/", refused},
      {std::string("http://127.0.0.1\0@10.0.0.1/", 27), refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_target(c.url), c.expected) << '"' << c.url << '"';
  }
}

TEST(BaseUrl, ResolvesTheOverride) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {"unset", std::nullopt, "https://ludrix.app"},
      {"empty", "", "https://ludrix.app"},
      {"only spaces", "   \t ", "https://ludrix.app"},
      {"only slashes", "///", "https://ludrix.app"},
      {"slashes are stripped after trimming", "  / / ", "/ "},
      {"plain origin", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"spaces and three trailing slashes", "  http://127.0.0.1:8080///  ",
       "http://127.0.0.1:8080"},
      {"path prefix kept", "https://example.test/base/", "https://example.test/base"},
      {"unicode white space trimmed", "\u3000\u00a0https://example.test/\u2003",
       "https://example.test"},
      {"not valid UTF-8", "https://example.test/\xff", "https://ludrix.app"},
      {"not a URL, used unchanged", " not a url ", "not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseUrlOverride env(c.value);
    EXPECT_EQ(base_url(), c.expected);
  }
}

}  // namespace
}  // namespace ludrix
