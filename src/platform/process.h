// What desktop mode sets for the whole process and takes back at exit (on
// Linux: the environment the web engine reads, the malloc arenas, the
// private cache folder, the web sandbox's probe). Made once the run mode is
// known to be desktop, before the toolkit starts (prepare_desktop_process,
// backend.h); never for --help, --version or --selftest.
#pragma once

namespace ludrix {

class DesktopProcess {
 public:
  virtual ~DesktopProcess() = default;
  // A large reply has just been handed to the page, and the read that made
  // it has freed its megabytes: give the heap's freed pages back to the
  // system once the app has been quiet for a moment; each call restarts the
  // wait. Nothing where there is nothing to give back. Event-loop thread only.
  virtual void trim_when_quiet() = 0;
};

}  // namespace ludrix
