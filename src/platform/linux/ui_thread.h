// Posting jobs to the event-loop thread (GLib's default main context), and
// timers on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/event_loop.h"

namespace ludrix::platform {

// The process's one UiThread for the default main context, shared by
// everything that posts from another thread (the commands' replies, the
// notifier's clicks). A job runs on a later loop iteration, never inside the
// caller; once the loop has ended it never runs.
std::shared_ptr<UiThread> main_context_ui();

// Runs `fire` once on the default main context after `delay`, unless the
// returned timer (which owns the source) goes first. `fire` may destroy it.
std::unique_ptr<Timer> start_ui_timer(std::chrono::milliseconds delay, std::function<void()> fire);

}  // namespace ludrix::platform
