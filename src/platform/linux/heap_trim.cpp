#include "heap_trim.h"

#include <glib.h>
#include <malloc.h>

namespace ludrix::platform {
namespace {

constexpr guint kTrimAfterQuietMs = 1000;

}  // namespace

QuietHeapTrim::~QuietHeapTrim() {
  if (source_ != 0) g_source_remove(source_);
}

void QuietHeapTrim::after_large_reply() {
  if (source_ != 0) g_source_remove(source_);
  source_ =
      g_timeout_add_full(G_PRIORITY_LOW, kTrimAfterQuietMs, &QuietHeapTrim::run, this, nullptr);
}

int QuietHeapTrim::run(void* self) {
  auto* trim = static_cast<QuietHeapTrim*>(self);
  trim->source_ = 0;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace ludrix::platform
