// End-to-end test hook, built only with LUDRIX_TEST_HOOKS=ON. When
// LUDRIX_TRAY_TEST_DUMP names a directory: SIGUSR1 dumps what the page holds
// (markup, the token field, the window's script-visible names and storage),
// SIGUSR2 the window's visibility and geometry. See README.md.
#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace ludrix::platform {

class TestHook {
 public:
  TestHook(GtkWidget* window, WebKitWebView* view);
  ~TestHook();
  TestHook(const TestHook&) = delete;
  TestHook& operator=(const TestHook&) = delete;

  void dump_page();
  void dump_window();

 private:
  GtkWidget* window_;
  WebKitWebView* view_;
  unsigned page_source_ = 0, window_source_ = 0;
  unsigned sequence_ = 0;
};

}  // namespace ludrix::platform
