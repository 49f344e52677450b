// The HTTP side of a read, on libcurl. One easy handle per client, so the
// four requests of a full read share a connection.
//
// The base URL comes from the environment, so it is outside input that
// decides where the token goes: only http and https are spoken, plain http
// only to a loopback host. Redirects are followed here rather than by curl,
// so every hop is judged by the same rule before any socket is opened for
// it, and the Authorization header goes only to the origin of the first URL.
// An https hop goes through the proxy the desktop names for it, as a CONNECT
// tunnel, so the token travels inside TLS only; plain http never does.
#include "read/api_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app_config.h"
#include "common/cloexec.h"
#include "common/secure_wipe.h"
#include "common/text.h"
#include "read/proxy_url.h"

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

// Redirects followed in a row before the request is given up as offline.
constexpr int kMaxRedirects = 10;

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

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
      if (node->data != nullptr) secure_wipe(node->data, std::strlen(node->data));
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

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

bool is_loopback_v6(const in6_addr& v6) {
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// A numeric host as the URL parser gives it ("127.0.0.1", "[::1]").
bool is_loopback_address(std::string_view text) {
  std::string address(text);
  if (!address.empty() && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  // A zone index belongs to IPv6 literals only. "127.0.0.1%x" is a host
  // name, which would be looked up in DNS: never loopback.
  if (auto zone = address.find('%'); zone != std::string::npos) {
    if (address.find(':') == std::string::npos) return false;
    address.resize(zone);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && is_loopback_v6(v6);
}

bool is_loopback_host(std::string_view host) {
  return iequals(host, "localhost") || is_loopback_address(host);
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlString owned(raw);
  return std::string(owned.get());
}

Target judge(CURLU* url) {
  const auto scheme = url_part(url, CURLUPART_SCHEME);
  const auto host = url_part(url, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return Target::refused;
  if (iequals(*scheme, "https")) return Target::tls;
  if (iequals(*scheme, "http") && is_loopback_host(*host)) return Target::loopback_http;
  return Target::refused;
}

// Scheme, host and port (the scheme's default when none is written): the
// Authorization header goes to this triple of the first URL and no other.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(CURLU* url) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  auto host = url_part(url, CURLUPART_HOST);
  auto port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{lower(*scheme), lower(*host), *port};
}

// The address a socket is about to be opened to, as text, and whether it is
// loopback. curl's address buffer holds addrlen bytes, more than sockaddr.
struct Peer {
  std::string text;
  bool loopback = false;
};

Peer describe_peer(const curl_sockaddr& address) {
  sockaddr_storage storage{};
  std::memcpy(&storage, &address.addr, std::min<std::size_t>(address.addrlen, sizeof storage));
  char text[INET6_ADDRSTRLEN] = "";
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, (ntohl(v4.sin_addr.s_addr) >> 24) == 127};
  }
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return {text, is_loopback_v6(v6.sin6_addr)};
  }
  return {};
}

// RFC 9110 field-value characters: visible ASCII, space, tab and obs-text.
// A CR or LF would split the request; other controls are refused outright.
bool fits_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

std::string_view trim_field(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

}  // namespace

Target check_target(std::string_view url) {
  // A NUL would end the text curl sees before the text judged here.
  if (url.find('\0') != std::string_view::npos) return Target::refused;
  CurlUrl parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return Target::refused;
  return judge(parsed.get());
}

// One request of a fetch (the first URL or one redirect hop); what it has
// seen is reset before each.
struct ApiClient::Impl {
  CurlEasy curl;
  ClientLimits limits;

  Target hop_target = Target::refused;
  std::string body;
  bool cut_at_limit = false;
  bool refused_peer = false;
  int final_status = 0;  // 0 until a final (non-1xx) header block has ended
  int block_status = 0;  // status line of the header block being read
  std::optional<std::string> block_location;
  std::string location;  // of the final header block, when it had one
  Clock::time_point hop_start;
  Clock::time_point last_byte;

