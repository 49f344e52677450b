// The machine waking (logind on the system bus) and the network coming back
// (GLib's network monitor), each a reason for the page to read again; when
// is WakeRefreshGate's call (src/shell/wake_refresh.h).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <utility>

#include "gobject_ptr.h"
#include "platform/session_events.h"
#include "shell/wake_refresh.h"

namespace ludrix::platform {

// One signal subscription on a D-Bus connection; unsubscribed on scope exit.
class BusSubscription {
 public:
  BusSubscription() = default;
  BusSubscription(GDBusConnection* connection, guint id)
      : connection_(GObjectPtr<GDBusConnection>::ref(connection)), id_(id) {}
  BusSubscription(BusSubscription&& o) noexcept
      : connection_(std::move(o.connection_)), id_(std::exchange(o.id_, 0)) {}
  BusSubscription& operator=(BusSubscription&& o) noexcept {
    if (this != &o) {
      reset();
      connection_ = std::move(o.connection_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~BusSubscription() { reset(); }
  void reset() {
    if (connection_ && id_) g_dbus_connection_signal_unsubscribe(connection_.get(), id_);
    id_ = 0;
    connection_.reset();
  }

 private:
  GObjectPtr<GDBusConnection> connection_;
  guint id_ = 0;
};

// One GLib source on the default main context, removed on scope exit.
class SourceId {
 public:
  SourceId() = default;
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }
  void reset(guint id = 0) {
    if (id_) g_source_remove(id_);
    id_ = id;
  }
  // The source has run and removed itself.
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

// Event-loop thread only. Without a system bus or without logind there is
// simply no wake to hear of: nothing fails and nothing is printed.
class SessionEvents final : public SessionWatch {
 public:
  // refresh: asks the page to read (the tray Refresh's event); runs on the
  // event-loop thread.
  explicit SessionEvents(std::function<void()> refresh);
  ~SessionEvents() override;
  SessionEvents(const SessionEvents&) = delete;
  SessionEvents& operator=(const SessionEvents&) = delete;

 private:
  void bus_ready(GDBusConnection* bus);
  void network_heard(bool available);
  void apply(WakeRefreshGate::Decision decision);

  std::function<void()> refresh_;
  GObjectPtr<GNetworkMonitor> monitor_;
  WakeRefreshGate gate_;
  GObjectPtr<GCancellable> cancel_;
  BusSubscription sleep_;
  SignalConnection network_changed_, network_available_;
  SourceId recheck_;
};

}  // namespace ludrix::platform
