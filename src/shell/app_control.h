// What the commands and the menu ask of the running app: show the popover,
// send the page an event, end. The desktop app (shell/desktop_app.h)
// answers; tests record the calls.
#pragma once

#include <string_view>

namespace ludrix {

class AppControl {
 public:
  virtual ~AppControl() = default;
  // Shows and focuses the window "main"; failures ignored. Event-loop thread only.
  virtual void show_main_window() = 0;
  // Emits an event with a JSON payload to every listening page; failures ignored.
  virtual void emit(std::string_view event, std::string_view json_payload) = 0;
  // Ends the event loop and the process with this status.
  virtual void request_exit(int code) = 0;
};

}  // namespace ludrix
