// The page's bridge: the global `trayBridge` with invoke(command, args) and
// listen(event, handler), over a script message handler. Results and events
// reach the page as function arguments, never as script text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gobject_ptr.h"
#include "shell/commands.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ludrix::platform {

class PageBridge {
 public:
  // Runs one call; `reply` must be called exactly once, on the event-loop thread.
  using Invoke = std::function<void(std::string_view command, std::string_view args_json, CommandReply reply)>;

  // Installs the script and the message handler on the view's content
  // manager; load the page afterwards.
  PageBridge(WebKitWebView* view, Invoke invoke);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Calls the page's listeners of `event` with the JSON payload.
  void emit(std::string_view event, std::string_view json_payload);

  // Internal: a message from the page.
  void on_message(const char* text);

 private:
  void settle(const std::string& id, bool ok, std::string payload);

  WebKitWebView* view_;
  GObjectPtr<WebKitUserContentManager> manager_;
  Invoke invoke_;
  SignalConnection message_;
  // Replies that come back after the bridge is gone are dropped.
  std::shared_ptr<PageBridge*> alive_;
};

}  // namespace ludrix::platform
