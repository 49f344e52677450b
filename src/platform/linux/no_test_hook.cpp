// Every build but a test-hook one: there is no hook to attach.
#include "test_hook_attach.h"

namespace ludrix::platform {

std::unique_ptr<AttachedHook> attach_test_hook() { return nullptr; }

}  // namespace ludrix::platform
