// What httplib does not offer a handler: the connection's own socket (to hang
// up without a byte, or to see that the client has gone) and a task queue
// that never makes a new connection wait behind held ones.
#pragma once

#include <httplib.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace ludrix::standin {

// The accepted socket serving a request, found by its two ports; -1 if gone.
int find_connection_socket(int local_port, int remote_port);

// Shuts both directions; httplib then fails its write and closes the socket.
void hang_up(int fd);

// True once the client has closed its end (or the socket has failed).
bool client_gone(int fd);

// What httplib's queue answers when handed a connection: nothing in 0.11
// (Debian 12), whether it took it in 0.18 (Debian 13).
using EnqueueResult =
    decltype(std::declval<httplib::TaskQueue&>().enqueue(std::function<void()>{}));
static_assert(std::is_void_v<EnqueueResult> || std::is_same_v<EnqueueResult, bool>);

// One thread per connection: a held connection (a fault that never answers)
// must not take a worker away from the next request, as a fixed pool would.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  ThreadPerConnection() = default;
  ~ThreadPerConnection() override;
  // Always takes the connection.
  EnqueueResult enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<bool> done;  // written under mutex_
  };
  void reap_finished_locked();

  std::mutex mutex_;
  std::list<Worker> workers_;
};

}  // namespace ludrix::standin
