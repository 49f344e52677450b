// The HTTP client against the stand-in service on loopback: status mapping,
// the body limit, time limits, redirects, the base URL and what may never be
// sent where.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "read/api_client.h"
#include "read/records.h"
#include "standin/standin.h"

namespace ludrix {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEnv = "LUDRIX_TRAY_BASE_URL";

// Sets (or unsets) the base URL override for one test and puts it back.
class EnvOverride {
 public:
  explicit EnvOverride(std::optional<std::string> value) {
    if (const char* old = std::getenv(kEnv)) saved_ = old;
    set(value);
  }
  ~EnvOverride() { set(saved_); }
  static void set(const std::optional<std::string>& value) {
    if (value) setenv(kEnv, value->c_str(), 1);
    else unsetenv(kEnv);
  }

 private:
  std::optional<std::string> saved_;
};

SecretString token(std::string_view text) { return SecretString(text); }

// Short limits so that the waiting cases end quickly; the program uses the defaults.
ClientLimits short_limits() {
  ClientLimits limits;
  limits.response_timeout = 300ms;
  limits.body_timeout = 300ms;
  return limits;
}

class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    env_.emplace(server_.origin());
  }

  std::variant<std::string, ErrorKind> fetch(std::string_view path,
                                             std::string_view tok = standin::kReadToken,
                                             ClientLimits limits = {}) {
    auto client = ApiClient::create(limits);
    if (!client) return std::string("<no client>");
    return client->fetch(token(tok), path);
  }

  standin::Server server_;
  std::optional<EnvOverride> env_;
};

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
  EXPECT_EQ(seen[0].user_agent, "ludrix-tray/1.0.1");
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
  auto status = [](int code) {
    standin::Fault f;
    f.path = "/api/v1/flags";
    f.status = code;
    return f;
  };
  standin::Fault not_json;
  not_json.path = "/api/v1/flags";
  not_json.body = "<html>maintenance</html>";
  standin::Fault empty_ok;
  empty_ok.path = "/api/v1/flags";
  empty_ok.body = "";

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
  standin::Fault big;
  big.path = "/api/v1/metrics";
  big.oversize_bytes = 3 * 1024 * 1024;
  server_.add_fault(big);

  auto body = fetch(kMetricsPath);
  ASSERT_TRUE(std::holds_alternative<std::string>(body)) << describe(body);
  EXPECT_EQ(std::get<std::string>(body).size(), kBodyLimit);

  server_.add_fault(big);
  auto client = ApiClient::create();
  ASSERT_TRUE(client);
  auto metrics = client->read<MetricsResponse>(token(standin::kReadToken), kMetricsPath,
                                               [](std::string_view b) { return decode_metrics(b); });
  ASSERT_TRUE(std::holds_alternative<ErrorKind>(metrics));
  EXPECT_EQ(std::get<ErrorKind>(metrics), ErrorKind::malformed_response);
}

TEST_F(ApiClientTest, NoAnswerOrStalledBodyIsOffline) {
  standin::Fault silent;
  silent.path = "/api/v1/flags";
  silent.never_answer = true;
  standin::Fault stalled;
  stalled.path = "/api/v1/flags";
  stalled.stall_after_bytes = 64;
  standin::Fault cut;
  cut.path = "/api/v1/flags";
  cut.cut_short = true;

  for (const auto& [name, fault] : {std::pair{"never answers", silent},
                                    std::pair{"stalls mid-body", stalled},
                                    std::pair{"closes mid-body", cut}}) {
    SCOPED_TRACE(name);
    server_.clear_faults();
    server_.add_fault(fault);
    auto got = fetch(kFlagsPath, standin::kReadToken, short_limits());
    ASSERT_TRUE(std::holds_alternative<ErrorKind>(got)) << describe(got);
    EXPECT_EQ(std::get<ErrorKind>(got), ErrorKind::offline);
  }
}

