// The stand-in's HTTP side: the four read paths behind bearer tokens, faults
// on demand, the request log, and a small control interface under
// /_standin/ for scripts that drive a running stand-in from outside.
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "standin/faults.h"
#include "standin/json_text.h"
#include "standin/standin.h"
#include "standin/wire.h"
#include "standin/workspace.h"

namespace ludrix::standin {
namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kControlPrefix = "/_standin/";
constexpr std::size_t kLogLimit = 10000;  // a long demo run must not grow without bound

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply json_reply(int status, std::string body) { return Reply{status, std::move(body), {}}; }

Reply error_reply(int status, std::string_view code, std::string_view message) {
  Body body;
  body.w().StartObject();
  body.member("error", code).member("message", message);
  body.w().EndObject();
  return json_reply(status, body.text());
}

// Statuses that carry no body by definition.
bool bodiless(int status) { return status < 200 || status == 204 || status == 304; }

std::string oversize_body(std::size_t size) {
  // Looks like the start of a metrics body and never closes, so a client that
  // cuts it at its limit sees incomplete JSON.
  std::string body = R"({"from":"2020-01-01","to":"2020-03-30","series":{"atlas":{"growth.dau":[)";
  body.reserve(size + 64);
  for (unsigned i = 0; body.size() < size; ++i)
    body += R"({"date":"2020-01-01","value":)" + std::to_string(4000 + i % 997) + "},";
  body.resize(size);
  return body;
}

int days_param(const httplib::Request& req) {
  if (!req.has_param("days")) return 0;
  const std::string v = req.get_param_value("days");
  int days = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), days);
  return ec == std::errc{} && end == v.data() + v.size() && days > 0 ? days : 0;
}

}  // namespace

struct Server::Impl {
  explicit Impl(Options o)
      : options(std::move(o)),
        workspace(options.seed, options.served_days, options.apps, options.metrics, options.days) {}

  Options options;
  Workspace workspace;
  FaultBook faults;
  // An SSLServer when the options name a certificate; plain http otherwise.
  std::unique_ptr<httplib::Server> http;
  std::thread thread;
  int port = -1;
  bool started = false;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  mutable std::mutex log_mutex;
  std::vector<SeenRequest> log;
  std::map<std::string, std::size_t, std::less<>> counts;

  // Waits until `until`, stop() or the client hanging up; true only when the
  // full wait elapsed and the exchange should go on.
  bool wait(int fd, std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(stop_mutex);
    for (;;) {
      if (stopping) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return true;
      // Short slices so that a client that gives up is noticed.
      stop_cv.wait_until(lock, std::min(until, now + std::chrono::milliseconds(50)));
      if (stopping) return false;
      lock.unlock();
      const bool gone = client_gone(fd);
      lock.lock();
      if (gone) return false;
    }
  }
  bool wait_forever(int fd) { return wait(fd, std::chrono::steady_clock::time_point::max()); }

  void record(const httplib::Request& req) {
    SeenRequest seen{req.method,
                     req.target,
                     req.get_header_value("Host"),
                     req.get_header_value("Authorization"),
                     req.get_header_value("User-Agent"),
                     req.get_header_value("Accept")};
    std::lock_guard lock(log_mutex);
    ++counts[req.path];
    if (log.size() >= kLogLimit) log.erase(log.begin());
    log.push_back(std::move(seen));
  }

