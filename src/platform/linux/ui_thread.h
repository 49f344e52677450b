// The one road onto the event-loop thread.
#pragma once

#include <functional>

namespace ludrix::platform {

// Queues fn on the GLib main context from any thread. It runs on a later
// loop iteration, never inside the caller; once the loop has ended it never
// runs.
void post_to_ui(std::function<void()> fn);

}  // namespace ludrix::platform
