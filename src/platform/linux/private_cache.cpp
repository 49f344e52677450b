#include "private_cache.h"

#include <ftw.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <unistd.h>

#include "app_config.h"
#include "gobject_ptr.h"

namespace ludrix::platform {
namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;  // go on: what cannot be removed is left, harmlessly
}

}  // namespace

PrivateCacheDir::PrivateCacheDir() {
  // Read from the environment, not g_get_user_runtime_dir(): that one falls
  // back to the cache folder itself when the variable is missing, and it and
  // g_get_user_cache_dir() keep the first answer for the life of the process.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !g_path_is_absolute(runtime) || !g_file_test(runtime, G_FILE_TEST_IS_DIR)) return;
  // One folder per process: a second launch, which only activates the
  // running instance, must not remove that instance's cache when it exits.
  const GCharPtr folder(g_strdup_printf("%s/%.*s/cache-%d", runtime,
                                        static_cast<int>(config::kAppId.size()),
                                        config::kAppId.data(), static_cast<int>(getpid())));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) return;
  path_ = folder.get();
  g_setenv("XDG_CACHE_HOME", path_.c_str(), TRUE);
}

PrivateCacheDir::~PrivateCacheDir() {
  if (path_.empty()) return;
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace ludrix::platform
