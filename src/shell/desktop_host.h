// What the shell's logic needs of the desktop, implemented per platform under
// src/platform/. The logic never includes a toolkit header.
#pragma once

#include <functional>
#include <string_view>

namespace ludrix {

// The one road onto the event-loop thread.
class UiThread {
 public:
  virtual ~UiThread() = default;
  // Runs fn on the event-loop thread; a job that cannot be posted is dropped.
  virtual void post(std::function<void()> fn) = 0;
};

class DesktopHost : public UiThread {
 public:
  // Shows and focuses the window "main"; failures ignored. Event-loop thread only.
  virtual void show_main_window() = 0;
  // Emits an event with a JSON payload to every listening page; failures ignored.
  virtual void emit(std::string_view event, std::string_view json_payload) = 0;
  // Ends the event loop and the process with this status.
  virtual void request_exit(int code) = 0;
};

}  // namespace ludrix
