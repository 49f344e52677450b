// The desktop mode's process-wide settings, in one place, made once the run
// mode is known and before the toolkit starts (prepare_desktop_process,
// platform/backend.h); --help, --version and --selftest never see them.
#pragma once

#include <optional>

#include "platform/process.h"
#include "private_cache.h"

namespace ludrix::platform {

class LinuxDesktopProcess final : public DesktopProcess {
 public:
  // Sets the environment WebKit reads, the malloc arenas and the private
  // cache folder, and starts the web sandbox's probe. Still single-threaded.
  LinuxDesktopProcess();
  // Removes the pending trim, the cache folder and the sandbox's files.
  ~LinuxDesktopProcess() override;
  LinuxDesktopProcess(const LinuxDesktopProcess&) = delete;
  LinuxDesktopProcess& operator=(const LinuxDesktopProcess&) = delete;

  void trim_when_quiet() override;

 private:
  static int trim_now(void* self);

  std::optional<PrivateCacheDir> cache_;  // removed after the sandbox's files
  unsigned trim_source_ = 0;
};

}  // namespace ludrix::platform
