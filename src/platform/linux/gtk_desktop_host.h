// The desktop operations the shell's logic asks of the event-loop thread
// (show the window, emit to the page, quit) on a GtkApplication.
#pragma once

#include <functional>
#include <string_view>

#include "shell/desktop_host.h"

typedef struct _GtkApplication GtkApplication;

namespace ludrix::platform {

class GtkDesktopHost final : public DesktopHost {
 public:
  using EventSink = std::function<void(std::string_view event, std::string_view json_payload)>;

  explicit GtkDesktopHost(GtkApplication* app) : app_(app) {}

  void post(std::function<void()> fn) override;
  void show_main_window() override;
  void emit(std::string_view event, std::string_view json_payload) override;
  void request_exit(int code) override;

  // Told of every show_main_window before it shows the window (the tray
  // keeps such a window up when a tray appears).
  void set_show_listener(std::function<void()> listener) { show_listener_ = std::move(listener); }
  // Where emitted events go (the page bridge); none set drops them.
  void set_event_sink(EventSink sink) { sink_ = std::move(sink); }
  int exit_code() const { return exit_code_; }

 private:
  GtkApplication* app_;
  EventSink sink_;
  std::function<void()> show_listener_;
  int exit_code_ = 0;
};

}  // namespace ludrix::platform
