// The HTTP side of a read, on libcurl. One easy handle per client, so the
// four requests of a full read share a connection.
//
// The base URL comes from the environment, so it is outside input that
// decides where the token goes: only http and https are spoken (redirects
// included), plain http only to a loopback host, and every request is
// checked again just before it is sent, so a redirect cannot carry the token
// somewhere the first URL could not.
#include "read/api_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app_config.h"
#include "common/text.h"

namespace ludrix {

std::string base_url() {
  const char* raw = std::getenv(std::string(config::kBaseUrlEnv).c_str());
  if (raw == nullptr || !is_valid_utf8(raw)) return std::string(config::kDefaultOrigin);
  std::string_view value = trim_space(raw);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  if (value.empty()) return std::string(config::kDefaultOrigin);
  return std::string(value);
}

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// The Authorization line lives in this list: its bytes are wiped before the
// list goes back to the allocator.
struct HeaderListDeleter {
  void operator()(curl_slist* list) const {
    for (curl_slist* node = list; node != nullptr; node = node->next) {
      if (node->data == nullptr) continue;
      volatile char* p = node->data;
      for (std::size_t i = 0, n = std::strlen(node->data); i < n; ++i) p[i] = 0;
    }
    curl_slist_free_all(list);
  }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_loopback_address(std::string_view text) {
  std::string address(text);
  if (!address.empty() && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  if (auto zone = address.find('%'); zone != std::string::npos) address.resize(zone);
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool is_loopback_host(std::string_view host) {
  return iequals(host, "localhost") || is_loopback_address(host);
}

// Where a request with the token may go: https anywhere, plain http only to
// loopback, nothing else and nothing that does not parse.
enum class Target { refused, tls, loopback_http };

Target classify_target(const char* url) {
  CurlUrl parsed(curl_url());
  if (!parsed || url == nullptr || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK)
    return Target::refused;
  char* scheme_raw = nullptr;
  char* host_raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK) return Target::refused;
  CurlString scheme(scheme_raw);
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host_raw, 0) != CURLUE_OK) return Target::refused;
  CurlString host(host_raw);
  if (iequals(scheme.get(), "https")) return Target::tls;
  if (iequals(scheme.get(), "http") && is_loopback_host(host.get())) return Target::loopback_http;
  return Target::refused;
}

// RFC 9110 field-value characters: visible ASCII, space, tab and obs-text.
// A CR or LF would split the request; other controls are refused outright.
bool fits_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

}  // namespace

// What one transfer has seen so far; reset before each request.
struct ApiClient::Impl {
  CURL* curl = nullptr;
  ClientLimits limits;

  std::string body;
  bool cut_at_limit = false;
  int final_status = 0;  // 0 until a final (non-1xx, not followed) status is seen
  int block_status = 0;  // status line of the header block being read
  bool block_has_location = false;
  bool refused_target = false;
  Clock::time_point phase_start;  // start of the request or of the latest redirect hop
  Clock::time_point last_byte;

  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  void reset() {
    body.clear();
    cut_at_limit = false;
    final_status = 0;
    block_status = 0;
    block_has_location = false;
    refused_target = false;
    phase_start = last_byte = Clock::now();
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Impl*>(self_ptr);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    self.last_byte = Clock::now();
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 200 OK" or "HTTP/2 200": the code follows the first space.
      self.block_status = 0;
      self.block_has_location = false;
      if (auto sp = line.find(' '); sp != std::string_view::npos) {
        for (std::size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
          self.block_status = self.block_status * 10 + (line[i] - '0');
      }
      return n;
    }
    if (line.size() >= 9 && iequals(line.substr(0, 9), "location:")) {
      self.block_has_location = true;
      return n;
    }
    if (line != "\r\n" && line != "\n") return n;

    // End of one header block.
    const int status = self.block_status;
    if (status >= 100 && status < 200) return n;
    if (status >= 300 && status < 400 && self.block_has_location) {
      // curl follows it (or fails with too many redirects); the next request
      // gets its own time to answer.
      self.phase_start = Clock::now();
      return n;
    }
    self.final_status = status;
    // A non-200 answer is classified by its status alone: stop before its body.
    return status == 200 ? n : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Impl*>(self_ptr);
    const std::size_t n = size * count;
    self.last_byte = Clock::now();
    if (self.final_status != 200) {
      // A body without a header block we classified (a 3xx curl chose not to
      // follow): look at the status curl saw and do not read it.
      long code = 0;
      curl_easy_getinfo(self.curl, CURLINFO_RESPONSE_CODE, &code);
      if (code != 200) {
        self.final_status = static_cast<int>(code);
        return 0;
      }
      self.final_status = 200;
    }
    const std::size_t room = self.limits.body_limit - self.body.size();
    if (n > room) {
      // The rest is never read. The short count makes curl stop with a write
      // error, which the flag turns back into a complete read.
      self.body.append(data, room);
      self.cut_at_limit = true;
      return room;
    }
    self.body.append(data, n);
    return n;
  }

