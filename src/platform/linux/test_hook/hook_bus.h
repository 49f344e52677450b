// The hook's D-Bus object. When LUDRIX_TRAY_TEST_DUMP names a directory, it
// is exported on the application's own session-bus connection, and through
// it a test dumps what the page holds (markup, the token field, the
// window's script-visible names and storage) or the window's visibility and
// geometry into that directory, clicks an element of the page or finds
// where one is drawn. See ../README.md.
//
// Not a signal: JavaScriptCore pauses threads for garbage collection with
// SIGUSR1, and a handler of ours on it hangs the program.
#pragma once

#include <memory>

#include "gobject_ptr.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace ludrix::platform {

class HookBus {
 public:
  // The object path and interface the tests call.
  static constexpr const char* kObjectPath = "/app/ludrix/tray/TestHook";
  static constexpr const char* kInterface = "app.ludrix.tray.TestHook";

  // The object for this window and view, exported; nothing when the dump
  // directory does not exist or the window's application has no
  // session-bus connection.
  static std::unique_ptr<HookBus> export_for(GtkWindow* window, WebKitWebView* view);

  HookBus(GDBusConnection* connection, GtkWindow* window, WebKitWebView* view);
  ~HookBus();
  HookBus(const HookBus&) = delete;
  HookBus& operator=(const HookBus&) = delete;

  bool exported() const { return registration_ != 0; }

  // Each answers `invocation` (which it takes) once its work is done.
  void dump_page(GDBusMethodInvocation* invocation);
  void dump_window(GDBusMethodInvocation* invocation);
  void click(const char* selector, GDBusMethodInvocation* invocation);
  void locate(const char* selector, GDBusMethodInvocation* invocation);

 private:
  GtkWindow* window_;
  WebKitWebView* view_;
  GObjectPtr<GDBusConnection> connection_;
  unsigned registration_ = 0;
  unsigned sequence_ = 0;
};

}  // namespace ludrix::platform
