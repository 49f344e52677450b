// The sockets the client opens are not inherited by programs the process
// starts: each way of opening one leaves close-on-exec set, shown on real
// loopback sockets and by a real child that execs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/cloexec.h"

namespace ludrix {
namespace {

bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Runs `sh -c 'test -e /dev/fd/N'` in a child: whether the descriptor
// survived the exec.
bool child_sees(int fd) {
  const std::string probe = "test -e /dev/fd/" + std::to_string(fd);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", probe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Cloexec, EveryWayOfOpeningASocketKeepsItFromChildren) {
  const int listener = socket_cloexec(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  const int client = socket_cloexec(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int accepted = accept_cloexec(listener);
  ASSERT_GE(accepted, 0);
  // The form a system without the atomic calls uses.
  const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(plain, 0);
  ASSERT_FALSE(closes_on_exec(plain));
  ASSERT_TRUE(child_sees(plain));  // the probe itself can tell
  ASSERT_TRUE(keep_from_children(plain));

  const std::pair<const char*, int> opened[] = {
      {"socket_cloexec", client}, {"accept_cloexec", accepted}, {"keep_from_children", plain}};
  for (const auto& [how, fd] : opened) {
    SCOPED_TRACE(how);
    EXPECT_TRUE(closes_on_exec(fd));
    EXPECT_FALSE(child_sees(fd));
  }
  for (int fd : {listener, client, accepted, plain}) ::close(fd);
}

}  // namespace
}  // namespace ludrix
