#include "session_events.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ludrix::platform {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

GNetworkMonitor* default_monitor() {
  // GLib's own choice of backend (NetworkManager on the system bus when it
  // answers, else the kernel's routing table). Never null.
  return G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
}

}  // namespace

SessionEvents::SessionEvents(std::function<void()> refresh)
    : refresh_(std::move(refresh)),
      monitor_(default_monitor()),
      gate_(g_network_monitor_get_network_available(monitor_.get())),
      cancel_(g_cancellable_new()) {
  // Backends tell of a change differently: the kernel's routing-table one
  // emits network-changed, NetworkManager's only notifies the property. Both
  // are heard; the gate counts only a change from unavailable to available.
  network_changed_ =
      SignalConnection(monitor_.get(), "network-changed",
                       G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                         static_cast<SessionEvents*>(self)->network_heard(available);
                       }),
                       this);
  network_available_ =
      SignalConnection(monitor_.get(), "notify::network-available",
                       G_CALLBACK(+[](GNetworkMonitor* monitor, GParamSpec*, gpointer self) {
                         static_cast<SessionEvents*>(self)->network_heard(
                             g_network_monitor_get_network_available(monitor));
                       }),
                       this);
  // Asked for without waiting: start-up does not hang on a slow system bus,
  // and a missing one is only an error handed to the callback.
  g_bus_get(
      G_BUS_TYPE_SYSTEM, cancel_.get(),
      +[](GObject*, GAsyncResult* result, gpointer self) {
        GErrorPtr error;
        GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, error.out()));
        // No system bus, or cancelled (this object is gone): touch nothing.
        if (!bus) return;
        static_cast<SessionEvents*>(self)->bus_ready(bus.get());
      },
      this);
}

SessionEvents::~SessionEvents() { g_cancellable_cancel(cancel_.get()); }

void SessionEvents::bus_ready(GDBusConnection* bus) {
  // The shared system-bus connection ends the process when the bus goes away
  // unless told otherwise; a tray that lives for weeks outlasts a restart of
  // the system bus (or of a test's private one).
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Subscribing needs no logind: with none, the signal never comes.
  const guint id = g_dbus_connection_signal_subscribe(
      bus, kLogindName, kLogindManager, "PrepareForSleep", kLogindPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
          GVariant* params, gpointer self) {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
        gboolean going_to_sleep = TRUE;
        g_variant_get(params, "(b)", &going_to_sleep);
        if (going_to_sleep) return;  // only the resume matters
        auto* me = static_cast<SessionEvents*>(self);
        me->apply(me->gate_.woke(wake_clock_now()));
      },
      this, nullptr);
  sleep_ = BusSubscription(bus, id);
}

void SessionEvents::network_heard(bool available) {
  apply(gate_.network_changed(available, wake_clock_now()));
}

void SessionEvents::apply(WakeRefreshGate::Decision decision) {
  if (decision.refresh) {
    recheck_.reset();
    refresh_();
  }
  if (!decision.recheck) return;
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*decision.recheck - wake_clock_now());
  recheck_.reset(g_timeout_add(
      static_cast<guint>(std::max<long long>(wait.count(), 0)),
      +[](gpointer self) -> gboolean {
        auto* me = static_cast<SessionEvents*>(self);
        me->recheck_.forget();
        me->apply(me->gate_.recheck(wake_clock_now()));
        return G_SOURCE_REMOVE;
      },
      this));
}

}  // namespace ludrix::platform
