// The web sandbox's pieces that only the Linux desktop needs (the probe
// itself, web_sandbox(), is declared in platform/platform.h for --version).
#pragma once

namespace ludrix {

// Starts the probe's trial run without waiting for it, so that it runs while
// the toolkit starts; the first web_sandbox() collects it.
void start_web_sandbox_probe();

}  // namespace ludrix

namespace ludrix::platform {

// Removes what WebKit's bubblewrap launcher leaves in $XDG_RUNTIME_DIR for
// this process: one .flatpak/webkit-<pid>-<n>/bwrapinfo.json per sandboxed
// process (how xdg-desktop-portal tells sandboxed processes apart), which
// WebKit never removes. Folders other programs share (.flatpak, webkitgtk)
// are left as they are. Call once the web view is gone, at exit.
void tidy_web_sandbox_files();

}  // namespace ludrix::platform
