// The page bridge's transport in a WebKitGTK view: the page files
// web/frame.js and web/bridge.js as user scripts that run before the page's
// scripts, the script message handler their calls arrive on, and the page
// functions the answers and events go to as arguments, never as script
// text. The protocol itself is the shell's PageBridge.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gobject_ptr.h"
#include "platform/page_transport.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ludrix::platform {

// An optional watcher of the bridge's traffic; the product attaches none (a
// test-hook build's hook times it for the latency benchmark). Called on the
// event-loop thread, from inside the transport.
class PageTrafficObserver {
 public:
  virtual ~PageTrafficObserver() = default;
  // A text the page posted has arrived, before it is handed on.
  virtual void message_arrived() = 0;
  // A call of the page function `function`: about to be made, and handed
  // to WebKit.
  virtual void page_call_started(std::string_view function) = 0;
  virtual void page_call_made(std::string_view function) = 0;
};

class WebKitPageTransport final : public PageTransport {
 public:
  // Installs the scripts and the message handler on the view's content
  // manager; load the page afterwards. `observer`, when given, must
  // outlive the transport.
  explicit WebKitPageTransport(WebKitWebView* view, PageTrafficObserver* observer = nullptr);
  ~WebKitPageTransport() override;
  WebKitPageTransport(const WebKitPageTransport&) = delete;
  WebKitPageTransport& operator=(const WebKitPageTransport&) = delete;

  void call_page(std::string_view function, std::vector<PageArg> args) override;
  std::string page_uri() const override;
  void set_receiver(std::function<void(std::string_view text)> receiver) override;

  // Internal: a text the page posted.
  void on_message(char* text);

 private:
  WebKitWebView* view_;
  GObjectPtr<WebKitUserContentManager> manager_;
  std::function<void(std::string_view)> receiver_;
  SignalConnection message_;
  PageTrafficObserver* observer_;
};

}  // namespace ludrix::platform
