#include "process_setup.h"

#include <glib.h>
#include <malloc.h>

#include "platform/backend.h"
#include "web_sandbox.h"

namespace ludrix::platform {
namespace {

// Once a large reply has gone to the page, the read that made it has freed
// its megabytes (the response bodies, the parsed document, the written
// text), mostly in the worker threads' malloc arenas, which keep freed pages
// for good. They go back to the system once the app has been quiet for a
// moment: trimming between the reads of a burst (a user clicking around)
// would only make the next read fault the same pages in again.
constexpr guint kTrimAfterQuietMs = 1000;

// WebKit's memory-pressure monitor polls /proc and the cgroup files from a
// thread of the UI process every 1 to 5 s, one byte per read(): some 150
// system calls a second while the tray sits idle, and its poll interval is
// not one WebKitMemoryPressureSettings reaches. It is there to trim caches
// under system memory pressure, which one small page served from memory can
// do without, so it is switched off before the first web context is built
// (which also keeps the web and network processes' own periodic checks
// off). An explicit setting in the environment is left as it is.
void quiet_memory_monitor() { g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE); }

}  // namespace

LinuxDesktopProcess::LinuxDesktopProcess() {
  quiet_memory_monitor();
  // Each worker thread that parses a read would otherwise get a malloc arena
  // of its own, and every arena keeps its share of a read's freed megabytes,
  // a little more fragmented with each read. Two arenas hold the app's heap
  // flat for thousands of reads at no measurable cost to a read.
  mallopt(M_ARENA_MAX, 2);
  // The web sandbox's trial run of bubblewrap (some 20 to 30 ms) runs while
  // GTK starts; the window collects its answer before its first web process.
  start_web_sandbox_probe();
  // Before GTK or WebKit first asks where the cache is.
  cache_.emplace();
}

LinuxDesktopProcess::~LinuxDesktopProcess() {
  if (trim_source_) g_source_remove(trim_source_);
  // The web view is gone by now: what its sandbox launcher left goes too.
  tidy_web_sandbox_files();
}

void LinuxDesktopProcess::trim_when_quiet() {
  if (trim_source_) g_source_remove(trim_source_);
  trim_source_ = g_timeout_add_full(G_PRIORITY_LOW, kTrimAfterQuietMs, trim_now, this, nullptr);
}

int LinuxDesktopProcess::trim_now(void* self) {
  static_cast<LinuxDesktopProcess*>(self)->trim_source_ = 0;  // this source ends here
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace ludrix::platform

namespace ludrix {

std::unique_ptr<DesktopProcess> prepare_desktop_process() {
  return std::make_unique<platform::LinuxDesktopProcess>();
}

}  // namespace ludrix
