// Sockets that programs the process starts do not inherit.
//
// Reads run on a worker thread while other threads may start processes (the
// web engine starts and restarts its helpers), so an exec between socket()
// and setting the flag would pass the socket on. Where the system sets the
// flag in the same call (SOCK_CLOEXEC, accept4: Linux, the BSDs) there is no
// such gap; elsewhere (macOS) fcntl() sets it straight after, which leaves a
// short gap that a POSIX system without those calls cannot close.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ludrix {

// Sets close-on-exec on `fd`; false (and `fd` closed) when that fails.
inline bool keep_from_children(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0) return true;
  ::close(fd);
  return false;
}

// socket(2) with close-on-exec; -1 on failure.
inline int socket_cloexec(int family, int type, int protocol) {
#ifdef SOCK_CLOEXEC
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
#else
  const int fd = ::socket(family, type, protocol);
  return fd >= 0 && keep_from_children(fd) ? fd : -1;
#endif
}

// accept(2) with close-on-exec on the new socket; -1 on failure.
inline int accept_cloexec(int listen_fd) {
#ifdef SOCK_CLOEXEC
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
#else
  const int fd = ::accept(listen_fd, nullptr, nullptr);
  return fd >= 0 && keep_from_children(fd) ? fd : -1;
#endif
}

}  // namespace ludrix
