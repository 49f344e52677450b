#include "standin/wire.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <charconv>
#include <filesystem>
#include <string>

namespace ludrix::standin {
namespace {

int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

// Linux also reports a peer's half-close on its own (POLLRDHUP); elsewhere
// the zero-byte peek in client_gone tells it.
#ifdef POLLRDHUP
constexpr short kClosedEvents = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;
#else
constexpr short kClosedEvents = POLLHUP | POLLERR | POLLNVAL;
#endif

}  // namespace

int find_connection_socket(int local_port, int remote_port) {
  // The process's open descriptors: /dev/fd on Linux (a link to
  // /proc/self/fd), macOS and the BSDs alike.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/fd", ec)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    // A client socket of this same process has the two ports the other way round.
    if (port_of(local) == local_port && port_of(peer) == remote_port) return fd;
  }
  return -1;
}

void hang_up(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool client_gone(int fd) {
  if (fd < 0) return true;
  pollfd p{fd, static_cast<short>(POLLIN | kClosedEvents), 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & kClosedEvents) return true;
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

ThreadPerConnection::~ThreadPerConnection() { shutdown(); }

namespace {
// "Taken", in the type this httplib's queue answers with.
template <class Result>
Result taken() {
  if constexpr (std::is_same_v<Result, bool>) return true;
}
}  // namespace

EnqueueResult ThreadPerConnection::enqueue(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  auto done = std::make_shared<bool>(false);
  Worker w;
  w.done = done;
  w.thread = std::thread([this, fn = std::move(fn), done] {
    fn();
    std::lock_guard inner(mutex_);
    *done = true;
  });
  workers_.push_back(std::move(w));
  return taken<EnqueueResult>();
}

void ThreadPerConnection::shutdown() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(workers_);
  }
  for (Worker& w : all)
    if (w.thread.joinable()) w.thread.join();
}

void ThreadPerConnection::reap_finished_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->done) {
      it->thread.join();  // the thread has left fn; only its last unlock remains
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ludrix::standin
