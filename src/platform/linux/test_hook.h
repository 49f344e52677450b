// End-to-end test hook, built only with LUDRIX_TEST_HOOKS=ON. When
// LUDRIX_TRAY_TEST_DUMP names a directory, the application exports a private
// D-Bus object on its own session-bus connection through which a test dumps
// what the page holds (markup, the token field, the window's script-visible
// names and storage) or the window's visibility and geometry into that
// directory, or clicks an element of the page. See README.md.
//
// Not a signal: JavaScriptCore pauses threads for garbage collection with
// SIGUSR1, and a handler of ours on it hangs the program.
#pragma once

#include "gobject_ptr.h"

typedef struct _GApplication GApplication;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GVariant GVariant;

namespace ludrix::platform {

class TestHook {
 public:
  // The object path and interface the tests call.
  static constexpr const char* kObjectPath = "/app/ludrix/tray/TestHook";
  static constexpr const char* kInterface = "app.ludrix.tray.TestHook";

  // Inactive (exports nothing) unless the dump directory exists and the
  // application has its session-bus connection.
  TestHook(GApplication* app, GtkWidget* window, WebKitWebView* view);
  ~TestHook();
  TestHook(const TestHook&) = delete;
  TestHook& operator=(const TestHook&) = delete;

  bool active() const { return registration_ != 0; }

  // Each answers `invocation` (which it takes) once its work is done.
  void dump_page(GDBusMethodInvocation* invocation);
  void dump_window(GDBusMethodInvocation* invocation);
  void click(const char* selector, GDBusMethodInvocation* invocation);

 private:
  GtkWidget* window_;
  WebKitWebView* view_;
  GObjectPtr<GDBusConnection> connection_;
  unsigned registration_ = 0;
  unsigned sequence_ = 0;
};

}  // namespace ludrix::platform
