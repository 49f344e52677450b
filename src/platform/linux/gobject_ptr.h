// Owners for GLib/GObject handles: one reference or one allocation each,
// released on scope exit. Signal connections are held by SignalConnection,
// which disconnects before the object they watch can go away.
#pragma once

#include <glib-object.h>

#include <utility>

namespace ludrix::platform {

// One reference or allocation of a GLib handle (an object, a string, a hash
// table, a list, a library's boxed value), released by `Release` on scope
// exit. Adopts on construction.
template <class T, auto Release>
class GHandle {
 public:
  explicit GHandle(T* adopt = nullptr) : ptr_(adopt) {}
  GHandle(GHandle&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
  GHandle& operator=(GHandle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.ptr_, nullptr));
    return *this;
  }
  GHandle(const GHandle&) = delete;
  GHandle& operator=(const GHandle&) = delete;
  ~GHandle() { reset(); }

  void reset(T* adopt = nullptr) {
    if (ptr_) Release(ptr_);
    ptr_ = adopt;
  }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Holds one GObject reference. Adopts on construction (use ref() to add one).
template <class T>
class GObjectPtr : public GHandle<T, g_object_unref> {
 public:
  using GHandle<T, g_object_unref>::GHandle;
  static GObjectPtr ref(T* borrowed) {
    return GObjectPtr(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
  }
};

// A GError that is freed on scope exit.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() { g_clear_error(&err_); }
  GError** out() {
    g_clear_error(&err_);
    return &err_;
  }
  GError* get() const { return err_; }
  explicit operator bool() const { return err_ != nullptr; }
  const char* message() const { return err_ ? err_->message : ""; }

 private:
  GError* err_ = nullptr;
};

// A g_malloc'd string.
using GCharPtr = GHandle<gchar, g_free>;
using GHashTablePtr = GHandle<GHashTable, g_hash_table_unref>;
// A GVariant reference; a floating one must be sunk before it is adopted.
using GVariantPtr = GHandle<GVariant, g_variant_unref>;

// A list whose elements each hold one GObject reference, as the search and
// enumeration calls hand them out: the list and every reference go together.
inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }
using GObjectList = GHandle<GList, free_object_list>;

// One signal handler; disconnected when this goes out of scope. The
// instance must outlive the connection (hold a GObjectPtr next to it,
// declared before it).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback cb, gpointer data)
      : instance_(instance), id_(g_signal_connect(instance, signal, cb, data)) {}
  SignalConnection(SignalConnection&& o) noexcept
      : instance_(std::exchange(o.instance_, nullptr)), id_(std::exchange(o.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      disconnect();
      instance_ = std::exchange(o.instance_, nullptr);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_ && id_ && g_signal_handler_is_connected(instance_, id_))
      g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace ludrix::platform
