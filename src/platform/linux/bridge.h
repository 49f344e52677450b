// The page bridge's transport in a WebKitGTK view: the page files
// web/frame.js and web/bridge.js as user scripts ahead of the page's own,
// the script message handler their calls arrive on, and the page functions
// the answers and events go to as arguments, never as script text. The
// protocol itself is the shell's PageBridge.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gobject_ptr.h"
#include "platform/page_transport.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ludrix::platform {

class WebKitPageTransport final : public PageTransport {
 public:
  // Installs the scripts and the message handler on the view's content
  // manager; load the page afterwards.
  explicit WebKitPageTransport(WebKitWebView* view);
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
  // Test builds: the page's timing marks are printed (page_timing.h, which
  // other builds leave out; hence an owner of no named type).
  std::shared_ptr<void> timing_;
};

}  // namespace ludrix::platform
