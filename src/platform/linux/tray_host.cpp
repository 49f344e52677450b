#include "tray_host.h"

#include <gio/gio.h>

#include <string_view>

#include "gobject_ptr.h"

namespace ludrix::platform {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";
// Long enough for any watcher that is alive, short enough that a hung one
// delays start-up only a little; no answer counts as no host.
constexpr int kQuestionTimeoutMs = 1500;

GVariant* host_question() { return g_variant_new("(ss)", kWatcherInterface, kHostProperty); }

// The answer to Properties.Get: only a plain "true" means a host. Errors
// (no watcher, a watcher without the property, no answer) mean none: better
// a window the user did not need than a program they cannot reach.
bool host_in_reply(const GVariantPtr& reply) {
  if (!reply) return false;
  GVariant* unboxed = nullptr;
  g_variant_get(reply.get(), "(v)", &unboxed);
  const GVariantPtr boxed(unboxed);
  return boxed && g_variant_is_of_type(boxed.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(boxed.get());
}

}  // namespace

TrayHostWatch::TrayHostWatch(Listener on_change) : on_change_(std::move(on_change)), cancel_(g_cancellable_new()) {
  // No session bus: nothing can host a tray icon.
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus_) return;

  present_ = host_in_reply(GVariantPtr(g_dbus_connection_call_sync(
      bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", host_question(),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kQuestionTimeoutMs, nullptr, nullptr)));

  // Hosts come and go with their panels; the watcher says so with these
  // signals (and some watchers with a property change). Any of them only
  // prompts a fresh question, so a stray signal changes nothing.
  host_signals_ = g_dbus_connection_signal_subscribe(
      bus_.get(), nullptr, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* member, GVariant*,
          gpointer self) {
        const std::string_view iface(interface ? interface : ""), name(member ? member : "");
        if ((iface == kWatcherInterface &&
             (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered")) ||
            (iface == "org.freedesktop.DBus.Properties" && name == "PropertiesChanged"))
          static_cast<TrayHostWatch*>(self)->recheck();
      },
      this, nullptr);

  // The watcher itself may start after us (a panel starting at login) or
  // go away (the panel quits).
  name_watch_ = g_bus_watch_name_on_connection(
      bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) { static_cast<TrayHostWatch*>(self)->recheck(); },
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayHostWatch*>(self)->update(false); }, this,
      nullptr);
}

TrayHostWatch::~TrayHostWatch() {
  if (cancel_) g_cancellable_cancel(cancel_.get());
  if (name_watch_) g_bus_unwatch_name(name_watch_);
  if (host_signals_ && bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), host_signals_);
}

void TrayHostWatch::recheck() {
  if (!bus_) return;
  // The reply callback gets the cancellable, not this object: once this is
  // gone the cancellable says so and the answer is dropped.
  g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         host_question(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kQuestionTimeoutMs,
                         cancel_.get(), &TrayHostWatch::on_reply, this);
}

void TrayHostWatch::on_reply(GObject* source, GAsyncResult* result, gpointer self) {
  GErrorPtr error;
  const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;  // the watch is gone; `self` may be too
  static_cast<TrayHostWatch*>(self)->update(host_in_reply(reply));
}

void TrayHostWatch::update(bool present) {
  if (present == present_) return;
  present_ = present;
  if (on_change_) on_change_(present);
}

}  // namespace ludrix::platform