  void reset(Target target) {
    hop_target = target;
    body.clear();
    cut_at_limit = false;
    refused_peer = false;
    final_status = 0;
    block_status = 0;
    block_location.reset();
    location.clear();
    hop_start = last_byte = Clock::now();
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Impl*>(self_ptr);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    self.last_byte = Clock::now();
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 200 OK" or "HTTP/2 200": the code follows the first space.
      self.block_status = 0;
      self.block_location.reset();
      if (auto sp = line.find(' '); sp != std::string_view::npos) {
        for (std::size_t i = sp + 1;
             i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
          self.block_status = self.block_status * 10 + (line[i] - '0');
      }
      return n;
    }
    if (line.size() >= 9 && iequals(line.substr(0, 9), "location:")) {
      if (!self.block_location) self.block_location = std::string(trim_field(line.substr(9)));
      return n;
    }
    if (line != "\r\n" && line != "\n") return n;

    // End of one header block.
    const int status = self.block_status;
    if (status >= 100 && status < 200) return n;
    self.final_status = status;
    if (self.block_location) self.location = *self.block_location;
    // Only a 200 has a body worth reading; a redirect is followed from its
    // headers, anything else is classified by its status alone.
    return status == 200 ? n : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Impl*>(self_ptr);
    const std::size_t n = size * count;
    self.last_byte = Clock::now();
    if (self.final_status != 200) return 0;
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
  // it enforce "10 s per wait" (curl's low-speed limit cannot). The overall
  // deadline is curl's own timeout, set per hop to the time that is left.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& self = *static_cast<Impl*>(self_ptr);
    const auto now = Clock::now();
    if (self.final_status == 0) return now - self.hop_start > self.limits.response_timeout;
    return now - self.last_byte > self.limits.body_timeout;
  }

  // Before any connect(): a plain-http hop may only reach a loopback address,
  // whatever its name said.
  static curl_socket_t on_open_socket(void* self_ptr, curlsocktype purpose,
                                      curl_sockaddr* address) {
    auto& self = *static_cast<Impl*>(self_ptr);
    if (purpose != CURLSOCKTYPE_IPCXN || address == nullptr) return CURL_SOCKET_BAD;
    const Peer peer = describe_peer(*address);
    const bool ok = self.hop_target == Target::tls ||
                    (self.hop_target == Target::loopback_http && peer.loopback);
    if (!ok) {
      self.refused_peer = true;
      return CURL_SOCKET_BAD;
    }
    if (self.limits.on_socket_open) self.limits.on_socket_open(peer.text);
    return socket_cloexec(address->family, address->socktype, address->protocol);
  }
};

ApiClient::ApiClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

