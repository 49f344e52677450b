// Test builds only, with LUDRIX_TRAY_TEST_TIMING set: the page's User Timing
// marks ("ludrix:*", posted to a message handler of their own) and the
// bridge's own moments of a call go to standard output as
// "ludrix-timing NAME EPOCH_MS" lines, for the desktop latency benchmark.
// Both clocks are the wall clock. (The page's console does not reach
// standard output from an ephemeral context's web process.)
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "gobject_ptr.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ludrix::platform {

class PageTiming {
 public:
  // Nothing when LUDRIX_TRAY_TEST_TIMING is not set; otherwise installs the
  // mark observer and its handler on `manager` (before the page loads) until
  // the returned object goes.
  static std::unique_ptr<PageTiming> install(WebKitUserContentManager* manager);
  // Where the bridge reports its moments; empty when timing is off.
  static std::function<void(std::string_view mark)> bridge_marks();

  explicit PageTiming(WebKitUserContentManager* manager);
  ~PageTiming();
  PageTiming(const PageTiming&) = delete;
  PageTiming& operator=(const PageTiming&) = delete;

 private:
  GObjectPtr<WebKitUserContentManager> manager_;
  SignalConnection message_;
};

}  // namespace ludrix::platform