  // Runs about once a second even while nothing arrives, which is what lets
  // it enforce "10 s per wait" (curl's low-speed limit cannot).
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& self = *static_cast<Impl*>(self_ptr);
    const auto now = Clock::now();
    if (self.final_status == 0) return now - self.phase_start > self.limits.response_timeout;
    return now - self.last_byte > self.limits.body_timeout;
  }

  // Just before each request goes out, the first and every redirect hop.
  static int on_prereq(void* self_ptr, char* primary_ip, char*, int, int) {
    auto& self = *static_cast<Impl*>(self_ptr);
    char* url = nullptr;
    curl_easy_getinfo(self.curl, CURLINFO_EFFECTIVE_URL, &url);
    const Target target = classify_target(url);
    // Plain http: the peer itself must be loopback too, whatever the name said.
    const bool ok = target == Target::tls ||
                    (target == Target::loopback_http && primary_ip != nullptr &&
                     is_loopback_address(primary_ip));
    if (!ok) self.refused_target = true;
    return ok ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
  }
};

ApiClient::ApiClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

std::optional<ApiClient> ApiClient::create(ClientLimits limits) {
  global_init_once();
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return std::nullopt;
  CURL* c = impl->curl;
  const std::string agent(config::kUserAgent);
  const auto connect_ms = static_cast<long>(limits.response_timeout.count());
  bool ok = curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            // The base URL variable is the only run-time setting: proxy
            // variables in the environment do not reroute the token.
            curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::on_header) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERDATA, impl.get()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::on_body) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEDATA, impl.get()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_XFERINFODATA, impl.get()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Impl::on_prereq) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PREREQDATA, impl.get()) == CURLE_OK;
  if (!ok) return std::nullopt;
  return ApiClient(std::move(impl));
}

std::variant<std::string, ErrorKind> ApiClient::fetch(const SecretString& token,
                                                      std::string_view path) {
  Impl& s = *impl_;
  // A token that cannot be a header value is never sent.
  if (!fits_header_value(token.view())) return ErrorKind::offline;

  // Parse and check the URL before connecting anywhere; curl then gets the
  // normalised form so it sends exactly what was checked.
  const std::string wanted = base_url() + std::string(path);
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, wanted.c_str(), 0) != CURLUE_OK)
    return ErrorKind::offline;
  char* url_raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &url_raw, 0) != CURLUE_OK) return ErrorKind::offline;
  CurlString url(url_raw);
  if (classify_target(url.get()) == Target::refused) return ErrorKind::offline;

  HeaderList headers;
  {
    // Sized up front so no reallocation leaves a stray copy of the token.
    constexpr std::string_view kPrefix = "Authorization: Bearer ";
    std::string line;
    line.reserve(kPrefix.size() + token.size());
    line.append(kPrefix).append(token.view());
    headers.reset(curl_slist_append(nullptr, line.c_str()));
    volatile char* p = line.data();
    for (std::size_t i = 0; i < line.size(); ++i) p[i] = 0;
  }
  if (!headers) return ErrorKind::offline;

  s.reset();
  CURLcode result = CURLE_FAILED_INIT;
  if (curl_easy_setopt(s.curl, CURLOPT_URL, url.get()) == CURLE_OK &&
      curl_easy_setopt(s.curl, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK) {
    result = curl_easy_perform(s.curl);
  }
  // The list is freed (and wiped) below; curl must not keep pointing at it.
  curl_easy_setopt(s.curl, CURLOPT_HTTPHEADER, nullptr);
  headers.reset();

  std::string body = std::move(s.body);
  s.body = std::string();
  if (s.refused_target) return ErrorKind::offline;

  int status = s.final_status;
  if (status == 0 && result == CURLE_OK) {
    long code = 0;
    curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
  }
  if (status == 0) return ErrorKind::offline;  // no answer at all
  if (status == 401) return ErrorKind::unauthorized;
  if (status == 403) return ErrorKind::forbidden;
  if (status != 200) return ErrorKind::server_error;
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && s.cut_at_limit))
    return ErrorKind::offline;  // the body did not arrive whole
  return body;
}

}  // namespace ludrix