std::optional<ApiClient> ApiClient::create(ClientLimits limits) {
  global_init_once();
  auto impl = std::make_unique<Impl>();
  impl->limits = std::move(limits);
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return std::nullopt;
  CURL* c = impl->curl.get();
  const std::string agent(config::kUserAgent);
  const auto connect_ms = static_cast<long>(impl->limits.response_timeout.count());
  bool ok =
      curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      // Redirects are followed by fetch, hop by hop.
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      // The proxy is set per request from the resolver, "" for none:
      // curl's own reading of the proxy variables never reroutes the
      // token, and the resolver's answer is not second-guessed by
      // no_proxy either.
      curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_NOPROXY, "") == CURLE_OK &&
      // Through an http(s) proxy every request tunnels (CONNECT), so the
      // proxy sees only the host and port; headers set for the server
      // (Authorization) never go into the CONNECT request.
      curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROXYHEADER, nullptr) == CURLE_OK &&
      // The proxy's answer to CONNECT is not the server's: a refused
      // tunnel (407, 403) must read as no answer, not as a status.
      curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      // Credentials in the proxy URL go to the proxy in whichever
      // scheme it asks for.
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY)) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::on_header) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HEADERDATA, impl.get()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::on_body) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEDATA, impl.get()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, impl.get()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open_socket) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, impl.get()) == CURLE_OK;
  if (ok && !impl->limits.ca_file.empty()) {
    ok = curl_easy_setopt(c, CURLOPT_CAINFO, impl->limits.ca_file.c_str()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  if (!ok) return std::nullopt;
  return ApiClient(std::move(impl));
}

std::variant<std::string, ErrorKind> ApiClient::fetch(const SecretString& token,
                                                      std::string_view path) {
  Impl& s = *impl_;
  const Clock::time_point deadline = Clock::now() + s.limits.overall_deadline;
  // A token that cannot be a header value is never sent.
  if (!fits_header_value(token.view())) return ErrorKind::offline;

  const std::string wanted = base_url() + std::string(path);
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, wanted.c_str(), 0) != CURLUE_OK)
    return ErrorKind::offline;
  const std::optional<Origin> origin = origin_of(url.get());
  if (!origin) return ErrorKind::offline;

  HeaderList auth;
  {
    // Sized up front so no reallocation leaves a stray copy of the token.
    constexpr std::string_view kPrefix = "Authorization: Bearer ";
    std::string line;
    line.reserve(kPrefix.size() + token.size());
    line.append(kPrefix).append(token.view());
    auth.reset(curl_slist_append(nullptr, line.c_str()));
    secure_wipe(line);
  }
  if (!auth) return ErrorKind::offline;

  for (int redirects = 0;; ++redirects) {
    // Judged before curl sees it: a refused hop never resolves or connects.
    const Target target = judge(url.get());
    if (target == Target::refused) return ErrorKind::offline;
    const auto text = url_part(url.get(), CURLUPART_URL);
    if (!text) return ErrorKind::offline;
    // Per hop, after the hop was judged: an https hop goes the way the
    // desktop names for its URL; a plain-http hop (loopback) always direct.
    // The lookup (a PAC file may be run) counts against the deadline.
    ProxyRoute route{ProxyRoute::Kind::direct, SecretString()};
    if (target == Target::tls && s.limits.proxies) route = s.limits.proxies->route_for(*text);
    // A route this client cannot follow is no way out either: offline,
    // never around the proxy.
    if (route.kind == ProxyRoute::Kind::unusable ||
        (route.kind == ProxyRoute::Kind::proxy && !speakable_proxy_url(route.url.view())))
      return ErrorKind::offline;
    if (route.kind == ProxyRoute::Kind::direct) route.url = SecretString();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ErrorKind::offline;
    // The token goes to the first URL's origin only, as curl itself would
    // have done: not to another scheme, host or port.
    curl_slist* headers = origin_of(url.get()) == origin ? auth.get() : nullptr;

    s.reset(target);
    CURL* c = s.curl.get();
    CURLcode result = CURLE_FAILED_INIT;
    if (curl_easy_setopt(c, CURLOPT_URL, text->c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_PROXY, route.url.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) == CURLE_OK) {
      result = curl_easy_perform(c);
    }
    // The list is freed (and wiped) at the end; curl must not keep pointing
    // at it. curl's copy of the proxy URL (credentials and all) goes now too.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (s.refused_peer) return ErrorKind::offline;

    const int status = s.final_status;
    if (status >= 300 && status < 400 && !s.location.empty()) {
      if (redirects == kMaxRedirects) return ErrorKind::offline;
      // Resolved against the URL it came from, the way curl resolves one.
      if (curl_url_set(url.get(), CURLUPART_URL, s.location.c_str(),
                       CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return ErrorKind::offline;
      continue;
    }

    std::string body = std::move(s.body);
    s.body = std::string();
    if (status == 0) return ErrorKind::offline;  // no answer at all
    if (status == 401) return ErrorKind::unauthorized;
    if (status == 403) return ErrorKind::forbidden;
    if (status != 200) return ErrorKind::server_error;
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && s.cut_at_limit))
      return ErrorKind::offline;  // the body did not arrive whole
    return body;
  }
}

}  // namespace ludrix