  Reply plain_reply(const httplib::Request& req) {
    if (!is_api_path(req.path)) return error_reply(404, "not_found", "No such endpoint.");
    if (req.method != "GET" && req.method != "HEAD") {
      Reply r = error_reply(405, "method_not_allowed", "The read API answers GET only.");
      r.headers.emplace_back("Allow", "GET");
      return r;
    }
    const std::string auth = req.get_header_value("Authorization");
    const auto bearer = [&](std::string_view token) {
      return auth == "Bearer " + std::string(token);
    };
    if (bearer(kNoScopeToken))
      return error_reply(403, "forbidden", "This token lacks the read scope.");
    if (!bearer(kReadToken)) {
      Reply r = error_reply(401, "unauthorized", "Missing, invalid or revoked token.");
      r.headers.emplace_back("WWW-Authenticate", "Bearer");
      return r;
    }
    const auto today = utc_today();
    if (req.path == kMetricsPath)
      return json_reply(200, workspace.metrics_body(days_param(req), today));
    if (req.path == kFlagsPath) return json_reply(200, workspace.flags_body(today));
    if (req.path == kDigestPath) return json_reply(200, workspace.digest_body(today));
    return json_reply(200, workspace.apps_body());
  }

  Reply faulted_reply(const httplib::Request& req, const Fault& f) {
    if (!f.redirect_to.empty()) {
      Reply r{f.status >= 300 && f.status < 400 ? f.status : 302, "", {}};
      r.headers.emplace_back("Location", f.redirect_to);
      return r;
    }
    if (f.oversize_bytes > 0) return json_reply(200, oversize_body(f.oversize_bytes));
    if (f.body) return json_reply(f.status != 0 ? f.status : 200, *f.body);
    if (f.status != 0) {
      if (bodiless(f.status)) return json_reply(f.status, "");
      return error_reply(f.status, "injected",
                         "The stand-in was asked to answer " + std::to_string(f.status) + ".");
    }
    return plain_reply(req);
  }

  void serve_api(const httplib::Request& req, httplib::Response& res) {
    record(req);
    const std::optional<Fault> fault = faults.take(req.path);
    if (!fault) {
      send(plain_reply(req), res);
      return;
    }
    const Fault& f = *fault;
    const int fd = find_connection_socket(req.local_port, req.remote_port);
    if (f.delay_before_headers_ms > 0 &&
        !wait(fd, std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(f.delay_before_headers_ms))) {
      hang_up(fd);
      return;
    }
    if (f.never_answer) {
      wait_forever(fd);
      hang_up(fd);  // not even a status line: the client sees the connection close
      return;
    }
    Reply reply = faulted_reply(req, f);
    const std::size_t length = reply.body.size();
    std::size_t sent = length;
    BodyEnd end = BodyEnd::whole;
    if (f.cut_short) {
      sent = length / 2;
      end = BodyEnd::close;
    } else if (f.stall_after_bytes >= 0 && static_cast<std::size_t>(f.stall_after_bytes) < length) {
      sent = static_cast<std::size_t>(f.stall_after_bytes);
      end = BodyEnd::stall;
    }
    if (end == BodyEnd::whole && f.trickle_ms <= 0) {
      send(std::move(reply), res);
    } else {
      send_partial(std::move(reply), sent, end,
                   std::chrono::milliseconds(std::max(0, f.trickle_ms)), fd, res);
    }
  }

