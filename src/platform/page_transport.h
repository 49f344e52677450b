// The channel between the page and the backend side of its bridge
// (shell/page_bridge.h): text messages the page posts in one direction,
// calls of the functions its bridge script defines in the other. Each
// backend's web view supplies one (a script message handler, and a way to
// call a page function).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ludrix {

// One argument of a page function, by name; always text (some web views
// refuse other types). A reply is a whole snapshot: move it in.
struct PageArg {
  std::string_view name;
  std::string value;
};

class PageTransport {
 public:
  virtual ~PageTransport() = default;
  // Calls `function`, one the page's bridge script defines, with these
  // arguments, each valid UTF-8 without a NUL (the bridge makes sure). A
  // call the page cannot take (it is gone, or navigating) is dropped.
  // Event-loop thread only.
  virtual void call_page(std::string_view function, std::vector<PageArg> args) = 0;
  // The address of the document the view shows now; empty when none.
  virtual std::string page_uri() const = 0;
  // Where the messages the page posts go, on the event-loop thread; none set
  // drops them. The transport wipes its copy of a message once the receiver
  // returns (a call may carry the pasted token).
  virtual void set_receiver(std::function<void(std::string_view text)> receiver) = 0;
};

}  // namespace ludrix
