// The one road onto the event-loop thread, and timers on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "shell/desktop_platform.h"

namespace ludrix::platform {

// Queues fn on the GLib main context from any thread. It runs on a later
// loop iteration, never inside the caller; once the loop has ended it never
// runs.
void post_to_ui(std::function<void()> fn);

// Runs `fire` once on the default main context after `delay`, unless the
// returned part (which owns the source) goes first. `fire` may destroy it.
std::unique_ptr<DesktopPart> start_ui_timer(std::chrono::milliseconds delay,
                                            std::function<void()> fire);

}  // namespace ludrix::platform
