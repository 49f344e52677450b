/*
 * Finds a packed page script by its path, so "timing.js" matches "/timing.js", and returns a copy
 * of its bytes; an absent one throws.
 */
#include "page_scripts.h"

#include <stdexcept>

namespace ludrix::platform {

std::string hook_script(std::string_view name) {
  const std::string path = "/" + std::string(name);
  for (std::size_t i = 0; i < kTestHookScriptsCount; ++i)
    if (path == kTestHookScripts[i].path)
      return {reinterpret_cast<const char*>(kTestHookScripts[i].data), kTestHookScripts[i].size};
  throw std::logic_error("the test hook's page script " + path + " is not packed");
}

}  // namespace ludrix::platform
