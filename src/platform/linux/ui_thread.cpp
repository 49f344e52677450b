#include "ui_thread.h"

#include <glib.h>

#include <utility>

namespace ludrix::platform {

void post_to_ui(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  // An idle source rather than g_main_context_invoke: invoke runs the job
  // at once when called on the loop's own thread, and a reply must never
  // re-enter the code that asked for it.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace ludrix::platform
