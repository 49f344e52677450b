// A stand-in for the Ludrix read service: answers the four read paths of the
// v1 API for a generated workspace, with faults on demand. Plain http (or
// https with a given certificate) on loopback only. The tests start it in-process; `ludrix-standin`
// runs the same server as a program for the demo and the end-to-end runs.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ludrix::standin {

// Tokens the stand-in knows. Anything else is answered 401 as well.
inline constexpr std::string_view kReadToken = "lud_r_demo_7c41f0b9e2d84a6f";    // accepted
inline constexpr std::string_view kRevokedToken = "lud_r_revoked_51aa09c3d6e2";  // 401
inline constexpr std::string_view kNoScopeToken = "lud_r_noscope_92be7d10f4c8";  // 403

struct Options {
  std::string host = "127.0.0.1";  // loopback only; anything else is refused
  int port = 0;                    // 0: an ephemeral port
  unsigned seed = 7;               // the generated workspace
  int served_days = 90;            // at most this many days are served (the "plan")
  // The size of the generated workspace; 0 keeps the hand-written one (five
  // apps with 7-13 metrics each, history as long as the plan, at least 90
  // days). More apps than five are generated after them; metrics beyond an
  // app's own are borrowed from the other apps' kinds. A history shorter than
  // the served window leaves the older days without readings.
  int apps = 0;
  int metrics = 0;  // per app
  int days = 0;     // days of history per series
  // PEM files: when both are given the stand-in speaks https only (a test
  // makes a throwaway certificate for 127.0.0.1 and localhost); start()
  // fails when they do not load.
  std::string tls_cert_file{};
  std::string tls_key_file{};
};

// One fault, applied to the next `count` matching requests (-1: until cleared).
// Matching is on the path without its query; an empty path matches the four API paths.
struct Fault {
  std::string path{};
  int count = -1;
  int status = 0;                     // answer with this status instead (no body read by the app)
  std::optional<std::string> body{};  // 200 with exactly this body
  int delay_before_headers_ms = 0;    // hold the response this long before the status line
  bool never_answer = false;          // accept, read the request, never send a byte
  int stall_after_bytes = -1;         // send this many body bytes of a longer body, then stall
  int trickle_ms = 0;                 // send the body one byte at a time, this long before each
  bool cut_short = false;             // announce the full length, send half, close
  std::size_t oversize_bytes = 0;     // 200 with a JSON-looking body of this many bytes
  std::string redirect_to{};          // 302 to this absolute URL (same or another loopback host)
};

// A request as the stand-in saw it (control paths are not recorded).
struct SeenRequest {
  std::string method;
  std::string target;         // path and query as sent
  std::string host;           // the Host header
  std::string authorization;  // the Authorization header, empty when absent
  std::string user_agent;
  std::string accept;
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and serves on a background thread; false when the port is taken.
  bool start();
  void stop();
  int port() const;
  std::string origin() const;  // "http://127.0.0.1:PORT" ("https://" with a certificate)

  void add_fault(Fault fault);
  void clear_faults();

  // Flags of the generated workspace can be opened and closed while it runs.
  void open_flag(std::string app_id, std::string rule, std::string level, std::string message);
  bool close_flag(std::string_view app_id, std::string_view rule);

  std::vector<SeenRequest> requests() const;
  std::size_t count(std::string_view path) const;  // requests seen for a path (query ignored)
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ludrix::standin