TEST_F(ApiClientTest, FailedTlsHandshakeIsOffline) {
  // The stand-in speaks plain http, so no TLS session can be set up.
  EnvOverride env("https://127.0.0.1:" + std::to_string(server_.port()));
  auto got = fetch(kAppsPath, standin::kReadToken, short_limits());
  ASSERT_TRUE(std::holds_alternative<ErrorKind>(got)) << describe(got);
  EXPECT_EQ(std::get<ErrorKind>(got), ErrorKind::offline);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ApiClientTest, SlowHeadersWithinTheLimitAreStillRead) {
  standin::Fault slow;
  slow.path = "/api/v1/apps";
  slow.delay_before_headers_ms = 200;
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
      {"another loopback host", apps_on_localhost, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_faults();
    server_.clear_requests();
    standin::Fault redirect;
    redirect.path = "/api/v1/flags";
    redirect.count = 1;
    redirect.redirect_to = c.target;
    server_.add_fault(redirect);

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
      ASSERT_TRUE(std::holds_alternative<ErrorKind>(got));
      EXPECT_EQ(std::get<ErrorKind>(got), ErrorKind::unauthorized);
    }
  }
}

TEST_F(ApiClientTest, RedirectToPlainHttpOffLoopbackIsNotFollowed) {
  // 0.0.0.0 reaches this machine's own listener, so a followed redirect
  // would show up at the stand-in as a second request.
  standin::Fault redirect;
  redirect.path = "/api/v1/flags";
  redirect.redirect_to = "http://0.0.0.0:" + std::to_string(server_.port()) + "/api/v1/apps";
  server_.add_fault(redirect);

  auto got = fetch(kFlagsPath);
  ASSERT_TRUE(std::holds_alternative<ErrorKind>(got)) << describe(got);
  EXPECT_EQ(std::get<ErrorKind>(got), ErrorKind::offline);
  EXPECT_EQ(server_.count("/api/v1/apps"), 0u);
}

TEST_F(ApiClientTest, EndlessRedirectsAreOffline) {
  standin::Fault loop;
  loop.path = "/api/v1/flags";
  loop.redirect_to = server_.origin() + "/api/v1/flags";
  server_.add_fault(loop);
  auto got = fetch(kFlagsPath);
  ASSERT_TRUE(std::holds_alternative<ErrorKind>(got)) << describe(got);
  EXPECT_EQ(std::get<ErrorKind>(got), ErrorKind::offline);
  EXPECT_EQ(server_.count("/api/v1/flags"), 11u);  // the first request and ten redirects
}

TEST_F(ApiClientTest, TokenThatCannotBeAHeaderValueIsNeverSent) {
  const std::string_view bad_tokens[] = {"lud_r_abc\nX-Evil: 1", "lud_r_abc\r",
                                         std::string_view("lud_r_\0x", 8)};
  for (std::string_view bad : bad_tokens) {
    auto got = fetch(kFlagsPath, bad);
    ASSERT_TRUE(std::holds_alternative<ErrorKind>(got));
    EXPECT_EQ(std::get<ErrorKind>(got), ErrorKind::offline);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ApiClientTest, OverridesThatMayNotCarryTheTokenAreOffline) {
  // A file the client could read if it ever spoke file: (a valid apps body).
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ludrix-api-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "api/v1");
  std::ofstream(dir / "api/v1/apps") << R"({"apps":[{"id":"leak","name":"Leak"}]})";

  const std::string port = std::to_string(server_.port());
  const std::string cases[] = {
      "not a url at all",
      "://missing-scheme",
      "file://" + dir.string(),
      "ftp://127.0.0.1:" + port,
      "http://0.0.0.0:" + port,  // plain http off loopback (reaches this machine)
  };
  for (const auto& base : cases) {
    SCOPED_TRACE(base);
    EnvOverride env(base);
    auto got = fetch(kAppsPath);
    ASSERT_TRUE(std::holds_alternative<ErrorKind>(got)) << describe(got);
    EXPECT_EQ(std::get<ErrorKind>(got), ErrorKind::offline);
  }
  EXPECT_TRUE(server_.requests().empty());
  std::filesystem::remove_all(dir);
}

TEST_F(ApiClientTest, OverrideIsTrimmedAndKeepsItsPathPrefix) {
  {
    EnvOverride env("  " + server_.origin() + "///\n");
    auto got = fetch(kAppsPath);
    EXPECT_TRUE(std::holds_alternative<std::string>(got)) << describe(got);
  }
  {
    EnvOverride env(server_.origin() + "/tenant/");
    (void)fetch(kAppsPath);
  }
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v1/apps");
  EXPECT_EQ(seen[1].target, "/tenant/api/v1/apps");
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
    EnvOverride env(c.value);
    EXPECT_EQ(base_url(), c.expected);
  }
}

}  // namespace
}  // namespace ludrix
