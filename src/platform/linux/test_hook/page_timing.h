// LUDRIX_TRAY_TEST_TIMING set: "ludrix-timing NAME EPOCH_MS" lines on
// standard output for the desktop latency benchmark, all on the wall clock:
// the page's User Timing marks ("ludrix:*", posted by page/timing.js to a
// message handler of their own, since the page's console does not reach
// standard output from an ephemeral context's web process) and the bridge's
// timing points of a call, taken at the page transport by the hook
// (test_hook.cpp).
#pragma once

#include <string_view>

#include "gobject_ptr.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ludrix::platform {

class PageTiming {
 public:
  // Whether LUDRIX_TRAY_TEST_TIMING is set.
  static bool wanted();
  // Prints one line for `mark`, timed now.
  static void print_mark(std::string_view mark);

  // Installs the mark observer and its handler on `manager` (before the page
  // loads) until this goes.
  explicit PageTiming(WebKitUserContentManager* manager);
  ~PageTiming();
  PageTiming(const PageTiming&) = delete;
  PageTiming& operator=(const PageTiming&) = delete;

 private:
  GObjectPtr<WebKitUserContentManager> manager_;
  SignalConnection message_;
};

}  // namespace ludrix::platform
