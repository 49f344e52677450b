// A cache folder of this process's own, in place of the user's.
#pragma once

#include <string>

namespace ludrix::platform {

// WebKit's sandbox binds the user's whole cache folder ($XDG_CACHE_HOME,
// usually ~/.cache) into the page's web process, read-write, for fontconfig
// and Mesa; every other program's cache would be in reach of the page. So the
// program points XDG_CACHE_HOME at an empty folder of its own under
// $XDG_RUNTIME_DIR (memory, private to the user, gone at logout), made before
// GTK or WebKit first asks for the cache folder, and removed again, with what
// the libraries put in it, when the object goes. Nothing is written to the
// user's disk. Where there is no runtime folder the user's cache stays as is.
class PrivateCacheDir {
 public:
  PrivateCacheDir();
  ~PrivateCacheDir();
  PrivateCacheDir(const PrivateCacheDir&) = delete;
  PrivateCacheDir& operator=(const PrivateCacheDir&) = delete;

  // The folder in use, empty when the user's cache was kept.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ludrix::platform
