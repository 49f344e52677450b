// The only link between the Linux backend and the end-to-end tests' hook
// (test_hook/: the D-Bus test object, the page's console and policy
// violations, the bridge's timing lines, the throwaway CA). CMake links one
// of two definitions of attach_test_hook: the hook's, in a test-hook build
// (never installable), or no_test_hook.cpp's, which attaches nothing.
#pragma once

#include <memory>

#include "main_window.h"
#include "read/api_client.h"

namespace ludrix::platform {

class AttachedHook : public PopoverObserver {
 public:
  // The client settings every read gets (the desktop app's and
  // --selftest's), before they are used.
  virtual void adjust_client_limits(ClientLimits& limits) = 0;
};

// The hook, or nothing in a build without one. Attaching exports and adds
// nothing: the hook acts once it is handed a view (view_built).
std::unique_ptr<AttachedHook> attach_test_hook();

}  // namespace ludrix::platform