  static void send(Reply reply, httplib::Response& res) {
    res.status = reply.status;
    for (auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_header("Cache-Control", "no-store");
    // With a charset parameter httplib leaves the body uncompressed, so the
    // bytes on the wire are the body as written.
    if (!bodiless(reply.status) || !reply.body.empty())
      res.set_content(reply.body, std::string(kJson));
  }

  // What follows the bytes of a body that are sent.
  enum class BodyEnd { whole, close, stall };

  // Announces the whole body and sends `sent` bytes of it, all at once or,
  // with a pace, one byte after each wait of that length; then the body is
  // done (all of it sent), the connection closed (a body cut short) or held
  // open without sending more (stalled).
  void send_partial(Reply reply, std::size_t sent, BodyEnd end, std::chrono::milliseconds pace,
                    int fd, httplib::Response& res) {
    res.status = reply.status;
    for (auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_header("Cache-Control", "no-store");
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const std::size_t length = body->size();
    res.set_content_provider(length, std::string(kJson),
                             [this, body, sent, end, pace, fd](std::size_t offset, std::size_t,
                                                               httplib::DataSink& sink) {
                               if (offset < sent) {
                                 if (pace.count() == 0)
                                   return sink.write(body->data() + offset, sent - offset);
                                 // A client that leaves, or stop(), ends the trickle.
                                 if (!wait(fd, std::chrono::steady_clock::now() + pace))
                                   return false;
                                 return sink.write(body->data() + offset, 1);
                               }
                               if (end == BodyEnd::stall) wait_forever(fd);
                               return false;  // httplib drops the connection
                             });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    if (std::string_view(req.path).starts_with(kControlPrefix)) {
      send(control(req), res);
    } else {
      serve_api(req, res);
    }
  }

  Reply control(const httplib::Request& req);
};

Reply Server::Impl::control(const httplib::Request& req) {
  const std::string_view what = std::string_view(req.path).substr(kControlPrefix.size());
  const auto ok = [] { return json_reply(200, R"({"ok":true})"); };

  if (req.method == "POST" && what == "flags/open") {
    const RequestObject doc(req.body);
    if (!doc.ok()) return error_reply(400, "bad_request", "Expected a JSON object.");
    auto app = doc.text("appId"), rule = doc.text("rule"), level = doc.text("level"),
         msg = doc.text("message");
    if (!app || !rule || !level || !msg || app->empty() || rule->empty())
      return error_reply(400, "bad_request",
                         "appId and rule are required texts; level and message are texts.");
    workspace.open_flag(std::move(*app), std::move(*rule),
                        level->empty() ? "red" : std::move(*level), std::move(*msg));
    return ok();
  }
  if (req.method == "POST" && what == "flags/close") {
    const RequestObject doc(req.body);
    const auto app = doc.ok() ? doc.text("appId") : std::nullopt;
    const auto rule = doc.ok() ? doc.text("rule") : std::nullopt;
    if (!app || !rule) return error_reply(400, "bad_request", "Expected {appId, rule}.");
    Body body;
    body.w().StartObject();
    body.key("closed").w().Bool(workspace.close_flag(*app, *rule));
    body.w().EndObject();
    return json_reply(200, body.text());
  }
  if (what == "faults" && req.method == "POST") {
    std::string error;
    auto fault = fault_from_json(req.body, error);
    if (!fault) return error_reply(400, "bad_request", error);
    faults.add(std::move(*fault));
    return ok();
  }
  if (what == "faults" && req.method == "DELETE") {
    faults.clear();
    return ok();
  }
  if (what == "requests" && req.method == "GET") {
    const std::string read_auth = "Bearer " + std::string(kReadToken);
    Body list;
    list.w().StartArray();
    std::lock_guard lock(log_mutex);
    for (const SeenRequest& r : log) {
      // The token itself never leaves the stand-in; scripts only learn
      // whether one was sent and whether it was the read token.
      list.w().StartObject();
      list.member("method", r.method).member("target", r.target).member("host", r.host);
      list.key("authorization_present").w().Bool(!r.authorization.empty());
      list.key("authorization_is_read_token").w().Bool(r.authorization == read_auth);
      list.member("user_agent", r.user_agent).member("accept", r.accept);
      list.w().EndObject();
    }
    list.w().EndArray();
    return json_reply(200, list.text());
  }
  if (what == "requests" && req.method == "DELETE") {
    std::lock_guard lock(log_mutex);
    log.clear();
    counts.clear();
    return ok();
  }
  if (what == "count" && req.method == "GET") {
    std::string path = req.get_param_value("path");
    path = path.substr(0, path.find('?'));
    std::size_t n = 0;
    {
      std::lock_guard lock(log_mutex);
      if (const auto it = counts.find(path); it != counts.end()) n = it->second;
    }
    Body body;
    body.w().StartObject();
    body.member("path", path);
    body.key("count").w().Uint64(n);
    body.w().EndObject();
    return json_reply(200, body.text());
  }
  return error_reply(404, "not_found", "No such control endpoint.");
}

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

bool Server::start() {
  Impl& s = *impl_;
  if (s.started) return false;
  std::string host = s.options.host;
  if (host == "localhost") host = "127.0.0.1";
  if (host != "127.0.0.1" && host != "::1") return false;  // loopback only, by design

  if (s.options.tls_cert_file.empty() != s.options.tls_key_file.empty()) return false;
  if (s.options.tls_cert_file.empty()) {
    s.http = std::make_unique<httplib::Server>();
  } else {
    auto tls = std::make_unique<httplib::SSLServer>(s.options.tls_cert_file.c_str(),
                                                    s.options.tls_key_file.c_str());
    if (!tls->is_valid()) return false;  // the certificate or key did not load
    s.http = std::move(tls);
  }
  s.http->new_task_queue = [] { return new ThreadPerConnection; };
  // httplib's default also sets SO_REUSEPORT, which would let a second
  // stand-in share a taken port instead of failing to start.
  s.http->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Short idle keep-alive and read waits: an idle connection holds stop()
  // for at most this long.
  // Small answers would otherwise wait on Nagle against the client's delayed ACK.
  s.http->set_tcp_nodelay(true);
  s.http->set_keep_alive_timeout(1);
  s.http->set_read_timeout(2, 0);
  s.http->set_write_timeout(5, 0);
  const auto handler = [&s](const httplib::Request& req, httplib::Response& res) {
    s.serve(req, res);
  };
  s.http->Get(".*", handler);
  s.http->Post(".*", handler);
  s.http->Put(".*", handler);
  s.http->Patch(".*", handler);
  s.http->Delete(".*", handler);
  s.http->Options(".*", handler);

  if (s.options.port == 0) {
    s.port = s.http->bind_to_any_port(host);
    if (s.port <= 0) return false;
  } else {
    if (!s.http->bind_to_port(host, s.options.port)) return false;
    s.port = s.options.port;
  }
  s.options.host = host;
  s.started = true;
  s.thread = std::thread([&s] { s.http->listen_after_bind(); });
  // stop() must not race the accept loop's start (httplib ignores a stop
  // that comes before it runs). The socket already listens, so this is short.
  while (!s.http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void Server::stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.stop_mutex);
    s.stopping = true;
  }
  s.stop_cv.notify_all();
  if (s.started) s.http->stop();
  if (s.thread.joinable()) s.thread.join();
}

int Server::port() const { return impl_->port; }

std::string Server::origin() const {
  const std::string host = impl_->options.host == "::1" ? "[::1]" : impl_->options.host;
  const char* scheme = impl_->options.tls_cert_file.empty() ? "http://" : "https://";
  return scheme + host + ":" + std::to_string(impl_->port);
}

void Server::add_fault(Fault fault) { impl_->faults.add(std::move(fault)); }
void Server::clear_faults() { impl_->faults.clear(); }

void Server::open_flag(std::string app_id, std::string rule, std::string level,
                       std::string message) {
  impl_->workspace.open_flag(std::move(app_id), std::move(rule), std::move(level),
                             std::move(message));
}
bool Server::close_flag(std::string_view app_id, std::string_view rule) {
  return impl_->workspace.close_flag(app_id, rule);
}

std::vector<SeenRequest> Server::requests() const {
  std::lock_guard lock(impl_->log_mutex);
  return impl_->log;
}

std::size_t Server::count(std::string_view path) const {
  // Callers may pass a target with its query; counts are per path.
  path = path.substr(0, path.find('?'));
  std::lock_guard lock(impl_->log_mutex);
  const auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

void Server::clear_requests() {
  std::lock_guard lock(impl_->log_mutex);
  impl_->log.clear();
  impl_->counts.clear();
}

}  // namespace ludrix::standin
